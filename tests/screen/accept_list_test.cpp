// List boxes: fixed entries, the first column and width, the highlight, scrolling, the keys of a
// list, flag 0002, mouse clicks and double clicks, and the field queries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/errors.h"
#include "engine/queue.h"
#include "tests/screen/accept_fixture.h"

namespace tolveca::test {
namespace {

namespace b = platform::bios;

// A queue of 20-character text entries with its own buffer.
struct TextQueue {
  std::vector<uint8_t> declaration{uint8_t(TypeCode::String), 20, 0, 0};
  char buffer[20];
  QueueDescriptor q{};
  TextQueue() {
    std::memset(buffer, ' ', sizeof buffer);
    q.entry_buffer = buffer;
    q.entry_declaration = declaration;
    q.entry_size = sizeof buffer;
  }
  ~TextQueue() { FREE(q); }
  void add(std::string_view text) {
    std::memset(buffer, ' ', sizeof buffer);
    std::memcpy(buffer, text.data(), std::min(text.size(), sizeof buffer));
    ADD(q);
  }
};

class ListAccept : public AcceptTest {
 protected:
  // A list of 6 rows (2 fixed: heading and blank) at window row 2, then a button.
  void open_list(int entries, uint16_t flags = kFieldAutoLeave, bool short_rows = false) {
    queue_.add("Name      Town");
    queue_.add("");
    for (int i = 1; i <= entries; ++i) queue_.add("Entry " + std::to_string(i) + (i < 10 ? " " : "") + "  T" + std::to_string(i));
    ScreenBuilder s;
    s.screen(10, 30).position(1, 1).field_mode().colour(7);
    s.at(2, 2).list(6, 12, flags).colour(21).colour(22).fixed_entries(2).list_queue(queue_.q, 1, 12);
    if (short_rows) s.list_short_rows();
    s.at(9, 2).button("&Done");
    open(s);
  }
  // The list's rows as shown (screen rows 2..7, columns 2..13).
  std::string row(int r) const { return text(2 + r, 2, 12); }
  TextQueue queue_;
};

TEST_F(ListAccept, DrawsFixedEntriesFromTheFirstColumnAndHighlightsTheChoice) {
  open_list(10);
  EXPECT_EQ(row(0), "ame      Tow");  // first column 1: one character is not shown
  EXPECT_EQ(row(1), "            ");
  EXPECT_EQ(row(2), "ntry 1   T1 ");
  EXPECT_EQ(row(5), "ntry 4   T4 ");
  EXPECT_EQ(attr(4, 2), 22);  // the highlighted entry: slot 1
  EXPECT_EQ(attr(2, 2), 21);  // the heading is never highlighted
  EXPECT_EQ(attr(5, 2), 21);
  EXPECT_EQ(CHOICE(1), 3);
  EXPECT_EQ(FIELD_ROW(1), 2);
  EXPECT_EQ(FIELD_COL(1), 2);
  EXPECT_EQ(FIELD_HEIGHT(1), 6);
  EXPECT_EQ(FIELD_HEIGHT(2), 1);
  EXPECT_EQ(FIELD_ROW(9), 0);
}

TEST_F(ListAccept, KeysMoveTheHighlightAndScroll) {
  struct Case {
    std::vector<uint16_t> words;
    int choice;
    const char* first_row;  // the first scrolling row afterwards
  };
  const Case cases[] = {
      {{b::kDown}, 4, "ntry 1   T1 "},
      {{b::kDown, b::kDown, b::kDown, b::kDown}, 7, "ntry 2   T2 "},  // scrolls at the bottom edge
      {{b::kUp}, 3, "ntry 1   T1 "},                                  // stays at the first entry
      {{b::kPgDn}, 7, "ntry 5   T5 "},
      {{b::kPgDn, b::kPgDn, b::kPgDn}, 12, "ntry 7   T7 "},
      {{b::kCtrlPgDn}, 12, "ntry 7   T7 "},
      {{b::kCtrlPgDn, b::kCtrlPgUp}, 3, "ntry 1   T1 "},
      {{b::kCtrlPgDn, b::kPgUp}, 8, "ntry 3   T3 "},
      {{b::kEnd}, 6, "ntry 1   T1 "},
      {{b::kEnd, b::kHome}, 3, "ntry 1   T1 "},
      {{b::kRight}, 3, "try 1   T1  "},
      {{b::kRight, b::kLeft, b::kLeft}, 3, "ntry 1   T1 "},
  };
  for (const Case& c : cases) {
    close_all_windows();
    accept_reset();
    accept_install();
    FREE(queue_.q);
    open_list(10);
    for (uint16_t w : c.words) key(w, (w == b::kCtrlPgDn || w == b::kCtrlPgUp) ? platform::kShiftCtrl : 0);
    key(b::kEnter);
    ACCEPT();
    EXPECT_EQ(FIELD(), 1);
    EXPECT_EQ(KEYCODE(), 257);
    EXPECT_EQ(CHOICE(1), c.choice) << c.words.size() << " keys, first " << std::hex << c.words[0];
    EXPECT_EQ(row(2), c.first_row) << c.words.size() << " keys, first " << std::hex << c.words[0];
    int hr = CHOICE(1) - int(current_window()->fields[0].top_entry) + 1;
    EXPECT_EQ(attr(4 + hr - 1, 2), 22);
  }
}

TEST_F(ListAccept, OtherKeysEndAcceptWithFlag0002AndTabLeaves) {
  open_list(3);
  key(b::kIns);
  ACCEPT();
  EXPECT_EQ(KEYCODE(), 271);
  EXPECT_EQ(FIELD(), 1);
  EXPECT_EQ(SELECTED(), 1);
  type("x");
  ACCEPT();
  EXPECT_EQ(KEYCODE(), 'x');
  key(0x2000, 0x08);  // Alt+D: the button's hot letter presses it
  ACCEPT();
  EXPECT_EQ(FIELD(), 2);
  SELECT(1);
  key(b::kTab);
  ACCEPT();
  EXPECT_EQ(FIELD(), 1);
  EXPECT_EQ(SELECTED(), 2);
}

TEST_F(ListAccept, ListWithoutTheFlagLeavesOtherKeysToTheLoop) {
  open_list(3, 0);
  key(b::kIns);   // ignored
  type("d");      // a plain hot letter: the list is no entry field
  ACCEPT();
  EXPECT_EQ(FIELD(), 2);
}

TEST_F(ListAccept, EmptyListIsLeftAtOnce) {
  open_list(0);
  ACCEPT();
  EXPECT_EQ(FIELD(), 1);
  EXPECT_EQ(SELECTED(), 2);
  EXPECT_EQ(con_->pending(), 0u);
  SETKEYCODE(key::kShiftTab);
  SELECT(1);
  ACCEPT();
  EXPECT_EQ(SELECTED(), 2);  // previous of 1 wraps to the button
}

TEST_F(ListAccept, ClicksMoveTheHighlightAndADoubleClickSelects) {
  open_list(10);
  con_->push_click(platform::MouseEvent::kLeft, 5, 3, 50);  // screen row 6: the third scrolling row
  con_->push_click(platform::MouseEvent::kLeft, 5, 3, 53);
  ACCEPT();
  EXPECT_EQ(KEYCODE(), 4002);
  EXPECT_EQ(FIELD(), 1);
  EXPECT_EQ(SELECTED(), 2);
  EXPECT_EQ(CHOICE(1), 5);
  SELECT(1);
  con_->push_click(platform::MouseEvent::kLeft, 1, 3, 90);  // the heading: nothing
  con_->push_click(platform::MouseEvent::kLeft, 3, 3, 99);  // the first scrolling row
  key(b::kEnter);
  ACCEPT();
  EXPECT_EQ(CHOICE(1), 3);
}

TEST_F(ListAccept, SelectPositionAndShortRows) {
  open_list(10, kFieldAutoLeave, true);
  EXPECT_EQ(FIELD_HEIGHT(1), 5);
  SELECT(1, 3);
  EXPECT_EQ(CHOICE(1), 5);
  SELECT(1, 99);  // beyond the rows: the last row
  EXPECT_EQ(CHOICE(1), 6);
}

TEST_F(ListAccept, DrawingLeavesTheQueueBufferAndErrorAlone) {
  open_list(5);
  std::memcpy(queue_.buffer, "procedure's own     ", 20);
  post_error(35);
  DISPLAY();
  key(b::kDown);
  key(b::kEnter);
  ACCEPT();
  EXPECT_EQ(std::string(queue_.buffer, 20), "procedure's own     ");
  EXPECT_EQ(ERRORCODE(), 35);
  clear_error();
}

}  // namespace
}  // namespace tolveca::test
