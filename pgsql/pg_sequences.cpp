// The database driver's sequences in record order, the SET and RESET forms that start a sequence
// at a position, SKIP, and the functions of the current record's place: POSITION, POINTER(key),
// DUPLICATE, NAME and BYTES (pg_driver_internal.h).
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/errors.h"
#include "engine/file_control_block.h"
#include "engine/key_file.h"
#include "pgsql/pg_driver.h"
#include "pgsql/pg_driver_internal.h"

namespace tolveca::pgsql {

namespace {

// Past every record number (they are 32 bits).
constexpr int64_t kPastEveryRecord = int64_t{1} << 32;

uint32_t le32(std::string_view text) {
  uint8_t b[4] = {0, 0, 0, 0};
  std::memcpy(b, text.data(), std::min<size_t>(4, text.size()));
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

uint32_t record_number_of(const PgValue& value) {
  return static_cast<uint32_t>(std::strtoul(value.value_or("0").c_str(), nullptr, 10));
}

// The entry of `record` (record number `number`) in key i, as the key file holds it: the record
// number, 4 bytes from the lowest, then the key bytes. False where an optional key has none.
bool key_entry_of(const OpenTable& open, size_t i, const uint8_t* record, uint32_t number, std::string* entry) {
  const KeyControlBlock& k = *open.keys[i];
  entry->assign(k.key_length + 4u, '\0');
  const bool has = make_key_entry(k, record, number, reinterpret_cast<uint8_t*>(entry->data()));
  return has || !open.layout.indexes[i].optional;
}

// The current record's entry in key i (as it was read or written); false when there is no current
// record or it has no entry in the key.
bool current_entry(const FileDescriptor& file, const OpenTable& open, int i, std::string* entry) {
  const FileControlBlock& fcb = *file.control_block;
  if (i < 0 || !(fcb.state & kStateCurrent) || fcb.record_number == 0 ||
      open.current_record.size() != file.record_length)
    return false;
  return key_entry_of(open, static_cast<size_t>(i), open.current_record.data(), fcb.record_number, entry);
}

// " WHERE " and the rows that the index holds and `condition`; "" when both are empty.
std::string where(const IndexLayout& index, const std::string& condition) {
  std::string out = index.holds;
  if (!condition.empty()) out += (out.empty() ? "" : " AND ") + condition;
  return out.empty() ? "" : " WHERE " + out;
}

// ---- Record order ----------------------------------------------------------------------------

// A sequence in record order starts at record `start` (0: the lowest for NEXT, the highest for
// PREVIOUS), with no key sequence.
void start_in_record_order(FileDescriptor& file, OpenTable& open, uint16_t op, uint32_t start, bool empty) {
  open.sequence = KeySequence{};
  start_record_order(*file.control_block, op, start, empty);
}

// Fetches the rows ahead in record order: before the first step from the start record itself,
// then from past the record read last.
bool fetch_records(FileDescriptor& file, OpenTable& open, int direction) {
  const FileControlBlock& fcb = *file.control_block;
  KeySequence& q = open.sequence;
  const TableLayout& t = open.layout;
  const bool forward = direction > 0;
  int64_t bound = fcb.sequence_position;
  if (!fcb.sequence_started) bound = bound == 0 ? (forward ? 0 : kPastEveryRecord) : bound + (forward ? -1 : 1);
  PgResult r = run_statement(std::string(forward ? "order_next_" : "order_previous_") + t.table,
                             select_rows(t) + " FROM " + quote_identifier(t.table) + " WHERE \"record_number\" " +
                                 (forward ? ">" : "<") + " $1::bigint ORDER BY \"record_number\"" +
                                 (forward ? "" : " DESC") + " LIMIT " + std::to_string(kSequenceBatch),
                             {std::to_string(bound)});
  drop_ahead(q);
  q.direction = direction;
  if (!r.ok) return false;
  q.complete = r.rows.size() < kSequenceBatch;
  q.ahead = std::move(r.rows);
  return true;
}

// NEXT (+1) and PREVIOUS (-1) in record order: the record after (before) the one read last, or
// from the start before the first step. Running out sets the end (beginning) mark and drops the
// current record; the sequence keeps its place, so a turn goes back from the record read last. The
// mark is set too on reading the highest record forward, the lowest backward.
int record_order_step(FileDescriptor& file, OpenTable& open, int direction) {
  FileControlBlock& fcb = *file.control_block;
  KeySequence& q = open.sequence;
  const uint16_t mark = direction > 0 ? kStateEnd : kStateBeginning;
  int result = 0;
  if (!rows_ahead(q, direction) && !(q.direction == direction && q.complete) &&
      !fetch_records(file, open, direction))
    result = kAccessDenied;
  else if (!rows_ahead(q, direction)) result = kRecordNotAvailable;
  if (result != 0) {
    if (result == kRecordNotAvailable) fcb.state |= mark;
    forget_current(fcb);
    return result;
  }
  if (int r = take_row(file, open, q.ahead[q.next++]); r != 0) return r;
  fcb.sequence_started = true;
  fcb.sequence_position = fcb.record_number;
  if (q.next == q.ahead.size() && (q.complete || (fetch_records(file, open, direction) && q.ahead.empty())))
    fcb.state |= mark;
  return 0;
}

}  // namespace

// Keeps the record that has just become current, for the entries that POSITION(key) gives.
void note_current_record(const FileDescriptor& file, OpenTable& open) {
  const auto* record = static_cast<const uint8_t*>(file.record_buffer);
  open.current_record.assign(record, record + file.record_length);
}

// SET(file), SET(file, pointer) and RESET(file, position): a sequence in record order from the
// lowest (highest) record, or from that record number (a negative one as none).
int32_t set_file(uint16_t op, FileDescriptor& file, Args a) {
  OpenTable& open = state().open_tables.at(&file);
  int32_t start = op == kOpSetFilePointer ? a.number : op == kOpResetFile ? static_cast<int32_t>(le32(a.text)) : 0;
  const TableLayout& t = open.layout;
  start_in_record_order(file, open, op, start < 0 ? 0u : static_cast<uint32_t>(start),
                     none_in(t, "empty_" + t.table, ""));
  return 0;
}

// SET(file, key): a sequence in record order from the record of the key's first entry at or after
// the key value in the record buffer; with none, past every record (the end mark set). 35 for a
// key of another file.
int32_t set_file_key(uint16_t op, FileDescriptor& file, Args a) {
  OpenTable& open = state().open_tables.at(&file);
  const int i = index_of_key(file, a.key);
  if (i < 0) return kRecordNotFound;
  const TableLayout& t = open.layout;
  const IndexLayout& index = t.indexes[static_cast<size_t>(i)];
  std::string entry;
  key_entry_of(open, static_cast<size_t>(i), static_cast<const uint8_t*>(file.record_buffer), 0, &entry);
  const std::string table = quote_identifier(t.table);
  PgResult r = run_statement(
      "order_from_" + index.name,
      "SELECT (SELECT \"record_number\" FROM " + table +
          where(index, quote_identifier(index.key_column) + " >= $1::bytea") + key_order(index) +
          " LIMIT 1), (SELECT coalesce(max(\"record_number\"), 0) FROM " + table + ")",
      {key_column_text(entry.substr(4))});
  if (!r.ok || r.rows.empty()) return kAccessDenied;
  const uint32_t highest = record_number_of(r.rows[0][1]);
  const bool found = r.rows[0][0].has_value();
  start_in_record_order(file, open, op, found ? record_number_of(r.rows[0][0]) : highest + 1, highest == 0);
  if (!found) file.control_block->state |= kStateEnd;
  return 0;
}

// SET(key, position) and RESET(key, position): a sequence of the key from its position-th entry
// (from 1; beyond the last, NEXT runs out at once and PREVIOUS starts at the last), or from the
// entry that POSITION(key) gave (record number, then key bytes; a shorter text is taken with zero
// bytes after it). 35 for a key of another file.
int32_t set_key_at(uint16_t op, FileDescriptor& file, Args a) {
  // SET(key) makes the sequence; its start is then put where the position says.
  if (int32_t r = pg_file_driver().operations[kOpSetKey](kOpSetKey, file, a); r != 0) return r;
  OpenTable& open = state().open_tables.at(&file);
  KeySequence& q = open.sequence;
  const IndexLayout& index = open.layout.indexes[static_cast<size_t>(q.key)];
  const size_t key_length = open.keys[static_cast<size_t>(q.key)]->key_length;
  file.control_block->set_opcode = op;
  q.from_end = false;
  if (op == kOpResetKey) {
    std::string entry(key_length + 4, '\0');
    std::memcpy(entry.data(), a.text.data(), std::min(a.text.size(), entry.size()));
    q.start_record = le32(entry);
    q.start_key = key_column_text(entry.substr(4));
    return 0;
  }
  PgResult r = run_statement("position_at_" + index.name,
                             "SELECT " + quote_identifier(index.key_column) + ", \"record_number\" FROM " +
                                 quote_identifier(open.layout.table) + where(index, "") + key_order(index) +
                                 " LIMIT 1 OFFSET $1::bigint - 1",
                             {std::to_string(std::max(a.number, int32_t{1}))});
  if (!r.ok) return kAccessDenied;
  if (r.rows.empty()) {
    q.start_key = bytea_text(std::string(4 * key_length + 8, '\xff'));
    q.start_record = kPastEveryRecord - 1;
  } else {
    q.start_key = r.rows[0][0].value_or("");
    q.start_record = record_number_of(r.rows[0][1]);
  }
  return 0;
}

int32_t next_or_previous(uint16_t op, FileDescriptor& file, Args a) {
  if (file.control_block->order_key != 0) return step(op, file, a);
  return record_order_step(file, state().open_tables.at(&file), op == kOpNext ? +1 : -1);
}

// EOF and BOF in record order: 1 on an empty file and once the mark is set.
int32_t sequence_end_mark(uint16_t op, FileDescriptor& file, Args a) {
  const FileControlBlock& fcb = *file.control_block;
  if (fcb.order_key != 0) return end_mark(op, file, a);
  const OpenTable& open = state().open_tables.at(&file);
  const KeySequence& q = open.sequence;
  if (q.next >= q.ahead.size() && none_in(open.layout, "empty_" + open.layout.table, "")) return 1;
  return (fcb.state & (op == kOpEof ? kStateEnd : kStateBeginning)) ? 1 : 0;
}

// SKIP(count): count steps of the sequence forward (backward for a negative count) as NEXT
// (PREVIOUS) makes them, the record buffer, the current record and an armed hold left as they
// were; 33 when the sequence runs out on the way (its mark set) or no SET was made.
int32_t skip_records(uint16_t, FileDescriptor& file, Args a) {
  FileControlBlock& fcb = *file.control_block;
  if (fcb.order_key < 0) return kRecordNotAvailable;
  OpenTable& open = state().open_tables.at(&file);
  const auto* buffer = static_cast<const uint8_t*>(file.record_buffer);
  const std::vector<uint8_t> record(buffer, buffer + file.record_length), current = open.current_record;
  const std::string row_version = open.row_version;
  const uint32_t number = fcb.record_number;
  const uint16_t kept = fcb.state & (kStateCurrent | kStateHoldArmed);
  fcb.state &= ~kStateHoldArmed;
  const uint16_t op = a.number < 0 ? kOpPrevious : kOpNext;
  const int64_t steps = a.number < 0 ? -int64_t{a.number} : a.number;
  int32_t r = 0;
  for (int64_t i = 0; i < steps && r == 0; ++i) r = next_or_previous(op, file, a);
  std::memcpy(file.record_buffer, record.data(), record.size());
  open.current_record = current;
  open.row_version = row_version;
  fcb.record_number = number;
  fcb.state = static_cast<uint16_t>((fcb.state & ~(kStateCurrent | kStateHoldArmed)) | kept);
  return r;
}

// POINTER(file) and POSITION(file): the record files' answer, from the control block's front.
int32_t from_control_block(uint16_t op, FileDescriptor& file, Args a) {
  return record_file_driver().operations[op](op, file, a);
}

// POSITION(key): the current record's entry in the key; empty when there is none.
int32_t position_of_key(uint16_t, FileDescriptor& file, Args a) {
  ErrorState& es = error_state();
  es.string_result.clear();
  const OpenTable& open = state().open_tables.at(&file);
  std::string entry;
  if (current_entry(file, open, index_of_key(file, a.key), &entry)) es.string_result = std::move(entry);
  return 0;
}

// POINTER(key): the position of the current record's entry in the key, from 1; 0 when none.
int32_t pointer_of_key(uint16_t, FileDescriptor& file, Args a) {
  const OpenTable& open = state().open_tables.at(&file);
  const int i = index_of_key(file, a.key);
  std::string entry;
  if (!current_entry(file, open, i, &entry)) return 0;
  const IndexLayout& index = open.layout.indexes[static_cast<size_t>(i)];
  PgResult r = run_statement("pointer_" + index.name,
                             "SELECT count(*) FROM " + quote_identifier(open.layout.table) +
                                 where(index, "(" + quote_identifier(index.key_column) +
                                                  ", \"record_number\") <= ($1::bytea, $2::bigint)"),
                             {key_column_text(entry.substr(4)), std::to_string(file.control_block->record_number)});
  if (!r.ok || r.rows.empty()) return 0;
  return static_cast<int32_t>(record_number_of(r.rows[0][0]));
}

namespace {

// DUPLICATE of key i: 40 when another record holds the key value of the record buffer in a key
// without duplicates (the current record's own value is no duplicate); else 0.
int duplicate_in(const FileDescriptor& file, const OpenTable& open, int i) {
  const IndexLayout& index = open.layout.indexes[static_cast<size_t>(i)];
  if (!index.unique) return 0;
  std::string entry, own;
  if (!key_entry_of(open, static_cast<size_t>(i), static_cast<const uint8_t*>(file.record_buffer), 0, &entry))
    return 0;
  const FileControlBlock& fcb = *file.control_block;
  if ((fcb.state & kStateCurrent) && open.current_record.size() == file.record_length) {
    key_entry_of(open, static_cast<size_t>(i), open.current_record.data(), 0, &own);
    if (own == entry) return 0;
  }
  PgResult r = run_statement("duplicate_" + index.name,
                             "SELECT EXISTS (SELECT 1 FROM " + quote_identifier(open.layout.table) + " WHERE " +
                                 quote_identifier(index.key_column) + " = $1::bytea)",
                             {key_column_text(entry.substr(4))});
  if (!r.ok || r.rows.empty()) return kAccessDenied;
  return r.rows[0][0].value_or("f") == "t" ? kCreatesDuplicateKey : 0;
}

}  // namespace

// DUPLICATE(key) and DUPLICATE(file) (every key): 40 or 0; a key of another file gives 0.
int32_t duplicate_of(uint16_t op, FileDescriptor& file, Args a) {
  const OpenTable& open = state().open_tables.at(&file);
  if (op == kOpDuplicateKey) {
    const int i = index_of_key(file, a.key);
    return i < 0 ? 0 : duplicate_in(file, open, i);
  }
  for (int i = 0; i < file.key_count; ++i)
    if (int r = duplicate_in(file, open, i); r != 0) return r;
  return 0;
}

// NAME: of an open file its declared name, which names its table; of a closed one as the record
// files give it.
int32_t name_of_file(uint16_t op, FileDescriptor& file, Args a) {
  if (file.control_block == nullptr) return record_file_driver().operations[op](op, file, a);
  error_state().string_result = std::string(file.name_text());
  return 0;
}

// SEND: "REGISTER" names the driver (for the STOP window); the other commands are the record
// files' own (a hold's recovery wait: the server drops a dead program's holds with its session).
int32_t send_command(uint16_t, FileDescriptor&, Args a) {
  std::string command(a.text);
  for (char& c : command) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (command.find("REGISTER") != std::string::npos) error_state().string_result = "PostgreSQL";
  return 0;
}

// NOMEMO: marked as on the record files; a table keeps no memo file to leave alone.
int32_t no_memo(uint16_t, FileDescriptor& file, Args) {
  file.control_block->more |= kMoreNoMemo;
  return 0;
}

// BYTES: the record's length with a current record; else the bytes of the records the table holds.
int32_t bytes_of(uint16_t op, FileDescriptor& file, Args a) {
  if (file.control_block->state & kStateCurrent) return file.record_length;
  const int32_t rows = pg_file_driver().operations[kOpRecordsFile](op, file, a);
  return rows * static_cast<int32_t>(file.record_length);
}

}  // namespace tolveca::pgsql
