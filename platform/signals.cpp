#include "platform/signals.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tolveca::platform {
namespace {

constexpr int kSignals = NSIG;

struct Slot {
  std::atomic<SignalAction> actions[kSignalParts];
  // The disposition the dispatcher replaced; valid while `installed`.
  struct sigaction before;
  bool installed;
};
Slot g_slots[kSignals];
std::atomic<void (*)()> g_exit_routines[kSignalParts];
volatile sig_atomic_t g_ending = 0;

// Large enough for the sanitizers' instrumented frames as well as our own.
alignas(16) char g_alt_stack[1 << 18];
bool g_alt_stack_set = false;

static_assert(std::atomic<SignalAction>::is_always_lock_free);

bool is_fault(int sig) { return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL; }

// Signals whose default action is to do nothing (SIGCONT continues the process before any handler).
bool default_is_nothing(int sig) { return sig == SIGCHLD || sig == SIGCONT || sig == SIGURG || sig == SIGWINCH; }

bool catchable(int sig) { return sig > 0 && sig < kSignals && sig != SIGKILL && sig != SIGSTOP; }

void dispatch(int sig, siginfo_t* info, void* context);

bool dispatcher_is_current(int sig) {
  struct sigaction now{};
  if (sigaction(sig, nullptr, &now) != 0) return false;
  return (now.sa_flags & SA_SIGINFO) != 0 && now.sa_sigaction == dispatch;
}

void set_alt_stack() {
  if (g_alt_stack_set) return;
  g_alt_stack_set = true;
  stack_t ss{};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof g_alt_stack;
  sigaltstack(&ss, nullptr);
}

void install_dispatcher(int sig) {
  set_alt_stack();
  struct sigaction sa{};
  sa.sa_sigaction = dispatch;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | (is_fault(sig) ? SA_NODEFER : SA_RESTART);
  Slot& s = g_slots[sig];
  sigaction(sig, &sa, &s.before);
  s.installed = true;
}

// The signal's default action, taken now: the process ends, or stops here until it is continued,
// after which the dispatcher is put back.
void take_default(int sig) {
  struct sigaction dfl{}, ours{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, &ours);
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, &old);
  raise(sig);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  sigaction(sig, &ours, nullptr);
}

// What was installed before the dispatcher gets the signal.
void pass_on(int sig, siginfo_t* info, void* context) {
  const Slot& s = g_slots[sig];
  if (!s.installed || s.before.sa_handler == SIG_DFL) {
    if (!default_is_nothing(sig)) take_default(sig);
    return;
  }
  if (s.before.sa_handler == SIG_IGN) return;
  if ((s.before.sa_flags & SA_SIGINFO) != 0) s.before.sa_sigaction(sig, info, context);
  else s.before.sa_handler(sig);
}

void dispatch(int sig, siginfo_t* info, void* context) {
  int saved = errno;
  if (sig > 0 && sig < kSignals) {
    bool done = false;
    for (int p = 0; p < kSignalParts && !done; ++p) {
      SignalAction a = g_slots[sig].actions[p].load();
      if (a != nullptr) done = a(sig, info, context);
    }
    if (!done) pass_on(sig, info, context);
  }
  errno = saved;
}

}  // namespace

bool add_signal_action(int sig, SignalPart part, SignalAction action, unsigned options) {
  if (!catchable(sig) || action == nullptr) return false;
  Slot& s = g_slots[sig];
  bool current = s.installed && dispatcher_is_current(sig);
  if ((options & kUnlessIgnored) != 0) {
    struct sigaction now{};
    sigaction(sig, nullptr, &now);
    bool ignored = current ? s.before.sa_handler == SIG_IGN : now.sa_handler == SIG_IGN;
    if (ignored) return false;
  }
  s.actions[int(part)].store(action);
  // Installed now, or again over a handler that someone put in its place (which then gets what
  // no part deals with).
  if (!current) install_dispatcher(sig);
  return true;
}

void remove_signal_action(int sig, SignalPart part) {
  if (!catchable(sig)) return;
  Slot& s = g_slots[sig];
  s.actions[int(part)].store(nullptr);
  for (const auto& a : s.actions)
    if (a.load() != nullptr) return;
  if (!s.installed) return;
  if (dispatcher_is_current(sig)) sigaction(sig, &s.before, nullptr);
  s.installed = false;
}

bool has_signal_action(int sig, SignalPart part) {
  return catchable(sig) && g_slots[sig].actions[int(part)].load() != nullptr;
}

bool signal_dispatcher_installed(int sig) { return catchable(sig) && dispatcher_is_current(sig); }

void set_signal_exit_routine(SignalPart part, void (*routine)()) { g_exit_routines[int(part)].store(routine); }

void end_from_signal(int code) {
  // A fault inside an exit routine comes back here: then the process ends at once.
  if (!g_ending) {
    g_ending = 1;
    for (auto& r : g_exit_routines) {
      void (*routine)() = r.exchange(nullptr);
      if (routine != nullptr) routine();
    }
  }
  _exit(code);
}

}  // namespace tolveca::platform
