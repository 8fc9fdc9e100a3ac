// What the run time's own windows share: the frame, the colours, opening a built window for one
// dialog and running it until a button is chosen.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "engine/descriptors.h"
#include "screen/builder.h"
#include "screen/structure.h"
#include "screen/window_handle.h"

namespace tolveca::runtime_window {

// Colours of the run time's windows (indexes of the colour table).
inline constexpr uint8_t kWindowColour = 0x70;
inline constexpr uint8_t kFrameColour = 0x74;
inline constexpr uint8_t kTopColour = 0x04;
inline constexpr uint8_t kTitleColour = 0x4F;

// Starts a window of height × width: the header (centred) and the frame: a top row of full blocks
// carrying the title at title_col (0: centred), full-block side columns and a bottom row of a full
// block, lower half blocks and a full block.
ScreenBuilder& begin(ScreenBuilder& b, uint8_t height, uint8_t width, std::string_view title,
                     uint8_t title_col = 0, bool shadow = false);

// A text drawn in the window colour.
ScreenBuilder& text(ScreenBuilder& b, uint8_t row, uint8_t col, std::string_view s);
// A button with the run time's colours (normal, selected, disabled, hot, hot selected).
ScreenBuilder& button(ScreenBuilder& b, uint8_t row, uint8_t col, std::string_view label, uint16_t key = 0);
// A display-only entry on a variable.
template <class T>
ScreenBuilder& show(ScreenBuilder& b, uint8_t row, uint8_t col, std::string_view picture, T& variable) {
  return b.at(row, col).entry(picture, kFieldSkip).colour(0x70).colour(0x70).colour(0x70).use(variable);
}
// The colours of a list or a check box.
ScreenBuilder& field_colours(ScreenBuilder& b);

// A built window loaded with the variables its builder recorded, opened and displayed for as long
// as this lives.
class Dialog {
 public:
  explicit Dialog(ScreenBuilder& built);
  // A stored form that refers to no variable (checked: one that does stops the program).
  explicit Dialog(const std::vector<uint8_t>& stored);
  ScreenObject* handle() const { return window_.get(); }
  explicit operator bool() const { return bool(window_); }

 private:
  WindowHandle window_;
};

// Runs ACCEPT until a button is chosen and returns its field number; 0 when the operator has gone
// (the console closed).
int run_until_button();

// Lines of text as a queue that a LIST field shows: one STRING entry of `width` characters each.
class TextLines {
 public:
  explicit TextLines(uint16_t width);
  ~TextLines();
  TextLines(const TextLines&) = delete;
  TextLines& operator=(const TextLines&) = delete;
  void add(std::string_view line);
  void clear();
  uint32_t count() const { return queue_.count; }
  QueueDescriptor* queue() { return &queue_; }

 private:
  std::vector<uint8_t> declaration_;
  std::string buffer_;
  QueueDescriptor queue_{};
};

// Blank-padded or cut to n characters.
std::string padded(std::string_view s, size_t n);

}  // namespace tolveca::runtime_window
