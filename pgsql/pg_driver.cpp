// The database driver's operations (pg_driver.h).
#include "pgsql/pg_driver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "engine/errors.h"
#include "engine/file_control_block.h"
#include "engine/key_file.h"
#include "pgsql/pg_driver_internal.h"
#include "pgsql/pg_session.h"
#include "pgsql/record_codec.h"
#include "pgsql/table_layout.h"
#include "values/texts.h"

namespace tolveca::pgsql {


// The layout of a file, from a field table made as OPEN makes it.
int layout_of(FileControlBlock& fcb, const FileDescriptor& file, TableLayout* layout) {
  build_driver_field_table(fcb, file);
  return table_layout(file, fcb.fields, state().date_fields, layout);
}

// The fingerprint the catalogue holds for `table`: false when there is none, or *failed when the
// server did not answer.
bool stored_fingerprint(const std::string& table, std::string* fingerprint, bool* failed) {
  PgSession& s = state().session;
  *failed = false;
  std::string error;
  if (!s.prepare("catalogue_find",
                 "SELECT \"fingerprint\" FROM " + quote_identifier(kCatalogueTable) +
                     " WHERE \"table_name\" = $1 AND to_regclass(quote_ident($1)) IS NOT NULL",
                 &error)) {
    // Before the first CREATE there is no catalogue at all: no file has a table.
    *failed = !s.connected();
    return false;
  }
  PgResult r = s.run_prepared("catalogue_find", {table});
  if (!r.ok) {
    *failed = true;
    return false;
  }
  if (r.rows.empty() || !r.rows[0][0]) return false;
  *fingerprint = *r.rows[0][0];
  return true;
}

static int32_t create_table(uint16_t, FileDescriptor& file, Args) {
  if (!(file.attributes & kFileMayBeCreated)) return kNoCreateAttribute;
  PgSession& s = state().session;
  if (!s.connected()) return kAccessDenied;
  FileControlBlock fcb;
  TableLayout layout;
  if (int r = layout_of(fcb, file, &layout); r != 0) return r;
  if (!s.run("BEGIN").ok) return kAccessDenied;
  bool ok = s.run(create_catalogue_statement()).ok;
  for (const std::string& sql : create_statements(layout))
    if (ok) ok = s.run(sql).ok;
  std::string error;
  ok = ok && s.prepare("catalogue_store",
                       "INSERT INTO " + quote_identifier(kCatalogueTable) +
                           " (\"table_name\", \"fingerprint\") VALUES ($1, $2) ON CONFLICT (\"table_name\")"
                           " DO UPDATE SET \"fingerprint\" = EXCLUDED.\"fingerprint\", \"records\" = 0,"
                           " \"deleted_chain\" = '{}'",
                       &error);
  ok = ok && s.run_prepared("catalogue_store", {layout.table, layout.fingerprint}).ok;
  if (!ok) {
    s.run("ROLLBACK");
    return kAccessDenied;
  }
  if (!s.run("COMMIT").ok) return kAccessDenied;
  note_file_keys(file);
  return 0;
}

static int32_t open_table(uint16_t, FileDescriptor& file, Args a) {
  PgSession& s = state().session;
  if (!s.connected()) return kAccessDenied;
  auto fcb = std::make_unique<FileControlBlock>();
  TableLayout layout;
  if (int r = layout_of(*fcb, file, &layout); r != 0) return r;
  std::string fingerprint;
  bool failed = false;
  if (!stored_fingerprint(layout.table, &fingerprint, &failed)) return failed ? kAccessDenied : kFileNotFound;
  if (fingerprint != layout.fingerprint) return kInvalidRecordDeclaration;
  OpenTable open;
  for (KeyDescriptor* k : file.keys()) {
    auto kcb = std::make_unique<KeyControlBlock>();
    kcb->declared_type = key_type_for_flags(k->flags);
    if (int r = resolve_key_components(fcb->fields, k->component_list(), *kcb); r != 0) return r;
    open.keys.push_back(std::move(kcb));
  }
  open.layout = std::move(layout);
  fcb->driver = &pg_file_driver();
  fcb->open_mode = a.number;
  fcb->order_key = -1;
  fcb->start_key = -1;
  if ((a.number & 0x70) == platform::kDenyNone) fcb->state |= kStateShared;
  if ((a.number & 0x03) == platform::kAccessRead) fcb->state |= kStateReadOnly;
  state().open_tables[&file] = std::move(open);
  file.control_block = fcb.release();
  note_file_keys(file);
  return 0;
}

static int32_t close_table(uint16_t, FileDescriptor& file, Args) {
  sharing_close(file);
  state().open_tables.erase(&file);
  delete file.control_block;
  file.control_block = nullptr;
  return 0;
}

// A count of rows, by a statement prepared once per table (and key); 0 when the server fails.
int32_t count_rows(const std::string& name, const std::string& sql) {
  PgSession& s = state().session;
  std::string error;
  if (!s.prepare(name, sql, &error)) return 0;
  PgResult r = s.run_prepared(name, {});
  if (!r.ok || r.rows.empty() || !r.rows[0][0]) return 0;
  return static_cast<int32_t>(std::strtol(r.rows[0][0]->c_str(), nullptr, 10));
}

static int32_t records_of_table(uint16_t, FileDescriptor& file, Args) {
  const TableLayout& t = state().open_tables.at(&file).layout;
  return count_rows("records_" + t.table, "SELECT count(*) FROM " + quote_identifier(t.table));
}

// RECORDS(key): the rows that the key's index holds (an optional key leaves out the null ones); 0
// for a key of another file.
static int32_t records_of_index(uint16_t, FileDescriptor& file, Args a) {
  const TableLayout& t = state().open_tables.at(&file).layout;
  for (int i = 0; i < file.key_count; ++i) {
    if (file.key_table[i] != a.key) continue;
    const IndexLayout& index = t.indexes[static_cast<size_t>(i)];
    std::string sql = "SELECT count(*) FROM " + quote_identifier(t.table);
    if (index.optional) sql += " WHERE " + index.holds;
    return count_rows("records_" + index.name, sql);
  }
  return 0;
}

// The columns of the table, quoted, separated by commas.
std::string column_list(const TableLayout& t) {
  std::string out;
  for (const ColumnLayout& c : t.columns) out += (out.empty() ? "" : ", ") + quote_identifier(c.name);
  return out;
}

void forget_current(FileControlBlock& fcb) {
  release_record_hold(fcb);
  fcb.state &= ~(kStateCurrent | kStateHoldArmed);
  fcb.record_number = 0;
}

// Bytes as a bytea parameter ("\x" and two hex digits a byte).
std::string bytea_text(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\\x";
  out.reserve(2 + 2 * bytes.size());
  for (char c : bytes) {
    auto b = static_cast<uint8_t>(c);
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// The key bytes of `record` in the file's key i, as the key file holds them (their collation
// ranks, closed by byte 1, while a collating sequence is set); null where an optional key holds
// no entry.
// Key bytes of the key file's form as the key column holds them.
std::string key_column_text(std::string bytes) {
  if (collating_sequence_set()) {
    bytes.push_back('\x01');
    bytes = collation_key(bytes);
  }
  return bytea_text(bytes);
}

PgValue key_value(const OpenTable& open, size_t i, const uint8_t* record) {
  const KeyControlBlock& k = *open.keys[i];
  std::vector<uint8_t> entry(k.key_length + 4u);
  if (!make_key_entry(k, record, 0, entry.data()) && open.layout.indexes[i].optional) return std::nullopt;
  return key_column_text(std::string(reinterpret_cast<const char*>(entry.data() + 4), k.key_length));
}

// Appends the values of the readable columns, then of the key columns, of `record`.
int row_parameters(const OpenTable& open, const std::vector<FieldTableEntry>& fields, const uint8_t* record,
                   std::vector<PgValue>* values) {
  std::vector<PgValue> row;
  if (int r = row_values(open.layout, fields, record, &row); r != 0) return r;
  values->insert(values->end(), row.begin(), row.end());
  for (size_t i = 0; i < open.keys.size(); ++i) values->push_back(key_value(open, i, record));
  return 0;
}

// The code of a change the server refused: a unique index is a key without duplicates.
int change_failure(const PgResult& r) { return r.sqlstate == "23505" ? kCreatesDuplicateKey : kAccessDenied; }

// Runs a statement prepared once under `name`.
PgResult run_statement(const std::string& name, const std::string& sql, const std::vector<PgValue>& parameters) {
  return run_statement(name, [&] { return sql; }, parameters);
}

PgResult run_statement(const std::string& name, const std::function<std::string()>& sql,
                       const std::vector<PgValue>& parameters) {
  PgSession& s = state().session;
  std::string error;
  PgResult r = s.is_prepared(name) || s.prepare(name, sql(), &error) ? s.run_prepared(name, parameters)
                                                                     : PgResult{false, "", error, {}};
  if (!r.ok) after_failed_statement();
  return r;
}

// The statement's start that reads rows: the table's columns, the row version, the record number.
std::string select_rows(const TableLayout& t) {
  return "SELECT " + column_list(t) + ", \"row_version\", \"record_number\"";
}

// Takes a row of select_rows (emptied) into the record buffer and makes it current; the current
// record is dropped on failure.
int take_row(FileDescriptor& file, OpenTable& open, std::vector<PgValue>& row) {
  FileControlBlock& fcb = *file.control_block;
  const uint32_t number = static_cast<uint32_t>(std::strtoul(row.back().value_or("0").c_str(), nullptr, 10));
  row.pop_back();
  open.row_version = std::move(row.back()).value_or("");
  row.pop_back();
  int result = record_from_row(open.layout, fcb.fields, row, static_cast<uint8_t*>(file.record_buffer));
  if (result != 0) {
    forget_current(fcb);
    return result;
  }
  fcb.record_number = number;
  fcb.state |= kStateCurrent;
  note_current_record(file, open);
  return take_hold(file, open);
}

// Reads the first row of a statement of select_rows into the record buffer and makes it current;
// 35 when there is none. The current record is dropped on failure.
int read_row(FileDescriptor& file, OpenTable& open, const std::string& name, const std::string& condition,
             const std::vector<PgValue>& parameters) {
  const TableLayout& t = open.layout;
  PgResult r = run_statement(
      name, [&] { return select_rows(t) + " FROM " + quote_identifier(t.table) + " " + condition; }, parameters);
  int result = !r.ok ? kAccessDenied : r.rows.empty() ? kRecordNotFound : 0;
  if (result != 0) {
    forget_current(*file.control_block);
    return result;
  }
  return take_row(file, open, r.rows[0]);
}

// GET(file, pointer): the record of that record number, made current; 35 when there is none.
static int32_t get_by_pointer(uint16_t, FileDescriptor& file, Args a) {
  OpenTable& open = state().open_tables.at(&file);
  if (a.number <= 0) {
    forget_current(*file.control_block);
    return kRecordNotFound;
  }
  return read_row(file, open, "get_" + open.layout.table, "WHERE \"record_number\" = $1",
                  {std::to_string(a.number)});
}

// The number of `key` among the keys of `file`, from 0; -1 for a key of another file.
int index_of_key(const FileDescriptor& file, const KeyDescriptor* key) {
  for (int i = 0; i < file.key_count; ++i)
    if (file.key_table[i] == key) return i;
  return -1;
}

// The ORDER BY of an index.
std::string key_order(const IndexLayout& index) {
  std::string out = " ORDER BY ";
  for (size_t i = 0; i < index.order.size(); ++i) out += (i ? ", " : "") + index.order[i];
  return out;
}

// GET(key): the first record (in key order) whose key equals the key value in the record buffer;
// GET(key, position): the position-th record of the key, from 1. 35 when there is none.
static int32_t get_by_key(uint16_t op, FileDescriptor& file, Args a) {
  OpenTable& open = state().open_tables.at(&file);
  const int i = index_of_key(file, a.key);
  if (i < 0 || (op == kOpGetKeyPosition && a.number < 1)) {
    forget_current(*file.control_block);
    return kRecordNotFound;
  }
  const IndexLayout& index = open.layout.indexes[static_cast<size_t>(i)];
  if (op == kOpGetKeyPosition)
    return read_row(file, open, "get_at_" + index.name,
                    (index.holds.empty() ? "" : "WHERE " + index.holds) + key_order(index) +
                        " LIMIT 1 OFFSET $1::bigint - 1",
                    {std::to_string(a.number)});
  PgValue value = key_value(open, static_cast<size_t>(i), static_cast<const uint8_t*>(file.record_buffer));
  if (!value) {  // no entry of an optional key is all zero or blank
    forget_current(*file.control_block);
    return kRecordNotFound;
  }
  return read_row(file, open, "get_key_" + index.name,
                  "WHERE " + quote_identifier(index.key_column) + " = $1::bytea" + key_order(index) + " LIMIT 1",
                  {value});
}

// GET by the order key is a read of the sequence: once started, it goes on from the entry read.
static int32_t get_by_key_in_sequence(uint16_t op, FileDescriptor& file, Args a) {
  int32_t r = get_by_key(op, file, a);
  OpenTable& open = state().open_tables.at(&file);
  KeySequence& q = open.sequence;
  if (r != 0 || !q.started || q.key != index_of_key(file, a.key)) return r;
  PgValue entry = key_value(open, static_cast<size_t>(q.key), static_cast<const uint8_t*>(file.record_buffer));
  if (!entry) return r;
  q.has_last = true;
  q.last_key = *entry;
  q.last_record = file.control_block->record_number;
  drop_ahead(q);
  return r;
}

// The casts of the row's parameters from $first on: readable columns, then key columns.
std::vector<std::string> parameter_casts(const TableLayout& t, int first) {
  std::vector<std::string> out;
  for (const ColumnLayout& c : t.columns) out.push_back("$" + std::to_string(first++) + "::" + c.sql_type);
  for (size_t i = 0; i < t.indexes.size(); ++i) out.push_back("$" + std::to_string(first++) + "::bytea");
  return out;
}

// The row's column names, readable then key columns, quoted.
std::vector<std::string> row_columns(const TableLayout& t) {
  std::vector<std::string> out;
  for (const ColumnLayout& c : t.columns) out.push_back(quote_identifier(c.name));
  for (const IndexLayout& index : t.indexes) out.push_back(quote_identifier(index.key_column));
  return out;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// ADD: a new row numbered as the record files number a new record (the last deleted one again for
// a file that reuses deleted records, else one past the highest ever given out), in the same
// statement that counts it, so that a refused row gives out no number. 40 for a key without
// duplicates that would be duplicated. The new row's version is the ADD's token (add_token).
static int32_t add_row(uint16_t, FileDescriptor& file, Args) {
  FileControlBlock& fcb = *file.control_block;
  if (fcb.state & kStateReadOnly) return kAccessDenied;
  if (int r = before_change(file, 0); r != 0) return r;
  OpenTable& open = state().open_tables.at(&file);
  const TableLayout& t = open.layout;
  std::vector<PgValue> values{t.table};
  if (int r = row_parameters(open, fcb.fields, static_cast<const uint8_t*>(file.record_buffer), &values); r != 0)
    return r;
  const std::string token = add_token();
  values.push_back(token);
  PgResult r = run_statement(
      "add_" + t.table,
      [&] {
        const std::string catalogue = quote_identifier(kCatalogueTable);
        const std::string reused = "cardinality(\"old\".\"deleted_chain\") > 0";
        return "WITH \"old\" AS (SELECT \"records\", \"deleted_chain\" FROM " + catalogue +
               " WHERE \"table_name\" = $1 FOR UPDATE), \"counted\" AS (UPDATE " + catalogue +
               " SET \"records\" = CASE WHEN " + reused + " THEN \"old\".\"records\" ELSE \"old\".\"records\" + 1 END," +
               " \"deleted_chain\" = \"old\".\"deleted_chain\"[1:cardinality(\"old\".\"deleted_chain\") - 1] FROM \"old\""
               " WHERE " + catalogue + ".\"table_name\" = $1 RETURNING CASE WHEN " + reused +
               " THEN \"old\".\"deleted_chain\"[cardinality(\"old\".\"deleted_chain\")] ELSE \"old\".\"records\" + 1 END"
               " AS \"number\") INSERT INTO " + quote_identifier(t.table) + " (\"record_number\", \"row_version\", " +
               joined(row_columns(t)) + ") SELECT \"number\", $" + std::to_string(values.size()) + "::bigint, " +
               joined(parameter_casts(t, 2)) +
               " FROM \"counted\" RETURNING \"record_number\"";
      },
      values);
  drop_ahead(open.sequence);
  if (!r.ok) return change_failure(r);
  if (r.rows.empty() || !r.rows[0][0]) return kAccessDenied;  // the table is in the catalogue no more
  fcb.record_number = static_cast<uint32_t>(std::strtoul(r.rows[0][0]->c_str(), nullptr, 10));
  fcb.state |= kStateCurrent;
  open.row_version = token;
  note_current_record(file, open);
  return 0;
}

// PUT and DELETE: the open table and the parameters that name the current row ($1 its record
// number, $2 the row version it was read with); 0, or why the current record may not be changed.
int current_row(FileDescriptor& file, OpenTable** open, std::vector<PgValue>* values) {
  const FileControlBlock& fcb = *file.control_block;
  if (fcb.state & kStateReadOnly) return kAccessDenied;
  if (!(fcb.state & kStateCurrent) || fcb.record_number == 0) return kRecordNotAvailable;
  if (int r = before_change(file, fcb.record_number); r != 0) return r;
  *open = &state().open_tables.at(&file);
  *values = {std::to_string(fcb.record_number), (*open)->row_version};
  return 0;
}

// PUT: the current row rewritten, its row version counted up. 40 as ADD gives it; 89 when another
// program changed or deleted the row since it was read (its change is never written over).
static int32_t put_row(uint16_t, FileDescriptor& file, Args) {
  FileControlBlock& fcb = *file.control_block;
  OpenTable* changed = nullptr;
  std::vector<PgValue> values;
  if (int r = current_row(file, &changed, &values); r != 0) return r;
  OpenTable& open = *changed;
  const TableLayout& t = open.layout;
  if (int r = row_parameters(open, fcb.fields, static_cast<const uint8_t*>(file.record_buffer), &values); r != 0)
    return r;
  std::vector<std::string> columns = row_columns(t), casts = parameter_casts(t, 3);
  std::string set;
  for (size_t i = 0; i < columns.size(); ++i) set += columns[i] + " = " + casts[i] + ", ";
  PgResult r = run_statement("put_" + t.table,
                             "UPDATE " + quote_identifier(t.table) + " SET " + set +
                                 "\"row_version\" = \"row_version\" + 1 WHERE \"record_number\" = $1 AND "
                                 "\"row_version\" = $2 RETURNING \"row_version\"",
                             values);
  drop_ahead(open.sequence);
  if (!r.ok) return change_failure(r);
  if (r.rows.empty() || !r.rows[0][0]) return kRecordChangedByAnotherStation;
  open.row_version = *r.rows[0][0];
  note_current_record(file, open);
  release_record_hold(fcb);  // PUT ends the hold, as its write clears the mark on the record files
  return 0;
}

// DELETE: the current row removed (its number put on the deleted chain of a file that reuses
// deleted records); 89 as PUT gives it. The record is current no more.
static int32_t delete_row(uint16_t, FileDescriptor& file, Args) {
  OpenTable* open = nullptr;
  std::vector<PgValue> values;
  if (int r = current_row(file, &open, &values); r != 0) return r;
  const TableLayout& t = open->layout;
  const bool reclaim = (file.attributes & kFileReclaim) != 0;
  std::string sql = "WITH \"gone\" AS (DELETE FROM " + quote_identifier(t.table) +
                    " WHERE \"record_number\" = $1 AND \"row_version\" = $2 RETURNING \"record_number\")";
  if (reclaim) {
    values.push_back(t.table);
    sql += ", \"chained\" AS (UPDATE " + quote_identifier(kCatalogueTable) +
           " SET \"deleted_chain\" = \"deleted_chain\" || \"gone\".\"record_number\" FROM \"gone\""
           " WHERE \"table_name\" = $3)";
  }
  PgResult r = run_statement("delete_" + t.table, sql + " SELECT count(*) FROM \"gone\"", values);
  drop_ahead(open->sequence);
  if (!r.ok) return kAccessDenied;
  if (r.rows.empty() || r.rows[0][0].value_or("0") == "0") return kRecordChangedByAnotherStation;
  forget_current(*file.control_block);
  return 0;
}

// ---- Sequences in key order ---------------------------------------------------------------------

// SET(key), SET(key, key) and SET(key, key, pointer): the sequence of the key starts at its first
// entry (NEXT) or its last (PREVIOUS); from the value that the start key's fields in the record
// buffer make (with the pointer, that value and record number), at the first entry at or after it
// (NEXT) or the last at or before it (PREVIOUS). The marks are cleared. 35 for a key of another
// file.
static int32_t set_key(uint16_t op, FileDescriptor& file, Args a) {
  OpenTable& open = state().open_tables.at(&file);
  FileControlBlock& fcb = *file.control_block;
  const int i = index_of_key(file, a.key);
  if (i < 0) return kRecordNotFound;
  const int source = a.key2 != nullptr ? index_of_key(file, a.key2) : i;
  if (source < 0) return kInvalidKeyFile;
  KeySequence q;
  q.key = i;
  q.from_end = op == kOpSetKey;
  if (op == kOpSetKeyKeyPointer) q.start_record = a.number < 1 ? 1 : a.number;
  if (!q.from_end) {
    // The start key's entry in the order key's length: cut, or filled with zero bytes.
    const KeyControlBlock& k = *open.keys[static_cast<size_t>(i)];
    const KeyControlBlock& s = *open.keys[static_cast<size_t>(source)];
    std::vector<uint8_t> entry(s.key_length + 4u);
    make_key_entry(s, static_cast<const uint8_t*>(file.record_buffer), 0, entry.data());
    std::string bytes(k.key_length, '\0');
    std::memcpy(bytes.data(), entry.data() + 4, std::min(k.key_length, s.key_length));
    q.start_key = key_column_text(std::move(bytes));
  }
  open.sequence = std::move(q);
  fcb.set_opcode = op;
  fcb.order_key = static_cast<int16_t>(i + 1);
  fcb.start_key = static_cast<int16_t>(i + 1);
  fcb.sequence_started = false;
  fcb.state &= ~(kStateBeginning | kStateEnd);
  return 0;
}

// Fetches the rows ahead of the sequence in `direction`: from the start of the SET on the first
// step (kSequenceFirstBatch rows), else from the last entry read (kSequenceBatch). The key column
// comes last in every row.
bool fetch_ahead(OpenTable& open, int direction) {
  KeySequence& q = open.sequence;
  const TableLayout& t = open.layout;
  const IndexLayout& index = t.indexes[static_cast<size_t>(q.key)];
  const bool forward = direction > 0;
  const bool from_first = q.from_end && !q.has_last;
  std::vector<PgValue> parameters;
  const size_t batch = q.has_last ? kSequenceBatch : kSequenceFirstBatch;
  if (!from_first) {
    // A start stands just before its entry (NEXT) or just after it (PREVIOUS); a start value
    // without a record number before its first equal entry or after its last.
    const bool from_start = !q.has_last;
    const int64_t start = forward ? q.start_record - 1 : q.start_record == 0 ? int64_t{1} << 32 : q.start_record + 1;
    parameters = {from_start ? q.start_key : q.last_key, std::to_string(from_start ? start : q.last_record)};
  }
  PgResult r = run_statement(
      "sequence_" + std::string(forward ? "next_" : "previous_") + std::to_string(batch) + "_" +
          (from_first ? "first_" : "") + index.name,
      [&] {
        const std::string key = quote_identifier(index.key_column);
        std::string order = " ORDER BY ";
        for (size_t i = 0; i < index.order.size(); ++i)
          order += (i ? ", " : "") + index.order[i] + (forward ? "" : " DESC");
        std::string condition = index.holds;
        if (!from_first)
          condition += (condition.empty() ? "" : " AND ") + std::string("(") + key + ", \"record_number\") " +
                       (forward ? ">" : "<") + " ($1::bytea, $2::bigint)";
        return select_rows(t) + ", " + key + " FROM " + quote_identifier(t.table) +
               (condition.empty() ? "" : " WHERE " + condition) + order + " LIMIT " + std::to_string(batch);
      },
      parameters);
  q.ahead.clear();
  q.next = 0;
  q.direction = direction;
  q.complete = false;
  if (!r.ok) return false;
  q.complete = r.rows.size() < batch;
  q.ahead = std::move(r.rows);
  return true;
}

bool rows_ahead(const KeySequence& q, int direction) {
  return q.direction == direction && q.next < q.ahead.size();
}

// NEXT (+1) and PREVIOUS (-1): the entry after (before) the last one read, its record read into
// the buffer. 33 when the sequence has run out (the end or beginning mark set, the current record
// dropped) or no SET was made; after a first step that found nothing, every step gives 33 until
// the next SET. The end mark is set on reading the last entry forward, the beginning mark on
// reading the first backward.
int32_t step(uint16_t op, FileDescriptor& file, Args) {
  OpenTable& open = state().open_tables.at(&file);
  FileControlBlock& fcb = *file.control_block;
  KeySequence& q = open.sequence;
  const int direction = op == kOpNext ? +1 : -1;
  if (q.key < 0) return kRecordNotAvailable;
  const bool first = !q.started;
  q.started = true;
  fcb.sequence_started = true;
  bool& mark = direction > 0 ? q.at_end : q.at_beginning;
  int result = 0;
  if (!first && !q.has_last) result = kRecordNotAvailable;
  else if (!rows_ahead(q, direction) && (q.direction != direction || !q.complete || first) &&
           !fetch_ahead(open, direction))
    result = kAccessDenied;
  else if (!rows_ahead(q, direction)) result = kRecordNotAvailable;
  if (result != 0) {
    if (result == kRecordNotAvailable) mark = true;
    forget_current(fcb);
    return result;
  }
  std::vector<PgValue>& row = q.ahead[q.next++];
  std::string entry = std::move(row.back()).value_or("");
  row.pop_back();
  if (int r = take_row(file, open, row); r != 0) return r;
  q.has_last = true;
  q.last_key = std::move(entry);
  q.last_record = fcb.record_number;
  // The last row ahead: the ones after it tell whether it is the key's last entry.
  if (q.next == q.ahead.size() && (q.complete || (fetch_ahead(open, direction) && q.ahead.empty()))) mark = true;
  return 0;
}

// A question whose answer is whether no row meets `condition` ("" for every row); true when the
// server does not answer, so that a loop on EOF ends.
bool none_in(const TableLayout& t, const std::string& name, const std::string& condition) {
  PgResult r = run_statement(name, "SELECT NOT EXISTS (SELECT 1 FROM " + quote_identifier(t.table) +
                                       (condition.empty() ? "" : " WHERE " + condition) + ")",
                             {});
  return !r.ok || r.rows.empty() || r.rows[0][0].value_or("t") == "t";
}

// EOF and BOF: 1 before the first SET, on an empty file, once the mark is set, and after a SET of
// an empty key; else 0.
int32_t end_mark(uint16_t op, FileDescriptor& file, Args) {
  OpenTable& open = state().open_tables.at(&file);
  const KeySequence& q = open.sequence;
  if (q.key < 0 || (op == kOpEof ? q.at_end : q.at_beginning)) return 1;
  if (q.next < q.ahead.size()) return 0;  // rows in hand: neither the file nor the key is empty
  const TableLayout& t = open.layout;
  if (q.started) return none_in(t, "empty_" + t.table, "") ? 1 : 0;
  const IndexLayout& index = t.indexes[static_cast<size_t>(q.key)];
  return none_in(t, "empty_" + index.name, index.holds) ? 1 : 0;
}

constexpr FileDriverTable make_table() {
  FileDriverTable t{"database", {}};
  t.operations[kOpCreate] = create_table;
  t.operations[kOpOpen] = open_table;
  t.operations[kOpShare] = open_table;
  t.operations[kOpClose] = close_table;
  t.operations[kOpRecordsFile] = records_of_table;
  t.operations[kOpRecordsKey] = records_of_index;
  t.operations[kOpGetPointer] = get_by_pointer;
  t.operations[kOpGetPointer2] = get_by_pointer;
  t.operations[kOpGetKey] = get_by_key_in_sequence;
  t.operations[kOpGetKeyPosition] = get_by_key_in_sequence;
  t.operations[kOpSetKey] = set_key;
  t.operations[kOpSetKeyKey] = set_key;
  t.operations[kOpSetKeyKeyPointer] = set_key;
  t.operations[kOpNext] = next_or_previous;
  t.operations[kOpPrevious] = next_or_previous;
  t.operations[kOpEof] = sequence_end_mark;
  t.operations[kOpBof] = sequence_end_mark;
  t.operations[kOpAdd] = add_row;
  t.operations[kOpAdd2] = add_row;
  t.operations[kOpAppend] = add_row;
  t.operations[kOpAppend2] = add_row;
  t.operations[kOpPut] = put_row;
  t.operations[kOpPut2] = put_row;
  t.operations[kOpPut3] = put_row;
  t.operations[kOpDelete] = delete_row;
  t.operations[kOpSetFile] = set_file;
  t.operations[kOpSetFilePointer] = set_file;
  t.operations[kOpResetFile] = set_file;
  t.operations[kOpSetFileKey] = set_file_key;
  t.operations[kOpSetKeyPosition] = set_key_at;
  t.operations[kOpResetKey] = set_key_at;
  t.operations[kOpSkip] = skip_records;
  t.operations[kOpPointerFile] = from_control_block;
  t.operations[kOpPositionFile] = from_control_block;
  t.operations[kOpPositionKey] = position_of_key;
  t.operations[kOpPointerKey] = pointer_of_key;
  t.operations[kOpDuplicateFile] = duplicate_of;
  t.operations[kOpDuplicateKey] = duplicate_of;
  t.operations[kOpName] = name_of_file;
  t.operations[kOpSend] = send_command;
  t.operations[kOpNoMemo] = no_memo;
  t.operations[kOpBytes] = bytes_of;
  t.operations[kOpEmpty] = empty_or_pack;
  t.operations[kOpPack] = empty_or_pack;
  t.operations[kOpBuildFile] = build;
  t.operations[kOpBuildKey] = build;
  t.operations[kOpBuildIndex] = build;
  t.operations[kOpCopy] = copy_table;
  t.operations[kOpRename] = rename_table;
  t.operations[kOpRemove] = remove_table;
  t.operations[kOpHold] = hold_file;
  t.operations[kOpHoldWait] = hold_file;
  t.operations[kOpRelease] = release_file;
  t.operations[kOpLock] = lock_file;
  t.operations[kOpLockWait] = lock_file;
  t.operations[kOpUnlock] = unlock_file;
  t.operations[kOpLogout] = logout_file;
  t.operations[kOpCommit] = commit_or_rollback;
  t.operations[kOpRollback] = commit_or_rollback;
  t.operations[kOpFlush] = flush_file;
  t.operations[kOpStream] = stream_file;
  t.operations[kOpBulk] = bulk_file;
  return t;
}

constexpr FileDriverTable kDatabase = make_table();

// The table the files run through: every operation of kDatabase under the guard.
static FileDriverTable guard_all(FileDriverTable t) {
  for (FileOperation& o : t.operations)
    if (o != nullptr) o = guarded;
  return t;
}

bool pg_driver_connect(const std::string& connection, const std::set<std::string>& date_fields,
                       std::string* error) {
  state().date_fields = date_fields;
  sharing_reset();
  return state().session.connect(connection, error);
}

void pg_driver_disconnect() {
  sharing_reset();
  state().session.disconnect();
}

const FileDriverTable& database_operations() { return kDatabase; }

const FileDriverTable& pg_file_driver() {
  static const FileDriverTable guarded_table = guard_all(kDatabase);
  return guarded_table;
}

}  // namespace tolveca::pgsql
