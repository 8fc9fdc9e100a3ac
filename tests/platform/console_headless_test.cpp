// The headless console: scripted input in order, recorded tones and ticks, screen dumps, teletype.
#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/headless_console.h"

namespace tolveca::platform {
namespace {

TEST(HeadlessConsole, ScriptedKeysAndMouseArriveInOrder) {
  HeadlessConsole h;
  h.push_key(0x1E41, kShiftLeft);
  h.push_click(MouseEvent::kLeft, 3, 7, 100);
  h.push_key(bios::kCtrlEnter, kShiftCtrl);
  KeyEvent k;
  MouseEvent m;
  EXPECT_FALSE(h.read_mouse(m));  // a key comes first
  ASSERT_EQ(h.peek_key(k), KeyStatus::kKey);
  ASSERT_EQ(h.read_key(k, -1), KeyStatus::kKey);
  EXPECT_EQ(k, (KeyEvent{0x1E41, kShiftLeft}));
  EXPECT_EQ(h.shift_state(), kShiftLeft);
  EXPECT_EQ(h.read_key(k, 0), KeyStatus::kNone);  // the click is next
  EXPECT_EQ(h.wait_input(-1), KeyStatus::kKey);
  ASSERT_TRUE(h.read_mouse(m));
  EXPECT_EQ(m, (MouseEvent{true, MouseEvent::kLeft, 3, 7, 100}));
  ASSERT_TRUE(h.read_mouse(m));
  EXPECT_FALSE(m.press);
  ASSERT_EQ(h.read_key(k, -1), KeyStatus::kKey);
  EXPECT_EQ(k.word, 0x1C0A);
  EXPECT_EQ(h.shift_state(), kShiftCtrl);
  EXPECT_FALSE(h.closed());
  // The script is used up: a read that would wait means the operator has gone.
  EXPECT_EQ(h.read_key(k, -1), KeyStatus::kClosed);
  EXPECT_TRUE(h.closed());
  EXPECT_EQ(h.peek_key(k), KeyStatus::kClosed);
}

TEST(HeadlessConsole, TimedReadsAdvanceTheClockAndToneIsRecorded) {
  HeadlessConsole h;
  h.set_ticks(1000);
  KeyEvent k;
  EXPECT_EQ(h.read_key(k, 1000), KeyStatus::kNone);
  EXPECT_EQ(h.ticks(), 1019u);  // 18.2 ticks, rounded up
  EXPECT_EQ(h.wait_input(50), KeyStatus::kNone);  // under one tick (54.9 ms)
  EXPECT_EQ(h.ticks(), 1020u);
  h.tone(150, 160);
  ASSERT_EQ(h.tones().size(), 1u);
  EXPECT_EQ(h.tones()[0].frequency_hz, 150);
  EXPECT_EQ(h.tones()[0].duration_ms, 160);
  EXPECT_EQ(h.tones()[0].tick, 1020u);
  h.push_mouse(true, MouseEvent::kRight, 1, 2);  // stamped when read
  h.advance_ticks(5);
  MouseEvent m;
  ASSERT_TRUE(h.read_mouse(m));
  EXPECT_EQ(m.tick, 1025u);
}

TEST(HeadlessConsole, TextTypesAsPcKeys) {
  HeadlessConsole h;
  h.push_text("Ab1\r\x82");
  KeyEvent k;
  std::vector<KeyEvent> got;
  while (h.read_key(k, 0) == KeyStatus::kKey) got.push_back(k);
  EXPECT_EQ(got, (std::vector<KeyEvent>{{0x1E41, kShiftLeft}, {0x3062, 0}, {0x0231, 0}, {0x1C0D, 0}, {0x0082, 0}}));
}

TEST(HeadlessConsole, ScreenDumpAndCells) {
  HeadlessConsole h;
  h.fill(0, 0, 24, 79, ' ', 0x07);
  h.put_cell(2, 3, 219, 0x1E);
  h.put_cell(2, 4, 'x', 0x70);
  h.put_cell(25, 0, 'z', 0x07);   // outside: ignored
  h.put_cell(0, -1, 'z', 0x07);
  EXPECT_EQ(h.cell(2, 3), (Cell{219, 0x1E}));
  EXPECT_EQ(h.cell(99, 99), Cell{});
  EXPECT_EQ(h.row_text(2).substr(3, 2), "\xdbx");
  EXPECT_EQ(h.row_attrs(2).substr(4, 8), "071E7007");
  std::string text = h.screen_text();
  EXPECT_EQ(text.substr(0, 11), "\n\n   █x\n\n");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 24);
  h.set_cursor(40, -3);  // kept on the screen
  EXPECT_EQ(h.cursor_row(), 24);
  EXPECT_EQ(h.cursor_col(), 0);
}

TEST(HeadlessConsole, TeletypeWritesWrapsAndScrolls) {
  HeadlessConsole h;
  h.fill(0, 0, 24, 79, ' ', 0x1F);
  h.set_cursor(0, 0);
  h.teletype("ab\bc\r\nX");
  EXPECT_EQ(h.row_text(0).substr(0, 3), "ac ");
  EXPECT_EQ(h.cell(0, 1).attr, 0x1F);  // the cell keeps its attribute
  EXPECT_EQ(h.row_text(1).substr(0, 1), "X");
  h.teletype('\a');
  EXPECT_EQ(h.tones().size(), 1u);
  // Wrap at the right edge.
  h.set_cursor(3, 79);
  h.teletype("QR");
  EXPECT_EQ(h.cell(3, 79).ch, 'Q');
  EXPECT_EQ(h.cell(4, 0).ch, 'R');
  // A line feed on the last row scrolls everything up one row.
  h.set_cursor(24, 0);
  h.teletype("last\r\n");
  EXPECT_EQ(h.row_text(23).substr(0, 4), "last");
  EXPECT_EQ(h.row_text(0).substr(0, 1), "X");
  EXPECT_EQ(h.row_text(24), std::string(80, ' '));
  EXPECT_EQ(h.cursor_row(), 24);
  EXPECT_EQ(h.cursor_col(), 0);
}

TEST(HeadlessConsole, CurrentConsoleIsProcessWide) {
  Console& fallback = console();
  EXPECT_EQ(fallback.rows(), 25);
  EXPECT_EQ(fallback.cols(), 80);
  HeadlessConsole h;
  set_console(&h);
  console().put_cell(1, 1, 'k', 0x07);
  EXPECT_EQ(h.cell(1, 1).ch, 'k');
  set_console(nullptr);
  EXPECT_EQ(&console(), &fallback);
}

}  // namespace
}  // namespace tolveca::platform
