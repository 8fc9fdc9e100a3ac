// The 80 × 25 screen of a console as an SVG picture: one rectangle per run of cells with the same
// background, one text per run with the same foreground, in the 16 colours of a PC text screen.
#pragma once
#include <string>

#include "platform/console.h"
#include "platform/cp437.h"

namespace tolveca::test {

inline std::string svg_of_screen(const platform::Console& con, const std::string& title) {
  // BIOS colour order: black, blue, green, cyan, red, magenta, brown, light grey, and the bright ones.
  static const char* const kColours[16] = {"#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa",
                                           "#aa5500", "#aaaaaa", "#555555", "#5555ff", "#55ff55", "#55ffff",
                                           "#ff5555", "#ff55ff", "#ffff55", "#ffffff"};
  const int cw = 9, ch = 18;
  std::string out;
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(con.cols() * cw) + "\" height=\"" +
         std::to_string(con.rows() * ch) + "\" font-family=\"DejaVu Sans Mono, monospace\" font-size=\"15\">\n";
  out += "<title>" + title + "</title>\n";
  for (int r = 0; r < con.rows(); ++r) {
    for (int c = 0; c < con.cols();) {
      uint8_t bg = con.cell(r, c).attr >> 4;
      int start = c;
      while (c < con.cols() && (con.cell(r, c).attr >> 4) == bg) ++c;
      out += "<rect x=\"" + std::to_string(start * cw) + "\" y=\"" + std::to_string(r * ch) + "\" width=\"" +
             std::to_string((c - start) * cw) + "\" height=\"" + std::to_string(ch) + "\" fill=\"" + kColours[bg] +
             "\"/>\n";
    }
    for (int c = 0; c < con.cols();) {
      uint8_t fg = con.cell(r, c).attr & 0x0F;
      int start = c;
      std::string text;
      bool visible = false;
      while (c < con.cols() && (con.cell(r, c).attr & 0x0F) == fg) {
        uint8_t b = con.cell(r, c).ch;
        if (b != 0 && b != ' ') visible = true;
        if (b == '&') text += "&amp;";
        else if (b == '<') text += "&lt;";
        else if (b == '>') text += "&gt;";
        else if (b == 0 || b == ' ') text += "\u00a0";
        else platform::append_cp437_utf8(text, b);
        ++c;
      }
      if (!visible) continue;
      out += "<text x=\"" + std::to_string(start * cw) + "\" y=\"" + std::to_string(r * ch + 14) +
             "\" textLength=\"" + std::to_string((c - start) * cw) + "\" fill=\"" + kColours[fg] +
             "\" xml:space=\"preserve\">" + text + "</text>\n";
    }
  }
  out += "</svg>\n";
  return out;
}

}  // namespace tolveca::test
