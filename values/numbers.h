// Scalar values: how each type is stored, read as a number, stored from a number or a text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "values/type_code.h"

namespace tolveca {

// One elementary type as a type descriptor gives it: code, size in bytes (the declared length of
// the texts, the size of DECIMAL and PIDECIMAL) and decimal places (DECIMAL and PIDECIMAL only).
struct TypeInfo {
  TypeCode code = TypeCode::Long;
  uint16_t size = 4;
  uint8_t places = 0;
};

// TypeInfo of a type whose size the code fixes (BYTE ... REAL, BFLOAT4, BFLOAT8).
TypeInfo scalar(TypeCode code);
inline TypeInfo decimal_type(uint8_t size, uint8_t places) { return {TypeCode::Decimal, size, places}; }
inline TypeInfo pidecimal_type(uint8_t size, uint8_t places) { return {TypeCode::PIDecimal, size, places}; }
inline TypeInfo string_type(uint16_t length) { return {TypeCode::String, length, 0}; }
inline TypeInfo cstring_type(uint16_t length) { return {TypeCode::CString, length, 0}; }
inline TypeInfo pstring_type(uint16_t length) { return {TypeCode::PString, length, 0}; }
// True for the codes that name one stored value (everything but MEMO, GROUP and the dimension prefix).
bool is_elementary(TypeCode code);

// The value of a variable as a number. DECIMAL and PIDECIMAL are divided by 10^places; DATE and TIME
// read as the unsigned 32-bit number of their bytes; the texts read as text to number of their content.
double read_number(const void* variable, TypeInfo type);

// Stores a number. Integer types (and DATE, TIME taken as plain numbers) get the value truncated
// toward zero, keeping the low-order bytes; NaN and infinities store 0. FLOAT keeps the float next
// to the value toward zero (the run's rounding mode); DECIMAL and PIDECIMAL take
// N = floor(value * 10^places + 0.5), computed exactly, and keep its low-order digits; the texts get
// the shortest text of the number.
void store_number(double value, void* variable, TypeInfo type);

// Stores a text already deformatted by a picture (entry fields): integer types take the integer at
// its start, DATE a day number, TIME a time value, the real and decimal types the full number text,
// the texts the text itself. False for MEMO, GROUP and the dimension prefix (nothing is stored).
bool store_text(std::string_view text, void* variable, TypeInfo type);

// STRING assignment: copies min(lengths) characters and pads the rest of the destination with blanks.
void assign_text(char* destination, size_t length, std::string_view source);

// The characters of a text variable: a STRING whole, a CSTRING up to its NUL, a PSTRING by its length
// byte (never beyond the declared length). Empty for other types.
std::string_view text_content(const void* variable, TypeInfo type);

// The number written at the start of a text: the first 40 characters at most, trailing blanks removed,
// then leading blanks, sign, digits, decimal point and digits, exponent (E or D, either case, sign,
// digits); at most 18 significant digits are kept. Empty or non-numeric text gives 0.
double text_to_number(std::string_view text);

// The integer written at the start of a text (leading blanks, optional sign, digits up to the first
// non-digit); too many digits keep the low-order bits.
int64_t leading_integer(std::string_view text);

// A LONG as decimal digits, with "-" when negative.
std::string number_to_text(int32_t value);

// Packed decimals of `size` bytes (2 * size - 1 digits). Reading a PIDECIMAL takes D hex as the only
// negative sign; writing puts F hex for positive.
double pidecimal_value(const uint8_t* bytes, size_t size, int places);
void store_pidecimal(double value, uint8_t* bytes, size_t size, int places);

// Binary floating formats: 3 or 7 bytes of fraction (sign in the top bit of the last one), then the
// exponent byte; exponent 0 is zero.
double bfloat4_value(const uint8_t bytes[4]);
void store_bfloat4(double value, uint8_t bytes[4]);
double bfloat8_value(const uint8_t bytes[8]);
void store_bfloat8(double value, uint8_t bytes[8]);

}  // namespace tolveca
