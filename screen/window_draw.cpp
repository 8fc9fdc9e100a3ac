// Drawing primitives of windows: colour slots, hot letters, fields, buttons, opening effects.
#include <algorithm>

#include "platform/console.h"
#include "screen/colour_table.h"
#include "screen/picture.h"
#include "screen/window.h"
#include "screen/window_internal.h"

namespace tolveca {

using platform::console;

// Every mode but kColourGiven, keep included, gives 0x07, light grey on black.
uint8_t Window::attribute() const { return colour_mode == kColourGiven ? colour_attribute(colour) : 0x07; }

// The pointer leads into `fields`, so it goes stale as soon as that vector grows or is replaced.
Field* Window::field_at(int number) {
  if (number < 1 || number > field_count()) return nullptr;
  return &fields[size_t(number - 1)];
}

// Follows the fallback chain until a slot has a mode; at most three steps, as each one moves
// towards slot 0, which returns. With modes {1, 4, 0, 0, 0}, slot 4 falls to slot 1, whose keep
// returns `under`; the colour given for slot 0 is not reached.
uint8_t slot_attribute(const Window& w, const ColourSlots& c, int slot, uint8_t under) {
  for (;;) {
    if (c.mode[slot] == kColourKeep) return under;
    if (c.mode[slot] == kColourGiven) return colour_attribute(c.colour[slot]);
    if (slot == kSlotNormal) return w.attribute();
    slot = slot == kSlotHotSelected ? kSlotSelected : kSlotNormal;
  }
}

namespace {
// Reads the cell before writing it, because a keep slot needs the attribute that is there now, and
// that can differ from cell to cell.
void put(const Window& w, int row, int col, uint8_t ch, const ColourSlots& c, int slot) {
  platform::Console& con = console();
  uint8_t under = con.cell(row - 1, col - 1).attr;
  con.put_cell(row - 1, col - 1, ch, slot_attribute(w, c, slot, under));
}

// Whether the slot shows the attribute of the cells beneath it (slot_attribute's chain ends in keep).
bool keeps_under(const ColourSlots& c, int slot) {
  for (;;) {
    if (c.mode[slot] == kColourKeep) return true;
    if (c.mode[slot] == kColourGiven || slot == kSlotNormal) return false;
    slot = slot == kSlotHotSelected ? kSlotSelected : kSlotNormal;
  }
}
}  // namespace

void draw_text(const Window& w, int row, int col, std::string_view text, const ColourSlots& c, int slot) {
  if (keeps_under(c, slot)) {
    for (size_t i = 0; i < text.size(); ++i) put(w, row, col + int(i), static_cast<uint8_t>(text[i]), c, slot);
    return;
  }
  // One attribute for the whole text: no cell needs to be read first.
  platform::Console& con = console();
  // The 0 for `under` does not reach the screen, since keeps_under has ruled out a chain that ends
  // in keep.
  uint8_t attr = slot_attribute(w, c, slot, 0);
  for (size_t i = 0; i < text.size(); ++i) con.put_cell(row - 1, col - 1 + int(i), static_cast<uint8_t>(text[i]), attr);
}

int draw_hot_text(const Window& w, int row, int col, std::string_view text, const ColourSlots& c, int slot,
                  int hot_slot) {
  int x = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t ch = static_cast<uint8_t>(text[i]);
    int s = slot;
    // A "&" at the very end has no character to mark and is shown as itself. "A&&&B" draws "A&B"
    // and returns 3: the first pair gives a plain "&", the third marker makes B hot.
    if (ch == '&' && i + 1 < text.size()) {
      ++i;
      ch = static_cast<uint8_t>(text[i]);
      if (ch != '&') s = hot_slot;
    }
    put(w, row, col + x, ch, c, s);
    ++x;
  }
  return x;
}

// Returns the first marked letter as written, without folding its case. A "&&" pair is skipped
// whole; otherwise the second "&" of "&&C" would make C a hot letter.
uint8_t hot_letter(std::string_view text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] != '&') return static_cast<uint8_t>(text[i + 1]);
    ++i;
  }
  return 0;
}

// Must count as draw_hot_text draws: "&Ok" is 2 wide, "R&&D" 3, and a lone "&" at the end counts
// 1.
int visible_width(std::string_view text) {
  int n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    ++n;
  }
  return n;
}

