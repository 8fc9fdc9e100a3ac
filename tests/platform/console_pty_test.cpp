// The terminal console on a pseudo-terminal whose other end plays the terminal: the questions at start,
// the set-up made from the answers, what is taken back at the end, the terminal's signal keys when
// they come as key reports, and the refusal of a terminal that cannot address its cursor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/terminal_console.h"

namespace tolveca::platform {
namespace {

// The terminal's end of a pseudo-terminal. A thread reads what the console writes and, when it sees
// the device attributes request, sends `answers` (an xterm's, unless told otherwise).
class FakeTerminal {
 public:
  explicit FakeTerminal(std::string answers) : answers_(std::move(answers)) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_path_ = ptsname(master_);
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ioctl(master_, TIOCSWINSZ, &ws);
    // Hold the slave open so that the master never sees a hang-up between the console's opens.
    hold_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY);
    reader_ = std::thread([this] { read_loop(); });
  }
  ~FakeTerminal() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (hold_ >= 0) ::close(hold_);
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return master_ >= 0 && !slave_path_.empty(); }
  const std::string& path() const { return slave_path_; }
  void type(const std::string& bytes) { (void)!::write(master_, bytes.data(), bytes.size()); }
  // Everything the console wrote so far, once it has been quiet for a moment.
  std::string written() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> l(mu_);
    return out_;
  }

 private:
  void read_loop() {
    bool answered = false;
    while (!stop_) {
      pollfd p = {master_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> l(mu_);
      out_.append(buf, size_t(n));
      if (!answered && out_.find("\x1b[c") != std::string::npos) {
        answered = true;
        type(answers_);
      }
    }
  }

  std::string answers_;
  int master_ = -1, hold_ = -1;
  std::string slave_path_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string out_;
};

// What xterm 379 answered, typed keys mixed in before the last answer.
const char kXtermAnswers[] =
    "\x1b[?1049;2$y\x1b[?7;1$y\x1b[?66;2$y\x1b[?1036;2$y\x1b[?1039;2$y\x1b[?1000;2$y\x1b[?1002;2$y"
    "\x1b[?1006;2$y\x1b[?2004;2$y\x1b[?25;1$ya\x1b[>4;0m\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";

// TERM for the length of a test.
class ScopedTerm {
 public:
  explicit ScopedTerm(const char* value) {
    const char* was = getenv("TERM");
    had_ = was != nullptr;
    if (had_) saved_ = was;
    if (value) setenv("TERM", value, 1);
    else unsetenv("TERM");
  }
  ~ScopedTerm() {
    if (had_) setenv("TERM", saved_.c_str(), 1);
    else unsetenv("TERM");
  }

 private:
  bool had_ = false;
  std::string saved_;
};

class TerminalConsolePty : public ::testing::Test {
  ScopedTerm term_{"xterm-256color"};
};

TerminalOptions options_for(const FakeTerminal& t) {
  TerminalOptions o;
  o.tty = t.path();
  o.colour = 1;
  return o;
}

TEST_F(TerminalConsolePty, AsksFirstSetsUpFromTheAnswersAndTakesItAllBack) {
  FakeTerminal t(kXtermAnswers);
  ASSERT_TRUE(t.ok());
  int error = 0;
  auto con = TerminalConsole::open(options_for(t), &error);
  ASSERT_TRUE(con) << error;
  std::string start = t.written();
  std::string queries = terminal_queries();
  ASSERT_EQ(start.substr(0, queries.size()), queries) << "questions before anything is changed";
  std::string after = start.substr(queries.size());
  EXPECT_EQ(after.find("\x1b[?1049h"), 0u);
  EXPECT_NE(after.find("\x1b[?1036h"), std::string::npos);
  EXPECT_NE(after.find("\x1b[?1039h"), std::string::npos);
  EXPECT_NE(after.find("\x1b[>4;2m"), std::string::npos);
  EXPECT_EQ(after.find("\x1b[>1u"), std::string::npos);  // xterm reported no keyboard flags

  // The key typed among the answers is kept; the answers are not keys.
  KeyEvent k;
  ASSERT_EQ(con->read_key(k, 500), KeyStatus::kKey);
  EXPECT_EQ(k, (KeyEvent{0x1E61, 0}));
  EXPECT_EQ(con->read_key(k, 50), KeyStatus::kNone);

  size_t before_close = t.written().size();
  con->close();
  std::string reset = t.written().substr(before_close);
  EXPECT_EQ(reset, terminal_modes([] {
                     TerminalAnswers a;
                     InputParser p;
                     p.feed(kXtermAnswers, 0);
                     InputEvent e;
                     while (p.next(e))
                       if (e.kind == InputEvent::kReport) a.take(e.report);
                     return a;
                   }())
                       .reset);
  EXPECT_NE(reset.find("\x1b[?1036l"), std::string::npos);
  EXPECT_NE(reset.find("\x1b[>4;0m"), std::string::npos);
}

