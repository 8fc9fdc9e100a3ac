// The database driver's sharing, transactions and failures: HOLD and RELEASE, LOCK and UNLOCK,
// LOGOUT, COMMIT and ROLLBACK, FLUSH, STREAM and BULK, and the guard that every operation runs
// under, which takes a server that went away to the critical-error handler.
//
// Holds and LOCKs are the server's advisory locks of the session, taken without waiting: a hold
// on the pair (the table's number, the record number), a LOCK on the table's number alone (the
// single-key space, apart from the pairs). A row lock would need a transaction kept open for as
// long as the hold lasts, which an operator may keep for an hour on a form: every other statement
// of the program would run inside it, and a failure of any of them would undo them all. An
// advisory lock lives outside transactions, like the record files' holds, and the server drops
// it with the session of a program that went away. The table's number is its object id, which
// every program sees alike; both halves of a pair are moved into the int4 range.
//
// Changes of a file opened deny-none test, in one statement, that no other program has the table
// LOCKed (a shared lock of the statement against the LOCK's exclusive one; the change waits, a
// second at a time, as on the record files) and, for PUT and DELETE, that no other program holds
// the record (33).
//
// LOGOUT starts one SQL transaction on the first file; every change after it belongs to it, up to
// COMMIT or ROLLBACK. Each change runs after a savepoint, so that a change the server refuses (a
// duplicate key, 40) is undone alone and the transaction goes on, as the record files' does. A
// COMMIT that fails rolls the transaction back whole and reports 5.
//
// The commit after every write is the server's synchronous commit: STREAM and BULK turn it off for
// the changes of their file (they are seen by every program at once, only their way to disk is
// not waited for), FLUSH turns it on again and waits until everything before it is on disk.
#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "engine/data_file.h"
#include "engine/errors.h"
#include "engine/file_control_block.h"
#include "platform/clock.h"
#include "platform/dos_file.h"
#include "pgsql/pg_driver.h"
#include "pgsql/pg_driver_internal.h"

