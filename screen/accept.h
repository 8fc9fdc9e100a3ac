// The accept loop: the keyboard state of the run (KEYCODE, the pushed keys, the alerted keys, the
// insert-mode default), field selection, the field queries, and ACCEPT in field-by-field mode.
//
// A procedure drives its window with a loop of its own:
//
//   OPEN(handle); DISPLAY();
//   for (;;) {
//     ACCEPT();                      // the operator works on SELECTED() until one field is done
//     if (FIELD() == 0) break;       // the window was completed (SELECT(0)), or a button was left
//     if (KEYCODE() == key::kEsc) ...
//   }
//
// One ACCEPT works on one field: it starts on SELECTED (skipping skip and disabled fields, forward, or
// backward when the last key was Shift+Tab), and returns when that field is left or completed, when
// another field is chosen (hot letter, mouse), or at once on an alerted key. FIELD then names the field
// that was completed (0 when none was, or the window was), SELECTED the field the next ACCEPT starts on,
// and KEYCODE the key that ended it.
//
// Events: ASK returns pushed keys first, then mouse clicks (4000 left, 4001 right, 4002 a second left
// click on the same cell within 45 hundredths of a second), then keys translated by screen/keycodes.h.
// When the console has gone away ASK returns key::kNone and ACCEPT ends with FIELD 0 and KEYCODE 0 at
// once, so that a procedure's loop can notice it (KEYCODE 0 never comes from the operator).
//
// The window engine's hooks (screen/window.h) are set by accept_install(): OPEN and CLOSE then move the
// alerted key ranges with the current window, and LIST fields draw their queue entries. ACCEPT, ASK and
// ALERT install them too, but a program installs them before its first OPEN.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "screen/keycodes.h"
#include "screen/window.h"

namespace tolveca {

inline constexpr size_t kMaxAlertedKeys = 499;
inline constexpr int kDoubleClickHundredths = 45;
inline constexpr int kButtonPressMs = 50;

// Sets the window hooks (idempotent); registers the current window's alerted ranges if one is open.
void accept_install();
// Forgets the keyboard state (KEYCODE, pushed keys, alerted list, insert default, click history) and
// removes the hooks; for tests and the end of a run.
void accept_reset();

// --- keyboard state
uint16_t KEYCODE();
void SETKEYCODE(uint16_t code);
// Reads one event (pushed keys, mouse, keyboard), stores it as KEYCODE and returns it.
uint16_t ASK();
void PRESSKEY(uint16_t code);
// The system attention key: pressed while the keyboard is read, it calls `handler` (the run time's
// status window) and the read goes on; it never reaches the program. Code 0: no attention key.
void set_attention_key(uint16_t code, void (*handler)());
// Each character of the text as a key code (CP437 bytes).
void PRESS(std::string_view text);
// Adds first..last (last 0: first only) to the alerted list, at most 499 codes; 0, 0 empties the list
// and re-adds the current window's ranges.
void ALERT(uint16_t first = 0, uint16_t last = 0);
// Removes first..last from the alerted list (last 0: first only); 0, 0 empties it.
void UNALERT(uint16_t first = 0, uint16_t last = 0);
// Whether `code` ends ACCEPT: on the alerted list, or one of the list keys.
bool alerted(uint16_t code);
// Keys that count as alerted while they are set, without entering the alerted list (its limit and
// its contents stay as they are): a list sets its paging keys around each ACCEPT on it and clears
// them (an empty span) after. `codes` must outlive the setting.
void set_list_keys(std::span<const uint16_t> codes);
size_t alerted_count();
// The insert-mode default of entry fields without their own mode (true: insert).
bool insert_mode();
void set_insert_mode(bool insert);
// Screen cell (from 1) of the last mouse event that ASK returned.
int mouse_row();
int mouse_col();

// The tone of a refused key or value.
void BEEP();

// --- field selection of the current window
int SELECTED();
int FIELD();
// Makes `field` the next one to start on (a skip field moves on to the next without the flag, 0 when
// none); `position` (when not 0) sets a LIST's highlighted row or an OPTION's member. 0 requests the
// completion of the window and clears KEYCODE. A number above the count is ignored.
void SELECT(int field, int position = 0);

// --- one ACCEPT in field-by-field mode; stops the program when no window or no field is there
void ACCEPT();
// The text of the entry field left last, as the operator left it, before the picture stored it (a
// number field left blank reads blank here although its variable holds 0).
std::string_view last_entry_text();

// --- field queries of the current window (0 when there is no such field)
int FIELD_ROW(int field);     // screen row; a LIST's top row
int FIELD_COL(int field);     // screen column of the first cell
int FIELD_HEIGHT(int field);  // LIST: its rows (one less with B7); TEXT: its rows; ENTRY: 1
int CHOICE(int field);        // LIST: highlighted queue entry; OPTION: selected member

// The pause while a pressed button is shown (default: the console's screen is sent, then 50 ms of
// sleep); tests replace it to look at the screen while the button is down.
using PressPause = void (*)(int ms);
void set_press_pause(PressPause pause);

}  // namespace tolveca
