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

// A number that the picture or its variable cannot hold is never stored as another number: the
// field beeps and keeps the cursor, whatever key would leave it, and the variable keeps its value.
// What fits is stored as before.
TEST_F(AcceptTest, ANumberItsVariableCannotHoldIsRefusedAndKeepsTheCursor) {
  struct Vars {
    int16_t quantity = 7;
    int32_t number = 7;
    uint8_t byte = 7;
    Decimal<2, 2> discount{};
    Decimal<3, 0> on_hand{};
    Decimal<2, 0> area{};
  };
  using Window = ScreenBuilder (*)(Vars&, char (&)[3]);
  struct Case {
    const char* name;
    Window window;
    const char* typed;
    uint16_t leave;  // the key word that would leave the field
    bool refused;
  };
  const Case cases[] = {
      {"SHORT 40000", [](Vars& v, char (&o)[3]) { return one_entry("n_6", v.quantity, o); }, "40000", b::kEnter, true},
      {"SHORT 99999", [](Vars& v, char (&o)[3]) { return one_entry("n_6", v.quantity, o); }, "99999", b::kTab, true},
      {"SHORT 32767", [](Vars& v, char (&o)[3]) { return one_entry("n_6", v.quantity, o); }, "32767", b::kEnter, false},
      {"LONG 9999999999", [](Vars& v, char (&o)[3]) { return one_entry("n_10", v.number, o); }, "9999999999", b::kEnter, true},
      {"LONG 2147483647", [](Vars& v, char (&o)[3]) { return one_entry("n_10", v.number, o); }, "2147483647", b::kEnter, false},
      {"BYTE 300", [](Vars& v, char (&o)[3]) { return one_entry("n_4", v.byte, o); }, "300", b::kEsc, true},
      {"n3.2 15", [](Vars& v, char (&o)[3]) { return one_entry("n3.2", v.discount, o); }, "15", b::kEnter, true},
      {"n3.2 .15", [](Vars& v, char (&o)[3]) { return one_entry("n3.2", v.discount, o); }, ".15", b::kEnter, false},
      {"DECIMAL 3,0 n_6 123456", [](Vars& v, char (&o)[3]) { return one_entry("n_6", v.on_hand, o); }, "123456", b::kEnter, true},
      {"DECIMAL 2,0 P(###)PB 212", [](Vars& v, char (&o)[3]) { return one_entry("P(###)PB", v.area, o); }, "212", b::kEnter, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vars v;
    char other[3] = {' ', ' ', ' '};
    ScreenBuilder window = c.window(v, other);
    const BoundVariable& bound = window.variables().front();
    double before = read_number(bound.address, bound.type);
    ScreenObject* s = open(window);
    con_->clear_tones();
    type(c.typed);
    key(c.leave);
    double while_refused = -1;
    if (c.refused) {
      // Still in the field: the operator rubs the text out again and puts back what was shown.
      con_->push_mark([&] { while_refused = read_number(bound.address, bound.type); });
      for (size_t i = 0; i < std::strlen(c.typed); ++i) key(b::kBackspace);
      if (before != 0) type("7");
      key(b::kEnter);
    }
    ACCEPT();
    if (c.refused) {
      EXPECT_EQ(FIELD(), 1);
      EXPECT_EQ(while_refused, before) << "nothing was stored when the field refused the number";
      EXPECT_FALSE(con_->tones().empty()) << "the operator hears the refusal";
      EXPECT_EQ(read_number(bound.address, bound.type), before);
    } else {
      EXPECT_EQ(FIELD(), 1);
      EXPECT_TRUE(con_->tones().empty());
      EXPECT_NE(read_number(bound.address, bound.type), before);
    }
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
