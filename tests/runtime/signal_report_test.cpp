// A processor exception that arrives as a signal while the allocator's lock is held: the probe's
// every allocation goes through one lock, and its fault happens inside an allocation. The report
// must still come (the window, or its cells on the headless console), end with exit code 255 within
// its timeout and leave the terminal as it was; the window is the one the checked path shows.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tmux_session.h"

namespace {

using tolveca::test::decode_line;
using tolveca::test::Shown;
using tolveca::test::tmux_installed;
using tolveca::test::TmuxSession;

constexpr int kTimeoutSeconds = 20;  // a handler that takes the allocator's lock hangs until this

struct Outcome {
  int code = -1;
  std::string out;
};

Outcome run(const std::string& dir, const std::string& args, const std::string& env) {
  std::string cmd = "cd " + dir + " && " + env + " timeout " + std::to_string(kTimeoutSeconds) +
                    " " TOLVECA_BINARY_DIR "/alloc_fault_probe " + args + " 2>&1";
  Outcome o;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return o;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) o.out.append(buf, n);
  int status = pclose(p);
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  return o;
}

// The rows of the screen dump between SCREEN and END.
std::vector<std::string> screen_rows(const std::string& out) {
  std::vector<std::string> rows;
  size_t at = out.find("SCREEN\n");
  if (at == std::string::npos) return rows;
  std::stringstream ss(out.substr(at + 7));
  for (std::string l; std::getline(ss, l) && l != "END";) rows.push_back(l);
  return rows;
}

const char* const kWindowTexts[] = {
    "Processor Exception Reported", "The system has detected illegal operations",
    "being attempted by the application.", "Message:", "Using Omitted Parameters, Or Pointer To 0:0",
    "This is a destructive operation! The file", "ERRORINF.$$$ can be useful to the developer.",
    "Shut Down Now |   Continue Anyway |"};

TEST(SignalReport, AFaultInsideTheAllocatorStillShowsTheWindowOnTheHeadlessConsole) {
  std::string dir = "/tmp/tolveca-signal-report-" + std::to_string(getpid());
  std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
  Outcome fault = run(dir, "alloc", "PROBE_SCREEN=1 PROBE_KEYS=c");
  EXPECT_EQ(fault.code, 255) << "124 means the handler hung\n" << fault.out;
  EXPECT_EQ(fault.out.find("not reached"), std::string::npos);
  EXPECT_EQ(fault.out.find("returned"), std::string::npos) << "the exit procedures must not run";
  for (const char* text : kWindowTexts) EXPECT_NE(fault.out.find(text), std::string::npos) << text;
  // The same window as the checked path draws with the screen engine, row for row.
  Outcome checked = run(dir, "checked", "PROBE_SCREEN=1 PROBE_KEYS=cs");
  EXPECT_EQ(checked.code, 255) << checked.out;
  std::vector<std::string> a = screen_rows(fault.out), b = screen_rows(checked.out);
  ASSERT_EQ(a.size(), 25u) << fault.out;
  EXPECT_EQ(a, b);
  std::system(("rm -rf " + dir).c_str());
}

// --- in a real terminal

class SignalReportTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed: the terminal path is not tested";
  }
  // Runs the probe in a fresh 80 × 25 terminal, with the terminal's settings noted before and after.
  void start(const std::string& scenario) {
    session_.reset();
    session_ = std::make_unique<TmuxSession>("sigreport", /*mouse=*/true);
    dir_ = session_->dir();
    session_->start("cd " + dir_ + " && stty -g > before && timeout --foreground " + std::to_string(kTimeoutSeconds) +
                    " " TOLVECA_BINARY_DIR "/alloc_fault_probe " + scenario + " TERM; echo rc=$? > rc; stty -g > after; echo ENDED; sleep 30");
  }
  void TearDown() override { session_.reset(); }
  std::string tmux(const std::string& args) { return session_->tmux(args); }
  std::string screen() { return tmux("capture-pane -p"); }
  bool wait_screen(const std::string& text) {
    return TmuxSession::wait_until([&] { return screen().find(text) != std::string::npos; }, 5000);
  }
  std::string file(const std::string& name) {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The exit code, once the shell has also noted the terminal's settings after the program.
  std::string rc() {
    TmuxSession::wait_until([&] { return !file("rc").empty() && !file("after").empty(); },
                            (kTimeoutSeconds + 2) * 1000);
    std::string r = file("rc");
    if (!r.empty() && r.back() == '\n') r.pop_back();
    return r;
  }
  // The window's cells (rows 6 to 19, columns 15 to 64) with their colours. The capture carries
  // the colours in force from one line to the next, so each line is decoded after the pen that the
  // lines above it left.
  std::vector<std::vector<Shown>> window_cells() {
    std::stringstream ss(tmux("capture-pane -p -e"));
    std::vector<std::vector<Shown>> rows;
    std::string pen;
    int r = 0;
    for (std::string l; std::getline(ss, l); ++r) {
      if (r >= 5 && r < 19) {
        std::vector<Shown> cells = decode_line(pen + l);
        cells.resize(80);
        rows.emplace_back(cells.begin() + 14, cells.begin() + 64);
      }
      for (size_t at = l.find("\x1b["); at != std::string::npos; at = l.find("\x1b[", at + 1)) {
        size_t end = l.find('m', at);
        if (end != std::string::npos) pen += l.substr(at, end - at + 1);
      }
    }
    return rows;
  }

  std::unique_ptr<TmuxSession> session_;
  std::string dir_;
};

bool same(const std::vector<std::vector<Shown>>& a, const std::vector<std::vector<Shown>>& b, std::string* where) {
  if (a.size() != b.size()) return *where = "row counts differ", false;
  for (size_t r = 0; r < a.size(); ++r)
    for (size_t c = 0; c < a[r].size(); ++c)
      if (a[r][c].glyph != b[r][c].glyph || a[r][c].fg != b[r][c].fg || a[r][c].bg != b[r][c].bg)
        return *where = "row " + std::to_string(r + 6) + " column " + std::to_string(c + 15) + ": " +
                        a[r][c].glyph + " " + std::to_string(a[r][c].fg) + "/" + std::to_string(a[r][c].bg) +
                        " against " + b[r][c].glyph + " " + std::to_string(b[r][c].fg) + "/" +
                        std::to_string(b[r][c].bg),
               false;
  return true;
}

TEST_F(SignalReportTmux, TheWindowLooksAsTheCheckedPathsAndTheTerminalIsRestored) {
  start("checked");
  ASSERT_TRUE(wait_screen("Shut Down Now |")) << screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<std::vector<Shown>> checked = window_cells();
  tmux("send-keys s");
  EXPECT_EQ(rc(), "rc=255");

  start("alloc");
  ASSERT_TRUE(wait_screen("Shut Down Now |")) << screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string s = screen();
  for (const char* text : kWindowTexts) EXPECT_NE(s.find(text), std::string::npos) << text << "\n" << s;
  std::string where;
  EXPECT_TRUE(same(window_cells(), checked, &where)) << where << "\n" << tmux("capture-pane -p -e");
  // Continue Anyway cannot be chosen; the window stays.
  tmux("send-keys c");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NE(screen().find("Processor Exception Reported"), std::string::npos);
  EXPECT_TRUE(file("rc").empty());
  tmux("send-keys s");
  EXPECT_EQ(rc(), "rc=255");
  ASSERT_TRUE(wait_screen("ENDED")) << screen();
  EXPECT_EQ(screen().find("Processor Exception Reported"), std::string::npos) << "still on the program's screen";
  EXPECT_FALSE(file("before").empty());
  EXPECT_EQ(file("after"), file("before")) << "the terminal's settings were not restored";
}

TEST_F(SignalReportTmux, ShutDownNowIsChosenByItsKeysAndByAClick) {
  struct Case {
    const char* keys;  // send-keys arguments
  } cases[] = {
      {"Enter"},
      {"Space"},
      {"M-s"},
      {"KPEnter"},
      // A left click on the button (row 17, column 25): the mouse report the terminal sends.
      {"-l \"$(printf '\\033[<0;25;17M\\033[<0;25;17m')\""},
  };
  for (const Case& c : cases) {
    start("alloc");
    ASSERT_TRUE(wait_screen("Shut Down Now |")) << screen();
    tmux(std::string("send-keys ") + c.keys);
    EXPECT_EQ(rc(), "rc=255") << c.keys;
    EXPECT_EQ(file("after"), file("before")) << c.keys;
  }
}

}  // namespace
