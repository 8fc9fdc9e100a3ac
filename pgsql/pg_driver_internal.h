// What the database driver's operations share: the open tables, their sequences in key order and
// the session, and the statements' helpers. Internal to pgsql/.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/file_control_block.h"
#include "engine/file_operations.h"
#include "engine/key_file.h"
#include "pgsql/pg_session.h"
#include "pgsql/table_layout.h"

namespace tolveca::pgsql {

// A sequence in key order, as the key files keep one: where it starts (SET), the last entry read
// (the key bytes as bytea text and the record number), the end and beginning marks, and the rows
// fetched ahead in the direction of the last step. The rows ahead are dropped by every change this
// open makes (ADD, PUT, DELETE) and by a turn of direction; the next step fetches again from the
// last entry read, so the sequence keeps its place.
struct KeySequence {
  int key = -1;            // the order key, from 0; -1 before the first SET
  bool started = false;    // a NEXT or PREVIOUS has run since the SET
  bool from_end = false;   // SET(key): from the first entry (NEXT) or the last (PREVIOUS)
  std::string start_key;   // SET(key, key): the start value
  int64_t start_record = 0;  // SET(key, key, pointer): the start's record number (0: none)
  bool has_last = false;
  std::string last_key;
  int64_t last_record = 0;
  bool at_end = false;
  bool at_beginning = false;
  std::vector<std::vector<PgValue>> ahead;
  size_t next = 0;
  int direction = 0;       // of the rows ahead
  bool complete = false;   // the rows ahead are every row left in their direction
};

// An open file: its table's layout, the key file's view of each key (its parts resolved as the
// record files resolve them, for the key bytes), the row version of the current record, the
// current record as it was read or written (its key entries are POSITION(key)) and the sequence.
// A sequence in record order (fcb.order_key 0) keeps its place in the control block, as the record
// files keep it, and its rows ahead in `sequence`.
struct OpenTable {
  TableLayout layout;
  std::vector<std::unique_ptr<KeyControlBlock>> keys;
  std::string row_version;
  std::vector<uint8_t> current_record;
  KeySequence sequence;
};

// Rows fetched by one step of a sequence that has none ahead: at its start a list page's lines and
// the one after, for the end mark (a list starts again for every page; the application's lists
// show at most 9 record lines), then a batch.
constexpr size_t kSequenceBatch = 64;
constexpr size_t kSequenceFirstBatch = 10;

// A change by this open, or a read that moves the sequence: the next step fetches again.
inline void drop_ahead(KeySequence& q) {
  q.ahead.clear();
  q.next = 0;
  q.complete = false;
}

struct DriverState {
  PgSession session;
  std::set<std::string> date_fields;
  std::map<const FileDescriptor*, OpenTable> open_tables;
};

inline DriverState& state() {
  static DriverState s;
  return s;
}

using Args = const DriverArgs&;

// Helpers of the operations (pg_driver.cpp); operations kept in other files of the driver are
// declared here too, for the driver table in pg_driver.cpp.
int layout_of(FileControlBlock& fcb, const FileDescriptor& file, TableLayout* layout);
bool stored_fingerprint(const std::string& table, std::string* fingerprint, bool* failed);
int32_t count_rows(const std::string& name, const std::string& sql);
std::string column_list(const TableLayout& t);
void forget_current(FileControlBlock& fcb);
std::string bytea_text(std::string_view bytes);
std::string key_column_text(std::string bytes);
PgValue key_value(const OpenTable& open, size_t i, const uint8_t* record);
int row_parameters(const OpenTable& open, const std::vector<FieldTableEntry>& fields, const uint8_t* record, std::vector<PgValue>* values);
int change_failure(const PgResult& r);
PgResult run_statement(const std::string& name, const std::string& sql, const std::vector<PgValue>& parameters);
// The same, the statement's text made only when it is not prepared yet.
PgResult run_statement(const std::string& name, const std::function<std::string()>& sql,
                       const std::vector<PgValue>& parameters);
std::string select_rows(const TableLayout& t);
int take_row(FileDescriptor& file, OpenTable& open, std::vector<PgValue>& row);
int read_row(FileDescriptor& file, OpenTable& open, const std::string& name, const std::string& condition, const std::vector<PgValue>& parameters);
int index_of_key(const FileDescriptor& file, const KeyDescriptor* key);
std::string key_order(const IndexLayout& index);
std::vector<std::string> parameter_casts(const TableLayout& t, int first);
std::vector<std::string> row_columns(const TableLayout& t);
std::string joined(const std::vector<std::string>& items);
int current_row(FileDescriptor& file, OpenTable** open, std::vector<PgValue>* values);
bool fetch_ahead(OpenTable& open, int direction);
bool rows_ahead(const KeySequence& q, int direction);
bool none_in(const TableLayout& t, const std::string& name, const std::string& condition);
void note_current_record(const FileDescriptor& file, OpenTable& open);
// NEXT, PREVIOUS (step) and EOF, BOF (end_mark) of a sequence in key order.
int32_t step(uint16_t op, FileDescriptor& file, Args a);
int32_t end_mark(uint16_t op, FileDescriptor& file, Args a);

// Sequences in record order, the SET and RESET forms of a position, SKIP, and the functions of
// the current record's place (pg_sequences.cpp).
int32_t set_file(uint16_t op, FileDescriptor& file, Args a);
int32_t set_file_key(uint16_t op, FileDescriptor& file, Args a);
int32_t set_key_at(uint16_t op, FileDescriptor& file, Args a);
int32_t next_or_previous(uint16_t op, FileDescriptor& file, Args a);
int32_t sequence_end_mark(uint16_t op, FileDescriptor& file, Args a);
int32_t skip_records(uint16_t op, FileDescriptor& file, Args a);
int32_t from_control_block(uint16_t op, FileDescriptor& file, Args a);
int32_t position_of_key(uint16_t op, FileDescriptor& file, Args a);
int32_t pointer_of_key(uint16_t op, FileDescriptor& file, Args a);
int32_t duplicate_of(uint16_t op, FileDescriptor& file, Args a);
int32_t name_of_file(uint16_t op, FileDescriptor& file, Args a);
int32_t send_command(uint16_t op, FileDescriptor& file, Args a);
int32_t no_memo(uint16_t op, FileDescriptor& file, Args a);
int32_t bytes_of(uint16_t op, FileDescriptor& file, Args a);

// The file's maintenance: EMPTY, PACK, BUILD, and COPY, RENAME and REMOVE of a closed file
// (pg_maintain.cpp).
int32_t empty_or_pack(uint16_t op, FileDescriptor& file, Args a);
int32_t build(uint16_t op, FileDescriptor& file, Args a);
int32_t copy_table(uint16_t op, FileDescriptor& file, Args a);
int32_t rename_table(uint16_t op, FileDescriptor& file, Args a);
int32_t remove_table(uint16_t op, FileDescriptor& file, Args a);

// The driver's operations as they are, without the guard (pg_driver.cpp).
const FileDriverTable& database_operations();

// Sharing, transactions and failures (pg_sharing.cpp). The operations:
int32_t hold_file(uint16_t op, FileDescriptor& file, Args a);
int32_t release_file(uint16_t op, FileDescriptor& file, Args a);
int32_t lock_file(uint16_t op, FileDescriptor& file, Args a);
int32_t unlock_file(uint16_t op, FileDescriptor& file, Args a);
int32_t logout_file(uint16_t op, FileDescriptor& file, Args a);
int32_t commit_or_rollback(uint16_t op, FileDescriptor& file, Args a);
int32_t flush_file(uint16_t op, FileDescriptor& file, Args a);
int32_t stream_file(uint16_t op, FileDescriptor& file, Args a);
int32_t bulk_file(uint16_t op, FileDescriptor& file, Args a);
// Every operation of the driver's table runs through it: a server that went away is offered to
// the critical-error handler, and Retry connects again and does the operation again.
int32_t guarded(uint16_t op, FileDescriptor& file, Args a);
// What the other operations call:
// a row was made current (take_row): a hold armed is taken, waiting as the hold's wait allows
// (43 when it runs out, the record then dropped); a hold of another record is released;
int take_hold(FileDescriptor& file, OpenTable& open);
// the current record is dropped, or written by PUT: its hold is released;
void release_record_hold(FileControlBlock& fcb);
// before ADD (record 0), PUT and DELETE: the commit mode of the file, the savepoint of a change
// in a transaction, the wait for another program's LOCK and 33 for a record it holds;
int before_change(FileDescriptor& file, uint32_t record);
// the row version that ADD gives the new row: a token of this ADD, by which it is found when the
// server went away before it answered;
std::string add_token();
// a statement failed: in a transaction, the changes since the last savepoint are undone;
void after_failed_statement();
// CLOSE: the hold and the LOCK of the file are released, it leaves the transaction.
void sharing_close(FileDescriptor& file);
// A connection made or ended: no holds, no LOCKs, no transaction, the synchronous commit on.
void sharing_reset();

}  // namespace tolveca::pgsql
