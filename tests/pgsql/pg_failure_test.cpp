// The database driver when the server goes away: the critical-error handler is asked (its answer
// scripted here), Retry connects again and does the operation again without doing a change twice,
// Fail gives the operation's code, and a transaction the server lost is reported as failed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "platform/dos_file.h"
#include "tests/pgsql/pg_fixture.h"

namespace tolveca::testing {
namespace {

// A TCP relay between the driver and the server that can lose the server's next answer: it hands
// it to no one and cuts the connection, as a network that fails just after the server did a change.
class Relay {
 public:
  explicit Relay(int server_port) : server_port_(server_port) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 4) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Relay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto& [client, server] : pairs_) close(client), close(server);
    close(listen_);
  }
  int port() const { return port_; }
  void lose_next_answer() { lose_ = true; }

 private:
  void run() {
    while (!stop_) {
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      for (auto& [client, server] : pairs_) {
        fds.push_back({client, POLLIN, 0});
        fds.push_back({server, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) accept_one();
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const size_t pair = (i - 1) / 2;
        if (pair >= pairs_.size()) break;
        const bool from_server = (i - 1) % 2 == 1;
        auto [client, server] = pairs_[pair];
        char buf[8192];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        const bool lost = from_server && n > 0 && lose_.exchange(false);
        if (n <= 0 || lost || write(from_server ? client : server, buf, static_cast<size_t>(n)) != n) {
          close(client);
          close(server);
          pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(pair));
          break;  // the descriptors polled are stale now
        }
      }
    }
  }
  void accept_one() {
    int client = accept(listen_, nullptr, nullptr);
    if (client < 0) return;
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(server_port_));
    if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(client);
      close(server);
      return;
    }
    pairs_.emplace_back(client, server);
  }

  int server_port_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false}, lose_{false};
  std::vector<std::pair<int, int>> pairs_;
  std::thread thread_;
};

class PgFailureTest : public PgTest {
 protected:
  void TearDown() override {
    platform::set_critical_error_handler({});
    if (server_ != nullptr) server_->start_again();
    PgTest::TearDown();
  }
  // The driver on the test's database, through `connection` (the Unix socket when empty), with
  // IVY made and opened (mode) and holding `records` items.
  void start(int16_t mode, int records, const std::string& through = "") {
    if (database_.empty()) need_database();
    if (IsSkipped()) return;
    std::string error;
    ASSERT_TRUE(pgsql::pg_driver_connect(through.empty() ? connection() : through, {}, &error)) << error;
    select_file_driver(&pgsql::pg_file_driver());
    ASSERT_EQ(CREATE(IVY_FILE), 0) << ERROR();
    ASSERT_EQ(OPEN(IVY_FILE, mode), 0) << ERROR();
    for (int32_t n = 1; n <= records; ++n) ASSERT_EQ(add(n), 0) << ERROR();
  }
  static int add(int32_t item_no) {
    clear_dictionary();
    IVY.ITEM_NO = item_no;
    IVY.DESCRIPTION = "item";
    return ADD(IVY_FILE);
  }
  // The handler answers with `answers` in turn (the last one from then on); before a Retry it
  // starts the server again.
  void answer(std::vector<platform::CriticalAction> answers) {
    platform::set_critical_error_handler([this, answers](const platform::CriticalError& e) {
      asked_.push_back(e);
      platform::CriticalAction a = answers[std::min(asked_.size(), answers.size()) - 1];
      if (a == platform::CriticalAction::kRetry) server_->start_again();
      return a;
    });
  }
  std::string value(const std::string& sql) {
    std::string error;
    pgsql::PgResult r = admin_.run(sql);
    // The server went away since the last question: asked again on a new connection.
    if (!r.ok && admin_.lost()) r = admin_.reconnect(&error) ? admin_.run(sql) : pgsql::PgResult{false, "", error, {}};
    if (!r.ok || r.rows.empty() || !r.rows[0][0]) return "(" + r.error + ")";
    return *r.rows[0][0];
  }

  std::vector<platform::CriticalError> asked_;
};

using platform::CriticalAction;

struct StopCase {
  const char* what;
  std::function<int()> operation;
  int result;  // after Retry
};

