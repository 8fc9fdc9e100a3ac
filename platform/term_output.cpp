#include "platform/term_output.h"

#include "platform/cp437.h"

namespace tolveca::platform {
namespace {

// PC colour number to ANSI colour number: swap the red and blue bits.
int ansi_colour(int pc) { return (pc & 2) | ((pc & 1) << 2) | ((pc & 4) >> 2); }

// Unchanged cells between two changed ones that are cheaper to rewrite than to skip.
constexpr int kMaxGap = 4;

// DECSCUSR style for the PC cursor: a cursor from the top half of the cell down is a block, a thin
// one at the bottom an underline.
int cursor_style(uint8_t start, uint8_t end) { return (end - start) >= 3 ? 2 : 4; }

}  // namespace

std::string sgr_for_attr(uint8_t attr, bool colour, bool blink) {
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x0F;
  bool blinking = blink && (attr & 0x80);
  if (blink) bg &= 7;
  std::string s = "\x1b[0";
  if (colour) {
    s += ';' + std::to_string(fg & 8 ? 90 + ansi_colour(fg & 7) : 30 + ansi_colour(fg));
    s += ';' + std::to_string(bg & 8 ? 100 + ansi_colour(bg & 7) : 40 + ansi_colour(bg));
  } else {
    // Monochrome adapter: foreground equal to background is hidden (written as a blank), a light
    // background is reverse video, foreground 1 is underlined.
    int f = fg & 7, b = bg & 7;
    if (b == 7) s += ";7";
    else if (f == 1) s += ";4";
    if (fg & 8) s += ";1";
  }
  if (blinking) s += ";5";
  s += 'm';
  return s;
}

FrameWriter::FrameWriter(int rows, int cols)
    : rows_(rows), cols_(cols), term_rows_(rows), term_cols_(cols), shadow_(size_t(rows) * cols) {}

void FrameWriter::set_colour(bool colour) {
  if (colour != colour_) invalidate();
  colour_ = colour;
}

void FrameWriter::set_blink(bool blink) {
  if (blink != blink_) invalidate();
  blink_ = blink;
}

void FrameWriter::set_terminal_size(int rows, int cols) {
  if (rows != term_rows_ || cols != term_cols_) invalidate();
  term_rows_ = rows;
  term_cols_ = cols;
}

void FrameWriter::invalidate() {
  full_ = true;
  pen_ = -1;
  at_row_ = at_col_ = -1;
  visibility_known_ = false;
  sent_shape_ = -1;
}

void FrameWriter::move_to(std::string& out, int row, int col) {
  if (row == at_row_ && col == at_col_) return;
  if (row == at_row_ && col > at_col_ && at_col_ >= 0) {
    out += "\x1b[" + std::to_string(col - at_col_) + 'C';
  } else {
    out += "\x1b[" + std::to_string(row + 1) + ';' + std::to_string(col + 1) + 'H';
  }
  at_row_ = row;
  at_col_ = col;
}

std::string FrameWriter::render(const std::vector<Cell>& cells, const CursorState& cursor) {
  std::string out;
  if (too_small()) {
    if (!notice_shown_) {
      out = "\x1b[?25l\x1b[0m\x1b[2J\x1b[H";
      out += "Screen too small: " + std::to_string(cols_) + " x " + std::to_string(rows_) + " needed, now " +
             std::to_string(term_cols_) + " x " + std::to_string(term_rows_);
      notice_shown_ = true;
      invalidate();
    }
    return out;
  }
  notice_shown_ = false;
  bool full = full_;
  if (full) {
    out += "\x1b[?25l\x1b[0m\x1b[2J";
    sent_visible_ = false;
    visibility_known_ = true;
    pen_ = -1;
    at_row_ = at_col_ = -1;
  }
  bool hidden_for_drawing = full;
  for (int r = 0; r < rows_; ++r) {
    const Cell* now = &cells[size_t(r) * cols_];
    Cell* was = &shadow_[size_t(r) * cols_];
    int c = 0;
    while (c < cols_) {
      if (!full && now[c] == was[c]) {
        ++c;
        continue;
      }
      // A run of changed cells, extended over short unchanged gaps.
      int end = c + 1, last = c;
      while (end < cols_ && end - last <= kMaxGap) {
        if (full || !(now[end] == was[end])) last = end;
        ++end;
      }
      if (!hidden_for_drawing) {
        if (!visibility_known_ || sent_visible_) out += "\x1b[?25l";
        sent_visible_ = false;
        visibility_known_ = true;
        hidden_for_drawing = true;
      }
      move_to(out, r, c);
      for (int k = c; k <= last; ++k) {
        if (now[k].attr != pen_) {
          out += sgr_for_attr(now[k].attr, colour_, blink_);
          pen_ = now[k].attr;
        }
        uint8_t a = now[k].attr;
        bool hidden = !colour_ && (a & 7) == ((a >> 4) & 7);
        append_cp437_utf8(out, hidden ? ' ' : now[k].ch);
        was[k] = now[k];
      }
      at_col_ = last + 1;
      if (at_col_ >= term_cols_) at_row_ = at_col_ = -1;  // the terminal keeps the cursor at the margin
      c = last + 1;
    }
  }
  full_ = false;
  if (cursor.visible) {
    int style = cursor_style(cursor.start, cursor.end);
    bool moved = cursor.row != at_row_ || cursor.col != at_col_;
    if (moved) move_to(out, cursor.row, cursor.col);
    if (style != sent_shape_) {
      out += "\x1b[" + std::to_string(style) + " q";
      sent_shape_ = style;
    }
    if (!visibility_known_ || !sent_visible_) out += "\x1b[?25h";
    sent_visible_ = true;
    visibility_known_ = true;
  } else if (!visibility_known_ || sent_visible_) {
    out += "\x1b[?25l";
    sent_visible_ = false;
    visibility_known_ = true;
  }
  return out;
}

}  // namespace tolveca::platform
