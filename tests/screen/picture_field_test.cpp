// Field display and field store: variables of each type through a picture.
#include <gtest/gtest.h>

#include <cstring>

#include "screen/picture.h"
#include "values/values.h"

namespace tolveca {
namespace {

// Moves values between typed variables and picture text. field_display reads raw storage according
// to its type and formats it; field_store goes the other way, reading the text by entry field
// rules and converting the result to the variable's type. The tests spell out the stored bytes for
// packed decimals, and use the date and time helpers for fields with their own storage form.
TEST(PictureField, DisplayReadsTheVariableByItsType) {
  // Two decimal digits per byte: the five bytes hold 0000123456, and two places make that 1234.56.
  const uint8_t amount[5] = {0x00, 0x00, 0x12, 0x34, 0x56};
  EXPECT_EQ(field_display(amount, decimal_type(5, 2), "n$10.2"), " $1,234.56");
  // The sign sits in the top half of the first byte, 8 for negative, and is not part of the
  // digits.
  const uint8_t negative[5] = {0x80, 0x00, 0x12, 0x34, 0x56};
  EXPECT_EQ(field_display(negative, decimal_type(5, 2), "n-10.2"), " -1,234.56");
  // In this type the sign is the last half byte instead: digits 12345, then D for negative, giving
  // -123.45.
  const uint8_t pi[3] = {0x12, 0x34, 0x5D};
  EXPECT_EQ(field_display(pi, pidecimal_type(3, 2), "n-8.2"), " -123.45");

  int32_t day = 71596;
  EXPECT_EQ(field_display(&day, scalar(TypeCode::Long), "d1"), " 1/05/97");
  uint8_t date[4];
  store_date_field(71596, date);
  EXPECT_EQ(field_display(date, scalar(TypeCode::Date), "d1"), " 1/05/97");
  uint8_t time[4];
  store_time_field(4953026, time);
  EXPECT_EQ(field_display(time, scalar(TypeCode::Time), "T4"), "13:45:30");

  uint32_t big = 4294967295u;
  EXPECT_EQ(field_display(&big, scalar(TypeCode::ULong), "n_10"), "4294967295");
  int16_t small = -7;
  EXPECT_EQ(field_display(&small, scalar(TypeCode::Short), "n-4"), "  -7");
  double real = 1234.5;
  EXPECT_EQ(field_display(&real, scalar(TypeCode::Real), "n$10.2"), " $1,234.50");

  char text[6];
  // Copies exactly six characters without a terminator, so the length has to come from
  // string_type(6).
  std::memcpy(text, "  42.5", 6);
  // A numeric picture reads the text as the number 42.5 and rounds it to 43; the string picture
  // below shows the characters unchanged.
  EXPECT_EQ(field_display(text, string_type(6), "n_6"), "    43");
  EXPECT_EQ(field_display(text, string_type(6), "s8"), "  42.5  ");
  EXPECT_EQ(field_display(text, string_type(6), "x"), "");
}

// A DECIMAL holds more digits than a double: it is shown from its own digits.
TEST(PictureField, DecimalsAreShownExactly) {
  // 123456789012345666.5 with one place; as a double it would read 123456789012345664.
  const uint8_t bytes[10] = {0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x23, 0x45, 0x66, 0x65};
  // The dropped digit is a 5, so the last shown digit goes up from 6 to 7.
  EXPECT_EQ(field_display(bytes, decimal_type(10, 1), "n_18"), "123456789012345667");
  // Places beyond the digits the size holds.
  const uint8_t tiny[1] = {0x05};
  // One byte holds only the digits 05, yet three places are declared, so zeros must be supplied
  // after the point: 0.005.
  EXPECT_EQ(field_display(tiny, decimal_type(1, 3), "n6.3"), " 0.005");
  EXPECT_EQ(field_display(tiny, decimal_type(1, 3), "n5.2"), " 0.01");
}

TEST(PictureField, StoreDeformatsAsAnEntryField) {
  uint8_t amount[5] = {};
  ASSERT_TRUE(field_store(" $1,234.50", "n$10.2", amount, decimal_type(5, 2)));
  const uint8_t want[5] = {0x00, 0x00, 0x12, 0x34, 0x50};
  EXPECT_EQ(std::memcmp(amount, want, 5), 0);

  int32_t n = 99;
  ASSERT_TRUE(field_store(" $1,234.50", "n$10.2", &n, scalar(TypeCode::Long)));
  // The fraction of 1234.50 is cut when stored in a whole number, whereas display rounds.
  EXPECT_EQ(n, 1234);
  ASSERT_TRUE(field_store("555-1234", "P###-####P", &n, scalar(TypeCode::Long)));
  // The fixed "-" of the pattern is dropped and the digits on both sides join into one number.
  EXPECT_EQ(n, 5551234);

  uint8_t date[4] = {};
  ASSERT_TRUE(field_store(" 1/05/97", "d1", date, scalar(TypeCode::Date)));
  EXPECT_EQ(date_field_day_number(date), 71596);
  ASSERT_TRUE(field_store(" 1/05/97", "d1", &n, scalar(TypeCode::Long)));
  EXPECT_EQ(n, 71596);

  // Overflowing parts give 0 in an entry field, an impossible date −1; both show as blanks.
  ASSERT_TRUE(field_store("13/05/97", "d1", &n, scalar(TypeCode::Long)));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(field_display(&n, scalar(TypeCode::Long), "d1"), "  /  /  ");
  ASSERT_TRUE(field_store("00/05/97", "d1", &n, scalar(TypeCode::Long)));
  EXPECT_EQ(n, -1);
  EXPECT_EQ(field_display(&n, scalar(TypeCode::Long), "d1"), "  /  /  ");

  uint8_t time[4] = {};
  ASSERT_TRUE(field_store("13:45:30", "T4", time, scalar(TypeCode::Time)));
  EXPECT_EQ(time_field_value(time), 4953001);
}

TEST(PictureField, TextPicturesFilterTextsStoredIntoNumbers) {
  int32_t n = 0;
  // With a string picture, characters that cannot belong to a number are skipped, on either side
  // of the digits.
  ASSERT_TRUE(field_store(" 12abc", "s6", &n, scalar(TypeCode::Long)));
  EXPECT_EQ(n, 12);
  ASSERT_TRUE(field_store("x-7", "s6", &n, scalar(TypeCode::Long)));
  EXPECT_EQ(n, -7);
  double real = 0;
  // An empty picture does not compile, but the store still succeeds and takes the number from the
  // text.
  ASSERT_TRUE(field_store("-3.25x", "", &real, scalar(TypeCode::Real)));
  EXPECT_EQ(real, -3.25);
  char text[5];
  // Text longer than the variable is cut to its five characters; the shorter text below is filled
  // up with a blank.
  ASSERT_TRUE(field_store("hello world", "s11", text, string_type(5)));
  EXPECT_EQ(std::string(text, 5), "hello");
  ASSERT_TRUE(field_store(" a-1", "s4", text, string_type(5)));
  EXPECT_EQ(std::string(text, 5), " a-1 ");  // a text variable keeps the text as typed
}

}  // namespace
}  // namespace tolveca
