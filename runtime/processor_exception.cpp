#include "runtime/processor_exception.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/cp437.h"
#include "platform/headless_console.h"
#include "platform/signals.h"
#include "platform/terminal_console.h"
#include "runtime/halt.h"
#include "runtime/runtime_window.h"
#include "runtime/switches.h"
#include "screen/colour_table.h"
#include "screen/keycodes.h"
#include "screen/window.h"

namespace tolveca {
namespace {

constexpr const char* kTexts[10] = {
    "Insufficent Stack To Enter Function",
    "Using Omitted Parameters, Or Pointer To 0:0",
    "User Abort, Or Floating Point Exception",
    "Integer Overflow In Calculation",
    "Value Out Of Range For Assigned Type",
    "Function Returning Without Setting Value",
    "No Case Defined For Value",
    "Long Integer Being Divided By 0",
    "Array Index Out Of Range",
    "Pure Virtual Function Being Called",
};

// Plain data for the signal handler.
char g_program_path[4096];
bool g_window_available = false;
bool g_memory_trap_off_at_start = false;  // VNTMEMTRAP as the traps were installed
volatile sig_atomic_t g_in_signal = 0;
uintptr_t g_load_base = 0;
uintptr_t g_stack_top = 0;
uintptr_t g_stack_limit = 0;

void hex4(char* out, unsigned v) {
  static const char digits[] = "0123456789ABCDEF";
  for (int i = 3; i >= 0; --i) {
    out[i] = digits[v & 0xF];
    v >>= 4;
  }
}

// Formats the report line into out (19 characters), without a library call, for the signal handler.
void format_line(char* out, int number, uint16_t segment, uint16_t offset) {
  hex4(out, segment);
  out[4] = '/';
  hex4(out + 5, segment);
  out[9] = ':';
  hex4(out + 10, offset);
  out[14] = ' ';
  hex4(out + 15, unsigned(number));
}

void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= size_t(w);
  }
}

// Safe in a signal handler.
bool write_report_raw(int number, uint16_t segment, uint16_t offset) {
  // Never written through a symbolic link planted at the name: the link is replaced.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(kErrorReportName, kFlags, 0644);
  if (fd < 0 && errno == ELOOP && ::unlink(kErrorReportName) == 0) fd = ::open(kErrorReportName, kFlags, 0644);
  if (fd < 0) return false;
  char line[19];
  format_line(line, number, segment, offset);
  write_all(fd, line, sizeof line);
  write_all(fd, "\r\n", 2);
  write_all(fd, g_program_path, std::strlen(g_program_path));
  write_all(fd, "\r\n\x1a", 4);  // the end mark 1A and a zero byte
  ::close(fd);
  return true;
}

// The report file and the message, with the terminal put back first so that the message is seen.
void report_without_window(int number, uint16_t segment, uint16_t offset) {
  write_report_raw(number, segment, offset);
  platform::restore_terminal();
  write_all(2, kErrorReportMessage, sizeof kErrorReportMessage - 1);
  write_all(2, "\r\n", 2);
}

bool memory_trap_off() { return switch_is_off(lookup_switch("VNTMEMTRAP")); }

void location_of(uintptr_t address, uint16_t* segment, uint16_t* offset) {
  uintptr_t rel = address >= g_load_base ? address - g_load_base : address;
  *segment = uint16_t(rel >> 16);
  *offset = uint16_t(rel & 0xFFFF);
}

void build_exception_window(ScreenBuilder& b, int number, bool destructive) {
  namespace rw = runtime_window;
  rw::begin(b, 14, 50, "Processor Exception Reported");
  rw::text(b, 3, 3, destructive ? "The system has detected illegal operations" : "The system has detected suspicious operations");
  rw::text(b, 4, 3, "being attempted by the application.");
  rw::text(b, 6, 3, "Message:");
  rw::text(b, 7, 3, processor_exception_text(number));
  if (destructive) {
    rw::text(b, 9, 3, "This is a destructive operation! The file");
    rw::text(b, 10, 3, "ERRORINF.$$$ can be useful to the developer.");
  } else {
    rw::text(b, 9, 3, "This is not a destructive error, but it may");
    rw::text(b, 10, 3, "cause more later, or indicate an existing one");
  }
  rw::button(b, 12, 9, " &Shut Down Now |");
  rw::button(b, 12, 27, " &Continue Anyway |");
}

