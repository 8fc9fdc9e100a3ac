#include "values/money.h"

namespace tolveca {
namespace {

constexpr int kMaxDigits = 18;  // what an int64_t holds whole

int digit_count(size_t size) { return size == 0 ? 0 : int(2 * size - 1); }

}  // namespace

bool decimal_units(const uint8_t* bytes, size_t size, int64_t* units) {
  int count = digit_count(size);
  int64_t v = 0;
  for (int i = 0; i < count; ++i) {
    // Digit i counted from the most significant one: the low nibble of byte 0, then two per byte.
    uint8_t b = bytes[(i + 1) / 2];
    uint8_t digit = i == 0 ? (b & 0x0F) : (i % 2 == 1) ? uint8_t(b >> 4) : uint8_t(b & 0x0F);
    if (digit > 9) return false;
    if (i >= count - kMaxDigits) v = v * 10 + digit;
    else if (digit != 0) return false;  // beyond what the number can hold
  }
  *units = size != 0 && (bytes[0] >> 4) != 0 ? -v : v;
  return true;
}

bool store_decimal_units(int64_t units, uint8_t* bytes, size_t size) {
  int count = digit_count(size);
  if (count == 0) return false;
  bool negative = units < 0;
  uint64_t magnitude = negative ? uint64_t(0) - uint64_t(units) : uint64_t(units);
  uint8_t digits[2 * 255];  // least significant first
  for (int i = 0; i < count; ++i) {
    digits[i] = uint8_t(magnitude % 10);
    magnitude /= 10;
  }
  if (magnitude != 0) return false;
  for (size_t k = 0; k < size; ++k) bytes[k] = 0;
  bytes[0] = uint8_t((negative && units != 0 ? 0x80 : 0x00) | digits[count - 1]);
  for (int i = 1; i < count; ++i) {
    uint8_t digit = digits[count - 1 - i];
    bytes[(i + 1) / 2] |= (i % 2 == 1) ? uint8_t(digit << 4) : digit;
  }
  return true;
}

int64_t divide_half_up(int64_t numerator, int64_t denominator) {
  // floor(n / d + 1/2) = floor((2n + d) / 2d), with floor division.
  const int64_t n = 2 * numerator + denominator, d = 2 * denominator;
  int64_t q = n / d;
  if ((n % d != 0) && ((n < 0) != (d < 0))) --q;
  return q;
}

int64_t extended_cents(int64_t quantity, int64_t price_cents, int64_t discount_hundredths) {
  // In hundredths of a cent: Q × P × (100 − D), exact.
  return divide_half_up(quantity * price_cents * (100 - discount_hundredths), 100);
}

}  // namespace tolveca
