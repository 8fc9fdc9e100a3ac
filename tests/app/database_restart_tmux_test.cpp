// The database server stopped and started again while the program waits on a form (a real
// terminal, tmux): the store that meets the server gone shows the critical-error window naming
// the database server, Retry once the server is back goes on, and the tables hold the new invoice
// exactly once beside the records stored before, unchanged.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/command.h"
#include "tests/support/pg_server.h"
#include "tests/support/tmux_session.h"
#ifdef TOLVECA_PGSQL
#include "pgsql/pg_session.h"
#endif

namespace tolveca::test {
namespace {

const std::string kProgram = TOLVECA_BINARY_DIR "/tolveca";
const std::string kDataTool = TOLVECA_BINARY_DIR "/tolveca-data";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(DatabaseRestartTmux, TheServerStoppedUnderAFormIsRetriedAndTheInvoiceStoredOnce) {
#ifndef TOLVECA_PGSQL
  GTEST_SKIP() << "this build has no database driver";
#else
  if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed: the terminal path is not tested";
  testing::PgTestServer server;
  if (!server.start()) GTEST_SKIP() << "no PostgreSQL server for the test: " << server.why();
  const std::string conn = server.socket_connection();
  TmuxSession session("database-restart", /*mouse=*/false);
  const std::string dir = session.dir() + "/data";
  run_command("mkdir -p " + dir);

  // Stored before: a customer, a stock item, invoice 1 with one line.
  std::ofstream(dir + "/cus.csv") << "CUSTOMER_NO,NAME\n9,Able Tools\n";
  std::ofstream(dir + "/ivy.csv") << "ITEM_NO,DESCRIPTION,SELL_PRICE\n10,Widget,2.50\n";
  std::ofstream(dir + "/inv.csv") << "INVOICE_NO,CUSTOMER_NO,COMMENT\n1,9,Earlier\n";
  std::ofstream(dir + "/itm.csv") << "INVOICE_NO,ITEM_NO,QUANTITY,SOLD_FOR,EXTENDED\n1,10,2,250,5.00\n";
  for (const char* f : {"CUS", "IVY", "INV", "ITM"}) {
    std::string csv = std::string(f) + ".csv";
    for (char& c : csv) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    testing::CommandResult r =
        testing::run_command({kDataTool, "-C", dir, "--database", conn, "import", f, csv, "--create"});
    ASSERT_EQ(r.code, 0) << f << ": " << r.err;
  }
  auto dump = [&](const char* file) {
    return testing::run_command({kDataTool, "--database", conn, "dump", "--dates", "number", file}).out;
  };
  const std::string customers = dump("CUS"), stock = dump("IVY"), lines = dump("ITM");

  session.start("cd " + dir + " && DATABASE=\"" + conn + "\" " + kProgram + " 2>" + session.dir() + "/err; echo $? > " +
                session.dir() + "/rc; sleep 60");
  auto screen = [&] { return session.tmux("capture-pane -p"); };
  auto wait_screen = [&](const std::string& text) {
    return TmuxSession::wait_until([&] { return contains(screen(), text); }, 10000);
  };
  auto keys = [&](const std::string& names) {
    session.tmux("send-keys " + names);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  };
  ASSERT_TRUE(wait_screen("Earlier")) << screen();

  // Insert: the header form of invoice 2, a comment typed; then the server goes.
  keys("IC Tab Tab");
  session.tmux("send-keys -l 'Restarted'");
  ASSERT_TRUE(wait_screen("Restarted")) << screen();
  ASSERT_TRUE(server.stop_for_now());
  keys("C-j");
  ASSERT_TRUE(wait_screen("Hardware Problem Managment Window")) << screen();
  std::string shown = screen();
  EXPECT_TRUE(contains(shown, "Device Not Responding.")) << shown;
  EXPECT_TRUE(contains(shown, "Database Server")) << shown;
  EXPECT_TRUE(contains(shown, "Retry")) << shown;

  // Retry while the server is still gone asks again.
  keys("r");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_TRUE(wait_screen("Hardware Problem Managment Window")) << screen();

  ASSERT_TRUE(server.start_again()) << server.why();
  keys("r");  // Retry
  ASSERT_TRUE(TmuxSession::wait_until([&] { return !contains(screen(), "Hardware Problem"); }, 10000)) << screen();
  // The program goes on: the new invoice is shown, and a line added to it is stored too.
  ASSERT_TRUE(wait_screen("Restarted")) << screen();
  keys("Tab Enter");
  session.tmux("send-keys -l '10'");
  keys("Enter");
  session.tmux("send-keys -l '3'");
  keys("Enter Enter Tab");
  ASSERT_TRUE(wait_screen("$7.50")) << screen();
  keys("Escape");
  keys("Escape");
  ASSERT_TRUE(TmuxSession::wait_until([&] { return !lines_of(session.dir() + "/rc").empty(); }, 10000)) << screen();
  std::string err;
  for (const std::string& line : lines_of(session.dir() + "/err")) err += line + "\n";
  EXPECT_EQ(lines_of(session.dir() + "/rc")[0], "0") << err;

  // The table: invoice 2 once, invoice 1 as it was; the other tables as before but the new line.
  pgsql::PgSession db;
  std::string error;
  ASSERT_TRUE(db.connect(conn, &error)) << error;
  pgsql::PgResult inv = db.run("SELECT string_agg(invoice_no || ':' || comment, ' ' ORDER BY record_number) FROM inv");
  ASSERT_TRUE(inv.ok) << inv.error;
  EXPECT_EQ(inv.rows[0][0].value_or(""), "1:Earlier 2:Restarted");
  EXPECT_EQ(dump("CUS"), customers);
  EXPECT_EQ(dump("IVY"), stock);
  EXPECT_EQ(dump("ITM"), lines + "2,10,3,0.00,250,7.50\n");
  testing::CommandResult check = testing::run_command({kDataTool, "--database", conn, "check", "--all"});
  EXPECT_EQ(check.code, 0) << check.out << check.err;
#endif
}

}  // namespace
}  // namespace tolveca::test
