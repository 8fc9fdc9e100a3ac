// The database that holds the data files instead of the record files of the data directory.
//
// The switch DATABASE holds a libpq connection string ("host=/var/run/postgresql dbname=tolveca",
// or a postgresql:// URI). It is looked up on the command line first, then in the INI file (as the
// line "DATABASE=..." or as the setting Connection of its own section), then in the environment:
//
//   [Database]
//   Connection=host=/var/run/postgresql dbname=tolveca
//
// Without it the files are the record files, as always. A password never stands in the INI file or
// on the command line (where ps shows it): libpq takes it from ~/.pgpass (mode 0600), the file that
// PGPASSFILE names, or PGPASSWORD in the environment.
#pragma once
#include <string>
#include <vector>

#include "runtime/switches.h"

namespace tolveca {

inline constexpr const char kDatabaseSection[] = "Database";
inline constexpr const char kDatabaseSwitch[] = "DATABASE";

enum class SettingSource { kNone, kCommandLine, kIniFile, kEnvironment };

struct DatabaseSettings {
  std::string connection;  // empty: the record files
  SettingSource source = SettingSource::kNone;
  // What could not be used, one text each (a setting of the section that is none, a line that is
  // no setting); the program does not start on a setting it cannot read.
  std::vector<std::string> problems;
};

// The settings of `s` (its command line, INI lines and environment).
DatabaseSettings parse_database_settings(const Switches& s);

// The settings of this run: the process-wide switches and the INI file read at start-up.
DatabaseSettings database_settings();

// "on the command line", "in the settings file", "in the environment".
const char* setting_source_text(SettingSource source);

// The line that refuses a password where others can read it; empty when `source` may hold one.
std::string password_refusal(SettingSource source);

}  // namespace tolveca
