#include "platform/terminal_console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/clock.h"
#include "platform/signals.h"

namespace tolveca::platform {
namespace {

// How long the console waits at start for the terminal's answers (the device attributes come last).
constexpr int kAnswerWaitMs = 500;

// What signal handlers need; plain data so that they may touch it.
struct SignalState {
  volatile sig_atomic_t active = 0;  // the terminal is set up
  int fd = -1;
  termios saved{};
  termios raw{};
  int wake[2] = {-1, -1};
  // The signal that asked the program to end (HUP, INT, QUIT, TERM): the reads report the terminal
  // gone from then on. Kept after the console closes, for the program's exit code.
  volatile sig_atomic_t ending_signal = 0;
  volatile sig_atomic_t resized = 0;
  volatile sig_atomic_t resumed = 0;
  volatile sig_atomic_t stopped = 0;  // put back for a stop (Ctrl+Z): set up again on continuing
  // The terminal's set-up and restore strings (term_output.h), made once it has answered.
  char setup[512] = {};
  size_t setup_len = 0;
  char reset[512] = {};
  size_t reset_len = 0;
};
SignalState g;

// The signals that ask the program to end: it leaves by its own ways out, as on a hang-up.
constexpr int kEndSignals[] = {SIGINT, SIGQUIT, SIGTERM};
// The signals after which the terminal is put back before the process ends by them.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGPIPE};
bool g_handlers_installed = false;

void write_raw(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= size_t(w);
  }
}

void wake_up() {
  if (g.wake[1] >= 0) {
    int saved = errno;
    char b = 1;
    (void)!::write(g.wake[1], &b, 1);
    errno = saved;
  }
}

void set_up_terminal() {
  tcsetattr(g.fd, TCSANOW, &g.raw);
  write_raw(g.fd, g.setup, g.setup_len);
  g.active = 1;
}

// Whether this process's group has the terminal (or the terminal is not the controlling one, where
// job control does not come in). tcsetattr from another group is stopped by SIGTTOU: in the
// background the termios are the shell's.
bool in_foreground() {
  pid_t group = tcgetpgrp(g.fd);
  return group < 0 || group == getpgrp();
}

// Takes back the modes and the termios; `when` is TCSAFLUSH at the end (unread input is drained)
// and TCSANOW for a stop, where what was typed is the shell's next command ("fg" typed at once).
void put_terminal_back(int when) {
  if (!g.active || g.fd < 0) return;
  g.active = 0;
  write_raw(g.fd, g.reset, g.reset_len);
  if (in_foreground()) tcsetattr(g.fd, when, &g.saved);
}

// The actions of the terminal on signals (platform/signals.h): each returns false to let the signal
// go on (its default: ending, stopping), true when nothing more is to happen.
bool on_fatal(int, siginfo_t*, void*) {
  restore_terminal();
  return false;
}

// A hang-up, and the first SIGINT, SIGQUIT or SIGTERM: the reads report the terminal gone, so that
// every procedure leaves by its way out (an abandoned form removes the record it reserved) and the
// program ends with 128 + the signal. Another SIGINT, SIGQUIT or SIGTERM after that ends the process
// at once, for a program that reads no key any more; further hang-ups change nothing.
bool on_end_request(int sig, siginfo_t* info, void* context) {
  if (g.ending_signal != 0) {
    if (sig == SIGHUP) return true;
    return on_fatal(sig, info, context);
  }
  g.ending_signal = sig;
  wake_up();
  return true;
}

bool on_resize(int, siginfo_t*, void*) {
  g.resized = 1;
  wake_up();
  return false;
}

bool on_stop(int, siginfo_t*, void*) {
  if (g.active) g.stopped = 1;
  put_terminal_back(TCSANOW);
  return false;  // the stop itself follows; SIGCONT sets the terminal up again
}

bool on_continue(int, siginfo_t*, void*) {
  // After our own stop, or one that we did not see (SIGSTOP): the shell may have reset the terminal.
  if ((g.active || g.stopped) && g.fd >= 0) {
    if (!in_foreground()) {
      // Continued in the background (bg): the terminal is the shell's. The program stops again, as
      // the kernel would stop it at its first terminal call, but before any: fg continues a stopped
      // job (a running one gets no signal, so it would never learn of the terminal being its own),
      // and that continue, held back until this one has been dealt with, sets the terminal up.
      g.stopped = 1;
      g.active = 0;
      raise(SIGTTOU);
      if (!in_foreground()) raise(SIGSTOP);  // SIGTTOU ignored
      return false;
    }
    g.stopped = 0;
    set_up_terminal();
    g.resumed = 1;
    wake_up();
  }
  return false;
}

void install_handlers() {
  if (g_handlers_installed) return;
  g_handlers_installed = true;
  for (int sig : kFatalSignals) add_signal_action(sig, SignalPart::kTerminal, on_fatal, kUnlessIgnored);
  for (int sig : kEndSignals) add_signal_action(sig, SignalPart::kTerminal, on_end_request, kUnlessIgnored);
  add_signal_action(SIGHUP, SignalPart::kTerminal, on_end_request, kUnlessIgnored);
  add_signal_action(SIGWINCH, SignalPart::kTerminal, on_resize);
  add_signal_action(SIGTSTP, SignalPart::kTerminal, on_stop, kUnlessIgnored);
  add_signal_action(SIGCONT, SignalPart::kTerminal, on_continue);
  set_signal_exit_routine(SignalPart::kTerminal, restore_terminal);
  static bool at_exit = false;
  if (!at_exit) std::atexit(restore_terminal);
  at_exit = true;
}

void uninstall_handlers() {
  if (!g_handlers_installed) return;
  g_handlers_installed = false;
  for (int sig : kFatalSignals) remove_signal_action(sig, SignalPart::kTerminal);
  for (int sig : kEndSignals) remove_signal_action(sig, SignalPart::kTerminal);
  for (int sig : {SIGHUP, SIGWINCH, SIGTSTP, SIGCONT}) remove_signal_action(sig, SignalPart::kTerminal);
  set_signal_exit_routine(SignalPart::kTerminal, nullptr);
}

int64_t now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool ends_with(const std::string& s, const char* tail) {
  size_t n = strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

int active_terminal_fd() { return g.active ? g.fd : -1; }

int terminal_ending_signal() { return g.ending_signal; }

void restore_terminal() { put_terminal_back(TCSAFLUSH); }

bool environment_has_colour() {
  const char* no_colour = getenv("NO_COLOR");
  if (no_colour && *no_colour) return false;
  const char* t = getenv("TERM");
  std::string term = t ? t : "";
  if (term.empty() || term == "dumb" || term.rfind("vt1", 0) == 0 || term.rfind("vt2", 0) == 0) return false;
  if (ends_with(term, "-m") || ends_with(term, "-mono")) return false;
  return true;
}

bool terminal_addresses_cursor() {
  // Without TERM nothing is known either way: the forms the console sends are those of every
  // terminal in use (the VT100's cursor addressing, ECMA-48 colours), so it goes ahead.
  const char* t = getenv("TERM");
  return t == nullptr || strcmp(t, "dumb") != 0;
}

std::string terminal_error_text(int error) {
  if (error == kTerminalCannotAddressCursor) {
    const char* t = getenv("TERM");
    return std::string("TERM=") + (t ? t : "") + " cannot move the cursor (set TERM to the terminal's type, such as xterm-256color)";
  }
  if (error == ENXIO || error == ENOENT || error == ENOTTY || error == ENODEV)
    return "there is none (start the program in a terminal window, an ssh session or tmux)";
  return strerror(error);
}

std::unique_ptr<TerminalConsole> TerminalConsole::open(const TerminalOptions& options, int* error) {
  if (g.fd >= 0) {
    if (error) *error = EBUSY;  // one terminal console at a time
    return nullptr;
  }
  if (!terminal_addresses_cursor()) {
    if (error) *error = kTerminalCannotAddressCursor;
    return nullptr;
  }
  int fd = ::open(options.tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 || !isatty(fd)) {
    int e = fd < 0 ? errno : ENOTTY;
    if (fd >= 0) ::close(fd);
    if (error) *error = e;
    return nullptr;
  }
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) {
    int e = errno;
    ::close(fd);
    if (error) *error = e;
    return nullptr;
  }
  termios raw = saved;
  raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  raw.c_oflag &= ~tcflag_t(OPOST);
  raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | IEXTEN);
  if (!options.signal_keys) raw.c_lflag &= ~tcflag_t(ISIG);
  raw.c_cflag = (raw.c_cflag & ~tcflag_t(CSIZE | PARENB)) | CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  g.fd = fd;
  g.saved = saved;
  g.raw = raw;
  g.ending_signal = 0;
  g.stopped = 0;
  g.resized = 0;
  g.resumed = 0;
  if (pipe2(g.wake, O_NONBLOCK | O_CLOEXEC) != 0) g.wake[0] = g.wake[1] = -1;
  g.setup_len = g.reset_len = 0;
  install_handlers();
  // Raw mode and nothing else while the terminal answers: a signal now only puts the termios back.
  tcsetattr(fd, TCSANOW, &raw);
  g.active = 1;
  std::unique_ptr<TerminalConsole> con(new TerminalConsole(fd, options));
  con->ask_terminal();
  set_up_terminal();
  return con;
}

