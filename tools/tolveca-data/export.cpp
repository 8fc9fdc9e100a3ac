// export --sqlite: every file of the directory into one SQLite database, for reports in SQL.
//
// One table per file, named after the file in lower case (cus, inv, itm, ivy, flag_header,
// flag_items), one column per field named after the field without its prefix, in lower case; the
// rowid is the record number. Column types:
//   BYTE, SHORT, USHORT, LONG, ULONG, DECIMAL without places    INTEGER
//   DECIMAL with places, PIDECIMAL                              NUMERIC (bound as the exact text)
//   FLOAT, REAL, BFLOAT4, BFLOAT8                               REAL
//   STRING, CSTRING, PSTRING, a text memo                       TEXT
//   dates and times (as dump shows them)                        TEXT, ISO 8601; NULL for none
// Each key becomes an index (unique where the key is, NOCASE on its texts where the key is
// case-insensitive, leaving out what an optional key leaves out). Two views join invoices with
// their customers and line items with their stock items.
//
// The database is written under a temporary name beside FILE and takes FILE's name in one rename
// when it is complete, so a failed export leaves any earlier database as it was.
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/dictionary/dictionary.h"
#include "engine/data_file.h"
#include "engine/errors.h"
#include "engine/statements.h"
#include "platform/ascii.h"
#include "platform/dos_file.h"
#include "tools/tolveca-data/data_tool.h"

namespace tolveca::data_tool {

namespace {

int usage(const std::string& text) { return command_usage("export", text); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// An SQL identifier in double quotes, a quote inside doubled.
std::string quoted(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string table_name(const FileDescriptor& file) { return lower(file.name_text()); }

std::string column_name(const Field& field) {
  size_t colon = field.name.find(':');
  return lower(colon == std::string::npos ? field.name : field.name.substr(colon + 1));
}

enum class Column { kInteger, kNumeric, kReal, kText };

Column column_of(const Field& f, const TextStyle& style) {
  if (is_calendar(f, style) || is_text(f)) return Column::kText;
  switch (f.type.code) {
    case TypeCode::Decimal:
      return f.type.places > 0 ? Column::kNumeric : Column::kInteger;
    case TypeCode::PIDecimal:
      return Column::kNumeric;
    case TypeCode::Float:
    case TypeCode::Real:
    case TypeCode::BFloat4:
    case TypeCode::BFloat8:
      return Column::kReal;
    default:
      return Column::kInteger;
  }
}

const char* sql_type(Column c) {
  switch (c) {
    case Column::kInteger:
      return "INTEGER";
    case Column::kNumeric:
      return "NUMERIC";
    case Column::kReal:
      return "REAL";
    case Column::kText:
      return "TEXT";
  }
  return "TEXT";
}

// The views: every column of the first file, then the second file's columns but the one it is
// joined on, each with a word in front.
struct View {
  const char* name;
  FileDescriptor* left;
  const char* left_field;
  FileDescriptor* right;
  const char* right_field;
  const char* prefix;
};

const View kViews[] = {
    {"invoices_with_customers", &INV_FILE, "CUSTOMER_NO", &CUS_FILE, "CUSTOMER_NO", "customer_"},
    {"line_items_with_stock", &ITM_FILE, "ITEM_NO", &IVY_FILE, "ITEM_NO", "stock_"},
};

class Database {
 public:
  ~Database() {
    for (sqlite3_stmt* s : statements_)
      sqlite3_finalize(s);
    if (db_ != nullptr) sqlite3_close(db_);
  }
  bool open(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      return fail(path);
    return true;
  }
  bool exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    error_ = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return false;
  }
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      fail("");
      return nullptr;
    }
    statements_.push_back(s);
    return s;
  }
  bool step(sqlite3_stmt* s) {
    int r = sqlite3_step(s);
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return r == SQLITE_DONE || fail("");
  }
  bool close() {
    for (sqlite3_stmt* s : statements_)
      sqlite3_finalize(s);
    statements_.clear();
    int r = sqlite3_close(db_);
    db_ = nullptr;
    if (r != SQLITE_OK) error_ = sqlite3_errstr(r);
    return r == SQLITE_OK;
  }
  const std::string& error() const { return error_; }