void show_window(int number, bool destructive) {
  ScreenBuilder b;
  build_exception_window(b, number, destructive);
  runtime_window::Dialog d(b);
  if (destructive) DISABLE(2, 2);
  int chosen = runtime_window::run_until_button();
  if (chosen == 2 && !destructive) return;
  end_program(kFatalExitCode, false);
}

// --- the window of a signal
//
// A signal may come from inside the allocator or with any lock of the program held, so its window
// is drawn without the screen engine and the console: the window is drawn once at start-up by the
// screen engine onto a scratch screen, for each number a signal can give, and its cells kept with
// the bytes that draw it on the terminal. The handler writes those bytes (or stores the cells into
// a headless console), reads the terminal until Shut Down Now is chosen and ends the process.

constexpr int kSignalNumbers[] = {kExceptionStack, kExceptionNullPointer, kExceptionFloatingPoint,
                                  kExceptionDivideByZero};
constexpr int kFrameRows = 14, kFrameCols = 50;

struct SignalFrame {
  bool ready = false;
  int top = 0, left = 0, rows = 0, cols = 0;  // console cells, from 0
  uint8_t ch[kFrameRows][kFrameCols];
  uint8_t colour[kFrameRows][kFrameCols];  // colour-table indexes
  uint8_t attr[kFrameRows][kFrameCols];    // the attributes the bytes were made with
  bool bytes_colour = true, bytes_blink = true;
  char bytes[12288];
  size_t size = 0;
};
SignalFrame g_frames[4];
int g_button_row = -1, g_button_col = -1, g_button_width = 0;  // Shut Down Now, console cells
platform::Console* g_frame_console = nullptr;                  // the console when it was prepared
platform::HeadlessConsole* g_frame_headless = nullptr;         // the same when it is headless

SignalFrame* frame_for(int number) {
  for (size_t i = 0; i < std::size(kSignalNumbers); ++i)
    if (kSignalNumbers[i] == number) return g_frames[i].ready ? &g_frames[i] : nullptr;
  return nullptr;
}

// Bytes into a fixed buffer (what does not fit is dropped).
struct Out {
  char* p;
  size_t cap, n = 0;
  void put(char c) {
    if (n < cap) p[n++] = c;
  }
  void put(const char* s) {
    while (*s) put(*s++);
  }
  void number(int v) {
    char d[12];
    int k = 0;
    do {
      d[k++] = char('0' + v % 10);
      v /= 10;
    } while (v > 0);
    while (k > 0) put(d[--k]);
  }
  void utf8(char32_t c) {
    if (c < 0x80) {
      put(char(c));
    } else if (c < 0x800) {
      put(char(0xC0 | (c >> 6)));
      put(char(0x80 | (c & 0x3F)));
    } else {
      put(char(0xE0 | (c >> 12)));
      put(char(0x80 | ((c >> 6) & 0x3F)));
      put(char(0x80 | (c & 0x3F)));
    }
  }
};

int ansi_colour(int pc) { return (pc & 2) | ((pc & 1) << 2) | ((pc & 4) >> 2); }

// The pen of a PC attribute, as the terminal's frame writer sends it (from SGR 0).
void put_sgr(Out& o, uint8_t attr, bool colour, bool blink) {
  int fg = attr & 0x0F, bg = (attr >> 4) & 0x0F;
  bool blinking = blink && (attr & 0x80);
  if (blink) bg &= 7;
  o.put("\x1b[0");
  if (colour) {
    o.put(';');
    o.number(fg & 8 ? 90 + ansi_colour(fg & 7) : 30 + ansi_colour(fg));
    o.put(';');
    o.number(bg & 8 ? 100 + ansi_colour(bg & 7) : 40 + ansi_colour(bg));
  } else {
    if ((bg & 7) == 7) o.put(";7");
    else if ((fg & 7) == 1) o.put(";4");
    if (fg & 8) o.put(";1");
  }
  if (blinking) o.put(";5");
  o.put('m');
}

