// browse_probe: the program's start-up with a browse as its main procedure, so that the forms
// behind a browse (the customer form, the inventory edit line, the saved tag sets) can be worked
// in a real terminal outside select mode, where the invoice form never calls them.
//
//   browse_probe customers | inventory
//
// The word is read before the run time sees the command line; everything after it goes to the run
// time as runtime switches.
#include <cstring>

#include "app/dictionary/dictionary.h"
#include "app/procedures.h"
#include "runtime/style_file.h"
#include "screen/window.h"

namespace {

void (*g_browse)() = tolveca::Q5B_CUSTOMER;

void probe_main() {
  tolveca::prepare_screen(tolveca::text::STYLE_FILE);
  tolveca::SELECT_MODE = 0;
  g_browse();
  tolveca::discard_process_window();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "inventory") == 0) g_browse = tolveca::Q5B_INVENTORY;
  if (argc > 1) {
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  tolveca::ProgramSetup setup;
  setup.initialisers = tolveca::application_initialisers();
  setup.main_procedure = probe_main;
  return tolveca::run_program(argc, argv, setup);
}
