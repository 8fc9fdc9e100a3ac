/*
 * Walks the INI lines once, in order, carrying one flag that tells whether the current line
 * belongs to the wanted section, and hands that section's lines to the caller's callbacks.
 */
#include "runtime/ini_section.h"

#include "platform/ascii.h"

namespace tolveca {

std::string trim_blanks(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

void for_each_ini_setting(const std::vector<std::string>& ini_lines, std::string_view section,
                          const std::function<void(const std::string&, const std::string&, const std::string&)>& setting,
                          const std::function<void(const std::string&)>& malformed) {
  bool inside = false;
  for (const std::string& raw : ini_lines) {
    std::string line = trim_blanks(raw);
    if (!line.empty() && line.front() == '[') {
      size_t close = line.find(']');
      // A header without "]" ends the section too. Text after the "]" is ignored, and a section
      // that occurs twice is read both times.
      inside = close != std::string::npos && equal_nocase(trim_blanks(std::string_view(line).substr(1, close - 1)), section);
      continue;
    }
    if (!inside || line.empty() || line.front() == ';' || line.front() == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      malformed(line);
      continue;
    }
    // The first "=" splits the line, so "A=b=c" gives the value "b=c".
    setting(trim_blanks(std::string_view(line).substr(0, eq)), trim_blanks(std::string_view(line).substr(eq + 1)), line);
  }
}

}  // namespace tolveca
