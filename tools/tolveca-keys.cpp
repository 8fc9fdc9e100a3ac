// tolveca-keys: the console check as a program of its own, so that an operator can see what a
// terminal delivers: the 16 foreground and background colours, the box and block characters, and for
// every key and mouse button that reaches the program its PC key word, shift state and key code.
// Alt+X ends it.
#include "platform/console.h"
#include "runtime/program_options.h"
#include "runtime/startup.h"
#include "runtime/style_file.h"
#include "tools/tolveca-keys/console_check.h"

namespace {

constexpr const char kUsage[] = R"(usage: tolveca-keys [SWITCH=VALUE ...]
       tolveca-keys --help | --version

Shows what the terminal delivers to tolveca: the 16 foreground and background
colours, the box and block characters, and for every key and mouse button its
PC key word, shift state and key code. Alt+X ends it. It reads and writes no
data file.

options:
  -h, --help   print this text and exit
  --version    print the version and exit

exit codes: 0 when ended with Alt+X, 1 on a usage error or without a usable
terminal.
)";

void initialiser() {
  tolveca::runtime_initialise();
  tolveca::continue_program();
}

const tolveca::InitialiserEntry kInitialisers[] = {{tolveca::kInitialiserMarker, 0, initialiser}};

void main_procedure() {
  tolveca::prepare_screen("");
  tolveca::run_console_check(tolveca::platform::console());
}

}  // namespace

int main(int argc, char** argv) {
  tolveca::ProgramOptions options = tolveca::parse_program_options(argc, argv, /*data_directory_option=*/false);
  if (int code = tolveca::answer_program_options(options, "tolveca-keys", kUsage); code >= 0) return code;
  tolveca::ProgramSetup setup;
  setup.initialisers = kInitialisers;
  setup.main_procedure = main_procedure;
  return tolveca::run_program(options.argc(), options.argv(), setup);
}
