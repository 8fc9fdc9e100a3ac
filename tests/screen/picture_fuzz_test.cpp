// Random and mutated picture texts: compiling, formatting and deformatting never go wrong, every
// formatted text has the picture's width and every deformatted number is canonical.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <regex>

#include "screen/picture.h"
#include "values/values.h"

namespace tolveca {
namespace {

// Feeds random pictures and slightly damaged valid ones to the compiler, the formatters and the
// deformatters. Each picture goes through exercise, which expects empty results from an invalid
// one and otherwise formats many values, checks the width and reads the texts back.
// check_deformatted then tests the shape of the result, not its value, since random input has no
// expected answer. One generator is passed through all the helpers, so adding or removing a draw
// changes every case after it.
const char kAlphabet[] = "nNsSpPkKdDtTeE0123456789$~-()._`*vVbB@#<^?|\\ /:,xM";

std::string random_text(std::mt19937_64& rng, size_t max_length, bool any_byte) {
  // The length runs from 0 to max_length inclusive, so empty texts occur too.
  size_t n = rng() % (max_length + 1);
  std::string s;
  // The alphabet is indexed up to sizeof minus 1 to leave out its terminating null; with any_byte
  // set, a null can still be drawn.
  for (size_t k = 0; k < n; ++k)
    s += any_byte ? char(rng() % 256) : kAlphabet[rng() % (sizeof kAlphabet - 1)];
  return s;
}

std::string mutate(std::mt19937_64& rng, std::string s) {
  int edits = 1 + int(rng() % 3);
  for (int e = 0; e < edits; ++e) {
    // The position may be one past the end, so that an insertion can append. Erasing and replacing
    // do nothing there, which is why both test the size first.
    size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    char c = kAlphabet[rng() % (sizeof kAlphabet - 1)];
    switch (rng() % 3) {
      case 0: s.insert(s.begin() + long(at), c); break;
      case 1:
        if (at < s.size()) s.erase(at, 1);
        break;
      default:
        if (at < s.size()) s[at] = c;
        break;
    }
  }
  return s;
}

double random_double(std::mt19937_64& rng) {
  switch (rng() % 8) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return (rng() % 2 ? 1 : -1) * std::numeric_limits<double>::infinity();
    case 2: return (rng() % 2 ? 1 : -1) * DBL_MAX;
    case 3: return (rng() % 2 ? 1 : -1) * std::numeric_limits<double>::denorm_min();
    case 4: return -0.0;
    default: {
      // The conversion to a signed type comes before the subtraction, which would otherwise wrap
      // for small draws. The result lies between -1000000 and 1000000 in steps of 0.001, and is
      // then scaled by a power of two from -100 to 99.
      double m = double(int64_t(rng() % 2000000001) - 1000000000) / 1000.0;
      return std::ldexp(m, int(rng() % 200) - 100);
    }
  }
}

// A failed ASSERT leaves only this function, so exercise carries on; the tests stop because they
// wrap the call in ASSERT_NO_FATAL_FAILURE.
void check_deformatted(const PictureDescriptor& d, const std::string& out, const std::string& text) {
  static const std::regex number("-?[0-9]+(\\.[0-9]+)?");
  static const std::regex scientific("-?[0-9]+(\\.[0-9]+)?e[-+][0-9]+");
  // Dates and times give -1, 0 or a positive number without leading zeros.
  static const std::regex whole("-1|0|[1-9][0-9]*");
  switch (d.kind) {
    case PictureKind::Numeric:
    case PictureKind::Pattern: ASSERT_TRUE(std::regex_match(out, number)) << out << " from [" << text << "]"; break;
    case PictureKind::Scientific:
      ASSERT_TRUE(std::regex_match(out, scientific)) << out << " from [" << text << "]";
      break;
    case PictureKind::Date:
    case PictureKind::Time: ASSERT_TRUE(std::regex_match(out, whole)) << out << " from [" << text << "]"; break;
    // String and key-in pictures return text, which has no canonical form to check.
    default: break;
  }
}

void exercise(const std::string& picture, std::mt19937_64& rng) {
  PictureDescriptor d = compile_picture(picture);
  if (!d.valid()) {
    ASSERT_EQ(FORMAT(int32_t(1), picture), "") << picture;
    ASSERT_EQ(FORMAT(random_double(rng), picture), "") << picture;
    (void)DEFORMAT(random_text(rng, 40, true), picture);
    return;
  }
  ASSERT_LE(size_t(d.width), size_t(kMaxPictureWidth));
  // The stop position counts from 1 and may lie just behind the last cell, when the bar ends the
  // picture.
  ASSERT_LE(size_t(d.stop_position), size_t(d.width) + 1);
  // An ordinary date and time, the values around zero and both ends of the range, where negating
  // the minimum would overflow.
  const int32_t longs[] = {0, 1, -1, 71596, 4953026, std::numeric_limits<int32_t>::max(),
                           std::numeric_limits<int32_t>::min(), int32_t(rng())};
  for (int32_t v : longs) {
    std::string text = format_long(d, v);
    ASSERT_EQ(text.size(), d.width) << picture << " " << v;
    check_deformatted(d, deformat(text, d, true), text);
    check_deformatted(d, deformat(text, d, false), text);
  }
  for (int k = 0; k < 4; ++k) {
    double v = random_double(rng);
    std::string text = format_real(d, v);
    ASSERT_EQ(text.size(), d.width) << picture << " " << v;
    check_deformatted(d, deformat(text, d, false), text);
  }
  std::string any = random_text(rng, 300, true);
  // Up to 300 characters, more than the widest picture holds, so cutting is tried as well as
  // filling.
  ASSERT_EQ(format_text(d, any).size(), d.width) << picture;
  ASSERT_EQ(format_digits(d, rng() % 2, random_text(rng, 300, true), random_text(rng, 300, true)).size(), d.width);
  for (int k = 0; k < 3; ++k) {
    std::string typed = k == 0 ? random_text(rng, 300, true) : random_text(rng, d.width, false);
    // The text is at most d.width long already, so this only adds blanks.
    if (k == 2) typed.resize(d.width, ' ');  // lined up with the cells
    check_deformatted(d, deformat(typed, d, rng() % 2), typed);
  }
  // Field display and store over a buffer of random bytes.
  uint8_t buffer[16];
  for (uint8_t& b : buffer) b = uint8_t(rng());
  const TypeInfo types[] = {decimal_type(5, 2), pidecimal_type(4, 3), string_type(16), scalar(TypeCode::Real),
                            scalar(TypeCode::Date), scalar(TypeCode::Time), scalar(TypeCode::ULong)};
  const TypeInfo& type = types[rng() % (sizeof types / sizeof types[0])];
  // The bytes need not form a proper decimal, date or time; the width must be right all the same.
  ASSERT_EQ(field_display(buffer, type, picture).size(), d.width) << picture;
  // The result is ignored because random text may or may not be storable.
  field_store(random_text(rng, 40, true), picture, buffer, type);
}

TEST(PictureFuzz, RandomTexts) {
  // The fixed seed makes each run draw the same sequence, so a failure can be repeated.
  std::mt19937_64 rng(12345);
  for (int n = 0; n < 20000; ++n) {
    // Every tenth picture may exceed the 255-character limit, and every seventh draws from all
    // byte values instead of the alphabet.
    std::string picture = random_text(rng, n % 10 == 0 ? 300 : 16, n % 7 == 0);
    ASSERT_NO_FATAL_FAILURE(exercise(picture, rng));
  }
}

TEST(PictureFuzz, MutatedValidPictures) {
  const char* const seeds[] = {"n$10.2",  "n_10",     "n3.2",   "n(12`2)B", "n~EUR~-14.2", "n5v2",   "P###-####P",
                               "p%###p",  "P(###)PB", "s45",    "K##|-@@K", "k\\##<^_?k",  "d1",     "D4",
                               "D_12-",   "D*3?",     "T6",     "T01.",     "E12.3",       "E10`v2", "@n$11.2b"};
  std::mt19937_64 rng(777);
  int valid = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string picture = mutate(rng, seeds[rng() % (sizeof seeds / sizeof seeds[0])]);
    valid += compile_picture(picture).valid();
    ASSERT_NO_FATAL_FAILURE(exercise(picture, rng));
  }
  EXPECT_GT(valid, 2000);  // the mutations reach the formatting paths, not just the parser
}

}  // namespace
}  // namespace tolveca
