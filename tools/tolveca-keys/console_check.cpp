/*
 * Paints a fixed test screen once, then loops: it waits for input, refreshes the clock, reports
 * the queued mouse events and then the queued keys, and updates the event count. The drawing
 * helpers write into the console's cells, and the flush at the top of the next round shows them.
 * Labels and values are tied only by their row numbers, so a row moved in one place must be moved
 * in the other.
 */
#include "tools/tolveca-keys/console_check.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "screen/keycodes.h"
#include "values/values.h"

namespace tolveca {
namespace {

constexpr uint8_t kTitle = 0x1F;   // bright white on blue
constexpr uint8_t kText = 0x07;    // light grey on black
constexpr uint8_t kLabel = 0x0E;   // yellow on black
constexpr uint8_t kValue = 0x0F;   // bright white on black
constexpr uint8_t kFooter = 0x70;  // black on light grey

// Cuts the text off at the right edge. The row and a negative column are not checked, so the
// caller must pass valid ones.
void put_text(platform::Console& con, int row, int col, std::string_view text, uint8_t attr) {
  for (size_t i = 0; i < text.size() && col + int(i) < con.cols(); ++i)
    con.put_cell(row, col + int(i), uint8_t(text[i]), attr);
}

void put_line(platform::Console& con, int row, std::string_view text, uint8_t attr) {
  con.fill(row, 0, row, con.cols() - 1, ' ', attr);
  put_text(con, row, 0, text, attr);
}

std::string shift_text(uint8_t shift) {
  std::string s;
  if (shift & platform::kShiftLeft) s += "LShift ";
  if (shift & platform::kShiftRight) s += "RShift ";
  if (shift & platform::kShiftCtrl) s += "Ctrl ";
  if (shift & platform::kShiftAlt) s += "Alt ";
  if (s.empty()) s = "none";
  return s;
}

void draw_frame(platform::Console& con) {
  con.fill(0, 0, con.rows() - 1, con.cols() - 1, ' ', kText);
  put_line(con, 0, " tolveca  -  console check", kTitle);
  put_text(con, 2, 2, "This screen shows what the console delivers to the program, and the key code", kText);
  put_text(con, 3, 2, "that each key becomes.", kText);

  // Colours: the 16 foreground colours on black, then the 16 background colours.
  put_text(con, 5, 2, "Foreground", kLabel);
  for (int c = 0; c < 16; ++c) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%X ", c);
    // Colour 0 would be black on black and unreadable, so its digit is drawn with 0x70, black on
    // light grey.
    put_text(con, 5, 14 + c * 3, hex, uint8_t(c == 0 ? 0x70 : c));
  }
  put_text(con, 6, 2, "Background", kLabel);
  for (int c = 0; c < 16; ++c) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %X ", c);
    // The background goes in the high four bits. The digit is black on 7 and on 9 to 15 and bright
    // white on the rest: 9 gives 0x90, 8 gives 0x8F.
    put_text(con, 6, 14 + c * 3, hex, uint8_t((c << 4) | (c >= 7 && c != 8 ? 0x00 : 0x0F)));
  }

  // Box and block characters of the PC character set.
  put_text(con, 8, 2, "Characters", kLabel);
  static const uint8_t sample[] = {0xC9, 0xCD, 0xCB, 0xCD, 0xBB, ' ', 0xDA, 0xC4, 0xC2, 0xC4, 0xBF, ' ',
                                   0xDB, 0xDC, 0xDF, 0xB0, 0xB1, 0xB2, ' ', 0x10, 0x11, 0x18, 0x19,
                                   0x1E, 0x1F, ' ', 0xFB, 0x9C, 0xE1, 0x82, 0x84};
  // Written cell by cell without put_text's clipping; the 31 bytes take columns 14 to 44.
  for (size_t i = 0; i < sizeof sample; ++i) con.put_cell(8, 14 + int(i), sample[i], kValue);

  put_text(con, 10, 2, "Key word", kLabel);
  put_text(con, 11, 2, "Shift", kLabel);
  put_text(con, 14, 2, "Key code", kLabel);
  put_text(con, 12, 2, "Mouse", kLabel);
  put_text(con, 13, 2, "Events", kLabel);
  put_text(con, 15, 2, "Ticks", kLabel);
  put_text(con, 16, 2, "Today", kLabel);
  put_text(con, 17, 2, "Clock", kLabel);
  put_line(con, con.rows() - 1, " Press keys or click to see what arrives.   Alt+X ends the program.", kFooter);
}

