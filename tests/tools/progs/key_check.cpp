// The console check on the terminal, with its event log in the file named by the argument: for the
// runs in real terminal emulators (tests/platform/emulators.sh), which read back the key codes.
#include <unistd.h>

#include <cstdio>

#include "platform/terminal_console.h"
#include "tools/tolveca-keys/console_check.h"

using namespace tolveca;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: key_check LOG-FILE\n");
    return 2;
  }
  FILE* log = std::fopen(argv[1], "w");
  if (!log) return 2;
  std::fprintf(log, "PID %d\n", int(getpid()));
  int error = 0;
  auto term = platform::TerminalConsole::open({}, &error);
  if (!term) {
    std::fprintf(log, "NO TERMINAL %s\n", platform::terminal_error_text(error).c_str());
    std::fclose(log);
    return 1;
  }
  platform::set_console(term.get());
  run_console_check(platform::console(), log);
  std::fprintf(log, "END\n");
  std::fclose(log);
  platform::set_console(nullptr);
  term->close();
  return 0;
}
