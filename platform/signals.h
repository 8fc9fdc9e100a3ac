// The one owner of the program's signal handlers.
//
// No other code calls sigaction for the signals it cares about: each part of the program registers
// the actions it needs here, and this module installs one dispatcher per signal. When a signal
// arrives, the actions registered for it run in the fixed order of the parts (the processor traps,
// then the terminal, then the program's own) until one reports the signal dealt with. When none
// does, the signal goes on to whatever was installed before the dispatcher: another handler is
// called, an ignored signal stays ignored, and a default action happens as it would have (the
// process ends by the signal, or stops and, once continued, carries on with the dispatcher in place).
//
// Removing the last action of a signal puts back what was installed before, but only while the
// dispatcher is still the signal's handler: a handler that someone else installed over it is left
// alone, and so are signals that no part registered.
//
// Every dispatcher runs on the module's alternate stack (so that an exhausted stack can still be
// reported) and keeps errno. The synchronous faults (SEGV, BUS, FPE, ILL) are not blocked while
// their actions run: a fault inside an action enters the dispatcher again instead of killing the
// process unreported. Actions and exit routines must be async-signal-safe: no allocation, no locks,
// no stdio.
#pragma once
#include <signal.h>

#include <cstdint>

namespace tolveca::platform {

// The parts that act on signals, in the order in which they act.
enum class SignalPart : uint8_t {
  kProcessorTraps,  // the run time's processor exception report (the faults)
  kTerminal,        // the terminal console: puts the terminal back, sets it up again after a stop
  kProgram,         // the program itself (test programs)
};
inline constexpr int kSignalParts = 3;

// A part's action: true when the signal has been dealt with (the dispatcher returns), false to hand
// it on to the next part and in the end to what was installed before.
using SignalAction = bool (*)(int sig, siginfo_t* info, void* context);

// Registration options.
inline constexpr unsigned kUnlessIgnored = 1;  // register nothing while the signal is ignored (nohup,
                                               // a shell without job control)

// Registers `action` as the part's action for `sig`, in place of one registered before. Returns
// false, registering nothing, for a signal that cannot be caught or is out of range, or one that is
// ignored when kUnlessIgnored is given.
bool add_signal_action(int sig, SignalPart part, SignalAction action, unsigned options = 0);
// Removes the part's action for `sig`; the last one gone, the signal is handed back (see above).
void remove_signal_action(int sig, SignalPart part);
bool has_signal_action(int sig, SignalPart part);

// Whether the dispatcher is the handler installed for `sig` now.
bool signal_dispatcher_installed(int sig);

// The part's routine for the end of the process from a signal (nullptr removes it).
void set_signal_exit_routine(SignalPart part, void (*routine)());
// Ends the process from inside a signal handler: each part's exit routine runs once, in the order
// of the parts, then _exit(code). Exit procedures and atexit handlers do not run.
[[noreturn]] void end_from_signal(int code);

}  // namespace tolveca::platform
