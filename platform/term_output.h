// Terminal output: the frame writer that turns the console's cells into the bytes a terminal needs.
//
// It keeps a shadow of the last frame it sent and writes only what differs from it: per row the runs of
// changed cells (short unchanged gaps inside a run are rewritten rather than skipped with a cursor
// move), an SGR sequence only where the attribute changes, and the cursor at the end. A frame
// identical to the last one gives no bytes at all. The 80 × 25 screen sits in the top-left corner of
// a larger terminal; a smaller terminal gets a one-line notice instead, and the full screen once it
// is large enough again.
//
// Colours: the PC's colour numbers (bit 0 blue, bit 1 green, bit 2 red, bit 3 intensity) become ANSI
// colour numbers (red and blue swapped), foreground SGR 30-37 / 90-97, background 40-47 / 100-107, so
// that 16 backgrounds show without blinking. With blinking on, attribute bit 7 is SGR 5 over one of
// 8 backgrounds. A monochrome terminal gets the monochrome adapter's attributes: normal, bright (bold),
// underline (foreground 1), reverse (70 hex) and hidden (foreground equal to background).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/console.h"

namespace tolveca::platform {

struct CursorState {
  int row = 0, col = 0;
  bool visible = true;
  uint8_t start = 6, end = 7;  // scan lines of the PC cursor
  bool operator==(const CursorState&) const = default;
};

// The SGR sequence for a PC attribute (always starts from SGR 0, so it fully defines the pen).
std::string sgr_for_attr(uint8_t attr, bool colour, bool blink);

class FrameWriter {
 public:
  explicit FrameWriter(int rows = 25, int cols = 80);

  void set_colour(bool colour);
  void set_blink(bool blink);
  // The terminal's size; a change redraws everything.
  void set_terminal_size(int rows, int cols);
  // The next frame redraws everything (after a resize, a resume or anything else that may have
  // disturbed the terminal).
  void invalidate();
  bool too_small() const { return term_rows_ < rows_ || term_cols_ < cols_; }

  // The bytes that bring the terminal from the last frame sent to `cells` (rows × cols, row by row)
  // and `cursor`; empty when nothing changed.
  std::string render(const std::vector<Cell>& cells, const CursorState& cursor);

 private:
  void move_to(std::string& out, int row, int col);

  int rows_, cols_;
  int term_rows_, term_cols_;
  bool colour_ = true;
  bool blink_ = true;
  bool full_ = true;
  bool notice_shown_ = false;
  std::vector<Cell> shadow_;
  int pen_ = -1;              // attribute of the last SGR sent; -1 unknown
  int at_row_ = -1, at_col_ = -1;  // where the terminal's cursor is; -1 unknown
  bool sent_visible_ = false;
  bool visibility_known_ = false;
  int sent_shape_ = -1;  // DECSCUSR style last sent; -1 unknown
};

}  // namespace tolveca::platform
