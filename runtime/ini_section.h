// The settings of one section of the INI lines: "[Name]" starts a section (letter case ignored),
// the next line starting with "[" ends it; inside, blanks around names and values are dropped and
// lines starting with ";" or "#" are comments.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolveca {

// Calls `setting` with the name, the value and the whole line of each "Name=value" line of the
// section, and `malformed` with each other line of it.
void for_each_ini_setting(const std::vector<std::string>& ini_lines, std::string_view section,
                          const std::function<void(const std::string& name, const std::string& value,
                                                   const std::string& line)>& setting,
                          const std::function<void(const std::string& line)>& malformed);

// The text without blanks and tabs at either end.
std::string trim_blanks(std::string_view s);

}  // namespace tolveca