void TerminalConsole::ask_terminal() {
  write_all(terminal_queries());
  int64_t deadline = now_ms() + kAnswerWaitMs;
  while (!answers_.attributes && !closed_) {
    int64_t now = now_ms();
    if (now >= deadline) break;
    pollfd p = {fd_, POLLIN, 0};
    int r = ::poll(&p, 1, int(deadline - now));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || !(p.revents & POLLIN)) break;
    read_input(now_ms(), p.revents);
    take_events();  // keys typed meanwhile are kept
  }
  TerminalModes m = terminal_modes(answers_);
  g.setup_len = std::min(m.setup.size(), sizeof g.setup);
  memcpy(g.setup, m.setup.data(), g.setup_len);
  g.reset_len = std::min(m.reset.size(), sizeof g.reset);
  memcpy(g.reset, m.reset.data(), g.reset_len);
}

int TerminalConsole::signal_of(const KeyEvent& k) const {
  if (!options_.signal_keys || !(g.saved.c_lflag & ISIG)) return 0;
  if (!(k.shift & kShiftCtrl) || (k.shift & kShiftAlt)) return 0;
  uint8_t ch = uint8_t(k.word & 0xFF);
  if (ch == 0 || ch >= 0x20) return 0;
  struct Meaning {
    int cc, sig;
  };
  for (Meaning m : {Meaning{VINTR, SIGINT}, Meaning{VQUIT, SIGQUIT}, Meaning{VSUSP, SIGTSTP}})
    if (g.saved.c_cc[m.cc] == ch) return m.sig;
  return 0;
}

