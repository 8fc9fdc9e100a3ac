#include <gtest/gtest.h>

#include "tests/screen/accept_fixture.h"

namespace tolveca::test {
namespace {

int g_calls = 0;
uint16_t g_inner = 0;

// The attention key opens the run time's window and never reaches the program; inside that window
// the same key is an ordinary key.
TEST_F(AcceptTest, AttentionKeyCallsItsHandlerAndIsNotReturned) {
  g_calls = 0;
  g_inner = 0;
  set_attention_key(key::kAltEquals, [] {
    ++g_calls;
    g_inner = ASK();  // the handler reads keys itself
  });
  key(0x8300, platform::kShiftAlt);  // Alt+=: the attention key
  key(0x8300, platform::kShiftAlt);  // read by the handler
  key(0x1E61);                       // a
  SETKEYCODE(259);
  EXPECT_EQ(ASK(), 'a');
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(g_inner, key::kAltEquals);
  EXPECT_EQ(KEYCODE(), 'a');

  set_attention_key(0, nullptr);  // none: Alt+= is an ordinary key
  key(0x8300, platform::kShiftAlt);
  EXPECT_EQ(ASK(), key::kAltEquals);
  EXPECT_EQ(g_calls, 1);
}

}  // namespace
}  // namespace tolveca::test
