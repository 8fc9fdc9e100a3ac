// tolveca: the application's initialiser table and main procedure, run by the run time.
//
// The main module initialiser does the run time's one-time initialisation (refusing a DOS that is too
// old), clears the record buffers and globals, names the application's files to the status windows
// and brackets the rest of the program. The main procedure prepares the screen (palette, bright
// backgrounds, style file, mouse, blank screen) and, until the invoice entry form exists, runs the
// console check.
#include <vector>

#include "app/console_check.h"
#include "app/dictionary/dictionary.h"
#include "platform/console.h"
#include "runtime/startup.h"
#include "runtime/stop.h"
#include "runtime/style_file.h"

namespace tolveca {
namespace {

void main_module_initialiser() {
  runtime_initialise();
  clear_dictionary();
  set_status_files([] {
    std::span<FileDescriptor* const> files = all_files();
    return std::vector<FileDescriptor*>(files.begin(), files.end());
  });
  continue_program();
}

void main_procedure() {
  prepare_screen();
  run_console_check(platform::console());
}

const InitialiserEntry kApplicationInitialisers[] = {
    {kInitialiserMarker, 0, main_module_initialiser},
};

}  // namespace
}  // namespace tolveca

int main(int argc, char** argv) {
  tolveca::ProgramSetup setup;
  setup.initialisers = tolveca::kApplicationInitialisers;
  setup.main_procedure = tolveca::main_procedure;
  return tolveca::run_program(argc, argv, setup);
}
