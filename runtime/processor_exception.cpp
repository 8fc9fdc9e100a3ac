#include "runtime/processor_exception.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/terminal_console.h"
#include "runtime/halt.h"
#include "runtime/runtime_window.h"
#include "runtime/switches.h"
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
volatile sig_atomic_t g_in_signal = 0;
uintptr_t g_load_base = 0;
uintptr_t g_stack_top = 0;
uintptr_t g_stack_limit = 0;
bool g_traps_installed = false;
alignas(16) char g_signal_stack[1 << 18];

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
    if (w <= 0) return;
    p += w;
    n -= size_t(w);
  }
}

// Safe in a signal handler.
bool write_report_raw(int number, uint16_t segment, uint16_t offset) {
  int fd = ::open(kErrorReportName, O_WRONLY | O_CREAT | O_TRUNC, 0644);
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

[[noreturn]] void report_without_window(int number, uint16_t segment, uint16_t offset, bool in_signal) {
  write_report_raw(number, segment, offset);
  platform::restore_terminal();
  write_all(2, kErrorReportMessage, sizeof kErrorReportMessage - 1);
  write_all(2, "\r\n", 2);
  if (in_signal) _exit(number);
  end_program(number, false);
}

bool memory_trap_off() { return switch_is_off(lookup_switch("VNTMEMTRAP")); }

void location_of(uintptr_t address, uint16_t* segment, uint16_t* offset) {
  uintptr_t rel = address >= g_load_base ? address - g_load_base : address;
  *segment = uint16_t(rel >> 16);
  *offset = uint16_t(rel & 0xFFFF);
}

void show_window(int number, bool destructive) {
  namespace rw = runtime_window;
  ScreenBuilder b;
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
  rw::Dialog d(b.finish(), {});
  if (destructive) DISABLE(2, 2);
  int chosen = rw::run_until_button();
  if (chosen == 2 && !destructive) return;
  end_program(kFatalExitCode, false);
}

void on_signal(int sig, siginfo_t* info, void* context) {
  if (g_in_signal) {
    platform::restore_terminal();
    _exit(kFatalExitCode);
  }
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
  if (memory_trap_off() && number != kExceptionStack) {
    platform::restore_terminal();
    _exit(kFatalExitCode);
  }
  if (!g_window_available) report_without_window(number, segment, offset, true);
  // The failing instruction cannot be resumed: the window offers only Shut Down Now.
  show_window(number, true);
  platform::restore_terminal();
  _exit(kFatalExitCode);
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
  if (!g_window_available) report_without_window(number, segment, offset, false);
  show_window(number, destructive);
}

void processor_exception(int number) {
  uint16_t segment, offset;
  location_of(reinterpret_cast<uintptr_t>(__builtin_return_address(0)), &segment, &offset);
  processor_exception(number, segment, offset);
}

std::string error_report_line(int number, uint16_t segment, uint16_t offset) {
  char line[19];
  format_line(line, number, segment, offset);
  return std::string(line, sizeof line);
}

bool write_error_report(int number, uint16_t segment, uint16_t offset) {
  return write_report_raw(number, segment, offset);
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
  if (!g_traps_installed) {
    stack_t ss{};
    ss.ss_sp = g_signal_stack;
    ss.ss_size = sizeof g_signal_stack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa{};
    sa.sa_sigaction = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(sig, &sa, nullptr);
    g_traps_installed = true;
  }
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
