// Packed decimals read and stored as whole numbers of their last place, checked against the number
// conversions on random values, and the half-up division of money arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "values/money.h"
#include "values/values.h"

namespace tolveca {
namespace {

TEST(DecimalUnits, AgreeWithTheNumberConversionsOnRandomValues) {
  std::mt19937_64 rng(23);
  for (int i = 0; i < 20000; ++i) {
    int64_t v = static_cast<int64_t>(rng() % 2000000001) - 1000000000;  // up to 9 digits
    uint8_t by_units[5], by_number[5];
    ASSERT_TRUE(store_decimal_units(v, by_units, 5));
    store_decimal(static_cast<double>(v) / 100, by_number, 5, 2);
    ASSERT_EQ(std::memcmp(by_units, by_number, 5), 0) << v;
    int64_t back = 0;
    ASSERT_TRUE(decimal_units(by_units, 5, &back));
    ASSERT_EQ(back, v);
    ASSERT_DOUBLE_EQ(decimal_value(by_units, 5, 2) * 100, static_cast<double>(v));
  }
}

TEST(DecimalUnits, DivisionRoundsHalfUpAsAStoreDoes) {
  struct Case {
    int64_t n, d, q;
  } cases[] = {{125, 10, 13}, {-125, 10, -12}, {124, 10, 12}, {-126, 10, -13}, {0, 7, 0},
               {95, 1000, 0}, {500, 1000, 1}, {-500, 1000, 0}, {-501, 1000, -1}, {47500, 100000, 0}};
  for (const Case& c : cases) EXPECT_EQ(divide_half_up(c.n, c.d), c.q) << c.n << "/" << c.d;
  // Against the exact rule floor(n / d + 1/2) on random values.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    int64_t n = static_cast<int64_t>(rng() % 2000001) - 1000000, d = static_cast<int64_t>(rng() % 999) + 1;
    int64_t q = divide_half_up(n, d);
    ASSERT_LE(2 * q * d - d, 2 * n) << n << "/" << d;  // q - 1/2 <= n/d
    ASSERT_GT(2 * q * d + d, 2 * n) << n << "/" << d;  // n/d < q + 1/2
  }
}

}  // namespace
}  // namespace tolveca
