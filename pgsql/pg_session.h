// One connection to the database server (libpq), with the statements the driver sends.
//
// Data goes to the server only as bound parameters of prepared statements. The texts of the
// statements are made from the program's own declarations (table, column and index names, quoted
// as identifiers), never from data.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

struct pg_conn;

namespace tolveca::pgsql {

// A parameter or a column value as text; nullopt is SQL NULL.
using PgValue = std::optional<std::string>;

struct PgResult {
  bool ok = false;
  std::string sqlstate;  // the server's five-character code of a failure ("" when it sent none)
  std::string error;     // the server's message, one line
  std::vector<std::vector<PgValue>> rows;
};

class PgSession {
 public:
  PgSession() = default;
  PgSession(const PgSession&) = delete;
  PgSession& operator=(const PgSession&) = delete;
  ~PgSession();

  // Connects with a libpq connection string; false with *error set (one line) when it cannot.
  bool connect(const std::string& connection, std::string* error);
  // Connects again with the last connection string (after the server went away); the statements
  // are prepared again as they are first run.
  bool reconnect(std::string* error);
  void disconnect();
  bool connected() const;
  // Whether a transaction block is open on the connection (BEGIN without its COMMIT or ROLLBACK).
  bool in_transaction() const;
  // A connection was made and is gone now (the server stopped, restarted or cut it off).
  bool lost() const { return !connection_.empty() && (broken_ || !connected()); }
  // Inside a transaction block whose last statement failed (only ROLLBACK is taken now).
  bool transaction_failed() const;

  // A statement without parameters (the layout's CREATE, BEGIN, COMMIT).
  PgResult run(const std::string& sql);
  // Prepares `sql` under `name` once per connection; later calls with the same name reuse it.
  bool prepare(const std::string& name, const std::string& sql, std::string* error);
  bool is_prepared(const std::string& name) const;
  PgResult run_prepared(const std::string& name, const std::vector<PgValue>& parameters);

 private:
  void close_connection();
  PgResult noted(PgResult r);

  bool broken_ = false;  // a statement failed for the connection's sake
  pg_conn* conn_ = nullptr;
  int owner_ = 0;  // the process that made the connection: a forked child never speaks on it
  std::string connection_;
  std::unordered_set<std::string> prepared_;
};

// `name` as an SQL identifier: in double quotes, a double quote doubled.
std::string quote_identifier(std::string_view name);

}  // namespace tolveca::pgsql
