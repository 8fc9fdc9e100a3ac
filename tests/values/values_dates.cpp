// Day numbers, time values, TODAY and CLOCK, against the civil calendar of std::chrono.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <tuple>

#include "platform/clock.h"
#include "values/values.h"

namespace tolveca {
namespace {

using namespace std::chrono;

// Day 0 lies four days before the first valid date, so 1801-01-01 is day 4 and the numbers below
// that name no date.
const sys_days kDayZero = sys_days{year{1800} / December / 28};

year_month_day civil(int32_t n) { return year_month_day{kDayZero + days{n}}; }

// Both directions are checked for each day, date_of against the library calendar and day_number
// back to n. The two end days are pinned afterwards, because the loop alone would also pass if the
// range constants were wrong.
TEST(ValuesDates, EveryValidDayRoundTripsAgainstTheCivilCalendar) {
  for (int32_t n = kFirstDayNumber; n <= kLastDayNumber; ++n) {
    year_month_day ymd = civil(n);
    int y = int(ymd.year()), m = int(unsigned(ymd.month())), d = int(unsigned(ymd.day()));
    CivilDate got = date_of(n);
    ASSERT_EQ(got, (CivilDate{y, m, d})) << n;
    ASSERT_EQ(day_number(y, m, d), n) << y << '-' << m << '-' << d;
  }
  EXPECT_EQ(civil(kFirstDayNumber), year{1801} / January / 1);
  EXPECT_EQ(civil(kLastDayNumber), year{2099} / December / 31);
}

// day_number refuses a date that does not exist with -1 and carries nothing. The step from 36221
// on 28 February 1900 to 36222 on 1 March shows that 1900 is no leap year, while 2000 is.
TEST(ValuesDates, NamedDays) {
  struct Case {
    int y, m, d;
    int32_t n;
  } cases[] = {
      {1801, 1, 1, 4},       {1900, 1, 1, 36163},  {1900, 2, 28, 36221}, {1900, 3, 1, 36222},
      {1901, 1, 1, 36528},   {2000, 2, 29, 72746}, {2099, 12, 31, 109211},
      {97, 6, 15, 71757},    // a two-digit year is in the 1900s
      {1900, 2, 29, -1},     {2001, 2, 29, -1},    {1800, 12, 31, -1},   {2100, 1, 1, -1},
      {2000, 13, 1, -1},     {2000, 0, 1, -1},     {2000, 4, 31, -1},    {2000, 1, 0, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(day_number(c.y, c.m, c.d), c.n) << c.y << '-' << c.m << '-' << c.d;
  EXPECT_EQ(day_number(97, 6, 15), day_number(1997, 6, 15));
  // 3 and 109212 are the nearest numbers outside the range 4 to 109211; a bad number gives an
  // empty date.
  for (int32_t bad : {0, 3, 109212, -1, 2147483647}) EXPECT_EQ(date_of(bad), CivilDate{}) << bad;
}

// The range applies to the carried result, not to the parts given: 1800-12-32 is accepted because
// it becomes 1801-01-01, while 2099-12-32 falls past the last day and gives -1. Month 14 of 1997
// is 12 + 2, hence February 1998.
TEST(ValuesDates, OverflowingPartsCarry) {
  struct Case {
    int y, m, d;
    int ey, em, ed;  // expected date, or ey 0 for −1
  } cases[] = {
      {1997, 14, 1, 1998, 2, 1}, {1997, 1, 32, 1997, 2, 1},  {1999, 12, 32, 2000, 1, 1},
      {2000, 2, 30, 2000, 3, 1}, {1900, 2, 29, 1900, 3, 1},  {1997, 1, 365, 1997, 12, 31},
      {1997, 25, 1, 1999, 1, 1}, {97, 14, 1, 1998, 2, 1},    {1800, 12, 32, 1801, 1, 1},
      {1997, 0, 1, 1996, 12, 1}, {1997, 3, 0, 1997, 2, 28},  {2099, 12, 32, 0, 0, 0},
      {1801, 1, 0, 0, 0, 0},     {1997, 2000000000, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t expected = c.ey ? day_number(c.ey, c.em, c.ed) : -1;
    EXPECT_EQ(day_number_carried(c.y, c.m, c.d), expected) << c.y << '-' << c.m << '-' << c.d;
  }
  // A sweep of months and days beyond their ranges against the civil calendar's own carrying.
  for (int m = 1; m <= 40; ++m) {
    for (int d = 1; d <= 400; d += 3) {
      // Months are added to the first of a month, so the date in between always exists, and the
      // days follow. Month 14, day 32 goes to 1991-02-01 and then 31 days on to 1991-03-04.
      sys_days s = sys_days{year_month_day{year{1990} / January / 1} + months{m - 1}} + days{d - 1};
      ASSERT_EQ(day_number_carried(1990, m, d), int32_t((s - kDayZero).count())) << m << ' ' << d;
    }
  }
}

TEST(ValuesTimes, TimeValuesAgainstHhMmSs) {
  using centis = duration<int64_t, std::centi>;
  // The first hour whole (every carry of hundredths, seconds and minutes), then a stride to the end.
  for (int32_t t = 1; t <= kLastTimeValue; t += t <= 360001 ? 1 : 13) {
    // Time values count hundredths from 1 at midnight, so t - 1 is the time elapsed since then.
    hh_mm_ss<centis> hms{centis{t - 1}};
    ClockTime c = time_of(t);
    ClockTime want{int(hms.hours().count()), int(hms.minutes().count()), int(hms.seconds().count()),
                   int(hms.subseconds().count())};
    ASSERT_EQ(c, want) << t;
    // 00:00:00.00 is value 1, but a time whose parts are all 0 is no time.
    ASSERT_EQ(time_value(c.hours, c.minutes, c.seconds, c.hundredths), t == 1 ? 0 : t);
  }
}

TEST(ValuesTimes, NamedTimes) {
  // 13 * 360000 + 45 * 6000 + 30 * 100 + 25 is 4953025 hundredths, plus 1 for the count from 1.
  EXPECT_EQ(time_value(13, 45, 30, 25), 4953026);
  EXPECT_EQ(time_value(0, 0, 0, 1), 2);
  EXPECT_EQ(time_value(0, 0, 0, 0), 0);
  EXPECT_EQ(time_value(23, 59, 59, 99), 8640000);
  // Each tuple puts one part just outside its range; unlike day_number_carried, time_value carries
  // nothing.
  for (auto [h, m, s, c] : {std::tuple{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 100}, {-1, 0, 0, 0}})
    EXPECT_EQ(time_value(h, m, s, c), -1) << h << ':' << m << ':' << s << '.' << c;
  for (int32_t bad : {0, -5, 8640001}) EXPECT_EQ(time_of(bad), ClockTime{}) << bad;
}

// The date field holds day, month and then the year with its low byte first; the time field holds
// hundredths, seconds, minutes, hours. The 0xAA fill would show a byte left unwritten.
TEST(ValuesDates, DateAndTimeFields) {
  uint8_t f[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  store_date_field(72746, f);
  EXPECT_EQ(f[0], 29);
  EXPECT_EQ(f[1], 2);
  EXPECT_EQ(f[2] | (f[3] << 8), 2000);
  EXPECT_EQ(date_field_day_number(f), 72746);
  store_time_field(4953026, f);
  EXPECT_EQ((std::array<int, 4>{f[0], f[1], f[2], f[3]}), (std::array<int, 4>{25, 30, 45, 13}));
  EXPECT_EQ(time_field_value(f), 4953026);
  // A number past the last day stores four zero bytes, which must replace the time still in the
  // field.
  store_date_field(109212, f);
  EXPECT_EQ(f[0] | f[1] | f[2] | f[3], 0);
}

// The source is process-wide state, so TearDown replaces it with an empty one; otherwise a faked
// time would reach the test of the real clock.
class ClockSource : public ::testing::Test {
 protected:
  void TearDown() override { platform::set_local_time_source({}); }
  void set(platform::LocalDateTime t) {
    platform::set_local_time_source([t] { return t; });
  }
};

TEST_F(ClockSource, TodayAndClockReadThePlatformClock) {
  set({2000, 2, 29, 13, 45, 30, 25});
  EXPECT_EQ(TODAY(), 72746);
  EXPECT_EQ(CLOCK(), 4953026);
  set({1999, 12, 31, 0, 0, 0, 0});
  EXPECT_EQ(TODAY(), day_number(1999, 12, 31));
  EXPECT_EQ(CLOCK(), 0);  // exactly midnight
  set({2024, 7, 1, 0, 0, 0, 1});
  EXPECT_EQ(CLOCK(), 2);
}

TEST_F(ClockSource, RealClockGivesAValidDayAndTime) {
  int32_t today = TODAY();
  EXPECT_GE(today, day_number(2020, 1, 1));
  EXPECT_LE(today, kLastDayNumber);
  int32_t now = CLOCK();
  // 0 is allowed because CLOCK gives it at exactly midnight.
  EXPECT_GE(now, 0);
  EXPECT_LE(now, kLastTimeValue);
}

}  // namespace
}  // namespace tolveca