// The bytes of the frame with the colour table as it is now. Safe in a signal handler.
void encode(SignalFrame& f, bool colour, bool blink) {
  Out o{f.bytes, sizeof f.bytes};
  o.put("\x1b[?25l");
  int pen = -1;
  for (int r = 0; r < f.rows; ++r) {
    o.put("\x1b[");
    o.number(f.top + r + 1);
    o.put(';');
    o.number(f.left + 1);
    o.put('H');
    for (int c = 0; c < f.cols; ++c) {
      uint8_t a = colour_attribute(f.colour[r][c]);
      f.attr[r][c] = a;
      if (a != pen) put_sgr(o, a, colour, blink);
      pen = a;
      bool hidden = !colour && (a & 7) == ((a >> 4) & 7);
      o.utf8(platform::cp437_to_unicode(hidden ? uint8_t(' ') : f.ch[r][c]));
    }
  }
  o.put("\x1b[0m");
  f.size = o.n;
  f.bytes_colour = colour;
  f.bytes_blink = blink;
}

// Whether the bytes still match the colour table (a style file is loaded after start-up) and the
// display's settings.
bool stale(const SignalFrame& f, bool colour, bool blink) {
  if (colour != f.bytes_colour || blink != f.bytes_blink) return true;
  for (int r = 0; r < f.rows; ++r)
    for (int c = 0; c < f.cols; ++c)
      if (colour_attribute(f.colour[r][c]) != f.attr[r][c]) return true;
  return false;
}

// Draws each signal's window with the screen engine onto a scratch screen, with the colour table as
// the identity so that the cells keep their colour indexes, and keeps the window's cells.
void prepare_signal_frames() {
  platform::Console& previous = platform::console();
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = colour_attribute(uint8_t(i));
  reset_colour_table();
  platform::HeadlessConsole scratch;
  platform::set_console(&scratch);
  for (size_t i = 0; i < std::size(kSignalNumbers); ++i) {
    SignalFrame& f = g_frames[i];
    f.ready = false;
    ScreenBuilder b;
    build_exception_window(b, kSignalNumbers[i], true);
    runtime_window::Dialog d(b);
    Window* w = current_window();
    if (!d || w == nullptr || w->field_count() < 2) continue;
    DISABLE(2, 2);
    Field& shut_down = w->fields[0];
    draw_button(*w, shut_down, true, false);  // selected, as the operator first sees it
    g_button_row = shut_down.row - 1;
    g_button_col = shut_down.col - 1;
    g_button_width = shut_down.width;
    f.top = std::max(w->top - 1, 0);
    f.left = std::max(w->left - 1, 0);
    f.rows = std::min({w->height, kFrameRows, scratch.rows() - f.top});
    f.cols = std::min({w->width, kFrameCols, scratch.cols() - f.left});
    for (int r = 0; r < f.rows; ++r)
      for (int c = 0; c < f.cols; ++c) {
        platform::Cell cell = scratch.cell(f.top + r, f.left + c);
        f.ch[r][c] = cell.ch;
        f.colour[r][c] = cell.attr;
      }
    f.ready = true;
  }
  platform::set_console(&previous);
  for (int i = 0; i < 256; ++i) set_colour_attribute(uint8_t(i), table[i]);
  g_frame_console = &previous;
  g_frame_headless = dynamic_cast<platform::HeadlessConsole*>(&previous);
  for (SignalFrame& f : g_frames)
    if (f.ready) encode(f, previous.colour(), previous.blink());
}

// What a piece of terminal input asks for.
enum class Input { kNothing, kShutDown, kIncomplete };

bool chooses(int key) { return key == 's' || key == 'S' || key == '\r' || key == ' ' || key == 57414; }

bool on_button(int row, int col) {
  return row == g_button_row && col >= g_button_col && col < g_button_col + g_button_width;
}

