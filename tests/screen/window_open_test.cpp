// OPEN: placement, cells and attributes, shadow, transparency and holes, REPEAT, prompts, the
// window stack and CLOSE, stretching, fatal stops.
#include <gtest/gtest.h>

#include "screen/screen_errors.h"
#include "tests/screen/customer_form.h"
#include "tests/screen/window_fixture.h"

namespace tolveca::test {
namespace {

using WindowOpen = WindowTest;

TEST_F(WindowOpen, CustomerFormOpensWithItsFieldsAndFrame) {
  set_colour_attribute(112, 0x70);
  set_colour_attribute(113, 0x71);
  CustomerVariables v;
  // The builder is loaded directly, not through finish(), so that the addresses recorded by use()
  // are bound and can be compared with those of v below.
  ScreenObject* s = load(customer_form_builder(v));
  std::vector<void*> a = v.addresses();
  OPEN(s);
  Window* w = current_window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->top, 4);
  EXPECT_EQ(w->left, 2);
  EXPECT_EQ(w->height, 19);
  EXPECT_EQ(w->width, 76);
  EXPECT_TRUE(w->shadow);
  EXPECT_EQ(w->accept_mode, 1);
  // Twelve entries and two buttons; a prompt belongs to its field and is not counted.
  ASSERT_EQ(FIELDS(), 14);
  // Field 1 is the skip field, so the first field to start on is 2.
  EXPECT_EQ(w->selected, 2);
  EXPECT_EQ(w->field, 0);
  const Field& msg = w->fields[0];
  // Field positions are kept as 1-based screen positions, not relative to the window: top 4 and
  // field row 3 give row 6.
  EXPECT_EQ(msg.row, 4 + 3 - 1);
  EXPECT_EQ(msg.col, 2 + 24 - 1);
  EXPECT_EQ(msg.width, 30);
  EXPECT_FALSE(msg.prompt.present);
  for (size_t i = 0; i < customer_entries().size(); ++i) {
    const EntrySpec& e = customer_entries()[i];
    // fields[0] is the message field, which customer_entries() does not list, so its entry i is
    // field i + 1. The 3 and 1 added to row and column below are the window's top and left less
    // one.
    const Field& f = w->fields[i + 1];
    EXPECT_EQ(f.kind, element::kEntry);
    EXPECT_EQ(f.row, 3 + e.row) << e.prompt;
    EXPECT_EQ(f.col, 1 + e.col) << e.prompt;
    ASSERT_TRUE(f.prompt.present) << e.prompt;
    EXPECT_EQ(f.prompt.text, e.prompt);
    EXPECT_EQ(f.prompt.row, 3 + e.row);
    EXPECT_EQ(f.prompt.col, 1 + e.prompt_col);
    EXPECT_EQ(f.variable, a[i + 1]);
    EXPECT_EQ(f.type.code, e.type.code) << e.prompt;  // as deduced from the variable
    EXPECT_EQ(f.type.size, e.type.size) << e.prompt;
    EXPECT_EQ(f.flags, kFieldInsert);
  }
  EXPECT_EQ(w->fields[8].width, 5);   // "P#####P"
  // The parentheses inside the P delimiters take up screen columns, so "(###)" is 5 wide.
  EXPECT_EQ(w->fields[10].width, 5);  // "P(###)PB": the trailing B is blank-when-zero
  EXPECT_EQ(w->fields[12].kind, element::kButton);
  EXPECT_EQ(w->fields[12].flags, kFieldRequired);
  EXPECT_EQ(w->fields[13].key_code, 256);
  EXPECT_EQ(w->fields[13].width, 8);  // " &Cancel " without its marker

