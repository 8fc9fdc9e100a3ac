// The run time's windows on the headless console: STOP's message lines and System Status Window,
// the System Information window, the critical-error dialog with the file services' fault injection,
// the exception window's wording.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <array>
#include <string>

#include "engine/errors.h"
#include "platform/dos_file.h"
#include "platform/fault_injection.h"
#include "platform/headless_console.h"
#include "runtime/critical_error.h"
#include "runtime/halt.h"
#include "runtime/processor_exception.h"
#include "runtime/stop.h"
#include "runtime/switches.h"
#include "screen/accept.h"
#include "screen/colour_table.h"
#include "screen/window.h"

namespace tolveca {
namespace {

TEST(StopMessageLines, CentredShortTextAndPackedWords) {
  using Lines = std::vector<std::string>;
  auto pad = [](std::string s) {
    s.resize(45, ' ');
    return s;
  };
  std::string thirty = "Error Accessing  CUS File 35!!";  // 30 characters, a double blank inside
  ASSERT_EQ(thirty.size(), 30u);
  struct Case {
    std::string text;
    Lines want;
  } cases[] = {
      {thirty + "   ", {pad(std::string(8, ' ') + thirty)}},
      {"", {pad(std::string(23, ' '))}},
      // Two parts separated by LF CR: the words of both packed, lines below 46 with their blank.
      {"Error Accessing CUS File\n\rCode 35 Record Not Found",
       {pad("Error Accessing CUS File Code 35 Record Not "), pad("Found ")}},
      // A part of more than 45 characters continues at a word boundary.
      {"The quick brown fox jumps over the lazy dog again and again\r\nEnd",
       {pad("The quick brown fox jumps over the lazy dog "), pad("again and again End ")}},
      // A 45-character text without breaks is no longer "short": packed, 45 + 1 is not below 46.
      {std::string(20, 'a') + " " + std::string(24, 'b'),
       {pad(std::string(20, 'a') + " "), pad(std::string(24, 'b') + " ")}},
      // A word longer than a line is cut into pieces of 45.
      {std::string(50, 'x') + " y", {std::string(45, 'x'), pad("xxxxx y ")}},
  };
  for (const Case& c : cases) EXPECT_EQ(stop_message_lines(c.text), c.want) << c.text;
}

// The screen each time a button is shown pressed, that is while its window is still up.
std::vector<std::string> g_pressed;
std::vector<std::vector<std::string>> g_pressed_rows;  // CP437, one string per row
void capture_pressed(int) {
  auto& c = static_cast<platform::HeadlessConsole&>(platform::console());
  g_pressed.push_back(c.screen_text());
  std::vector<std::string> rows;
  for (int r = 0; r < c.rows(); ++r) rows.push_back(c.row_text(r));
  g_pressed_rows.push_back(rows);
}
// Text at a 1-based row and column of the screen captured at the i-th press.
std::string pressed_at(size_t i, int row, int col, size_t n) {
  if (i >= g_pressed_rows.size()) return {};
  return g_pressed_rows[i][size_t(row - 1)].substr(size_t(col - 1), n);
}
bool pressed_shows(size_t i, const std::string& text) {
  return i < g_pressed.size() && g_pressed[i].find(text) != std::string::npos;
}

class RuntimeWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    con_ = std::make_unique<platform::HeadlessConsole>();
    platform::set_console(con_.get());
    reset_colour_table();
    accept_reset();
    accept_install();
    set_press_pause(capture_pressed);
    g_pressed.clear();
    g_pressed_rows.clear();
    switches().clear();
    switches().environment = [](const std::string&) { return std::optional<std::string>(); };
    clear_error();
  }
  void TearDown() override {
    close_all_windows();
    accept_reset();
    set_press_pause(nullptr);
    switches().clear();
    switches().environment = nullptr;
    platform::set_critical_error_handler({});
    platform::clear_faults();
    platform::set_console(nullptr);
  }
  // Screen rows (1-based) as UTF-8 text.
  std::vector<std::string> rows() const {
    std::vector<std::string> v;
    std::stringstream ss(con_->screen_text());
    for (std::string l; std::getline(ss, l);) v.push_back(l);
    v.resize(25);
    return v;
  }
  bool shows(const std::string& text) const { return con_->screen_text().find(text) != std::string::npos; }
  // Text at a 1-based screen row and column, in CP437 bytes.
  std::string at(int row, int col, size_t n) const { return con_->row_text(row - 1).substr(size_t(col - 1), n); }
  std::unique_ptr<platform::HeadlessConsole> con_;
};

TEST_F(RuntimeWindows, StopContinuesOnEscAndKeepsTheErrorState) {
  post_error(35);
  // Tab moves between the buttons without choosing one; Esc is Continue.
  con_->push_key(platform::bios::kTab);
  con_->push_key(platform::bios::kEsc);
  STOP("Error Accessing CUS File 35 Record Not Found");
  EXPECT_EQ(con_->pending(), 0u);
  EXPECT_EQ(open_window_count(), 0);
  EXPECT_EQ(ERRORCODE(), 35);
  EXPECT_EQ(ERROR(), "Record Not Found");
}

