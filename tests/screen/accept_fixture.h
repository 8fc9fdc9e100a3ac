// The window fixture with the accept loop's hooks installed and its keyboard state fresh, and
// helpers to script keys as key words.
#pragma once
#include <string_view>

#include "platform/term_input.h"
#include "screen/accept.h"
#include "tests/screen/window_fixture.h"

namespace tolveca::test {

class AcceptTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    accept_reset();
    accept_install();
    set_press_pause([](int) {});
  }
  void TearDown() override {
    WindowTest::TearDown();
    accept_reset();
    set_press_pause(nullptr);
  }
  // Opens a built window with the variables its builder recorded.
  ScreenObject* open(ScreenBuilder& b) {
    ScreenObject* s = load(b);
    OPEN(s);
    DISPLAY();
    return s;
  }
  ScreenObject* open(ScreenBuilder&& b) { return open(b); }

 public:  // the scripts of table cases call these
  void key(uint16_t word, uint8_t shift = 0) { con_->push_key(word, shift); }
  void type(std::string_view text) { con_->push_text(text); }

 protected:
  // ACCEPT, starting on `field` when it is not 0.
  void accept_on(int field) {
    if (field != 0) SELECT(field);
    ACCEPT();
  }
};

}  // namespace tolveca::test
