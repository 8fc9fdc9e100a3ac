/*
 * Backs the console interface with a row-major array of cells and a queue of scripted input, so a
 * test can drive a program and then inspect what it drew. Reads that consume input first run the
 * marks at the head of the queue and then take the entry there if its kind matches; peeking and
 * waiting only look. Time stands still except when a test sets it or a timed read or wait finds
 * nothing to return. A read or wait without a time limit on an empty script closes the console for
 * good.
 */
#include "platform/headless_console.h"

#include "platform/cp437.h"
#include "platform/term_input.h"

namespace tolveca::platform {

HeadlessConsole::HeadlessConsole(int rows, int cols) : rows_(rows), cols_(cols), cells_(size_t(rows) * cols) {}

void HeadlessConsole::push_key(uint16_t word, uint8_t shift) {
  Entry e;
  e.is_key = true;
  e.key = KeyEvent{word, shift};
  script_.push_back(e);
}

void HeadlessConsole::push_text(std::string_view text) {
  // A line feed arrives as Ctrl+Enter and a carriage return as Enter, so text that should press
  // Enter needs '\r'.
  for (char c : text) push_key(key_for_char(static_cast<uint8_t>(c)));
}

void HeadlessConsole::push_mouse(bool press, uint8_t button, int row, int col, uint32_t tick) {
  Entry e;
  e.is_key = false;
  e.mouse = MouseEvent{press, button, row, col, tick};
  script_.push_back(e);
}

void HeadlessConsole::push_click(uint8_t button, int row, int col, uint32_t tick) {
  push_mouse(true, button, row, col, tick);
  push_mouse(false, button, row, col, tick);
}

std::string HeadlessConsole::row_text(int row) const {
  std::string s;
  if (row < 0 || row >= rows_) return s;
  for (int c = 0; c < cols_; ++c) s.push_back(static_cast<char>(cells_[size_t(row) * cols_ + c].ch));
  return s;
}

std::string HeadlessConsole::screen_text() const {
  std::string out;
  for (int r = 0; r < rows_; ++r) {
    std::string line = row_text(r);
    // A zero byte shows as a blank, so zero cells at the end of a row are trimmed too.
    for (char& ch : line)
      if (ch == 0) ch = ' ';
    size_t end = line.find_last_not_of(' ');
    line.erase(end == std::string::npos ? 0 : end + 1);
    if (r) out.push_back('\n');
    out += cp437_to_utf8(line);
  }
  return out;
}

std::string HeadlessConsole::row_attrs(int row) const {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  if (row < 0 || row >= rows_) return s;
  for (int c = 0; c < cols_; ++c) {
    uint8_t a = cells_[size_t(row) * cols_ + c].attr;
    s.push_back(kHex[a >> 4]);
    s.push_back(kHex[a & 15]);
  }
  return s;
}

void HeadlessConsole::put_cell(int row, int col, uint8_t ch, uint8_t attr) {
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return;
  cells_[size_t(row) * cols_ + col] = Cell{ch, attr};
}

Cell HeadlessConsole::cell(int row, int col) const {
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return Cell{};
  return cells_[size_t(row) * cols_ + col];
}

void HeadlessConsole::set_cursor(int row, int col) {
  // Out-of-range positions are clamped, not dropped as in put_cell: column 80 of 80 becomes 79.
  cursor_row_ = row < 0 ? 0 : row >= rows_ ? rows_ - 1 : row;
  cursor_col_ = col < 0 ? 0 : col >= cols_ ? cols_ - 1 : col;
}

void HeadlessConsole::set_cursor_shape(uint8_t start, uint8_t end) {
  cursor_start_ = start;
  cursor_end_ = end;
}

void HeadlessConsole::push_mark(std::function<void()> at_mark) {
  Entry e;
  e.is_key = false;
  e.mark = std::move(at_mark);
  script_.push_back(std::move(e));
}

size_t HeadlessConsole::pending() const {
  size_t n = 0;
  for (const Entry& e : script_) n += e.mark ? 0 : 1;
  return n;
}

void HeadlessConsole::run_marks() {
  while (!script_.empty() && script_.front().mark) {
    // The mark leaves the queue before it runs, so it may push more script or read input itself
    // without being run twice.
    std::function<void()> mark = std::move(script_.front().mark);
    script_.pop_front();
    mark();
  }
}

void HeadlessConsole::advance_for_timeout(int timeout_ms) {
  // 18.2 ticks a second, rounded up so that even 1 ms moves the clock: (182 + 9999) / 10000 = 1,
  // and 1000 ms gives 19.
  if (timeout_ms > 0) ticks_ += static_cast<uint32_t>((int64_t(timeout_ms) * 182 + 9999) / 10000);
}

KeyStatus HeadlessConsole::read_key(KeyEvent& key, int timeout_ms) {
  run_marks();
  if (!script_.empty() && script_.front().is_key) {
    key = script_.front().key;
    shift_ = key.shift;
    script_.pop_front();
    return KeyStatus::kKey;
  }
  // With a mouse event at the head this is skipped, so even an unlimited wait returns kNone and
  // the caller has to read the mouse.
  if (script_.empty() && (closed_ || timeout_ms < 0)) {
    closed_ = true;  // nobody will type any more: the program under test ends
    return KeyStatus::kClosed;
  }
  advance_for_timeout(timeout_ms);
  return KeyStatus::kNone;
}

KeyStatus HeadlessConsole::peek_key(KeyEvent& key) {
  if (!script_.empty() && script_.front().is_key) {
    key = script_.front().key;
    return KeyStatus::kKey;
  }
  // A mark at the head hides any key behind it until a read runs it; marks alone do not keep a
  // closed console open.
  return pending() == 0 && closed_ ? KeyStatus::kClosed : KeyStatus::kNone;
}

KeyStatus HeadlessConsole::wait_input(int timeout_ms) {
  // A mark counts as input here: the read that follows runs it, so a timed wait (an opening effect)
  // ends at once and the mark sees the finished screen.
  if (!script_.empty()) return KeyStatus::kKey;
  if (closed_ || timeout_ms < 0) {
    closed_ = true;
    return KeyStatus::kClosed;
  }
  advance_for_timeout(timeout_ms);
  return KeyStatus::kNone;
}

void HeadlessConsole::reset_mouse(bool) {
  ++mouse_resets_;
  mouse_visible_ = false;
  mouse_row_ = rows_ / 2;  // the driver puts its pointer in the middle of the screen
  mouse_col_ = cols_ / 2;
}

void HeadlessConsole::set_mouse_position(int row, int col) {
  mouse_row_ = row;
  mouse_col_ = col;
}

bool HeadlessConsole::read_mouse(MouseEvent& event) {
  run_marks();
  if (script_.empty() || script_.front().is_key) return false;
  event = script_.front().mouse;
  if (event.tick == 0) event.tick = ticks_;
  script_.pop_front();
  return true;
}

void HeadlessConsole::tone(int frequency_hz, int duration_ms) {
  // Playing takes no time, so successive tones share a tick unless something else moves the clock.
  tones_.push_back(ToneRecord{frequency_hz, duration_ms, ticks_});
}

}  // namespace tolveca::platform
