/*
 * Builds and runs the run time's own windows on the screen engine. begin draws the frame into a
 * ScreenBuilder, the other helpers add text and controls to the same builder, and a Dialog turns
 * the result into an open window. run_until_button works on the current window, so the Dialog has
 * to stay alive until it returns. TextLines supplies the queue behind a list.
 */
#include "runtime/runtime_window.h"

#include <cstring>

#include "engine/queue.h"
#include "platform/console.h"
#include "screen/accept.h"
#include "screen/window.h"

namespace tolveca::runtime_window {

ScreenBuilder& begin(ScreenBuilder& b, uint8_t height, uint8_t width, std::string_view title, uint8_t title_col,
                     bool shadow) {
  b.screen(height, width).centre().field_mode().colour(kWindowColour);
  if (shadow) b.shadow();
  b.at(1, 1).string(std::string(width, char(219))).colour(kTopColour);
  // For width 40 and a title of 10 characters this gives (40 - 10) / 2 + 1 = column 16.
  if (title_col == 0) title_col = uint8_t((width - title.size()) / 2 + 1);
  b.at(1, title_col).string(title).colour(kTitleColour);
  for (uint8_t r = 2; r < height; ++r) {
    b.at(r, 1).string(std::string(1, char(219))).colour(kFrameColour);
    b.at(r, width).string(std::string(1, char(219))).colour(kFrameColour);
  }
  std::string bottom(width, char(220));
  bottom.front() = bottom.back() = char(219);
  b.at(height, 1).string(bottom).colour(kFrameColour);
  return b;
}

ScreenBuilder& text(ScreenBuilder& b, uint8_t row, uint8_t col, std::string_view s) {
  return b.at(row, col).string(s).colour(kWindowColour);
}

ScreenBuilder& button(ScreenBuilder& b, uint8_t row, uint8_t col, std::string_view label, uint16_t key) {
  b.at(row, col).button(label).colour(0x70).colour(0x1F).colour(0x78).colour(0x74).colour(0x1E);
  if (key != 0) b.key(key);
  return b;
}

ScreenBuilder& field_colours(ScreenBuilder& b) { return b.colour(0x70).colour(0x1F).colour(0x78).colour(0x74).colour(0x1E); }

Dialog::Dialog(ScreenBuilder& built) {
  accept_install();
  window_ = built.build();
  window_.open();
  DISPLAY();
}

Dialog::Dialog(const std::vector<uint8_t>& stored) {
  accept_install();
  window_.reset(load_structure(stored));
  // A form that could not be loaded leaves the handle empty, which operator bool shows to the
  // caller.
  if (!window_) return;
  bind_checked(window_.get(), {});
  window_.open();
  DISPLAY();
}

int run_until_button() {
  for (;;) {
    ACCEPT();
    Window* w = current_window();
    int f = FIELD();
    if (f == 0 && (KEYCODE() == key::kNone || platform::console().closed())) return 0;
    if (w == nullptr) return 0;
    Field* field = w->field_at(f);
    // Completing a field that is not a button goes round to ACCEPT again.
    if (field != nullptr && field->kind == element::kButton) return f;
  }
}

TextLines::TextLines(uint16_t width) : buffer_(width, ' ') {
  // The width is stored low byte first: 300 becomes 0x2C, 0x01.
  declaration_ = {uint8_t(TypeCode::String), uint8_t(width & 0xFF), uint8_t(width >> 8), 0};
  // The queue points into this object's own buffer, so TextLines cannot be copied and buffer_ must
  // keep its size.
  queue_.entry_buffer = buffer_.data();
  queue_.entry_declaration = declaration_;
  queue_.entry_size = width;
}

TextLines::~TextLines() { FREE(queue_); }

void TextLines::add(std::string_view line) {
  // Padding to the full width blanks out what the previous line left in the buffer.
  std::string p = padded(line, buffer_.size());
  std::memcpy(buffer_.data(), p.data(), p.size());
  ADD(queue_);
}

void TextLines::clear() { FREE(queue_); }

std::string padded(std::string_view s, size_t n) {
  std::string out(s.substr(0, std::min(s.size(), n)));
  out.resize(n, ' ');
  return out;
}

}  // namespace tolveca::runtime_window
