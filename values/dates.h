// Day numbers, time values and the current date and time.
#pragma once
#include <cstdint>

namespace tolveca {

// Day numbers count days since December 28, 1800: 4 is January 1, 1801, 109211 is December 31, 2099,
// 0 is no date.
inline constexpr int32_t kFirstDayNumber = 4;
inline constexpr int32_t kLastDayNumber = 109211;
// Time values are hundredths of a second since midnight plus 1; 0 is no time.
inline constexpr int32_t kLastTimeValue = 8640000;

struct CivilDate {
  int year = 0, month = 0, day = 0;
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

struct ClockTime {
  int hours = 0, minutes = 0, seconds = 0, hundredths = 0;
  friend bool operator==(const ClockTime&, const ClockTime&) = default;
};

bool is_leap_year(int year);
// Days of a month of a year (0 for a month outside 1 to 12).
int days_in_month(int year, int month);

// Day number of a date; a year below 100 means 19xx. −1 for an impossible date (year outside
// 1801 to 2099, month outside 1 to 12, day outside the month).
int32_t day_number(int year, int month, int day);

// The date of a day number; all parts 0 for a day number outside 4 to 109211.
CivilDate date_of(int32_t day_number);

// Day number of a date built from parts that may overflow: months beyond 12 carry into the following
// years and days beyond the month's length into the following months (month 14 of 1997 is February
// 1998, January 32 is February 1); month 0 and below and day 0 and below borrow from the previous
// ones the same way. −1 when the resulting date is outside the valid range.
int32_t day_number_carried(int year, int month, int day);

// Time value of a time: 0 when every part is 0, −1 when a part is out of range.
int32_t time_value(int hours, int minutes, int seconds, int hundredths);

// The parts of a time value; all 0 for a value outside 1 to 8640000.
ClockTime time_of(int32_t time_value);

// DATE and TIME variables (4 bytes: day, month, year u16; hundredths, seconds, minutes, hours).
int32_t date_field_day_number(const uint8_t field[4]);
void store_date_field(int32_t day_number, uint8_t field[4]);  // an invalid day number stores zeros
int32_t time_field_value(const uint8_t field[4]);
void store_time_field(int32_t time_value, uint8_t field[4]);  // an invalid time value stores zeros

// The operating system's date as a day number, and its time as a time value (midnight reads as 0).
int32_t TODAY();
int32_t CLOCK();

}  // namespace tolveca
