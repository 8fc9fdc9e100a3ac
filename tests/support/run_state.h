// One reset of every global of the run time, the screen and the engine, so that each procedure test
// starts as a fresh program would: no open files or windows, the keyboard state and the colour
// table as at start-up, the dictionary's buffers and globals cleared.
#pragma once
#include "app/dictionary/dictionary.h"
#include "app/procedures.h"
#include "engine/errors.h"
#include "engine/queue.h"
#include "engine/statements.h"
#include "platform/dos_file.h"
#include "platform/dos_version.h"
#include "platform/fault_injection.h"
#include "runtime/halt.h"
#include "runtime/startup.h"
#include "runtime/switches.h"
#include "screen/accept.h"
#include "screen/colour_table.h"
#include "screen/list_driver.h"
#include "screen/picture.h"
#include "screen/window.h"
#include "values/texts.h"

namespace tolveca::test {

inline void reset_run_state() {
  close_all_windows();
  accept_reset();
  set_press_pause(nullptr);
  reset_colour_table();
  reset_picture_locale();
  list_driver_initialise();
  for (FileDescriptor* f : all_files()) CLOSE(*f);
  FREE(TAG_QUEUE);
  discard_process_window();
  clear_dictionary();
  SELECT_MODE = 0;
  FORM_COMPLETED = 0;
  FLAG_ACTION = 0;
  LIST_ROW = LIST_ROWS = LIST_COL = LIST_CHOICE = 0;
  CURRENT_SET = 0;
  INVOICE_SUBTOTAL = 0;
  TAG_MARK = "";
  PROCESS_SPINNER = "";
  reset_process_step();
  reset_startup();
  reset_program_end();
  set_unwind_target(false);
  switches().clear();
  reset_text_tables();
  platform::clear_faults();
  platform::set_critical_error_handler({});
  platform::clear_dos_version_override();
  clear_error();
}

}  // namespace tolveca::test
