// End to end: a window built with the builder runs through the accept loop on the terminal console in
// a real terminal (tmux): typed text reaches the variables through their pictures, the list scrolls,
// buttons answer hot letters and clicks, and the screen shows the right characters and colours.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tmux_session.h"

namespace {

using tolveca::test::decode_line;
using tolveca::test::lines_of;
using tolveca::test::ProbeInTmux;
using tolveca::test::Shown;
using tolveca::test::TmuxSession;


class AcceptTmux : public ProbeInTmux {
 protected:
  void SetUp() override { start_probe("accept", TOLVECA_BINARY_DIR "/accept_probe", "READY"); }
  // Sends keys and waits for the probe's next line.
  std::string step(const std::string& keys) {
    size_t n = lines_of(out_).size();
    tmux("send-keys " + keys);
    if (!wait_lines(n + 1)) return "(nothing)";
    return lines_of(out_)[n];
  }
  // The screen rows with their colours; waits until `want` shows on row `row` (0-based).
  std::vector<std::vector<Shown>> screen_when(int row, const std::string& want) {
    std::vector<std::vector<Shown>> rows;
    for (int i = 0; i < 200; ++i) {
      rows.clear();
      std::stringstream ss(tmux("capture-pane -p -e"));
      for (std::string l; std::getline(ss, l);) rows.push_back(decode_line(l));
      if (int(rows.size()) > row) {
        std::string text;
        for (const Shown& s : rows[size_t(row)]) text += s.glyph;
        if (text.find(want) != std::string::npos) return rows;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return rows;
  }
  static std::string text_of(const std::vector<Shown>& row, int col, int n) {
    std::string t;
    for (int i = col; i < col + n && i < int(row.size()); ++i) t += row[size_t(i)].glyph;
    return t;
  }
  // tmux leaves out the colours it takes as default (37 on 40 for light grey on black).
  static int fg(const Shown& s) { return s.fg == 39 ? 37 : s.fg; }
  static int bg(const Shown& s) { return s.bg == 49 ? 40 : s.bg; }

};

TEST_F(AcceptTmux, FormRunsFieldByFieldInATerminal) {
  // The name while it is typed: slot 1 (yellow on green) with the text so far.
  tmux("send-keys -l Smi");
  auto rows = screen_when(1, "Smi");
  ASSERT_GT(rows.size(), 2u);
  EXPECT_EQ(text_of(rows[1], 9, 10), "Smi       ");
  EXPECT_EQ(fg(rows[1][9]), 93);
  EXPECT_EQ(bg(rows[1][9]), 42);
  size_t before = lines_of(out_).size();
  tmux("send-keys -l th");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(lines_of(out_).size(), before);  // still typing: no ACCEPT has ended
  EXPECT_EQ(step("Tab"), "A 1 2 259 name=Smith      amount=0.00 choice=2");

  // The amount through "n$10.2"; left, it shows in slot 0 (bright white on blue).
  EXPECT_EQ(step("-l 1234.5 && tmux -L " + session_->socket() + " send-keys Enter"), "A 2 3 257 name=Smith      amount=1234.50 choice=2");
  rows = screen_when(2, "$1,234.50");
  EXPECT_EQ(text_of(rows[2], 9, 10), " $1,234.50");
  EXPECT_EQ(fg(rows[2][12]), 97);
  EXPECT_EQ(bg(rows[2][12]), 44);
  EXPECT_EQ(text_of(rows[1], 9, 10), "Smith     ");
  EXPECT_EQ(bg(rows[1][9]), 44);

  // The list: heading, four rows; six Downs scroll it by three.
  for (int i = 0; i < 6; ++i) tmux("send-keys Down");
  rows = screen_when(4, "Item 04");
  EXPECT_EQ(text_of(rows[4], 9, 7), "Item");  // the fixed heading stays (capture-pane drops trailing blanks)
  EXPECT_EQ(text_of(rows[5], 9, 7), "Item 04");
  EXPECT_EQ(text_of(rows[8], 9, 7), "Item 07");
  EXPECT_EQ(fg(rows[8][9]), 30);  // the highlight: black on light grey
  EXPECT_EQ(bg(rows[8][9]), 47);
  EXPECT_EQ(bg(rows[7][9]), 40);
  EXPECT_EQ(step("Enter"), "A 3 4 257 name=Smith      amount=1234.50 choice=8");

  // Save by its hot letter while it has the cursor; then Quit by a click (SGR report at row 12,
  // column 21): a click gives 4000 even on a button with a key code of its own.
  EXPECT_EQ(step("s"), "A 4 4 115 name=Smith      amount=1234.50 choice=8");
  rows = screen_when(11, "Save");
  EXPECT_EQ(text_of(rows[11], 9, 7), " Save ▄");
  EXPECT_EQ(text_of(rows[12], 10, 6), "▀▀▀▀▀▀");
  EXPECT_EQ(fg(rows[11][11]), 97);  // Save has the cursor again: slot 1, bright white on cyan
  EXPECT_EQ(bg(rows[11][11]), 46);
  EXPECT_EQ(fg(rows[11][10]), 91);  // its hot letter S in slot 4: light red
  EXPECT_EQ(step("-H 1b 5b 3c 30 3b 32 31 3b 31 32 4d 1b 5b 3c 30 3b 32 31 3b 31 32 6d"),
            "A 5 5 4000 name=Smith      amount=1234.50 choice=8");
  ASSERT_TRUE(wait_lines(7));
  EXPECT_EQ(lines_of(out_).back(), "END");
}

TEST_F(AcceptTmux, EscAndShiftTabGoBackAndTheWindowEndsWhenTheTerminalGoesAway) {
  EXPECT_EQ(step("Tab"), "A 1 2 259 name=           amount=0.00 choice=2");
  EXPECT_EQ(step("Escape"), "A 2 1 256 name=           amount=0.00 choice=2");
  EXPECT_EQ(step("BTab"), "A 1 5 276 name=           amount=0.00 choice=2");
  EXPECT_EQ(step("Escape"), "A 5 5 256 name=           amount=0.00 choice=2");  // Esc is Quit's key
  ASSERT_TRUE(wait_lines(6));
  EXPECT_EQ(lines_of(out_).back(), "END");
}

}  // namespace
