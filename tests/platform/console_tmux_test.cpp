// End to end: the terminal console in a real terminal (tmux), driven by send-keys and read back with
// capture-pane.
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

class TmuxProbe : public ProbeInTmux {
 protected:
  void SetUp() override { start_probe("console", TOLVECA_BINARY_DIR "/console_probe", "READY 25 80"); }
};

TEST_F(TmuxProbe, KeysArriveAsTheChartsKeyWords) {
  struct Case {
    const char* send;  // send-keys arguments
    const char* want;  // what the probe writes
  };
  const Case cases[] = {
      {"Enter", "K 1C0D 00"},     {"Tab", "K 0F09 00"},       {"BTab", "K 0F00 02"},
      {"Escape", "K 011B 00"},    {"C-j", "K 1C0A 04"},       {"C-Enter", "K 1C0A 04"},
      {"M-Escape", "K 011B 04"},  {"C-Escape", "K 011B 04"},  {"M-l", "K 2600 08"},
      {"M-L", "K 2600 0A"},       {"F1", "K 3B00 00"},        {"S-F1", "K 5400 02"},
      {"F12", "K 8600 00"},       {"Up", "K 48E0 00"},        {"Down", "K 50E0 00"},
      {"PPage", "K 49E0 00"},     {"NPage", "K 51E0 00"},     {"C-PPage", "K 84E0 04"},
      {"C-NPage", "K 76E0 04"},   {"IC", "K 52E0 00"},        {"DC", "K 53E0 00"},
      {"Home", "K 47E0 00"},      {"End", "K 4FE0 00"},       {"BSpace", "K 0E08 00"},
      {"Space", "K 3920 00"},     {"a", "K 1E61 00"},         {"A", "K 1E41 02"},
      {"C-a", "K 1E01 04"},       {"M-1", "K 7800 08"},       {"-l é", "K 0082 00"},
  };
  size_t n = lines_of(out_).size();
  for (const Case& c : cases) {
    tmux(std::string("send-keys ") + c.send);
    ASSERT_TRUE(wait_lines(n + 1)) << c.send << ": nothing arrived";
    std::vector<std::string> l = lines_of(out_);
    EXPECT_EQ(l[n], c.want) << c.send;
    n = l.size();
  }
  // Mouse reports, sent as the bytes a terminal sends for a left click at row 3, column 5.
  tmux("send-keys -H 1b 5b 3c 30 3b 35 3b 33 4d 1b 5b 3c 30 3b 35 3b 33 6d");
  ASSERT_TRUE(wait_lines(n + 2));
  std::vector<std::string> l = lines_of(out_);
  EXPECT_EQ(l[n], "M P 0 2 4");
  EXPECT_EQ(l[n + 1], "M R 0 2 4");
  // The terminal goes away: the probe sees the console closed and ends on its own.
  tmux("kill-server");
  ASSERT_TRUE(wait_lines(n + 3));
  EXPECT_EQ(lines_of(out_)[n + 2], "CLOSED");
}


TEST_F(TmuxProbe, CellsAppearWithTheirCharactersAndColours) {
  std::vector<std::string> rows;
  std::stringstream ss(tmux("capture-pane -p -e"));
  for (std::string l; std::getline(ss, l);) rows.push_back(l);
  ASSERT_GE(rows.size(), 25u);
  struct Expect {
    int row, col;
    const char* glyph;
    int fg, bg;
  };
  const Expect cells[] = {
      {0, 0, "P", 97, 44},  {0, 4, "E", 97, 44},  {1, 0, "█", 93, 41},  {1, 1, "▄", 93, 41},
      {1, 2, "▀", 93, 41},  {1, 3, "√", 93, 41},  {1, 4, "►", 93, 41},  {1, 5, "◄", 93, 41},
      {1, 6, "╔", 93, 41},  {1, 7, "═", 93, 41},  {1, 12, "─", 93, 41}, {1, 13, "│", 93, 41},
      {1, 14, " ", 93, 41}, {2, 0, "B", 30, 101}, {3, 0, "G", 92, 40},  {3, 6, "C", 36, 40},
      {3, 11, "B", 33, 44}, {24, 79, "Z", 30, 47},
  };
  for (const Expect& e : cells) {
    std::vector<Shown> line = decode_line(rows[e.row]);
    ASSERT_GT(line.size(), size_t(e.col)) << "row " << e.row;
    const Shown& s = line[e.col];
    EXPECT_EQ(s.glyph, e.glyph) << e.row << "," << e.col;
    // tmux leaves out the colours it takes as default (37 on 40 for our light grey on black).
    EXPECT_EQ(s.fg == 39 ? 37 : s.fg, e.fg) << e.row << "," << e.col;
    EXPECT_EQ(s.bg == 49 ? 40 : s.bg, e.bg) << e.row << "," << e.col;
  }

  // A smaller terminal shows the notice; back at 80 × 25 the screen is drawn again.
  tmux("resize-window -x 70 -y 20");
  std::string small;
  for (int i = 0; i < 100 && small.find("too small") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tmux("send-keys x");  // the probe redraws when it next waits for input
    small = tmux("capture-pane -p");
  }
  EXPECT_NE(small.find("Screen too small: 80 x 25 needed, now 70 x 20"), std::string::npos) << small;
  tmux("resize-window -x 80 -y 25");
  std::string again;
  for (int i = 0; i < 100 && again.find("PROBE") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tmux("send-keys x");
    again = tmux("capture-pane -p");
  }
  EXPECT_EQ(again.substr(0, 5), "PROBE");
}

}  // namespace
