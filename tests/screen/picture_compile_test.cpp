// Picture compilation: cell layouts, value classes and invalid pictures.
#include <gtest/gtest.h>

#include "screen/picture.h"
#include "tests/screen/picture_test_util.h"

namespace tolveca {
namespace {

using picture_test::chars_of;
using picture_test::roles_of;

// Checks what compile_picture makes of a picture text. A table of valid pictures is compiled row
// by row and the resulting descriptor is compared cell by cell, through roles_of and chars_of,
// with the expected layout. Further tests cover the widths of the date and time layouts, the "@"
// prefix and "B" suffix, and the stop position of key-in pictures. The last test takes malformed
// texts, for which the descriptor must be invalid and FORMAT must return an empty string, and then
// probes the length limits.
struct LayoutCase {
  const char* picture;
  PictureKind kind;
  // This is not a plain count of digit cells: "n_10" is kPictureLong with ten of them, while "n11"
  // is kPictureReal with nine digits and two grouping cells. Among the patterns, seven "#" give
  // Long and nine give Real.
  int value_class;
  // One number per display column, so its length is also the expected width. In "n$10.2" the ten
  // columns are one currency sign, two digits, a grouping comma, three digits, the point and two
  // decimals.
  std::vector<int> roles;
  // The character each cell holds before a value is put in, parallel to roles: "n3.2" pairs {2, 3,
  // 3} with ".00".
  const char* chars;
};

TEST(PictureCompile, CellLayouts) {
  const LayoutCase cases[] = {
      // Currency, two digits, grouping, three digits, ".", two decimals.
      {"n$10.2", PictureKind::Numeric, kPictureReal, {6, 4, 4, 1, 4, 4, 3, 2, 3, 3}, "$  ,  0.00"},
      {"n_10", PictureKind::Numeric, kPictureLong, {4, 4, 4, 4, 4, 4, 4, 4, 4, 3}, "         0"},
      {"n3.2", PictureKind::Numeric, kPictureReal, {2, 3, 3}, ".00"},
      {"n_4", PictureKind::Numeric, kPictureLong, {4, 4, 4, 3}, "   0"},
      // The leftmost remaining cell is never a grouping position.
      {"n12", PictureKind::Numeric, kPictureReal, {4, 4, 4, 4, 1, 4, 4, 4, 1, 4, 4, 3}, "    ,   ,  0"},
      {"n(10.2)", PictureKind::Numeric, kPictureReal, {5, 4, 1, 4, 4, 3, 2, 3, 3, 5}, "( ,  0.00)"},
      {"n10.2~ DM~", PictureKind::Numeric, kPictureReal, {4, 4, 4, 3, 2, 3, 3, 6, 6, 6}, "   0.00 DM"},
      {"n-8.2", PictureKind::Numeric, kPictureReal, {5, 4, 4, 4, 3, 2, 3, 3}, "-   0.00"},
      {"n6-", PictureKind::Numeric, kPictureLong, {4, 1, 4, 4, 3, 5}, " ,  0-"},
      // "0" and "_" fills group only when a grouping character is given; "*" fill never by default.
      {"n06", PictureKind::Numeric, kPictureLong, {3, 3, 3, 3, 3, 3}, "000000"},
      {"n*8.2", PictureKind::Numeric, kPictureReal, {3, 3, 3, 3, 3, 2, 3, 3}, "****0.00"},
      {"n*8`.2", PictureKind::Numeric, kPictureReal, {3, 1, 3, 3, 3, 2, 3, 3}, "*,**0.00"},
      {"n07_", PictureKind::Numeric, kPictureLong, {3, 3, 3, 1, 3, 3, 3}, "000 000"},
      // "`" as decimal character: "," shown, "." groups by default.
      {"n9`2", PictureKind::Numeric, kPictureReal, {4, 4, 1, 4, 4, 3, 2, 3, 3}, "  .  0,00"},
      // Implied point: the units digit carries it and no column shows it.
      {"n5v2", PictureKind::Numeric, kPictureReal, {4, 4, 22, 3, 3}, "  000"},
      // A decimal character with no places is dropped.
      {"n4.-", PictureKind::Numeric, kPictureLong, {4, 4, 3, 5}, "  0-"},
      {"n11", PictureKind::Numeric, kPictureReal, {4, 4, 4, 1, 4, 4, 4, 1, 4, 4, 3}, "   ,   ,  0"},
      {"E10.2", PictureKind::Scientific, kPictureReal, {5, 3, 2, 3, 3, 0, 21, 3, 3, 3}, "-0.00E+000"},
      {"E7", PictureKind::Scientific, kPictureReal, {5, 3, 0, 21, 3, 3, 3}, "-0E+000"},
      {"P###-####P", PictureKind::Pattern, kPictureLong, {3, 3, 3, 0, 3, 3, 3, 3}, "000-0000"},
      {"p%###p", PictureKind::Pattern, kPictureLong, {0, 3, 3, 3}, "%000"},
      {"P(<##)P", PictureKind::Pattern, kPictureLong, {0, 4, 3, 3, 0}, "( 00)"},
      {"P#########P", PictureKind::Pattern, kPictureReal, {3, 3, 3, 3, 3, 3, 3, 3, 3}, "000000000"},
      {"K#<@^_?\\#-K", PictureKind::KeyIn, kPictureText, {3, 4, 14, 15, 16, 17, 0, 0}, "0     #-"},
      {"s3", PictureKind::String, kPictureText, {0, 0, 0}, "   "},
      {"d1", PictureKind::Date, kPictureLong, {7, 7, 19, 8, 8, 19, 9, 9}, " 0/00/00"},
      {"D3", PictureKind::Date, kPictureLong, {10, 10, 10, 0, 8, 8, 19, 9, 9, 9, 9}, "     0,0000"},
      {"D01-", PictureKind::Date, kPictureLong, {7, 7, 19, 8, 8, 19, 9, 9}, "00-00-00"},
      {"D*11", PictureKind::Date, kPictureLong, {9, 9, 7, 7, 8, 8}, "******"},
      {"T3", PictureKind::Time, kPictureLong, {11, 11, 19, 12, 12, 20, 0}, " 0:00XM"},
      {"T_4.", PictureKind::Time, kPictureLong, {11, 11, 19, 12, 12, 19, 13, 13}, "  .  .  "},
  };
  for (const LayoutCase& c : cases) {
    // Adds the picture text to any failure reported in this pass, since the checks below do not
    // name it themselves.
    SCOPED_TRACE(c.picture);
    PictureDescriptor d = compile_picture(c.picture);
    // A fatal check: the cells of an invalid descriptor are not worth comparing. It ends the whole
    // test, so the rows after a failing one are not reached.
    ASSERT_TRUE(d.valid());
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.value_class, c.value_class);
    EXPECT_EQ(roles_of(d), c.roles);
    EXPECT_EQ(chars_of(d), c.chars);
  }
}

TEST(PictureCompile, WidthsOfDateAndTimeLayouts) {
  // Entry 0 is a filler so that the index equals the layout number. The widths follow from the
  // cells: D4 needs 21 columns, 12 for the longest month name allowed and 9 for a tail such as "
  // 5, 1997".
  const int date_widths[17] = {0, 8, 10, 11, 21, 8, 10, 9, 11, 8, 10, 6, 8, 5, 7, 5, 7};
  for (int n = 1; n <= 16; ++n) {
    PictureDescriptor d = compile_picture("D" + std::to_string(n));
    EXPECT_EQ(d.width, date_widths[n]) << n;
    EXPECT_EQ(d.layout, n);
  }
  const int time_widths[7] = {0, 5, 4, 7, 8, 6, 10};
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(compile_picture("T" + std::to_string(n)).width, time_widths[n]) << n;
}

TEST(PictureCompile, PrefixAndBlankWhenZero) {
  PictureDescriptor d = compile_picture("@n$10.2");
  // The leading "@" takes no column: the width is the 10 written after the "n$".
  EXPECT_EQ(d.width, 10);
  EXPECT_FALSE(d.blank_when_zero);
  EXPECT_TRUE(compile_picture("D1b").blank_when_zero);
  EXPECT_TRUE(compile_picture("P(###)PB").blank_when_zero);
  // Three digits and two parentheses. Neither the enclosing P's nor the B adds a column.
  EXPECT_EQ(compile_picture("P(###)PB").width, 5);
  EXPECT_TRUE(compile_picture("@D4B").blank_when_zero);
  // One character before the B is not enough: "SB" is read whole, and is invalid.
  EXPECT_FALSE(compile_picture("SB").valid());
}

TEST(PictureCompile, StopPositionOfKeyIn) {
  PictureDescriptor d = compile_picture("K##|-@@K");
  // The "|" only marks a place and takes no cell, so "##", "-" and "@@" make five.
  EXPECT_EQ(d.width, 5);
  // Counted from 1, as the cell that follows the bar: two cells precede it here, so the stop is at
  // 3. That leaves 0 free to mean that the picture has no bar, and a bar in front of the first
  // cell gives 1.
  EXPECT_EQ(d.stop_position, 3);
  EXPECT_EQ(compile_picture("K##K").stop_position, 0);
  EXPECT_EQ(compile_picture("k|#k").stop_position, 1);
}

TEST(PictureCompile, InvalidPicturesHaveWidthZero) {
  // Several entries sit one step beyond a valid picture. "n3.2" is valid because the point and two
  // decimals fill its three columns; "n2.2" has no room for them, "n$3.2" none for the currency
  // sign and "n(4.2)" none for both parentheses. D0, D17, T0 and T7 lie just outside the layout
  // numbers.
  const char* const cases[] = {
      "", "@", "x10", "n", "n0", "n256", "n$(10.2", "n(5", "n2.2", "n$3.2", "n(4.2)", "n10.2x", "n~~10",
      "n~EUR10", "n-10-", "n$10.2$", "n10)", "n10._", "s0", "s256", "s10x", "s", "P###p", "P", "PP", "p#P",
      "D0", "D17", "D1x", "D", "D1--", "T7", "T0", "T", "T1:", "E6", "E7.2", "E10x", "E", "K|K", "K\\K", "KK",
      "K##k",
  };
  for (const char* c : cases) {
    PictureDescriptor d = compile_picture(c);
    EXPECT_FALSE(d.valid()) << c;
    EXPECT_EQ(FORMAT(int32_t(5), c), "") << c;
  }
  // At most 255 characters of picture text.
  std::string long_text = "s1" + std::string(254, ' ');
  // long_text has 256 characters, so this cuts it to the longest accepted length. It also shows
  // that blanks after a complete picture do no harm.
  EXPECT_TRUE(compile_picture(long_text.substr(0, 255)).valid());
  EXPECT_FALSE(compile_picture(long_text).valid());
  // The number in the picture has the same ceiling as its text: 255 columns are accepted, while
  // "s256" and "n256" are in the table above.
  EXPECT_TRUE(compile_picture("s255").valid());
  EXPECT_EQ(compile_picture("n255").width, 255);
}

}  // namespace
}  // namespace tolveca
