/*
 * Turns calendar dates and clock times into single integers that can be compared and counted with,
 * and back again. The day_number and time_value functions check their parts and answer -1 for
 * impossible ones, while date_of and time_of answer zeros. The field functions sit on these four
 * and move the 4-byte stored form, and TODAY and CLOCK pass the system clock through the same
 * checks.
 */
#include "values/dates.h"

#include "platform/clock.h"

namespace tolveca {
namespace {

constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int kDaysIn[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// C++ division truncates toward zero, so a negative uneven quotient is lowered by one: -1 over 12
// gives -1, not 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days from 1970-01-01 of a proleptic Gregorian date (any year; month 1 to 12).
int64_t days_from_civil(int64_t y, int m, int d) {
  // The year is counted from March, which puts the leap day last and leaves the other month
  // offsets fixed.
  y -= m <= 2;
  int64_t era = floor_div(y, 400);
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// December 28, 1800, day number 0.
const int64_t kEpoch = days_from_civil(1800, 12, 28);

}  // namespace

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  if (month < 1 || month > 12) return 0;
  return month == 2 && is_leap_year(year) ? 29 : kDaysIn[month - 1];
}

int32_t day_number(int year, int month, int day) {
  if (year >= 0 && year < 100) year += 1900;
  if (year < 1801 || year > 2099 || month < 1 || month > 12) return -1;
  if (day < 1 || day > days_in_month(year, month)) return -1;
  // 1461 * year - 2631261 is positive over the whole range, so the division is a floor.
  int32_t n = (1461 * year - 2631261) / 4 + kDaysBefore[month - 1] + day + 2;
  // The formula counts a February 29 in 1900, which had none; its constant fits 1901 onward, so
  // earlier dates get one day back. January 1, 1901 comes out as 36528.
  if (year < 1901) n += 1;
  if (month > 2 && is_leap_year(year)) n += 1;
  return n;
}

CivilDate date_of(int32_t n) {
  if (n < kFirstDayNumber || n > kLastDayNumber) return {};
  // Undoes that correction: 36528 becomes 36525, exactly 25 four-year cycles after 1801.
  int32_t m = n < 36528 ? n - 4 : n - 3;
  int32_t q = m / 1461, r = m % 1461;
  int year, day_of_year;
  // The 1461st day of a cycle is December 31 of its leap year; r / 365 would give 4 and run into
  // the next year.
  if (r == 1460) {
    year = 4 * q + 1804;
    day_of_year = 366;
  } else {
    year = 4 * q + 1801 + r / 365;
    day_of_year = r % 365 + 1;
  }
  int month = 1;
  while (day_of_year > days_in_month(year, month)) day_of_year -= days_in_month(year, month++);
  return {year, month, day_of_year};
}

int32_t day_number_carried(int year, int month, int day) {
  if (year >= 0 && year < 100) year += 1900;
  // Month 14 of 1997 makes 23977 months, which floor_div splits into year 1998 and month index 1,
  // February.
  int64_t months = int64_t(year) * 12 + (int64_t(month) - 1);
  int64_t y = floor_div(months, 12);
  int mo = int(months - y * 12) + 1;
  if (y < 1700 || y > 2200) return -1;  // far outside the range whatever the day
  int64_t n = days_from_civil(y, mo, 1) - kEpoch + (int64_t(day) - 1);
  if (n < kFirstDayNumber || n > kLastDayNumber) return -1;
  return int32_t(n);
}

int32_t time_value(int hours, int minutes, int seconds, int hundredths) {
  if (hours == 0 && minutes == 0 && seconds == 0 && hundredths == 0) return 0;
  if (hours < 0 || minutes < 0 || seconds < 0 || hundredths < 0) return -1;
  if (hours > 23 || minutes > 59 || seconds > 59 || hundredths > 99) return -1;
  // 23:59:59.99 gives 8639999 + 1 = 8640000, which is kLastTimeValue.
  return hours * 360000 + minutes * 6000 + seconds * 100 + hundredths + 1;
}

ClockTime time_of(int32_t t) {
  if (t < 1 || t > kLastTimeValue) return {};
  int32_t v = t - 1;
  return {v / 360000, v % 360000 / 6000, v % 6000 / 100, v % 100};
}

// An all-zero field gives -1, since year 0 becomes 1900 and month 0 is refused.
int32_t date_field_day_number(const uint8_t f[4]) { return day_number(f[2] | (f[3] << 8), f[1], f[0]); }

void store_date_field(int32_t n, uint8_t f[4]) {
  CivilDate d = date_of(n);
  f[0] = uint8_t(d.day);
  f[1] = uint8_t(d.month);
  f[2] = uint8_t(d.year & 0xFF);
  f[3] = uint8_t(d.year >> 8);
}

int32_t time_field_value(const uint8_t f[4]) { return time_value(f[3], f[2], f[1], f[0]); }

void store_time_field(int32_t t, uint8_t f[4]) {
  ClockTime c = time_of(t);
  f[0] = uint8_t(c.hundredths);
  f[1] = uint8_t(c.seconds);
  f[2] = uint8_t(c.minutes);
  f[3] = uint8_t(c.hours);
}

int32_t TODAY() {
  platform::LocalDateTime now = platform::local_now();
  int32_t n = day_number(now.year, now.month, now.day);
  return n < 0 ? 0 : n;
}

int32_t CLOCK() {
  platform::LocalDateTime now = platform::local_now();
  int32_t t = time_value(now.hour, now.minute, now.second, now.hundredths);
  return t < 0 ? 0 : t;
}

}  // namespace tolveca
