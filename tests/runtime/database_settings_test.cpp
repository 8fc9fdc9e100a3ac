// The DATABASE setting: where it is taken from (command line, INI file, environment), what the
// [Database] section may hold, and the refusal of a password where others can read it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/database_settings.h"

namespace tolveca {
namespace {

// Checks which source supplies the DATABASE connection when several are set, and which sources
// refuse a password. The first test runs a table: each row fills a fresh Switches with its
// arguments, INI lines and environment, and parse_database_settings turns that into the
// connection, source and problems to compare. The second test calls password_refusal directly and
// needs no settings.
struct Case {
  const char* what;
  std::vector<std::string> args;      // after the program's name
  std::vector<std::string> ini;
  const char* environment;            // DATABASE in the environment, or null
  std::string connection;
  SettingSource source;
  std::vector<std::string> problems;
};

// Rows that set several sources give each a different dbname, so the expected value shows which
// one won. An empty DATABASE= on the command line still wins: the search ends there, with an empty
// connection and kNone as its source. A value runs from the first equals sign to the end, so
// Connection=dbname=b gives dbname=b.
TEST(DatabaseSettings, TheCommandLineThenTheIniFileThenTheEnvironment) {
  const std::string conn = "host=/var/run/postgresql dbname=tolveca";
  const std::vector<Case> cases = {
      {"nothing set", {}, {}, nullptr, "", SettingSource::kNone, {}},
      {"the section", {}, {"[Database]", "Connection=" + conn}, nullptr, conn, SettingSource::kIniFile, {}},
      {"the section, names in any case and blanks around",
       {}, {"[ database ]", "  connection =  " + conn + "  "}, nullptr, conn, SettingSource::kIniFile, {}},
      {"a plain line of the INI file", {}, {"DATABASE=dbname=a"}, nullptr, "dbname=a", SettingSource::kIniFile, {}},
      {"the plain line before the section",
       {}, {"DATABASE=dbname=a", "[Database]", "Connection=dbname=b"}, nullptr, "dbname=a", SettingSource::kIniFile, {}},
      {"the command line before the INI file",
       {"DATABASE=dbname=c"}, {"[Database]", "Connection=dbname=b"}, "dbname=e", "dbname=c", SettingSource::kCommandLine, {}},
      {"the INI file before the environment",
       {}, {"[Database]", "Connection=dbname=b"}, "dbname=e", "dbname=b", SettingSource::kIniFile, {}},
      {"the environment", {}, {}, "dbname=e", "dbname=e", SettingSource::kEnvironment, {}},
      {"an empty one on the command line: the record files, whatever the INI file says",
       {"DATABASE="}, {"[Database]", "Connection=dbname=b"}, "dbname=e", "", SettingSource::kNone, {}},
      {"a connection in another section is no setting",
       {}, {"[Invoicing]", "Connection=dbname=b"}, nullptr, "", SettingSource::kNone, {}},
      {"a misspelt setting and a line that is none",
       {}, {"[Database]", "Conection=dbname=b", "host /tmp"}, nullptr, "", SettingSource::kNone,
       {"Conection=dbname=b: no such setting in [Database]", "host /tmp: not a setting (Name=value)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Switches s;
    const char* env = c.environment;
    // Replaces the real environment, so a DATABASE set on the machine running the tests cannot
    // change a result. A null in the row gives nullopt, the answer for a variable that is not set.
    s.environment = [env](const std::string& name) {
      return name == "DATABASE" && env != nullptr ? std::optional<std::string>(env) : std::nullopt;
    };
    std::vector<const char*> argv = {"tolveca"};
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    s.set_command_args(static_cast<int>(argv.size()), argv.data());
    s.ini = c.ini;
    DatabaseSettings d = parse_database_settings(s);
    EXPECT_EQ(d.connection, c.connection);
    EXPECT_EQ(d.source, c.source);
    EXPECT_EQ(d.problems, c.problems);
  }
}

TEST(DatabaseSettings, APasswordIsRefusedOnTheCommandLineAndInTheIniFileOnly) {
  for (SettingSource source : {SettingSource::kCommandLine, SettingSource::kIniFile}) {
    std::string refusal = password_refusal(source);
    EXPECT_NE(refusal.find(setting_source_text(source)), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("~/.pgpass (mode 0600)"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("PGPASSWORD"), std::string::npos) << refusal;
  }
  // An empty text means that the source is accepted, so a caller can test for a refusal with
  // empty().
  EXPECT_EQ(password_refusal(SettingSource::kEnvironment), "");
}

}  // namespace
}  // namespace tolveca
