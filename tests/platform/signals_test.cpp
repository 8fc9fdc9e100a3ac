// The owner of the signal handlers: the order of the parts, handing a signal on to what was there
// before, putting back only its own handlers, the default actions (ending, stopping and continuing),
// and the terminal console's actions on top of the processor traps' on a pseudo-terminal.
#include "platform/signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/terminal_console.h"

namespace tolveca::platform {
namespace {

// What the actions did, in order.
char g_trace[32];
int g_traced = 0;  // raise() runs the handlers before it returns
void trace(char c) {
  if (g_traced < int(sizeof g_trace) - 1) g_trace[g_traced++] = c;
  g_trace[g_traced] = 0;
}
void clear_trace() {
  g_traced = 0;
  g_trace[0] = 0;
}

bool trap_passes(int, siginfo_t*, void*) { return trace('P'), false; }
bool terminal_passes(int, siginfo_t*, void*) { return trace('T'), false; }
bool terminal_deals(int, siginfo_t*, void*) { return trace('t'), true; }
bool program_passes(int, siginfo_t*, void*) { return trace('G'), false; }
void handler_before(int) { trace('B'); }
void other_handler(int) { trace('O'); }

struct sigaction disposition(int sig) {
  struct sigaction now{};
  sigaction(sig, nullptr, &now);
  return now;
}

void set_handler(int sig, void (*h)(int)) {
  struct sigaction sa{};
  sa.sa_handler = h;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

void remove_all(int sig) {
  for (SignalPart p : {SignalPart::kProcessorTraps, SignalPart::kTerminal, SignalPart::kProgram})
    remove_signal_action(sig, p);
}

class Signals : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int sig : {SIGUSR1, SIGUSR2}) {
      remove_all(sig);
      set_handler(sig, SIG_DFL);
    }
  }
};

TEST_F(Signals, PartsActInTheirOrderUntilOneDealsWithTheSignal) {
  set_handler(SIGUSR1, handler_before);
  // Registered out of order: they act in the order of the parts all the same.
  ASSERT_TRUE(add_signal_action(SIGUSR1, SignalPart::kProgram, program_passes));
  ASSERT_TRUE(add_signal_action(SIGUSR1, SignalPart::kTerminal, terminal_passes));
  ASSERT_TRUE(add_signal_action(SIGUSR1, SignalPart::kProcessorTraps, trap_passes));
  struct Case {
    SignalAction terminal;
    const char* trace;
  } cases[] = {
      {terminal_passes, "PTGB"},  // nobody deals with it: what was there before gets it last
      {terminal_deals, "Pt"},     // the terminal deals with it: neither the program nor the one before
  };
  for (const Case& c : cases) {
    add_signal_action(SIGUSR1, SignalPart::kTerminal, c.terminal);
    clear_trace();
    raise(SIGUSR1);
    EXPECT_STREQ(g_trace, c.trace);
  }
  // With no action of a part, the others still act.
  remove_signal_action(SIGUSR1, SignalPart::kTerminal);
  clear_trace();
  raise(SIGUSR1);
  EXPECT_STREQ(g_trace, "PGB");
}

TEST_F(Signals, PutsBackOnlyItsOwnHandler) {
  set_handler(SIGUSR1, handler_before);
  ASSERT_TRUE(add_signal_action(SIGUSR1, SignalPart::kTerminal, terminal_passes));
  ASSERT_TRUE(add_signal_action(SIGUSR1, SignalPart::kProcessorTraps, trap_passes));
  EXPECT_TRUE(signal_dispatcher_installed(SIGUSR1));
  // One part leaving keeps the dispatcher for the other.
  remove_signal_action(SIGUSR1, SignalPart::kTerminal);
  EXPECT_TRUE(signal_dispatcher_installed(SIGUSR1));
  EXPECT_TRUE(has_signal_action(SIGUSR1, SignalPart::kProcessorTraps));
  // The last one gone, the handler from before is back.
  remove_signal_action(SIGUSR1, SignalPart::kProcessorTraps);
  EXPECT_FALSE(signal_dispatcher_installed(SIGUSR1));
  EXPECT_EQ(disposition(SIGUSR1).sa_handler, handler_before);

  // Someone installs a handler over the dispatcher: removing the actions leaves it in place.
  ASSERT_TRUE(add_signal_action(SIGUSR1, SignalPart::kTerminal, terminal_passes));
  set_handler(SIGUSR1, other_handler);
  remove_signal_action(SIGUSR1, SignalPart::kTerminal);
  EXPECT_EQ(disposition(SIGUSR1).sa_handler, other_handler);

  // A signal that no part registered is never touched.
  set_handler(SIGUSR2, other_handler);
  remove_signal_action(SIGUSR2, SignalPart::kTerminal);
  EXPECT_EQ(disposition(SIGUSR2).sa_handler, other_handler);
}

