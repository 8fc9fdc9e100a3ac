// A program whose allocator faults while it holds its lock, for the tests of the processor
// exception report from a signal.
//
// Every operator new and delete of this program goes through one lock, a plain mutex that deadlocks
// when its holder takes it again. The scenario "alloc" makes the next allocation read an unmapped
// address while holding that lock: a signal handler that allocates or frees anything then hangs.
// "checked" shows the same window through the checked path (error 2 reported as destructive), for
// comparison. With "TERM" as the second argument the program uses the terminal, otherwise a
// headless console (PROBE_KEYS are its keys, PROBE_SCREEN dumps its screen as the process ends).
#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/headless_console.h"
#include "platform/signals.h"
#include "runtime/processor_exception.h"
#include "runtime/startup.h"
#include "tests/runtime/progs/screen_dump.h"

namespace {

pthread_mutex_t g_alloc_lock = PTHREAD_MUTEX_INITIALIZER;  // a normal mutex: no recursion, no checks
volatile bool g_fault_in_alloc = false;
volatile uintptr_t g_bad_address = 16;  // nothing is mapped there

void* allocate(size_t n) {
  pthread_mutex_lock(&g_alloc_lock);
  if (g_fault_in_alloc) {
    g_fault_in_alloc = false;
    (void)*reinterpret_cast<volatile int*>(g_bad_address);  // SIGSEGV with the lock held
  }
  void* p = std::malloc(n == 0 ? 1 : n);
  pthread_mutex_unlock(&g_alloc_lock);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void release(void* p) {
  if (p == nullptr) return;
  pthread_mutex_lock(&g_alloc_lock);
  std::free(p);
  pthread_mutex_unlock(&g_alloc_lock);
}

}  // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

using namespace tolveca;

namespace {

std::string g_scenario;
platform::HeadlessConsole* g_headless = nullptr;
bool g_dump = false;  // PROBE_SCREEN, read at start: the dump may run in a signal handler

void dump_screen() {
  if (g_headless != nullptr && g_dump) test::write_screen_safely(*g_headless);
}

void main_procedure() {
  if (g_scenario == "alloc") {
    g_fault_in_alloc = true;
    int* p = new int(1);
    std::printf("not reached %d\n", *p);
    delete p;
  } else if (g_scenario == "checked") {
    processor_exception(kExceptionNullPointer, 0, 0, /*destructive=*/true);
  }
}

}  // namespace

int main(int argc, char** argv) {
  g_scenario = argc > 1 ? argv[1] : "alloc";
  bool terminal = argc > 2 && std::strcmp(argv[2], "TERM") == 0;
  platform::HeadlessConsole headless;
  if (const char* keys = std::getenv("PROBE_KEYS")) headless.push_text(keys);
  g_headless = &headless;
  g_dump = std::getenv("PROBE_SCREEN") != nullptr;
  std::atexit(dump_screen);
  if (!terminal) platform::set_signal_exit_routine(platform::SignalPart::kProgram, dump_screen);
  ProgramSetup setup;
  setup.main_procedure = main_procedure;
  setup.console = terminal ? nullptr : &headless;
  int code = run_program(argc - 1, argv + 1, setup);
  std::printf("returned %d\n", code);
  return code;
}
