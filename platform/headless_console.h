// A console that keeps the 80 × 25 screen in memory and takes its input from a script, for tests.
//
// The script is one queue of keys and mouse events, taken in order: a key read finds a key only when
// one is at the head of the queue, and a mouse read only a mouse event, so that "type A, click, press
// Enter" arrives in that order. The headless console never waits: a read that would wait on an empty
// script reports kClosed (the operator has gone, so the program under test ends), and a timed read
// advances the clock by its timeout. Tones and the clock are recorded and set by the test.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace tolveca::platform {

struct ToneRecord {
  int frequency_hz = 0;
  int duration_ms = 0;
  uint32_t tick = 0;
};

class HeadlessConsole : public Console {
 public:
  explicit HeadlessConsole(int rows = 25, int cols = 80);

  // --- script
  void push_key(uint16_t word, uint8_t shift = 0);
  void push_key(const KeyEvent& key) { push_key(key.word, key.shift); }
  // Each CP437 character of `text` as the key that types it (see key_for_char in term_input.h).
  void push_text(std::string_view text);
  // A mouse event; tick 0 stamps it with the clock at the moment it is read.
  void push_mouse(bool press, uint8_t button, int row, int col, uint32_t tick = 0);
  // A full click (press and release) at a cell.
  void push_click(uint8_t button, int row, int col, uint32_t tick = 0);
  // A mark: when the program next reads input and the mark is at the head of the script, `at_mark`
  // runs (the screen then shows what the operator sees while the program waits) and the mark is
  // taken away. Marks are not input: pending() does not count them.
  void push_mark(std::function<void()> at_mark);
  size_t pending() const;
  // The terminal goes away: once the script is used up every read reports kClosed.
  void close() { closed_ = true; }
  void set_colour(bool colour) { colour_ = colour; }
  void set_mouse_present(bool present) { mouse_present_ = present; }

  // --- clock and speaker
  void set_ticks(uint32_t t) { ticks_ = t; }
  void advance_ticks(uint32_t n) { ticks_ += n; }
  const std::vector<ToneRecord>& tones() const { return tones_; }
  void clear_tones() { tones_.clear(); }

  // --- screen inspection
  // One row as CP437 bytes (cols() characters).
  std::string row_text(int row) const;
  // The screen as UTF-8, one line per row, trailing blanks of each row removed, rows joined by '\n'.
  std::string screen_text() const;
  // One row's attributes as two hex digits per cell, for compact assertions.
  std::string row_attrs(int row) const;
  bool mouse_visible() const { return mouse_visible_; }
  int mouse_row() const { return mouse_row_; }
  int mouse_col() const { return mouse_col_; }
  int mouse_resets() const { return mouse_resets_; }
  int flushes() const { return flushes_; }
  int palette_restores() const { return palette_restores_; }
  uint8_t cursor_start() const { return cursor_start_; }
  uint8_t cursor_end() const { return cursor_end_; }

  // --- Console
  int rows() const override { return rows_; }
  int cols() const override { return cols_; }
  void put_cell(int row, int col, uint8_t ch, uint8_t attr) override;
  Cell cell(int row, int col) const override;
  void set_cursor(int row, int col) override;
  int cursor_row() const override { return cursor_row_; }
  int cursor_col() const override { return cursor_col_; }
  void set_cursor_shape(uint8_t start, uint8_t end) override;
  void set_cursor_visible(bool visible) override { cursor_visible_ = visible; }
  bool cursor_visible() const override { return cursor_visible_; }
  bool colour() const override { return colour_; }
  void set_blink(bool blink) override { blink_ = blink; }
  bool blink() const override { return blink_; }
  void restore_palette() override { ++palette_restores_; }
  void flush() override { ++flushes_; }
  KeyStatus read_key(KeyEvent& key, int timeout_ms) override;
  KeyStatus peek_key(KeyEvent& key) override;
  uint8_t shift_state() const override { return shift_; }
  KeyStatus wait_input(int timeout_ms) override;
  bool closed() const override { return closed_ && pending() == 0; }
  bool mouse_present() const override { return mouse_present_; }
  void reset_mouse(bool full) override;
  void show_mouse(bool visible) override { mouse_visible_ = visible; }
  void set_mouse_position(int row, int col) override;
  bool read_mouse(MouseEvent& event) override;
  void tone(int frequency_hz, int duration_ms) override;
  uint32_t ticks() const override { return ticks_; }

 private:
  struct Entry {
    bool is_key = true;
    KeyEvent key;
    MouseEvent mouse;
    std::function<void()> mark;  // set for a mark
  };
  void run_marks();
  void advance_for_timeout(int timeout_ms);

  int rows_, cols_;
  std::vector<Cell> cells_;
  std::deque<Entry> script_;
  int cursor_row_ = 0, cursor_col_ = 0;
  uint8_t cursor_start_ = 6, cursor_end_ = 7;
  bool cursor_visible_ = true;
  bool colour_ = true;
  bool blink_ = true;
  bool closed_ = false;
  bool mouse_present_ = true;
  bool mouse_visible_ = false;
  int mouse_row_ = 0, mouse_col_ = 0;
  int mouse_resets_ = 0;
  int flushes_ = 0;
  int palette_restores_ = 0;
  uint8_t shift_ = 0;
  uint32_t ticks_ = 0;
  std::vector<ToneRecord> tones_;
};

}  // namespace tolveca::platform
