// The tests' own server: where it listens, and that it is gone when stopped.
#include <gtest/gtest.h>

#include <filesystem>

#include "pgsql/pg_session.h"
#include "tests/support/pg_server.h"

namespace tolveca::testing {
namespace {

// Gives the first column of the first row. A failed statement, no rows or a NULL all come back as
// the error text in parentheses, so a failed comparison prints the reason.
std::string one_value(pgsql::PgSession& s, const std::string& sql) {
  pgsql::PgResult r = s.run(sql);
  if (!r.ok || r.rows.empty() || !r.rows[0][0]) return "(" + r.error + ")";
  return *r.rows[0][0];
}

TEST(PgServer, ListensOnItsOwnSocketAndOnLoopbackOnlyAndIsGoneWhenStopped) {
  PgTestServer server;
  if (!server.start()) GTEST_SKIP() << "no PostgreSQL server for the test: " << server.why();
  // Needed twice: as the socket directory the server must report, and as the path that must no
  // longer exist after stop().
  const std::string dir = server.directory();
  pgsql::PgSession over_socket, over_tcp;
  std::string error;
  ASSERT_TRUE(over_socket.connect(server.socket_connection(), &error)) << error;
  ASSERT_TRUE(over_tcp.connect(server.tcp_connection(), &error)) << error;
  EXPECT_EQ(one_value(over_socket, "SHOW listen_addresses"), "127.0.0.1");
  EXPECT_EQ(one_value(over_socket, "SHOW unix_socket_directories"), dir);
  EXPECT_EQ(one_value(over_socket, "SHOW port"), std::to_string(server.port()));
  // The TCP session really came over TCP, the other over the socket (no client address).
  EXPECT_EQ(one_value(over_tcp, "SELECT host(inet_client_addr())"), "127.0.0.1");
  // Read from the row itself, because one_value would give a NULL and an empty result the same
  // parenthesised text.
  EXPECT_TRUE(over_socket.run("SELECT inet_client_addr()").rows.at(0).at(0) == std::nullopt);
  EXPECT_EQ(one_value(over_tcp, "SELECT current_user"), PgTestServer::kRole);

  over_socket.disconnect();
  over_tcp.disconnect();
  server.stop();
  EXPECT_FALSE(std::filesystem::exists(dir));
  pgsql::PgSession late;
  // port() must still give the old number after stop(), or this refusal would prove nothing.
  EXPECT_FALSE(late.connect("host=127.0.0.1 port=" + std::to_string(server.port()) +
                                " user=tolveca dbname=postgres connect_timeout=5",
                            &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace tolveca::testing
