// The question box's button sets, texts and beep; the message window and the question box left by
// a HALT; the processing window and its indicator.
#include <functional>

#include "runtime/stop.h"
#include "tests/app/procedure_fixture.h"

namespace tolveca::test {
namespace {

using platform::bios::kEnter;
using platform::bios::kTab;

using QuestionBox = ProcedureTest;

TEST_F(QuestionBox, ButtonSetsAnswerAndStartWhereTheyShould) {
  struct Case {
    uint8_t set;
    std::vector<uint16_t> keys;
    uint8_t answer;
    std::string first, second;  // the labels as shown
  } cases[] = {
      {2, {kEnter}, 1, "  Insert ", "   eXit  "},
      {3, {kEnter}, 0, "  Insert ", "   eXit  "},
      {3, {platform::bios::kIns}, 1, "  Insert ", "   eXit  "},        // Ins presses Insert
      {2, {kTab, platform::bios::kIns}, 1, "  Insert ", "   eXit  "},  // from eXit too
      {0, {platform::bios::kIns, kTab, kEnter}, 0, "   Yes   ", "    No   "},  // not Yes
      {0, {kTab, kEnter}, 0, "   Yes   ", "    No   "},
      {5, {kEnter}, 0, " Continue", "   Halt  "},
      {6, {kEnter}, 1, "    Go   ", "   Stop  "},
      {8, {kEnter}, 1, std::string(10, ' '), std::string(10, ' ')},
      {9, {kEnter}, 0, std::string(10, ' '), std::string(10, ' ')},
  };
  for (const Case& c : cases) {
    std::vector<std::string> shown;
    snapshot(&shown);
    for (uint16_t k : c.keys) key(k);
    EXPECT_EQ(QUESTION_BOX("No Records Exist", "Insert New Records or Exit", "", 0, c.set), c.answer) << int(c.set);
    EXPECT_EQ(console_->pending(), 0u);
    EXPECT_EQ(open_window_count(), 0);
    // 8 × 54 centred: rows 9 to 16, columns 13 to 66; buttons at window row 6, columns 13 and 31.
    EXPECT_EQ(at(shown, 14, 25, c.first.size()), c.first) << int(c.set);
    EXPECT_EQ(at(shown, 14, 43, c.second.size()), c.second) << int(c.set);
    // Each button keeps its 10 columns whatever its label; the shadow follows at the eleventh.
    EXPECT_EQ(at(shown, 14, 25, 11), c.first + std::string(10 - c.first.size(), ' ') + char(220)) << int(c.set);
    EXPECT_EQ(at(shown, 14, 43, 11), c.second + std::string(10 - c.second.size(), ' ') + char(220)) << int(c.set);
  }
}

TEST_F(QuestionBox, TextsAreClippedAndCentredAndAnEmptyLineIsBlank) {
  std::vector<std::string> shown;
  snapshot(&shown);
  key(kEnter);
  QUESTION_BOX(std::string(40, 't'), "Insert New Records or Exit   ", "", 0, 2);
  EXPECT_EQ(at(shown, 9, 13, 3), std::string(3, char(219)));
  EXPECT_EQ(at(shown, 11, 25, 30), std::string(30, 't'));
  EXPECT_EQ(at(shown, 12, 15, 50), centred("Insert New Records or Exit", 50));
  // Trailing blanks must go before centring: the 26 characters left get (50 - 26) / 2 = 12 blanks
  // in front, where the untrimmed 29 would get only 10.
  EXPECT_EQ(at(shown, 12, 15, 13), std::string(12, ' ') + "I");
  EXPECT_EQ(at(shown, 13, 15, 50), std::string(50, ' '));
  EXPECT_EQ(QUESTION_LINE1.view(), centred("Insert New Records or Exit", 50));
}

TEST_F(QuestionBox, TheBeepSoundsBeforeTheBoxIsDrawnAndOnlyWhenAsked) {
  key(kEnter);
  QUESTION_BOX("No Records Exist", "", "", 0, 2);
  EXPECT_TRUE(console_->tones().empty());
  key(kEnter);
  QUESTION_BOX("No Records Exist", "", "", 1, 2);
  // The count covers both boxes, so the first added nothing. It is an ASSERT because the next
  // lines index the first tone.
  ASSERT_EQ(console_->tones().size(), 1u);
  EXPECT_EQ(console_->tones()[0].frequency_hz, 150);
  EXPECT_EQ(console_->tones()[0].duration_ms, 160);
}

// With set 2 Enter would answer 1, so the 0 here is not the starting button's answer.
TEST_F(QuestionBox, ItAnswersWhenTheOperatorHasGone) {
  console_->close();
  EXPECT_EQ(QUESTION_BOX("No Records Exist", "", "", 0, 2), 0);
  EXPECT_EQ(open_window_count(), 0);
}

// A HALT chosen in the attention window while the message window or the question box waits unwinds
// the program through it: the window is closed all the same and the colour table is as it was before
// the window opened (the message window switches it to the identity, and anything may change it while
// a window is up).
TEST_F(QuestionBox, AHaltFromTheAttentionWindowClosesTheWindowAndPutsTheColourTableBack) {
  struct Case {
    const char* what;
    std::function<void()> show;
  } cases[] = {
      {"SHOW_MESSAGE", [] {
         set_message_lines("The file cannot be repaired", "", "Press OK to return to DOS");
         SHOW_MESSAGE();
       }},
      {"QUESTION_BOX", [] { QUESTION_BOX("No Records Exist", "Insert New Records or Exit", "", 0, 2); }},
  };
  set_attention_key(key::kAltEquals, system_attention);
  for (const Case& c : cases) {
    reset_colour_table();
    apply_style_text("112,31\n1,23\n200,14\n", false);
    const ColourTable before = colour_table();
    int windows_while_waiting = 0;
    look([&] {
      windows_while_waiting = open_window_count();
      set_colour_attribute(200, 0x4F);
    });
    key(0x8300, platform::kShiftAlt);  // Alt+=, the attention key
    type("h");                         // Halt
    EXPECT_EQ(until_end(c.show), 0) << c.what;
    EXPECT_EQ(console_->pending(), 0u) << c.what;
    EXPECT_EQ(windows_while_waiting, 1) << c.what;
    EXPECT_EQ(open_window_count(), 0) << c.what;
    EXPECT_TRUE(colour_table() == before) << c.what;
    EXPECT_EQ(colour_attribute(112), 31) << c.what;
  }
  set_attention_key(0, nullptr);
}

// The processing window's clock, moved by the tests.
int64_t g_now_us = 0;
int64_t test_clock() { return g_now_us; }

class ProcessWindow : public ProcedureTest {
 protected:
  void SetUp() override {
    ProcedureTest::SetUp();
    set_process_clock(test_clock);
  }
  void TearDown() override {
    set_process_clock(nullptr);
    ProcedureTest::TearDown();
  }
};

TEST_F(ProcessWindow, TheIndicatorTurnsOncePerStepAndGoesOnInTheNextPass) {
  PROCESS_WINDOW = build_process_window().release();
  ASSERT_NE(PROCESS_WINDOW, nullptr);
  // Steps far enough apart that each one is drawn.
  auto pass = [&](int steps) {
    OPEN(PROCESS_WINDOW);
    process_pass_begins();
    std::string seen;
    for (int i = 0; i < steps; ++i) {
      g_now_us += kProcessDrawInterval;
      PROCESS_STEP();
      seen += at(13, 49, 1);
    }
    CLOSE(PROCESS_WINDOW);
    return seen;
  };
  OPEN(PROCESS_WINDOW);
  // Rows 11 to 15, columns 27 to 52; the indicator stays blank until the first step.
  EXPECT_EQ(at(11, 27, 1), std::string(1, char(201)));
  EXPECT_EQ(at(11, 52, 1), std::string(1, char(187)));
  EXPECT_EQ(at(12, 27, 1), std::string(1, char(186)));
  EXPECT_EQ(at(15, 28, 24), std::string(24, char(205)));
  EXPECT_EQ(at(13, 30, 18), "Processing Records");
  EXPECT_EQ(at(13, 49, 1), " ");
  CLOSE(PROCESS_WINDOW);
  EXPECT_EQ(pass(5), "|\\-/|");
  EXPECT_EQ(pass(3), "\\-/");
  EXPECT_EQ(PROCESS_SPINNER.view(), "/");
}

// Steps closer together than the draw interval advance the indicator without drawing it: the
// first step of a pass draws, the next draw shows the state of the step it falls on.
TEST_F(ProcessWindow, StepsWithinTheDrawIntervalAdvanceTheIndicatorWithoutDrawingIt) {
  PROCESS_WINDOW = build_process_window().release();
  ASSERT_NE(PROCESS_WINDOW, nullptr);
  OPEN(PROCESS_WINDOW);
  process_pass_begins();
  std::string seen;
  for (int i = 0; i < 3; ++i) {
    PROCESS_STEP();
    seen += at(13, 49, 1);
  }
  EXPECT_EQ(seen, "|||");
  EXPECT_EQ(PROCESS_SPINNER.view(), "-");
  g_now_us += kProcessDrawInterval - 1;
  PROCESS_STEP();  // the fourth, "/", still inside the interval
  EXPECT_EQ(at(13, 49, 1), "|");
  g_now_us += 1;
  PROCESS_STEP();  // the fifth, "|" again, drawn
  PROCESS_STEP();
  EXPECT_EQ(at(13, 49, 1), "|");
  EXPECT_EQ(PROCESS_SPINNER.view(), "\\");
  g_now_us += kProcessDrawInterval;
  PROCESS_STEP();
  EXPECT_EQ(at(13, 49, 1), "-");
  CLOSE(PROCESS_WINDOW);
  // The next pass draws its first step at once, however soon it comes.
  OPEN(PROCESS_WINDOW);
  process_pass_begins();
  PROCESS_STEP();
  EXPECT_EQ(at(13, 49, 1), "/");
  CLOSE(PROCESS_WINDOW);
}

}  // namespace
}  // namespace tolveca::test