 private:
  bool fail(const std::string&) {
    error_ = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    return false;
  }
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
  std::string error_;
};

// What an optional key leaves out: a record whose key fields are all zero or blank.
std::string null_test(const Field& f, const TextStyle& style) {
  const std::string c = quoted(column_name(f));
  if (is_calendar(f, style)) return c + " IS NOT NULL";
  return is_text(f) ? c + " <> ''" : c + " <> 0";
}

bool create_table(Database& db, const FileDescriptor& file, const std::vector<const Field*>& fields,
                  const MemoDescriptor* memo, const TextStyle& style) {
  std::string sql = "CREATE TABLE " + quoted(table_name(file)) + " (";
  for (size_t i = 0; i < fields.size(); ++i)
    sql += (i > 0 ? ", " : "") + quoted(column_name(*fields[i])) + " " + sql_type(column_of(*fields[i], style));
  if (memo != nullptr) sql += ", " + quoted(lower(memo->name_text())) + (memo->kind == kMemoBinary ? " BLOB" : " TEXT");
  return db.exec(sql + ")");
}

// One index per key; a unique key whose records break it gets a plain index and a warning.
bool create_indexes(Database& db, const FileDescriptor& file, const std::vector<Field>& all, const TextStyle& style,
                    size_t* warnings) {
  for (const KeyDescriptor* key : file.keys()) {
    std::string columns, where;
    for (int16_t component : key->component_list()) {
      size_t n = size_t(component < 0 ? -component : component);
      if (n == 0 || n > all.size()) continue;
      const Field& f = all[n - 1];
      columns += (columns.empty() ? "" : ", ") + quoted(column_name(f));
      if ((key->flags & kKeyNoCase) && is_text(f)) columns += " COLLATE NOCASE";
      where += (where.empty() ? "" : " OR ") + null_test(f, style);
    }
    if (columns.empty()) continue;
    std::string name = lower(key->name_text());
    for (char& c : name)
      if (c == ':') c = '_';
    const bool unique = !(key->flags & kKeyDuplicates);
    auto sql = [&](bool as_unique) {
      return std::string("CREATE ") + (as_unique ? "UNIQUE " : "") + "INDEX " + quoted(name) + " ON " +
             quoted(table_name(file)) + " (" + columns + ")" + ((key->flags & kKeyOptional) ? " WHERE " + where : "");
    };
    if (db.exec(sql(unique))) continue;
    if (!unique || !db.exec(sql(false))) return false;
    std::fprintf(stderr, "%s: %s: records share a value of this unique key; its index is not unique\n",
                 std::string(file.name_text()).c_str(), std::string(key->name_text()).c_str());
    ++*warnings;
  }
  return true;
}

bool create_views(Database& db) {
  for (const View& v : kViews) {
    std::vector<Field> left, right;
    if (!record_fields(*v.left, &left) || !record_fields(*v.right, &right)) return false;
    std::string select;
    for (const Field& f : left)
      if (f.elementary) select += (select.empty() ? "" : ", ") + std::string("l.") + quoted(column_name(f));
    for (const Field& f : right) {
      if (!f.elementary || equal_nocase(column_name(f), v.right_field)) continue;
      select += ", r." + quoted(column_name(f)) + " AS " + quoted(v.prefix + column_name(f));
    }
    std::string sql = "CREATE VIEW " + quoted(v.name) + " AS SELECT " + select + " FROM " +
                      quoted(table_name(*v.left)) + " AS l LEFT JOIN " + quoted(table_name(*v.right)) + " AS r ON r." +
                      quoted(lower(v.right_field)) + " = l." + quoted(lower(v.left_field));
    if (!db.exec(sql)) return false;
  }
  return true;
}

// Binds one field's value by its column type; dates and times as their ISO text, NULL for none.
bool bind_value(sqlite3_stmt* s, int at, const Field& f, const uint8_t* record, const TextStyle& style) {
  const std::string text = format_value(record, f, style);
  switch (column_of(f, style)) {
    case Column::kText:
      if (is_calendar(f, style) && text.empty()) return sqlite3_bind_null(s, at) == SQLITE_OK;
      return sqlite3_bind_text(s, at, text.c_str(), int(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    case Column::kInteger:
      return sqlite3_bind_int64(s, at, std::stoll(text)) == SQLITE_OK;
    case Column::kReal:
      return sqlite3_bind_double(s, at, std::strtod(text.c_str(), nullptr)) == SQLITE_OK;
    case Column::kNumeric:
      return sqlite3_bind_text(s, at, text.c_str(), int(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
  }
  return false;
}

// The rows of one file; -1 after an engine error (reported), else the count. A file that does not
// exist gives an empty table.
long export_rows(Database& db, FileDescriptor& file, const std::vector<const Field*>& fields,
                 const MemoDescriptor* memo, const TextStyle& style) {
  std::string path;
  if (data_file_path(file, &path) != 0 || platform::dos_find_first(path) != platform::DosError::kOk) return 0;
  std::string sql = "INSERT INTO " + quoted(table_name(file)) + " (rowid";
  std::string marks = "?";
  for (const Field* f : fields) {
    sql += ", " + quoted(column_name(*f));
    marks += ", ?";
  }
  if (memo != nullptr) {
    sql += ", " + quoted(lower(memo->name_text()));
    marks += ", ?";
  }
  sqlite3_stmt* insert = db.prepare(sql + ") VALUES (" + marks + ")");
  if (insert == nullptr) return -2;
  // Read-only and deny-none: the export never stands in the program's way.
  if (OPEN(file, 0x40) != 0) {
    report_engine_error(file.name_text());
    return -1;
  }
  ScopedOpenFile closes_file(file);
  if (SET(file) != 0) {
    report_engine_error(file.name_text());
    return -1;
  }
  const auto* record = static_cast<const uint8_t*>(file.record_buffer);
  long rows = 0;
  for (;;) {
    int r = NEXT(file);
    if (r == kRecordNotAvailable) break;
    if (r != 0) {
      report_engine_error(file.name_text());
      return -1;
    }
    bool ok = sqlite3_bind_int64(insert, 1, POINTER(file)) == SQLITE_OK;
    int at = 2;
    for (const Field* f : fields)
      ok = ok && bind_value(insert, at++, *f, record, style);
    if (memo != nullptr) {
      std::string m = memo_text(*memo);
      ok = ok && sqlite3_bind_text(insert, at, m.c_str(), int(m.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    if (!ok || !db.step(insert)) return -2;
    ++rows;
  }
  return rows;
}

// A file that exists and is not an SQLite database is not replaced.
bool replaceable(const std::string& path, std::string* why) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return true;
  char head[16] = {};
  size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  if (n == sizeof head && std::memcmp(head, "SQLite format 3", 16) == 0) return true;
  *why = path + " exists and is not an SQLite database; it is not replaced";
  return false;
}

}  // namespace

int cmd_export(const Args& args) {
  std::string target;
  TextStyle style;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string error;
    int taken = take_style_option(args, i, {"dates"}, &style, &error);
    if (taken < 0) return usage(error);
    if (taken > 0) continue;
    const std::string& a = args[i];
    if (a == "--sqlite") {
      if (i + 1 >= args.size()) return usage("--sqlite needs a FILE");
      target = args[++i];
    } else if (a.rfind("--sqlite=", 0) == 0) {
      target = a.substr(9);
    } else {
      return usage("unknown argument '" + a + "'");
    }
  }
  if (target.empty()) return usage("give --sqlite FILE");
  std::string why;
  if (!replaceable(target, &why)) {
    std::fprintf(stderr, "tolveca-data export: %s\n", why.c_str());
    return kExitEngine;
  }
  TemporaryFile output(target);
  const std::string& temporary = output.path();

  Database db;
  auto sql_failed = [&](const std::string& what) {
    std::fprintf(stderr, "tolveca-data export: %s: %s\n", what.c_str(), db.error().c_str());
    return kExitEngine;
  };
  if (!db.open(temporary)) return sql_failed(temporary);
  if (!db.exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN")) return sql_failed(temporary);
  size_t warnings = 0;
  std::vector<std::string> summary;
  for (FileDescriptor* file : all_files()) {
    std::vector<Field> all;
    if (!record_fields(*file, &all)) return report_engine_error(file->name_text(), kInvalidRecordDeclaration);
    std::vector<const Field*> fields;
    for (const Field& f : all)
      if (f.elementary) fields.push_back(&f);
    const MemoDescriptor* memo = file->memo_count > 0 ? file->memos()[0] : nullptr;
    const std::string table = table_name(*file);
    if (!create_table(db, *file, fields, memo, style)) return sql_failed(table);
    long rows = export_rows(db, *file, fields, memo, style);
    if (rows == -1) return kExitEngine;
    if (rows < 0) return sql_failed(table);
    if (!create_indexes(db, *file, all, style, &warnings)) return sql_failed(table);
    summary.push_back(std::string(file->name_text()) + ": " + std::to_string(rows) + " row" + (rows == 1 ? "" : "s") +
                      " in " + table);
  }
  if (!create_views(db)) return sql_failed("views");
  if (!db.exec("COMMIT")) return sql_failed(temporary);
  if (!db.close()) return sql_failed(temporary);
  if (!output.install(&why)) {
    std::fprintf(stderr, "tolveca-data export: %s\n", why.c_str());
    return kExitEngine;
  }
  for (const std::string& line : summary)
    std::printf("%s\n", line.c_str());
  std::printf("written to %s\n", target.c_str());
  return warnings == 0 ? kExitOk : kExitProblems;
}

}  // namespace tolveca::data_tool
