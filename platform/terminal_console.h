// The console on the operator's terminal.
//
// It talks to the terminal itself: raw mode through termios on the controlling terminal, the frame
// writer of term_output.h and the input parser of term_input.h. At start it asks the terminal the state
// of each mode it will change and which key reports it can give, then switches to the alternate screen
// and asks for what makes every key distinct (meta-sends-escape where Alt would set the eighth bit;
// the CSI u keyboard protocol, or else modifyOtherKeys level 2), application keypad, SGR mouse
// reports and bracketed paste (term_output.h has the rules). It takes back exactly what it changed
// when it closes, at exit, on a fatal signal, and before a stop (Ctrl+Z), setting it up again when
// the program continues. Unread input is drained when it closes.
//
// Ctrl+C, Ctrl+\ and Ctrl+Z: with the extended reports on, a terminal sends them as key reports rather
// than as the control characters that the line discipline turns into signals. While
// TerminalOptions::signal_keys holds and the terminal was found with its signal characters on, the
// console sends the signal itself for a report of the terminal's own interrupt, quit and suspend
// characters (whatever stty made them), so they mean what they mean in every other program.
//
// Output is written in frames: what put_cell changed is sent in one write when the program waits for
// input, on flush(), and otherwise at most about 30 times a second.
//
// When the terminal goes away (end of input, a read error, a hang-up), every read reports kClosed so
// that the program can end cleanly; SIGINT, SIGQUIT and SIGTERM do the same (a second one of them
// ends the process at once, with the terminal put back).
//
// A stop (Ctrl+Z) puts the terminal back without draining what was typed, and a continue sets it up
// again and redraws everything; neither touches the termios while another process group has the
// terminal (SIGTTOU would stop the program there); a program continued in the background stops
// again at once, before it draws or reads anything, until fg continues it in the foreground.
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

// open()'s error for a terminal that cannot move its cursor (TERM=dumb).
inline constexpr int kTerminalCannotAddressCursor = -1;
// Whether TERM allows a terminal that can address its cursor (anything but "dumb"; unset is allowed).
bool terminal_addresses_cursor();
// open()'s error as a sentence for the operator ("there is none (start the program in ...)").
std::string terminal_error_text(int error);

// Whether the terminal described by the environment shows colours: not when NO_COLOR is set, nor on a
// terminal type without colours ("dumb", the VT100 family, types ending in -m or -mono).
bool environment_has_colour();

// Puts the terminal back as it was found, if a terminal console has set it up. Safe to call from a
// signal handler; for the fatal-signal handlers of other layers.
void restore_terminal();
// The terminal's descriptor while a terminal console has it set up, else -1. Safe to call from a
// signal handler: for reports that must reach the operator without the console's own machinery.
int active_terminal_fd();
// The signal that asked the program to end while a terminal console had the terminal (SIGHUP,
// SIGINT, SIGQUIT or SIGTERM; the console then reads as gone), or 0. Kept after the console closes,
// until the next one opens.
int terminal_ending_signal();

class TerminalConsole : public Console {
 public:
  // Opens and sets up the terminal; nullptr, with *error set to the errno (or
  // kTerminalCannotAddressCursor), when there is none that it can use.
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
  void read_input(int64_t now, short revents);  // revents: what poll reported for the terminal
  void take_events();
  // Asks the terminal what it can do and makes the set-up and restore strings from its answers.
  void ask_terminal();
  // The signal that a key report stands for (0: none).
  int signal_of(const KeyEvent& k) const;
  void handle_signals();
  void update_size();
  void write_all(const std::string& bytes);
  void maybe_flush();

  int fd_;
  TerminalOptions options_;
  InputParser parser_;
  TerminalAnswers answers_;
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