// Blanks the row from column 14 first, so a shorter value leaves no remains of a longer one and
// the label stays.
void show_value(platform::Console& con, int row, const std::string& text) {
  con.fill(row, 14, row, con.cols() - 1, ' ', kValue);
  put_text(con, row, 14, text, kValue);
}

void show_clock(platform::Console& con) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%u", unsigned(con.ticks()));
  show_value(con, 15, buf);
  int32_t today = TODAY();
  CivilDate d = date_of(today);
  std::snprintf(buf, sizeof buf, "day number %d  (%04d-%02d-%02d)", int(today), d.year, d.month, d.day);
  show_value(con, 16, buf);
  // Time value 360001 shows as 01:00:00.00, since values are hundredths plus 1.
  int32_t now = CLOCK();
  ClockTime t = time_of(now);
  std::snprintf(buf, sizeof buf, "time value %d  (%02d:%02d:%02d.%02d)", int(now), t.hours, t.minutes,
                t.seconds, t.hundredths);
  show_value(con, 17, buf);
}

}  // namespace

int run_console_check(platform::Console& con, FILE* log) {
  draw_frame(con);
  show_clock(con);
  if (log) {
    std::fprintf(log, "READY\n");
    // Flushed at once, here and after each event, because a program reading the log through a pipe
    // would otherwise wait on buffered text.
    std::fflush(log);
  }
  // Declared outside the loop because the two presses of a double click can arrive in different
  // rounds.
  ClickCodes clicks;  // the accept loop's rules for clicks and double clicks
  int events = 0;
  for (;;) {
    con.set_cursor(con.rows() - 1, con.cols() - 1);
    con.flush();
    platform::KeyStatus st = con.wait_input(500);
    if (st == platform::KeyStatus::kClosed) break;
    show_clock(con);
    // A wait that ran out without input has only the clock to refresh.
    if (st == platform::KeyStatus::kNone) continue;

    platform::MouseEvent m;
    // Mouse events are drained before keys, so within one round the log does not show how the two
    // kinds were interleaved.
    while (con.read_mouse(m)) {
      char buf[80];
      std::snprintf(buf, sizeof buf, "%s %s at row %d, column %d (tick %u)",
                    m.button == m.kLeft ? "left" : m.button == m.kRight ? "right" : "middle",
                    m.press ? "press" : "release", m.row, m.col, unsigned(m.tick));
      show_value(con, 12, buf);
      uint16_t code = clicks.code(m);
      // With code 0 the row keeps the last key code, while the log line still records the 0.
      if (code != 0) {
        std::snprintf(buf, sizeof buf, "%u  (%s)", unsigned(code),
                      code == key::kMouseLeft ? "left click" : code == key::kMouseRight ? "right click" : "double click");
        show_value(con, 14, buf);
      }
      if (log) {
        std::fprintf(log, "M %c %d %d %d %u\n", m.press ? 'P' : 'R', m.button, m.row, m.col, unsigned(code));
        std::fflush(log);
      }
      ++events;
    }
    platform::KeyEvent k;
    bool end = false;
    // Testing `end` first leaves keys queued behind Alt+X unread.
    while (!end && con.read_key(k, 0) == platform::KeyStatus::kKey) {
      char buf[80];
      // The word splits into high and low byte: 2D00 shows scan 2D, character 00.
      std::snprintf(buf, sizeof buf, "%04X  (scan %02X, character %02X)", k.word, k.word >> 8, k.word & 0xFF);
      show_value(con, 10, buf);
      show_value(con, 11, shift_text(k.shift));
      uint16_t code = translate_key(k.word, k.shift);
      std::snprintf(buf, sizeof buf, "%u", unsigned(code));
      show_value(con, 14, buf);
      if (log) {
        std::fprintf(log, "K %04X %02X %u\n", k.word, k.shift, unsigned(code));
        std::fflush(log);
      }
      ++events;
      // Tested last, so Alt+X itself is shown, logged and counted.
      if (k.word == kConsoleCheckEndKey) end = true;
    }
    char count[32];
    std::snprintf(count, sizeof count, "%d", events);
    show_value(con, 13, count);
    if (end) break;
  }
  // Leaving the loop skips the flush at its top, so the last key and count are sent to the screen
  // here.
  con.flush();
  return events;
}

}  // namespace tolveca
