// Builds type descriptors (record declarations) at compile time from a table of fields.
//
// A table lists the members of a GROUP in declaration order; offsets follow from the sizes, since
// record buffers are packed. The stored form of a GROUP is: code 22, per member the marker 0x18, a u16
// offset, the NUL-terminated member name and the member's own descriptor, then a 0 byte. A STRING is
// its code, a u16 length and an empty NUL text; a DECIMAL its code, size and places; every other
// elementary type its code alone.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "values/type_code.h"

namespace tolveca {

struct FieldDecl {
  std::string_view name;  // as the system names it: "CUS:CUSTOMER_NO", "_Long"
  TypeCode type;
  uint16_t length = 0;    // STRING/CSTRING/PSTRING: declared length; DECIMAL/PIDECIMAL: size in bytes
  uint8_t places = 0;     // DECIMAL/PIDECIMAL: decimal places
};

namespace declaration {

// Size in bytes of one field's storage; 0 for a type that a field table cannot hold.
constexpr uint16_t storage_size(const FieldDecl& f) {
  switch (f.type) {
    case TypeCode::Decimal:
    case TypeCode::PIDecimal:
    case TypeCode::String:
    case TypeCode::CString:
    case TypeCode::PString: return f.length;
    default: return fixed_size(f.type);
  }
}

// Number of descriptor bytes of one field's own type descriptor.
constexpr size_t type_bytes(const FieldDecl& f) {
  switch (f.type) {
    case TypeCode::Decimal:
    case TypeCode::PIDecimal: return 3;
    case TypeCode::String:
    case TypeCode::CString:
    case TypeCode::PString: return 4;
    default: return 1;
  }
}

template <size_t N>
constexpr size_t group_bytes(const std::array<FieldDecl, N>& fields) {
  size_t n = 2;  // group code and end byte
  for (const FieldDecl& f : fields) n += 1 + 2 + f.name.size() + 1 + type_bytes(f);
  return n;
}

template <size_t N>
constexpr uint16_t total_size(const std::array<FieldDecl, N>& fields) {
  uint32_t n = 0;
  for (const FieldDecl& f : fields) n += storage_size(f);
  return static_cast<uint16_t>(n);
}

// 1-based field number of the member called `name`; 0 when there is none.
template <size_t N>
constexpr int16_t field_number(const std::array<FieldDecl, N>& fields, std::string_view name) {
  for (size_t i = 0; i < N; ++i)
    if (fields[i].name == name) return static_cast<int16_t>(i + 1);
  return 0;
}

template <size_t N>
constexpr bool well_formed(const std::array<FieldDecl, N>& fields) {
  for (const FieldDecl& f : fields) {
    if (storage_size(f) == 0) return false;
    for (char c : f.name)
      if (c == '\0') return false;
  }
  return N > 0;
}

constexpr size_t put_type(uint8_t* out, const FieldDecl& f) {
  size_t i = 0;
  out[i++] = static_cast<uint8_t>(f.type);
  switch (f.type) {
    case TypeCode::Decimal:
    case TypeCode::PIDecimal:
      out[i++] = static_cast<uint8_t>(f.length);
      out[i++] = f.places;
      break;
    case TypeCode::String:
    case TypeCode::CString:
    case TypeCode::PString:
      out[i++] = static_cast<uint8_t>(f.length & 0xFF);
      out[i++] = static_cast<uint8_t>(f.length >> 8);
      out[i++] = 0;  // empty text
      break;
    default: break;
  }
  return i;
}

}  // namespace declaration

// The GROUP type descriptor of a field table with static storage.
template <const auto& Fields>
constexpr auto group_declaration() {
  static_assert(declaration::well_formed(Fields), "field table with an unusable field");
  std::array<uint8_t, declaration::group_bytes(Fields)> out{};
  size_t i = 0;
  uint16_t offset = 0;
  out[i++] = static_cast<uint8_t>(TypeCode::Group);
  for (const FieldDecl& f : Fields) {
    out[i++] = kGroupMemberMarker;
    out[i++] = static_cast<uint8_t>(offset & 0xFF);
    out[i++] = static_cast<uint8_t>(offset >> 8);
    for (char c : f.name) out[i++] = static_cast<uint8_t>(c);
    out[i++] = 0;
    i += declaration::put_type(out.data() + i, f);
    offset = static_cast<uint16_t>(offset + declaration::storage_size(f));
  }
  out[i++] = 0;
  return out;
}

// The type descriptor of one elementary item (no GROUP around it).
template <TypeCode Type, uint16_t Length = 0, uint8_t Places = 0>
constexpr auto type_declaration() {
  constexpr FieldDecl f{"", Type, Length, Places};
  static_assert(declaration::storage_size(f) != 0, "unusable field type");
  std::array<uint8_t, declaration::type_bytes(f)> out{};
  declaration::put_type(out.data(), f);
  return out;
}

// The one-field type descriptor of field number No (1-based) of a field table, as used to clear that
// field alone.
template <const auto& Fields, size_t No>
constexpr auto member_declaration() {
  static_assert(No >= 1 && No <= std::size(Fields), "no such field");
  constexpr FieldDecl f = Fields[No - 1];
  return type_declaration<f.type, f.length, f.places>();
}

}  // namespace tolveca
