// The database driver's file maintenance: EMPTY, PACK and BUILD of a table, and COPY, RENAME and
// REMOVE of a closed file's table with its catalogue row (pg_driver_internal.h). Each runs as one
// SQL transaction (a savepoint inside one that is open), so that it is done whole or not at all.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <string>

#include "engine/errors.h"
#include "engine/file_control_block.h"
#include "pgsql/pg_driver.h"
#include "pgsql/pg_driver_internal.h"
#include "pgsql/record_codec.h"
#include "platform/dos_file.h"

namespace tolveca::pgsql {

namespace {

constexpr const char* kSavepoint = "\"tolveca_maintain\"";

// Runs `body` (0 or an error code) in one transaction, rolled back whole when it fails; 5 when the
// server refuses the transaction itself.
int in_one_transaction(const std::function<int(PgSession&)>& body) {
  PgSession& s = state().session;
  const bool nested = s.in_transaction();
  if (!s.run(nested ? std::string("SAVEPOINT ") + kSavepoint : "BEGIN").ok) return kAccessDenied;
  int r = body(s);
  if (r != 0) {
    if (nested) {
      s.run(std::string("ROLLBACK TO SAVEPOINT ") + kSavepoint);
      s.run(std::string("RELEASE SAVEPOINT ") + kSavepoint);
    } else {
      s.run("ROLLBACK");
    }
    return r;
  }
  if (!s.run(nested ? std::string("RELEASE SAVEPOINT ") + kSavepoint : "COMMIT").ok) return kAccessDenied;
  return 0;
}

// Statements of the body: 0, or 5 when one fails.
int run_all(PgSession& s, const std::vector<std::string>& statements) {
  for (const std::string& sql : statements)
    if (!s.run(sql).ok) return kAccessDenied;
  return 0;
}
int run_one(const std::string& name, const std::string& sql, const std::vector<PgValue>& parameters) {
  return run_statement(name, sql, parameters).ok ? 0 : kAccessDenied;
}

std::string catalogue() { return quote_identifier(kCatalogueTable); }

// The table that a COPY or RENAME names: the file name of the DOS path without its directory and
// extension, in lower case as the tables are named; "" when the path has no file name.
std::string table_named(std::string_view path) {
  const size_t slash = path.find_last_of("\\/:");
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  path = path.substr(0, path.find('.'));
  std::string out;
  for (char c : path)
    if (c != ' ') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The layout of the closed file, and whether its table is in the catalogue: 0, 2 when it is not, 5
// when the server does not answer.
int closed_table(const FileDescriptor& file, TableLayout* layout, std::string* fingerprint) {
  if (!state().session.connected()) return kAccessDenied;
  FileControlBlock fcb;
  if (int r = layout_of(fcb, file, layout); r != 0) return r;
  bool failed = false;
  if (!stored_fingerprint(layout->table, fingerprint, &failed)) return failed ? kAccessDenied : kFileNotFound;
  return 0;
}

// Whether a table or a catalogue row of that name exists; *failed when the server did not answer.
bool table_exists(const std::string& table, bool* failed) {
  PgResult r = run_statement("table_exists",
                             "SELECT to_regclass(quote_ident($1)) IS NOT NULL OR EXISTS (SELECT 1 FROM " + catalogue() +
                                 " WHERE \"table_name\" = $1)",
                             {table});
  *failed = !r.ok || r.rows.empty();
  return !*failed && r.rows[0][0].value_or("f") == "t";
}

// The layout of the same file as the table `table`: its indexes named after it.
TableLayout renamed_layout(const TableLayout& of, const std::string& table) {
  TableLayout t = of;
  for (IndexLayout& index : t.indexes) index.name = table + index.name.substr(of.table.size());
  t.table = table;
  return t;
}

// An open file's state after its records were renumbered: no current record, no sequence.
void forget_sequence(FileDescriptor& file, OpenTable& open) {
  FileControlBlock& fcb = *file.control_block;
  forget_current(fcb);
  open.sequence = KeySequence{};
  fcb.order_key = -1;
  fcb.start_key = -1;
  fcb.sequence_started = false;
  fcb.state &= ~(kStateBeginning | kStateEnd);
}

// PACK: the rows numbered again from 1 in the order of their record numbers, as the record files
// copy their records over the deleted ones; the numbering and the deleted chain start again.
int pack_rows(PgSession&, const TableLayout& t, bool* renumbered) {
  const std::string table = quote_identifier(t.table);
  PgResult counts = run_statement("pack_count_" + t.table,
                                  "SELECT (SELECT count(*) FROM " + table + ") <> \"records\" FROM " + catalogue() +
                                      " WHERE \"table_name\" = $1",
                                  {t.table});
  if (!counts.ok || counts.rows.empty()) return kAccessDenied;
  *renumbered = counts.rows[0][0].value_or("f") == "t";
  if (!*renumbered) return 0;
  // Through the negative numbers, so that no number is held twice on the way.
  if (int r = run_one("pack_away_" + t.table, "UPDATE " + table + " SET \"record_number\" = -\"record_number\"", {});
      r != 0)
    return r;
  if (int r = run_one("pack_number_" + t.table,
                      "UPDATE " + table + " SET \"record_number\" = \"n\".\"number\" FROM (SELECT \"record_number\","
                                          " row_number() OVER (ORDER BY \"record_number\" DESC) AS \"number\" FROM " +
                          table + ") AS \"n\" WHERE " + table + ".\"record_number\" = \"n\".\"record_number\"",
                      {});
      r != 0)
    return r;
  return run_one("pack_catalogue_" + t.table,
                 "UPDATE " + catalogue() + " SET \"records\" = (SELECT count(*) FROM " + table +
                     "), \"deleted_chain\" = '{}' WHERE \"table_name\" = $1",
                 {t.table});
}

// BUILD's rebuild of the key columns (of key `only`, or of every key for -1) from the readable
// columns, with the collating sequence in force: rows whose readable columns another program
// changed, or stored under another collating sequence, walk in the right place again. 36 for a row
// that its record cannot hold, 40 for a value that a key without duplicates then holds twice.
int rebuild_key_columns(FileDescriptor& file, OpenTable& open, int only) {
  const TableLayout& t = open.layout;
  std::vector<std::string> keys;
  std::vector<size_t> rebuilt;
  std::string set;
  for (size_t i = 0; i < t.indexes.size(); ++i) {
    keys.push_back(quote_identifier(t.indexes[i].key_column));
    if (only >= 0 && i != static_cast<size_t>(only)) continue;
    rebuilt.push_back(i);
    set += (set.empty() ? "" : ", ") + keys[i] + " = $" + std::to_string(rebuilt.size() + 1) + "::bytea";
  }
  PgResult rows = run_statement("build_rows_" + t.table,
                                select_rows(t) + ", " + joined(keys) + " FROM " + quote_identifier(t.table), {});
  if (!rows.ok) return kAccessDenied;
  const std::string update = "UPDATE " + quote_identifier(t.table) + " SET " + set + " WHERE \"record_number\" = $1";
  std::vector<uint8_t> record(file.record_length);
  for (std::vector<PgValue>& row : rows.rows) {
    const std::vector<PgValue> stored(row.end() - static_cast<std::ptrdiff_t>(keys.size()), row.end());
    row.resize(row.size() - keys.size());
    std::vector<PgValue> parameters{row.back()};  // the record number
    row.resize(row.size() - 2);
    std::fill(record.begin(), record.end(), uint8_t{0});
    if (int r = record_from_row(t, file.control_block->fields, row, record.data()); r != 0) return r;
    bool changed = false;
    for (size_t i : rebuilt) {
      PgValue value = key_value(open, i, record.data());
      changed = changed || value != stored[i];
      parameters.push_back(std::move(value));
    }
    if (!changed) continue;
    PgResult r = run_statement("build_key_" + std::to_string(only) + "_" + t.table, update, parameters);
    if (!r.ok) return change_failure(r);
  }
  return 0;
}

}  // namespace

// EMPTY and PACK need the file to themselves (63 while it is shared, 56 inside a LOGOUT, 5 when it
// is open for reading). EMPTY removes every row and starts the numbering again.
int32_t empty_or_pack(uint16_t op, FileDescriptor& file, Args) {
  FileControlBlock& fcb = *file.control_block;
  if (fcb.state & kStateShared) return kExclusiveAccessRequired;
  if (fcb.state & kStateLogout) return kLogoutAlreadyActive;
  if (fcb.state & kStateReadOnly) return kAccessDenied;
  OpenTable& open = state().open_tables.at(&file);
  const TableLayout& t = open.layout;
  bool renumbered = false;
  int r = in_one_transaction([&](PgSession& s) {
    if (op == kOpPack) return pack_rows(s, t, &renumbered);
    if (int e = run_one("empty_rows_" + t.table, "DELETE FROM " + quote_identifier(t.table), {}); e != 0) return e;
    return run_one("empty_catalogue",
                   "UPDATE " + catalogue() + " SET \"records\" = 0, \"deleted_chain\" = '{}' WHERE \"table_name\" = $1",
                   {t.table});
  });
  forget_current(fcb);
  drop_ahead(open.sequence);
  if (renumbered && r == 0) forget_sequence(file, open);
  return r;
}

// BUILD(file), BUILD(key) and BUILD(index, parts): the key columns of the table (of the key) made
// again from the readable columns and the indexes rebuilt, for a closed file after opening it as
// the record files do. 63 while the file is shared without a LOCK,
// 56 inside a LOGOUT, 38 for a key of another file, 5 for a file open for reading. The current
// record is dropped.
int32_t build(uint16_t op, FileDescriptor& file, Args a) {
  const bool opened = file.control_block == nullptr;
  if (opened) {
    DriverArgs mode;
    mode.number = platform::kAccessReadWrite | platform::kDenyWrite;
    if (int32_t r = pg_file_driver().operations[kOpOpen](kOpOpen, file, mode); r != 0) return r;
  }
  FileControlBlock& fcb = *file.control_block;
  OpenTable& open = state().open_tables.at(&file);
  const int i = index_of_key(file, a.key);
  int r = 0;
  if ((fcb.state & kStateShared) && !(fcb.state & kStateLocked)) r = kExclusiveAccessRequired;
  else if (fcb.state & kStateLogout) r = kLogoutAlreadyActive;
  else if (op != kOpBuildFile && i < 0) r = kInvalidKeyFile;
  else if (fcb.state & kStateReadOnly) r = kAccessDenied;
  if (r == 0) {
    const std::string what = op == kOpBuildFile
                                 ? "TABLE " + quote_identifier(open.layout.table)
                                 : "INDEX " + quote_identifier(open.layout.indexes[static_cast<size_t>(i)].name);
    r = in_one_transaction([&](PgSession& s) {
      if (int e = rebuild_key_columns(file, open, op == kOpBuildFile ? -1 : i); e != 0) return e;
      return run_all(s, {"REINDEX " + what});
    });
    forget_current(fcb);
    drop_ahead(open.sequence);
  }
  if (opened) pg_file_driver().operations[kOpClose](kOpClose, file, a);
  return r;
}

// COPY(file, name): the closed file's table copied to the table of the file `name`, which is made
// again when it exists; its catalogue row with it. As the record files report a DOS error: 302 for
// a file without a table, 303 for a name without a file name; 47 for a table of another layout.
int32_t copy_table(uint16_t, FileDescriptor& file, Args a) {
  TableLayout from;
  std::string fingerprint;
  if (int r = closed_table(file, &from, &fingerprint); r != 0) return r == kFileNotFound ? kCopyDosErrorBase + 2 : r;
  if (fingerprint != from.fingerprint) return kInvalidRecordDeclaration;
  const std::string target = table_named(a.text);
  if (target.empty()) return kCopyDosErrorBase + 3;
  if (target == from.table) return kCopyDosErrorBase + 5;
  const TableLayout to = renamed_layout(from, target);
  return in_one_transaction([&](PgSession& s) {
    if (int r = run_all(s, create_statements(to)); r != 0) return r;
    if (!s.run("INSERT INTO " + quote_identifier(to.table) + " SELECT * FROM " + quote_identifier(from.table)).ok)
      return kAccessDenied;
    return run_one("catalogue_copy",
                   "INSERT INTO " + catalogue() + " (\"table_name\", \"fingerprint\", \"records\", \"deleted_chain\")"
                   " SELECT $2, \"fingerprint\", \"records\", \"deleted_chain\" FROM " + catalogue() +
                   " WHERE \"table_name\" = $1 ON CONFLICT (\"table_name\") DO UPDATE SET"
                   " \"fingerprint\" = EXCLUDED.\"fingerprint\", \"records\" = EXCLUDED.\"records\","
                   " \"deleted_chain\" = EXCLUDED.\"deleted_chain\"",
                   {from.table, to.table});
  });
}

// RENAME(file, name): the closed file's table, its indexes and its catalogue row take the name of
// the file `name`. 302 for a file without a table, 303 for a name without a file name, 305 when
// the new name has a table already.
int32_t rename_table(uint16_t, FileDescriptor& file, Args a) {
  TableLayout from;
  std::string fingerprint;
  if (int r = closed_table(file, &from, &fingerprint); r != 0) return r == kFileNotFound ? kCopyDosErrorBase + 2 : r;
  const std::string target = table_named(a.text);
  if (target.empty()) return kCopyDosErrorBase + 3;
  bool failed = false;
  if (table_exists(target, &failed)) return kCopyDosErrorBase + 5;
  if (failed) return kAccessDenied;
  const TableLayout to = renamed_layout(from, target);
  std::vector<std::string> statements{"ALTER TABLE " + quote_identifier(from.table) + " RENAME TO " +
                                      quote_identifier(to.table)};
  for (size_t i = 0; i < from.indexes.size(); ++i)
    statements.push_back("ALTER INDEX IF EXISTS " + quote_identifier(from.indexes[i].name) + " RENAME TO " +
                         quote_identifier(to.indexes[i].name));
  return in_one_transaction([&](PgSession& s) {
    if (int r = run_all(s, statements); r != 0) return r;
    return run_one("catalogue_rename",
                   "UPDATE " + catalogue() + " SET \"table_name\" = $2 WHERE \"table_name\" = $1",
                   {from.table, to.table});
  });
}

// REMOVE(file): the closed file's table and its catalogue row; 2 for a file without a table.
int32_t remove_table(uint16_t, FileDescriptor& file, Args) {
  TableLayout t;
  std::string fingerprint;
  if (int r = closed_table(file, &t, &fingerprint); r != 0) return r;
  return in_one_transaction([&](PgSession& s) {
    if (int r = run_all(s, {"DROP TABLE " + quote_identifier(t.table)}); r != 0) return r;
    return run_one("catalogue_remove", "DELETE FROM " + catalogue() + " WHERE \"table_name\" = $1", {t.table});
  });
}

}  // namespace tolveca::pgsql
