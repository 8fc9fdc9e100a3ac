// The application's initialisers and its main procedure.
//
// The main module initialiser does the run time's one-time initialisation (refusing a DOS that is too
// old), clears the record buffers and globals, builds the processing window and brackets the rest of
// the program. The list driver's initialiser clears the driver's working storage and brackets too.
// The main procedure prepares the screen and runs the invoice entry form.
#include <vector>

#include "app/dictionary/dictionary.h"
#include "app/procedures.h"
#include "runtime/stop.h"
#include "runtime/style_file.h"
#include "screen/list_driver.h"
#include "screen/window_handle.h"

namespace tolveca {
namespace {

void main_module_initialiser() {
  runtime_initialise();
  clear_dictionary();
  set_status_files([] {
    std::span<FileDescriptor* const> files = all_files();
    return std::vector<FileDescriptor*>(files.begin(), files.end());
  });
  PROCESS_WINDOW = build_process_window().release();  // the main procedure discards it
  continue_program();
}

void list_driver_initialiser() {
  runtime_initialise();
  list_driver_initialise();
  continue_program();
}

const InitialiserEntry kApplicationInitialisers[] = {
    {kInitialiserMarker, 0, main_module_initialiser},
    {kInitialiserMarker, 0, list_driver_initialiser},
};

}  // namespace

std::span<const InitialiserEntry> application_initialisers() { return kApplicationInitialisers; }

void main_procedure() {
  // However the main procedure ends, a HALT that unwinds it included, the processing window goes.
  struct DiscardProcessWindow {
    ~DiscardProcessWindow() { discard_process_window(); }
  } discard;
  prepare_screen(text::STYLE_FILE);
  TOLVECA();
}

}  // namespace tolveca
