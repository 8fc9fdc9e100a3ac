// End to end in a real terminal (tmux): the STOP window and the halt screen of the probe program,
// chosen with send-keys, read back with capture-pane; the exit codes and the terminal afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/tmux_session.h"

namespace {

using tolveca::test::run_command;
using tolveca::test::tmux_installed;
using tolveca::test::TmuxSession;

class RuntimeTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed: the terminal path is not tested";
    session_ = std::make_unique<TmuxSession>("runtime", /*mouse=*/false);
    dir_ = session_->dir();
  }
  void TearDown() override { session_.reset(); }
  std::string tmux(const std::string& args) { return session_->tmux(args); }
  // Starts the probe with a scenario in a fresh 80 × 25 terminal; the exit code goes to rc.
  void start(const std::string& scenario) {
    scenario_ = scenario;
    session_->start("cd " + dir_ + " && " TOLVECA_BINARY_DIR "/runtime_probe " + scenario +
                    " TERM; echo rc=$? > " + dir_ + "/rc." + scenario + "; echo ENDED; sleep 30");
  }
  std::string screen() { return tmux("capture-pane -p"); }
  bool wait_screen(const std::string& text) {
    for (int i = 0; i < 500; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string rc() {
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(dir_ + "/rc." + scenario_);
      std::string l;
      if (std::getline(in, l) && !l.empty()) return l;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }
  std::unique_ptr<TmuxSession> session_;
  std::string dir_, scenario_;
};

TEST_F(RuntimeTmux, StopWindowHaltEndsWithZeroAndRestoresTheTerminal) {
  start("stop");
  ASSERT_TRUE(wait_screen("Application Halted By STOP Command")) << screen();
  std::string s = screen();
  EXPECT_NE(s.find("System Status Window"), std::string::npos) << s;
  EXPECT_NE(s.find("Error Accessing CUS File 35 Record Not Found"), std::string::npos);
  EXPECT_NE(s.find("Continue |"), std::string::npos);
  EXPECT_NE(s.find("Halt |"), std::string::npos);
  EXPECT_NE(s.find("System |"), std::string::npos);
  tmux("send-keys h");
  EXPECT_EQ(rc(), "rc=0");
  // Back on the shell's screen: the window is gone and the program's last words are there.
  ASSERT_TRUE(wait_screen("ENDED")) << screen();
  EXPECT_EQ(screen().find("System Status Window"), std::string::npos);
}

TEST_F(RuntimeTmux, HaltScreenWaitsForEscAndEndsWith255) {
  start("fatal");
  ASSERT_TRUE(wait_screen("Press ESC To Terminate.")) << screen();
  std::string s = screen();
  EXPECT_NE(s.find(" Vantrel Runtime Halt"), std::string::npos) << s;
  EXPECT_NE(s.find(" Message: Record Not Found"), std::string::npos);
  EXPECT_NE(s.find(" Code   : 35"), std::string::npos);
  // Other keys do not end it.
  tmux("send-keys x Enter");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_NE(screen().find("Press ESC To Terminate."), std::string::npos);
  tmux("send-keys Escape");
  EXPECT_EQ(rc(), "rc=255");
  ASSERT_TRUE(wait_screen("ENDED")) << screen();
  EXPECT_EQ(screen().find("Vantrel Runtime Halt"), std::string::npos);
}

}  // namespace
