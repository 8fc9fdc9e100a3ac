// Shared between the accept loop's files only.
#pragma once
#include <cstdint>

#include "screen/window.h"

namespace tolveca::accept_detail {

void beep();
// A field that can take the cursor: not a skip field, enabled, inside the screen.
bool qualifies(const Field& f);
// The first field from `start` (itself included) in direction `step` (+1, -1) that qualifies,
// wrapping around; 0 when none does.
int find_qualifying(Window& w, int start, int step);
// The first enabled required ENTRY or TEXT field whose value is blank; 0 when none is.
int first_blank_required(Window& w);
// ACCEPT on field `start` of the current window `w`, which qualifies and is the field ACCEPT would
// choose itself (no completion asked for): for a caller that has just worked out that field.
void accept_field(Window& w, int start);

// LIST geometry and moves.
uint32_t list_count(const Field& f);  // entries in the list's queue
int list_scroll_rows(const Field& f);
void list_normalise(Field& f);
void list_move_to(Field& f, int64_t choice);
void list_draw(Window& w, Field& f);
// The queue entry shown on a screen row of the list; 0 for a fixed row, a row without an entry or
// a row outside the list.
uint32_t list_entry_at_row(const Field& f, int screen_row);

// The pause while a pressed button is shown.
void press_pause(int ms);

// Adds or removes the codes first..last on the alerted list.
void alert_range(uint16_t first, uint16_t last, bool add);

}  // namespace tolveca::accept_detail
