// The libpq connection of the driver (pg_session.h).
#include "pgsql/pg_session.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>

namespace tolveca::pgsql {

namespace {

std::string one_line(const char* text) {
  std::string s = text == nullptr ? "" : text;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

PgResult result_of(PGresult* r, PGconn* conn) {
  PgResult out;
  ExecStatusType status = r == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(r);
  out.ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  if (!out.ok) {
    const char* state = r == nullptr ? nullptr : PQresultErrorField(r, PG_DIAG_SQLSTATE);
    out.sqlstate = state == nullptr ? "" : state;
    out.error = one_line(r != nullptr ? PQresultErrorMessage(r) : PQerrorMessage(conn));
  } else if (status == PGRES_TUPLES_OK) {
    int rows = PQntuples(r), columns = PQnfields(r);
    out.rows.resize(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i) {
      auto& row = out.rows[static_cast<size_t>(i)];
      row.reserve(static_cast<size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        // Only an empty value can be NULL.
        const int length = PQgetlength(r, i, c);
        if (length == 0 && PQgetisnull(r, i, c)) row.emplace_back(std::nullopt);
        else row.emplace_back(std::in_place, PQgetvalue(r, i, c), static_cast<size_t>(length));
      }
    }
  }
  PQclear(r);
  return out;
}

// A failure of the connection rather than of the statement: no code from the server (the client
// lost it), a connection exception, or the server shutting down or cutting off the session.
bool connection_failure(const PgResult& r) {
  return !r.ok && (r.sqlstate.empty() || r.sqlstate.compare(0, 2, "08") == 0 || r.sqlstate.compare(0, 4, "57P0") == 0);
}

}  // namespace

PgResult PgSession::noted(PgResult r) {
  if (connection_failure(r)) broken_ = true;
  return r;
}

PgSession::~PgSession() { disconnect(); }

bool PgSession::connect(const std::string& connection, std::string* error) {
  close_connection();
  connection_ = connection;
  owner_ = getpid();
  conn_ = PQconnectdb(connection.c_str());
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
    if (error != nullptr) *error = conn_ == nullptr ? "out of memory" : one_line(PQerrorMessage(conn_));
    close_connection();
    return false;
  }
  // The program's texts are in the PC character set; the driver hands the server UTF-8.
  PQsetClientEncoding(conn_, "UTF8");
  // The server's notices ("table ... does not exist, skipping" of CREATE) are nothing the operator
  // can act on, and on standard error they would be written over the screen.
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  return true;
}

bool PgSession::reconnect(std::string* error) {
  const std::string connection = connection_;
  return connect(connection, error);
}

void PgSession::disconnect() {
  close_connection();
  connection_.clear();
}

void PgSession::close_connection() {
  // A forked child has the parent's socket: the goodbye of PQfinish would end the parent's
  // session, so the child lets go of its copy first.
  if (conn_ != nullptr && owner_ != getpid() && PQsocket(conn_) >= 0) close(PQsocket(conn_));
  if (conn_ != nullptr) PQfinish(conn_);
  conn_ = nullptr;
  broken_ = false;
  prepared_.clear();
}

bool PgSession::connected() const { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK; }

bool PgSession::in_transaction() const {
  if (conn_ == nullptr) return false;
  PGTransactionStatusType t = PQtransactionStatus(conn_);
  return t == PQTRANS_INTRANS || t == PQTRANS_INERROR;
}

bool PgSession::transaction_failed() const {
  return conn_ != nullptr && PQtransactionStatus(conn_) == PQTRANS_INERROR;
}

PgResult PgSession::run(const std::string& sql) {
  if (conn_ == nullptr) return PgResult{false, "08003", "not connected", {}};
  return noted(result_of(PQexec(conn_, sql.c_str()), conn_));
}

bool PgSession::is_prepared(const std::string& name) const {
  return prepared_.count(name) != 0;
}

bool PgSession::prepare(const std::string& name, const std::string& sql, std::string* error) {
  if (is_prepared(name)) return true;
  if (conn_ == nullptr) {
    if (error != nullptr) *error = "not connected";
    return false;
  }
  PgResult r = noted(result_of(PQprepare(conn_, name.c_str(), sql.c_str(), 0, nullptr), conn_));
  if (!r.ok) {
    if (error != nullptr) *error = r.error;
    return false;
  }
  prepared_.insert(name);
  return true;
}

PgResult PgSession::run_prepared(const std::string& name, const std::vector<PgValue>& parameters) {
  if (conn_ == nullptr) return PgResult{false, "08003", "not connected", {}};
  std::vector<const char*> values;
  values.reserve(parameters.size());
  for (const PgValue& p : parameters) values.push_back(p ? p->c_str() : nullptr);
  return noted(result_of(PQexecPrepared(conn_, name.c_str(), static_cast<int>(values.size()), values.data(),
                                        nullptr, nullptr, 0),
                         conn_));
}

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace tolveca::pgsql
