#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/headless_console.h"
#include "tools/tolveca-keys/console_check.h"

namespace tolveca {
namespace {

// What reaches the program is shown as it arrived: the BIOS key word with its shift state, the mouse
// button events with their cell, and the date and time from the platform clock.
TEST(ConsoleCheck, ShowsKeyWordsShiftStateMouseAndClock) {
  platform::set_local_time_source([] {
    platform::LocalDateTime t;
    t.year = 2000, t.month = 2, t.day = 29, t.hour = 13, t.minute = 45, t.second = 30, t.hundredths = 25;
    return t;
  });
  platform::HeadlessConsole con;
  con.push_click(platform::MouseEvent::kLeft, 7, 12);
  con.push_key(0x1C0A, platform::kShiftCtrl);  // Ctrl+Enter
  con.close();                                 // the terminal goes away once the script is used up
  int events = run_console_check(con);
  platform::set_local_time_source({});

  EXPECT_EQ(events, 3);
  EXPECT_NE(con.row_text(10).find("1C0A  (scan 1C, character 0A)"), std::string::npos) << con.row_text(10);
  EXPECT_NE(con.row_text(11).find("Ctrl"), std::string::npos);
  EXPECT_NE(con.row_text(14).find("280"), std::string::npos) << con.row_text(14);  // Ctrl+Enter
  EXPECT_NE(con.row_text(12).find("left release at row 7, column 12"), std::string::npos) << con.row_text(12);
  EXPECT_NE(con.row_text(16).find("day number 72746  (2000-02-29)"), std::string::npos) << con.row_text(16);
  EXPECT_NE(con.row_text(17).find("time value 4953026  (13:45:30.25)"), std::string::npos) << con.row_text(17);
  // Title bar in bright white on blue, background swatch with its own colour.
  EXPECT_EQ(con.cell(0, 1).attr, 0x1F);
  EXPECT_EQ(con.cell(6, 14 + 3 * 4).attr >> 4, 4);
}

TEST(ConsoleCheck, AltXEndsBeforeLaterInput) {
  platform::HeadlessConsole con;
  con.push_key('a' | 0x1E00);
  con.push_key(kConsoleCheckEndKey);
  con.push_key('b' | 0x3000);
  EXPECT_EQ(run_console_check(con), 2);
  EXPECT_EQ(con.pending(), 1u);
}

}  // namespace
}  // namespace tolveca
