// The console on the operator's terminal.
//
// It talks to the terminal itself: raw mode through termios on the controlling terminal, the frame
// writer of term_output.h and the input parser of term_input.h. At start it switches to the alternate
// screen and asks for the extended key reports (modifyOtherKeys and the CSI u protocol), application
// keypad, SGR mouse reports and bracketed paste; it takes every one of them back when it closes, at
// exit, on a fatal signal, and before a stop (Ctrl+Z), setting them up again when the program continues.
// Unread input is drained when it closes.
//
// Output is written in frames: what put_cell changed is sent in one write when the program waits for
// input, on flush(), and otherwise at most about 30 times a second.
//
// When the terminal goes away (end of input, a read error, a hang-up), every read reports kClosed so
// that the program can end cleanly.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/term_input.h"
#include "platform/term_output.h"

namespace tolveca::platform {

struct TerminalOptions {
  std::string tty = "/dev/tty";
  int esc_delay_ms = 10;  // how long a lone Esc waits for the rest of a sequence
  int colour = -1;        // 1 colour, 0 monochrome, -1 decided from the environment
  // Ctrl+C, Ctrl+\ and Ctrl+Z keep their terminal meaning (interrupt, quit, suspend) unless false.
  bool signal_keys = true;
};

// Whether the terminal described by the environment shows colours: not when NO_COLOR is set, nor on a
// terminal type without colours ("dumb", the VT100 family, types ending in -m or -mono).
bool environment_has_colour();

// Puts the terminal back as it was found, if a terminal console has set it up. Safe to call from a
// signal handler; for the fatal-signal handlers of other layers.
void restore_terminal();

class TerminalConsole : public Console {
 public:
  // Opens and sets up the terminal; nullptr, with *error set to the errno, when there is none.
  static std::unique_ptr<TerminalConsole> open(const TerminalOptions& options = {}, int* error = nullptr);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  // Restores the terminal and stops using it (the destructor does this too).
  void close();
  // The terminal's size in cells as last seen.
  int terminal_rows() const { return term_rows_; }
  int terminal_cols() const { return term_cols_; }

  int rows() const override { return kRows; }
  int cols() const override { return kCols; }
  void put_cell(int row, int col, uint8_t ch, uint8_t attr) override;
  Cell cell(int row, int col) const override;
  void set_cursor(int row, int col) override;
  int cursor_row() const override { return cursor_.row; }
  int cursor_col() const override { return cursor_.col; }
  void set_cursor_shape(uint8_t start, uint8_t end) override;
  void set_cursor_visible(bool visible) override { cursor_.visible = visible; }
  bool cursor_visible() const override { return cursor_.visible; }
  bool colour() const override { return colour_; }
  void set_blink(bool blink) override;
  bool blink() const override { return blink_; }
  void restore_palette() override;
  void flush() override;
  KeyStatus read_key(KeyEvent& key, int timeout_ms) override;
  KeyStatus peek_key(KeyEvent& key) override;
  uint8_t shift_state() const override { return shift_; }
  KeyStatus wait_input(int timeout_ms) override;
  bool closed() const override { return closed_; }
  bool mouse_present() const override { return true; }
  void reset_mouse(bool full) override;
  void show_mouse(bool visible) override;
  void set_mouse_position(int row, int col) override;
  bool read_mouse(MouseEvent& event) override;
  void tone(int frequency_hz, int duration_ms) override;
  uint32_t ticks() const override;

 private:
  static constexpr int kRows = 25, kCols = 80;
  TerminalConsole(int fd, const TerminalOptions& options);
  enum class Want { kKey, kAny };
  // Reads and decodes input until what is wanted is there, the time runs out or the terminal closes.
  bool pump(int timeout_ms, Want want);
  bool ready(Want want) const;
  void read_input(int64_t now);
  void take_events();
  void handle_signals();
  void update_size();
  void write_all(const std::string& bytes);
  void maybe_flush();

  int fd_;
  TerminalOptions options_;
  InputParser parser_;
  FrameWriter writer_;
  std::vector<Cell> cells_;
  CursorState cursor_;
  bool colour_;
  bool blink_ = true;
  bool closed_ = false;
  bool open_ = true;
  uint8_t shift_ = 0;
  int term_rows_ = kRows, term_cols_ = kCols;
  bool dirty_ = true;
  int64_t last_flush_ms_ = -1000;
  std::deque<KeyEvent> keys_;
  std::deque<MouseEvent> mouse_;
};

}  // namespace tolveca::platform
