// The critical-error dialog: the operator's answer to a host device failure of a file operation.
//
// The file services (platform/dos_file.h) offer every device failure (EIO, EROFS, ENOSPC, ...) to the
// handler installed here before they return. It asks the operator in the "Hardware Problem
// Managment Window" once windows are available, else in a one-line text prompt on the console, and
// answers Retry (the system call is repeated), Ignore or Fail (the call returns its DOS error, which
// the engine posts as usual) or Abort (the program ends with exit code 83).
//
// Nesting: a device failure while the dialog of another is open ends the program with exit code 83;
// a third one (during that end) answers Abort, which the file services take as Fail, without asking.
#pragma once
#include <string>

#include "platform/dos_file.h"

namespace tolveca {

inline constexpr int kCriticalAbortExitCode = 83;

// The error text of a critical-error code (24 characters); codes above 14 show code 13's text.
std::string critical_error_text(int code);
// "Writing Drive C:" / "Reading Device  PRN     " style access text.
std::string critical_access_text(const platform::CriticalError& error);

// Installs the dialog as the file services' critical-error handler; `windows` makes the window
// dialog available (it ranks above the text prompt).
void install_critical_error_handling(bool windows = true);
void set_critical_error_windows(bool available);

// The dialog itself: the answer letter A, I, R or F.
char critical_error_window(const std::string& error_text, const std::string& access_text);
char critical_error_prompt(const std::string& error_text, const std::string& access_text);

// The handler: the nesting rules, the dialog and the action for the file services.
platform::CriticalAction handle_critical_error(const platform::CriticalError& error);

// The number of critical errors being handled now.
int critical_error_nesting();

}  // namespace tolveca
