// Number storage: integer truncation, packed decimals, binary floats, text to number and back.
#include <gtest/gtest.h>

#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "values/values.h"

namespace tolveca {
namespace {

using Bytes = std::vector<uint8_t>;

// Each byte becomes two upper-case hex digits and a blank, so a failed comparison prints a
// readable row of bytes. Both sides of a check go through here, so the trailing blank never
// matters.
std::string hex(const Bytes& b) {
  std::string s;
  // Two digits, a blank and the terminator fill the four characters exactly; a longer format would
  // be cut.
  char buf[4];
  for (uint8_t x : b) {
    std::snprintf(buf, sizeof buf, "%02X ", x);
    s += buf;
  }
  return s;
}

Bytes stored(double v, TypeInfo t) {
  // The 0xAA fill makes a byte that store_number leaves unwritten show up as a mismatch, which a
  // zeroed buffer would hide.
  Bytes b(t.size, 0xAA);
  store_number(v, b.data(), t);
  return b;
}

// Returns 1 for p = 0 and for negative p. An int64_t holds powers up to 10^18; the callers here
// ask for at most 10^4.
int64_t pow10i(int p) {
  int64_t r = 1;
  while (p-- > 0) r *= 10;
  return r;
}

// floor(d * 10^p + 1/2) from the exact binary value of d, in 128-bit integers (|d| < 2^60, p <= 4).
__int128 exact_round(double d, int p) {
  int e = 0;
  // frexp splits d into f * 2^e with |f| in [0.5, 1), or f = 0 and e = 0 for zero.
  double f = std::frexp(d, &e);
  // A double has 53 significant bits, so f * 2^53 is a whole number and the cast loses nothing.
  // From here d * 10^p equals num * 2^E exactly.
  __int128 num = static_cast<__int128>(static_cast<int64_t>(std::ldexp(f, 53))) * pow10i(p);
  int E = e - 53;
  // Reached only for |d| >= 2^52, where d has no fraction and nothing is left to round. Below the
  // 2^60 limit the result stays under 2^74.
  if (E >= 0) return num << E;
  int k = -E;
  // The cutoff also keeps the shift counts below the 128-bit width, past which a shift is
  // undefined.
  if (k > 120) return 0;  // |num| < 2^67, so d * 10^p is far below one half
  // Adding 2^(k-1) adds one half before the floor, so ties go up for both signs: at two places
  // 2.125 becomes floor(212.5 + 0.5) = 213, and -2.125 becomes floor(-212.5 + 0.5) = -212.
  return (num + (static_cast<__int128>(1) << (k - 1))) >> k;  // arithmetic shift: a floor
}

// The packed bytes of N: sign nibble 8 when negative, then the low 2 * size - 1 digits of |N|.
Bytes packed(__int128 n, size_t size) {
  bool negative = n < 0;
  // The conversion to unsigned comes before the negation, so even the most negative value has a
  // magnitude without signed overflow.
  unsigned __int128 m = negative ? -static_cast<unsigned __int128>(n) : static_cast<unsigned __int128>(n);
  Bytes b(size, 0);
  // Digits come off m from the right while i runs down to 0; whatever remains of m after that is
  // dropped as high-order digits. For N = 213 and size 3, digit 4 is 3, digit 3 is 1 and digit 2
  // is 2, giving 00 02 13.
  for (size_t i = 2 * size - 1; i-- > 0;) {  // digit i from the most significant one
    uint8_t digit = static_cast<uint8_t>(m % 10);
    m /= 10;
    // The sign nibble shifts the digits by one: digit 0 shares byte 0 with the sign, digits 1 and
    // 2 fill byte 1, and so on. Odd digits therefore land in the high nibble.
    size_t byte = (i + 1) / 2;
    b[byte] |= (i % 2 == 1) ? uint8_t(digit << 4) : digit;
  }
  // The sign follows N itself, not the digits that were kept, so a negative N whose low digits are
  // all zero still gets 0x80.
  if (negative) b[0] |= 0x80;
  return b;
}

// The same in the sign-last layout: digits high nibble first, sign F or D in the last nibble.
Bytes packed_sign_last(__int128 n, size_t size) {
  bool negative = n < 0;
  unsigned __int128 m = negative ? -static_cast<unsigned __int128>(n) : static_cast<unsigned __int128>(n);
  Bytes b(size, 0);
  for (size_t i = 2 * size - 1; i-- > 0;) {
    uint8_t digit = static_cast<uint8_t>(m % 10);
    m /= 10;
    // With no sign in front, digit i sits in byte i / 2 and even digits take the high nibble. For
    // -212 in two bytes the digits give 21 20, and the sign completes 21 2D.
    b[i / 2] |= (i % 2 == 0) ? uint8_t(digit << 4) : digit;
  }
  // The last digit index, 2 * size - 2, is even, so the low nibble of the last byte is still zero
  // here.
  b[size - 1] |= negative ? 0x0D : 0x0F;
  return b;
}

// The table fixes rounding, sign and overflow by literal bytes, independent of packed(). For
// 123456789.12 at two places N is 12345678912, and three bytes keep its low five digits, 78912.
// NaN and infinity must store as zero rather than as arbitrary digits.
TEST(ValuesDecimal, StoresTheBytesOfTheDefinition) {
  struct Case {
    double value;
    uint8_t size, places;
    Bytes bytes;
  } cases[] = {
      {1234.56, 5, 2, {0x00, 0x00, 0x12, 0x34, 0x56}},
      {-1234.56, 5, 2, {0x80, 0x00, 0x12, 0x34, 0x56}},
      {2.125, 3, 2, {0x00, 0x02, 0x13}},      // halves go up
      {-2.125, 3, 2, {0x80, 0x02, 0x12}},     // ... toward positive infinity
      {0.125, 2, 2, {0x00, 0x13}},
      {-0.125, 2, 2, {0x80, 0x12}},
      {-0.004, 3, 2, {0x00, 0x00, 0x00}},     // rounds to 0: no sign
      {0.0, 3, 2, {0x00, 0x00, 0x00}},
      {-0.0, 3, 2, {0x00, 0x00, 0x00}},
      {99999.0, 3, 0, {0x09, 0x99, 0x99}},
      {123456789.12, 3, 2, {0x07, 0x89, 0x12}},  // high-order digits dropped
      {-123456789.12, 3, 2, {0x87, 0x89, 0x12}},
      {1e300, 3, 0, {0x04, 0x01, 0x60}},      // the low digits of the double's exact integer value
      {5e-324, 5, 2, {0x00, 0x00, 0x00, 0x00, 0x00}},
      {std::numeric_limits<double>::quiet_NaN(), 3, 2, {0x00, 0x00, 0x00}},
      {std::numeric_limits<double>::infinity(), 3, 2, {0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    Bytes b = stored(c.value, decimal_type(c.size, c.places));
    EXPECT_EQ(hex(b), hex(c.bytes)) << c.value;
  }
}

// Values written as an integer over a power of ten, rounded with integers only. Where the decimal
// value is exactly a half, the double lies on one side of it; the exact binary value decides.
TEST(ValuesDecimal, RoundsHalfUpLikeIntegerArithmetic) {
  // Mismatches are counted instead of asserted one by one, so a broken rounding rule prints nine
  // examples at most and the sweep still finishes.
  int mismatches = 0;
  for (int k = 0; k <= 4; ++k) {
    for (int places : {0, 2}) {
      for (int64_t m = -20000; m <= 20000; ++m) {
        double d = static_cast<double>(m) / static_cast<double>(pow10i(k));
        __int128 expected;
        // With no more decimals than places there is nothing to round; scaling m up is exact.
        if (k <= places) {
          expected = static_cast<__int128>(m) * pow10i(places - k);
        } else {
          int64_t q = pow10i(k - places);
          // floor(m / q + 1/2) is written over the common denominator 2q to stay in integers. For
          // m = -17, k = 1 and places 0, q is 10, num is -24 and den is 20.
          int64_t num = 2 * m + q, den = 2 * q;  // floor(m / q + 1/2)
          // C++ division truncates toward zero, so a negative quotient with a remainder needs one
          // less to be a floor: -24 / 20 gives -1, and the expected result is -2.
          expected = num / den - ((num % den != 0) && (num < 0));
          // A zero remainder marks a decimal tie. For 1005 / 1000 at two places the integer
          // formula gives 101, but the nearest double lies below 1.005, so the exact binary value
          // decides on 100.
          if (num % den == 0) expected = exact_round(d, places);
        }
        // Five bytes hold nine digits; the largest |N| in the sweep is 2000000, so no digit is
        // dropped here.
        Bytes b = stored(d, decimal_type(5, uint8_t(places)));
        if (b != packed(expected, 5) && ++mismatches < 10)
          ADD_FAILURE() << m << "/10^" << k << " places " << places << ": " << hex(b);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  // 1.005 is stored in binary just below the half, 2.675 too; 1.125 is exact.
  EXPECT_EQ(hex(stored(1.005, decimal_type(2, 2))), hex({0x01, 0x00}));
  EXPECT_EQ(hex(stored(2.675, decimal_type(2, 2))), hex({0x02, 0x67}));
  EXPECT_EQ(hex(stored(1.125, decimal_type(2, 2))), hex({0x01, 0x13}));
}

// Both decimal layouts are checked against exact_round. The fixed seed makes a failure repeatable,
// and values up to 1e9 at three places need at most 13 of the 15 digits that eight bytes hold.
TEST(ValuesDecimal, MatchesExactBinaryArithmeticOnRandomValues) {
  std::mt19937_64 rng(20240601);
  std::uniform_real_distribution<double> wide(-1e9, 1e9);
  std::uniform_int_distribution<int64_t> cents(-10000000, 10000000);
  int mismatches = 0;
  for (int i = 0; i < 60000; ++i) {
    // Half of them sit on or next to a half of the last place.
    double d = i % 2 ? wide(rng) : (static_cast<double>(cents(rng)) + 0.5) / 100.0;
    // Moves half of the near-tie values by a single double step, up when i % 8 is 2 and down when
    // it is 6, where an inexact scaling by 10^places would round to the wrong side.
    if (i % 4 == 2) d = std::nextafter(d, i % 8 == 2 ? 1e300 : -1e300);
    for (int places : {0, 2, 3}) {
      __int128 n = exact_round(d, places);
      Bytes b = stored(d, decimal_type(8, uint8_t(places)));
      Bytes p = stored(d, pidecimal_type(8, uint8_t(places)));
      if ((b != packed(n, 8) || p != packed_sign_last(n, 8)) && ++mismatches < 10)
        ADD_FAILURE() << std::hexfloat << d << " places " << places << ": " << hex(b) << "/ " << hex(p);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(ValuesDecimal, ReadsAndRoundTrips) {
  for (int places : {0, 2}) {
    for (int64_t n = -1000000; n <= 1000000; n += 37) {
      Bytes b = packed(n, 5);
      double v = decimal_value(b.data(), 5, places);
      // Exact equality is intended: the value read must be the double nearest to n / 10^places,
      // which the single division here yields.
      ASSERT_EQ(v, static_cast<double>(n) / static_cast<double>(pow10i(places))) << n;
      Bytes again(5, 0xAA);
      // Storing the value again must restore the same bytes, so the small binary error of a value
      // such as 0.07 may not shift the last digit.
      store_decimal(v, again.data(), 5, places);
      ASSERT_EQ(hex(again), hex(b)) << n;
    }
  }
  // Any nonzero sign nibble reads as negative.
  for (uint8_t sign : {0x10, 0x80, 0xF0}) {
    // Byte 0 combines the sign nibble with the first digit, so the digits are 1 2 3 4 5.
    uint8_t b[3] = {uint8_t(sign | 0x01), 0x23, 0x45};
    EXPECT_EQ(decimal_value(b, 3, 2), -123.45);
  }
  // Eighteen digits read exactly as far as a double goes.
  Bytes wide = packed(static_cast<__int128>(123456789012345678LL), 10);
  // The number exceeds 2^53, so both sides are rounded to the nearest double; the literal on the
  // right is rounded in the same way.
  EXPECT_EQ(decimal_value(wide.data(), 10, 0), 123456789012345678.0);
  // The record buffer type works through the same functions.
  Decimal<5, 2> price;
  // The double nearest to 19.995 lies slightly above the half, so it is stored as 2000 hundredths,
  // unlike 1.005 above.
  price = 19.995;
  EXPECT_EQ(price.value(), 20.0);
}

// Rounding is shared with the other layout: -2.125 gives -212 here too. Two bytes hold only three
// digits, so 12345 keeps 345.
TEST(ValuesPIDecimal, SignLastLayout) {
  EXPECT_EQ(hex(stored(1234.56, pidecimal_type(4, 2))), hex({0x01, 0x23, 0x45, 0x6F}));
  EXPECT_EQ(hex(stored(-1234.56, pidecimal_type(4, 2))), hex({0x01, 0x23, 0x45, 0x6D}));
  EXPECT_EQ(hex(stored(-2.125, pidecimal_type(2, 2))), hex({0x21, 0x2D}));
  EXPECT_EQ(hex(stored(12345.0, pidecimal_type(2, 0))), hex({0x34, 0x5F}));  // high digits dropped
  struct Read {
    Bytes bytes;
    double value;
  } reads[] = {
      {{0x01, 0x23, 0x45, 0x6D}, -1234.56},
      {{0x01, 0x23, 0x45, 0x6F}, 1234.56},
      {{0x01, 0x23, 0x45, 0x6C}, 1234.56},  // only D is negative
      {{0x01, 0x23, 0x45, 0x6B}, 1234.56},
  };
  for (const Read& r : reads) EXPECT_EQ(pidecimal_value(r.bytes.data(), 4, 2), r.value) << hex(r.bytes);
}

// The fraction is dropped toward zero, then the low-order bytes of the whole number are kept:
// 70000 is 0x11170, and a Short keeps 0x1170. 1e20 does not fit in 64 bits, yet its low four
// bytes, 0x63100000, are expected, so a plain cast to a 64-bit integer is not enough. NaN and
// infinity give zero.
TEST(ValuesIntegers, StoreTruncatesAndKeepsLowOrderBytes) {
  struct Case {
    double value;
    TypeCode code;
    Bytes bytes;
  } cases[] = {
      {2.5, TypeCode::Long, {0x02, 0x00, 0x00, 0x00}},
      {-2.5, TypeCode::Long, {0xFE, 0xFF, 0xFF, 0xFF}},
      {1.999999, TypeCode::Short, {0x01, 0x00}},
      {-0.9, TypeCode::Short, {0x00, 0x00}},
      {300, TypeCode::Byte, {0x2C}},
      {-1, TypeCode::Byte, {0xFF}},
      {70000, TypeCode::Short, {0x70, 0x11}},
      {-32769, TypeCode::Short, {0xFF, 0x7F}},
      {65535.9, TypeCode::UShort, {0xFF, 0xFF}},
      {4294967297.9, TypeCode::ULong, {0x01, 0x00, 0x00, 0x00}},
      {-4294967297.0, TypeCode::Long, {0xFF, 0xFF, 0xFF, 0xFF}},
      {1e20, TypeCode::Long, {0x00, 0x00, 0x10, 0x63}},
      {2147483648.0, TypeCode::Long, {0x00, 0x00, 0x00, 0x80}},
      {72746, TypeCode::Date, {0x2A, 0x1C, 0x01, 0x00}},  // a DATE taken as a plain number
      {4953026.7, TypeCode::Time, {0xC2, 0x93, 0x4B, 0x00}},
      {std::numeric_limits<double>::quiet_NaN(), TypeCode::Long, {0x00, 0x00, 0x00, 0x00}},
      {-std::numeric_limits<double>::infinity(), TypeCode::ULong, {0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(stored(c.value, scalar(c.code))), hex(c.bytes)) << c.value;
}

// Byte, UShort, ULong and Date read as unsigned, Short and Long as signed. A Byte that was stored
// from -1 therefore reads back as 255.
TEST(ValuesIntegers, ReadSignedAndUnsigned) {
  uint8_t ff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  uint8_t min[4] = {0x00, 0x00, 0x00, 0x80};
  EXPECT_EQ(read_number(ff, scalar(TypeCode::Byte)), 255);
  EXPECT_EQ(read_number(ff, scalar(TypeCode::Short)), -1);
  EXPECT_EQ(read_number(ff, scalar(TypeCode::UShort)), 65535);
  EXPECT_EQ(read_number(ff, scalar(TypeCode::Long)), -1);
  EXPECT_EQ(read_number(ff, scalar(TypeCode::ULong)), 4294967295.0);
  EXPECT_EQ(read_number(ff, scalar(TypeCode::Date)), 4294967295.0);
  EXPECT_EQ(read_number(min, scalar(TypeCode::Long)), -2147483648.0);
  // The last two bytes, 00 80, are the low-order-first form of 0x8000.
  EXPECT_EQ(read_number(min + 2, scalar(TypeCode::Short)), -32768);
}

TEST(ValuesFloat, SingleKeepsTheFloatTowardZero) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int i = 0; i < 100000; ++i) {
    // The exponent runs from -30 to 29, so the values stay well below FLT_MAX.
    double v = unit(rng) * std::pow(10.0, double(int(rng() % 60) - 30));
    Bytes b = stored(v, scalar(TypeCode::Float));
    float f;
    std::memcpy(&f, b.data(), 4);
    // |f| <= |v| < |the next float away from zero|
    ASSERT_LE(std::fabs(double(f)), std::fabs(v)) << v;
    // The check above would also pass for a result of zero; this one demands the largest float
    // that does not exceed |v|.
    ASSERT_GT(std::fabs(double(std::nextafter(f, v < 0 ? -INFINITY : INFINITY))), std::fabs(v)) << v;
    // signbit also distinguishes the two zeros, which a comparison with 0 would not.
    ASSERT_EQ(std::signbit(f), std::signbit(v));
  }
  float f;
  Bytes big = stored(1e300, scalar(TypeCode::Float));
  std::memcpy(&f, big.data(), 4);
  // Truncation toward zero stops at the largest finite float instead of reaching infinity.
  EXPECT_EQ(f, FLT_MAX);
  Bytes real = stored(0.1, scalar(TypeCode::Real));
  EXPECT_EQ(read_number(real.data(), scalar(TypeCode::Real)), 0.1);
  Bytes nan = stored(std::nan(""), scalar(TypeCode::Float));
  EXPECT_TRUE(std::isnan(read_number(nan.data(), scalar(TypeCode::Float))));
}

// The last byte is the exponent plus 129, the top bit of the byte before it is the sign, and the
// rest is the fraction without its leading 1. So 10 = 1.25 * 2^3 gives exponent byte 132 (0x84)
// and fraction bits 0x20.
TEST(ValuesBFloat, KnownValues) {
  struct Case {
    double value;
    Bytes four, eight;
  } cases[] = {
      {1.0, {0x00, 0x00, 0x00, 0x81}, {0, 0, 0, 0, 0, 0, 0x00, 0x81}},
      {-1.0, {0x00, 0x00, 0x80, 0x81}, {0, 0, 0, 0, 0, 0, 0x80, 0x81}},
      {0.5, {0x00, 0x00, 0x00, 0x80}, {0, 0, 0, 0, 0, 0, 0x00, 0x80}},
      {10.0, {0x00, 0x00, 0x20, 0x84}, {0, 0, 0, 0, 0, 0, 0x20, 0x84}},
      {-0.75, {0x00, 0x00, 0xC0, 0x80}, {0, 0, 0, 0, 0, 0, 0xC0, 0x80}},
      {0.0, {0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {-0.0, {0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {1e-300, {0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},  // below the range: zero
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(stored(c.value, scalar(TypeCode::BFloat4))), hex(c.four)) << c.value;
    EXPECT_EQ(hex(stored(c.value, scalar(TypeCode::BFloat8))), hex(c.eight)) << c.value;
    // Comparing with -0.0 is true for both zeros; 1e-300 was stored as zero and must read back as
    // zero.
    EXPECT_EQ(bfloat4_value(c.four.data()), c.value == -0.0 || c.value == 1e-300 ? 0.0 : c.value);
    EXPECT_EQ(bfloat8_value(c.eight.data()), c.value == -0.0 || c.value == 1e-300 ? 0.0 : c.value);
  }
  // Exponent 0 is zero whatever the other bytes hold.
  uint8_t z[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  EXPECT_EQ(bfloat8_value(z), 0.0);
  // The last four bytes of z end in the same zero exponent byte.
  EXPECT_EQ(bfloat4_value(z + 4), 0.0);
  // Too large: the exponent byte stops at 255.
  EXPECT_EQ(stored(1e300, scalar(TypeCode::BFloat4))[3], 0xFF);
  // The mantissa is truncated, not rounded.
  EXPECT_EQ(hex(stored(-(1.0 + std::ldexp(1.0, -23) + std::ldexp(1.0, -24)), scalar(TypeCode::BFloat4))),
            hex({0x01, 0x00, 0x80, 0x81}));
  // Rounding the all-ones fraction to 23 bits would carry into 2.0 and exponent byte 0x82;
  // truncation leaves every fraction bit set.
  EXPECT_EQ(hex(stored(std::nextafter(2.0, 0.0), scalar(TypeCode::BFloat4))), hex({0xFF, 0xFF, 0x7F, 0x81}));
}

// Bytes built from the definition value = (1 + fraction / 2^bits) * 2^(e - 129).
TEST(ValuesBFloat, ReadsTheDefinitionAndStoresItBack) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 20000; ++i) {
    // Runs from 1 to 255. Exponent 0 is left out because it means zero whatever the fraction says.
    int e = 1 + int(rng() % 255);
    bool negative = rng() & 1;
    uint64_t f4 = rng() & 0x7FFFFF;
    // Clearing the low three bits keeps v8 exact in a double, so the equality checks and the byte
    // round trip can hold.
    uint64_t f8 = (rng() & 0x7FFFFFFFFFFFFF) & ~uint64_t(7);  // 55 bits, the 52 a double holds
    double v4 = std::ldexp(1.0 + std::ldexp(double(f4), -23), e - 129) * (negative ? -1 : 1);
    double v8 = std::ldexp(1.0 + std::ldexp(double(f8), -55), e - 129) * (negative ? -1 : 1);
    uint8_t b4[4], b8[8];
    for (int k = 0; k < 3; ++k) b4[k] = uint8_t(f4 >> (8 * k));
    for (int k = 0; k < 7; ++k) b8[k] = uint8_t(f8 >> (8 * k));
    // The fraction leaves the top bit of this byte clear, so the sign can be merged in without
    // disturbing it.
    b4[2] |= negative ? 0x80 : 0;
    b8[6] |= negative ? 0x80 : 0;
    b4[3] = b8[7] = uint8_t(e);
    ASSERT_EQ(bfloat4_value(b4), v4);
    ASSERT_EQ(bfloat8_value(b8), v8);
    ASSERT_EQ(hex(stored(v4, scalar(TypeCode::BFloat4))), hex(Bytes(b4, b4 + 4)));
    ASSERT_EQ(hex(stored(v8, scalar(TypeCode::BFloat8))), hex(Bytes(b8, b8 + 8)));
  }
}

// Parsing takes the longest numeric start after leading blanks and never fails: no digits give 0,
// and an exponent without digits is ignored. Leading zeros do not count toward the 18 significant
// digits, and dropped integer digits still count for the magnitude. Leading blanks do use up the
// 40 characters, so the last case sees only the 1.
TEST(ValuesText, TextToNumber) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"  -12.5E2xyz", -1250}, {"-12.5e2", -1250}, {"-12.5D2", -1250}, {"-12.5d2", -1250},
      {"abc", 0},              {"", 0},            {"   ", 0},          {"-", 0},
      {"12.7", 12.7},          {"+3", 3},          {"  42   ", 42},     {".5", 0.5},
      {"5.", 5},               {"1e", 1},          {"1e+", 1},         {"2E-3", 0.002},
      {"0.000123", 0.000123},  {"1 2", 1},         {"1e999", HUGE_VAL}, {"1e-999", 0},
      {"1234567890123456789012", 1234567890123456780000.0},  // 18 significant digits kept
      {"0.00012345678901234567891", 0.000123456789012345678},
      {"                                       12", 1},  // only the first 40 characters
  };
  for (const Case& c : cases) EXPECT_EQ(text_to_number(c.text), c.value) << '"' << c.text << '"';
}

TEST(ValuesText, NumberToTextAndLeadingInteger) {
  EXPECT_EQ(number_to_text(0), "0");
  EXPECT_EQ(number_to_text(-1), "-1");
  EXPECT_EQ(number_to_text(2147483647), "2147483647");
  // Written as a difference because 2147483648 does not fit in a 32-bit int before the minus is
  // applied.
  EXPECT_EQ(number_to_text(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(leading_integer("  -12.7"), -12);
  EXPECT_EQ(leading_integer("x1"), 0);
  EXPECT_EQ(leading_integer("+007y"), 7);
}

// Date and Time texts are converted from a count into fields, while store_number above keeps the
// plain number. The time 4953026 counts hundredths of a second from 1 at midnight: 13:45:30.25 is
// 4953025 hundredths, plus 1. The strings differ in overhead: a cstring gives up a byte to its
// terminator, a pstring to its length.
TEST(ValuesText, StoreTextByType) {
  struct Case {
    const char* text;
    TypeInfo type;
    Bytes bytes;
  } cases[] = {
      {"12.7", scalar(TypeCode::Long), {0x0C, 0x00, 0x00, 0x00}},
      {" -5x", scalar(TypeCode::Short), {0xFB, 0xFF}},
      {"4294967297", scalar(TypeCode::ULong), {0x01, 0x00, 0x00, 0x00}},
      {"256", scalar(TypeCode::Byte), {0x00}},
      {"36163", scalar(TypeCode::Date), {0x01, 0x01, 0x6C, 0x07}},  // January 1, 1900
      {"3", scalar(TypeCode::Date), {0x00, 0x00, 0x00, 0x00}},      // no such day
      {"4953026", scalar(TypeCode::Time), {0x19, 0x1E, 0x2D, 0x0D}},  // 13:45:30.25
      {"0", scalar(TypeCode::Time), {0x00, 0x00, 0x00, 0x00}},
      {"-12.345E1", decimal_type(3, 2), {0x81, 0x23, 0x45}},
      {"12.5", pidecimal_type(2, 0), {0x01, 0x3F}},
      {"ABC", string_type(5), {'A', 'B', 'C', ' ', ' '}},
      {"ABCDEF", string_type(5), {'A', 'B', 'C', 'D', 'E'}},
      {"ABCDEF", cstring_type(5), {'A', 'B', 'C', 'D', 0}},
      {"AB", cstring_type(5), {'A', 'B', 0, 0, 0}},
      {"ABCDEF", pstring_type(5), {4, 'A', 'B', 'C', 'D'}},
      {"AB", pstring_type(5), {2, 'A', 'B', 0, 0}},
  };
  for (const Case& c : cases) {
    Bytes b(c.type.size, 0xAA);
    EXPECT_TRUE(store_text(c.text, b.data(), c.type));
    EXPECT_EQ(hex(b), hex(c.bytes)) << c.text;
  }
  uint8_t group[4] = {};
  // A group has no conversion from text, which the false result reports.
  EXPECT_FALSE(store_text("1", group, TypeInfo{TypeCode::Group, 4, 0}));
}

TEST(ValuesText, TextsAsNumbersAndNumbersIntoTexts) {
  char s[8];
  store_number(-12.5, s, string_type(8));
  EXPECT_EQ(std::string(s, 8), "-12.5   ");
  EXPECT_EQ(read_number(s, string_type(8)), -12.5);
  // The digits after the terminator, or after the counted length in p below, must not become part
  // of the number.
  char c[6] = {'4', '2', 0, '9', '9', '9'};
  EXPECT_EQ(read_number(c, cstring_type(6)), 42);
  char p[6] = {2, '4', '2', '9', '9', '9'};
  EXPECT_EQ(read_number(p, pstring_type(6)), 42);
  // The length is limited to the two bytes that follow it, so reading stays inside the field.
  char bad[3] = {char(200), '7', '7'};  // a length byte beyond the declared length
  EXPECT_EQ(text_content(bad, pstring_type(3)), "77");
}

TEST(ValuesText, AssignTruncatesOrPads) {
  char d[6];
  assign_text(d, 6, "AB");
  // No terminator is written, so the string is built with an explicit length.
  EXPECT_EQ(std::string(d, 6), "AB    ");
  assign_text(d, 6, "ABCDEFGH");
  EXPECT_EQ(std::string(d, 6), "ABCDEF");
  Str<4> s;
  s = "xy";
  EXPECT_EQ(std::string(s.view()), "xy  ");
  // The buffer holds two padding blanks, which the comparison ignores.
  EXPECT_TRUE(s == "xy");
}

}  // namespace
}  // namespace tolveca