TerminalConsole::TerminalConsole(int fd, const TerminalOptions& options)
    : fd_(fd),
      options_(options),
      parser_(options.esc_delay_ms),
      writer_(kRows, kCols),
      cells_(size_t(kRows) * kCols),
      colour_(options.colour < 0 ? environment_has_colour() : options.colour != 0) {
  writer_.set_colour(colour_);
  writer_.set_blink(blink_);
  update_size();
}

TerminalConsole::~TerminalConsole() { close(); }

void TerminalConsole::close() {
  if (!open_) return;
  open_ = false;
  if (!closed_) flush();
  restore_terminal();
  uninstall_handlers();
  ::close(fd_);
  g.fd = -1;
  for (int& w : g.wake) {
    if (w >= 0) ::close(w);
    w = -1;
  }
}

void TerminalConsole::update_size() {
  winsize ws{};
  if (ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    term_rows_ = ws.ws_row;
    term_cols_ = ws.ws_col;
  }
  writer_.set_terminal_size(term_rows_, term_cols_);
  dirty_ = true;
}

void TerminalConsole::write_all(const std::string& bytes) {
  if (closed_ || !open_) return;
  const char* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EIO || errno == ENXIO || errno == EPIPE) closed_ = true;
      return;
    }
    p += w;
    n -= size_t(w);
  }
}

