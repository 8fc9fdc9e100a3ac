// Processor exceptions and run-time check failures.
//
// Two sources:
//   - checked run-time helpers (long_divide, check_index) call processor_exception with the error
//     number; the non-destructive ones may continue after Continue Anyway;
//   - host signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE) stand for the processor's own exceptions. They are
//     destructive: the failing instruction cannot be resumed, so only Shut Down Now is offered.
//     SIGSEGV near the stack's end is number 1 (stack exhausted), other SIGSEGV and SIGBUS number 2,
//     SIGFPE number 8 for an integer division by zero and 3 otherwise, SIGILL number 2. The handler
//     runs on its own stack (platform/signals.h) and may have interrupted the allocator or any code
//     holding a lock, so it uses async-signal-safe means only: the window was drawn by the screen
//     engine when the traps were installed and kept as cells and terminal bytes; the handler writes
//     those to the terminal (or stores the cells into a headless console, which it does not read),
//     reads the terminal until Shut Down Now is chosen, then restores the terminal and ends the
//     process with exit code 255 without running the exit procedures.
// The code location is the failing address relative to the program's load address: its bits 16 to
// 31 stand for the segment (and the loader's segment number), bits 0 to 15 for the offset.
//
// Until the run time's services are installed (install_processor_exception_traps) no window can be
// shown: the report file ERRORINF.$$$ is written in the current directory instead.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tolveca {

inline constexpr int kExceptionStack = 1;
inline constexpr int kExceptionNullPointer = 2;
inline constexpr int kExceptionFloatingPoint = 3;
inline constexpr int kExceptionOverflow = 4;
inline constexpr int kExceptionRange = 5;
inline constexpr int kExceptionNoReturnValue = 6;
inline constexpr int kExceptionNoCase = 7;
inline constexpr int kExceptionDivideByZero = 8;
inline constexpr int kExceptionIndex = 9;
inline constexpr int kExceptionPureVirtual = 10;

inline constexpr const char kErrorReportName[] = "ERRORINF.$$$";
inline constexpr const char kErrorReportMessage[] = "Runtime Error - ERRORINF.$$$ Created";

// The error's text, 45 characters blank-padded (empty for a number outside 1 to 10).
std::string processor_exception_text(int number);
// Numbers 1, 2, 9 and 10 are destructive.
bool processor_exception_destructive(int number);

// Reports an exception. Returns only when the operator chose Continue Anyway (never for a
// destructive one); otherwise ends the program with exit code 255, or with the error number after
// writing the report file when no window can be shown. `destructive` forces the destructive wording
// (signals). VNTMEMTRAP=OFF ends the program at once for every number but 1.
void processor_exception(int number, uint16_t segment, uint16_t offset, bool destructive = false);
// The same with the caller's address as the code location.
void processor_exception(int number);

// The program's full path, written into the report file.
void set_program_path_for_reports(std::string path);

// Installs the signal handlers and makes the window available. It also prepares the signals'
// window for the console in use now; the colour table may change afterwards (the style file).
void install_processor_exception_traps();
// Whether the Processor Exception Reported window can be shown (tests switch it).
void set_exception_window_available(bool available);
bool exception_window_available();

// --- checked helpers

// a / b of LONG values; a division by 0 reports error 8 and, when continued, gives 0.
int32_t long_divide(int32_t a, int32_t b);
// An array index from 1 to size; outside it reports error 9 (destructive).
void check_index(int64_t index, int64_t size);

}  // namespace tolveca
