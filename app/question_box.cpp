// QUESTION_BOX: a centred window with a title, two lines and two push buttons; it answers 1 for the
// first button and 0 for the second.
#include <string>

#include "app/dictionary/dictionary.h"
#include "app/procedures.h"
#include "platform/console.h"
#include "screen/accept.h"
#include "screen/builder.h"
#include "screen/window.h"
#include "screen/window_handle.h"

namespace tolveca {
namespace {

struct ButtonSet {
  std::string_view first, second;
  bool start_on_second;
  uint16_t first_key;  // a key that presses the first button besides its hot letter; 0: none
};
constexpr ButtonSet kButtonSets[8] = {
    {text::BUTTON_YES, text::BUTTON_NO, false, 0},          {text::BUTTON_YES, text::BUTTON_NO, true, 0},
    {text::BUTTON_INSERT, text::BUTTON_EXIT, false, key::kIns}, {text::BUTTON_INSERT, text::BUTTON_EXIT, true, key::kIns},
    {text::BUTTON_CONTINUE, text::BUTTON_HALT, false, 0},   {text::BUTTON_CONTINUE, text::BUTTON_HALT, true, 0},
    {text::BUTTON_GO, text::BUTTON_STOP, false, 0},         {text::BUTTON_GO, text::BUTTON_STOP, true, 0},
};

constexpr int kToneHz = 150;
constexpr int kToneMs = 160;

// The labels of the two buttons, bound to the structure in this order, and the first one's key.
Str<10> g_first_label, g_second_label;
uint16_t g_first_key = 0;

WindowHandle build_question_box() {
  ScreenBuilder b;
  question_box_frame(b);
  b.at(6, 13).button_text(g_first_label).raised().colour(17).colour(18).colour(24).colour(19).colour(20);
  if (g_first_key != 0) b.key(g_first_key);
  b.at(6, 31).button_text(g_second_label).raised().colour(17).colour(18).colour(24).colour(19).colour(20);
  return b.build();
}

}  // namespace

void question_box_frame(ScreenBuilder& b) {
  b.screen(8, 54).centre().shadow().effect(0x94).field_mode().colour(1);
  b.at(1, 1).string(std::string(54, char(219))).colour(252);
  b.at(8, 1).string(char(219) + std::string(52, char(220)) + char(219)).colour(252);
  b.at(2, 1).repeat(6, 1);
  b.at(2, 1).string(std::string(1, char(219))).colour(252);
  b.at(2, 54).string(std::string(1, char(219))).colour(252);
  b.end();
  b.at(3, 13).numbered(30, "").colour(79);
  b.at(4, 3).numbered(50, "").colour(47);
  b.at(5, 3).numbered(50, "").colour(47);
}

// The three texts of the last question, clipped and centred.
Str<30> QUESTION_TITLE;
Str<50> QUESTION_LINE1;
Str<50> QUESTION_LINE2;

uint8_t QUESTION_BOX(std::string_view title, std::string_view line1, std::string_view line2, uint8_t beep,
                     uint8_t button_set) {
  g_first_label = "";
  g_second_label = "";
  accept_install();
  g_first_key = button_set < 8 ? kButtonSets[button_set].first_key : 0;
  WindowHandle box = build_question_box();
  // The colour table is put back, and the box closed and discarded, on every way out.
  box.keep_colour_table();
  if (beep != 0) platform::console().tone(kToneHz, kToneMs);
  box.open();
  if (button_set < 8) {
    g_first_label = centred(kButtonSets[button_set].first, 10);
    g_second_label = centred(kButtonSets[button_set].second, 10);
  }
  QUESTION_TITLE = centred(without_trailing_blanks(title), 30);
  SETSTRING(box.get(), 1, QUESTION_TITLE.view());
  QUESTION_LINE1 = centred(without_trailing_blanks(line1), 50);
  SETSTRING(box.get(), 2, QUESTION_LINE1.view());
  QUESTION_LINE2 = centred(without_trailing_blanks(line2), 50);
  SETSTRING(box.get(), 3, QUESTION_LINE2.view());
  DISPLAY();
  if (button_set % 2 == 1) SELECT(2);
  int answer = 0;
  for (;;) {
    ACCEPT();
    if (FIELD() == 1 || FIELD() == 2) {
      answer = FIELD() == 1 ? 1 : 0;
      break;
    }
    // The operator has gone: nothing can be answered any more.
    if (KEYCODE() == key::kNone && platform::console().closed()) break;
  }
  return uint8_t(answer);
}

}  // namespace tolveca