void TerminalConsole::put_cell(int row, int col, uint8_t ch, uint8_t attr) {
  if (row < 0 || row >= kRows || col < 0 || col >= kCols) return;
  Cell& c = cells_[size_t(row) * kCols + col];
  if (c.ch == ch && c.attr == attr) return;
  c = Cell{ch, attr};
  dirty_ = true;
  maybe_flush();
}

Cell TerminalConsole::cell(int row, int col) const {
  if (row < 0 || row >= kRows || col < 0 || col >= kCols) return Cell{};
  return cells_[size_t(row) * kCols + col];
}

void TerminalConsole::set_cursor(int row, int col) {
  cursor_.row = row < 0 ? 0 : row >= kRows ? kRows - 1 : row;
  cursor_.col = col < 0 ? 0 : col >= kCols ? kCols - 1 : col;
  dirty_ = true;
}

void TerminalConsole::set_cursor_shape(uint8_t start, uint8_t end) {
  cursor_.start = start;
  cursor_.end = end;
  dirty_ = true;
}

void TerminalConsole::set_blink(bool blink) {
  blink_ = blink;
  writer_.set_blink(blink);
  dirty_ = true;
}

// The terminal's own palette is the operator's; there is nothing of ours to restore.
void TerminalConsole::restore_palette() {}

void TerminalConsole::flush() {
  handle_signals();
  last_flush_ms_ = now_ms();
  std::string out = writer_.render(cells_, cursor_);
  dirty_ = false;
  if (!out.empty()) write_all(out);
}

void TerminalConsole::maybe_flush() {
  if (dirty_ && now_ms() - last_flush_ms_ >= 33) flush();
}

void TerminalConsole::handle_signals() {
  if (g.ending_signal) closed_ = true;
  if (g.resized) {
    g.resized = 0;
    update_size();
  }
  if (g.resumed) {
    g.resumed = 0;
    writer_.invalidate();
    update_size();
  }
}

void TerminalConsole::take_events() {
  InputEvent ev;
  while (parser_.next(ev)) {
    if (ev.kind == InputEvent::kReport) {
      answers_.take(ev.report);
      continue;
    }
    if (ev.kind == InputEvent::kDropped) {
      tone(0, 0);  // the operator hears that the character was not taken, as for a refused key
      continue;
    }
    if (ev.kind == InputEvent::kKey) {
      // A terminal that reports Ctrl+C, Ctrl+\ and Ctrl+Z as keys (modifyOtherKeys level 2, CSI u)
      // keeps them from the line discipline: they get their meaning here, as the terminal gives it.
      if (int sig = signal_of(ev.key)) {
        pid_t group = tcgetpgrp(fd_);  // the terminal's foreground group, as the line discipline does
        if (group > 0) kill(-group, sig);
        else raise(sig);
        continue;
      }
      keys_.push_back(ev.key);
      continue;
    }
    // Only cells of the 80 × 25 screen count; the rest of a larger terminal is outside it.
    if (ev.mouse.row < 0 || ev.mouse.row >= kRows || ev.mouse.col < 0 || ev.mouse.col >= kCols) continue;
    MouseEvent m;
    m.press = ev.mouse.press;
    m.button = ev.mouse.button;
    m.row = ev.mouse.row;
    m.col = ev.mouse.col;
    m.tick = tick_count();
    mouse_.push_back(m);
  }
}