TEST_F(Signals, RegisteringOverAnotherHandlerChainsToIt) {
  ASSERT_TRUE(add_signal_action(SIGUSR1, SignalPart::kTerminal, terminal_passes));
  set_handler(SIGUSR1, other_handler);  // installed over the dispatcher
  ASSERT_TRUE(add_signal_action(SIGUSR1, SignalPart::kProcessorTraps, trap_passes));
  EXPECT_TRUE(signal_dispatcher_installed(SIGUSR1));
  clear_trace();
  raise(SIGUSR1);
  EXPECT_STREQ(g_trace, "PTO");
  remove_all(SIGUSR1);
  EXPECT_EQ(disposition(SIGUSR1).sa_handler, other_handler);
}

TEST_F(Signals, IgnoredSignalsStayIgnoredWhenAskedTo) {
  set_handler(SIGUSR2, SIG_IGN);
  EXPECT_FALSE(add_signal_action(SIGUSR2, SignalPart::kTerminal, terminal_passes, kUnlessIgnored));
  EXPECT_FALSE(has_signal_action(SIGUSR2, SignalPart::kTerminal));
  EXPECT_EQ(disposition(SIGUSR2).sa_handler, SIG_IGN);
  // Without the option the part gets it, and once nobody deals with it, it is ignored as before.
  ASSERT_TRUE(add_signal_action(SIGUSR2, SignalPart::kTerminal, terminal_passes));
  clear_trace();
  raise(SIGUSR2);
  EXPECT_STREQ(g_trace, "T");
  remove_all(SIGUSR2);
  EXPECT_EQ(disposition(SIGUSR2).sa_handler, SIG_IGN);
  // Signals that cannot be caught are refused.
  EXPECT_FALSE(add_signal_action(SIGKILL, SignalPart::kTerminal, terminal_passes));
  EXPECT_FALSE(add_signal_action(SIGSTOP, SignalPart::kTerminal, terminal_passes));
  EXPECT_FALSE(add_signal_action(0, SignalPart::kTerminal, terminal_passes));
}

// --- in child processes: the default actions and the end from a signal

int g_pipe_write = -1;
void note(char c) { (void)!write(g_pipe_write, &c, 1); }
bool note_and_pass(int sig, siginfo_t*, void*) {
  note(sig == SIGTSTP ? 'S' : sig == SIGCONT ? 'C' : 'A');
  return false;
}

struct Child {
  pid_t pid = -1;
  int out = -1;  // what the child noted
};

template <class Body>
Child start_child(Body body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    setpgid(0, 0);  // a group of its own, with its parent outside it: a stop is not discarded
    close(fds[0]);
    g_pipe_write = fds[1];
    body();
    _exit(0);
  }
  close(fds[1]);
  c.out = fds[0];
  return c;
}

std::string read_all(int fd) {
  std::string s;
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
  close(fd);
  return s;
}

TEST(SignalDefaults, AnUnhandledSignalEndsTheProcessByThatSignal) {
  Child c = start_child([] {
    add_signal_action(SIGTERM, SignalPart::kTerminal, note_and_pass);
    raise(SIGTERM);
    note('X');  // not reached
  });
  int status = 0;
  ASSERT_EQ(waitpid(c.pid, &status, 0), c.pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(read_all(c.out), "A");
}

TEST(SignalDefaults, AStopStopsAndTheProcessCarriesOnWhenContinued) {
  Child c = start_child([] {
    add_signal_action(SIGTSTP, SignalPart::kTerminal, note_and_pass);
    add_signal_action(SIGCONT, SignalPart::kTerminal, note_and_pass);
    raise(SIGTSTP);
    note(signal_dispatcher_installed(SIGTSTP) ? 'D' : 'd');  // the dispatcher is back after the stop
  });
  int status = 0;
  ASSERT_EQ(waitpid(c.pid, &status, WUNTRACED), c.pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
  kill(c.pid, SIGCONT);
  ASSERT_EQ(waitpid(c.pid, &status, 0), c.pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_all(c.out), "SCD");
}

void routine_terminal() { note('T'); }
void routine_program() { note('G'); }
volatile uintptr_t g_bad_address = 16;
int g_faults = 0;
bool fault_again_then_end(int, siginfo_t*, void*) {
  note('F');
  // A second fault inside the action enters the dispatcher again rather than killing the process.
  if (++g_faults == 1) (void)*reinterpret_cast<volatile int*>(g_bad_address);
  end_from_signal(77);
}

TEST(SignalDefaults, EndFromSignalRunsEachExitRoutineOnceInPartOrder) {
  Child c = start_child([] {
    set_signal_exit_routine(SignalPart::kProgram, routine_program);
    set_signal_exit_routine(SignalPart::kTerminal, routine_terminal);
    add_signal_action(SIGSEGV, SignalPart::kProcessorTraps, fault_again_then_end);
    (void)*reinterpret_cast<volatile int*>(g_bad_address);
    note('X');
  });
  int status = 0;
  ASSERT_EQ(waitpid(c.pid, &status, 0), c.pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 77);
  EXPECT_EQ(read_all(c.out), "FFTG");
}

// --- the terminal console on a pseudo-terminal

class TerminalSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[256];
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    tty_ = name;
  }
  void TearDown() override {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  // What the terminal received, up to `until` or for at most two seconds.
  std::string received(const std::string& until) {
    std::string s;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (s.find(until) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      s.append(buf, size_t(n));
    }
    return s;
  }
  int master_ = -1, slave_ = -1;
  std::string tty_;
};

constexpr char kLeaveAlternateScreen[] = "\x1b[?1049l";

TEST_F(TerminalSignals, ClosingTheTerminalLeavesTheTrapsInPlace) {
  ASSERT_TRUE(add_signal_action(SIGSEGV, SignalPart::kProcessorTraps, trap_passes));
  TerminalOptions options;
  options.tty = tty_;
  auto term = TerminalConsole::open(options);
  ASSERT_NE(term, nullptr);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGPIPE, SIGTSTP, SIGCONT, SIGWINCH})
    EXPECT_TRUE(has_signal_action(sig, SignalPart::kTerminal)) << sig;
  term->close();
  for (int sig : {SIGINT, SIGTERM, SIGSEGV, SIGTSTP, SIGCONT})
    EXPECT_FALSE(has_signal_action(sig, SignalPart::kTerminal)) << sig;
  // The traps keep their handler: closing the terminal put back nothing of its own over it.
  EXPECT_TRUE(has_signal_action(SIGSEGV, SignalPart::kProcessorTraps));
  EXPECT_TRUE(signal_dispatcher_installed(SIGSEGV));
  remove_signal_action(SIGSEGV, SignalPart::kProcessorTraps);
}

