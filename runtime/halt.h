// The end of the program: exit procedures, HALT, the fatal stop with its halt screen.
//
// Every way out of the program goes through end_program: the exit code is stored, the exit
// procedures run once (most recently added first), and the program returns to DOS. When
// run_program (runtime/startup.h) is running the program and nothing is being unwound already,
// HALT unwinds to its frame, so that bracketing initialisers finish and the program's own frames are
// left normally; otherwise, and always for the fatal stop, the process exits at once (the terminal is
// restored by the console's exit hook).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tolveca {

inline constexpr int kFatalExitCode = 255;

// --- exit procedures
void add_exit_procedure(std::function<void()> procedure);
// Runs the exit procedures once: a second call (also from inside an exit procedure) does nothing.
// Before the first one runs, the console hook (set_end_console_hook) hands the terminal back.
void run_exit_procedures();

// Called once before the exit procedures: run_program uses it to close the terminal console, so
// that what exit procedures write to the standard output lands on the restored terminal.
void set_end_console_hook(void (*hook)());

// The exit code stored by the last end of the program.
int stored_exit_code();

// The exit code of a program that ends because of error `code` (a file that cannot be used, a
// failure reported through STOP): the code itself, never 0; a code above 254 gives 254.
int error_exit_code(int code);

// The exit code that an end with `code` gives: 128 + the signal when a signal asked the program to
// end (platform/terminal_console.h: the console then read as gone and the program left by its ways
// out) and `code` is 0; otherwise `code`. An end asked for from outside is not a success, and a code
// of its own (83 after Abort, 46, ...) says more than the signal.
int exit_code_of_end(int code);

// Ends the program with `code`: stores it, runs the exit procedures (unless they have run or are
// running), then unwinds to run_program when `unwind` and possible, else exits the process.
[[noreturn]] void end_program(int code, bool unwind = true);

// HALT(code, text): ends the program with exit code `code`; a non-empty text is written to the
// standard output, character by character, by an exit procedure as the program ends.
[[noreturn]] void HALT(int code, std::string_view text = {});

// --- the fatal stop

// What the halt screen shows.
struct FatalStopReport {
  uint16_t code = 0;
  std::string error_text;  // at most 79 characters
  std::string file_name;   // empty when the error names no file
  uint16_t dos_error = 0;
  std::string dos_error_text;
};

// The report of the error state as it is now (error code, text, noted DOS error and its text).
FatalStopReport gather_fatal_stop_report();

// Draws the halt screen of the report into the current console.
void draw_halt_screen(const FatalStopReport& report);

// Fatal stop: posts `code` (with `text` as the error text when not empty), shows the halt screen,
// waits for Esc and ends the program with exit code 255.
[[noreturn]] void fatal_stop(int code, std::string_view text = {});

// Makes the halt screen the engine's and the screen engine's fatal stop (engine/errors.h).
void install_halt_screen();

// --- for run_program

// Thrown by end_program to unwind to run_program; never seen by the application.
struct ProgramUnwind {
  int code;
};
// run_program marks the frames in which ProgramUnwind may be thrown.
void set_unwind_target(bool active);
// Forgets the exit procedures and the end state (tests run several programs in one process).
void reset_program_end();

}  // namespace tolveca
