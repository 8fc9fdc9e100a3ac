// The program on a database, started with one setting: on an empty database in a real terminal
// (tmux) it makes the tables, keeps no record file in its directory and asks "No Records Exist";
// a server it cannot reach and a password where others can read it end it before the terminal
// is touched, with the README's exit codes and no secret in the message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "pgsql/pg_session.h"
#include "tests/support/command.h"
#include "tests/support/pg_server.h"
#include "tests/support/tmux_session.h"

namespace tolveca::test {
namespace {

const std::string kProgram = TOLVECA_BINARY_DIR "/tolveca";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class DatabaseStart : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef TOLVECA_PGSQL
    GTEST_SKIP() << "this build has no database driver";
#endif
    char tmpl[] = "/tmp/tolveca-dbstart-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { testing::run_command({"rm", "-rf", dir_}); }

  // Runs the program in the directory without a terminal.
  testing::CommandResult start(const std::vector<std::string>& args,
                               const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::vector<std::string> argv = {kProgram, "-C", dir_};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run_command(argv, env);
  }

  std::string dir_;
};

TEST_F(DatabaseStart, AServerThatCannotBeReachedEndsTheProgramWith90NamingIt) {
  if (IsSkipped()) return;
  testing::CommandResult r = start({"DATABASE=host=127.0.0.1 port=1 dbname=invoices connect_timeout=5"});
  EXPECT_EQ(r.code, 90) << r.err;
  EXPECT_TRUE(contains(r.err, "tolveca: cannot reach the database server (host=127.0.0.1 port=1 dbname=invoices):"))
      << r.err;
  EXPECT_EQ(r.err.find("cannot use the terminal"), std::string::npos) << "refused before the terminal: " << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/INV.DAT"));
}

TEST_F(DatabaseStart, APasswordOnTheCommandLineOrInTheSettingsFileIsRefusedWithoutShowingIt) {
  if (IsSkipped()) return;
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string ini;
    const char* where;
  };
  const Case cases[] = {
      {"command line", {"DATABASE=host=127.0.0.1 port=1 password=Sesame42"}, "", "on the command line"},
      {"URI on the command line", {"DATABASE=postgresql://clerk:Sesame42@127.0.0.1:1/x"}, "", "on the command line"},
      {"settings file", {}, "[Database]\nConnection=host=127.0.0.1 port=1 password='Sesame42'\n", "in the settings file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(dir_ + "/TOLVECA.INI") << c.ini;
    testing::CommandResult r = start(c.args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(contains(r.err, std::string("holds a password")) && contains(r.err, c.where)) << r.err;
    EXPECT_TRUE(contains(r.err, "~/.pgpass (mode 0600)")) << r.err;
    EXPECT_FALSE(contains(r.err, "Sesame42")) << r.err;
  }
  // A setting of the section that is none is no silent fall-back to the record files.
  std::ofstream(dir_ + "/TOLVECA.INI") << "[Database]\nConection=dbname=x\n";
  testing::CommandResult r = start({});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "Conection=dbname=x: no such setting in [Database]")) << r.err;
}

TEST_F(DatabaseStart, OnAnEmptyDatabaseTheProgramMakesItsTablesAndAsksForTheFirstRecord) {
  if (IsSkipped()) return;
  if (!test::tmux_installed()) GTEST_SKIP() << "tmux is not installed: the terminal path is not tested";
  testing::PgTestServer server;
  if (!server.start()) GTEST_SKIP() << "no PostgreSQL server for the test: " << server.why();
  pgsql::PgSession admin;
  std::string error;
  ASSERT_TRUE(admin.connect(server.socket_connection(), &error)) << error;
  ASSERT_TRUE(admin.run("CREATE DATABASE invoices").ok);
  // The one setting, in the settings file of the data directory.
  std::ofstream(dir_ + "/TOLVECA.INI") << "[Database]\nConnection=" << server.socket_connection()
                                       << " dbname=invoices\n";
  TmuxSession session("database-start", /*mouse=*/false);
  session.start("cd " + dir_ + " && " + kProgram + " 2>" + session.dir() + "/err; echo $? > " + session.dir() +
                "/rc; sleep 60");
  auto screen = [&] { return session.tmux("capture-pane -p"); };
  ASSERT_TRUE(TmuxSession::wait_until([&] { return contains(screen(), "No Records Exist"); }, 10000)) << screen();
  ASSERT_TRUE(admin.connect(server.socket_connection() + " dbname=invoices", &error)) << error;
  pgsql::PgResult tables = admin.run("SELECT string_agg(table_name, ' ' ORDER BY table_name) FROM tolveca_tables");
  ASSERT_TRUE(tables.ok) << tables.error;
  EXPECT_EQ(tables.rows[0][0].value_or(""), "cus inv itm ivy");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/INV.DAT"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/CUS.DAT"));
  session.tmux("send-keys M-x");
  ASSERT_TRUE(TmuxSession::wait_until([&] { return !lines_of(session.dir() + "/rc").empty(); }, 5000));
  std::string err;
  for (const std::string& line : lines_of(session.dir() + "/err")) err += line + "\n";
  EXPECT_EQ(lines_of(session.dir() + "/rc")[0], "0") << err;
}

}  // namespace
}  // namespace tolveca::test
