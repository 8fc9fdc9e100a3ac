/*
 * Works out whether the data files are shared and how long to wait for a silent program, from the
 * SHARING switch and the INI section. Input that cannot be used does not stop the parsing: it adds
 * a text to problems and leaves the setting as it was.
 */
#include "runtime/sharing_settings.h"

#include "platform/ascii.h"
#include "runtime/ini_section.h"
#include "runtime/switches.h"

namespace tolveca {

SharingSettings parse_sharing_settings(const std::string* switch_value, const std::vector<std::string>& ini_lines) {
  SharingSettings s;
  if (switch_value != nullptr) {
    if (switch_is_on(*switch_value)) s.shared = true;
    else if (!switch_is_off(*switch_value))
      s.problems.push_back(std::string(kSharingSwitch) + "=" + *switch_value + ": not ON or OFF");
  }
  for_each_ini_setting(
      ini_lines, kSharingSection,
      [&](const std::string& name, const std::string& value, const std::string& line) {
        // Passed over so that it is not reported as an unknown setting.
        if (equal_nocase(name, "Sharing")) return;  // read as the switch
        if (!equal_nocase(name, "RecoveryWait")) {
          s.problems.push_back(line + ": no such setting in [" + kSharingSection + "]");
          return;
        }
        int32_t seconds = 0;
        bool digits = !value.empty() && value.size() <= 4;
        for (char c : value) {
          if (c < '0' || c > '9') digits = false;
          else seconds = seconds * 10 + (c - '0');
        }
        // 1 and 3600 are accepted, 0 and 3601 refused; a refused line keeps the value of an
        // earlier good one.
        if (!digits || seconds < 1 || seconds > 3600)
          s.problems.push_back(line + ": not a number of seconds from 1 to 3600");
        else
          s.recovery_seconds = seconds;
      },
      [&](const std::string& line) { s.problems.push_back(line + ": not a setting (Name=value)"); });
  return s;
}

SharingSettings sharing_settings() {
  std::optional<std::string> value = lookup_switch(kSharingSwitch);
  // A null pointer stands for a switch that is not set, so sharing stays off without a problem
  // text.
  return parse_sharing_settings(value ? &*value : nullptr, switches().ini);
}

}  // namespace tolveca
