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

// The private modes that the console changes, in the order it sets them (taken back in reverse).
struct PrivateMode {
  int mode;
  bool on;             // the state the console wants
  bool only_if_reset;  // changed only where the terminal reports it reset
  const char* set;     // the sequence for the wanted state; nullptr: CSI ? mode h / l
  const char* unset;
};
constexpr PrivateMode kModes[] = {
    {1049, true, false, nullptr, nullptr},     // alternate screen
    {7, false, false, nullptr, nullptr},       // no auto-wrap: the bottom-right cell can be written
    {66, true, false, "\x1b=", "\x1b>"},       // application keypad (DECKPAM is the common form)
    {1036, true, true, nullptr, nullptr},      // meta sends Esc: Alt+letter as Esc letter
    {1039, true, true, nullptr, nullptr},      // alt sends Esc, where Alt is not Meta
    {1000, true, false, nullptr, nullptr},     // mouse button presses and releases
    {1002, true, false, nullptr, nullptr},     // ... and drags
    {1006, true, false, nullptr, nullptr},     // ... in SGR form
    {2004, true, false, nullptr, nullptr},     // bracketed paste
    {25, false, false, nullptr, nullptr},      // cursor hidden until a frame shows it
};

// The sequence that gives the mode the console's state (`wanted`) or the other one.
std::string mode_sequence(const PrivateMode& m, bool wanted) {
  if (m.set) return wanted ? m.set : m.unset;
  return "\x1b[?" + std::to_string(m.mode) + ((wanted ? m.on : !m.on) ? 'h' : 'l');
}

}  // namespace

int TerminalAnswers::mode_state(int mode) const {
  for (const Mode& m : modes)
    if (m.mode == mode) return m.state;
  return -1;
}

void TerminalAnswers::take(const TermReport& r) {
  switch (r.kind) {
    case TermReport::kMode:
      for (Mode& m : modes)
        if (m.mode == r.code) {
          m.state = r.value;
          return;
        }
      modes.push_back({r.code, r.value});
      return;
    case TermReport::kKeyboardFlags: keyboard_flags = r.value; return;
    case TermReport::kModifyOtherKeys: modify_other_keys = r.value; return;
    case TermReport::kAttributes: attributes = true; return;
  }
}

std::string terminal_queries() {
  std::string q;
  for (const PrivateMode& m : kModes) q += "\x1b[?" + std::to_string(m.mode) + "$p";
  q += "\x1b[?u\x1b[?4m\x1b[c";
  return q;
}

TerminalModes terminal_modes(const TerminalAnswers& a) {
  TerminalModes t;
  std::vector<std::string> undo;
  for (const PrivateMode& m : kModes) {
    int state = a.mode_state(m.mode);
    int wanted = m.on ? 1 : 2, other = m.on ? 2 : 1;
    bool change = m.only_if_reset ? state == other : state != wanted && state != 3 && state != 4;
    if (!change) {
      // The frames show and hide the cursor: it goes back to the state it was found in.
      if (m.mode == 25 && state == wanted) undo.push_back(mode_sequence(m, true));
      continue;
    }
    t.setup += mode_sequence(m, true);
    undo.push_back(mode_sequence(m, false));
  }
  if (a.keyboard_flags >= 0) {
    t.setup += "\x1b[>1u";
    undo.push_back("\x1b[<u");
  } else {
    t.setup += "\x1b[>4;2m";
    undo.push_back(a.modify_other_keys >= 0 ? "\x1b[>4;" + std::to_string(a.modify_other_keys) + 'm' : "\x1b[>4m");
  }
  // Taken back in reverse order; the pen and the cursor shape before the main screen returns.
  std::string screen;
  if (!undo.empty() && undo.front() == "\x1b[?1049l") {
    screen = undo.front();
    undo.erase(undo.begin());
  }
  for (auto it = undo.rbegin(); it != undo.rend(); ++it) t.reset += *it;
  t.reset += "\x1b[0m\x1b[0 q";
  t.reset += screen;
  return t;
}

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
    // background is reverse video, foreground 1 is underlined, intensity is bold.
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
  if (rows != term_rows_ || cols != term_cols_) {
    invalidate();
    notice_shown_ = false;  // a notice names the size: every change writes it again
  }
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
      std::string notice = "Screen too small: " + std::to_string(cols_) + " x " + std::to_string(rows_) +
                           " needed, now " + std::to_string(term_cols_) + " x " + std::to_string(term_rows_);
      if (term_cols_ > 0 && notice.size() > size_t(term_cols_)) notice.resize(size_t(term_cols_));
      out += notice;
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
        // Hidden only where the intensity is the same too: dark grey on black (08) is bold text.
        bool hidden = !colour_ && (a & 0x0F) == ((a >> 4) & (blink_ ? 0x07 : 0x0F));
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
