// The application's initialisers and its main procedure.
//
// The database initialiser, after the switches are read and before the terminal is set up, connects
// to the database of the DATABASE setting, when there is one, and selects its driver for the files.
// The main module initialiser does the run time's one-time initialisation (refusing a DOS that is too
// old), clears the record buffers and globals, builds the processing window and brackets the rest of
// the program. The list driver's initialiser clears the driver's working storage and brackets too.
// The main procedure sets the two-digit year rule of the entry fields, prepares the screen and runs
// the invoice entry form.
#include <cstdio>
#include <vector>

#include "app/database.h"
#include "app/dictionary/dictionary.h"
#include "app/procedures.h"
#include "app/sharing.h"
#include "runtime/database_settings.h"
#include "runtime/halt.h"
#include "runtime/sharing_settings.h"
#include "runtime/stop.h"
#include "runtime/style_file.h"
#include "runtime/switches.h"
#include "screen/list_driver.h"
#include "screen/picture.h"
#include "screen/window_handle.h"

namespace tolveca {
namespace {

constexpr std::string_view kYearPivotSwitch = "YEARPIVOT";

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

// Says why on the standard error (there is no window yet) and ends the program with `code`.
[[noreturn]] void refuse_start(int code, const std::string& why) {
  std::fprintf(stderr, "tolveca: %s\n", why.c_str());
  std::fflush(stderr);
  end_program(code);
}

void database_initialiser() {
  DatabaseSettings settings = database_settings();
  if (!settings.problems.empty())
    refuse_start(kDatabaseSettingExitCode, "the settings file's [" + std::string(kDatabaseSection) +
                                               "] cannot be used: " + settings.problems.front());
  if (settings.connection.empty()) return;
  std::string message;
  if (int code = open_database(settings.connection, settings.source, &message); code != 0) refuse_start(code, message);
  add_exit_procedure(close_database);
}

void list_driver_initialiser() {
  runtime_initialise();
  list_driver_initialise();
  continue_program();
}

const InitialiserEntry kApplicationInitialisers[] = {
    {kInitialiserMarker, 20, database_initialiser},
    {kInitialiserMarker, 0, main_module_initialiser},
    {kInitialiserMarker, 0, list_driver_initialiser},
};

}  // namespace

std::span<const InitialiserEntry> application_initialisers() { return kApplicationInitialisers; }

void main_procedure() {
  // A two-digit year typed into an entry field falls in 1969 to 2068; YEARPIVOT=OFF keeps 1900 to
  // 1999.
  set_two_digit_years(switch_is_off(lookup_switch(kYearPivotSwitch)) ? TwoDigitYears::kNineteenHundreds
                                                                     : TwoDigitYears::kPivot);
  // SHARING=ON: the files are opened for several programs at once (app/sharing.h). On a database
  // they always are: the server lets every program at the tables, whatever its open mode, so only
  // the holds, the row versions and the numbering of shared files keep the programs apart; without
  // them a second program's start would sweep away the first one's reserved numbers as stale.
  SharingSettings sharing = sharing_settings();
  set_files_shared(sharing.shared || database_in_use(), sharing.recovery_wait_units());
  // However the main procedure ends, a HALT that unwinds it included, the processing window goes.
  struct DiscardProcessWindow {
    ~DiscardProcessWindow() { discard_process_window(); }
  } discard;
  prepare_screen(text::STYLE_FILE);
  TOLVECA();
}

}  // namespace tolveca
