/*
 * Converts between the stored forms of numbers and texts and a double, which is the common form
 * that read_number and store_number go through. Packed decimals pass through digit arrays:
 * rounded_digits works out exact digits with BigDecimal for storing, and digits_value turns digits
 * back into a double for reading. Texts stored into whole-number, DATE and TIME fields take a
 * separate path through leading_integer and so do not pass through a double. The functions trust
 * the TypeInfo they are given for the bytes they may touch.
 */
#include "values/numbers.h"

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "values/dates.h"
#include "values/field_types.h"

namespace tolveca {
namespace {

// Bytes are joined from the highest down, so 34 12 reads as 0x1234 whatever the host's byte order
// or the alignment of p.
uint64_t read_le(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = n; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

void write_le(uint8_t* p, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

// The value truncated toward zero, reduced modulo 2^32 (every integer type has at most 4 bytes).
// fmod is exact, so no conversion below is out of range.
uint64_t integer_bits(double value) {
  if (!std::isfinite(value)) return 0;
  double r = std::fmod(std::trunc(value), 4294967296.0);
  // The step through int64_t is needed because converting a negative double straight to an
  // unsigned type is undefined. The caller then keeps the low bytes: 70000 stored in a SHORT
  // leaves 4464.
  return static_cast<uint64_t>(static_cast<int64_t>(r));
}

// The float next to the value toward zero, as a conversion in round-toward-zero mode gives it,
// without touching the rounding mode.
float float_toward_zero(double v) {
  if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
  if (std::isinf(v)) return static_cast<float>(v);
  // Without these two limits a large finite value could turn into infinity, which truncation
  // toward zero does not do.
  if (v > FLT_MAX) return FLT_MAX;
  if (v < -FLT_MAX) return -FLT_MAX;
  float f = static_cast<float>(v);
  // The cast rounds to nearest and may land farther from zero: 0.1 becomes 0.1000000015 and is
  // stepped back to 0.0999999940.
  if (std::fabs(static_cast<double>(f)) > std::fabs(v)) f = std::nextafter(f, 0.0f);
  return f;
}

// Decimal digits, least significant first, of an exact non-negative integer.
struct BigDecimal {
  static constexpr int kMax = 1400;  // m * 5^1126 (the smallest subnormal) plus 255 places
  // Digits from n upward are unset and must be read through digit(), which gives 0 there. Zero is
  // held as n = 0.
  uint8_t d[kMax];
  int n = 0;

  void set(uint64_t v) {
    n = 0;
    while (v) {
      d[n++] = static_cast<uint8_t>(v % 10);
      v /= 10;
    }
  }
  void multiply(uint32_t factor) {  // factor * 9 + carry stays below 2^32
    uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
      uint64_t x = uint64_t(d[i]) * factor + carry;
      d[i] = static_cast<uint8_t>(x % 10);
      carry = x / 10;
    }
    while (carry && n < kMax) {
      d[n++] = static_cast<uint8_t>(carry % 10);
      carry /= 10;
    }
  }
  void shift_left(int digits) {  // times 10^digits
    if (n == 0) return;
    if (n + digits > kMax) digits = kMax - n;
    std::memmove(d + digits, d, size_t(n));
    std::memset(d, 0, size_t(digits));
    n += digits;
  }
  // Adds one at a position and carries upward, so 999 at position 0 becomes 1000. pos may be at
  // most n, or digits in between would stay unset; rounded_digits keeps to this by rounding up
  // only when the digit just below pos is 5 or more.
  void add_one_at(int pos) {
    for (int i = pos;; ++i) {
      if (i >= n) {
        if (i >= kMax) return;
        d[i] = 0;
        n = i + 1;
      }
      if (++d[i] < 10) return;
      d[i] = 0;
    }
  }
  uint8_t digit(int i) const { return i >= 0 && i < n ? d[i] : 0; }
};

// N = floor(value * 10^places + 1/2) computed exactly from the binary value of the double: its
// sign and the lowest `count` digits of |N| (least significant first).
bool rounded_digits(double value, int places, int count, uint8_t* out) {
  std::memset(out, 0, size_t(count));
  if (!std::isfinite(value) || value == 0) return false;
  bool negative = value < 0;
  int exp = 0;
  double frac = std::frexp(std::fabs(value), &exp);
  // frexp gives a fraction from one half up to 1, so 53 more bits make it a whole number without
  // loss, and |value| is m * 2^e.
  uint64_t m = static_cast<uint64_t>(std::ldexp(frac, 53));
  int e = exp - 53;
  // Dropping the trailing zero bits keeps the power of five below small: 0.5 ends as m = 1 and e =
  // -1.
  while ((m & 1) == 0 && e < 0) {
    m >>= 1;
    ++e;
  }
  // One work number per thread serves the calls in turn; set starts it afresh, so nothing carries
  // over.
  static thread_local BigDecimal big;
  big.set(m);
  int start = 0;  // position of the units digit of N in big
  if (e >= 0) {
    for (int left = e; left > 0; left -= 26) big.multiply(1u << (left < 26 ? left : 26));
    big.shift_left(places);
  } else {
    // value * 10^p = m * 5^k * 10^(p - k) with k = -e.
    int k = -e;
    static const uint32_t kPow5[] = {1, 5, 25, 125, 625, 3125, 15625, 78125, 390625, 1953125};
    for (int left = k; left > 0; left -= 9) big.multiply(kPow5[left < 9 ? left : 9]);
    // Example: 0.125 with 2 places gives k = 3 and the digits 125, of which one is fraction. The 5
    // rounds 12 up to 13, while -0.125 has nothing after the 5 and stays at -12.
    int fraction_digits = k - places;
    if (fraction_digits <= 0) {
      big.shift_left(-fraction_digits);
    } else {
      start = fraction_digits;
      uint8_t first = big.digit(fraction_digits - 1);
      bool up;
      if (!negative) {
        up = first >= 5;
      } else {
        // floor(-x + 1/2) rounds the magnitude up only when its fraction exceeds one half.
        bool rest = false;
        for (int i = 0; i < fraction_digits - 1 && i < big.n && !rest; ++i) rest = big.d[i] != 0;
        up = first > 5 || (first == 5 && rest);
      }
      if (up) big.add_one_at(start);
    }
  }
  bool nonzero = false;
  for (int i = 0; i < count; ++i) {
    // Higher digits that do not fit are dropped without notice: 1234 stored in three digits leaves
    // 234.
    out[i] = big.digit(start + i);
    nonzero |= out[i] != 0;
  }
  bool any = false;  // digits dropped from the left still make N nonzero
  for (int i = start; i < big.n && !any; ++i) any = big.d[i] != 0;
  // A value that rounds to zero loses its sign, so -0.4 with no places is plain zero, but -1000 in
  // three digits keeps the minus beside the digits 000.
  return negative && (nonzero || any);
}

// Reads digits (most significant first) as ±digits * 10^-places, correctly rounded.
double digits_value(const uint8_t* digits, int count, bool negative, int places) {
  char buf[560];
  int n = 0;
  bool valid = true;
  if (negative) buf[n++] = '-';
  for (int i = 0; i < count; ++i) {
    if (digits[i] > 9) valid = false;
    buf[n++] = static_cast<char>('0' + (digits[i] > 9 ? 0 : digits[i]));
  }
  if (!valid) {
    // Nibbles beyond 9 are no decimal digits; give them their weight anyway.
    double v = 0;
    for (int i = 0; i < count; ++i) v = v * 10 + digits[i];
    v /= std::pow(10.0, places);
    return negative ? -v : v;
  }
  // The digits and the exponent are parsed in one go, so rounding happens once: 1, 2, 5 with 2
  // places becomes 125e-2 and reads as 1.25.
  n += std::snprintf(buf + n, sizeof buf - size_t(n), "e-%d", places);
  double v = 0;
  std::from_chars(buf, buf + n, v);
  return v;
}

// Two digits fit in a byte and one nibble goes to the sign, so 3 bytes hold 5 digits; size 0 gives
// 0 instead of -1.
int digit_count(size_t size) { return size == 0 ? 0 : int(2 * size - 1); }

}  // namespace


TypeInfo scalar(TypeCode code) { return {code, fixed_size(code), 0}; }

bool is_elementary(TypeCode code) {
  switch (code) {
    case TypeCode::Decimal:
    case TypeCode::PIDecimal:
    case TypeCode::String:
    case TypeCode::CString:
    case TypeCode::PString: return true;
    default: return fixed_size(code) != 0;
  }
}

double decimal_value(const uint8_t* bytes, size_t size, int places) {
  int count = digit_count(size);
  if (count == 0) return 0;
  uint8_t digits[512];
  // The cap keeps the digits inside this array and, with sign and exponent added, inside the
  // buffer of digits_value.
  if (count > 511) count = 511;
  // The first byte holds the sign and the leading digit, later bytes two digits: 81 23 45 with 2
  // places is -123.45. A sign nibble other than 0 counts as minus, although store_decimal writes
  // 8.
  digits[0] = bytes[0] & 0x0F;
  for (int i = 1; i < count; ++i) {
    uint8_t b = bytes[(i + 1) / 2];
    digits[i] = (i % 2 == 1) ? b >> 4 : b & 0x0F;
  }
  return digits_value(digits, count, (bytes[0] >> 4) != 0, places);
}

void store_decimal(double value, uint8_t* bytes, size_t size, int places) {
  int count = digit_count(size);
  if (count == 0) return;
  uint8_t d[512];  // least significant first
  if (count > 511) count = 511;
  bool negative = rounded_digits(value, places, count, d);
  // Digit i counted from the most significant one sits in byte (i + 1) / 2.
  std::memset(bytes, 0, size);
  bytes[0] = static_cast<uint8_t>((negative ? 0x80 : 0x00) | d[count - 1]);
  for (int i = 1; i < count; ++i) {
    // rounded_digits delivers the units first while the field starts with the top digit, so the
    // array is read from its end.
    uint8_t digit = d[count - 1 - i];
    bytes[(i + 1) / 2] |= (i % 2 == 1) ? uint8_t(digit << 4) : digit;
  }
}

double pidecimal_value(const uint8_t* bytes, size_t size, int places) {
  int count = digit_count(size);
  if (count == 0) return 0;
  uint8_t digits[512];
  if (count > 511) count = 511;
  for (int i = 0; i < count; ++i) {
    uint8_t b = bytes[i / 2];
    digits[i] = (i % 2 == 0) ? b >> 4 : b & 0x0F;
  }
  // The sign nibble follows the digits: 12 34 5D with 2 places is -123.45. A nibble other than D
  // reads as plus.
  return digits_value(digits, count, (bytes[size - 1] & 0x0F) == 0x0D, places);
}

void store_pidecimal(double value, uint8_t* bytes, size_t size, int places) {
  int count = digit_count(size);
  if (count == 0) return;
  uint8_t d[512];
  if (count > 511) count = 511;
  bool negative = rounded_digits(value, places, count, d);
  std::memset(bytes, 0, size);
  for (int i = 0; i < count; ++i) {
    uint8_t digit = d[count - 1 - i];
    bytes[i / 2] |= (i % 2 == 0) ? uint8_t(digit << 4) : digit;
  }
  // The digit count is odd, so the loop leaves the last low nibble at zero and the sign can simply
  // be joined in.
  bytes[size - 1] |= negative ? 0x0D : 0x0F;
}

// IEEE double: 11-bit exponent biased by 1023; binary format: 8-bit exponent, value
// (1 + f) * 2^(e - 129). So e = E - 1023 + 129 = E - 894.
namespace {
void store_bfloat(double value, uint8_t* bytes, int fraction_bytes) {
  uint64_t bits = std::bit_cast<uint64_t>(value);
  int ieee_exp = int((bits >> 52) & 0x7FF);
  int e = ieee_exp - 894;
  std::memset(bytes, 0, size_t(fraction_bytes) + 1);
  if (value == 0 || e <= 0) return;  // zero, and magnitudes below the format's range
  if (e > 255) e = 255;
  uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
  int fraction_bits = fraction_bytes * 8 - 1;
  // Four-byte values keep 23 fraction bits and the lower 29 are cut without rounding; eight-byte
  // values have 55, so the fraction fits whole.
  fraction = fraction_bits <= 52 ? fraction >> (52 - fraction_bits) : fraction << (fraction_bits - 52);
  write_le(bytes, fraction, size_t(fraction_bytes));
  // The fraction leaves the top bit of its last byte free for the sign: 1.0 is stored as 00 00 00
  // 81 and -1.0 as 00 00 80 81.
  if (bits >> 63) bytes[fraction_bytes - 1] |= 0x80;
  bytes[fraction_bytes] = static_cast<uint8_t>(e);
}

double bfloat_value(const uint8_t* bytes, int fraction_bytes) {
  int e = bytes[fraction_bytes];
  // Exponent 0 means zero whatever the sign and fraction bytes hold.
  if (e == 0) return 0.0;
  bool negative = (bytes[fraction_bytes - 1] & 0x80) != 0;
  int fraction_bits = fraction_bytes * 8 - 1;
  uint64_t fraction = read_le(bytes, size_t(fraction_bytes)) & ((uint64_t(1) << fraction_bits) - 1);
  // Keep what a double holds, dropping the rest as the run's rounding mode does.
  if (fraction_bits > 52) fraction >>= (fraction_bits - 52), fraction_bits = 52;
  // The leading 1 of the mantissa is not stored and is put back here; with at most 52 fraction
  // bits the double holds the result exactly.
  double mantissa = double((uint64_t(1) << fraction_bits) | fraction);
  double v = std::ldexp(mantissa, e - 129 - fraction_bits);
  return negative ? -v : v;
}
}  // namespace

double bfloat4_value(const uint8_t bytes[4]) { return bfloat_value(bytes, 3); }
void store_bfloat4(double value, uint8_t bytes[4]) { store_bfloat(value, bytes, 3); }
double bfloat8_value(const uint8_t bytes[8]) { return bfloat_value(bytes, 7); }
void store_bfloat8(double value, uint8_t bytes[8]) { store_bfloat(value, bytes, 7); }

// The result is a view into the variable, so it changes with it. A STRING keeps its trailing
// blanks, a CSTRING without a NUL ends at its size, and a PSTRING length byte larger than the room
// is cut to it.
std::string_view text_content(const void* variable, TypeInfo type) {
  const char* p = static_cast<const char*>(variable);
  switch (type.code) {
    case TypeCode::String: return std::string_view(p, type.size);
    case TypeCode::CString: {
      size_t n = 0;
      while (n < type.size && p[n] != '\0') ++n;
      return std::string_view(p, n);
    }
    case TypeCode::PString: {
      if (type.size == 0) return {};
      size_t n = static_cast<uint8_t>(p[0]);
      if (n > size_t(type.size) - 1) n = size_t(type.size) - 1;
      return std::string_view(p + 1, n);
    }
    default: return {};
  }
}

double read_number(const void* variable, TypeInfo type) {
  const uint8_t* p = static_cast<const uint8_t*>(variable);
  switch (type.code) {
    case TypeCode::Byte: return p[0];
    // The cast to the signed type brings the sign back: FF FF is -1 here and 65535 as a USHORT.
    case TypeCode::Short: return static_cast<int16_t>(read_le(p, 2));
    case TypeCode::UShort: return static_cast<uint16_t>(read_le(p, 2));
    case TypeCode::Long: return static_cast<int32_t>(read_le(p, 4));
    case TypeCode::ULong:
    case TypeCode::Date:
    // DATE and TIME give their four bytes as one unsigned number, not a day number or time value;
    // store_number writes them back the same way.
    case TypeCode::Time: return static_cast<uint32_t>(read_le(p, 4));
    case TypeCode::Float: return std::bit_cast<float>(static_cast<uint32_t>(read_le(p, 4)));
    case TypeCode::Real: return std::bit_cast<double>(read_le(p, 8));
    case TypeCode::Decimal: return decimal_value(p, type.size, type.places);
    case TypeCode::PIDecimal: return pidecimal_value(p, type.size, type.places);
    case TypeCode::BFloat4: return bfloat4_value(p);
    case TypeCode::BFloat8: return bfloat8_value(p);
    case TypeCode::String:
    case TypeCode::CString:
    case TypeCode::PString: return text_to_number(text_content(variable, type));
    default: return 0;
  }
}

void store_number(double value, void* variable, TypeInfo type) {
  uint8_t* p = static_cast<uint8_t*>(variable);
  switch (type.code) {
    case TypeCode::Byte:
    case TypeCode::Short:
    case TypeCode::UShort:
    case TypeCode::Long:
    case TypeCode::ULong:
    case TypeCode::Date:
    case TypeCode::Time: write_le(p, integer_bits(value), fixed_size(type.code)); break;
    case TypeCode::Float: write_le(p, std::bit_cast<uint32_t>(float_toward_zero(value)), 4); break;
    case TypeCode::Real: write_le(p, std::bit_cast<uint64_t>(value), 8); break;
    case TypeCode::Decimal: store_decimal(value, p, type.size, type.places); break;
    case TypeCode::PIDecimal: store_pidecimal(value, p, type.size, type.places); break;
    case TypeCode::BFloat4: store_bfloat4(value, p); break;
    case TypeCode::BFloat8: store_bfloat8(value, p); break;
    case TypeCode::String:
    case TypeCode::CString:
    case TypeCode::PString: {
      char buf[64];
      // to_chars writes the shortest text that reads back as the same double, which fits easily in
      // 64 characters; store_text then cuts it to the variable's length if need be.
      auto r = std::to_chars(buf, buf + sizeof buf, value);
      store_text(std::string_view(buf, size_t(r.ptr - buf)), variable, type);
      break;
    }
    default: break;
  }
}

bool store_text(std::string_view text, void* variable, TypeInfo type) {
  uint8_t* p = static_cast<uint8_t*>(variable);
  switch (type.code) {
    case TypeCode::Byte:
    case TypeCode::Short:
    case TypeCode::UShort:
    case TypeCode::Long:
    case TypeCode::ULong:
      // The text goes to the integer directly and stops at the first character that is no digit,
      // so 12.9 stores 12 and 1E3 stores 1, whereas a REAL gets 1000 from the latter.
      write_le(p, static_cast<uint64_t>(leading_integer(text)), fixed_size(type.code));
      return true;
    case TypeCode::Date: {
      int64_t n = leading_integer(text);
      // Unlike store_number, this takes the number as a day number and stores its day, month and
      // year. A number too large for int32_t becomes 0, which stores zeros.
      store_date_field(n >= INT32_MIN && n <= INT32_MAX ? int32_t(n) : 0, p);
      return true;
    }
    case TypeCode::Time: {
      int64_t n = leading_integer(text);
      store_time_field(n >= INT32_MIN && n <= INT32_MAX ? int32_t(n) : 0, p);
      return true;
    }
    case TypeCode::Float:
    case TypeCode::Real:
    case TypeCode::Decimal:
    case TypeCode::PIDecimal:
    case TypeCode::BFloat4:
    case TypeCode::BFloat8: store_number(text_to_number(text), variable, type); return true;
    case TypeCode::String: assign_text(reinterpret_cast<char*>(p), type.size, text); return true;
    case TypeCode::CString: {
      if (type.size == 0) return true;
      // One byte is held back for the NUL, and the rest of the field is zeroed so that no old text
      // remains behind it.
      size_t n = text.size() < size_t(type.size) - 1 ? text.size() : size_t(type.size) - 1;
      std::memcpy(p, text.data(), n);
      std::memset(p + n, 0, type.size - n);
      return true;
    }
    case TypeCode::PString: {
      if (type.size == 0) return true;
      size_t room = size_t(type.size) - 1;
      if (room > 255) room = 255;
      size_t n = text.size() < room ? text.size() : room;
      p[0] = static_cast<uint8_t>(n);
      std::memcpy(p + 1, text.data(), n);
      std::memset(p + 1 + n, 0, type.size - 1 - n);
      return true;
    }
    default: return false;
  }
}

void assign_text(char* destination, size_t length, std::string_view source) {
  size_t n = source.size() < length ? source.size() : length;
  // memmove allows the source to overlap the destination, as when a field is assigned from part of
  // itself.
  std::memmove(destination, source.data(), n);
  std::memset(destination + n, ' ', length - n);
}

double text_to_number(std::string_view text) {
  // Text beyond 40 characters is ignored, even where it would continue the number.
  if (text.size() > 40) text = text.substr(0, 40);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  auto is_digit = [&](size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };

  char mantissa[20];
  int kept = 0;
  long exponent = 0;  // power of ten applied to the kept digits
  bool any_digit = false;
  auto take = [&](char c, bool after_point) {
    any_digit = true;
    // Zeros before the first significant digit take no room but still move the point: 0.00012
    // keeps 12 with exponent -5.
    if (kept == 0 && c == '0') {  // leading zeros are not significant
      if (after_point) --exponent;
      return;
    }
    if (kept < 18) {
      mantissa[kept++] = c;
      if (after_point) --exponent;
    } else if (!after_point) {
      ++exponent;  // digits beyond 18 still count for the magnitude
    }
  };
  while (is_digit(i)) take(text[i++], false);
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (is_digit(i)) take(text[i++], true);
  }
  if (!any_digit) return 0;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
    size_t k = i + 1;
    bool exp_negative = false;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) exp_negative = text[k++] == '-';
    // An exponent letter without digits after it is ignored, so 5E reads as 5.
    if (is_digit(k)) {
      long e = 0;
      while (is_digit(k)) {
        // Once e has reached 100000 further digits are skipped, which keeps it from overflowing;
        // such an exponent is far outside a double's range anyway.
        if (e < 100000) e = e * 10 + (text[k] - '0');
        ++k;
      }
      exponent += exp_negative ? -e : e;
    }
  }
  if (kept == 0) return 0;
  char buf[48];
  std::memcpy(buf, mantissa, size_t(kept));
  int n = kept + std::snprintf(buf + kept, sizeof buf - size_t(kept), "e%ld", exponent);
  double v = 0;
  auto r = std::from_chars(buf, buf + n, v);
  // from_chars leaves v unchanged when out of range, so the result is chosen here. With at most 18
  // kept digits, the exponent's sign tells overflow from underflow.
  if (r.ec == std::errc::result_out_of_range) v = exponent > 0 ? HUGE_VAL : 0.0;
  return negative ? -v : v;
}

int64_t leading_integer(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t v = 0;  // unsigned, so that overflow wraps and keeps the low-order bits
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') v = v * 10 + uint64_t(text[i++] - '0');
  // The negation is done unsigned too, where wrapping is defined. Text with no leading digits
  // gives 0.
  return static_cast<int64_t>(negative ? 0 - v : v);
}

std::string number_to_text(int32_t value) {
  // The longest result, -2147483648, takes 11 characters, so to_chars cannot run out of room.
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

}  // namespace tolveca