TEST_F(PgFailureTest, TheServerGoneBetweenOperationsAsksAndRetryGoesOnAfterIt) {
  start(0x22, 2);
  if (IsSkipped()) return;
  const StopCase cases[] = {
      {"GET by pointer", [] { return GET(IVY_FILE, 2); }, 0},
      {"GET by key of none", [] { clear_dictionary(); IVY.ITEM_NO = 99; return GET(IVY_ITEMKEY); }, kRecordNotFound},
      {"ADD", [] { return add(3); }, 0},
      {"PUT", [] { IVY.MARK_UP = 5; return PUT(IVY_FILE); }, 0},
      {"RECORDS", [] { return RECORDS(IVY_FILE); }, 3},
      {"GET and DELETE", [] { GET(IVY_FILE, 2); return DELETE(IVY_FILE); }, 0},
      {"SET and NEXT", [] { SET(IVY_ITEMKEY); return NEXT(IVY_FILE); }, 0},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.what);
    asked_.clear();
    answer({CriticalAction::kRetry});
    ASSERT_TRUE(server_->stop_for_now());
    EXPECT_EQ(c.operation(), c.result) << ERROR();
    ASSERT_EQ(asked_.size(), 1u) << "the critical-error handler is asked once";
    EXPECT_EQ(asked_[0].code, 12);  // "Device Not Responding."
  }
  EXPECT_EQ(value("SELECT string_agg(item_no::text, ',' ORDER BY item_no) FROM ivy"), "1,3");
  EXPECT_EQ(value("SELECT mark_up FROM ivy WHERE item_no = 3"), "5");
}

TEST_F(PgFailureTest, FailGivesTheOperationsCodeAndTheNextOperationAsksAgain) {
  start(0x22, 1);
  if (IsSkipped()) return;
  answer({CriticalAction::kFail});
  ASSERT_TRUE(server_->stop_for_now());
  EXPECT_EQ(add(2), kAccessDenied);
  EXPECT_EQ(ERRORCODE(), kAccessDenied);
  EXPECT_EQ(GET(IVY_FILE, 1), kAccessDenied);
  EXPECT_EQ(asked_.size(), 2u);
  EXPECT_TRUE(asked_[0].writing);
  EXPECT_FALSE(asked_[1].writing);
  asked_.clear();
  answer({CriticalAction::kRetry});
  EXPECT_EQ(GET(IVY_FILE, 1), 0) << ERROR();
  EXPECT_EQ(asked_.size(), 1u);
  EXPECT_EQ(RECORDS(IVY_FILE), 1);
}

