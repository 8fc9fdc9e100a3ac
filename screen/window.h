// Windows: OPEN interprets a loaded and bound screen structure over the screen, the stack of open
// windows with the screen areas they cover, CLOSE, DISPLAY, ENABLE and DISABLE, numbered display
// strings.
//
// Screen coordinates here count from 1 (row 1, column 1 is the top-left cell); the console's count
// from 0. Colours are indexes into the colour table (screen/colour_table.h), translated when drawn.
//
// The console has one text mode: a window larger than the screen is drawn clipped at the screen's
// edges instead of switching the mode, and the 25-line option finds the mode already in force.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "screen/picture.h"
#include "screen/structure.h"
#include "values/numbers.h"

namespace tolveca {

// Colour slots of fields and prompts: 0 normal, 1 selected, 2 disabled, 3 hot letter, 4 hot letter
// while selected.
inline constexpr int kSlotNormal = 0;
inline constexpr int kSlotSelected = 1;
inline constexpr int kSlotDisabled = 2;
inline constexpr int kSlotHot = 3;
inline constexpr int kSlotHotSelected = 4;
inline constexpr uint8_t kColourGiven = 1;  // slot modes
inline constexpr uint8_t kColourKeep = 4;   // keep the attribute already on the screen

struct ColourSlots {
  uint8_t colour[5] = {0, 0, 0, 0, 0};
  uint8_t mode[5] = {0, 0, 0, 0, 0};  // 0: not given
};

struct KeyRange {
  uint16_t first = 0, last = 0;
};

struct FieldPrompt {
  bool present = false;
  int row = 0, col = 0;  // screen position
  uint16_t length = 0;   // bytes of the text, "&" markers included
  std::string_view text;
  ColourSlots colours;
};

struct RepeatDescriptor {
  int row = 0, col = 0;  // window position of the group's first copy
  uint8_t down = 1, across = 1;
  uint8_t row_step = 1, col_step = 1;
  void* source = nullptr;  // 8B
  uint8_t source_count = 0;
  void* queue = nullptr;   // B3
  uint8_t entry_size = 0;
};

struct Field {
  uint8_t kind = 0;        // the element code
  uint16_t group = 0;      // OPTION group number, 0 outside any
  int row = 0, col = 0;    // screen position of the first cell
  const ScreenObject* structure = nullptr;
  uint16_t element_offset = 0;  // of the element in the stream
  int repeat = -1;              // index of the enclosing REPEAT descriptor, -1 when none
  int repetition = 0;           // which copy of the REPEAT (from 0)
  bool enabled = true;

  // LIST
  void* queue = nullptr;        // B5 (or B4) queue reference
  uint16_t queue_entry_size = 0;
  uint16_t first_column = 0;    // characters of each entry not shown at the left
  uint16_t entry_width = 0;     // display width of an entry (0 in the structure means 3000)
  uint8_t fixed_entries = 0;
  uint8_t list_options = 0;     // bit value 1: B8 (drawn one column narrower); 2: B7
  uint16_t list_word = 0;       // B6
  uint32_t top_entry = 1;       // entry shown in the first scrolling row
  int highlighted_row = 1;      // row of the highlight among the scrolling rows (from 1)
  uint16_t side_shift = 0;      // characters the operator has moved the entries sideways
  uint16_t option_member = 1;   // OPTION: the selected member (from 1)

  FieldPrompt prompt;
  int width = 0, height = 1;
  uint16_t flags = 0;
  ColourSlots colours;

  // The variable (attribute 83, or the reference of a text-buffer field).
  void* variable = nullptr;
  TypeInfo type{TypeCode::String, 0, 0};
  bool flag_bit = false;
  uint32_t auxiliary = 0;

  std::string_view picture;  // ENTRY, OPTION, menu group
  PictureDescriptor compiled;  // the picture, compiled once when the structure is loaded
  std::string_view text;     // BUTTON, RADIO, CHECK: the label with its "&" markers
  KeyRange alert;            // field attribute 89
  uint16_t key_code = 0;     // BUTTON / B2 attribute B9
  bool raised = false;       // BUTTON attribute A1

  std::vector<Field> members;  // OPTION group: its RADIO and CHECK members

