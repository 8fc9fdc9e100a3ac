// Start-up of the program: the initialiser table, the one-time initialisation with its DOS version
// check, and run_program, which runs the whole program from main().
//
// Start-up order:
//   1. the start code notes the program's path, the environment and the command line, and counts
//      the entries of the initialiser table (entries without the marker 1234 hex are not counted);
//   2. the initialisers run by descending priority, from 32 down to 0; equal priorities in table
//      order. The run time's own come first: priority 28 (standard handles), 26 (environment and
//      command line: the runtime switches and the text settings) and 2 (console, halt screen,
//      critical-error dialog, processor exceptions and the switches that act on them);
//   3. an initialiser that calls continue_program() brackets the rest of the program: the
//      remaining initialisers, the main procedure and the exit procedures run inside that call,
//      and what follows it runs after the program has finished, innermost bracket first;
//   4. when every initialiser has run, the main procedure is called; when it returns or the program
//      is halted, the exit procedures run and the bracketing initialisers finish.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/console.h"

namespace tolveca {

inline constexpr uint16_t kInitialiserMarker = 0x1234;
inline constexpr int kHighestPriority = 32;

using InitialiserRoutine = void (*)();

// One entry of an initialiser table: the marker, a priority (0 to 32) and the routine.
struct InitialiserEntry {
  uint16_t marker = kInitialiserMarker;
  uint8_t priority = 0;
  InitialiserRoutine routine = nullptr;
};

// The message and exit code of a DOS older than 3.30.
inline constexpr const char kOldDosMessage[] = "This Program Requires MS-DOS Version 3.3 Or Greater.";
inline constexpr int kOldDosExitCode = 1;

// True for DOS 3.30 and later (major above 3, or 3 with a reported minor of at least 30).
bool dos_version_supported(int major, int minor);

// The run time's one-time initialisation: refuses a DOS older than 3.30 (the message, a line feed
// and a carriage return on the standard output, then exit code 1). A second call does nothing.
void runtime_initialise();

// Inside an initialiser: runs the rest of the program now (see above). Outside run_program, or once
// the rest has run, it does nothing.
void continue_program();

// How run_program is set up.
struct ProgramSetup {
  std::span<const InitialiserEntry> initialisers;  // the application's table
  void (*main_procedure)() = nullptr;
  // The console to use; null opens the operator's terminal (and closes it at the end).
  platform::Console* console = nullptr;
  // The program's host path; empty: the platform's own path of the running program.
  std::string program_path;
};

// Runs the program: start code, initialisers, main procedure, exit procedures. Returns the exit
// code for main() to return: the code of a HALT, 0 when the main procedure returns. When the
// terminal cannot be opened it writes why to the standard error output and returns 1.
int run_program(int argc, char** argv, const ProgramSetup& setup);
int run_program(int argc, char** argv, void (*main_procedure)());

// The host path of the program that run_program is running; empty outside it.
std::string running_program_path();

// The order in which a table's counted entries run (indexes into the table).
std::vector<size_t> initialiser_order(std::span<const InitialiserEntry> table);

// Forgets the one-time initialisation and the run state (tests run several programs in one process).
void reset_startup();

}  // namespace tolveca