  // Frame: top row of full blocks, sides from row 2 to 18, bottom of half blocks between two blocks.
  EXPECT_EQ(text(4, 2, 76), std::string(76, char(219)));
  // Screen rows 5 to 21 are window rows 2 to 18, and column 77 is the window's last, 2 + 76 - 1.
  for (int r = 5; r <= 21; ++r) {
    EXPECT_EQ(ch(r, 2), 219) << r;
    EXPECT_EQ(ch(r, 77), 219) << r;
    EXPECT_EQ(attr(r, 2), 0x71);
  }
  EXPECT_EQ(text(22, 2, 76), std::string(1, char(219)) + std::string(74, char(220)) + std::string(1, char(219)));
  // Inside: the window colour; outside: untouched.
  EXPECT_EQ(attr(10, 10), 0x70);
  EXPECT_EQ(ch(10, 10), ' ');
  EXPECT_EQ(attr(3, 10), 0x07);
  // Prompts and entry fields wait for DISPLAY; buttons are drawn at once.
  EXPECT_EQ(text(8, 25, 11), std::string(11, ' '));
  EXPECT_EQ(text(20, 23, 4), " Ok ");
  EXPECT_EQ(text(20, 43, 8), " Cancel ");
  // Shadow: the row below and the column to the right, shifted by one.
  EXPECT_EQ(attr(23, 3), 0x08);
  EXPECT_EQ(attr(23, 78), 0x08);
  EXPECT_EQ(attr(5, 78), 0x08);
  // The shift leaves two corners free: the shadow starts at column 3 below the window and at row 5
  // beside it.
  EXPECT_EQ(attr(23, 2), 0x07);
  EXPECT_EQ(attr(4, 78), 0x07);
  CLOSE(s);
  EXPECT_EQ(open_window_count(), 0);
}

TEST_F(WindowOpen, PlacementBySizeAtAndCentre) {
  // The centred results follow top = (rows - h) / 2 + 1 and left = (cols - w) / 2, neither going
  // below 1. For 8x54 on 25x80 that is 8 + 1 = 9 and 26 / 2 = 13; for 1x80 the left comes out as 0
  // and is raised to 1.
  struct Case {
    const char* what;
    int rows, cols;  // console
    uint8_t h, w;
    int at_row, at_col;  // 0: no AT
    bool centre;
    int top, left;
  } cases[] = {
      {"centred 19x76", 25, 80, 19, 76, 0, 0, false, 4, 2},
      {"centred 8x54", 25, 80, 8, 54, 0, 0, false, 9, 13},
      {"centred 1x80: left 0 becomes 1", 25, 80, 1, 80, 0, 0, false, 13, 1},
      {"taller and wider than the screen", 25, 80, 30, 90, 0, 0, false, 1, 1},
      {"AT", 25, 80, 5, 10, 7, 20, false, 7, 20},
      {"centre overrides AT", 25, 80, 8, 54, 2, 2, true, 9, 13},
      {"centred on 50 lines", 50, 80, 8, 54, 0, 0, false, 22, 13},
  };
  for (const Case& c : cases) {
    use_console(c.rows, c.cols);
    ScreenBuilder b;
    b.screen(c.h, c.w);
    if (c.at_row != 0) b.position(uint8_t(c.at_row), uint8_t(c.at_col));
    // centre() is called after position(), so the case that has both shows which of them wins.
    if (c.centre) b.centre();
    ScreenObject* s = load(b.finish());
    OPEN(s);
    ASSERT_NE(current_window(), nullptr);
    EXPECT_EQ(current_window()->top, c.top) << c.what;
    EXPECT_EQ(current_window()->left, c.left) << c.what;
    CLOSE(s);
  }
}

TEST_F(WindowOpen, PositionFromVariablesAndExplicitSize) {
  uint8_t top = 6, left = 11;
  ScreenBuilder b;
  // A 0 by 0 screen would fill the console; size() overrides that. The builder itself is loaded
  // because position_from() needs its variables bound.
  b.screen(0, 0).size(3, 4).position_from(top, left).colour(0x1F);
  ScreenObject* s = load(b);
  OPEN(s);
  Window* w = current_window();
  EXPECT_TRUE(w->explicit_size);
  EXPECT_EQ(w->top, 6);
  EXPECT_EQ(w->left, 11);
  // Three rows from 6 and four columns from 11 end at (8, 14). The cells one row below and one
  // column to the right must keep the console's 07.
  EXPECT_EQ(attr(6, 11), 0x1F);
  EXPECT_EQ(attr(8, 14), 0x1F);
  EXPECT_EQ(attr(9, 14), 0x07);
  EXPECT_EQ(attr(8, 15), 0x07);
}

TEST_F(WindowOpen, StackRestoresTheScreenBeneathOnClose) {
  // On a blank screen a cell restored wrongly could go unnoticed, so neighbouring cells are made
  // to differ.
  pattern();
  std::vector<platform::Cell> before = snapshot();
  ScreenBuilder a;
  a.screen(10, 30).position(3, 3).shadow().colour(0x17).at(2, 2).string("first");
  ScreenBuilder b;
  // This window covers rows 8 to 13 and columns 20 to 39, overlapping both the first window and
  // its shadow. Closing it therefore has to bring back cells that the first one drew.
  b.screen(6, 20).position(8, 20).shadow().effect(0x94).colour(0x4E).at(1, 1).string("second");
  ScreenObject* sa = load(a.finish());
  ScreenObject* sb = load(b.finish());
  OPEN(sa);
  std::vector<platform::Cell> after_first = snapshot();
  EXPECT_NE(after_first, before);
  OPEN(sb);
  EXPECT_EQ(current_window()->structure, sb);
  EXPECT_EQ(text(8, 20, 6), "second");
  EXPECT_EQ(attr(14, 21), 0x08);  // its shadow
  CLOSE(sb);
  EXPECT_EQ(snapshot(), after_first);
  EXPECT_EQ(current_window()->structure, sa);
  CLOSE(sa);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(current_window(), nullptr);
}

TEST_F(WindowOpen, ClosingALowerWindowClosesThoseAboveIt) {
  pattern();
  std::vector<platform::Cell> before = snapshot();
  ScreenBuilder a, b;
  a.screen(5, 5).position(2, 2);
  b.screen(5, 5).position(4, 4);
  ScreenObject* sa = load(a.finish());
  ScreenObject* sb = load(b.finish());
  OPEN(sa);
  OPEN(sb);
  // The windows overlap, so what was saved under b includes part of a. It has to be put back
  // before what was saved under a, or pieces of a would stay on the screen.
  CLOSE(sa);
  EXPECT_EQ(open_window_count(), 0);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(WindowOpen, WindowWithoutSizeTakesTheScreenAndClosesTheOthers) {
  ScreenBuilder a, full;
  a.screen(5, 5).position(2, 2);
  full.screen(0, 0).colour(0x30);
  ScreenObject* sa = load(a.finish());
  ScreenObject* sf = load(full.finish());
  OPEN(sa);
  OPEN(sf);
  EXPECT_EQ(open_window_count(), 1);
  EXPECT_EQ(current_window()->height, 25);
  EXPECT_EQ(current_window()->width, 80);
  EXPECT_EQ(attr(1, 1), 0x30);
  EXPECT_EQ(attr(25, 80), 0x30);
}

TEST_F(WindowOpen, TransparentWindowWithPaintHoles) {
  ScreenBuilder under;
  under.screen(25, 80).colour(0x1E).at(5, 5).string("UNDERNEATH");
  ScreenObject* su = load(under.finish());
  OPEN(su);
  ScreenBuilder over;
  // Transparent, so the area is not cleared; PAINTs give the new colour except through the hole.
  over.screen(10, 20).position(3, 3).transparent();
  // This PAINT covers the whole window. The one after it cuts a hole at window (3, 3), which is
  // screen (5, 5), six columns wide. The hole shows the cells beneath the window, not the colour
  // just painted, so "UNDERN" survives and "EATH" is blanked.
  over.at(1, 1).paint(10, 20).colour(0x2F);
  over.at(3, 3).paint(1, 6).keep();
  ScreenObject* so = load(over.finish());
  OPEN(so);
  EXPECT_EQ(text(5, 5, 6), "UNDERN");
  EXPECT_EQ(attr(5, 5), 0x1E);
  EXPECT_EQ(text(5, 11, 4), "    ");
  EXPECT_EQ(attr(5, 11), 0x2F);
  EXPECT_EQ(attr(3, 3), 0x2F);
  // Without the PAINT the transparent window leaves the underlying cells as they were.
  ScreenBuilder clear_over;
  clear_over.screen(3, 20).position(5, 1).transparent();
  // The first overlay blanked the last four letters; closing it brings them back before the next
  // window opens over them.
  CLOSE(so);
  ScreenObject* sc = load(clear_over.finish());
  OPEN(sc);
  EXPECT_EQ(text(5, 5, 10), "UNDERNEATH");
  CLOSE(sc);
  // A window colour after 86 cancels the transparency.
  ScreenBuilder cancelled;
  cancelled.screen(3, 20).position(5, 1).transparent().colour(0x40);
  ScreenObject* sx = load(cancelled.finish());
  OPEN(sx);
  EXPECT_EQ(text(5, 5, 10), std::string(10, ' '));
  EXPECT_EQ(attr(5, 5), 0x40);
}

TEST_F(WindowOpen, RepeatDrawsFramesAndPromptsAttachToTheNextField) {
  ScreenBuilder b;
  b.screen(19, 76).position(4, 2);
  // The positions inside the group are those of the first copy. Each further copy lies one row
  // lower, so 17 copies starting at row 2 reach row 18.
  b.at(2, 1).repeat(17, 1).at(2, 1).string("|").at(2, 76).string("|").end();
  b.at(3, 3).repeat(2, 3).step(0, 5).string("ab").end();  // step 0 reads as 1
  // A prompt waits for the next field, and a later prompt replaces one still waiting. The entry
  // takes "&Kept:" and uses it up, so the entry on row 6 has none.
  b.at(5, 2).prompt("Lost:").at(5, 10).prompt("&Kept:").at(5, 20).entry("s5");
  b.at(6, 20).entry("s5");
  ScreenObject* s = load(b.finish());
  OPEN(s);
  for (int r = 2; r <= 18; ++r) {
    EXPECT_EQ(ch(3 + r, 2), '|') << r;
    EXPECT_EQ(ch(3 + r, 77), '|') << r;
  }
  EXPECT_EQ(ch(4, 2), ' ');
  EXPECT_EQ(ch(22, 2), ' ');
  EXPECT_EQ(text(6, 4, 12), "ab   ab   ab");
  EXPECT_EQ(text(7, 4, 12), "ab   ab   ab");
  Window* w = current_window();
  ASSERT_EQ(FIELDS(), 2);
  EXPECT_EQ(w->fields[0].prompt.text, "&Kept:");
  EXPECT_FALSE(w->fields[1].prompt.present);
  DISPLAY();
  EXPECT_EQ(text(8, 11, 5), "Kept:");  // hot marker not shown
  EXPECT_EQ(text(8, 3, 5), "     ");   // the first prompt is never shown
}

TEST_F(WindowOpen, FieldsInsideARepeatShowSuccessiveElements) {
  char names[3][4] = {{'a', 'b', 'c', 'd'}, {'e', 'f', 'g', 'h'}, {'i', 'j', 'k', 'l'}};
  char shared[4] = {'z', 'z', 'z', 'z'};
  ScreenBuilder b;
  b.screen(10, 30).position(1, 1);
  // names has one element for each of the three copies. The group after it uses kFieldShared,
  // which makes both its copies show the same variable instead of moving on to a next element.
  b.at(2, 2).repeat(3, 1).entry("s4").use(names).end();  // one element per copy
  b.at(2, 10).repeat(2, 1).step(2, 1).entry("s4", kFieldShared).use(shared).end();
  ScreenObject* s = load(b);
  OPEN(s);
  ASSERT_EQ(FIELDS(), 5);
  DISPLAY();
  EXPECT_EQ(text(2, 2, 4), "abcd");
  EXPECT_EQ(text(3, 2, 4), "efgh");
  EXPECT_EQ(text(4, 2, 4), "ijkl");
  EXPECT_EQ(text(2, 10, 4), "zzzz");
  EXPECT_EQ(text(4, 10, 4), "zzzz");
  // Repetitions count from 0, so the third copy has number 2.
  EXPECT_EQ(current_window()->fields[2].repetition, 2);
}

TEST_F(WindowOpen, StretchingWindowGrowsOnTallerScreens) {
  use_console(30, 80);
  ScreenBuilder b;
  // The console has 5 rows more than 25, and the window grows by them from 20 to 25. Text beyond
  // row 10 moves down by 5, from 12 to 17, while row 5 stays. The list gains the same 5 rows, from
  // 4 to 9.
  b.screen(20, 40).position(1, 1).stretch(10);
  b.at(5, 1).string("above");
  b.at(12, 1).string("below");
  b.at(6, 1).list(4, 10, kFieldAutoLeave);
  ScreenObject* s = load(b.finish());
  OPEN(s);
  EXPECT_EQ(current_window()->height, 25);
  EXPECT_EQ(text(5, 1, 5), "above");
  EXPECT_EQ(text(17, 1, 5), "below");
  EXPECT_EQ(current_window()->fields[0].height, 9);
}

TEST_F(WindowOpen, PStringZeroBytesBecomeBlanks) {
  // Byte 0 is the length, here 2. OPEN changes the variable itself, before any DISPLAY: the zeros
  // behind "hi" turn into blanks and the length stays as it was.
  PStr<6> p{{2, 'h', 'i', 0, 0, 0}};
  ScreenBuilder b;
  b.screen(3, 10).at(1, 1).entry("s5").use(p);
  ScreenObject* s = load(b);
  OPEN(s);
  EXPECT_EQ(p.bytes[3], ' ');
  EXPECT_EQ(p.bytes[5], ' ');
  EXPECT_EQ(p.bytes[0], 2);
}

TEST_F(WindowOpen, HooksSeeTheCurrentWindowChange) {
  // Being static, the log can be used by the lambdas without a capture. It also outlives the test
  // body, so it is cleared in case the test runs again in the same process.
  static std::vector<std::string> log;
  log.clear();
  WindowHooks h;
  h.activate = [](Window& w) { log.push_back("on " + w.name); };
  h.deactivate = [](Window& w) { log.push_back("off " + w.name); };
  set_window_hooks(h);
  ScreenBuilder a, b;
  a.screen(5, 5).name("A").alert(2049, 2050);
  b.screen(5, 5).name("B");
  ScreenObject* sa = load(a.finish());
  ScreenObject* sb = load(b.finish());
  OPEN(sa);
  // The two key codes given to alert() are one range and make one entry.
  EXPECT_EQ(current_window()->alerts.size(), 1u);
  OPEN(sb);
  CLOSE(sb);
  CLOSE(sa);
  // The old window is told before the new one: opening B logs "off A" and then "on B". Closing B
  // makes A current again, hence the second "on A".
  EXPECT_EQ(log, (std::vector<std::string>{"on A", "off A", "on B", "off B", "on A", "off A"}));
}

// The owner of a window: when it goes it puts a kept colour table back and closes the window if it
// is open, with any window above it; a move hands the window over (one close, one disposal, which
// the sanitizer checks), a move over an owner discards what that owner had, and release hands the
// structure out untouched.
TEST_F(WindowOpen, AWindowHandleClosesItsWindowAndPutsTheColourTableBackWhenItGoes) {
  ScreenBuilder b, above;
  b.screen(4, 12).position(3, 5).colour(20);
  above.screen(2, 6).position(4, 6).colour(21);
  pattern();
  const std::vector<platform::Cell> before = snapshot();
  set_colour_attribute(20, 0x1E);
  ScreenObject* top = nullptr;
  {
    WindowHandle moved;
    {
      WindowHandle window = b.build();
      window.keep_colour_table();
      set_colour_attribute(20, 0x4F);  // the window's own colours, in force while it is up
      window.open();
      EXPECT_EQ(attr(3, 5), 0x4F);
      moved = std::move(window);
      EXPECT_FALSE(window);
    }
    EXPECT_TRUE(moved.is_open());
    WindowHandle over = above.build();
    over.open();
    top = over.release();  // still open: closing the window below closes it too
    EXPECT_EQ(open_window_count(), 2);
  }
  EXPECT_EQ(open_window_count(), 0);
  EXPECT_EQ(window_of(top), nullptr);
  dispose_structure(top);
  EXPECT_EQ(colour_attribute(20), 0x1E);
  EXPECT_TRUE(snapshot() == before);

  WindowHandle first = b.build();
  first.open();
  first = above.build();  // the first window is closed and discarded
  EXPECT_EQ(open_window_count(), 0);
  EXPECT_FALSE(first.is_open());
  ScreenObject* kept = first.release();
  EXPECT_FALSE(first);
  OPEN(kept);
  EXPECT_EQ(open_window_count(), 1);
  CLOSE(kept);
  dispose_structure(kept);
}

using WindowOpenDeath = WindowTest;

TEST_F(WindowOpenDeath, FatalStops) {
  // Header and stream fit, E and L both being 6, so the loader accepts the bytes. The unknown
  // element 73 is only met when OPEN decodes them.
  EXPECT_EXIT(
      {
        std::vector<uint8_t> st(10, 0);
        st[0] = st[2] = 6;
        st[4] = 0x60;
        st[5] = st[6] = 5;
        st[7] = 0x73;  // no element
        ScreenObject* s = load_structure(st);
        OPEN(s);
      },
      ::testing::ExitedWithCode(255), "Invalid Screen Structure");
  // Stretching also works downwards: 20 rows are 5 fewer than 25, so row 3, which lies beyond
  // stretch row 2, would become -2.
  EXPECT_EXIT(
      {
        use_console(20, 80);
        ScreenBuilder b;
        b.screen(10, 10).stretch(2).at(3, 1).string("x");
        ScreenObject* s = load_structure(b.finish());
        OPEN(s);
      },
      ::testing::ExitedWithCode(255), "Invalid ROW is screen structure");
  // In graphics mode 26 rows on a 25-row console are fatal, whereas the placement test opens a
  // 30x90 window in text mode at (1, 1).
  EXPECT_EXIT(
      {
        set_graphics_mode(true);
        ScreenBuilder b;
        b.screen(26, 80);
        ScreenObject* s = load_structure(b.finish());
        OPEN(s);
      },
      ::testing::ExitedWithCode(255), "Larger than the Physical Screen Size");
}

}  // namespace
}  // namespace tolveca::test
