#include "platform/console.h"

#include "platform/headless_console.h"

namespace tolveca::platform {

void Console::teletype(uint8_t ch) {
  int r = cursor_row(), c = cursor_col();
  switch (ch) {
    case 0x07: tone(800, 100); return;
    case 0x08: if (c > 0) set_cursor(r, c - 1); return;
    case 0x0D: set_cursor(r, 0); return;
    case 0x0A: break;
    default:
      put_cell(r, c, ch, cell(r, c).attr);
      if (++c < cols()) {
        set_cursor(r, c);
        return;
      }
      c = 0;
      break;
  }
  // Line feed (or wrap): the next row, scrolling the screen up one row at the bottom. The new row takes
  // the attribute of the cell the cursor was on, as the BIOS does.
  if (r + 1 < rows()) {
    set_cursor(r + 1, c);
    return;
  }
  uint8_t attr = cell(r, cursor_col()).attr;
  for (int y = 0; y + 1 < rows(); ++y)
    for (int x = 0; x < cols(); ++x) {
      Cell below = cell(y + 1, x);
      put_cell(y, x, below.ch, below.attr);
    }
  for (int x = 0; x < cols(); ++x) put_cell(rows() - 1, x, ' ', attr);
  set_cursor(r, c);
}

void Console::teletype(std::string_view text) {
  for (char ch : text) teletype(static_cast<uint8_t>(ch));
}

void Console::fill(int top, int left, int bottom, int right, uint8_t ch, uint8_t attr) {
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) put_cell(r, c, ch, attr);
}

namespace {
Console* g_current = nullptr;
}

Console& console() {
  if (g_current) return *g_current;
  static HeadlessConsole fallback;
  return fallback;
}

void set_console(Console* c) { g_current = c; }

}  // namespace tolveca::platform
