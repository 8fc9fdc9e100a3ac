#include "runtime/startup.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/dos_file.h"
#include "platform/dos_version.h"
#include "platform/terminal_console.h"
#include "runtime/critical_error.h"
#include "runtime/halt.h"
#include "runtime/processor_exception.h"
#include "runtime/switch_effects.h"
#include "runtime/switches.h"
#include "runtime/text_settings.h"
#include "engine/transaction.h"
#include "screen/accept.h"
#include "screen/picture.h"
#include "runtime/stop.h"

namespace tolveca {
namespace {

struct RunState {
  bool initialised = false;  // the one-time initialisation has run
  bool active = false;       // run_program is running the initialisers
  bool rest_done = false;    // the main procedure and the exit procedures have run
  std::vector<InitialiserEntry> order;
  size_t next = 0;
  void (*main_procedure)() = nullptr;
  int argc = 0;
  char** argv = nullptr;
  std::string program_path;
  platform::Console* given_console = nullptr;
  std::unique_ptr<platform::TerminalConsole> terminal;
  bool console_failed = false;
  int console_error = 0;
};
RunState& rs() {
  static RunState s;
  return s;
}

// Priority 28: the standard handles. The standard output is written character by character by
// HALT's message, so it must not keep text back when the process ends by exit().
void standard_handles() { std::setvbuf(stderr, nullptr, _IONBF, 0); }

// Priority 26: the environment and the command line.
void environment_and_command_line() {
  RunState& s = rs();
  load_switches(switches(), s.argc, s.argv, s.program_path);
  for (const std::string& name : switches().ini_ignored)
    std::fprintf(stderr, "tolveca: the settings file %s is not a regular file: ignored\n", name.c_str());
  apply_text_switches(switches());
  auto items = [](const char* name) {
    std::optional<std::string> v = lookup_switch(name);
    return v ? split_setting_items(*v) : std::vector<std::string>{};
  };
  set_picture_locale(items("VNTMON"), items("VNTMONTH"), items("VNTAMPM"));
  set_transaction_directory(lookup_switch("VNTTMP").value_or(""));
}

void close_terminal() {
  RunState& s = rs();
  platform::set_console(nullptr);
  if (s.terminal) {
    s.terminal->close();
    s.terminal.reset();
  }
}

// Priority 2: the run time's services: the console, the halt screen, the critical-error dialog,
// the processor exception traps and the switches that act on them.
void runtime_services() {
  RunState& s = rs();
  if (s.given_console != nullptr) {
    platform::set_console(s.given_console);
  } else {
    int error = 0;
    s.terminal = platform::TerminalConsole::open({}, &error);
    if (!s.terminal) {
      std::fprintf(stderr, "tolveca: cannot use the terminal: %s\n",
                   platform::terminal_error_text(error ? error : ENOTTY).c_str());
      end_program(1);
    }
    platform::set_console(s.terminal.get());
    set_end_console_hook(close_terminal);
  }
  install_halt_screen();
  install_critical_error_handling();
  install_processor_exception_traps();
  set_attention_key(uint16_t(attention_key()), system_attention);
  apply_runtime_switch_effects();
}

const InitialiserEntry kRuntimeInitialisers[] = {
    {kInitialiserMarker, 28, standard_handles},
    {kInitialiserMarker, 26, environment_and_command_line},
    {kInitialiserMarker, 2, runtime_services},
};

void main_and_end() {
  RunState& s = rs();
  s.rest_done = true;
  try {
    if (s.main_procedure != nullptr) s.main_procedure();
  } catch (const ProgramUnwind&) {
    // The program was halted; its exit procedures have run.
  }
  run_exit_procedures();
}

// Runs the initialisers from s.next on; an initialiser that continues runs the rest itself.
void run_rest() {
  RunState& s = rs();
  while (s.next < s.order.size()) {
    InitialiserRoutine routine = s.order[s.next++].routine;
    try {
      routine();
    } catch (const ProgramUnwind&) {
      s.rest_done = true;  // halted inside an initialiser: the brackets around it finish
      return;
    }
    if (s.rest_done) return;
  }
  if (!s.rest_done) main_and_end();
}

}  // namespace

bool dos_version_supported(int major, int minor) { return major > 3 || (major == 3 && minor >= 30); }

void runtime_initialise() {
  RunState& s = rs();
  if (s.initialised) return;
  s.initialised = true;
  platform::DosVersion v = platform::dos_version();
  if (!dos_version_supported(v.major, v.minor)) {
    std::fputs(kOldDosMessage, stdout);
    std::fputs("\n\r", stdout);
    std::fflush(stdout);
    end_program(kOldDosExitCode);
  }
}

void continue_program() {
  RunState& s = rs();
  if (!s.active || s.rest_done) return;
  run_rest();
}

std::vector<size_t> initialiser_order(std::span<const InitialiserEntry> table) {
  std::vector<size_t> order;
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i].marker == kInitialiserMarker && table[i].routine != nullptr && table[i].priority <= kHighestPriority)
      order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return table[a].priority > table[b].priority; });
  return order;
}

int run_program(int argc, char** argv, const ProgramSetup& setup) {
  RunState& s = rs();
  s.argc = argc;
  s.argv = argv;
  s.main_procedure = setup.main_procedure;
  s.given_console = setup.console;
  s.program_path = setup.program_path;
  if (s.program_path.empty() && platform::dos_program_path(&s.program_path) != platform::DosError::kOk)
    s.program_path = argc > 0 && argv[0] ? argv[0] : "tolveca";
  set_program_path_for_reports(s.program_path);

  // The run time's table, then the application's: one table for the order.
  std::vector<InitialiserEntry> table(std::begin(kRuntimeInitialisers), std::end(kRuntimeInitialisers));
  table.insert(table.end(), setup.initialisers.begin(), setup.initialisers.end());
  s.order.clear();
  for (size_t i : initialiser_order(table)) s.order.push_back(table[i]);
  s.next = 0;
  s.rest_done = false;
  s.active = true;
  set_unwind_target(true);
  run_rest();
  set_unwind_target(false);
  s.active = false;
  run_exit_procedures();  // when no initialiser reached the main procedure
  close_terminal();
  std::fflush(stdout);
  return exit_code_of_end(stored_exit_code());
}

std::string running_program_path() { return rs().active ? rs().program_path : std::string(); }

int run_program(int argc, char** argv, void (*main_procedure)()) {
  ProgramSetup setup;
  setup.main_procedure = main_procedure;
  return run_program(argc, argv, setup);
}

void reset_startup() {
  RunState& s = rs();
  close_terminal();
  s.initialised = s.active = s.rest_done = false;
  s.order.clear();
  s.next = 0;
  s.main_procedure = nullptr;
  s.given_console = nullptr;
}

}  // namespace tolveca
