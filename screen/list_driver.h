// The list driver: shows a keyed file as one scrolling page in a LIST field.
//
// The calling procedure owns the display queue that the list field shows and everything that
// depends on the file's contents; the driver keeps exactly one page of lines in the queue, reads the
// file in the order of one key through the file statements, remembers the key position of each
// line's record, and hands control back with a request code whenever it needs a decision:
//
//   list_start(1, 0);  list_set_direction(0);
//   for (;;) {
//     switch (list_step(FILE, DISPLAY_QUEUE, KEY)) {
//       case list_request::kFillLine: /* format the record into the queue's buffer */ break;
//       case list_request::kFilter:   /* GET(file, 0) rejects the record */ break;
//       case list_request::kGoFirst:  /* set the key before the first record */ break;
//       case list_request::kGoLast:   /* set the key after the last record */ break;
//       case list_request::kEvent:    /* act on FIELD() and KEYCODE() */ break;
//       ...
//     }
//   }
//   list_end();
//
// Invariants of a started list: the display queue holds the F fixed lines present at the first
// step, then at most R − F record lines in key order (R: the list field's rows at start); the
// list's positions hold one key position per record line in the same order.
// Every fill re-anchors on a stored key position (RESET of the key), never on a count of rows, so a
// page does not drift when records are added or removed under it.
//
// While it waits, the driver runs ACCEPT itself (screen/accept.h); it alerts the paging keys only
// while the list field is the one being worked on, so other fields keep their own keys.
#pragma once
#include <cstdint>
#include <string>

#include "engine/descriptors.h"

namespace tolveca {

namespace list_request {
inline constexpr uint8_t kFillLine = 1, kEvent = 2, kEmpty = 3, kFilter = 4, kGoFirst = 5,
                         kGoLast = 6, kHighlightMoved = 7, kToggle = 9;
}

// Refresh requests of list_refresh.
inline constexpr uint8_t kListRefreshFromBuffer = 10;  // rebuild the page from the record in the buffer
inline constexpr uint8_t kListRefreshFromFirst = 11;   // reload the page from the first record

struct ListOptions { bool track_highlight = false; };  // the three other options are always off

// The driver's initialiser: clears its working storage (every started list and its positions).
void list_driver_initialise();
// Pushes a new state for the LIST field `list_field` of the current window (`locator_field` 0 for
// none): R is the field's row count now, the highlighted line 1, no positions yet.
void list_start(int list_field, int locator_field, ListOptions options = {});
void list_set_direction(uint8_t reverse);      // 0 forward key order, 1 reverse
// One step of the current list: does what its state requires and returns a request code.
uint8_t list_step(FileDescriptor& file, QueueDescriptor& display, KeyDescriptor& key);
// 10 or 11, taking effect at the next step; other values are ignored.
void list_refresh(uint8_t request);
// Drops this list's positions and makes the previous list current again; the
// display queue is left as it is (the procedure empties it).
void list_end();
int list_depth();                              // started lists (for tests)

// For tests: the number of positions held by every started list together, and the key position stored for record
// line `line` (from 1) of the current list, as POSITION(key) gave it (empty when none).
uint32_t list_store_size();
std::string list_line_position(int line);

}  // namespace tolveca
