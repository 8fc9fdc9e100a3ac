// DISPLAY with value images, ENABLE/DISABLE, colour slots and hot letters, SETSTRING, the colour table.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/screen/customer_form.h"
#include "tests/screen/window_fixture.h"

namespace tolveca::test {
namespace {

using WindowDisplay = WindowTest;

TEST_F(WindowDisplay, CustomerFormShowsPromptsAndValues) {
  CustomerVariables v;
  ScreenObject* s = load(customer_form_builder(v));
  std::memcpy(v.first, "Ann", 3);
  v.zip = 2134;
  v.phone = 5551234;
  v.area_code = 0;
  OPEN(s);
  DISPLAY(0, 0);
  EXPECT_EQ(text(8, 25, 11), "First Name:");
  EXPECT_EQ(attr(8, 25), 4);  // prompt slot 0, identity colour table
  EXPECT_EQ(text(8, 37, 15), "Ann            ");
  EXPECT_EQ(attr(8, 37), 8);
  EXPECT_EQ(text(15, 37, 5), "02134");
  EXPECT_EQ(text(18, 37, 8), "555-1234");
  EXPECT_EQ(text(17, 37, 5), "     ");  // area code 0 is blank when zero
  EXPECT_EQ(text(10, 18, 18), "Company/Full Name:");
  for (const Field& f : current_window()->fields) EXPECT_TRUE(f.image_valid);
}

TEST_F(WindowDisplay, UnchangedImagesAreNotRedrawn) {
  char name[8] = {'A', 'l', 'p', 'h', 'a', ' ', ' ', ' '};
  ScreenBuilder b;
  b.screen(5, 20).position(1, 1).at(2, 2).entry("s8").colour(8).use(name);
  ScreenObject* s = load(b);
  OPEN(s);
  DISPLAY();
  EXPECT_EQ(text(2, 2, 8), "Alpha   ");
  // Something else writes over the field; the variable is unchanged, so DISPLAY leaves it.
  con_->put_cell(1, 1, 'X', 0x4F);
  DISPLAY();
  EXPECT_EQ(ch(2, 2), 'X');
  // A changed variable is drawn again.
  name[0] = 'B';
  DISPLAY();
  EXPECT_EQ(text(2, 2, 8), "Blpha   ");
  EXPECT_EQ(attr(2, 2), 8);
  // ENABLE forgets the image and redraws even when nothing changed.
  con_->put_cell(1, 1, 'X', 0x4F);
  ENABLE(1, 1);
  EXPECT_EQ(ch(2, 2), 'B');
}

TEST_F(WindowDisplay, DisableDrawsSlotTwoAndRangesCoverEveryField) {
  CustomerVariables v;
  ScreenObject* s = load(customer_form_builder(v));
  OPEN(s);
  DISPLAY();
  DISABLE(1, 0);
  for (const Field& f : current_window()->fields) EXPECT_FALSE(f.enabled);
  EXPECT_EQ(attr(8, 25), 40);  // prompt slot 2
  EXPECT_EQ(attr(8, 37), 38);  // entry slot 2
  EXPECT_EQ(attr(20, 24), 39); // button slot 2, hot letter too
  ENABLE(13, 14);
  ENABLE(1, 1);
  std::vector<bool> enabled;
  for (const Field& f : current_window()->fields) enabled.push_back(f.enabled);
  std::vector<bool> expected(14, false);
  expected[0] = expected[12] = expected[13] = true;
  EXPECT_EQ(enabled, expected);
  EXPECT_EQ(attr(20, 24), 19);  // hot letter "O" back in slot 3
  EXPECT_EQ(attr(20, 23), 17);
  // Ranges: last beyond the count means the last field; first 0 means 1.
  DISABLE(14, 99);
  EXPECT_FALSE(current_window()->fields[13].enabled);
  DISABLE(0, 1);
  EXPECT_FALSE(current_window()->fields[0].enabled);
}

TEST_F(WindowDisplay, ColourSlotsFollowTheTableAndFallBack) {
  set_colour_attribute(8, 0x1F);
  set_colour_attribute(50, 0x5A);
  char t[3] = {'a', 'b', 'c'};
  ScreenBuilder b;
  b.screen(5, 20).position(1, 1).colour(50);
  b.at(1, 1).entry("s3").colour(8).use(t);                // slot 0 only
  b.at(2, 1).entry("s3").colour(8).use(t).colour(9);      // 83 in between: 9 restarts at slot 0
  b.at(3, 1).entry("s3").use(t);                          // no colour: the window's
  b.at(4, 1).entry("s3").keep().use(t);                   // keep what is on the screen
  ScreenObject* s = load(b);
  OPEN(s);
  con_->put_cell(3, 0, ' ', 0x6C);
  DISPLAY();
  Window* w = current_window();
  EXPECT_EQ(attr(1, 1), 0x1F);
  EXPECT_EQ(w->fields[1].colours.colour[0], 9);
  EXPECT_EQ(w->fields[1].colours.mode[1], 0);
  EXPECT_EQ(attr(2, 1), 9);
  EXPECT_EQ(attr(3, 1), 0x5A);
  EXPECT_EQ(attr(4, 1), 0x6C);
  EXPECT_EQ(attr(4, 2), 0x5A);  // the window's fill under the rest of the field
  // Slots not given fall back: selected and disabled to normal, hot-selected to selected.
  const ColourSlots& c = w->fields[0].colours;
  EXPECT_EQ(slot_attribute(*w, c, kSlotSelected, 0), 0x1F);
  EXPECT_EQ(slot_attribute(*w, c, kSlotHotSelected, 0), 0x1F);
  // Disabled without a slot-2 colour draws in slot 0.
  DISABLE(1, 1);
  EXPECT_EQ(attr(1, 1), 0x1F);
}

TEST_F(WindowDisplay, HotLettersAndButtons) {
  struct Case {
    const char* text;
    uint8_t hot;
    int width;
  } cases[] = {{" &Ok ", 'O', 4}, {"&&Save", 0, 5}, {"A&&B&c", 'c', 4}, {"none", 0, 4}, {"end&", 0, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(hot_letter(c.text), c.hot) << c.text;
    EXPECT_EQ(visible_width(c.text), c.width) << c.text;
  }
  ScreenBuilder b;
  b.screen(6, 30).position(1, 1).colour(0x70);
  b.at(2, 2).button("&Save && go").colour(0x20).colour(0x30).colour(0x40).colour(0x2E).colour(0x3E);
  b.at(4, 2).button(" &Quit ").colour(0x20).colour(0x30).colour(0x40).colour(0x2E).colour(0x3E).raised();
  ScreenObject* s = load(b.finish());
  OPEN(s);
  EXPECT_EQ(text(2, 2, 9), "Save & go");
  EXPECT_EQ(attr(2, 2), 0x2E);
  EXPECT_EQ(attr(2, 3), 0x20);
  EXPECT_EQ(attr(2, 7), 0x20);  // "&&" is an ordinary "&"
  // Raised button: a lower half block right of it, upper half blocks below, one column in.
  EXPECT_EQ(text(4, 2, 6), " Quit ");
  EXPECT_EQ(ch(4, 8), 220);
  EXPECT_EQ(attr(4, 8), 0x70);
  EXPECT_EQ(ch(5, 2), ' ');
  EXPECT_EQ(ch(5, 3), 223);
  EXPECT_EQ(ch(5, 8), 223);
  Window* w = current_window();
  draw_button(*w, w->fields[1], true, true);
  EXPECT_EQ(text(4, 2, 7), "  Quit ");
  EXPECT_EQ(attr(4, 4), 0x3E);  // hot letter while selected
  EXPECT_EQ(ch(5, 3), ' ');
}

TEST_F(WindowDisplay, NumberedStringsTakeSetStringAtTheNextDisplay) {
  ScreenBuilder b;
  b.screen(5, 30).position(1, 1);
  b.at(1, 1).numbered(8, "Ready");
  b.at(2, 1).numbered(4, "");
  ScreenObject* s = load(b.finish());
  OPEN(s);
  EXPECT_EQ(FIELDS(), 0);
  EXPECT_EQ(text(1, 1, 8), "Ready   ");
  SETSTRING(s, 1, "Working hard");
  SETSTRING(s, 2, "ab");
  SETSTRING(s, 3, "ignored");
  EXPECT_EQ(text(1, 1, 8), "Ready   ");
  DISPLAY();
  EXPECT_EQ(text(1, 1, 9), "Working  ");
  EXPECT_EQ(text(2, 1, 4), "ab  ");
}

TEST_F(WindowDisplay, FieldsWithoutVariablesShowNothing) {
  // A stored form from elsewhere, bound through the untyped path with fewer addresses than it has
  // references: the second field stays without a variable.
  char a1[3] = {'x', 'y', 'z'}, a2[3] = {'u', 'v', 'w'};
  ScreenBuilder b;
  b.screen(5, 20).position(1, 1);
  b.at(1, 1).entry("s3").use(a1);
  b.at(2, 1).entry("s3").use(a2);
  ScreenObject* s = load(b.finish());
  bind_variables(s, {a1});
  OPEN(s);
  DISPLAY();
  EXPECT_EQ(text(1, 1, 3), "xyz");
  EXPECT_EQ(text(2, 1, 3), "   ");
  EXPECT_EQ(current_window()->fields[1].variable, nullptr);
}

TEST(ColourTable, StyleTextSetsEntries) {
  reset_colour_table();
  EXPECT_EQ(colour_attribute(7), 7);
  EXPECT_EQ(colour_attribute(200), 200);
  const char* style =
      "! comment\n"
      "   * another\n"
      "\n"
      "7,112\n"
      "  8 , 30 , 15\r\n"
      "300,1\n"
      "9,31,2\n"
      "no comma here\n"
      "10,99\n";
  EXPECT_EQ(apply_style_text(style, false), 3);
  EXPECT_EQ(colour_attribute(7), 112);
  EXPECT_EQ(colour_attribute(8), 30);
  EXPECT_EQ(colour_attribute(9), 31);
  EXPECT_EQ(colour_attribute(10), 10);  // after the line without a comma
  EXPECT_EQ(apply_style_text(style, true), 3);
  EXPECT_EQ(colour_attribute(7), 112);
  EXPECT_EQ(colour_attribute(8), 15);
  EXPECT_EQ(colour_attribute(9), 2);
  reset_colour_table();
  EXPECT_EQ(colour_attribute(8), 8);
}

}  // namespace
}  // namespace tolveca::test