TEST_F(TerminalSignals, AFatalSignalRestoresTheTerminalThenEndsTheProcessByIt) {
  std::string tty = tty_;
  Child c = start_child([tty] {
    TerminalOptions options;
    options.tty = tty;
    auto term = TerminalConsole::open(options);
    if (!term) _exit(3);
    raise(SIGPIPE);
  });
  std::string out = received(kLeaveAlternateScreen);
  int status = 0;
  ASSERT_EQ(waitpid(c.pid, &status, 0), c.pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
  EXPECT_NE(out.find(kLeaveAlternateScreen), std::string::npos);
  read_all(c.out);
}

// SIGTERM, SIGINT and SIGQUIT ask the program to end: the console reads as gone (so that the
// program leaves by its own ways out) and names the signal; a second one ends the process by it at
// once, the terminal put back.
TEST_F(TerminalSignals, AnEndSignalClosesTheConsoleAndASecondOneEndsTheProcess) {
  for (int sig : {SIGTERM, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(sig);
    std::string tty = tty_;
    Child c = start_child([tty, sig] {
      TerminalOptions options;
      options.tty = tty;
      auto term = TerminalConsole::open(options);
      if (!term) _exit(3);
      raise(sig);
      KeyEvent k;
      if (term->read_key(k, 2000) == KeyStatus::kClosed && term->closed()) note('C');
      if (terminal_ending_signal() == sig) note('S');
      raise(sig);
      note('X');
    });
    std::string out = received(kLeaveAlternateScreen);
    int status = 0;
    ASSERT_EQ(waitpid(c.pid, &status, 0), c.pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_NE(out.find(kLeaveAlternateScreen), std::string::npos);
    EXPECT_EQ(read_all(c.out), "CS");
  }
}

bool trap_ends(int, siginfo_t*, void*) { end_from_signal(255); }

TEST_F(TerminalSignals, ATrapEndingTheProcessRestoresTheTerminal) {
  std::string tty = tty_;
  Child c = start_child([tty] {
    add_signal_action(SIGSEGV, SignalPart::kProcessorTraps, trap_ends);
    TerminalOptions options;
    options.tty = tty;
    auto term = TerminalConsole::open(options);
    if (!term) _exit(3);
    (void)*reinterpret_cast<volatile int*>(g_bad_address);
  });
  std::string out = received(kLeaveAlternateScreen);
  int status = 0;
  ASSERT_EQ(waitpid(c.pid, &status, 0), c.pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_NE(out.find(kLeaveAlternateScreen), std::string::npos);
  read_all(c.out);
}

TEST_F(TerminalSignals, AStopPutsTheTerminalBackAndContinuingSetsItUpAgain) {
  std::string tty = tty_;
  Child c = start_child([tty] {
    TerminalOptions options;
    options.tty = tty;
    auto term = TerminalConsole::open(options);
    if (!term) _exit(3);
    raise(SIGTSTP);
    note('R');
  });
  std::string out = received(kLeaveAlternateScreen);
  EXPECT_NE(out.find(kLeaveAlternateScreen), std::string::npos);
  int status = 0;
  ASSERT_EQ(waitpid(c.pid, &status, WUNTRACED), c.pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  kill(c.pid, SIGCONT);
  out = received("\x1b[?1049h");  // set up again
  EXPECT_NE(out.find("\x1b[?1049h"), std::string::npos);
  ASSERT_EQ(waitpid(c.pid, &status, 0), c.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_all(c.out), "R");
}

}  // namespace
}  // namespace tolveca::platform