  // Value image as last displayed; empty and invalid until the first DISPLAY.
  std::string image;
  bool image_valid = false;
};

struct NumberedString {
  int row = 0, col = 0;
  uint8_t width = 0;
  std::string text;          // always `width` characters
  std::string shown;         // what was drawn last
  ColourSlots colours;
};

struct Window {
  int top = 1, left = 1, height = 0, width = 0;
  bool explicit_size = false, fixed_position = false, centred = false, shadow = false;
  bool transparent = false;
  std::string name;  // up to 20 characters
  std::vector<Field> fields;
  uint16_t selected = 1;
  uint16_t field = 0;
  bool completion_requested = false;
  int stretch_row = 0;  // 0: the window does not stretch
  uint8_t colour = 0;
  uint8_t colour_mode = 0;  // kColourGiven when a window colour was given
  std::vector<KeyRange> alerts;
  uint8_t effect = 0;
  bool needs_25_lines = false;
  uint8_t accept_mode = 0;  // 1 with option A9 (field by field)
  std::vector<NumberedString> numbered;
  std::vector<RepeatDescriptor> repeats;
  ScreenObject* structure = nullptr;
  int video_rows_before = 25, video_cols_before = 80;

  // The screen area under the window (and its shadow) as it was before OPEN.
  int saved_top = 1, saved_left = 1, saved_rows = 0, saved_cols = 0;
  std::vector<platform::Cell> saved;

  // The attribute the window is cleared in.
  uint8_t attribute() const;
  int field_count() const { return static_cast<int>(fields.size()); }
  // Field by number (from 1); null when there is none.
  Field* field_at(int number);
};

// What the accept loop hangs on the window stack: OPEN and CLOSE call `deactivate` for the window
// that stops being current and `activate` for the one that becomes current (the alerted key ranges
// move with them); `draw_list` draws the visible entries of a LIST field (without it a list shows
// its area blank in its normal colour).
struct WindowHooks {
  void (*deactivate)(Window&) = nullptr;
  void (*activate)(Window&) = nullptr;
  void (*draw_list)(Window&, Field&) = nullptr;
};
void set_window_hooks(const WindowHooks& hooks);

// The graphics display mode (all windows), chosen by the run time; text mode by default.
void set_graphics_mode(bool graphics);
bool graphics_mode();

// --- the operations of the procedures

// Opens the window of a loaded structure and makes it current; SELECTED = 1 (the first field that
// is not a skip field), FIELD = 0.
void OPEN(ScreenObject* handle);
// Closes the window opened from the structure (and any window opened above it).
void CLOSE(ScreenObject* handle);
// Redraws fields first..last of the current window (0 for first means 1; 0 or beyond the count for
// last means the last field), and numbered strings whose text changed.
void DISPLAY(int first = 0, int last = 0);
void ENABLE(int first = 0, int last = 0);
void DISABLE(int first = 0, int last = 0);
// Number of fields of the current window (0 when none is open).
int FIELDS();
// Replaces the text of the n-th numbered display string (from 1) of the window of `handle`: cut or
// padded with blanks to its width, shown by the next DISPLAY.
void SETSTRING(ScreenObject* handle, int n, std::string_view text);

// --- the window stack

Window* current_window();
// The topmost open window opened from the structure; null when there is none.
Window* window_of(const ScreenObject* handle);
int open_window_count();
// Closes every open window, topmost first.
void close_all_windows();

// --- drawing, for the accept loop

// The attribute slot `slot` of a colour set draws with over a cell whose attribute is now
// `under`. Slots not given fall back: 1, 2 and 3 to slot 0, slot 4 to slot 1; slot 0 to the
// window's attribute.
uint8_t slot_attribute(const Window& w, const ColourSlots& colours, int slot, uint8_t under);
// Draws a text at a screen position with one slot.
void draw_text(const Window& w, int row, int col, std::string_view text, const ColourSlots& colours, int slot);
// Draws a text with hot-letter markers: "&" makes the next character the hot letter (drawn with
// `hot_slot`) and is not shown; "&&" shows one "&". Returns the visible width.
int draw_hot_text(const Window& w, int row, int col, std::string_view text, const ColourSlots& colours,
                  int slot, int hot_slot);
// The hot letter of a text (0 when it has none) and its width without the markers.
uint8_t hot_letter(std::string_view text);
int visible_width(std::string_view text);
// Draws a field as DISPLAY does (prompt and value), `selected` with slot 1 (and 4 for hot letters).
void draw_field(Window& w, Field& f, bool selected);
// Draws a BUTTON, raised with its shadow when it has A1; `pressed` one column to the right.
void draw_button(Window& w, Field& f, bool selected, bool pressed);

}  // namespace tolveca
