// The database driver's operations (pg_driver.h).
#include "pgsql/pg_driver.h"

#include <cstdlib>
#include <map>
#include <memory>

#include "engine/errors.h"
#include "engine/file_control_block.h"
#include "pgsql/pg_session.h"
#include "pgsql/record_codec.h"
#include "pgsql/table_layout.h"

namespace tolveca::pgsql {

namespace {

struct DriverState {
  PgSession session;
  std::set<std::string> date_fields;
  std::map<const FileDescriptor*, TableLayout> open_tables;  // the layout of every open file
};

DriverState& state() {
  static DriverState s;
  return s;
}

using Args = const DriverArgs&;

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

int32_t create_table(uint16_t, FileDescriptor& file, Args) {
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
                           " DO UPDATE SET \"fingerprint\" = EXCLUDED.\"fingerprint\"",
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

int32_t open_table(uint16_t, FileDescriptor& file, Args a) {
  PgSession& s = state().session;
  if (!s.connected()) return kAccessDenied;
  auto fcb = std::make_unique<FileControlBlock>();
  TableLayout layout;
  if (int r = layout_of(*fcb, file, &layout); r != 0) return r;
  std::string fingerprint;
  bool failed = false;
  if (!stored_fingerprint(layout.table, &fingerprint, &failed)) return failed ? kAccessDenied : kFileNotFound;
  if (fingerprint != layout.fingerprint) return kInvalidRecordDeclaration;
  fcb->driver = &pg_file_driver();
  fcb->open_mode = a.number;
  fcb->order_key = -1;
  fcb->start_key = -1;
  if ((a.number & 0x70) == platform::kDenyNone) fcb->state |= kStateShared;
  if ((a.number & 0x03) == platform::kAccessRead) fcb->state |= kStateReadOnly;
  state().open_tables[&file] = std::move(layout);
  file.control_block = fcb.release();
  note_file_keys(file);
  return 0;
}

int32_t close_table(uint16_t, FileDescriptor& file, Args) {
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

int32_t records_of_table(uint16_t, FileDescriptor& file, Args) {
  const TableLayout& t = state().open_tables.at(&file);
  return count_rows("records_" + t.table, "SELECT count(*) FROM " + quote_identifier(t.table));
}

// RECORDS(key): the rows that the key's index holds (an optional key leaves out the null ones); 0
// for a key of another file.
int32_t records_of_index(uint16_t, FileDescriptor& file, Args a) {
  const TableLayout& t = state().open_tables.at(&file);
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
  fcb.state &= ~(kStateCurrent | kStateHoldArmed);
  fcb.record_number = 0;
}

// GET(file, pointer): the record of that record number, made current; 35 when there is none.
int32_t get_by_pointer(uint16_t, FileDescriptor& file, Args a) {
  FileControlBlock& fcb = *file.control_block;
  const TableLayout& t = state().open_tables.at(&file);
  if (a.number <= 0) {
    forget_current(fcb);
    return kRecordNotFound;
  }
  PgSession& s = state().session;
  const std::string name = "get_" + t.table;
  std::string error;
  if (!s.prepare(name, "SELECT " + column_list(t) + " FROM " + quote_identifier(t.table) +
                           " WHERE \"record_number\" = $1", &error))
    return kAccessDenied;
  PgResult r = s.run_prepared(name, {std::to_string(a.number)});
  int result = !r.ok ? kAccessDenied : r.rows.empty() ? kRecordNotFound : 0;
  if (result == 0)
    result = record_from_row(t, fcb.fields, r.rows[0], static_cast<uint8_t*>(file.record_buffer));
  if (result != 0) {
    forget_current(fcb);
    return result;
  }
  fcb.state |= kStateCurrent;
  fcb.record_number = static_cast<uint32_t>(a.number);
  return 0;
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
  return t;
}

constexpr FileDriverTable kDatabase = make_table();

}  // namespace

bool pg_driver_connect(const std::string& connection, const std::set<std::string>& date_fields,
                       std::string* error) {
  state().date_fields = date_fields;
  return state().session.connect(connection, error);
}

void pg_driver_disconnect() { state().session.disconnect(); }

const FileDriverTable& pg_file_driver() { return kDatabase; }

}  // namespace tolveca::pgsql
