// Fixture of the database driver's tests: one private server for the test program (started by the
// first test that needs it, stopped at exit), a fresh database per test, and (as the engine's
// tests have) a fresh current directory per test for the record files that the tests compare with.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "app/dictionary/dictionary.h"
#include "engine/errors.h"
#include "engine/file_operations.h"
#include "engine/statements.h"
#include "pgsql/pg_driver.h"
#include "pgsql/pg_session.h"
#include "tests/engine/data_file_fixture.h"
#include "tests/support/pg_server.h"

namespace tolveca::testing {

class PgTest : public EngineFileTest {
 protected:
  void TearDown() override {
    for (FileDescriptor* f : all_files()) CLOSE(*f);
    select_file_driver(nullptr);
    pgsql::pg_driver_disconnect();
    admin_.disconnect();
    EngineFileTest::TearDown();
  }

  // Starts (once) the server and makes a database of the test's own, to which admin_ is connected;
  // the test is skipped when no server can be started.
  void need_database() {
    std::string why;
    server_ = shared_pg_server(&why);
    if (server_ == nullptr) GTEST_SKIP() << "no PostgreSQL server for the test: " << why;
    static int serial = 0;
    database_ = "t" + std::to_string(getpid()) + "_" + std::to_string(++serial);
    std::string error;
    ASSERT_TRUE(admin_.connect(server_->socket_connection(), &error)) << error;
    ASSERT_TRUE(admin_.run("CREATE DATABASE " + database_).ok);
    ASSERT_TRUE(admin_.connect(connection(), &error)) << error;
  }
  std::string connection() const {
    return server_->socket_connection() + " dbname=" + database_;
  }

  PgTestServer* server_ = nullptr;
  std::string database_;
  pgsql::PgSession admin_;
};

// A file of its own name with the declaration (and, unless given, the keys) of another.
inline FileDescriptor renamed(const FileDescriptor& of, const char* name, KeyDescriptor* const* keys = nullptr,
                              uint8_t key_count = 0) {
  FileDescriptor f = of;
  f.name = name;
  f.name_length = static_cast<int16_t>(std::strlen(name));
  if (keys != nullptr) f.key_table = keys, f.key_count = key_count;
  f.control_block = nullptr;
  return f;
}

}  // namespace tolveca::testing
