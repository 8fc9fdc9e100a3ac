// Frame writer (cells to terminal bytes) and the CP437 table.
#include <gtest/gtest.h>
#include <iconv.h>

#include <random>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/term_output.h"

namespace tolveca::platform {
namespace {

// A small terminal that understands what the writer may send: CUP, CUF, ED 2, SGR (kept as the raw
// sequence), DECTCEM, DECSCUSR and UTF-8 text. Anything else fails the test.
struct Model {
  int rows, cols;
  std::vector<std::string> glyph, pen;
  int r = 0, c = 0;
  bool cursor_on = true;
  int shape = 0;
  std::string cur_pen = "\x1b[0m";
  Model(int rows_, int cols_) : rows(rows_), cols(cols_), glyph(size_t(rows_) * cols_, " "), pen(glyph.size(), "") {}

  void apply(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
      if (s[i] == '\x1b') {
        ASSERT_LT(i + 1, s.size());
        ASSERT_EQ(s[i + 1], '[') << "only CSI is expected";
        size_t j = i + 2;
        while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E)) ++j;
        ASSERT_LT(j, s.size());
        std::string body = s.substr(i + 2, j - i - 2);
        char f = s[j];
        if (f == 'H') {
          int a = 1, b = 1;
          sscanf(body.c_str(), "%d;%d", &a, &b);
          r = a - 1;
          c = b - 1;
        } else if (f == 'C') {
          c += body.empty() ? 1 : std::stoi(body);
        } else if (f == 'J') {
          ASSERT_EQ(body, "2");
          for (auto& g : glyph) g = " ";
          for (auto& p : pen) p = cur_pen;
        } else if (f == 'm') {
          cur_pen = s.substr(i, j - i + 1);
        } else if (f == 'h' || f == 'l') {
          ASSERT_EQ(body, "?25");
          cursor_on = f == 'h';
        } else if (f == 'q') {
          shape = std::stoi(body);
        } else {
          FAIL() << "unexpected sequence " << body << f;
        }
        i = j + 1;
        continue;
      }
      ASSERT_GE(static_cast<uint8_t>(s[i]), 0x20) << "control character in output";
      size_t n = 1;
      uint8_t b = static_cast<uint8_t>(s[i]);
      if (b >= 0xF0) n = 4;
      else if (b >= 0xE0) n = 3;
      else if (b >= 0xC0) n = 2;
      ASSERT_TRUE(r >= 0 && r < rows && c >= 0 && c < cols) << "write outside the terminal at " << r << "," << c;
      glyph[size_t(r) * cols + c] = s.substr(i, n);
      pen[size_t(r) * cols + c] = cur_pen;
      ++c;
      i += n;
    }
  }
};

std::string utf8_of(uint8_t ch) {
  std::string s;
  append_cp437_utf8(s, ch);
  return s;
}

// The model shows exactly the cells (glyph and SGR) in its top-left 80 × 25, and blanks elsewhere.
void expect_shows(const Model& m, const std::vector<Cell>& cells, bool colour, bool blink) {
  for (int r = 0; r < m.rows; ++r)
    for (int c = 0; c < m.cols; ++c) {
      size_t at = size_t(r) * m.cols + c;
      if (r < 25 && c < 80) {
        const Cell& cell = cells[size_t(r) * 80 + c];
        // Monochrome hides a cell whose foreground, intensity included, is its background.
        bool hidden = !colour && (cell.attr & 0x0F) == ((cell.attr >> 4) & (blink ? 0x07 : 0x0F));
        ASSERT_EQ(m.glyph[at], utf8_of(hidden ? ' ' : cell.ch)) << r << "," << c;
        ASSERT_EQ(m.pen[at], sgr_for_attr(cell.attr, colour, blink)) << r << "," << c;
      } else {
        ASSERT_EQ(m.glyph[at], " ") << "outside the screen at " << r << "," << c;
      }
    }
}

