// The accept loop on windows: the choice of the field, Tab, Shift+Tab, Esc and Enter, skip fields,
// completion and required fields, alerted keys and ranges, hot letters, buttons, mouse clicks.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/screen/accept_fixture.h"
#include "tests/screen/customer_form.h"

namespace tolveca::test {
namespace {

namespace b = platform::bios;
constexpr uint8_t kShift = platform::kShiftLeft;

// Three entry fields on one row; the first is a skip field.
struct ThreeFields {
  char v[3][5];
  ThreeFields() { std::memset(v, ' ', sizeof v); }
};
ScreenBuilder three_fields(ThreeFields& v, uint16_t first_flags = kFieldSkip, uint16_t second_flags = 0) {
  ScreenBuilder s;
  s.screen(3, 40).position(2, 2).field_mode().colour(7);
  s.at(1, 2).entry("s5", first_flags).colour(8).colour(9).use(v.v[0]);
  s.at(1, 10).entry("s5", second_flags).colour(8).colour(9).use(v.v[1]);
  s.at(1, 18).entry("s5").colour(8).colour(9).use(v.v[2]);
  return s;
}

TEST_F(AcceptTest, LeavingKeysOnAWindowWithASkipField) {
  struct Case {
    int start;             // SELECTED before ACCEPT (0: as after OPEN)
    uint16_t word;
    uint8_t shift;
    int field, selected;   // after ACCEPT
    uint16_t keycode;
  };
  const Case cases[] = {
      {0, b::kTab, 0, 2, 3, 259},            // OPEN selects field 2: field 1 is skipped
      {3, b::kTab, 0, 3, 2, 259},            // wrapping skips field 1 again
      {2, b::kShiftTab, kShift, 2, 3, 276},  // backwards, around the skip field
      {2, b::kEsc, 0, 2, 3, 256},            // Esc is the previous-field key of an entry
      {2, b::kEnter, 0, 2, 3, 257},
      {3, b::kEnter, 0, 3, 2, 257},
      {2, b::kDown, 0, 2, 3, 269},
      {3, b::kUp, 0, 3, 2, 262},
      {1, b::kTab, 0, 2, 3, 259},            // SELECT of the skip field moves on to field 2
  };
  for (const Case& c : cases) {
    ThreeFields v;
    ScreenObject* s = open(three_fields(v));
    if (c.start != 0) SELECT(c.start);
    key(c.word, c.shift);
    ACCEPT();
    EXPECT_EQ(FIELD(), c.field) << "start " << c.start << " word " << std::hex << c.word;
    EXPECT_EQ(SELECTED(), c.selected) << "start " << c.start << " word " << std::hex << c.word;
    EXPECT_EQ(KEYCODE(), c.keycode);
    CLOSE(s);
  }
}

TEST_F(AcceptTest, ShiftTabAsLastKeyMakesTheStartSearchGoBackwards) {
  ThreeFields v;
  open(three_fields(v, 0, kFieldSkip));  // field 2 is the skip field now
  SETKEYCODE(key::kShiftTab);
  current_window()->selected = 2;  // as a procedure's loop can leave it
  key(b::kTab);
  ACCEPT();
  EXPECT_EQ(FIELD(), 1);  // from 2 backwards the first that qualifies is 1
}

TEST_F(AcceptTest, DisabledAndOffScreenFieldsAreSkippedAndNothingQualifyingChangesNothing) {
  ThreeFields v;
  open(three_fields(v, 0));
  DISABLE(2, 2);
  SELECT(2);
  key(b::kTab);
  ACCEPT();
  EXPECT_EQ(FIELD(), 3);
  EXPECT_EQ(SELECTED(), 1);
  DISABLE(0, 0);
  SELECT(2);
  key(b::kTab);
  ACCEPT();  // no field qualifies: ACCEPT reads nothing and changes nothing
  EXPECT_EQ(con_->pending(), 1u);
  EXPECT_EQ(FIELD(), 3);
  EXPECT_EQ(SELECTED(), 2);
}

TEST_F(AcceptTest, SelectIgnoresNumbersAboveTheCountAndZeroRequestsCompletion) {
  ThreeFields v;
  open(three_fields(v));
  SELECT(3);
  SELECT(9);
  EXPECT_EQ(SELECTED(), 3);
  SETKEYCODE(300);
  SELECT(0);
  EXPECT_EQ(KEYCODE(), 0);
  ACCEPT();  // nothing is required: the window is completed without reading a key
  EXPECT_EQ(FIELD(), 0);
  EXPECT_EQ(SELECTED(), 0);
  key(b::kTab);
  ACCEPT();  // SELECTED 0 starts on the first field that qualifies
  EXPECT_EQ(FIELD(), 2);
}

TEST_F(AcceptTest, CompletionWithABlankRequiredFieldBeepsAndWorksOnIt) {
  ThreeFields v;
  open(three_fields(v, kFieldSkip, kFieldRequired));
  SELECT(0);
  type("ab");
  key(b::kEnter);
  ACCEPT();
  ASSERT_EQ(con_->tones().size(), 1u);
  EXPECT_EQ(FIELD(), 2);
  EXPECT_EQ(std::string(v.v[1], 5), "ab   ");
  SELECT(0);
  ACCEPT();
  EXPECT_EQ(FIELD(), 0);
  EXPECT_EQ(SELECTED(), 0);
  EXPECT_EQ(con_->tones().size(), 1u);
}

TEST_F(AcceptTest, AlertedKeyEndsAcceptAtOnceKeepingTheTextAndTheSelection) {
  ThreeFields v;
  open(three_fields(v));
  ALERT(key::kTab);
  type("xy");
  key(b::kTab);
  ACCEPT();
  EXPECT_EQ(KEYCODE(), 259);
  EXPECT_EQ(FIELD(), 2);
  EXPECT_EQ(SELECTED(), 2);
  EXPECT_EQ(std::string(v.v[1], 5), "xy   ");
  UNALERT(key::kTab);
  key(b::kTab);
  ACCEPT();
  EXPECT_EQ(SELECTED(), 3);
}

TEST_F(AcceptTest, AlertedListRangesLimitAndWindowRanges) {
  ALERT(2049, 2060);
  EXPECT_EQ(alerted_count(), 12u);
  EXPECT_TRUE(alerted(2055));
  UNALERT(2050, 2059);
  EXPECT_EQ(alerted_count(), 2u);
  ALERT(1, 1000);  // more than 499 codes: the list stops at 499
  EXPECT_EQ(alerted_count(), 499u);
  UNALERT(0, 0);
  EXPECT_EQ(alerted_count(), 0u);

  char a[3], c[3];
  ScreenBuilder lower;
  lower.screen(5, 20).position(1, 1).alert(280, 280).field_mode();
  lower.at(1, 1).entry("s3").use(a);
  ScreenBuilder upper;
  upper.screen(5, 20).position(10, 10).alert(2049, 2050).field_mode();
  upper.at(1, 1).entry("s3").use(c);
  ScreenObject* low = open(lower);
  EXPECT_TRUE(alerted(280));
  ALERT(1100);
  ScreenObject* up = open(upper);
  EXPECT_FALSE(alerted(280));  // OPEN replaces the previous window's ranges
  EXPECT_TRUE(alerted(2049) && alerted(2050));
  EXPECT_TRUE(alerted(1100));  // the procedure's own alerts stay
  ALERT(0, 0);                 // empties the list and puts the current window's ranges back
  EXPECT_FALSE(alerted(1100));
  EXPECT_TRUE(alerted(2050));
  CLOSE(up);
  EXPECT_FALSE(alerted(2049));
  EXPECT_TRUE(alerted(280));
  CLOSE(low);
  EXPECT_FALSE(alerted(280));
}

TEST_F(AcceptTest, FieldRangeIsAlertedOnlyWhileTheFieldIsWorkedOn) {
  char a[3], c[3];
  ScreenBuilder s;
  s.screen(3, 40).position(1, 1).field_mode();
  s.at(1, 1).entry("s3").alert(2049, 2049).use(a);
  s.at(1, 10).entry("s3").use(c);
  open(s);
  EXPECT_FALSE(alerted(2049));
  key(b::kF1);
  ACCEPT();
  EXPECT_EQ(KEYCODE(), 2049);
  EXPECT_EQ(FIELD(), 1);
  EXPECT_FALSE(alerted(2049));
  SELECT(2);
  key(b::kF1);  // not alerted on field 2: ignored
  key(b::kTab);
  ACCEPT();
  EXPECT_EQ(FIELD(), 2);
  EXPECT_EQ(KEYCODE(), 259);
}

// The customer form: message field 1 (skip), entries 2 to 12, OK 13 (required), Cancel 14 (key 256).
class CustomerAccept : public AcceptTest {
 protected:
  void SetUp() override {
    AcceptTest::SetUp();
    form_ = open(customer_form_builder(vars_));
  }
  CustomerVariables vars_;
  ScreenObject* form_ = nullptr;
};

TEST_F(CustomerAccept, KeysOnTheButtons) {
  struct Case {
    int start;
    uint16_t word;
    uint8_t shift;
    int field, selected;
    uint16_t keycode;
  };
  const Case cases[] = {
      {14, b::kEnter, 0, 14, 14, 256},        // Cancel pressed: its key code
      {13, b::kEsc, 0, 14, 14, 256},          // Esc is Cancel's key code: pressed from OK too
      {13, b::kTab, 0, 0, 14, 259},           // leaving a button: FIELD 0
      {14, b::kTab, 0, 0, 2, 259},            // after the last comes the first (field 1 skipped)
      {13, b::kShiftTab, kShift, 0, 12, 276},
      {13, b::kRight, 0, 0, 14, 266},         // arrows choose by direction
      {14, b::kLeft, 0, 0, 13, 265},
      {13, b::kUp, 0, 0, 12, 262},            // the phone field is the nearest above
  };
  for (const Case& c : cases) {
    SELECT(c.start);
    key(c.word, c.shift);
    ACCEPT();
    EXPECT_EQ(FIELD(), c.field) << c.start << " " << std::hex << c.word;
    EXPECT_EQ(SELECTED(), c.selected) << c.start << " " << std::hex << c.word;
    EXPECT_EQ(KEYCODE(), c.keycode) << c.start << " " << std::hex << c.word;
  }
}

TEST_F(CustomerAccept, EscOnAButtonWithoutEscAsAKeyIsIgnored) {
  char a[3];
  ScreenBuilder s;
  s.screen(5, 30).position(1, 1).field_mode();
  s.at(1, 1).entry("s3").use(a);
  s.at(3, 1).button("&Go");
  s.at(3, 10).button("&Stop");
  open(s);
  SELECT(2);
  key(b::kEsc);
  key(b::kTab);
  ACCEPT();
  EXPECT_EQ(KEYCODE(), 259);
  EXPECT_EQ(FIELD(), 0);
  EXPECT_EQ(SELECTED(), 3);
}

TEST_F(CustomerAccept, OkChecksRequiredFieldsOnlyWhenItHasTheFlag) {
  // No entry of the customer form is required: OK completes at once.
  SELECT(13);
  key(b::kEnter);
  ACCEPT();
  EXPECT_EQ(FIELD(), 13);
  EXPECT_EQ(KEYCODE(), 257);  // OK has no key code of its own
  EXPECT_TRUE(con_->tones().empty());

  char text[3] = {'a', ' ', ' '};
  int32_t number = 0;
  ScreenBuilder s;
  s.screen(5, 30).position(1, 1).field_mode();
  s.at(1, 1).entry("s3", kFieldRequired).use(text);
  s.at(1, 10).entry("n_4", kFieldRequired).use(number);
  s.at(3, 1).button("&Ok", kFieldRequired);
  open(s);
  SELECT(3);
  key(b::kEnter);
  ACCEPT();
  EXPECT_EQ(FIELD(), 0);
  EXPECT_EQ(SELECTED(), 2);  // the blank number gets the cursor
  EXPECT_EQ(con_->tones().size(), 1u);
  number = 5;
  SELECT(3);
  key(b::kEnter);
  ACCEPT();
  EXPECT_EQ(FIELD(), 3);
}

TEST_F(CustomerAccept, HotLetters) {
  SELECT(2);
  key(0x1800, 0x08);  // Alt+O from an entry presses OK
  ACCEPT();
  EXPECT_EQ(FIELD(), 13);
  EXPECT_EQ(SELECTED(), 13);
  SELECT(13);
  type("c");  // the plain letter on a button presses Cancel
  ACCEPT();
  EXPECT_EQ(FIELD(), 14);
  EXPECT_EQ(KEYCODE(), 256);
  SELECT(3);
  type("c");  // in an entry the letter is typed
  key(b::kEnter);
  ACCEPT();
  EXPECT_EQ(std::string(vars_.last, 3), "c  ");
}

TEST_F(CustomerAccept, HotLetterOfAPromptSelectsItsField) {
  char n[5], t[5];
  ScreenBuilder s;
  s.screen(5, 40).position(1, 1).field_mode();
  s.at(1, 1).prompt("&Name").at(1, 8).entry("s5").use(n);
  s.at(2, 1).prompt("&Town").at(2, 8).entry("s5").use(t);
  s.at(4, 1).button("&Ok");
  open(s);
  SELECT(3);
  type("t");
  ACCEPT();
  EXPECT_EQ(SELECTED(), 2);
  EXPECT_EQ(FIELD(), 0);
  key(0x3100, 0x08);  // Alt+N from field 2
  ACCEPT();
  EXPECT_EQ(SELECTED(), 1);
  EXPECT_EQ(FIELD(), 2);
}

TEST_F(CustomerAccept, MouseClicksSelectOrPress) {
  // A click on another entry field selects it; FIELD is the field that was worked on.
  SELECT(2);
  type("Al");
  con_->push_click(platform::MouseEvent::kLeft, FIELD_ROW(4) - 1, FIELD_COL(4) + 2);
  ACCEPT();
  EXPECT_EQ(KEYCODE(), 4000);
  EXPECT_EQ(FIELD(), 2);
  EXPECT_EQ(SELECTED(), 4);
  EXPECT_EQ(std::string(vars_.first, 2), "Al");
  con_->push_click(platform::MouseEvent::kRight, FIELD_ROW(6) - 1, FIELD_COL(6) - 1);
  ACCEPT();
  EXPECT_EQ(KEYCODE(), 4001);
  EXPECT_EQ(SELECTED(), 6);
  // A click on OK presses it: no key code of its own, so 4000.
  con_->set_ticks(100);
  con_->push_click(platform::MouseEvent::kLeft, FIELD_ROW(13) - 1, FIELD_COL(13) - 1);
  ACCEPT();
  EXPECT_EQ(FIELD(), 13);
  EXPECT_EQ(KEYCODE(), 4000);
  // Cancel has a key code of its own (Esc), yet a click on it gives 4000 too: from another field and
  // while Cancel itself has the cursor. Enter on it gives its key code.
  con_->set_ticks(200);
  con_->push_click(platform::MouseEvent::kLeft, FIELD_ROW(14) - 1, FIELD_COL(14) - 1);
  ACCEPT();
  EXPECT_EQ(FIELD(), 14);
  EXPECT_EQ(KEYCODE(), 4000);
  EXPECT_EQ(SELECTED(), 14);
  con_->set_ticks(300);
  con_->push_click(platform::MouseEvent::kLeft, FIELD_ROW(14) - 1, FIELD_COL(14) + 1);
  ACCEPT();
  EXPECT_EQ(FIELD(), 14);
  EXPECT_EQ(KEYCODE(), 4000);
  key(b::kEnter);
  ACCEPT();
  EXPECT_EQ(FIELD(), 14);
  EXPECT_EQ(KEYCODE(), 256);
}

TEST_F(AcceptTest, PressedButtonIsDrawnOneColumnRightForAMoment) {
  ScreenBuilder sb;
  sb.screen(5, 20).position(1, 1).field_mode().colour(7);
  sb.at(2, 3).button(" &Go ").raised().colour(17).colour(18).key(2050);
  open(sb);
  static std::string seen;
  static platform::HeadlessConsole* console_seen;
  console_seen = con_.get();
  seen.clear();
  set_press_pause([](int ms) {
    EXPECT_EQ(ms, 50);
    seen = console_seen->row_text(1).substr(2, 6) + "|" + console_seen->row_text(2).substr(2, 6);
  });
  std::string raised = con_->row_text(1).substr(2, 6) + "|" + con_->row_text(2).substr(2, 6);
  key(b::kSpace);
  ACCEPT();
  EXPECT_EQ(FIELD(), 1);
  EXPECT_EQ(KEYCODE(), 2050);
  EXPECT_EQ(raised, " Go \xDC |\x20\xDF\xDF\xDF\xDF ");  // lower half block at the end, upper halves below
  EXPECT_EQ(seen, "  Go  |      ");
  EXPECT_EQ(con_->row_text(1).substr(2, 6) + "|" + con_->row_text(2).substr(2, 6), raised);
}

TEST_F(AcceptTest, ClicksAndDoubleClicksByTime) {
  struct Case {
    uint32_t second_tick;  // the first click is at tick 100
    int row, col;
    uint16_t second_code;
  };
  const Case cases[] = {
      {105, 3, 5, 4002},  // 0.3 s later on the same cell
      {111, 3, 5, 4000},  // 0.6 s later
      {108, 3, 5, 4002},  // 8 ticks: 0.44 s
      {109, 3, 5, 4000},  // 9 ticks: 0.49 s
      {101, 3, 6, 4000},  // another cell
  };
  for (const Case& c : cases) {
    accept_reset();
    con_->push_click(platform::MouseEvent::kLeft, 3, 5, 100);
    con_->push_click(platform::MouseEvent::kLeft, c.row, c.col, c.second_tick);
    EXPECT_EQ(ASK(), 4000);
    EXPECT_EQ(ASK(), c.second_code) << c.second_tick;
    EXPECT_EQ(KEYCODE(), c.second_code);
  }
  accept_reset();
  for (uint32_t t : {10u, 12u, 14u}) con_->push_click(platform::MouseEvent::kLeft, 1, 1, t);
  EXPECT_EQ(ASK(), 4000);
  EXPECT_EQ(ASK(), 4002);
  EXPECT_EQ(ASK(), 4000);  // a third click starts a new pair
  EXPECT_EQ(mouse_row(), 2);
  EXPECT_EQ(mouse_col(), 2);
}

TEST_F(AcceptTest, PushedKeysComeFirstThenTheKeyboard) {
  type("z");
  PRESSKEY(key::kCtrlEnter);
  PRESS("ab");
  EXPECT_EQ(ASK(), 280);
  EXPECT_EQ(ASK(), 'a');
  EXPECT_EQ(ASK(), 'b');
  EXPECT_EQ(ASK(), 'z');
  EXPECT_EQ(KEYCODE(), 'z');
  con_->close();
  EXPECT_EQ(ASK(), key::kNone);
}

TEST_F(AcceptTest, ClosedConsoleEndsAcceptWithoutAField) {
  ThreeFields v;
  open(three_fields(v));
  type("q");
  con_->close();
  ACCEPT();
  EXPECT_EQ(FIELD(), 0);
  EXPECT_EQ(KEYCODE(), key::kNone);
  EXPECT_EQ(std::string(v.v[1], 1), "q");
}

TEST(AcceptDeath, NoWindowOrNoFieldsStopsTheProgram) {
  EXPECT_EXIT(ACCEPT(), testing::ExitedWithCode(255), "No Fields to ACCEPT \\(No Open Screens/Pulldowns\\)");
  EXPECT_EXIT(
      {
        ScreenBuilder s;
        s.screen(3, 10).field_mode();
        s.at(1, 1).string("x");
        ScreenObject* o = load_structure(s.finish());
        OPEN(o);
        ACCEPT();
      },
      testing::ExitedWithCode(255), "No Fields to ACCEPT");
}

}  // namespace
}  // namespace tolveca::test
