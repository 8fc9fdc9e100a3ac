/*
 * Works out which database connection applies and where it was set. parse_database_settings walks
 * the INI section first, keeping its Connection value and noting the lines it cannot use, and then
 * ranks that value against the DATABASE switch. The source it records is what setting_source_text
 * and password_refusal later put into words.
 */
#include "runtime/database_settings.h"

#include <optional>
#include <string_view>

#include "platform/ascii.h"
#include "runtime/ini_section.h"

namespace tolveca {

namespace {

// Whether `list` has an entry "DATABASE=..." (an empty one too: it hides the places after it).
bool has_switch(const std::vector<std::string>& list) {
  // With "=" as part of the key, a longer name such as "DATABASES=x" does not match.
  const std::string key = std::string(kDatabaseSwitch) + "=";
  for (const std::string& e : list)
    if (e.size() >= key.size() && equal_nocase(std::string_view(e).substr(0, key.size()), key)) return true;
  return false;
}

}  // namespace

DatabaseSettings parse_database_settings(const Switches& s) {
  DatabaseSettings d;
  std::string section_value;
  for_each_ini_setting(
      s.ini, kDatabaseSection,
      [&](const std::string& name, const std::string& value, const std::string& line) {
        if (equal_nocase(name, kDatabaseSwitch)) return;  // read as the switch
        if (!equal_nocase(name, "Connection")) {
          // Noted, not thrown, so that one pass reports every bad line of the section.
          d.problems.push_back(line + ": no such setting in [" + kDatabaseSection + "]");
          return;
        }
        section_value = value;
      },
      [&](const std::string& line) { d.problems.push_back(line + ": not a setting (Name=value)"); });
  // The switch's look-up goes command line, INI file, environment; the section's setting counts as
  // a line of the INI file after a plain "DATABASE=" line.
  const std::string value = s.lookup(kDatabaseSwitch).value_or("");
  // lookup gives a value but not its place, so has_switch finds that out in the same order. With a
  // bare "DATABASE=" on the command line this branch is taken with an empty value: the INI file
  // and the environment are passed over and the source ends as kNone.
  if (has_switch(s.command_line)) {
    d.source = SettingSource::kCommandLine;
    d.connection = value;
  } else if (has_switch(s.ini)) {
    d.source = SettingSource::kIniFile;
    d.connection = value;
  } else if (!section_value.empty()) {
    // Reached only with a non-empty Connection; an empty one, unlike an empty "DATABASE=" line,
    // lets the environment through.
    d.source = SettingSource::kIniFile;
    d.connection = section_value;
  } else if (!value.empty()) {
    // Neither list holds the switch here, so the value can only have come from the environment.
    d.source = SettingSource::kEnvironment;
    d.connection = value;
  }
  if (d.connection.empty()) d.source = SettingSource::kNone;
  return d;
}

DatabaseSettings database_settings() { return parse_database_settings(switches()); }

const char* setting_source_text(SettingSource source) {
  switch (source) {
    case SettingSource::kCommandLine: return "on the command line";
    case SettingSource::kIniFile: return "in the settings file";
    case SettingSource::kEnvironment: return "in the environment";
    case SettingSource::kNone: break;
  }
  return "no setting";
}

std::string password_refusal(SettingSource source) {
  // The environment may hold a password, and with no source there is nothing to refuse; both give
  // an empty text.
  if (source != SettingSource::kCommandLine && source != SettingSource::kIniFile) return {};
  return std::string("the database connection ") + setting_source_text(source) +
         " holds a password, which others could read there: put it into ~/.pgpass (mode 0600), the "
         "file that PGPASSFILE names, or PGPASSWORD in the environment, and leave password= out";
}

}  // namespace tolveca