// One key or report at the start of `p` (n bytes): what it asks for and how many bytes it takes.
// Shut Down Now is chosen by Enter, Space, its letter (with or without Alt) and a left click on it,
// in the forms the terminal was asked for (plain, modifyOtherKeys, CSI u, SGR mouse).
Input scan(const char* p, size_t n, size_t* used) {
  *used = 1;
  if (p[0] != '\x1b') return chooses(uint8_t(p[0])) ? Input::kShutDown : Input::kNothing;
  if (n < 2) return Input::kIncomplete;
  if (p[1] == 'O') {
    if (n < 3) return Input::kIncomplete;
    *used = 3;
    return p[2] == 'M' ? Input::kShutDown : Input::kNothing;  // keypad Enter
  }
  if (p[1] != '[') {
    *used = 2;
    return p[1] == 's' || p[1] == 'S' ? Input::kShutDown : Input::kNothing;  // Alt+S
  }
  size_t i = 2;
  bool mouse = i < n && p[i] == '<';
  if (mouse) ++i;
  int params[4] = {-1, -1, -1, -1};
  int count = 0;
  for (; i < n; ++i) {
    uint8_t b = uint8_t(p[i]);
    if (b >= '0' && b <= '9') {
      if (count < 4) params[count] = (params[count] < 0 ? 0 : params[count]) * 10 % 1000000 + (b - '0');
    } else if (b == ';') {
      ++count;
    } else if (b == ':' || (b >= 0x20 && b <= 0x3F)) {
      // sub-parameters and intermediates are not needed here
    } else {
      break;
    }
  }
  if (i >= n) return n > 64 ? (*used = n, Input::kNothing) : Input::kIncomplete;
  *used = i + 1;
  char final = p[i];
  if (mouse) {
    // SGR mouse: button;column;row, "m" on release. A left release over the button chooses it.
    bool left = params[0] >= 0 && (params[0] & ~(4 | 8 | 16)) == 0;
    return final == 'm' && left && on_button(params[2] - 1, params[1] - 1) ? Input::kShutDown : Input::kNothing;
  }
  if (final == 'u') return chooses(params[0]) ? Input::kShutDown : Input::kNothing;
  if (final == '~' && params[0] == 27) return chooses(params[2]) ? Input::kShutDown : Input::kNothing;
  return Input::kNothing;
}

// Reads the terminal until Shut Down Now is chosen or the terminal has gone.
void wait_for_shut_down(int fd, const SignalFrame& f) {
  static char buf[256];
  size_t have = 0;
  bool pending = false;  // the buffer ends inside a sequence
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, pending ? 50 : -1);
    if (r < 0) {
      if (errno != EINTR) return;
      write_all(fd, f.bytes, f.size);  // a resize may have disturbed the screen
      continue;
    }
    if (r == 0) {  // a lone Esc, or a sequence cut short
      have = 0;
      pending = false;
      continue;
    }
    if ((p.revents & POLLIN) == 0) return;  // hung up
    ssize_t got = ::read(fd, buf + have, sizeof buf - have);
    if (got == 0) return;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    have += size_t(got);
    size_t at = 0;
    pending = false;
    while (at < have) {
      size_t used = 1;
      Input in = scan(buf + at, have - at, &used);
      if (in == Input::kShutDown) return;
      if (in == Input::kIncomplete) {
        pending = true;
        break;
      }
      at += used;
    }
    std::memmove(buf, buf + at, have - at);
    have -= at;
    if (have == sizeof buf) have = 0;
  }
}

// Shows the prepared window for a signal and returns once Shut Down Now is chosen (at once on a
// headless console, whose scripted keys are not the handler's to take, or when there is no window).
void show_window_from_signal(int number) {
  SignalFrame* f = frame_for(number);
  if (f == nullptr) return;
  platform::Console* now = &platform::console();
  // A stop now would take the terminal away from under the window.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  if (now == g_frame_console && g_frame_headless != nullptr) {
    for (int r = 0; r < f->rows; ++r)
      for (int c = 0; c < f->cols; ++c)
        g_frame_headless->put_cell(f->top + r, f->left + c, f->ch[r][c], colour_attribute(f->colour[r][c]));
    return;
  }
  int fd = platform::active_terminal_fd();
  if (fd < 0) return;
  bool colour = now == g_frame_console ? now->colour() : f->bytes_colour;
  bool blink = now == g_frame_console ? now->blink() : f->bytes_blink;
  if (stale(*f, colour, blink)) encode(*f, colour, blink);
  write_all(fd, f->bytes, f->size);
  wait_for_shut_down(fd, *f);
}

