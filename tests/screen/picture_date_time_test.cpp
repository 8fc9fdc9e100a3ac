// Date and time pictures and the locale settings.
#include <gtest/gtest.h>

#include <chrono>

#include "screen/picture.h"
#include "tests/screen/picture_test_util.h"

namespace tolveca {
namespace {

using picture_test::chrono_day_number;
using picture_test::LocaleGuard;

// One date is written through the sixteen layouts. The table is indexed by layout number, so slot
// 0 holds a null placeholder that the loop, which starts at 1, never reads; a string inserted in
// the middle would shift the expectations after it.
TEST(PictureDate, EveryLayoutOfOneDate) {
  // The settings are shared by the whole process. The guard resets them on entry, so nothing set
  // by an earlier test shows here, and again on scope exit, which also happens when an ASSERT
  // leaves the test early.
  LocaleGuard guard;
  const int32_t day = chrono_day_number(1997, 1, 5);
  ASSERT_EQ(day, 71596);
  const char* const expected[17] = {nullptr,      " 1/05/97",    " 1/05/1997", "JAN  5,1997",
                                    "January  5, 1997     ",      " 5/01/97",   " 5/01/1997",
                                    " 5 JAN 97",  " 5 JAN 1997", "97/01/05",   "1997/01/05",
                                    "970105",     "19970105",    " 1/97",      " 1/1997",
                                    "97/01",      "1997/01"};
  for (int n = 1; n <= 16; ++n) EXPECT_EQ(FORMAT(day, "D" + std::to_string(n)), expected[n]) << n;
}

// Day numbers 4 (January 1, 1801) to 109211 (December 31, 2099) are dates. 0, 3 and 109212 lie
// outside and print only the separators around blanks, or blanks alone when the picture ends in B.
// D4 results are 21 columns wide: a short month name pulls the rest left and the padding goes to
// the end, while an empty date keeps its comma at column 16, after room for a 12-letter name.
TEST(PictureDate, FormatExamples) {
  LocaleGuard guard;
  struct Case {
    const char* picture;
    int32_t day;
    const char* expected;
  } cases[] = {
      {"d1", 72686, "12/31/99"},
      {"D1b", 0, "        "},
      {"d1", 0, "  /  /  "},
      {"d1", 3, "  /  /  "},
      {"d1", 109212, "  /  /  "},
      {"D1B", 109212, "        "},
      {"d1", 4, " 1/01/01"},
      {"D2", 109211, "12/31/2099"},
      {"D4", chrono_day_number(2000, 3, 1), "March  1, 2000       "},
      {"D4", chrono_day_number(2000, 9, 30), "September 30, 2000   "},
      {"D4", 0, "               ,     "},
      {"D3", 0, "      ,    "},
      {"D1", chrono_day_number(2005, 11, 9), "11/09/05"},
      // Modifiers replace every fill; designators every separator.
      {"D01", 71596, "01/05/97"},
      {"D_5", 71596, " 5/ 1/97"},
      {"D*1", 71596, "*1/*5/97"},
      {"D1-", 71596, " 1-05-97"},
      {"D1.", 71596, " 1.05.97"},
      {"D1_", 71596, " 1 05 97"},
      {"D1`", 71596, " 1,05,97"},
      {"D3-", 71596, "JAN  5-1997"},
      {"D4-", 71596, "January  5- 1997     "},
      {"D_12", chrono_day_number(2000, 1, 1), "2000 1 1"},
  };
  // The picture and value in the message identify the failing row, and EXPECT lets the remaining
  // rows run.
  for (const Case& c : cases) EXPECT_EQ(FORMAT(c.day, c.picture), c.expected) << c.picture << " " << c.day;
}

// Three outcomes are told apart. Blank or all-zero text is 0, meaning no date. A zero month or day
// beside other digits, an unknown month name or a year outside the range is -1. A month or day
// that is too large gives 0 in an entry field but carries elsewhere: 02/30/97 runs two days past
// February 28 to March 2, and 13/05/97 becomes January 5, 1998. Layouts without a day yield the
// first of the month.
TEST(PictureDate, DeformatExamples) {
  LocaleGuard guard;
  struct Case {
    const char* picture;
    const char* text;
    int32_t entry;  // stored from an entry field
    int32_t other;  // elsewhere: overflowing parts carry
  } cases[] = {
      {"d1", " 1/05/97", 71596, 71596},
      {"d1", "12/31/99", 72686, 72686},
      {"d1", "13/05/97", 0, chrono_day_number(1998, 1, 5)},
      {"d1", "00/05/97", -1, -1},
      {"d1", "01/00/97", -1, -1},
      {"d1", "02/30/97", 0, chrono_day_number(1997, 3, 2)},
      {"d1", "12/32/97", 0, chrono_day_number(1998, 1, 1)},
      {"d1", "  /  /  ", 0, 0},
      {"d1", "00/00/00", 0, 0},
      {"d1", "01/05/00", chrono_day_number(1900, 1, 5), chrono_day_number(1900, 1, 5)},
      // A short text is read with blanks for the missing columns: year 0 is 1900.
      {"d1", " 1/05", chrono_day_number(1900, 1, 5), chrono_day_number(1900, 1, 5)},
      {"D2", "02/29/1900", 0, chrono_day_number(1900, 3, 1)},
      {"D2", "02/29/2000", 72746, 72746},
      {"D2", "01/01/2100", -1, -1},
      {"D2", "12/31/1800", -1, -1},
      {"D2", "12/31/2099", 109211, 109211},
      {"D6", "05/01/1997", 71596, 71596},
      {"D10", "1997/01/05", 71596, 71596},
      {"D12", "19970105", 71596, 71596},
      {"D3", "jan  5,1997", 71596, 71596},  // month names compare without regard to case
      {"D3", "XYZ  5,1997", -1, -1},
      {"D8", " 5 Jan 1997", 71596, 71596},
      {"D4", "January  5, 1997     ", 71596, 71596},
      {"D4", "may  5, 1997", chrono_day_number(1997, 5, 5), chrono_day_number(1997, 5, 5)},
      {"D4", "               ,     ", 0, 0},
      {"D13", " 1/97", chrono_day_number(1997, 1, 1), chrono_day_number(1997, 1, 1)},
      {"D13", "  /  ", 0, 0},
      {"D13", " 1/00", chrono_day_number(1900, 1, 1), chrono_day_number(1900, 1, 1)},
      {"D13", " 1/  ", -1, -1},
      {"D14", "12/2099", chrono_day_number(2099, 12, 1), chrono_day_number(2099, 12, 1)},
      {"D16", "1997/13", 0, chrono_day_number(1998, 1, 1)},
  };
  for (const Case& c : cases) {
    PictureDescriptor d = compile_picture(c.picture);
    EXPECT_EQ(deformat(c.text, d, true), std::to_string(c.entry)) << c.picture << " [" << c.text << "]";
    EXPECT_EQ(deformat(c.text, d, false), std::to_string(c.other)) << c.picture << " [" << c.text << "]";
  }
  // The plain function takes the carrying path, the same as passing false above: month 13 of 1997
  // is January 1998.
  EXPECT_EQ(DEFORMAT("13/05/97", "d1"), std::to_string(chrono_day_number(1998, 1, 5)));
}

// The two-digit year rule of entry fields: off by default (19yy, as above); on, a typed year falls in
// 1969 to 2068 as strptime's %y takes it, for entry fields only, and four-digit years stay as typed.
TEST(PictureDate, TwoDigitYearsInEntryFieldsFollowTheRuleInForce) {
  LocaleGuard guard;
  struct Case {
    const char* picture;
    const char* text;
    int32_t by_default, with_pivot;
  } cases[] = {
      {"d1", " 1/02/27", chrono_day_number(1927, 1, 2), chrono_day_number(2027, 1, 2)},
      {"d1", " 1/05/97", 71596, 71596},
      {"d1", " 1/01/68", chrono_day_number(1968, 1, 1), chrono_day_number(2068, 1, 1)},
      {"d1", " 1/01/69", chrono_day_number(1969, 1, 1), chrono_day_number(1969, 1, 1)},
      {"d1", "12/31/99", 72686, 72686},
      {"d1", " 1/05/00", chrono_day_number(1900, 1, 5), chrono_day_number(2000, 1, 5)},
      {"d1", " 2/29/00", 0, chrono_day_number(2000, 2, 29)},  // 1900 has no February 29, 2000 has
      {"d1", " 2/29/27", 0, 0},
      {"d1", "13/05/27", 0, 0},
      {"d1", "  /  /  ", 0, 0},
      {"D5", "02/01/27", chrono_day_number(1927, 1, 2), chrono_day_number(2027, 1, 2)},
      {"D9", "27/01/02", chrono_day_number(1927, 1, 2), chrono_day_number(2027, 1, 2)},
      {"D2", "01/02/1927", chrono_day_number(1927, 1, 2), chrono_day_number(1927, 1, 2)},
  };
  for (const Case& c : cases) {
    // The descriptor is compiled before either rule is set and then gives both results, so the
    // rule has to be looked up when the text is read and not be fixed in the compiled picture.
    PictureDescriptor d = compile_picture(c.picture);
    // Needed on every pass, because the previous row left the pivot rule switched on.
    set_two_digit_years(TwoDigitYears::kNineteenHundreds);
    EXPECT_EQ(deformat(c.text, d, true), std::to_string(c.by_default)) << c.picture << " [" << c.text << "]";
    set_two_digit_years(TwoDigitYears::kPivot);
    EXPECT_EQ(deformat(c.text, d, true), std::to_string(c.with_pivot)) << c.picture << " [" << c.text << "]";
  }
  // Elsewhere (DEFORMAT) a year below 100 stays 19yy whatever the rule.
  set_two_digit_years(TwoDigitYears::kPivot);
  EXPECT_EQ(DEFORMAT(" 1/02/27", "d1"), std::to_string(chrono_day_number(1927, 1, 2)));
  EXPECT_EQ(DEFORMAT("27/01/02", "D9"), std::to_string(chrono_day_number(1927, 1, 2)));
  // The reset has to cover the year rule as well as names and separators; otherwise LocaleGuard
  // would let the pivot leak into later tests.
  reset_picture_locale();
  EXPECT_EQ(picture_locale().two_digit_years, TwoDigitYears::kNineteenHundreds);
}

// Every layout, over the whole range of day numbers: deformatting the text gives the day back (the
// first of the month for the layouts without a day, 19yy for two-digit years).
TEST(PictureDate, RoundTripOverTheWholeRange) {
  LocaleGuard guard;
  using namespace std::chrono;
  // Day number 0 is December 28, 1800, which puts January 1, 1801 at 4, the lowest value in the
  // loop below.
  const sys_days epoch = sys_days(year(1800) / December / 28);
  for (int n = 1; n <= 16; ++n) {
    PictureDescriptor d = compile_picture("D" + std::to_string(n));
    bool two_digit_year = n == 1 || n == 5 || n == 7 || n == 9 || n == 11 || n == 13 || n == 15;
    bool has_day = n <= 12;
    // D1 and D4 are tried on every day, the other layouts on every thirteenth.
    for (int32_t day = 4; day <= 109211; day += (n == 1 || n == 4 ? 1 : 13)) {
      year_month_day ymd(epoch + days(day));
      int y = int(ymd.year());
      // The century is lost in the text, so 2027 is expected back as 1927 and 1801 as 1901. This
      // relies on the guard having left the two-digit year rule at its default, since the text is
      // read as an entry field below.
      if (two_digit_year) y = 1900 + y % 100;
      year_month_day want_ymd(year(y), ymd.month(), has_day ? ymd.day() : std::chrono::day(1));
      // Within the range this can happen only for February 29, 2000, because 1900 is the one year
      // of its century that divides by four and is not a leap year. Layouts without a day use day
      // 1 and are never skipped.
      if (!want_ymd.ok()) continue;  // February 29 of a leap year read back in 1900
      int32_t want = int32_t((sys_days(want_ymd) - epoch).count());
      std::string text = format_long(d, day);
      // The formatted text must fill the picture exactly, trailing blanks of D4 included. ASSERT
      // ends the test at the first mismatch, so one defect does not print a message for each of
      // the many thousand days.
      ASSERT_EQ(text.size(), d.width);
      ASSERT_EQ(deformat(text, d, true), std::to_string(want)) << n << " " << day << " [" << text << "]";
    }
  }
}

// A time is the number of hundredths of a second since midnight plus 1, which leaves 0 free to
// mean no time. Midnight is therefore 1 and the last hundredth of the day is 8640000; 0, negative
// values and 8640001 print as empty. On the twelve-hour layouts hour 0 shows as 12 with the AM
// text, and an empty time shows no AM or PM text.
TEST(PictureTime, FormatExamples) {
  LocaleGuard guard;
  // 13:45:30.25, summed as hours, minutes, seconds and hundredths, with the final 1 for the
  // offset.
  const int32_t t = 13 * 360000 + 45 * 6000 + 30 * 100 + 25 + 1;
  ASSERT_EQ(t, 4953026);
  const int32_t nine_oh_five = 9 * 360000 + 5 * 6000 + 1;
  struct Case {
    const char* picture;
    int32_t value;
    const char* expected;
  } cases[] = {
      {"T1", t, "13:45"},
      {"T2", t, "1345"},
      {"T3", t, " 1:45PM"},
      {"T4", t, "13:45:30"},
      {"T5", t, "134530"},
      {"T6", t, " 1:45:30PM"},
      {"T1", 1, " 0:00"},
      {"T3", 1, "12:00AM"},
      {"T6", 1, "12:00:00AM"},
      {"T3", 12 * 360000 + 1, "12:00PM"},
      {"T3", 11 * 360000 + 59 * 6000 + 1, "11:59AM"},
      {"T6", 8640000, "11:59:59PM"},
      {"T01", nine_oh_five, "09:05"},
      {"T1", nine_oh_five, " 9:05"},
      {"T_4", nine_oh_five, " 9: 5: 0"},
      {"T*1", nine_oh_five, "*9:*5"},
      {"T1.", t, "13.45"},
      {"T4-", t, "13-45-30"},
      {"T1", 0, "  :  "},
      {"T3", 0, "  :    "},
      {"T1", 8640001, "  :  "},
      {"T1B", 0, "     "},
      {"T6b", -5, "          "},
  };
  for (const Case& c : cases) EXPECT_EQ(FORMAT(c.value, c.picture), c.expected) << c.picture << " " << c.value;
}

// Times never carry here: hour 24, minute 60, second 60 and hour 13 with a PM text all give -1,
// unlike the overflowing dates read by the same function. Results include the offset of 1, so
// 13:45 is 4680000 + 270000 + 1 = 4950001. All zeros on a 24-hour layout read as no time, whereas
// 12:00AM is a real midnight and gives 1.
TEST(PictureTime, DeformatExamples) {
  LocaleGuard guard;
  struct Case {
    const char* picture;
    const char* text;
    int32_t expected;
  } cases[] = {
      {"T1", "13:45", 4950001},
      {"T3", " 1:45PM", 4950001},
      {"T3", " 1:45pm", 4950001},
      {"T3", " 1:45AM", 630001},
      {"T3", "12:00AM", 1},  // midnight typed as 12 with the AM text
      {"T3", "12:30AM", 180001},
      {"T3", "12:30PM", 4500001},
      {"T3", "12:00PM", 4320001},
      {"T3", "13:00PM", -1},
      {"T1", "24:00", -1},
      {"T1", "12:60", -1},
      {"T4", "13:45:60", -1},
      {"T1", "  :  ", 0},
      {"T1", " 0:00", 0},
      {"T4", "13:45:30", 4953001},
      {"T2", "0930", 3420001},
      {"T5", "000001", 101},
  };
  for (const Case& c : cases) EXPECT_EQ(DEFORMAT(c.text, c.picture), std::to_string(c.expected)) << c.picture << " [" << c.text << "]";
}

TEST(PictureTime, RoundTripEverySecond) {
  LocaleGuard guard;
  for (int n = 1; n <= 6; ++n) {
    PictureDescriptor d = compile_picture("T" + std::to_string(n));
    bool seconds = n >= 4;
    bool twelve_hour = n == 3 || n == 6;
    // Layouts without seconds step by whole minutes, as the seconds between would only repeat the
    // same text.
    for (int32_t s = 0; s < 86400; s += seconds ? 1 : 60) {
      int32_t value = s * 100 + 37 + 1;  // hundredths are not shown
      // Rebuilds the value from the parts that were shown. For s = 3661 a layout with seconds
      // expects 61 * 6000 + 100 + 1 = 366101, and one without expects 366001.
      int32_t want = (s / 60) * 6000 + (seconds ? (s % 60) * 100 : 0) + 1;
      if (want == 1 && !twelve_hour) want = 0;  // 0:00 reads as no time; 12:00AM as midnight
      std::string text = format_long(d, value);
      ASSERT_EQ(deformat(text, d), std::to_string(want)) << n << " " << s << " [" << text << "]";
    }
  }
}

TEST(PictureLocaleSettings, MonthNamesAndAmPmTexts) {
  LocaleGuard guard;
  // The lists are short month names, long month names, then the AM and PM texts. Four of the
  // twelve months are given, so May shows the fallback to the defaults.
  set_picture_locale({"jan", "fev", "mar", "avr"}, {"janvier", "fevrier", "mars", "avril"}, {"vm", "nm"});
  const int32_t feb2 = chrono_day_number(1997, 2, 2);
  EXPECT_EQ(FORMAT(feb2, "D4"), "fevrier  2, 1997     ");
  // The name is stored as "fev" but D3 prints it in capitals; D4 prints the long name in the case
  // it was given.
  EXPECT_EQ(FORMAT(feb2, "D3"), "FEV  2,1997");
  EXPECT_EQ(DEFORMAT("FEV  2,1997", "D3"), std::to_string(feb2));
  // The text may stop before the full width of D4; the missing trailing blanks do no harm.
  EXPECT_EQ(DEFORMAT("fevrier  2, 1997", "D4"), std::to_string(feb2));
  EXPECT_EQ(FORMAT(chrono_day_number(1997, 4, 9), "D7"), " 9 AVR 97");
  // Items missing at the end keep their defaults.
  EXPECT_EQ(FORMAT(chrono_day_number(1997, 5, 9), "D4"), "May  9, 1997         ");
  EXPECT_EQ(DEFORMAT(" 9 MAY 97", "D7"), std::to_string(chrono_day_number(1997, 5, 9)));
  EXPECT_EQ(FORMAT(int32_t(4950001), "T3"), " 1:45nm");
  EXPECT_EQ(FORMAT(int32_t(630001), "T3"), " 1:45vm");
  // The configured PM text matches without regard to case, as month names do.
  EXPECT_EQ(DEFORMAT(" 1:45NM", "T3"), "4950001");
  EXPECT_EQ(DEFORMAT("12:00vm", "T3"), "1");
}

TEST(PictureLocaleSettings, ItemsAreCutAndTypedNamesUseTheShortNames) {
  LocaleGuard guard;
  // Short names are cut to 3 characters, long names to 12 and the AM and PM texts to 2; the
  // one-character "p" is padded with a blank, which keeps the width of the time layouts fixed.
  set_picture_locale({"Janvier"}, {"Abcdefghijklmnop"}, {"a.m.", "p"});
  const PictureLocale& l = picture_locale();
  EXPECT_EQ(l.short_months[0], "Jan");
  EXPECT_EQ(l.long_months[0], "Abcdefghijkl");
  EXPECT_EQ(l.long_months[1], "February");
  EXPECT_EQ(l.am, "a.");
  EXPECT_EQ(l.pm, "p ");
  // A 12-letter month uses its whole room, so this result reaches 21 columns with no padding.
  EXPECT_EQ(FORMAT(int32_t(71596), "D4"), "Abcdefghijkl  5, 1997");
  // Only the long names changed: the shown "ABC" matches no short name.
  EXPECT_EQ(DEFORMAT("ABC  5,1997", "D3"), "-1");
  // Empty lists are not a no-op: each call starts again from the defaults, so the names set above
  // are gone.
  set_picture_locale({}, {}, {});
  EXPECT_EQ(picture_locale().long_months[0], "January");
  EXPECT_EQ(picture_locale().am, "AM");
}

TEST(PictureLocaleSettings, CountrySeparators) {
  LocaleGuard guard;
  // The ? designator takes the separator from the country settings, which start as a slash for
  // dates and a colon for times.
  EXPECT_EQ(FORMAT(int32_t(71596), "D1?"), " 1/05/97");
  set_country_separators('.', '.');
  EXPECT_EQ(FORMAT(int32_t(71596), "D1?"), " 1.05.97");
  EXPECT_EQ(FORMAT(int32_t(4950001), "T1?"), "13.45");
  // Reading uses the same setting, so text written with the changed separator converts back to its
  // day.
  EXPECT_EQ(DEFORMAT(" 1.05.97", "D1?"), "71596");
  reset_picture_locale();
  EXPECT_EQ(FORMAT(int32_t(4950001), "T1?"), "13:45");
}

}  // namespace
}  // namespace tolveca
