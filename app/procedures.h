// Every procedure of the application and the shared pieces they stand on.
//
// Procedures take no arguments and return nothing: a caller chooses add, change or delete of an
// update form by the last key code (Ins, Enter or a double click, Del), hands records over in the
// files' record buffers and reads results from the globals of app/dictionary (FORM_COMPLETED,
// SELECT_MODE, FLAG_ACTION).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/descriptors.h"
#include "runtime/startup.h"
#include "screen/window_handle.h"
#include "values/field_types.h"

namespace tolveca {

class ScreenBuilder;

// --- the forms and browses
void TOLVECA();        // invoice entry form
void F21_INVOICE();    // invoice header update
void LE_ITEMS();       // line-item entry
void F21_INVENTORY();  // inventory update form
void Q5B_CUSTOMER();   // customer tagging browse
void Q5B_INVENTORY();  // inventory tagging browse
void FLAG_BRW();       // saved tag-set list
void FLAG_FORM();      // saved tag-set form
void F_CUSTOMER();     // customer update form

// --- file open and the messages
// Opens the file read/write deny-write: creates it when missing, rebuilds invalid keys, and ends the
// program (HALT) when it cannot be used.
void OPEN_FILE(FileDescriptor& file);
// Shows MESSAGE_LINES centred in the message window until the operator completes it once, then
// blanks them.
void SHOW_MESSAGE();
// 0 when the last file operation succeeded; otherwise reports it through STOP and returns 1 (Halt
// there ends the program with the error code as exit code).
uint8_t FILE_ERROR(std::string_view cause);
// Fills the three message lines (each cut to 45 characters).
void set_message_lines(std::string_view line1, std::string_view line2, std::string_view line3);
// The text without leading and trailing blanks, cut to `width` and placed after
// (width - length + 1) / 2 blanks, padded to `width`.
std::string centred(std::string_view text, size_t width);
// The text without its trailing blanks.
std::string_view without_trailing_blanks(std::string_view text);
// The last error code, `between`, and the error text: the third line of the file messages.
std::string error_code_and_text(std::string_view between);

// --- the question box and the processing window
// Title, two lines, a beep before the box is drawn, and one of the button sets 0 to 7 (Yes/No,
// Insert/eXit, Continue/Halt, Go/Stop; an odd set starts on the second button). 1 for the first
// button, 0 for the second.
uint8_t QUESTION_BOX(std::string_view title, std::string_view line1, std::string_view line2, uint8_t beep,
                     uint8_t button_set);
// The question box's window without its buttons: 8 × 54, centred, its block frame, the title
// (numbered string 1, 30 wide) and the two lines (2 and 3, 50 wide); for other windows in its style.
void question_box_frame(ScreenBuilder& b);
extern Str<30> QUESTION_TITLE;  // the texts of the last question, clipped and centred
extern Str<50> QUESTION_LINE1;
extern Str<50> QUESTION_LINE2;
// Turns the indicator of the processing window (the current window) once. Its state advances at
// every step; it is drawn at the first step of a pass and then at most every kProcessDrawInterval
// microseconds, so a pass over many records costs a draw per interval, not per record.
void PROCESS_STEP();
inline constexpr int64_t kProcessDrawInterval = 4000;
// A pass has opened the processing window: its next step draws the indicator.
void process_pass_begins();
// The monotonic clock, in microseconds, that spaces the draws; null restores the real one (tests).
void set_process_clock(int64_t (*now_us)());
// The processing window's structure, built and bound to PROCESS_SPINNER (not opened).
WindowHandle build_process_window();
// Closes PROCESS_WINDOW when it is open, disposes of it and leaves it null.
void discard_process_window();
// The step counter back to its value at start-up (tests run several programs in one process).
void reset_process_step();

// --- start-up
// The application's initialiser table (the main module initialiser, the procedure modules' and the
// list driver's) and the main procedure.
std::span<const InitialiserEntry> application_initialisers();
void main_procedure();

}  // namespace tolveca