TEST_F(TerminalConsolePty, ATerminalThatDoesNotAnswerStillGetsTheConsole) {
  FakeTerminal t("");  // no answers at all: the console waits a little and goes on
  ASSERT_TRUE(t.ok());
  auto started = std::chrono::steady_clock::now();
  auto con = TerminalConsole::open(options_for(t));
  ASSERT_TRUE(con);
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_LT(waited, std::chrono::seconds(2));
  std::string start = t.written();
  EXPECT_NE(start.find("\x1b[?1049h"), std::string::npos);
  EXPECT_NE(start.find("\x1b[>4;2m"), std::string::npos);
  EXPECT_EQ(start.find("\x1b[?1036h"), std::string::npos);
  con->close();
}

std::atomic<int> g_signals{0};
std::atomic<int> g_last_signal{0};
void count_signal(int sig) {
  g_signals++;
  g_last_signal = sig;
}

// modifyOtherKeys level 2 and the CSI u protocol report Ctrl+C, Ctrl+\ and Ctrl+Z as keys: they
// still interrupt, quit and suspend (as the termios characters say), unless the program asked for
// them as keys. An interrupt or a quit asks the program to end: the console reads as gone, naming
// the signal; a suspend reaches what was installed before. (Each case has a console of its own.)
TEST_F(TerminalConsolePty, SignalKeysKeepTheirMeaningWhenReportedAsKeys) {
  struct Case {
    const char* bytes;
    int sig;
  };
  const Case cases[] = {
      {"\x1b[27;5;99~", SIGINT},  // Ctrl+C, modifyOtherKeys
      {"\x1b[99;5u", SIGINT},     // Ctrl+C, CSI u
      {"\x1b[27;5;92~", SIGQUIT}, // Ctrl+\ .
      {"\x1b[122;5u", SIGTSTP},   // Ctrl+Z
  };
  struct sigaction sa{}, old[3]{};
  sa.sa_handler = count_signal;
  sigemptyset(&sa.sa_mask);
  const int sigs[] = {SIGINT, SIGQUIT, SIGTSTP};
  for (int i = 0; i < 3; ++i) sigaction(sigs[i], &sa, &old[i]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes + 1);
    FakeTerminal t(kXtermAnswers);
    ASSERT_TRUE(t.ok());
    auto con = TerminalConsole::open(options_for(t));
    ASSERT_TRUE(con);
    KeyEvent k;
    ASSERT_EQ(con->read_key(k, 500), KeyStatus::kKey);  // the 'a' among the answers
    t.type("\x1b[27;5;120~");  // Ctrl+X is an ordinary key
    ASSERT_EQ(con->read_key(k, 500), KeyStatus::kKey);
    EXPECT_EQ(k, (KeyEvent{0x2D18, kShiftCtrl}));
    g_signals = 0;
    g_last_signal = 0;
    t.type(c.bytes);
    if (c.sig == SIGTSTP) {
      EXPECT_EQ(con->read_key(k, 200), KeyStatus::kNone);
      EXPECT_EQ(g_signals.load(), 1);
      EXPECT_EQ(g_last_signal.load(), c.sig);
    } else {
      EXPECT_EQ(con->read_key(k, 200), KeyStatus::kClosed);
      EXPECT_EQ(terminal_ending_signal(), c.sig);
    }
    con->close();
  }
  {
    FakeTerminal t(kXtermAnswers);
    ASSERT_TRUE(t.ok());
    TerminalOptions o = options_for(t);
    o.signal_keys = false;
    auto con = TerminalConsole::open(o);
    ASSERT_TRUE(con);
    KeyEvent k;
    ASSERT_EQ(con->read_key(k, 500), KeyStatus::kKey);
    g_signals = 0;
    t.type("\x1b[27;5;99~");
    ASSERT_EQ(con->read_key(k, 500), KeyStatus::kKey);
    EXPECT_EQ(k, (KeyEvent{0x2E03, kShiftCtrl}));
    EXPECT_EQ(g_signals.load(), 0);
    con->close();
  }
  for (int i = 0; i < 3; ++i) sigaction(sigs[i], &old[i], nullptr);
}

TEST_F(TerminalConsolePty, RefusesATerminalThatCannotAddressItsCursor) {
  FakeTerminal t(kXtermAnswers);
  ASSERT_TRUE(t.ok());
  {
    ScopedTerm dumb("dumb");
    int error = 0;
    EXPECT_FALSE(TerminalConsole::open(options_for(t), &error));
    EXPECT_EQ(error, kTerminalCannotAddressCursor);
    EXPECT_TRUE(t.written().empty()) << "nothing is sent to such a terminal";
    EXPECT_EQ(terminal_error_text(error),
              "TERM=dumb cannot move the cursor (set TERM to the terminal's type, such as xterm-256color)");
  }
  {
    ScopedTerm none(nullptr);  // unknown: taken as a terminal like every other
    auto con = TerminalConsole::open(options_for(t));
    EXPECT_TRUE(con);
  }
  EXPECT_EQ(terminal_error_text(ENXIO), "there is none (start the program in a terminal window, an ssh session or tmux)");

  // No terminal at all: the device that is not there.
  int error = 0;
  TerminalOptions o;
  o.tty = "/nonexistent/tty";
  EXPECT_FALSE(TerminalConsole::open(o, &error));
  EXPECT_EQ(error, ENOENT);
}

}  // namespace
}  // namespace tolveca::platform
