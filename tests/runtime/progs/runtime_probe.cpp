// A program run by the runtime tests, through run_program, to see how it ends: exit codes, what it
// writes, the report file, the terminal. The first argument names the scenario; the rest are the
// program's command line (runtime switches). With "TERM" as the second argument it uses the
// terminal, otherwise a headless console with the keys of the environment variable PROBE_KEYS
// (each character typed; "~" is Esc).
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/errors.h"
#include "platform/dos_version.h"
#include "platform/headless_console.h"
#include "platform/signals.h"
#include "runtime/halt.h"
#include "runtime/processor_exception.h"
#include "runtime/startup.h"
#include "runtime/stop.h"
#include "tests/runtime/progs/screen_dump.h"

using namespace tolveca;

namespace {

std::string g_scenario;
platform::HeadlessConsole* g_headless = nullptr;

// With PROBE_SCREEN set, the headless screen as the process ends goes to the standard error output,
// also when a signal ends it.
void dump_screen() {
  if (g_headless != nullptr && std::getenv("PROBE_SCREEN") != nullptr)
    std::fprintf(stderr, "SCREEN\n%s\nEND\n", g_headless->screen_text().c_str());
}
void dump_screen_from_signal() {
  if (g_headless != nullptr) test::write_screen_safely(*g_headless);
}

void say(const char* s) {
  std::fputs(s, stdout);
  std::fflush(stdout);
}

volatile int g_zero = 0;
// An address no page is mapped at, which the sanitizers do not check as they check null.
volatile uintptr_t g_bad_address = 16;

int deep(int n) {
  volatile char pad[4096];
  pad[0] = char(n);
  return n == 0 ? pad[0] : deep(n + 1) + pad[0];
}

void main_procedure() {
  const std::string& s = g_scenario;
  if (s == "normal") say("main\n");
  else if (s == "halt46") HALT(46);
  else if (s == "halt_message") HALT(47, "Cannot open CUS");
  else if (s == "fatal") engine_fatal_stop(35);
  else if (s == "fatal_in_exit") {
    add_exit_procedure([] {
      say("exit procedure\n");
      engine_fatal_stop(37, "Fatal In Exit");
    });
    HALT(5);
  } else if (s == "halt_in_exit") {
    add_exit_procedure([] {
      say("exit procedure\n");
      HALT(9);
    });
    HALT(6);
  } else if (s == "stop") {
    STOP("Error Accessing CUS File 35 Record Not Found");
    say("continued\n");
  } else if (s == "divide") {
    int32_t q = long_divide(10, 0);
    std::printf("continued %d\n", int(q));
  } else if (s == "index") check_index(11, 10);
  else if (s == "segv") std::printf("%d\n", *reinterpret_cast<volatile int*>(g_bad_address));
  else if (s == "stack") std::printf("%d\n", deep(1));
  else if (s == "fpe") raise(SIGFPE);
}

// The application's initialisers: the main module's one-time initialisation, which brackets the
// rest of the program.
void main_module() {
  runtime_initialise();
  say("init\n");
  continue_program();
  say("init end\n");
}

// A check failure before the run time's services are up: no window, the report file.
void early_divide() {
  if (g_scenario == "early_divide") long_divide(1, 0);
}

const InitialiserEntry kTable[] = {
    {kInitialiserMarker, 0, main_module},
    {kInitialiserMarker, 5, early_divide},
};

}  // namespace

int main(int argc, char** argv) {
  g_scenario = argc > 1 ? argv[1] : "normal";
  bool terminal = argc > 2 && std::strcmp(argv[2], "TERM") == 0;
  if (g_scenario == "old_dos") platform::set_dos_version_override({3, 10});
  platform::HeadlessConsole headless;
  if (const char* keys = std::getenv("PROBE_KEYS"))
    for (const char* k = keys; *k; ++k) {
      if (*k == '~') headless.push_key(platform::bios::kEsc);
      else headless.push_text(std::string(1, *k));
    }
  g_headless = &headless;
  std::atexit(dump_screen);
  if (!terminal && std::getenv("PROBE_SCREEN") != nullptr)
    platform::set_signal_exit_routine(platform::SignalPart::kProgram, dump_screen_from_signal);
  ProgramSetup setup;
  setup.initialisers = kTable;
  setup.main_procedure = main_procedure;
  setup.console = terminal ? nullptr : &headless;
  int code = run_program(argc - 1, argv + 1, setup);
  std::printf("returned %d\n", code);
  return code;
}
