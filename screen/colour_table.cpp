#include "screen/colour_table.h"

namespace tolveca {
namespace {

ColourTable make_identity() {
  ColourTable t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  return t;
}

ColourTable g_table = make_identity();

// A decimal number at `p` (after blanks); false when there is no digit. Large values saturate.
bool read_number(std::string_view line, size_t& p, long& value) {
  while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
  size_t start = p;
  value = 0;
  while (p < line.size() && line[p] >= '0' && line[p] <= '9') {
    // The bound stops growth at nine digits: 99999999 can still become 999999999, which fits a
    // 32-bit long, and further digits are consumed but dropped.
    if (value < 100000000) value = value * 10 + (line[p] - '0');
    ++p;
  }
  while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
  return p > start;
}

}  // namespace

uint8_t colour_attribute(uint8_t index) { return g_table[index]; }
void set_colour_attribute(uint8_t index, uint8_t attribute) { g_table[index] = attribute; }
void reset_colour_table() { g_table = make_identity(); }
ColourTable colour_table() { return g_table; }
void set_colour_table(const ColourTable& table) { g_table = table; }

int apply_style_text(std::string_view text, bool monochrome) {
  int set = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // For a last line without a newline this is one past the end, which ends the loop.
    pos = end + 1;
    if (line.size() > 255) line = line.substr(0, 255);
    size_t p = 0;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    if (p == line.size() || line[p] == '!' || line[p] == '*' || line[p] == '\r') continue;
    if (line.find(',', p) == std::string_view::npos) break;
    long n = 0, m = 0, k = 0;
    read_number(line, p, n);
    if (p < line.size() && line[p] == ',') ++p;
    read_number(line, p, m);
    bool has_k = false;
    if (p < line.size() && line[p] == ',') {
      ++p;
      has_k = read_number(line, p, k);
    }
    if (n > 255) continue;
    // On monochrome, "7,31,112" stores 112 in entry 7, otherwise 31; values above 255 keep only
    // their low byte.
    g_table[n] = static_cast<uint8_t>(monochrome && has_k ? k : m);
    ++set;
  }
  return set;
}

}  // namespace tolveca