// The window while it waits: open it with no keys left, so that ACCEPT returns at once with the
// operator gone; the screen then still shows it (the halt that follows is caught here).
class StopScreen : public RuntimeWindows {
 protected:
  // Runs f, which ends the program with the console closed; the unwinding is caught.
  template <class F>
  int until_end(F f) {
    set_unwind_target(true);
    int code = -1;
    try {
      f();
    } catch (const ProgramUnwind& u) {
      code = u.code;
    }
    set_unwind_target(false);
    reset_program_end();
    return code;
  }
};

TEST_F(StopScreen, SystemStatusWindowLayoutAndHalt) {
  con_->push_text("h");
  int code = until_end([] { STOP("Error Accessing CUS File 35 Record Not Found"); });
  EXPECT_EQ(code, 0);  // Halt ends the program with exit code 0
  ASSERT_EQ(g_pressed.size(), 1u);
  // 11 × 64 centred: top row 8, left column 8.
  EXPECT_EQ(pressed_at(0, 8, 8 + 21, 20), "System Status Window");
  EXPECT_EQ(pressed_at(0, 9, 8 + 15, 34), "Application Halted By STOP Command");
  EXPECT_EQ(pressed_at(0, 11, 8 + 10, 45), " Error Accessing CUS File 35 Record Not Found");
  EXPECT_EQ(pressed_at(0, 15, 8 + 2, 60), std::string(60, char(205)));
  EXPECT_EQ(pressed_at(0, 16, 8 + 17, 11), " Continue |");
  EXPECT_EQ(pressed_at(0, 16, 8 + 30, 7), " Halt |");
  EXPECT_EQ(pressed_at(0, 16, 8 + 39, 9), " System |");
  EXPECT_EQ(pressed_at(0, 8, 8, 1), std::string(1, char(219)));
  EXPECT_EQ(pressed_at(0, 18, 8, 64), char(219) + std::string(62, char(220)) + char(219));
  EXPECT_EQ(open_window_count(), 0);
}

TEST_F(StopScreen, VntstopOffDisablesOnlyTheSystemButton) {
  switches().set_command_tail("VNTSTOP=off");
  // "s" would choose System; disabled, it is passed over and Esc continues.
  con_->push_text("s");
  con_->push_key(platform::bios::kEsc);
  int code = until_end([] { STOP("Message"); });
  EXPECT_EQ(code, -1);  // continued
  ASSERT_EQ(g_pressed.size(), 1u);
  EXPECT_TRUE(pressed_shows(0, "Application Halted By STOP Command"));

  // With the switch not set, "s" opens the System Information window; Ok (Esc) comes back, and
  // Esc continues.
  switches().clear();
  g_pressed.clear();
  con_->push_text("s");
  con_->push_key(platform::bios::kEsc);
  con_->push_key(platform::bios::kEsc);
  code = until_end([] { STOP("Message"); });
  EXPECT_EQ(code, -1);
  ASSERT_EQ(g_pressed.size(), 3u);
  EXPECT_TRUE(pressed_shows(1, "System Information"));
  EXPECT_FALSE(pressed_shows(2, "System Information"));
}

TEST_F(StopScreen, SystemInformationShowsTheErrorState) {
  post_dos_error(platform::DosError::kFileNotFound);
  std::array<const char*, 3> args{"tolveca", "VNTSTOP=1085", "VNTTMP=/tmp"};
  switches().set_command_args(3, args.data());
  con_->push_text("s");
  con_->push_key(platform::bios::kEsc);
  con_->push_key(platform::bios::kEsc);
  until_end([] { STOP("Message"); });
  ASSERT_GE(g_pressed.size(), 2u);
  for (const char* text : {"System Information", "File Not Found", "Vantrel Error Code:      2",
                           "DOS Error Code     :      2", "Current COMMAND Flag Values", "VNTSTOP=1085",
                           "VNTTMP=/tmp", " Files |   Memory |   Screens |   Source |   Ok |"})
    EXPECT_TRUE(pressed_shows(1, text)) << text << "\n" << g_pressed[1];
}