bool on_signal(int sig, siginfo_t* info, void* context) {
  if (g_in_signal) platform::end_from_signal(kFatalExitCode);
  g_in_signal = 1;
  uintptr_t fault = reinterpret_cast<uintptr_t>(info->si_addr);
  int number = kExceptionNullPointer;
  if (sig == SIGFPE) number = info->si_code == FPE_INTDIV ? kExceptionDivideByZero : kExceptionFloatingPoint;
  if (sig == SIGSEGV && g_stack_top != 0 && fault <= g_stack_top && fault + (1u << 20) >= g_stack_limit)
    number = kExceptionStack;
  uintptr_t pc = fault;
#if defined(__x86_64__)
  pc = uintptr_t(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  pc = uintptr_t(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#endif
  uint16_t segment, offset;
  location_of(pc, &segment, &offset);
  if (g_memory_trap_off_at_start && number != kExceptionStack) platform::end_from_signal(kFatalExitCode);
  if (!g_window_available) {
    report_without_window(number, segment, offset);
    platform::end_from_signal(number);
  }
  // The failing instruction cannot be resumed: the window offers only Shut Down Now.
  show_window_from_signal(number);
  platform::end_from_signal(kFatalExitCode);
}

}  // namespace

std::string processor_exception_text(int number) {
  if (number < 1 || number > 10) return {};
  return runtime_window::padded(kTexts[number - 1], 45);
}

bool processor_exception_destructive(int number) {
  return number == kExceptionStack || number == kExceptionNullPointer || number == kExceptionIndex ||
         number == kExceptionPureVirtual;
}

void processor_exception(int number, uint16_t segment, uint16_t offset, bool destructive) {
  destructive = destructive || processor_exception_destructive(number);
  if (memory_trap_off() && number != kExceptionStack) end_program(kFatalExitCode, false);
  if (!g_window_available) {
    report_without_window(number, segment, offset);
    end_program(number, false);
  }
  show_window(number, destructive);
}

void processor_exception(int number) {
  uint16_t segment, offset;
  location_of(reinterpret_cast<uintptr_t>(__builtin_return_address(0)), &segment, &offset);
  processor_exception(number, segment, offset);
}

void set_program_path_for_reports(std::string path) {
  size_t n = std::min(path.size(), sizeof g_program_path - 1);
  std::memcpy(g_program_path, path.data(), n);
  g_program_path[n] = 0;
}

void set_exception_window_available(bool available) { g_window_available = available; }
bool exception_window_available() { return g_window_available; }

void install_processor_exception_traps() {
  Dl_info dl{};
  if (dladdr(reinterpret_cast<void*>(&on_signal), &dl) != 0) g_load_base = reinterpret_cast<uintptr_t>(dl.dli_fbase);
  int here = 0;
  g_stack_top = reinterpret_cast<uintptr_t>(&here);
  rlimit rl{};
  if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < g_stack_top)
    g_stack_limit = g_stack_top - rl.rlim_cur;
  g_memory_trap_off_at_start = memory_trap_off();
  prepare_signal_frames();
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
    platform::add_signal_action(sig, platform::SignalPart::kProcessorTraps, on_signal);
  g_window_available = true;
}

int32_t long_divide(int32_t a, int32_t b) {
  if (b == 0) {
    uint16_t segment, offset;
    location_of(reinterpret_cast<uintptr_t>(__builtin_return_address(0)), &segment, &offset);
    processor_exception(kExceptionDivideByZero, segment, offset);
    return 0;
  }
  if (a == INT32_MIN && b == -1) return INT32_MIN;  // the quotient wraps as the processor's does
  return a / b;
}

void check_index(int64_t index, int64_t size) {
  if (index >= 1 && index <= size) return;
  uint16_t segment, offset;
  location_of(reinterpret_cast<uintptr_t>(__builtin_return_address(0)), &segment, &offset);
  processor_exception(kExceptionIndex, segment, offset);
}

}  // namespace tolveca