void draw_button(Window& w, Field& f, bool selected, bool pressed) {
  // Disabled wins over selected, and the hot letter then takes the same slot as the rest of the
  // label, so it no longer stands out.
  int slot = !f.enabled ? kSlotDisabled : selected ? kSlotSelected : kSlotNormal;
  int hot = !f.enabled ? kSlotDisabled : selected ? kSlotHotSelected : kSlotHot;
  // A label from a variable keeps the width the button opened with, so that a shorter label leaves
  // no shadow of the longer one behind.
  int shown = visible_width(f.text);
  int width = std::max(shown, f.width);
  // Blanks the columns between the label's end and the full width, in the label's slot: with width
  // 8 and a visible label of 5, offsets 5 to 7.
  auto pad = [&](int col) {
    for (int i = shown; i < width; ++i) draw_text(w, f.row, col + i, " ", f.colours, slot);
  };
  ColourSlots shadow_colours;  // black on the window's background
  shadow_colours.mode[0] = kColourKeep;
  platform::Console& con = console();
  // Masking with 0xF0 keeps the background of the cell and sets its foreground to 0, black.
  auto shadow_cell = [&](int row, int col, uint8_t ch) {
    uint8_t under = con.cell(row - 1, col - 1).attr;
    con.put_cell(row - 1, col - 1, ch, static_cast<uint8_t>(under & 0xF0));
  };
  auto blank = [&](int row, int col) { con.put_cell(row - 1, col - 1, ' ', w.attribute()); };
  if (!f.raised) {
    draw_hot_text(w, f.row, f.col, f.text, f.colours, slot, hot);
    pad(f.col);
    return;
  }
  if (pressed) {
    // One column to the right over the place of the shadow; the shadow's cells become background.
    blank(f.row, f.col);
    draw_hot_text(w, f.row, f.col + 1, f.text, f.colours, slot, hot);
    pad(f.col + 1);
    for (int i = 0; i <= width; ++i) blank(f.row + 1, f.col + i);
    return;
  }
  draw_hot_text(w, f.row, f.col, f.text, f.colours, slot, hot);
  pad(f.col);
  shadow_cell(f.row, f.col + width, 220);  // lower half block at the right end
  blank(f.row + 1, f.col);
  for (int i = 1; i <= width; ++i) shadow_cell(f.row + 1, f.col + i, 223);  // upper half blocks below
}