TEST_F(StopScreen, SubWindowsOpenAndComeBack) {
  // System, then each sub-window by its hot letter and back with Esc (its Ok), then Ok, Continue.
  con_->push_text("s");
  for (const char* letter : {"f", "m", "s"}) {
    con_->push_text(letter);
    con_->push_key(platform::bios::kEsc);
  }
  // The Data Display Dialog starts in its file name entry: Tab to Ok and press it.
  con_->push_text("r");
  con_->push_key(platform::bios::kTab);
  con_->push_key(platform::bios::kEnter);
  con_->push_key(platform::bios::kEsc);
  con_->push_key(platform::bios::kEsc);
  int code = until_end([] { STOP("Message"); });
  EXPECT_EQ(code, -1);
  std::string all;
  for (const std::string& p : g_pressed) all += p;
  for (const char* text : {"System File Status Window", "Open Files List", "Attributes Of Selected Files",
                           "System Memory Status Window", "Active QUEUES", "Screen System Status Window",
                           " Flashback |", "Data Display Dialog", "View File Name:"})
    EXPECT_NE(all.find(text), std::string::npos) << text;
  EXPECT_EQ(open_window_count(), 0);
}

TEST_F(RuntimeWindows, CriticalErrorWindowRetryLeavesTheFileAsIfNothingFailed) {
  std::string dir = "/tmp/tolveca-runtime-crit-" + std::to_string(getpid());
  std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
  std::string path = dir + "/DATA.DAT";
  install_critical_error_handling(true);
  platform::DosHandle h;
  ASSERT_EQ(platform::dos_create(path, &h), platform::DosError::kOk);
  std::string screen;
  // The first write fails with EIO; the dialog is answered: Esc (does nothing), Help and its Ok,
  // then Retry.
  platform::inject_fault(platform::FileOp::kWrite, 1, EIO);
  con_->push_key(platform::bios::kEsc);
  con_->push_text("h");
  con_->push_key(platform::bios::kEnter);
  con_->push_text("r");
  size_t moved = 0;
  EXPECT_EQ(platform::dos_write(h, "ABCDEF", 6, &moved), platform::DosError::kOk);
  EXPECT_EQ(moved, 6u);
  EXPECT_EQ(con_->pending(), 0u);
  EXPECT_EQ(critical_error_nesting(), 0);
  EXPECT_EQ(open_window_count(), 0);
  platform::dos_close(h);
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "ABCDEF");

  // Fail: the write returns the DOS error of a write fault; Ignore the same.
  ASSERT_EQ(platform::dos_open(path, platform::kAccessReadWrite | platform::kDenyWrite, &h), platform::DosError::kOk);
  for (const char* answer : {"f", "i"}) {
    platform::inject_fault(platform::FileOp::kWrite, 1, EIO);
    con_->push_text(answer);
    EXPECT_EQ(platform::dos_write(h, "X", 1, &moved), platform::DosError::kWriteFault) << answer;
  }
  platform::dos_close(h);
  std::system(("rm -rf " + dir).c_str());
}

TEST_F(RuntimeWindows, CriticalErrorWindowTexts) {
  // Esc does not close the dialog; Help opens its window and comes back to the same choice; Fail.
  con_->push_key(platform::bios::kEsc);
  con_->push_text("h");
  con_->push_key(platform::bios::kEnter);
  con_->push_text("f");
  char answer = critical_error_window(critical_error_text(14), "Reading Drive A:");
  EXPECT_EQ(answer, 'F');
  ASSERT_EQ(g_pressed.size(), 3u);
  for (const char* text : {"Hardware Problem Managment Window", "Type Of Error   : Premature Disk Change.",
                           "Type Of Access  : Reading Drive A:", " Abort |", " Ignore |", " Retry |",
                           " Fail |", " Help |"})
    EXPECT_TRUE(pressed_shows(0, text)) << text << "\n" << g_pressed[0];
  EXPECT_TRUE(pressed_shows(1, "Hardware Problem Help Window")) << g_pressed[1];
  EXPECT_TRUE(pressed_shows(1, "Ok     |"));
  EXPECT_TRUE(pressed_shows(2, "Hardware Problem Managment Window"));
  EXPECT_FALSE(pressed_shows(2, "Hardware Problem Help Window"));
  EXPECT_EQ(open_window_count(), 0);
  EXPECT_EQ(critical_error_text(13), "Invalid Error,(VeryBad).");
  EXPECT_EQ(critical_error_text(0), "Disk Is Write-Protected.");
  EXPECT_EQ(critical_error_text(99), "Invalid Error,(VeryBad).");
}

TEST_F(RuntimeWindows, CriticalErrorTextPromptBeforeWindows) {
  con_->push_text("xr");
  char answer = critical_error_prompt("Drive Not Ready.        ", "Reading Drive A:");
  EXPECT_EQ(answer, 'R');
  std::vector<std::string> r = rows();
  // A line break, the error text, a line break, the access text and the question; the refused
  // "X" was echoed and taken back, "R" stays.
  bool found = false;
  for (size_t i = 0; i + 1 < r.size(); ++i)
    if (r[i] == "Drive Not Ready." && r[i + 1] == "Reading Drive A:(Abort Ignore Retry Fail)? R") found = true;
  EXPECT_TRUE(found) << con_->screen_text();
}

}  // namespace
}  // namespace tolveca