// The server did the change, and the connection went before its answer came: the change done
// again would be done twice. The ADD is found by its token, the PUT by its values, the DELETE by
// its row gone.
TEST_F(PgFailureTest, AChangeWhoseAnswerWasLostIsNotDoneTwice) {
  need_database();
  if (IsSkipped()) return;
  Relay relay(server_->port());
  ASSERT_NE(relay.port(), 0);
  start(0x22, 2,
        "host=127.0.0.1 port=" + std::to_string(relay.port()) + " user=" + PgTestServer::kRole +
            " dbname=" + database_ + " sslmode=disable");
  if (IsSkipped()) return;
  // Every statement is prepared before its answer is lost, so that the one answer lost is the
  // change's own.
  ASSERT_EQ(GET(IVY_FILE, 2), 0);
  ASSERT_EQ(PUT(IVY_FILE), 0) << ERROR();
  answer({CriticalAction::kRetry});
  relay.lose_next_answer();
  EXPECT_EQ(add(3), 0) << ERROR();
  EXPECT_EQ(POINTER(IVY_FILE), 3);
  EXPECT_EQ(IVY.ITEM_NO, 3);
  EXPECT_EQ(asked_.size(), 1u);
  EXPECT_EQ(value("SELECT count(*) FROM ivy"), "3");
  IVY.MARK_UP = 8;
  relay.lose_next_answer();
  EXPECT_EQ(PUT(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(asked_.size(), 2u);
  IVY.MARK_UP = 9;
  EXPECT_EQ(PUT(IVY_FILE), 0) << "the row version is the one the lost PUT gave";
  EXPECT_EQ(value("SELECT mark_up FROM ivy WHERE record_number = 3"), "9");
  ASSERT_EQ(GET(IVY_FILE, 1), 0);
  ASSERT_EQ(DELETE(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(add(4), 0) << ERROR();
  EXPECT_EQ(POINTER(IVY_FILE), 1);
  ASSERT_EQ(GET(IVY_FILE, 2), 0);
  relay.lose_next_answer();
  EXPECT_EQ(DELETE(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(asked_.size(), 3u);
  EXPECT_EQ(RECORDS(IVY_FILE), 2);
  EXPECT_EQ(add(5), 0) << ERROR();
  EXPECT_EQ(POINTER(IVY_FILE), 2) << "the deleted record is reused";
  EXPECT_EQ(add(6), 0) << ERROR();
  EXPECT_EQ(POINTER(IVY_FILE), 4) << "and only once";
  EXPECT_EQ(value("SELECT string_agg(item_no::text, ',' ORDER BY item_no) FROM ivy"), "3,4,5,6");
  // A COMMIT unanswered: the server is asked how the transaction ended.
  ASSERT_EQ(LOGOUT(IVY_FILE), 0) << ERROR();
  ASSERT_EQ(add(7), 0) << ERROR();
  relay.lose_next_answer();
  EXPECT_EQ(COMMIT(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(asked_.size(), 4u);
  EXPECT_EQ(value("SELECT count(*) FROM ivy WHERE item_no = 7"), "1");
  EXPECT_EQ(RECORDS(IVY_FILE), 5);
}

TEST_F(PgFailureTest, HoldsAndLocksAreTakenAgainAfterTheServerCameBack) {
  start(0x42, 2);
  if (IsSkipped()) return;
  ASSERT_EQ(LOCK(IVY_FILE), 0) << ERROR();
  HOLD(IVY_FILE);
  ASSERT_EQ(GET(IVY_FILE, 1), 0) << ERROR();
  EXPECT_EQ(value("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'"), "2");
  answer({CriticalAction::kRetry});
  ASSERT_TRUE(server_->stop_for_now());
  EXPECT_EQ(RECORDS(IVY_FILE), 2);
  EXPECT_EQ(asked_.size(), 1u);
  EXPECT_EQ(value("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'"), "2");
  EXPECT_EQ(LOCK(IVY_FILE), kFileIsAlreadyLocked) << "still this program's";
  IVY.MARK_UP = 3;
  EXPECT_EQ(PUT(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(UNLOCK(IVY_FILE), 0);
  EXPECT_EQ(value("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'"), "0");
}

TEST_F(PgFailureTest, ATransactionTheServerLostFailsWholeAndIsNotDoneHalf) {
  start(0x22, 1);
  if (IsSkipped()) return;
  ASSERT_EQ(LOGOUT(IVY_FILE), 0) << ERROR();
  ASSERT_EQ(add(2), 0) << ERROR();
  answer({CriticalAction::kRetry});
  ASSERT_TRUE(server_->stop_for_now());
  EXPECT_EQ(add(3), kAccessDenied) << "a change of a lost transaction is not done alone";
  EXPECT_EQ(asked_.size(), 1u);
  EXPECT_EQ(add(4), kAccessDenied) << "nor any after it, until COMMIT or ROLLBACK";
  EXPECT_EQ(COMMIT(IVY_FILE), kAccessDenied);
  EXPECT_EQ(RECORDS(IVY_FILE), 1);
  EXPECT_EQ(add(5), 0) << ERROR();
  EXPECT_EQ(value("SELECT string_agg(item_no::text, ',' ORDER BY item_no) FROM ivy"), "1,5");
  // ROLLBACK of a lost transaction is what the server did already.
  ASSERT_EQ(LOGOUT(IVY_FILE), 0) << ERROR();
  ASSERT_EQ(add(6), 0) << ERROR();
  ASSERT_TRUE(server_->stop_for_now());
  EXPECT_EQ(add(7), kAccessDenied);
  EXPECT_EQ(ROLLBACK(IVY_FILE), 0);
  EXPECT_EQ(RECORDS(IVY_FILE), 2);
  // The server gone at the COMMIT itself: it did not commit, and says so.
  ASSERT_EQ(LOGOUT(IVY_FILE), 0) << ERROR();
  ASSERT_EQ(add(8), 0) << ERROR();
  asked_.clear();
  ASSERT_TRUE(server_->stop_for_now());
  EXPECT_EQ(COMMIT(IVY_FILE), kAccessDenied);
  EXPECT_EQ(asked_.size(), 1u);
  EXPECT_EQ(RECORDS(IVY_FILE), 2);
}

}  // namespace
}  // namespace tolveca::testing
