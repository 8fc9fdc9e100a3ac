// Type codes of fields, variables and queue entries, as stored in type descriptors.
#pragma once
#include <cstdint>

namespace tolveca {

enum class TypeCode : uint8_t {
  Byte = 1,
  Short = 2,
  UShort = 3,
  Date = 4,
  Time = 5,
  Long = 6,
  ULong = 7,
  Float = 8,
  Real = 9,
  Decimal = 10,
  PIDecimal = 11,
  BFloat4 = 13,
  BFloat8 = 14,
  String = 18,
  CString = 19,
  PString = 20,
  Memo = 21,
  Group = 22,
  Dimension = 23,
};

// Size in bytes of a type whose size does not come from its descriptor; 0 for the others.
constexpr uint16_t fixed_size(TypeCode code) {
  switch (code) {
    case TypeCode::Byte: return 1;
    case TypeCode::Short:
    case TypeCode::UShort: return 2;
    case TypeCode::Date:
    case TypeCode::Time:
    case TypeCode::Long:
    case TypeCode::ULong:
    case TypeCode::Float:
    case TypeCode::BFloat4: return 4;
    case TypeCode::Real:
    case TypeCode::BFloat8: return 8;
    default: return 0;
  }
}

// Marker byte that starts each member entry of a GROUP descriptor.
inline constexpr uint8_t kGroupMemberMarker = 0x18;

}  // namespace tolveca