namespace window_detail {

// Builds the text of a field from its variable or label. Lists, regions and OPTION groups give an
// empty image because draw_value does not use it for them; an unbound variable gives one too.
std::string value_image(const Field& f) {
  switch (f.kind) {
    case element::kEntry:
    case element::kMenu:
      if (f.variable == nullptr) return {};
      return field_display(f.variable, f.type, f.compiled);
    case element::kText:
    case element::kTextBuffer: {
      if (f.variable == nullptr) return {};
      std::string_view t;
      if (f.type.code == TypeCode::String || f.type.code == TypeCode::CString ||
          f.type.code == TypeCode::PString)
        t = text_content(f.variable, f.type);
      // Negative sizes are raised before the cast, which would turn them into huge counts. The
      // text is cut or padded to exactly width times height, 30 characters for 10 by 3, so that
      // draw_value can slice it into rows.
      size_t cells = size_t(std::max(f.width, 0)) * size_t(std::max(f.height, 1));
      std::string s(t.substr(0, std::min(t.size(), cells)));
      s.resize(cells, ' ');
      return s;
    }
    case element::kButton:
    case element::kRadio:
    case element::kCheck: return std::string(f.text);
    default: return {};
  }
}

void draw_prompt(const Window& w, const Field& f, bool selected) {
  if (!f.prompt.present) return;
  int slot = !f.enabled ? kSlotDisabled : selected ? kSlotSelected : kSlotNormal;
  int hot = !f.enabled ? kSlotDisabled : selected ? kSlotHotSelected : kSlotHot;
  draw_hot_text(w, f.prompt.row, f.prompt.col, f.prompt.text, f.prompt.colours, slot, hot);
}

void draw_value(Window& w, Field& f, const std::string& image, bool selected) {
  int slot = !f.enabled ? kSlotDisabled : selected ? kSlotSelected : kSlotNormal;
  int hot = !f.enabled ? kSlotDisabled : selected ? kSlotHotSelected : kSlotHot;
  switch (f.kind) {
    case element::kButton: draw_button(w, f, selected, false); break;
    case element::kRadio:
    case element::kCheck: draw_hot_text(w, f.row, f.col, f.text, f.colours, slot, hot); break;
    case element::kOption:
      for (Field& m : f.members) {
        // The group's state overwrites that of each member, so members cannot be enabled or
        // disabled on their own; all are drawn in the group's slot.
        m.enabled = f.enabled;
        draw_hot_text(w, m.row, m.col, m.text, m.colours, slot, hot);
      }
      break;
    case element::kText:
    case element::kTextBuffer:
      for (int r = 0; r < f.height; ++r) {
        // Row r starts at r times the width, so row 2 of a 10-wide field starts at 20. The empty
        // image of an unbound variable stops the loop at once, leaving the screen as it was.
        size_t from = size_t(r) * size_t(f.width);
        if (from >= image.size()) break;
        draw_text(w, f.row + r, f.col, std::string_view(image).substr(from, size_t(f.width)), f.colours, slot);
      }
      break;
    case element::kList:
    case element::kRepeatedList:
    case element::kRegion: {
      if (f.kind == element::kList && window_hooks().draw_list != nullptr) {
        window_hooks().draw_list(w, f);
        break;
      }
      std::string row(size_t(std::max(f.width, 0)), ' ');
      for (int r = 0; r < f.height; ++r) draw_text(w, f.row + r, f.col, row, f.colours, kSlotNormal);
      break;
    }
    default: draw_text(w, f.row, f.col, image, f.colours, slot); break;
  }
}

// Needs saved_top, saved_left, saved_rows and saved_cols set beforehand, and must run before the
// window or its shadow is drawn, or restore_area would put those back.
void save_area(Window& w) {
  platform::Console& con = console();
  w.saved.resize(size_t(w.saved_rows) * size_t(w.saved_cols));
  for (int r = 0; r < w.saved_rows; ++r)
    for (int c = 0; c < w.saved_cols; ++c)
      w.saved[size_t(r) * size_t(w.saved_cols) + size_t(c)] = con.cell(w.saved_top + r - 1, w.saved_left + c - 1);
}

// Takes screen coordinates; a position outside the saved area yields what the screen shows there
// now.
platform::Cell saved_cell(const Window& w, int row, int col) {
  int r = row - w.saved_top, c = col - w.saved_left;
  if (r < 0 || c < 0 || r >= w.saved_rows || c >= w.saved_cols) return console().cell(row - 1, col - 1);
  return w.saved[size_t(r) * size_t(w.saved_cols) + size_t(c)];
}

void restore_area(const Window& w) {
  platform::Console& con = console();
  for (int r = 0; r < w.saved_rows; ++r)
    for (int c = 0; c < w.saved_cols; ++c) {
      const platform::Cell& cell = w.saved[size_t(r) * size_t(w.saved_cols) + size_t(c)];
      con.put_cell(w.saved_top + r - 1, w.saved_left + c - 1, cell.ch, cell.attr);
    }
}

// A window at row 4, column 2, 3 high and 10 wide darkens row 7 from column 3 to 12 and column 12
// in rows 5 and 6.
void draw_shadow(const Window& w) {
  // The cells one row below and one column right keep their characters and turn dark grey on black.
  platform::Console& con = console();
  auto dim = [&](int row, int col) {
    platform::Cell cell = con.cell(row - 1, col - 1);
    con.put_cell(row - 1, col - 1, cell.ch, 0x08);
  };
  for (int c = w.left + 1; c <= w.left + w.width; ++c) dim(w.top + w.height, c);
  for (int r = w.top + 1; r < w.top + w.height; ++r) dim(r, w.left + w.width);
}

// Expects the finished window on the screen and the area beneath it in `saved`. It copies the
// finished cells first, then builds each frame by choosing, cell by cell, between that copy and
// the saved one.
void play_effect(const Window& w) {
  platform::Console& con = console();
  int h = w.height, wd = w.width;
  if (h <= 0 || wd <= 0) return;
  std::vector<platform::Cell> final_cells(size_t(h) * size_t(wd));
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < wd; ++c) final_cells[size_t(r) * size_t(wd) + size_t(c)] = con.cell(w.top + r - 1, w.left + c - 1);
  auto show = [&](int r, int c, bool final_cell) {
    platform::Cell cell = final_cell ? final_cells[size_t(r) * size_t(wd) + size_t(c)]
                                     : saved_cell(w, w.top + r, w.left + c);
    con.put_cell(w.top + r - 1, w.left + c - 1, cell.ch, cell.attr);
  };
  constexpr int kFrames = 6;
  for (int k = 1; k <= kFrames; ++k) {
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < wd; ++c) {
        bool in = false;
        switch (w.effect) {
          // Rounding up shows something in the first frame and everything in the last: a height of
          // 10 uncovers 2, 4, 5, 7, 9 and 10 rows.
          case option::kEffect94: in = r < (h * k + kFrames - 1) / kFrames; break;  // top to bottom
          case option::kEffect96: in = c < (wd * k + kFrames - 1) / kFrames; break;  // left to right
          case option::kEffect97: {  // opens sideways from the middle
            // Half the visible width, rounded up: 20 columns start with half = 2, columns 8 to 11,
            // and end with 10, all of them. An odd width gets one more column on the right.
            int half = (wd * k + 2 * kFrames - 1) / (2 * kFrames);
            in = c >= wd / 2 - half && c < wd / 2 + half + (wd & 1);
            break;
          }
          default: {  // grows from the middle
            int hh = (h * k + 2 * kFrames - 1) / (2 * kFrames), hw = (wd * k + 2 * kFrames - 1) / (2 * kFrames);
            in = r >= h / 2 - hh && r < h / 2 + hh + (h & 1) && c >= wd / 2 - hw && c < wd / 2 + hw + (wd & 1);
            break;
          }
        }
        show(r, c, in);
      }
    con.flush();
    if (k < kFrames) con.wait_input(12);  // a key typed ahead cuts the animation short
  }
}

}  // namespace window_detail

// Draws from the variable's present value and leaves `image` and `image_valid` alone. The value
// goes on after the prompt, so it wins where they overlap.
void draw_field(Window& w, Field& f, bool selected) {
  std::string image = window_detail::value_image(f);
  window_detail::draw_prompt(w, f, selected);
  window_detail::draw_value(w, f, image, selected);
}

}  // namespace tolveca
