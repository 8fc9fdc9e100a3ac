// tolveca: start-up of the program. Reads the runtime switches and the text settings, opens the
// operator's terminal and, until the invoice entry form exists, runs the console check.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/console_check.h"
#include "platform/dos_file.h"
#include "platform/terminal_console.h"
#include "runtime/switches.h"
#include "runtime/text_settings.h"

int main(int argc, char** argv) {
  using namespace tolveca;

  std::string program;
  if (platform::dos_program_path(&program) != 0) program = argc > 0 && argv[0] ? argv[0] : "tolveca";
  load_switches(switches(), argc, argv, program);
  apply_text_switches(switches());

  int error = 0;
  std::unique_ptr<platform::TerminalConsole> term = platform::TerminalConsole::open({}, &error);
  if (!term) {
    std::fprintf(stderr, "tolveca: cannot use the terminal: %s\n", std::strerror(error ? error : ENOTTY));
    return 1;
  }
  platform::set_console(term.get());
  // Sixteen background colours instead of blinking.
  term->restore_palette();
  term->set_blink(false);

  run_console_check(*term);

  platform::set_console(nullptr);
  term->close();
  return 0;
}
