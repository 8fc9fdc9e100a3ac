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
#include "platform/term_input.h"

namespace tolveca::platform {

// --- Terminal modes: what the console asks of a terminal, and how it puts each one back.
//
// At start the console asks the terminal the state of every mode it is going to change (DECRQM), whether
// it speaks the CSI u keyboard protocol (CSI ? u), and its modifyOtherKeys level (CSI ? 4 m), and ends
// with a request for the device attributes (CSI c), which every terminal answers: once that answer is
// in, so is every other answer the terminal is going to give. From the answers it makes two strings,
// one that sets the terminal up and one that takes back exactly what the first changed:
//   - a mode already in the wanted state, or fixed by the terminal, is left alone;
//   - a mode that the terminal does not answer for is set, and put back to the terminal's default;
//   - meta-sends-escape (1036) and alt-sends-escape (1039) are set only where the terminal reports
//     them off: elsewhere Alt already arrives as an Esc prefix;
//   - a terminal that reports CSI u keyboard flags gets the flags pushed (disambiguate, so that Esc,
//     Ctrl+Esc, Ctrl+Enter and Shift+Esc are told apart) and popped again; any other terminal gets
//     modifyOtherKeys level 2, put back to the level it reported or to its default.
// Level 2 turns Ctrl+C, Ctrl+\ and Ctrl+Z into reports as well; the console gives them their terminal
// meaning itself (terminal_console.h).
struct TerminalAnswers {
  bool attributes = false;     // the device attributes came: no other answer is still on its way
  int keyboard_flags = -1;     // CSI u flags; -1: the terminal does not speak the protocol
  int modify_other_keys = -1;  // modifyOtherKeys level; -1: not reported
  // DECRPM states by mode (0 unknown to the terminal, 1 set, 2 reset, 3 fixed set, 4 fixed reset).
  struct Mode {
    int mode, state;
  };
  std::vector<Mode> modes;
  // The state reported for `mode`; -1 when the terminal gave none.
  int mode_state(int mode) const;
  // Takes one answer in.
  void take(const TermReport& report);
};

// The questions, the device attributes last.
std::string terminal_queries();

struct TerminalModes {
  std::string setup;  // sent when the console starts and again when the program continues after a stop
  std::string reset;  // sent on every way out
};
TerminalModes terminal_modes(const TerminalAnswers& answers);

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