namespace tolveca::pgsql {

namespace {

constexpr auto kHoldRetryDelay = std::chrono::milliseconds(55);
constexpr auto kLockRetryDelay = std::chrono::seconds(1);

// The keys of an advisory lock as the server gave them back (text of int4 or bigint), so that the
// unlock names the same lock whatever happened to the table since.
struct HeldRecord {
  uint32_t record = 0;
  std::string table_key, record_key;
};

struct Transaction {
  bool active = false;
  bool lost = false;  // the server went away during it: it is gone, COMMIT reports 5
  std::string number;  // the server's number of the transaction, to ask about a COMMIT unanswered
  std::vector<FileDescriptor*> joined;
  std::set<FileDescriptor*> changed;
};

struct Sharing {
  std::map<const FileControlBlock*, HeldRecord> holds;
  std::map<const FileControlBlock*, std::string> locks;  // the table key of each LOCK
  std::set<const FileControlBlock*> streamed;             // STREAM or BULK since the last FLUSH
  bool synchronous = true;                                 // the session's synchronous commit
  Transaction transaction;
  uint64_t add_token = 0;  // the token of the ADD now running (kept for its redo)
};

Sharing& sharing() {
  static Sharing s;
  return s;
}

// The table's number: its object id moved into the int4 range, or as a bigint.
std::string table_number_int4() {
  return "(to_regclass(quote_ident($1))::oid::bigint - 2147483648)::int4";
}
std::string table_number_bigint() { return "to_regclass(quote_ident($1))::oid::bigint"; }
std::string record_number_int4(int parameter) {
  return "($" + std::to_string(parameter) + "::bigint - 2147483648)::int4";
}

bool first_true(const PgResult& r, size_t column = 0) {
  return r.ok && !r.rows.empty() && r.rows[0].size() > column && r.rows[0][column].value_or("f") == "t";
}

// Tries the hold of record n of `table`: 1 taken, 0 held by another program, -1 the server failed.
int try_hold(const std::string& table, uint32_t n, HeldRecord* held) {
  PgResult r = run_statement("hold_record",
                             "SELECT pg_try_advisory_lock(k.t, k.r), k.t, k.r FROM (SELECT " + table_number_int4() +
                                 " AS t, " + record_number_int4(2) + " AS r) AS k",
                             {table, std::to_string(n)});
  if (!r.ok || r.rows.empty() || !r.rows[0][0]) return -1;
  if (!first_true(r)) return 0;
  *held = HeldRecord{n, r.rows[0][1].value_or(""), r.rows[0][2].value_or("")};
  return 1;
}

void unlock_hold(const HeldRecord& h) {
  if (state().session.connected())
    (void)run_statement("release_record", "SELECT pg_advisory_unlock($1::int4, $2::int4)", {h.table_key, h.record_key});
}

int try_lock(const std::string& table, std::string* key) {
  PgResult r = run_statement("lock_table",
                             "SELECT pg_try_advisory_lock(k.f), k.f FROM (SELECT " + table_number_bigint() + " AS f) AS k",
                             {table});
  if (!r.ok || r.rows.empty() || !r.rows[0][0]) return -1;
  if (!first_true(r)) return 0;
  *key = r.rows[0][1].value_or("");
  return 1;
}

void unlock_table_key(const std::string& key) {
  if (state().session.connected()) (void)run_statement("unlock_table", "SELECT pg_advisory_unlock($1::bigint)", {key});
}

const TableLayout& layout_of_open(const FileDescriptor& file) { return state().open_tables.at(&file).layout; }

// The end of the transaction (committed, rolled back or lost): the files take part no more.
void end_transaction() {
  Transaction& t = sharing().transaction;
  for (FileDescriptor* f : t.joined)
    if (f->control_block != nullptr) f->control_block->state &= ~kStateLogout;
  t = Transaction{};
}

// After a rollback: what this program had read of the files that took part is the server's no
// more. Their rows ahead are dropped and their current records forgotten, as a rollback of the
// record files makes them read their state again.
void forget_rolled_back() {
  Transaction& t = sharing().transaction;
  std::set<FileDescriptor*> files(t.joined.begin(), t.joined.end());
  files.insert(t.changed.begin(), t.changed.end());
  for (FileDescriptor* f : files) {
    auto it = state().open_tables.find(f);
    if (it == state().open_tables.end() || f->control_block == nullptr) continue;
    drop_ahead(it->second.sequence);
    forget_current(*f->control_block);
  }
}

// The opcodes whose failure the critical-error window calls a write.
bool writes(uint16_t op) {
  switch (op) {
    case kOpAdd: case kOpAdd2: case kOpAppend: case kOpAppend2: case kOpPut: case kOpPut2: case kOpPut3:
    case kOpDelete: case kOpCreate: case kOpCommit: case kOpRollback: case kOpEmpty: case kOpPack:
    case kOpFlush: return true;
    default: return false;
  }
}

bool is_add(uint16_t op) { return op == kOpAdd || op == kOpAdd2 || op == kOpAppend || op == kOpAppend2; }
bool is_put(uint16_t op) { return op == kOpPut || op == kOpPut2 || op == kOpPut3; }

// The server went away: the session's locks and its transaction went with it.
void session_gone() {
  Sharing& sh = sharing();
  for (auto& [fcb, held] : sh.holds) const_cast<FileControlBlock*>(fcb)->state &= ~kStateHeld;
  sh.synchronous = true;
  if (sh.transaction.active) {
    sh.transaction.active = false;
    sh.transaction.lost = true;
  }
}

// The open file whose control block is `fcb`; null when there is none.
const FileDescriptor* file_of_block(const FileControlBlock* fcb) {
  for (auto& [f, open] : state().open_tables)
    if (f->control_block == fcb) return f;
  return nullptr;
}

// After a reconnect: the holds and LOCKs are taken again where no other program took them
// meanwhile; the others are this program's no more.
void take_again() {
  Sharing& sh = sharing();
  for (auto it = sh.holds.begin(); it != sh.holds.end();) {
    auto* fcb = const_cast<FileControlBlock*>(it->first);
    const FileDescriptor* file = file_of_block(fcb);
    HeldRecord held;
    if (file != nullptr && try_hold(layout_of_open(*file).table, it->second.record, &held) == 1) {
      it->second = held;
      fcb->state |= kStateHeld;
      ++it;
    } else {
      it = sh.holds.erase(it);
    }
  }
  for (auto it = sh.locks.begin(); it != sh.locks.end();) {
    auto* fcb = const_cast<FileControlBlock*>(it->first);
    const FileDescriptor* file = file_of_block(fcb);
    std::string key;
    if (file != nullptr && try_lock(layout_of_open(*file).table, &key) == 1) {
      it->second = key;
      ++it;
    } else {
      fcb->state &= ~kStateLocked;
      it = sh.locks.erase(it);
    }
  }
}

// A change whose answer the server did not send before it went away may have been done all the
// same. Before it is done again: 0 when it was (the ADD's row found by its token and made current,
// the PUT's values in the row with its row version one up, the DELETE's row gone), -1 when it must
// be done again.
int32_t done_before_loss(uint16_t op, FileDescriptor& file, uint32_t record, const std::string& version) {
  auto it = state().open_tables.find(&file);
  if (it == state().open_tables.end() || file.control_block == nullptr) return -1;
  OpenTable& open = it->second;
  const TableLayout& t = open.layout;
  const std::string table = quote_identifier(t.table);
  FileControlBlock& fcb = *file.control_block;
  if (is_add(op)) {
    PgResult r = run_statement("added_" + t.table, "SELECT \"record_number\" FROM " + table + " WHERE \"row_version\" = $1::bigint",
                               {std::to_string(sharing().add_token)});
    if (!r.ok || r.rows.empty() || !r.rows[0][0]) return -1;
    DriverArgs a;
    a.number = static_cast<int32_t>(std::strtol(r.rows[0][0]->c_str(), nullptr, 10));
    return database_operations().operations[kOpGetPointer](kOpGetPointer, file, a);
  }
  if (record == 0) return -1;
  if (op == kOpDelete) {
    PgResult r = run_statement("exists_" + t.table, "SELECT count(*) FROM " + table + " WHERE \"record_number\" = $1",
                               {std::to_string(record)});
    if (!r.ok || r.rows.empty() || r.rows[0][0].value_or("1") != "0") return -1;
    forget_current(fcb);
    return 0;
  }
  std::vector<PgValue> values{std::to_string(record), std::to_string(std::strtoll(version.c_str(), nullptr, 10) + 1)};
  if (row_parameters(open, fcb.fields, static_cast<const uint8_t*>(file.record_buffer), &values) != 0) return -1;
  PgResult r = run_statement("written_" + t.table,
                             "SELECT 1 FROM " + table + " WHERE \"record_number\" = $1 AND \"row_version\" = $2::bigint AND (" +
                                 joined(row_columns(t)) + ") IS NOT DISTINCT FROM (" + joined(parameter_casts(t, 3)) + ")",
                             values);
  if (!r.ok || r.rows.empty()) return -1;
  open.row_version = values[1].value_or("");
  drop_ahead(open.sequence);
  release_record_hold(fcb);
  return 0;
}

}  // namespace

void sharing_reset() {
  for (auto& [fcb, held] : sharing().holds) const_cast<FileControlBlock*>(fcb)->state &= ~kStateHeld;
  for (auto& [fcb, key] : sharing().locks) const_cast<FileControlBlock*>(fcb)->state &= ~kStateLocked;
  end_transaction();
  sharing() = Sharing{};
}

// ---- Hooks of the other operations --------------------------------------------------------------

int take_hold(FileDescriptor& file, OpenTable& open) {
  FileControlBlock& fcb = *file.control_block;
  const bool armed = fcb.state & kStateHoldArmed;
  fcb.state &= ~kStateHoldArmed;
  Sharing& sh = sharing();
  auto it = sh.holds.find(&fcb);
  if (it != sh.holds.end() && it->second.record != fcb.record_number) {
    // A read of another record releases the hold of the one before.
    unlock_hold(it->second);
    sh.holds.erase(it);
    fcb.state &= ~kStateHeld;
  }
  if (!armed || sh.holds.count(&fcb) != 0) return 0;
  const uint32_t n = fcb.record_number;
  const uint32_t start = platform::tick_count();
  bool waited = false;
  for (;;) {
    HeldRecord held;
    const int got = try_hold(open.layout.table, n, &held);
    if (got < 0) {
      forget_current(fcb);
      return kAccessDenied;
    }
    if (got > 0) {
      sh.holds[&fcb] = held;
      fcb.state |= kStateHeld;
      break;
    }
    if (fcb.hold_wait >= 0 && wait_units_since(start) >= static_cast<uint32_t>(fcb.hold_wait)) {
      forget_current(fcb);
      return kRecordIsAlreadyHeld;
    }
    waited = true;
    std::this_thread::sleep_for(kHoldRetryDelay);
  }
  // The other program may have changed the record while it held it: it is read again.
  if (!waited) return 0;
  return read_row(file, open, "get_" + open.layout.table, "WHERE \"record_number\" = $1", {std::to_string(n)});
}

void release_record_hold(FileControlBlock& fcb) {
  Sharing& sh = sharing();
  auto it = sh.holds.find(&fcb);
  if (it == sh.holds.end()) return;
  unlock_hold(it->second);
  sh.holds.erase(it);
  fcb.state &= ~kStateHeld;
}

int before_change(FileDescriptor& file, uint32_t record) {
  FileControlBlock& fcb = *file.control_block;
  Sharing& sh = sharing();
  PgSession& s = state().session;
  // The changes after a lost transaction would be kept alone: none until COMMIT or ROLLBACK.
  if (sh.transaction.lost) return kAccessDenied;
  const bool synchronous = sh.streamed.count(&fcb) == 0;
  if (synchronous != sh.synchronous) {
    if (!s.run(synchronous ? "SET synchronous_commit TO on" : "SET synchronous_commit TO off").ok) return kAccessDenied;
    sh.synchronous = synchronous;
  }
  if (sh.transaction.active) {
    if (!s.run("RELEASE SAVEPOINT \"change\"; SAVEPOINT \"change\"").ok) return kAccessDenied;
    sh.transaction.changed.insert(&file);
  }
  if (!(fcb.state & kStateShared)) return 0;
  const std::string table = layout_of_open(file).table;
  for (;;) {
    PgResult r = run_statement(
        "may_change",
        "SELECT pg_try_advisory_xact_lock_shared(k.f), CASE WHEN $2::bigint = 0 THEN true ELSE "
        "pg_try_advisory_xact_lock(k.t, k.r) END FROM (SELECT " + table_number_bigint() + " AS f, " +
            table_number_int4() + " AS t, " + record_number_int4(2) + " AS r) AS k",
        {table, std::to_string(record)});
    if (!r.ok || r.rows.empty()) return kAccessDenied;
    if (!first_true(r, 1)) return kRecordNotAvailable;  // held by another program
    if (first_true(r, 0)) return 0;
    // LOCKed by another program: the change waits for its UNLOCK.
    std::this_thread::sleep_for(kLockRetryDelay);
  }
}

std::string add_token() {
  Sharing& sh = sharing();
  if (sh.add_token == 0) {
    static std::mt19937_64 random{std::random_device{}()};
    // Between 2^40 and 2^62, its low 20 bits 0: each PUT counts the row version up by one, so a row
    // changed since its ADD is told by those bits (the data tool's copy marks it rewritten).
    sh.add_token = ((uint64_t{1} << 40) + random() % ((uint64_t{1} << 62) - (uint64_t{1} << 40))) &
                   ~((uint64_t{1} << kRowVersionChangeBits) - 1);
  }
  return std::to_string(sh.add_token);
}

void after_failed_statement() {
  PgSession& s = state().session;
  if (sharing().transaction.active && s.connected() && s.transaction_failed())
    (void)s.run("ROLLBACK TO SAVEPOINT \"change\"");
}

void sharing_close(FileDescriptor& file) {
  FileControlBlock& fcb = *file.control_block;
  Sharing& sh = sharing();
  release_record_hold(fcb);
  if (auto it = sh.locks.find(&fcb); it != sh.locks.end()) {
    unlock_table_key(it->second);
    sh.locks.erase(it);
  }
  sh.streamed.erase(&fcb);
  auto& joined = sh.transaction.joined;
  joined.erase(std::remove(joined.begin(), joined.end(), &file), joined.end());
  sh.transaction.changed.erase(&file);
}

// ---- The operations --------------------------------------------------------------------------------

int32_t hold_file(uint16_t op, FileDescriptor& file, Args a) {
  FileControlBlock& fcb = *file.control_block;
  fcb.state |= kStateHoldArmed;
  fcb.hold_wait = op == kOpHold ? -1 : a.number;
  return 0;
}

int32_t release_file(uint16_t, FileDescriptor& file, Args) {
  release_record_hold(*file.control_block);
  return 0;
}

// LOCK and LOCK(file, wait): only a file opened deny-none is locked. 32 when this open has it
// LOCKed already, or when another program's LOCK outlasts the wait (without a wait, or with 0,
// it is waited for without limit, a try a second).
int32_t lock_file(uint16_t op, FileDescriptor& file, Args a) {
  FileControlBlock& fcb = *file.control_block;
  if (!(fcb.state & kStateShared)) return 0;
  if (fcb.state & kStateLocked) return kFileIsAlreadyLocked;
  const int32_t wait = op == kOpLock || a.number <= 0 ? -1 : a.number;
  const uint32_t start = platform::tick_count();
  for (;;) {
    std::string key;
    const int got = try_lock(layout_of_open(file).table, &key);
    if (got < 0) return kAccessDenied;
    if (got > 0) {
      sharing().locks[&fcb] = key;
      fcb.state |= kStateLocked;
      return 0;
    }
    if (wait >= 0 && wait_units_since(start) >= static_cast<uint32_t>(wait)) return kFileIsAlreadyLocked;
    std::this_thread::sleep_for(kLockRetryDelay);
  }
}

int32_t unlock_file(uint16_t, FileDescriptor& file, Args) {
  FileControlBlock& fcb = *file.control_block;
  Sharing& sh = sharing();
  auto it = sh.locks.find(&fcb);
  if (it != sh.locks.end()) {
    unlock_table_key(it->second);
    sh.locks.erase(it);
  }
  fcb.state &= ~kStateLocked;
  return 0;
}

// LOGOUT: the file joins the transaction, which starts with the first (48 when the server does not
// start it).
int32_t logout_file(uint16_t, FileDescriptor& file, Args) {
  Transaction& t = sharing().transaction;
  if (!t.active && !t.lost) {
    PgSession& s = state().session;
    if (!s.run("BEGIN; SAVEPOINT \"change\"").ok) return kUnableToLogTransaction;
    PgResult r = s.run("SELECT txid_current()");
    if (!r.ok || r.rows.empty() || !r.rows[0][0]) {
      (void)s.run("ROLLBACK");
      return kUnableToLogTransaction;
    }
    t.active = true;
    t.number = *r.rows[0][0];
  }
  file.control_block->state |= kStateLogout;
  if (std::find(t.joined.begin(), t.joined.end(), &file) == t.joined.end()) t.joined.push_back(&file);
  return 0;
}

// COMMIT keeps every change of the transaction; a transaction the server cannot commit (or lost
// with the server) is rolled back whole, 5. ROLLBACK undoes them all. Either without a
// transaction: 0.
int32_t commit_or_rollback(uint16_t op, FileDescriptor& file, Args) {
  Transaction& t = sharing().transaction;
  PgSession& s = state().session;
  int32_t result = 0;
  if (t.lost) {
    forget_rolled_back();
    result = op == kOpCommit ? kAccessDenied : 0;
  } else if (t.active) {
    const bool commit = op == kOpCommit && !s.transaction_failed();
    if (commit && s.run("COMMIT").ok) {
      result = 0;
    } else {
      if (s.connected()) (void)s.run("ROLLBACK");
      forget_rolled_back();
      result = op == kOpCommit ? kAccessDenied : 0;
    }
  }
  end_transaction();
  file.control_block->state &= ~kStateLogout;
  return result;
}

// FLUSH: the file's changes are committed to disk from now on, and everything before is on disk
// when it returns (a transaction's own changes reach it with its COMMIT). Changes made with the
// synchronous commit on are there already; after a STREAM a small write committed synchronously
// puts everything before it on disk.
int32_t flush_file(uint16_t, FileDescriptor& file, Args) {
  Sharing& sh = sharing();
  PgSession& s = state().session;
  const bool streamed = sh.streamed.erase(file.control_block) != 0;
  if (!streamed || sh.transaction.active || sh.transaction.lost) return 0;
  if (!sh.synchronous) {
    if (!s.run("SET synchronous_commit TO on").ok) return kAccessDenied;
    sh.synchronous = true;
  }
  PgResult r = run_statement("flush", "UPDATE " + quote_identifier(kCatalogueTable) +
                                          " SET \"records\" = \"records\" WHERE \"table_name\" = $1",
                             {layout_of_open(file).table});
  return r.ok ? 0 : kAccessDenied;
}

// STREAM: not for a file opened deny-none, where it does nothing.
int32_t stream_file(uint16_t, FileDescriptor& file, Args) {
  if (!(file.control_block->state & kStateShared)) sharing().streamed.insert(file.control_block);
  return 0;
}

// BULK: STREAM for a file this program has to itself; 63 for one opened deny-none, 56 during a
// LOGOUT.
int32_t bulk_file(uint16_t, FileDescriptor& file, Args) {
  FileControlBlock& fcb = *file.control_block;
  if (fcb.state & kStateShared) return kExclusiveAccessRequired;
  if (fcb.state & kStateLogout) return kLogoutAlreadyActive;
  sharing().streamed.insert(&fcb);
  return 0;
}

// ---- The guard ------------------------------------------------------------------------------------

// Runs the operation; when the server went away meanwhile, the critical-error handler is asked:
// Retry connects again (the statements are prepared again as they run, the holds and LOCKs taken
// again) and does the operation again, unless it was a change that the server did before it
// went (done_before_loss); Fail and Ignore give the operation's own code. A transaction cannot be
// done again: its operation fails and the transaction ends as lost.
int32_t guarded(uint16_t op, FileDescriptor& file, Args a) {
  const FileOperation operation = database_operations().operations[op];
  PgSession& s = state().session;
  // CLOSE reports nothing, and needs no server to forget a file.
  if (op == kOpClose) return operation(op, file, a);
  auto open = state().open_tables.find(&file);
  // A step taken from the rows ahead, not the last of them, asks the server nothing.
  if ((op == kOpNext || op == kOpPrevious) && open != state().open_tables.end() &&
      !(file.control_block->state & kStateHoldArmed)) {
    const KeySequence& q = open->second.sequence;
    const int direction = op == kOpNext ? +1 : -1;
    if (q.started && rows_ahead(q, direction) && q.next + 1 < q.ahead.size()) return operation(op, file, a);
  }
  Sharing& sh = sharing();
  sh.add_token = 0;
  const uint32_t record = file.control_block != nullptr ? file.control_block->record_number : 0;
  std::string version;
  if (auto it = state().open_tables.find(&file); it != state().open_tables.end()) version = it->second.row_version;
  // What the operation may change before it meets the failure, put back before it runs again:
  // the sequence's place (its rows ahead are fetched again) and the current record.
  KeySequence place;
  uint16_t current_state = 0;
  if (open != state().open_tables.end() && file.control_block != nullptr) {
    std::vector<std::vector<PgValue>> ahead = std::move(open->second.sequence.ahead);
    place = open->second.sequence;
    open->second.sequence.ahead = std::move(ahead);
    current_state = file.control_block->state & (kStateCurrent | kStateHoldArmed);
  }
  const bool sequence_started = file.control_block != nullptr && file.control_block->sequence_started;
  // A COMMIT that went unanswered may have been done: the server is asked how its transaction ended.
  const std::string transaction = op == kOpCommit ? sh.transaction.number : std::string();
  bool again = false;
  for (;;) {
    if (again && !transaction.empty()) {
      PgResult r = run_statement("transaction_status", "SELECT txid_status($1::bigint)", {transaction});
      if (!s.lost()) return r.ok && !r.rows.empty() && r.rows[0][0].value_or("") == "committed" ? 0 : kAccessDenied;
    }
    if (again && open != state().open_tables.end() && file.control_block != nullptr) {
      open->second.sequence = place;
      drop_ahead(open->second.sequence);
      open->second.row_version = version;
      FileControlBlock& fcb = *file.control_block;
      fcb.state = static_cast<uint16_t>((fcb.state & ~(kStateCurrent | kStateHoldArmed)) | current_state);
      fcb.record_number = record;
      fcb.sequence_started = sequence_started;
    }
    int32_t result = -1;
    if (again && !transaction.empty()) result = kAccessDenied;  // the server still gone
    else if (again && (is_add(op) || is_put(op) || op == kOpDelete)) result = done_before_loss(op, file, record, version);
    if (result < 0) result = operation(op, file, a);
    if (!s.lost()) return result;
    const bool in_transaction = sh.transaction.active || sh.transaction.lost;
    session_gone();
    platform::CriticalError e;
    e.operation = writes(op) ? platform::FileOp::kWrite : platform::FileOp::kRead;
    e.writing = writes(op);
    e.path = "database";
    e.device = "Database Server";  // "Writing Database Server" rather than a drive's letter
    e.code = 12;  // "Device Not Responding."
    e.dos_error = platform::DosError::kGeneralFailure;
    if (platform::raise_critical_error(e) != platform::CriticalAction::kRetry) return result;
    std::string error;
    if (s.reconnect(&error)) take_again();
    if (in_transaction && s.connected()) return result;
    again = true;
  }
}

}  // namespace tolveca::pgsql
