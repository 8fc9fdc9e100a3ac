// Exact money arithmetic: packed decimals as whole numbers of their last place, and the extended
// amount of a line rounded half up once.
#include <gtest/gtest.h>

#include <random>

#include "values/money.h"
#include "values/values.h"

namespace tolveca {
namespace {

TEST(Money, ExtendedAmountsAreExactAndRoundedHalfUpOnce) {
  struct Case {
    int64_t quantity, price, discount, cents;
  } cases[] = {
      {3, 250, 0, 750},          // 3 × 2.50
      {3, 250, 10, 675},         // less 0.10
      {1, 10000, 99, 100},       // 100.00 less 0.99
      {62, 4387, 25, 203996},    // 2 039.955: binary floating point gave 2 039.95
      {3, 1344, 20, 3226},       // 32.256
      {1, 5, 50, 3},             // 0.025 goes up to 0.03
      {-1, 5, 50, -2},           // -0.025 goes up to -0.02, as a DECIMAL store rounds halves
      {32767, 999999999, 0, 32767LL * 999999999},
      {0, 1344, 20, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(extended_cents(c.quantity, c.price, c.discount), c.cents) << c.quantity << " x " << c.price << " less " << c.discount;
}

// Against the rounding done another way: the exact amount in hundredths of a cent, split into whole
// cents and the remainder, one cent more when the remainder is half a cent or more.
TEST(Money, ExtendedAmountsMatchRemainderRounding) {
  std::mt19937_64 rng(21);
  for (int i = 0; i < 200000; ++i) {
    int64_t q = int64_t(rng() % 65536) - 32768, p = int64_t(rng() % 2000000000) - 1000000000,
            d = int64_t(rng() % 1999) - 999;
    __int128 n = __int128(q) * p * (100 - d);
    __int128 r = n % 100;
    if (r < 0) r += 100;
    int64_t want = int64_t((n - r) / 100) + (r >= 50 ? 1 : 0);
    ASSERT_EQ(extended_cents(q, p, d), want) << q << " " << p << " " << d;
  }
}

TEST(Money, DecimalsAsWholeNumbersOfTheirLastPlace) {
  Decimal<5, 2> price;
  ASSERT_TRUE(store_decimal_units(1344, price.bytes, 5));
  EXPECT_DOUBLE_EQ(price.value(), 13.44);
  int64_t units = 0;
  ASSERT_TRUE(decimal_units(price.bytes, 5, &units));
  EXPECT_EQ(units, 1344);
  ASSERT_TRUE(store_decimal_units(-203996, price.bytes, 5));
  EXPECT_DOUBLE_EQ(price.value(), -2039.96);
  ASSERT_TRUE(decimal_units(price.bytes, 5, &units));
  EXPECT_EQ(units, -203996);
  // Nine digits fit five bytes; a tenth is refused and leaves the field as it was.
  ASSERT_TRUE(store_decimal_units(999999999, price.bytes, 5));
  EXPECT_FALSE(store_decimal_units(1000000000, price.bytes, 5));
  EXPECT_DOUBLE_EQ(price.value(), 9999999.99);
  // Zero has no sign; a nibble that is no digit is no number.
  ASSERT_TRUE(store_decimal_units(0, price.bytes, 5));
  EXPECT_EQ(price.bytes[0], 0);
  price.bytes[2] = 0xA0;
  EXPECT_FALSE(decimal_units(price.bytes, 5, &units));
}

}  // namespace
}  // namespace tolveca
