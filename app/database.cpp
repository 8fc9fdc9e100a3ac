/*
 * Switches the program's file access between record files and a PostgreSQL database by changing
 * the selected file driver. Opening checks the connection text, then the password rule, then
 * connects, and selects the driver last; each failure returns early with a message and leaves the
 * selection alone. Without TOLVECA_PGSQL, opening always fails with the setting exit code.
 */
#include "app/database.h"

#include <set>

#include "app/dictionary/dictionary.h"
#include "engine/file_operations.h"
#ifdef TOLVECA_PGSQL
#include "pgsql/connection_text.h"
#include "pgsql/pg_driver.h"
#endif

namespace tolveca {

// Derived from the selected driver rather than a flag kept here, so it follows every change of
// selection.
bool database_in_use() { return &selected_file_driver() != &record_file_driver(); }

#ifdef TOLVECA_PGSQL

namespace {

// libpq's message on one line, its runs of blanks, tabs and line breaks as one blank.
std::string one_line(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    // Drops a blank at the start or after another: "\n a \t b\n" becomes "a b ", and the loop
    // below trims the end.
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

bool database_driver_built() { return true; }

std::string database_server_text(const std::string& connection) {
  pgsql::ConnectionText text = pgsql::describe_connection(connection);
  return text.valid ? text.server : "a connection string that libpq cannot read";
}

int open_database(const std::string& connection, SettingSource source, std::string* message) {
  pgsql::ConnectionText text = pgsql::describe_connection(connection);
  // libpq's own complaint about a malformed string may quote a piece of it, a password among
  // them: only the rule is said.
  if (!text.valid) {
    *message = std::string("the database connection ") + setting_source_text(source) +
               " cannot be read: write it as key=value pairs (host=/var/run/postgresql dbname=tolveca) or as a "
               "postgresql:// URI";
    return kDatabaseSettingExitCode;
  }
  if (text.has_password) {
    // An empty refusal means a password is acceptable from this source.
    if (std::string refusal = password_refusal(source); !refusal.empty()) {
      *message = refusal;
      return kDatabaseSettingExitCode;
    }
  }
  // The driver is told by name which LONG fields hold day numbers, since their type alone does not
  // show it.
  std::set<std::string> dates(std::begin(kDayNumberFields), std::end(kDayNumberFields));
  std::string error;
  if (!pgsql::pg_driver_connect(connection, dates, &error)) {
    *message = "cannot reach the database server (" + text.server + "): " + one_line(error);
    return kDatabaseUnreachableExitCode;
  }
  select_file_driver(&pgsql::pg_file_driver());
  return 0;
}

void close_database() {
  // Deselected first, so that no file operation is routed to a driver whose connection has ended.
  select_file_driver(nullptr);
  pgsql::pg_driver_disconnect();
}

#else

bool database_driver_built() { return false; }

std::string database_server_text(const std::string&) { return "a database"; }

int open_database(const std::string&, SettingSource source, std::string* message) {
  *message = std::string("the database connection ") + setting_source_text(source) +
             " cannot be used: this build has no database driver (it was built without libpq)";
  return kDatabaseSettingExitCode;
}

void close_database() { select_file_driver(nullptr); }

#endif

}  // namespace tolveca
