// Runs the terminal console in a real terminal for the end-to-end test: draws a fixed test pattern,
// then writes every key word and mouse event it reads to the file named by its argument, one line
// each ("K word shift" in hex, "M P|R button row col"). It ends, writing "CLOSED", when the terminal
// goes away.
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/terminal_console.h"

using namespace tolveca::platform;

namespace {

void text(Console& c, int row, int col, const char* s, uint8_t attr) {
  for (; *s; ++s, ++col) c.put_cell(row, col, static_cast<uint8_t>(*s), attr);
}

void draw_pattern(Console& c) {
  c.fill(0, 0, 24, 79, ' ', 0x07);
  text(c, 0, 0, "PROBE", 0x1F);                   // bright white on blue
  const uint8_t glyphs[] = {219, 220, 223, 251, 16, 17, 201, 205, 187, 186, 200, 188, 196, 179, 0};
  for (int i = 0; glyphs[i]; ++i) c.put_cell(1, i, glyphs[i], 0x4E);  // yellow on red
  c.put_cell(1, 14, 0, 0x4E);                     // NUL shows as a blank
  text(c, 2, 0, "BRIGHT", 0xC0);                  // black on bright red (bright backgrounds on)
  text(c, 3, 0, "GREEN", 0x0A);                   // light green on black
  text(c, 3, 6, "CYAN", 0x03);                    // cyan on black
  text(c, 3, 11, "BROWN", 0x16);                  // brown on blue
  c.put_cell(24, 79, 'Z', 0x70);                  // the bottom-right cell, black on light grey
  c.set_cursor(10, 5);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: console_probe OUTPUT-FILE\n");
    return 2;
  }
  FILE* out = fopen(argv[1], "w");
  if (!out) return 2;
  int error = 0;
  auto term = TerminalConsole::open({}, &error);
  if (!term) {
    fprintf(out, "NO TERMINAL %s\n", strerror(error));
    fclose(out);
    return 1;
  }
  set_console(term.get());
  Console& c = console();
  c.set_blink(false);
  draw_pattern(c);
  c.flush();
  fprintf(out, "READY %d %d\n", term->terminal_rows(), term->terminal_cols());
  fflush(out);
  for (;;) {
    KeyStatus st = c.wait_input(-1);
    if (st == KeyStatus::kClosed) break;
    MouseEvent m;
    while (c.read_mouse(m)) {
      fprintf(out, "M %c %d %d %d\n", m.press ? 'P' : 'R', m.button, m.row, m.col);
      fflush(out);
    }
    KeyEvent k;
    while (c.read_key(k, 0) == KeyStatus::kKey) {
      char line[40];
      snprintf(line, sizeof line, "LAST %04X %02X", k.word, k.shift);
      text(c, 5, 0, line, 0x07);
      fprintf(out, "K %04X %02X\n", k.word, k.shift);
      fflush(out);
    }
  }
  fprintf(out, "CLOSED\n");
  fclose(out);
  set_console(nullptr);
  return 0;
}
