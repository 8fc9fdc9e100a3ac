// The TypeInfo of a C++ variable, from its type: what a screen field records when it is bound to a
// variable, so that the field's type can never disagree with the variable's.
//
//   Str<N>, char[N]      STRING of N        int16_t   SHORT       float      FLOAT
//   CStr<N>              CSTRING of N       uint16_t  USHORT      double     REAL
//   PStr<N>              PSTRING of N       int32_t   LONG        DateField  DATE
//   Decimal<S, P>        DECIMAL S, P       uint32_t  ULONG       TimeField  TIME
//   uint8_t              BYTE
//
// Day numbers and time values are LONGs (int32_t); DateField and TimeField are the four-byte DATE and
// TIME variables of values/dates.h. A type without a mapping does not compile.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "values/dates.h"
#include "values/field_types.h"
#include "values/numbers.h"

namespace tolveca {

// CSTRING of N bytes: the text ends at its first NUL (at most N - 1 characters).
template <size_t N>
struct CStr {
  char text[N];
};

// PSTRING of N bytes: a length byte, then at most N - 1 characters.
template <size_t N>
struct PStr {
  uint8_t bytes[N];
};

// DATE: day, month, year (u16).
struct DateField {
  uint8_t bytes[4];
  int32_t day_number() const { return date_field_day_number(bytes); }
  void set(int32_t day) { store_date_field(day, bytes); }
};

// TIME: hundredths, seconds, minutes, hours.
struct TimeField {
  uint8_t bytes[4];
  int32_t time_value() const { return time_field_value(bytes); }
  void set(int32_t value) { store_time_field(value, bytes); }
};

template <class T>
struct value_type {
  static constexpr bool known = false;
};

namespace value_type_detail {
template <TypeCode C, size_t Size, int Places = 0>
struct info {
  static_assert(Size > 0 && Size <= 0xFFFF, "a value of 1 to 65535 bytes");
  static_assert(Places >= 0 && Places <= 255, "0 to 255 decimal places");
  static constexpr bool known = true;
  static constexpr TypeInfo type{C, static_cast<uint16_t>(Size), static_cast<uint8_t>(Places)};
};
}  // namespace value_type_detail

template <size_t N> struct value_type<Str<N>> : value_type_detail::info<TypeCode::String, N> {};
template <size_t N> struct value_type<char[N]> : value_type_detail::info<TypeCode::String, N> {};
template <size_t N> struct value_type<CStr<N>> : value_type_detail::info<TypeCode::CString, N> {};
template <size_t N> struct value_type<PStr<N>> : value_type_detail::info<TypeCode::PString, N> {};
template <size_t S, int P> struct value_type<Decimal<S, P>> : value_type_detail::info<TypeCode::Decimal, S, P> {};
template <> struct value_type<uint8_t> : value_type_detail::info<TypeCode::Byte, 1> {};
template <> struct value_type<int16_t> : value_type_detail::info<TypeCode::Short, 2> {};
template <> struct value_type<uint16_t> : value_type_detail::info<TypeCode::UShort, 2> {};
template <> struct value_type<int32_t> : value_type_detail::info<TypeCode::Long, 4> {};
template <> struct value_type<uint32_t> : value_type_detail::info<TypeCode::ULong, 4> {};
template <> struct value_type<float> : value_type_detail::info<TypeCode::Float, 4> {};
template <> struct value_type<double> : value_type_detail::info<TypeCode::Real, 8> {};
template <> struct value_type<DateField> : value_type_detail::info<TypeCode::Date, 4> {};
template <> struct value_type<TimeField> : value_type_detail::info<TypeCode::Time, 4> {};

template <class T>
inline constexpr bool is_value_type_v = value_type<std::remove_cv_t<T>>::known;

// The TypeInfo of a value type.
template <class T>
constexpr TypeInfo type_of() {
  static_assert(is_value_type_v<T>, "no value type of the system for this C++ type");
  return value_type<std::remove_cv_t<T>>::type;
}

static_assert(sizeof(CStr<7>) == 7 && sizeof(PStr<7>) == 7 && sizeof(DateField) == 4 && sizeof(TimeField) == 4);

}  // namespace tolveca
