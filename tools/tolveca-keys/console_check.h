// The console check, the body of tolveca-keys: what a terminal delivers to the program. It draws the
// 80 × 25 screen with the 16 foreground and 16 background colours and the box and block characters,
// and reports every key (BIOS key word and shift state) and mouse button event that reaches the
// program with the key code it becomes (clicks and double clicks by the accept loop's rules), with
// the clock's tick count, today's day number and the time value. Alt+X ends it.
#pragma once
#include <cstdio>

#include "platform/console.h"

namespace tolveca {

// Key word that ends the console check: Alt+X.
inline constexpr uint16_t kConsoleCheckEndKey = 0x2D00;

// Runs the check on `con` until Alt+X or until the console closes; returns the number of events seen.
// With `log`, it also writes "READY" once the screen is drawn and then one line per event, for tests
// that drive it from outside: "K word shift code" (word and shift in hex) and
// "M P|R button row col code" (code 0 for a release).
int run_console_check(platform::Console& con, FILE* log = nullptr);

}  // namespace tolveca