TEST(FrameWriter, ColoursBecomeSgr) {
  struct Case {
    uint8_t attr;
    bool colour, blink;
    const char* sgr;
  };
  const Case cases[] = {
      {0x07, true, false, "\x1b[0;37;40m"},      // light grey on black
      {0x1F, true, false, "\x1b[0;97;44m"},      // white on blue: blue is ANSI 4
      {0x4E, true, false, "\x1b[0;93;41m"},      // yellow on red: red is ANSI 1
      {0x03, true, false, "\x1b[0;36;40m"},      // cyan
      {0x06, true, false, "\x1b[0;33;40m"},      // brown is ANSI yellow
      {0x09, true, false, "\x1b[0;94;40m"},      // light blue
      {0x0C, true, false, "\x1b[0;91;40m"},      // light red
      {0x25, true, false, "\x1b[0;35;42m"},      // magenta on green
      {0x70, true, false, "\x1b[0;30;47m"},
      {0xC0, true, false, "\x1b[0;30;101m"},     // bright red background
      {0xF1, true, false, "\x1b[0;34;107m"},     // blue on white
      {0xC0, true, true, "\x1b[0;30;41;5m"},     // the same attribute blinking
      {0x07, false, false, "\x1b[0m"},
      {0x0F, false, false, "\x1b[0;1m"},
      {0x70, false, false, "\x1b[0;7m"},
      {0x01, false, false, "\x1b[0;4m"},
      {0x09, false, false, "\x1b[0;4;1m"},
      {0x87, false, true, "\x1b[0;5m"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sgr_for_attr(c.attr, c.colour, c.blink), c.sgr) << std::hex << int(c.attr) << c.colour << c.blink;
}

TEST(FrameWriter, RepeatedFrameWritesNothingAndOneCellWritesLittle) {
  FrameWriter w;
  std::vector<Cell> cells(80 * 25);
  CursorState cur{3, 4, true, 6, 7};
  Model m(25, 80);
  std::string first = w.render(cells, cur);
  EXPECT_NE(first.find("\x1b[2J"), std::string::npos);
  m.apply(first);
  EXPECT_TRUE(w.render(cells, cur).empty());

  cells[10 * 80 + 40] = Cell{219, 0x1E};
  std::string one = w.render(cells, cur);
  m.apply(one);
  expect_shows(m, cells, true, true);
  EXPECT_LT(one.size(), 50u) << one;
  EXPECT_EQ(one.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(one.find("\x1b[11;41H"), std::string::npos);
  EXPECT_EQ(m.r, 3);
  EXPECT_EQ(m.c, 4);
  EXPECT_TRUE(m.cursor_on);
  EXPECT_TRUE(w.render(cells, cur).empty());

  // Moving or hiding the cursor alone writes only the cursor.
  cur.row = 20;
  std::string moved = w.render(cells, cur);
  EXPECT_EQ(moved, "\x1b[21;5H");
  cur.visible = false;
  EXPECT_EQ(w.render(cells, cur), "\x1b[?25l");
  EXPECT_TRUE(w.render(cells, cur).empty());
  cur.visible = true;
  cur.start = 0;  // a block cursor
  m.apply(w.render(cells, cur));
  EXPECT_EQ(m.shape, 2);
  EXPECT_TRUE(m.cursor_on);
}

// Random frames through the model terminal: whatever the writer skips, the terminal must end up
// showing exactly the cells, in terminals of the right size and larger.
TEST(FrameWriter, RandomFramesReachTheTerminalExactly) {
  for (int variant = 0; variant < 4; ++variant) {
    bool colour = variant != 1, blink = variant == 2;
    int trows = variant == 3 ? 40 : 25, tcols = variant == 3 ? 132 : 80;
    FrameWriter w;
    w.set_colour(colour);
    w.set_blink(blink);
    w.set_terminal_size(trows, tcols);
    Model m(trows, tcols);
    std::vector<Cell> cells(80 * 25);
    std::mt19937 rng(7 + variant);
    CursorState cur;
    for (int frame = 0; frame < 150; ++frame) {
      int changes = frame % 10 == 0 ? 2000 : int(rng() % 40);
      for (int k = 0; k < changes; ++k) {
        size_t at = rng() % cells.size();
        // Few attributes and characters, so that runs and gaps of equal cells occur.
        cells[at] = Cell{static_cast<uint8_t>("ab \xdb\xc4\x00\x10"[rng() % 7]),
                         static_cast<uint8_t>((const uint8_t[]){0x07, 0x1F, 0x70, 0xC4, 0x11}[rng() % 5])};
      }
      if (frame == 75) w.invalidate();
      cur.row = int(rng() % 25);
      cur.col = int(rng() % 80);
      cur.visible = rng() % 3 != 0;
      m.apply(w.render(cells, cur));
      ASSERT_NO_FATAL_FAILURE(expect_shows(m, cells, colour, blink)) << "variant " << variant << " frame " << frame;
      if (cur.visible) {
        ASSERT_EQ(m.r, cur.row);
        ASSERT_EQ(m.c, cur.col);
      }
      ASSERT_EQ(m.cursor_on, cur.visible);
    }
  }
}

TEST(FrameWriter, SmallTerminalShowsANoticeUntilItIsLargeEnough) {
  FrameWriter w;
  std::vector<Cell> cells(80 * 25, Cell{'x', 0x1F});
  CursorState cur;
  Model m(25, 80);
  m.apply(w.render(cells, cur));
  w.set_terminal_size(24, 80);
  std::string notice = w.render(cells, cur);
  EXPECT_NE(notice.find("Screen too small: 80 x 25 needed, now 80 x 24"), std::string::npos);
  EXPECT_EQ(notice.find('x'), notice.find("x 25"));  // no screen cell drawn, only the notice
  EXPECT_TRUE(w.render(cells, cur).empty());
  cells[0] = Cell{'y', 0x07};
  EXPECT_TRUE(w.render(cells, cur).empty());

  // Every size change while too small writes the notice again, for the new size, on a cleared screen.
  const int sizes[][2] = {{20, 60}, {22, 70}, {22, 71}, {10, 40}};
  for (const auto& sz : sizes) {
    w.set_terminal_size(sz[0], sz[1]);
    Model small(sz[0], sz[1]);
    for (auto& g : small.glyph) g = "#";  // what the terminal showed before
    small.apply(w.render(cells, cur));
    std::string want = "Screen too small: 80 x 25 needed, now " + std::to_string(sz[1]) + " x " + std::to_string(sz[0]);
    std::string shown;
    for (int c = 0; c < sz[1] && c < int(want.size()); ++c) shown += small.glyph[c];
    EXPECT_EQ(shown, want.substr(0, shown.size()));
    for (size_t k = want.size(); k < small.glyph.size(); ++k) ASSERT_EQ(small.glyph[k], " ") << k;
    EXPECT_TRUE(w.render(cells, cur).empty());
  }
  w.set_terminal_size(30, 90);
  Model big(30, 90);
  big.apply(w.render(cells, cur));
  expect_shows(big, cells, true, true);
}

// A monochrome terminal blanks the cells whose foreground is their background, intensity included:
// dark grey on black (08) is bold text there, not a hidden cell.
TEST(FrameWriter, MonochromeHidesOnlyForegroundEqualToBackground) {
  struct Case {
    uint8_t attr;
    bool blink;
    const char* shown;
  };
  const Case cases[] = {
      {0x08, false, "A"}, {0x08, true, "A"}, {0x00, false, " "}, {0x77, false, " "},
      {0xFF, false, " "}, {0xF7, false, "A"}, {0xF7, true, " "},  // blinking: bit 7 is not background
      {0x07, false, "A"}, {0x70, false, "A"},
  };
  for (const Case& c : cases) {
    FrameWriter w;
    w.set_colour(false);
    w.set_blink(c.blink);
    std::vector<Cell> cells(80 * 25);
    cells[0] = Cell{'A', c.attr};
    Model m(25, 80);
    m.apply(w.render(cells, CursorState{}));
    EXPECT_EQ(m.glyph[0], c.shown) << std::hex << int(c.attr) << " blink " << c.blink;
  }
}

TEST(Cp437, NamedGlyphs) {
  struct G {
    uint8_t ch;
    const char* utf8;
  };
  const G glyphs[] = {{219, "█"}, {220, "▄"}, {223, "▀"}, {251, "√"}, {16, "►"}, {17, "◄"},
                      {196, "─"}, {179, "│"}, {218, "┌"}, {191, "┐"}, {192, "└"}, {217, "┘"},
                      {205, "═"}, {186, "║"}, {201, "╔"}, {187, "╗"}, {200, "╚"}, {188, "╝"},
                      {0, " "},   {'A', "A"}, {1, "☺"},   {127, "⌂"}, {176, "░"}, {225, "ß"}};
  for (const G& g : glyphs) EXPECT_EQ(utf8_of(g.ch), g.utf8) << int(g.ch);
  EXPECT_EQ(cp437_to_utf8(std::string("\xc9\xcd\xbb", 3)), "╔═╗");
}

// The upper half against the C library's own conversion table for the code page.
TEST(Cp437, UpperHalfAgreesWithIconvAndRoundTrips) {
  iconv_t cd = iconv_open("UTF-8", "CP437");
  if (cd == (iconv_t)-1) GTEST_SKIP() << "the C library has no CP437 converter";
  for (int ch = 128; ch < 256; ++ch) {
    char in[1] = {static_cast<char>(ch)};
    char out[8] = {};
    char* ip = in;
    char* op = out;
    size_t il = 1, ol = sizeof out;
    ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), size_t(-1)) << ch;
    EXPECT_EQ(std::string(out, op), utf8_of(static_cast<uint8_t>(ch))) << ch;
    EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(static_cast<uint8_t>(ch))), ch) << ch;
  }
  iconv_close(cd);
  EXPECT_EQ(unicode_to_cp437(U'A'), 'A');
  EXPECT_EQ(unicode_to_cp437(U'€'), -1);
  EXPECT_EQ(unicode_to_cp437(U'☺'), -1);   // picture glyphs are not typed text
  EXPECT_EQ(unicode_to_cp437(U'\t'), -1);
  EXPECT_EQ(unicode_to_cp437(U'β'), 0xE1);  // look-alike of sharp s
}

}  // namespace
}  // namespace tolveca::platform
