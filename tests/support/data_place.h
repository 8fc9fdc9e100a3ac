// Where an end-to-end test keeps the application's files: the record files of its data directory,
// or the tables of a database of a server that the test starts itself (tests/support/pg_server.h).
// The same script and the same checks run on either: the program is started with the DATABASE
// setting in its environment, and the data tool works on the tables with --database (its -C still
// names the directory, where the test's CSV files are).
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/pg_server.h"

namespace tolveca::test {

enum class Driver { kRecordFiles, kDatabase };

inline std::string driver_name(const ::testing::TestParamInfo<Driver>& info) {
  return info.param == Driver::kDatabase ? "Database" : "RecordFiles";
}

class DataPlace {
 public:
  // On the database: starts the server (its database "postgres" holds the tables). False, with
  // why(), when this build has no database driver or the server does not come up.
  bool open(Driver driver, const std::string& dir) {
    dir_ = dir;
    if (driver == Driver::kRecordFiles) return true;
#ifndef TOLVECA_PGSQL
    why_ = "this build has no database driver";
    return false;
#else
    server_ = std::make_unique<testing::PgTestServer>();
    if (!server_->start()) {
      why_ = "no PostgreSQL server for the test: " + server_->why();
      server_.reset();
      return false;
    }
    return true;
#endif
  }

  bool on_database() const { return server_ != nullptr; }
  const std::string& why() const { return why_; }
  testing::PgTestServer& server() { return *server_; }
  // The libpq connection string of the tables (over the server's Unix socket).
  std::string connection() const { return server_ ? server_->socket_connection() : std::string(); }

  // What stands before the program on its shell command line (in tmux's single quotes): nothing,
  // or the DATABASE setting.
  std::string program_env() const { return on_database() ? "DATABASE=\"" + connection() + "\"" : std::string(); }
  // The data tool's arguments that say where the files are.
  std::string tool_place() const {
    return "-C " + dir_ + (on_database() ? " --database \"" + connection() + "\"" : std::string());
  }

 private:
  std::string dir_, why_;
  std::unique_ptr<testing::PgTestServer> server_;
};

}  // namespace tolveca::test
