// The headless screen written to the standard error output as the probes end, as "SCREEN", the rows
// (UTF-8, trailing blanks removed) and "END". This form uses write(2) and fixed buffers only, so it
// may run as the process ends from a signal handler, even one entered inside the allocator.
#pragma once
#include <unistd.h>

#include "platform/cp437.h"
#include "platform/headless_console.h"

namespace tolveca::test {

inline void write_screen_safely(const platform::HeadlessConsole& c, int fd = 2) {
  static char out[25 * 80 * 3 + 64];
  size_t n = 0;
  auto put = [&](char ch) {
    if (n < sizeof out) out[n++] = ch;
  };
  for (const char* s = "SCREEN\n"; *s; ++s) put(*s);
  for (int r = 0; r < c.rows() && r < 25; ++r) {
    int end = c.cols() < 80 ? c.cols() : 80;
    while (end > 0 && (c.cell(r, end - 1).ch == ' ' || c.cell(r, end - 1).ch == 0)) --end;
    for (int col = 0; col < end; ++col) {
      char32_t u = platform::cp437_to_unicode(c.cell(r, col).ch);
      if (u < 0x80) {
        put(char(u));
      } else if (u < 0x800) {
        put(char(0xC0 | (u >> 6)));
        put(char(0x80 | (u & 0x3F)));
      } else {
        put(char(0xE0 | (u >> 12)));
        put(char(0x80 | ((u >> 6) & 0x3F)));
        put(char(0x80 | (u & 0x3F)));
      }
    }
    if (r + 1 < c.rows() && r + 1 < 25) put('\n');
  }
  for (const char* s = "\nEND\n"; *s; ++s) put(*s);
  for (size_t at = 0; at < n;) {
    ssize_t w = ::write(fd, out + at, n - at);
    if (w <= 0) break;
    at += size_t(w);
  }
}

}  // namespace tolveca::test
