// The 80 × 25 screen of a console as an SVG picture, as the terminal console shows it: one rectangle
// per run of cells with the same background, one text per run with the same foreground, in the 16
// colours of a PC text screen. The block characters (full, half and shaded blocks) are drawn as
// rectangles, so that frames and button shadows join up whatever font the viewer has; the cursor is
// drawn where it is shown, as a block or an underline by its shape.
#pragma once
#include <cstdint>
#include <string>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/headless_console.h"

namespace tolveca::test {

namespace svg_detail {

// The part of a cell that a block character covers, in eighths of its width and height, and how
// much of the foreground shows there (shaded blocks mix it with the background).
struct BlockShape {
  uint8_t ch;
  int x, y, w, h;  // eighths
  double opacity;
};
constexpr BlockShape kBlocks[] = {
    {219, 0, 0, 8, 8, 1.0},   // full block
    {220, 0, 4, 8, 4, 1.0},   // lower half
    {223, 0, 0, 8, 4, 1.0},   // upper half
    {221, 0, 0, 4, 8, 1.0},   // left half
    {222, 4, 0, 4, 8, 1.0},   // right half
    {176, 0, 0, 8, 8, 0.25},  // light shade
    {177, 0, 0, 8, 8, 0.5},   // medium shade
    {178, 0, 0, 8, 8, 0.75},  // dark shade
};

inline const BlockShape* block_shape(uint8_t ch) {
  for (const BlockShape& b : kBlocks)
    if (b.ch == ch) return &b;
  return nullptr;
}

inline std::string num(double v) {
  std::string s = std::to_string(v);
  s.erase(s.find_last_not_of('0') + 1);
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

inline std::string rect(double x, double y, double w, double h, const char* fill, double opacity = 1.0) {
  std::string s = "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w) + "\" height=\"" + num(h) +
                  "\" fill=\"" + fill + "\"";
  if (opacity < 1.0) s += " fill-opacity=\"" + num(opacity) + "\"";
  return s + "/>\n";
}

}  // namespace svg_detail

// `cursor_start` and `cursor_end` are the cursor's scan lines (0 to 7; the PC's default 6 and 7 is an
// underline).
inline std::string svg_of_screen(const platform::Console& con, const std::string& title, uint8_t cursor_start = 6,
                                 uint8_t cursor_end = 7) {
  using namespace svg_detail;
  // BIOS colour order: black, blue, green, cyan, red, magenta, brown, light grey, and the bright ones.
  static const char* const kColours[16] = {"#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa",
                                           "#aa5500", "#aaaaaa", "#555555", "#5555ff", "#55ff55", "#55ffff",
                                           "#ff5555", "#ff55ff", "#ffff55", "#ffffff"};
  const int cw = 9, ch = 18;
  // With blinking on, the top bit of an attribute blinks the character instead of brightening the
  // background; the picture shows the character steady.
  const uint8_t bg_mask = con.blink() ? 0x07 : 0x0F;
  auto bg_of = [&](int r, int c) { return uint8_t((con.cell(r, c).attr >> 4) & bg_mask); };
  auto fg_of = [&](int r, int c) { return uint8_t(con.cell(r, c).attr & 0x0F); };
  auto escaped = [](std::string& text, uint8_t b) {
    if (b == '&') text += "&amp;";
    else if (b == '<') text += "&lt;";
    else if (b == '>') text += "&gt;";
    else if (b == 0 || b == ' ') text += "\u00a0";
    else platform::append_cp437_utf8(text, b);
  };
  auto text_run = [&](int x, int r, int cells, const std::string& text, const char* fill) {
    return "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(r * ch + 14) + "\" textLength=\"" +
           std::to_string(cells * cw) + "\" fill=\"" + fill + "\" xml:space=\"preserve\">" + text + "</text>\n";
  };

  std::string out;
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(con.cols() * cw) + "\" height=\"" +
         std::to_string(con.rows() * ch) +
         "\" font-family=\"DejaVu Sans Mono, Menlo, Consolas, monospace\" font-size=\"15\">\n";
  std::string t;
  for (char c : title) escaped(t, uint8_t(c));
  out += "<title>" + t + "</title>\n";
  for (int r = 0; r < con.rows(); ++r) {
    for (int c = 0; c < con.cols();) {
      uint8_t bg = bg_of(r, c);
      int start = c;
      while (c < con.cols() && bg_of(r, c) == bg) ++c;
      out += rect(start * cw, r * ch, (c - start) * cw, ch, kColours[bg]);
    }
    for (int c = 0; c < con.cols(); ++c) {
      const BlockShape* s = block_shape(con.cell(r, c).ch);
      if (s == nullptr) continue;
      out += rect(c * cw + s->x * cw / 8.0, r * ch + s->y * ch / 8.0, s->w * cw / 8.0, s->h * ch / 8.0,
                  kColours[fg_of(r, c)], s->opacity);
    }
    for (int c = 0; c < con.cols();) {
      uint8_t fg = fg_of(r, c);
      int start = c;
      std::string text;
      bool visible = false;
      while (c < con.cols() && fg_of(r, c) == fg) {
        uint8_t b = con.cell(r, c).ch;
        if (block_shape(b) != nullptr) b = ' ';  // drawn above
        if (b != 0 && b != ' ') visible = true;
        escaped(text, b);
        ++c;
      }
      if (visible) out += text_run(start * cw, r, c - start, text, kColours[fg]);
    }
  }
  // The cursor, as the terminal console shapes it: a block from the top half of the cell down, else
  // an underline; a block shows the character in the reverse colours.
  if (con.cursor_visible() && con.cursor_row() >= 0 && con.cursor_row() < con.rows() && con.cursor_col() >= 0 &&
      con.cursor_col() < con.cols()) {
    int r = con.cursor_row(), c = con.cursor_col();
    const char* fg = kColours[fg_of(r, c)];
    if (cursor_end - cursor_start >= 3) {
      out += rect(c * cw, r * ch, cw, ch, fg);
      uint8_t b = con.cell(r, c).ch;
      std::string text;
      escaped(text, block_shape(b) != nullptr ? ' ' : b);
      if (b != 0 && b != ' ') out += text_run(c * cw, r, 1, text, kColours[bg_of(r, c)]);
    } else {
      out += rect(c * cw, r * ch + ch - 3, cw, 2, fg);
    }
  }
  out += "</svg>\n";
  return out;
}

// The headless console knows its cursor's shape.
inline std::string svg_of_screen(const platform::HeadlessConsole& con, const std::string& title) {
  return svg_of_screen(static_cast<const platform::Console&>(con), title, con.cursor_start(), con.cursor_end());
}

}  // namespace tolveca::test
