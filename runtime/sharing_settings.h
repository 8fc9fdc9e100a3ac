// Sharing the data files between several programs at once.
//
// The switch SHARING (on the command line, as a line of the INI file or in the environment, in that
// order) turns it on with "ON" or "1" and off with "OFF"; off is the default. The INI file may
// keep it in its own section, with the wait after which a program that stopped answering is taken
// as gone:
//
//   [Sharing]
//   Sharing=on
//   RecoveryWait=5       seconds, 1 to 3600; default 5
//
// Because the switch look-up reads every line of the INI file, "Sharing=on" counts wherever it
// stands; "RecoveryWait" is read only in the section.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tolveca {

inline constexpr const char kSharingSection[] = "Sharing";
inline constexpr const char kSharingSwitch[] = "SHARING";

struct SharingSettings {
  bool shared = false;
  int32_t recovery_seconds = 5;
  // What could not be used, one text each; the setting keeps its default.
  std::vector<std::string> problems;

  // The recovery wait in the engine's wait units (two clock ticks of 18.2 a second), rounded up.
  int32_t recovery_wait_units() const { return (recovery_seconds * 91 + 9) / 10; }
};

// The settings from the switch's value (none when not set) and the INI lines.
SharingSettings parse_sharing_settings(const std::string* switch_value, const std::vector<std::string>& ini_lines);

// The settings of this run: the process-wide switches and the INI file read at start-up.
SharingSettings sharing_settings();

}  // namespace tolveca
