// The files in a database instead of the record files: the connection of the DATABASE setting
// (runtime/database_settings.h) made at start, and the database driver selected for every file
// opened after it.
#pragma once
#include <string>

#include "runtime/database_settings.h"

namespace tolveca {

// The exit code of a program whose database server cannot be reached at start.
inline constexpr int kDatabaseUnreachableExitCode = 90;
// The exit code of a database setting that cannot be used (a password in it, a text libpq cannot
// read, a build without the database driver).
inline constexpr int kDatabaseSettingExitCode = 1;

// Whether this build has the database driver.
bool database_driver_built();

// Connects to the database of `connection` (given in `source`) and selects its driver. 0 when
// connected; otherwise the exit code, with *message saying why in one line, naming the server and
// database but never a password.
int open_database(const std::string& connection, SettingSource source, std::string* message);

// Selects the record files again and ends the connection.
void close_database();

// Whether the files are the database's (open_database succeeded and close_database has not run).
bool database_in_use();

// The connection string's server and database for messages, without its secrets.
std::string database_server_text(const std::string& connection);

}  // namespace tolveca
