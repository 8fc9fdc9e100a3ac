// Numeric, scientific, pattern, key-in and string pictures: formatting, deformatting, round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "screen/picture.h"

namespace tolveca {
namespace {

// One expected result of FORMAT. A double holds a LONG exactly, so a single value column serves
// both kinds of row.
struct FormatCase {
  const char* picture;
  bool whole;  // given as a LONG, otherwise as a REAL
  double value;
  const char* expected;
};

std::string format_case(const FormatCase& c) {
  return c.whole ? FORMAT(int32_t(c.value), c.picture) : FORMAT(c.value, c.picture);
}

// The n$10.2 rows fill ten cells: 123456.78 needs six integer digits, the point and two places,
// and the dollar sign takes the tenth, so the comma gives way. 1234567 has one digit too many, so
// the digit cells turn to # while the dollar sign and the point stay.
TEST(PictureFormat, ExamplesOfThePictureRules) {
  const FormatCase cases[] = {
      {"n_10", true, 0, "         0"},
      {"n_10", true, -5, "         5"},
      {"n$10.2", false, 12.5, "    $12.50"},
      {"n$10.2", false, 1234.5, " $1,234.50"},
      {"n$10.2", false, 123456.78, "$123456.78"},
      {"n$10.2", false, 1234567, "$######.##"},
      {"n$11.2", false, 99999.99, " $99,999.99"},
      {"n3.2", false, 0.125, ".13"},
      {"n3.2", false, -0.125, ".13"},
      {"P(###)PB", true, 0, "     "},
      {"P(###)PB", true, 212, "(212)"},
      {"P###-####P", true, 123, "000-0123"},
      {"P###-####P", true, 5551234, "555-1234"},
      {"p%###p", true, 25, "%025"},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(format_case(c), c.expected) << c.picture << " " << c.value;
}

// Ties are decided on the magnitude, which is why n_6, with no sign cell, shows 3 for both 2.5 and
// -2.5 while n-6 shows -3. In n5v2 the value 123.456 becomes 123.46 and prints as 12346, since the
// implied point takes no cell.
TEST(PictureFormat, RoundsHalfAwayFromZero) {
  const FormatCase cases[] = {
      {"n3.2", false, 0.994, ".99"},
      {"n3.2", false, 0.995, ".##"},  // rounds to 1.00, which has no integer position
      {"n5.2", false, 9.999, "10.00"},
      {"n6.2", false, 99.995, "100.00"},
      {"n-8.2", false, 1.005, "    1.01"},  // the shortest decimal text of the double is rounded
      {"n-8.2", false, -2.5, "   -2.50"},
      {"n-8.2", false, -2.345, "   -2.35"},
      {"n_6", false, 2.5, "     3"},
      {"n_6", false, -2.5, "     3"},
      {"n-6", false, -2.5, "    -3"},
      {"n_6", false, 0.4999, "     0"},
      {"n_6", false, 1.5e-7, "     0"},
      {"n5v2", false, 123.456, "12346"},
      {"P###-####P", false, 5551233.5, "555-1234"},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(format_case(c), c.expected) << c.picture << " " << c.value;
}

// n14 holds eleven digits together with its three commas. Twelve digits drop the leftmost comma
// and fourteen drop them all; 1e15 has sixteen digits, so each cell shows #. Infinity and NaN take
// the same overflow form, and the literal hyphen of P#-#P survives it.
TEST(PictureFormat, GroupingPositionsGiveUpTheirSeparatorBeforeOverflow) {
  const FormatCase cases[] = {
      {"n14", false, 1234567, "     1,234,567"},
      {"n14", false, 123456789012.0, "123456,789,012"},  // the leftmost grouping position takes a digit
      {"n14", false, 12345678901234.0, "12345678901234"},
      {"n14", false, 1e15, "##############"},
      {"n-10", true, -2147483647.0, "-#########"},  // signs keep their cells
      {"n_10", true, 2147483647.0, "2147483647"},
      {"P###P", true, 1234, "###"},
      {"P#-#P", true, -123, "#-#"},
      {"n12", false, std::numeric_limits<double>::infinity(), "############"},
      {"n8.2", false, std::nan(""), "#####.##"},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(format_case(c), c.expected) << c.picture << " " << c.value;
}

TEST(PictureFormat, FillsSeparatorsSignsAndCurrency) {
  const FormatCase cases[] = {
      {"n010", true, 42, "0000000042"},
      {"n*10.2", false, 12.5, "*****12.50"},
      {"n*8`.2", false, 1234.5, "1,234.50"},
      {"n*8`.2", false, 12.5, "***12.50"},  // a separator without a digit to its left shows the fill
      {"n010`", true, 1234, "000001,234"},
      {"n10_", true, 1234567, " 1 234 567"},
      {"n9`2", false, 1234.5, " 1.234,50"},
      {"n5v2", false, 1.23, "  123"},
      {"n5v2", false, 0.05, "  005"},
      {"n$-10.2", false, -12.5, "   $-12.50"},
      {"n$-10.2", false, 12.5, "    $12.50"},
      {"n(10.2)", false, -1234.567, "(1,234.57)"},
      {"n(10.2)", false, -5, "    (5.00)"},
      {"n(10.2)", false, 5, "     5.00 "},
      {"n10.2~ DM~", false, 12.5, "  12.50 DM"},
      {"n10.2-", false, -3.5, "     3.50-"},
      {"n~EUR~10.2", false, 7, "   EUR7.00"},
      {"n$08.2", false, 7, "$0007.00"},  // no floating with a "0" fill
      {"P###-####P", true, -5551234, "555-1234"},  // no sign cell: the magnitude
      {"P<<#P", true, 5, "  5"},
      {"P<<#P", true, 0, "  0"},
      {"P(<##)P", true, 7, "( 07)"},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(format_case(c), c.expected) << c.picture << " " << c.value;
}

// Rounding has to come before the test for zero. Judged by its raw value, 0.004 would escape the B
// of n$10.2B and print $0.00, and -0.001 in n-8.2 would print a minus in front of 0.00.
TEST(PictureFormat, BlankWhenZeroLooksAtTheRoundedValue) {
  const FormatCase cases[] = {
      {"n$10.2B", false, 0, "          "},
      {"n$10.2B", false, 0.004, "          "},
      {"n$10.2B", false, 0.005, "     $0.01"},
      {"n$10.2", false, 0, "     $0.00"},
      {"n-8.2", false, -0.001, "    0.00"},  // a value that rounds to zero shows no sign
      {"n_4b", true, 0, "    "},
      {"E10.2B", false, 0, "          "},
      {"E10.2", false, 0, " 0.00E+000"},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(format_case(c), c.expected) << c.picture << " " << c.value;
}

// 9.999 rounds to 10.00 at two places, so the mantissa has to be shifted back to 1.00 and the
// exponent raised from 0 to 1. The lowest finite double rounds to -2E+308, which no double can
// hold, so the rounded number must not pass through a double again.
TEST(PictureFormat, ScientificMantissaHasOneIntegerDigit) {
  const FormatCase cases[] = {
      {"E10.2", false, 1234.5, " 1.23E+003"},
      {"E10.2", false, -0.000123456, "-1.23E-004"},
      {"E10.2", false, 9.999, " 1.00E+001"},
      {"E7", false, 5e-300, " 5E-300"},
      {"E7", false, -1.7976931348623157e308, "-2E+308"},
      {"E12.3", false, 6.02214076e23, "  6.022E+023"},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(format_case(c), c.expected) << c.picture << " " << c.value;
}

TEST(PictureFormat, TextPictures) {
  EXPECT_EQ(FORMAT(std::string_view("Smith"), "s8"), "Smith   ");
  EXPECT_EQ(FORMAT(std::string_view("Invoicing"), "S3"), "Inv");
  EXPECT_EQ(FORMAT(int32_t(-42), "s5"), "-42  ");
  EXPECT_EQ(FORMAT(2.5, "s5"), "2.5  ");
  EXPECT_EQ(FORMAT(std::string_view("12ab"), "K##|-@@K"), "12-ab");
  EXPECT_EQ(FORMAT(std::string_view("abCD"), "K^^_\\#K"), "ABc#");
  EXPECT_EQ(FORMAT(std::string_view("1"), "K##-##K"), "1 -  ");
  // A text given to a numeric picture is read as a number.
  EXPECT_EQ(FORMAT(std::string_view("  1234.5xyz"), "n$10.2"), " $1,234.50");
}

struct DeformatCase {
  const char* picture;
  const char* text;
  const char* expected;
};

// The implied point of n5v2 is counted from the right end, so 123 reads as 1.23 and a lone 5 as
// 0.05. Where several signs appear, the last one counts: "+ -  5" gives -5 and "- +  5" gives 5.
TEST(PictureDeformat, ReadsTextBackAgainstTheCells) {
  const DeformatCase cases[] = {
      {"n$10.2", " $1,234.50", "1234.50"},
      {"n$10.2", "1,234.50", "1234.50"},  // not lined up with the cells: read as a whole
      {"n$10.2", "(12)", "-12"},
      {"n$10.2", "    $12.50", "12.50"},
      {"n$-10.2", "   $-12.50", "-12.50"},
      {"n(10.2)", "(1,234.57)", "-1234.57"},
      {"n(10.2)", "    (5.00)", "-5.00"},
      {"n10.2-", "     3.50-", "-3.50"},
      {"n10.2~ DM~", "  12.50 DM", "12.50"},
      {"n~1A~8", "1A    42", "42"},  // currency cells are not read, even when they hold digits
      {"n~1A~8", "1A42", "42"},
      {"n9`2", " 1.234,50", "1234.50"},
      {"n9`2", "12,5", "12.5"},
      {"n5v2", "  123", "1.23"},
      {"n5v2", "123", "1.23"},
      {"n5v2", "5", "0.05"},
      {"n_10", "         0", "0"},
      {"n_10", "          ", "0"},
      {"n_6", "  -  5", "-5"},
      {"n_6", "+ -  5", "-5"},
      {"n_6", "- +  5", "5"},
      {"n-6", "    -0", "0"},
      {"P###-####P", "555-1234", "5551234"},
      {"P###-####P", "000-0123", "123"},
      {"p%###p", "%025", "25"},
      {"P(###)P", "(212)", "212"},  // literal parentheses are no sign
      {"E10.2", " 1.23E+003", "1.23e+3"},
      {"E10.2", "-1.23E-004", "-1.23e-4"},
      {"s5", "ab c ", "ab c "},
      {"s5", "ab c d e", "ab c d e"},
      {"K##|-@@K", "12-ab", "12ab"},
      {"K#<-@K", "1 -x", "10x"},
      {"", " -12.5e+3x", "-12.5e+3"},  // no picture: the text is filtered as a number
      {"n", "1-2", "12"},              // an invalid picture reads like none
  };
  for (const DeformatCase& c : cases) EXPECT_EQ(DEFORMAT(c.text, c.picture), c.expected) << c.picture << " [" << c.text << "]";
}

// The filter drops characters without making sure that the rest is a number: the second point
// stays in 12.5.6, while a second e goes, so 1e5e6 becomes 1e56. Text without digits leaves an
// empty result.
TEST(PictureDeformat, FilterForTextsStoredIntoNumbers) {
  const DeformatCase cases[] = {
      {"", "1-2", "12"},          {"", "-1-2", "-12"},       {"", "1e-5-", "1e-5"},  {"", "1e5e6", "1e56"},
      {"", "+5", "5"},            {"", "1E+5", "1E+5"},      {"", "$1,234.50", "1234.50"},
      {"", "abc", ""},            {"", "12.5.6", "12.5.6"},
  };
  for (const DeformatCase& c : cases) EXPECT_EQ(filter_number_text(c.text), c.expected) << c.text;
}

// deformat(format(x)) over many values, against digits computed with exact integer arithmetic:
// x = m / 10^q, rounded half away from zero to the picture's places.
struct RoundTripPicture {
  const char* picture;
  int places;
  bool has_sign;
};

// For m = -12345, q = 3 and two places, div is 10 and 12345 splits into 1234 and 5. Since 5 * 2 >=
// 10 adds one, r is 1235, which gives -12.35 with two integer digits.
std::string expected_digits(int64_t m, int q, int places, bool has_sign, size_t* integer_digits) {
  uint64_t a = uint64_t(m < 0 ? -m : m);
  uint64_t r;
  if (q <= places) {
    r = a;
    for (int k = q; k < places; ++k) r *= 10;
  } else {
    uint64_t div = 1;
    for (int k = places; k < q; ++k) div *= 10;
    r = a / div + (a % div * 2 >= div ? 1 : 0);
  }
  uint64_t scale = 1;
  for (int k = 0; k < places; ++k) scale *= 10;
  uint64_t whole = r / scale, frac = r % scale;
  std::string w = std::to_string(whole);
  *integer_digits = whole == 0 ? 0 : w.size();
  // The sign is decided after rounding: m = -4 with q = 3 at two places leaves r = 0, and the
  // expected text is 0.00 without a minus.
  std::string s = (m < 0 && r != 0 && has_sign) ? "-" : "";
  s += w;
  if (places > 0) {
    std::string f = std::to_string(frac);
    s += "." + std::string(size_t(places) - f.size(), '0') + f;
  }
  return s;
}

// Counts the cells that can take an integer digit. Grouping cells count because they give up their
// separator before the number overflows; currency and sign cells do not, so n$10.2 has a capacity
// of six.
size_t integer_capacity(const PictureDescriptor& d) {
  size_t n = 0;
  for (int i = 0; i < d.width; ++i) {
    CellRole r = d.cells[i].role;
    if (r == CellRole::DecimalPoint) break;
    if (r == CellRole::Digit || r == CellRole::DigitOrBlank || r == CellRole::Grouping) ++n;
    // The cell with the implied point also shows the last integer digit, so it is counted before
    // the loop stops: n5v2 holds three integer digits and two places.
    if (r == CellRole::ImpliedPoint) {
      ++n;
      break;
    }
  }
  return n;
}

TEST(PictureRoundTrip, DeformatOfFormatGivesTheRoundedDigits) {
  const RoundTripPicture pictures[] = {
      {"n$10.2", 2, false}, {"n-14.3", 3, true},     {"n_10", 0, false},      {"n(12`2)", 2, true},
      {"n*12.2", 2, false}, {"n012.4", 4, false},    {"n-15_.2", 2, true},    {"n10`2-", 2, true},
      {"n~EUR~-14.2", 2, true}, {"n14.2~ DM~", 2, false}, {"n5v2", 2, false}, {"n-9v3", 3, true},
      {"n$-20.1", 1, true}, {"n16", 0, false},
  };
  // The seed is fixed and the C++ standard defines the engine's sequence, so a failure repeats on
  // each run. Adding or reordering draws changes the values after them, and with them the two
  // counts checked below.
  std::mt19937_64 rng(20240611);
  for (const RoundTripPicture& p : pictures) {
    SCOPED_TRACE(p.picture);
    PictureDescriptor d = compile_picture(p.picture);
    ASSERT_TRUE(d.valid());
    size_t capacity = integer_capacity(d);
    int fitted = 0, overflowed = 0;
    for (int n = 0; n < 3000; ++n) {
      int q = int(rng() % 5);
      int digits = 1 + int(rng() % 12);
      int64_t limit = 1;
      for (int k = 0; k < digits; ++k) limit *= 10;
      int64_t m = int64_t(rng() % uint64_t(limit));
      if (rng() % 2) m = -m;
      size_t integer_digits = 0;
      std::string want = expected_digits(m, q, p.places, p.has_sign, &integer_digits);

      // The same value as exact digits and as a double (at most 12 significant digits, so the
      // double's shortest text is the decimal m / 10^q).
      std::string a = std::to_string(m < 0 ? -m : m);
      // At least one digit must stand before the point: for m = 5 and q = 3 the text becomes 0005
      // and splits into 0 and 005. Without the padding, the unsigned a.size() - q would wrap
      // around.
      if (a.size() <= size_t(q)) a.insert(0, size_t(q) - a.size() + 1, '0');
      std::string exact = format_digits(d, m < 0, a.substr(0, a.size() - size_t(q)), a.substr(a.size() - size_t(q)));
      std::string real = format_real(d, double(m) / std::pow(10.0, q));
      ASSERT_EQ(exact, real) << m << "e-" << q;
      ASSERT_EQ(exact.size(), d.width);
      // The digits are counted after rounding, so 999999.995 in n$10.2 becomes 1000000.00, needs
      // seven positions against six and belongs to the overflow branch.
      if (integer_digits <= capacity) {
        ++fitted;
        ASSERT_EQ(deformat(exact, d), want) << m << "e-" << q << " [" << exact << "]";
      } else {
        ++overflowed;
        ASSERT_EQ(exact.find_first_of("0123456789"), std::string::npos) << exact;
        ASSERT_NE(exact.find('#'), std::string::npos) << exact;
      }
    }
    // Both paths are exercised (overflow needs more integer digits than the narrow pictures hold).
    EXPECT_GT(fitted, 100);
    // With eleven positions, about 45 of the 3000 draws overflow, those with twelve digits and q =
    // 0, which is too few for the bound of 100. With ten positions there are about 140.
    if (capacity < 11) {
      EXPECT_GT(overflowed, 100);
    }
  }
}

// Each picture has room for the ten digits of the longest LONG, so no value here may overflow.
TEST(PictureRoundTrip, LongValuesThroughWholeNumberPictures) {
  std::mt19937 rng(7);
  const char* const pictures[] = {"n_10", "n-11", "n11`", "P##########P", "P<<<<<<<<<#P", "n(13)"};
  for (const char* picture : pictures) {
    PictureDescriptor d = compile_picture(picture);
    bool has_sign = std::string(picture).find_first_of("-(") != std::string::npos;
    for (int n = 0; n < 4000; ++n) {
      int32_t v = int32_t(rng());
      std::string text = format_long(d, v);
      // Widening before abs matters for the lowest LONG: -2147483648 has no positive counterpart
      // in 32 bits.
      std::string want = std::to_string(has_sign ? int64_t(v) : std::abs(int64_t(v)));
      ASSERT_EQ(deformat(text, d), want) << picture << " " << v << " [" << text << "]";
    }
  }
}

TEST(PictureRoundTrip, ScientificKeepsTheRoundedMantissa) {
  PictureDescriptor d = compile_picture("E14.6");
  std::mt19937_64 rng(99);
  for (int n = 0; n < 3000; ++n) {
    // m has 7 significant digits, so the 6 places keep it whole.
    int64_t m = 1000000 + int64_t(rng() % 9000000);
    int e = int(rng() % 600) - 300;
    if (rng() % 2) m = -m;
    // m carries six digits behind its first one, so the exponent is lowered by 6: m = 1234567 with
    // e = 3 reads 1234567e-3, which is 1.234567e+3. With e between -300 and 299 the value stays in
    // a double's normal range, so stod does not throw.
    double v = std::stod(std::to_string(m) + "e" + std::to_string(e - 6));
    std::string text = format_real(d, v);
    std::string mant = std::to_string(m < 0 ? -m : m);
    std::string want = std::string(m < 0 ? "-" : "") + mant.substr(0, 1) + "." + mant.substr(1) + "e" +
                       (e < 0 ? "-" : "+") + std::to_string(std::abs(e));
    ASSERT_EQ(deformat(text, d), want) << v << " [" << text << "]";
  }
}

}  // namespace
}  // namespace tolveca