void TerminalConsole::read_input(int64_t now, short revents) {
  // Only what is there: the descriptor blocks, and what poll saw may have been read meanwhile by
  // the shell (typed during a stop, such as "fg"), when a read would wait for the next key and hold
  // back everything, the redraw after the continue too. A terminal that hangs up is read for its end.
  int waiting = 0;
  if (!(revents & (POLLHUP | POLLERR)) && ioctl(fd_, FIONREAD, &waiting) == 0 && waiting == 0) return;
  char buf[4096];
  ssize_t n = ::read(fd_, buf, sizeof buf);
  if (n > 0) {
    parser_.feed(buf, size_t(n), now);
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    closed_ = true;  // end of input or a read error: the terminal has gone
  }
}

bool TerminalConsole::ready(Want want) const {
  return !keys_.empty() || (want == Want::kAny && !mouse_.empty());
}

bool TerminalConsole::pump(int timeout_ms, Want want) {
  int64_t start = now_ms();
  int64_t deadline = timeout_ms < 0 ? -1 : start + timeout_ms;
  for (bool first = true;; first = false) {
    handle_signals();
    int64_t now = now_ms();
    parser_.expire(now);
    take_events();
    if (ready(want)) return true;
    if (closed_ || !open_) return false;
    if (!first && deadline >= 0 && now >= deadline) return false;
    // Waiting for the operator: everything drawn so far goes out now; a mere test is throttled.
    if (timeout_ms != 0) {
      if (dirty_) flush();
    } else {
      maybe_flush();
    }
    int wait = deadline < 0 ? -1 : int(deadline > now ? deadline - now : 0);
    int64_t esc = parser_.deadline();
    if (esc >= 0) {
      int left = int(esc > now ? esc - now : 0);
      if (timeout_ms == 0) left = 0;
      if (wait < 0 || left < wait) wait = left;
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {g.wake[0], POLLIN, 0}};
    int r = ::poll(fds, g.wake[0] >= 0 ? 2 : 1, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      closed_ = true;
      return false;
    }
    if (r > 0 && (fds[1].revents & POLLIN)) {
      char drain[64];
      while (::read(g.wake[0], drain, sizeof drain) > 0) {
      }
    }
    if (fds[0].revents & POLLIN) {
      read_input(now_ms(), fds[0].revents);
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      closed_ = true;
    }
    if (timeout_ms == 0) {
      take_events();
      return ready(want);
    }
  }
}

KeyStatus TerminalConsole::read_key(KeyEvent& key, int timeout_ms) {
  if (!pump(timeout_ms, Want::kKey)) return closed_ ? KeyStatus::kClosed : KeyStatus::kNone;
  key = keys_.front();
  keys_.pop_front();
  shift_ = key.shift;
  return KeyStatus::kKey;
}

KeyStatus TerminalConsole::peek_key(KeyEvent& key) {
  if (!pump(0, Want::kKey)) return closed_ ? KeyStatus::kClosed : KeyStatus::kNone;
  key = keys_.front();
  return KeyStatus::kKey;
}

KeyStatus TerminalConsole::wait_input(int timeout_ms) {
  if (pump(timeout_ms, Want::kAny)) return KeyStatus::kKey;
  return closed_ ? KeyStatus::kClosed : KeyStatus::kNone;
}

// The terminal draws its own pointer; the mouse reports are on for as long as the console is.
void TerminalConsole::reset_mouse(bool) { mouse_.clear(); }
void TerminalConsole::show_mouse(bool) {}
void TerminalConsole::set_mouse_position(int, int) {}

bool TerminalConsole::read_mouse(MouseEvent& event) {
  if (mouse_.empty()) pump(0, Want::kAny);
  if (mouse_.empty()) return false;
  event = mouse_.front();
  mouse_.pop_front();
  return true;
}

void TerminalConsole::tone(int, int) {
  flush();
  write_all("\a");
}

uint32_t TerminalConsole::ticks() const { return tick_count(); }

}  // namespace tolveca::platform
