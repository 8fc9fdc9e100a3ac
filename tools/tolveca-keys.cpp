// tolveca-keys: the console check as a program of its own, so that an operator can see what a
// terminal delivers: the 16 foreground and background colours, the box and block characters, and for
// every key and mouse button that reaches the program its PC key word, shift state and key code.
// Alt+X ends it.
#include "platform/console.h"
#include "runtime/startup.h"
#include "runtime/style_file.h"
#include "tools/tolveca-keys/console_check.h"

namespace {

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
  tolveca::ProgramSetup setup;
  setup.initialisers = kInitialisers;
  setup.main_procedure = main_procedure;
  return tolveca::run_program(argc, argv, setup);
}
