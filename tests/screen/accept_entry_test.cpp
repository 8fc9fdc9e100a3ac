// The entry editor: typing through pictures, insert and overwrite, the editing keys, signs, auto-leave,
// and the text stored back into the variable through the picture.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "screen/picture.h"
#include "tests/screen/accept_fixture.h"

namespace tolveca::test {
namespace {

namespace b = platform::bios;

// One entry field on `variable` (then a second one on `other`, so that leaving has somewhere to go).
template <class T>
ScreenBuilder one_entry(std::string_view picture, T& variable, char (&other)[3], uint16_t flags = 0) {
  ScreenBuilder s;
  s.screen(4, 40).position(3, 5).field_mode().colour(7);
  // The window starts at row 3, column 5, so this field starts at row 3+1-1 = 3, column 5+2-1 = 6,
  // where the tests read it. The builder records the variable's address, so the variable must
  // outlive the window.
  s.at(1, 2).entry(picture, flags).colour(8).colour(9).use(variable);
  s.at(2, 2).entry("s3").use(other);
  return s;
}

// The variables of the typing cases, one of each type.
struct Numbers {
  double real = 0;
  Decimal<4, 2> decimal{};
  int32_t long_ = 0;
  int16_t short_ = 0;
};
using NumberEntry = ScreenBuilder (*)(std::string_view picture, Numbers& n, char (&other)[3]);
// The member is a template argument, so each instance has the same plain function type and
// variables of different types fit into one table of cases.
template <auto Member>
ScreenBuilder number_entry(std::string_view picture, Numbers& n, char (&other)[3]) {
  return one_entry(picture, n.*Member, other);
}

TEST_F(AcceptTest, TypingThroughPicturesReachesTheVariable) {
  struct Case {
    const char* picture;
    NumberEntry window;
    double initial;       // numbers
    const char* typed;    // printable keys, then Enter
    double stored;
    const char* shown;    // the field after leaving
  };
  // Pictures shape both the stored value and the display: -3.456 is rounded to the variable's two
  // places, -3.46, and in "P###-####P" the dash comes from the picture, so only the seven digits
  // are typed.
  const Case cases[] = {
      {"n$10.2", number_entry<&Numbers::real>, 0, "1234.5", 1234.5, " $1,234.50"},
      {"n$10.2", number_entry<&Numbers::real>, 12.5, "7", 7, "     $7.00"},          // typing replaces
      {"n$10.2", number_entry<&Numbers::real>, 3, "-12", 12, "    $12.00"},  // no sign cell: the magnitude only
      {"n-7.2", number_entry<&Numbers::decimal>, 0, "-3.456", -3.46, "  -3.46"},
      {"n_6", number_entry<&Numbers::long_>, 42, "901", 901, "   901"},
      {"P###-####P", number_entry<&Numbers::long_>, 0, "5551234", 5551234, "555-1234"},
      {"P(###)PB", number_entry<&Numbers::short_>, 0, "212", 212, "(212)"},
      {"d1", number_entry<&Numbers::long_>, 0, "010597", 71596, " 1/05/97"},
      {"d1", number_entry<&Numbers::long_>, 0, "130597", 0, "  /  /  "},             // month 13 stores 0
  };
  for (const Case& c : cases) {
    Numbers n;
    char other[3] = {' ', ' ', ' '};
    ScreenBuilder window = c.window(c.picture, n, other);
    const BoundVariable& v = window.variables().front();  // the variable of the field under test
    // The starting value goes in before open draws the field. Access by address and type lets one
    // loop serve all the variable types.
    store_number(c.initial, v.address, v.type);
    ScreenObject* s = open(window);
    type(c.typed);
    key(b::kEnter);
    ACCEPT();
    EXPECT_EQ(FIELD(), 1) << c.picture << " " << c.typed;
    EXPECT_NEAR(read_number(v.address, v.type), c.stored, 1e-9) << c.picture << " " << c.typed;
    EXPECT_EQ(text(3, 6, int(std::strlen(c.shown))), c.shown) << c.picture << " " << c.typed;
    // The window refers to n, so it is closed before n goes out of scope at the end of the round.
    CLOSE(s);
  }
}

TEST_F(AcceptTest, EditingKeysInsertAndOverwrite) {
  struct Case {
    uint16_t flags;
    std::function<void(AcceptTest&)> keys;
    const char* result;
  };
  // The cursor starts on the first cell. End goes to the last of the 8 cells, not to the end of
  // the text, hence "hello  !", while the 0x75E0 key stops right after the "o". Left on the first
  // cell stays there.
  const Case cases[] = {
      {kFieldInsert, [](AcceptTest& t) { t.type("J"); }, "Jhello  "},
      {kFieldOverwrite, [](AcceptTest& t) { t.type("J"); }, "Jello   "},
      {kFieldInsert, [](AcceptTest& t) { t.key(b::kEnd); t.type("!"); }, "hello  !"},
      {kFieldInsert, [](AcceptTest& t) { t.key(0x75E0, platform::kShiftCtrl); t.type("!"); }, "hello!  "},
      {kFieldInsert, [](AcceptTest& t) { t.key(b::kRight); t.key(b::kRight); t.key(b::kBackspace); }, "hllo    "},
      {kFieldInsert, [](AcceptTest& t) { t.key(b::kDel); t.key(b::kDel); }, "llo     "},
      {kFieldInsert, [](AcceptTest& t) { t.key(b::kEnd); t.key(b::kHome); t.type("<"); }, "<hello  "},
      {kFieldInsert, [](AcceptTest& t) { t.key(b::kIns); t.type("YY"); }, "YYllo   "},
      {kFieldInsert, [](AcceptTest& t) { t.key(b::kLeft); t.key(b::kRight); t.key(b::kLeft); t.type("-"); }, "-hello  "},
      {kFieldInsert, [](AcceptTest& t) { t.key(b::kKeypadPlus); }, "+hello  "},
  };
  for (const Case& c : cases) {
    char v[8];
    char other[3];
    std::memcpy(v, "hello   ", 8);
    // The flag sets the mode for each case, so the case that presses Ins does not affect those
    // after it.
    ScreenObject* s = open(one_entry("s8", v, other, c.flags));
    c.keys(*this);
    key(b::kTab);
    ACCEPT();
    EXPECT_EQ(std::string(v, 8), c.result);
    CLOSE(s);
  }
}

TEST_F(AcceptTest, InsKeyChangesTheDefaultForLaterFields) {
  ASSERT_TRUE(insert_mode());
  char v[4] = {'a', 'b', 'c', ' '}, w[3] = {'x', 'y', 'z'};
  ScreenBuilder s;
  s.screen(4, 40).position(1, 1).field_mode();
  s.at(1, 1).entry("s4").use(v);
  s.at(2, 1).entry("s3").use(w);
  open(s);
  // Ins switches to overwriting before the Q arrives, so Q replaces the "a" instead of pushing it
  // right.
  key(b::kIns);
  type("Q");
  key(b::kTab);
  ACCEPT();
  EXPECT_EQ(std::string(v, 4), "Qbc ");
  EXPECT_FALSE(insert_mode());
  EXPECT_EQ(con_->cursor_start(), 6);  // an underline for overwriting
  // The second entry has no mode flag and takes over the changed default, so R replaces the "x".
  type("R");
  key(b::kTab);
  ACCEPT();
  EXPECT_EQ(std::string(w, 3), "Ryz");
}

TEST_F(AcceptTest, AutoLeaveAfterTheLastPositionAndSignKeys) {
  char v[3] = {' ', ' ', ' '}, other[3];
  open(one_entry("s3", v, other, kFieldAutoLeave));
  // No leaving key is sent: the third character fills "s3", and that alone ends the entry and
  // selects field 2.
  type("abc");
  ACCEPT();
  EXPECT_EQ(FIELD(), 1);
  EXPECT_EQ(SELECTED(), 2);
  EXPECT_EQ(std::string(v, 3), "abc");
  close_all_windows();

  double x = 0;
  open(one_entry("n-8.2", x, other));
  type("25");
  // The sign key acts on the whole number even after its digits: 25 becomes -25.
  key(b::kKeypadMinus);
  key(b::kEnter);
  ACCEPT();
  EXPECT_DOUBLE_EQ(x, -25);
  type("1");
  key(b::kKeypadPlus);
  key(b::kEnter);
  // The keys above only wait in the console until ACCEPT reads them, so this SELECT still takes
  // effect first and sends them to the number field.
  SELECT(1);
  ACCEPT();
  EXPECT_DOUBLE_EQ(x, 1);
  // A number too large for its picture keeps the value and beeps.
  SELECT(1);
  type("99999999");
  key(b::kEnter);
  ACCEPT();
  EXPECT_DOUBLE_EQ(x, 1);
  // A single tone for the whole test also shows that the valid entries before it were silent.
  EXPECT_EQ(con_->tones().size(), 1u);
}

TEST_F(AcceptTest, LeftEntryIsDrawnAgainInSlotZeroWithItsStoredValue) {
  double x = 0;
  char other[3];
  open(one_entry("n_6", x, other));
  EXPECT_EQ(text(3, 6, 6), "     0");
  type("12.7");  // the picture has no places: 13 is stored
  key(b::kTab);
  ACCEPT();
  EXPECT_DOUBLE_EQ(x, 13);
  EXPECT_EQ(text(3, 6, 6), "    13");
  // The six cells of "n_6" are columns 6 to 11, and 8 is the first of the entry's two colours.
  for (int c = 6; c < 12; ++c) EXPECT_EQ(attr(3, c), 8) << c;
  EXPECT_FALSE(con_->cursor_visible());
}

}  // namespace
}  // namespace tolveca::test
