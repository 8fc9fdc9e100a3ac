// The table layout of a declared file (table_layout.h).
#include "pgsql/table_layout.h"

#include <cctype>
#include <cstdio>

#include "engine/errors.h"
#include "pgsql/pg_session.h"

namespace tolveca::pgsql {

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// upper-half letters can have as plain char.
std::string lower(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "CUS:CUSTOMER_NO" -> "customer_no".
std::string unprefixed(std::string_view name) {
  size_t colon = name.find(':');
  return lower(colon == std::string_view::npos ? name : name.substr(colon + 1));
}

// An empty result means that the type has no column form; table_layout turns it into an error.
// BYTE shares smallint with SHORT because PostgreSQL has no one-byte integer type.
std::string sql_type_of(const FieldTableEntry& f, bool is_date) {
  switch (f.type) {
    case kFieldLong: return is_date ? "date" : "integer";
    case kFieldShort: case kFieldByte: return "smallint";
    case kFieldReal: return "double precision";
    case kFieldString: case kFieldPicture: return "text";
    // For example, 5 bytes with two places give numeric(9,2).
    case kFieldDecimal:
      // A packed field of n bytes holds 2n - 1 digits and the sign.
      return "numeric(" + std::to_string(2 * f.size - 1) + "," + std::to_string(f.places) + ")";
    default: return "";
  }
}

// FNV-1a, 64 bits, over everything that decides the layout.
struct Fingerprint {
  uint64_t h = 14695981039346656037ull;
  // The state carries over from call to call, so the order of the calls counts as much as the
  // bytes. Changing either changes the fingerprint of every table.
  void add(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  }
  std::string text() const {
    // Sixteen hexadecimal digits and the closing NUL.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
  }
};

}  // namespace

// Columns are laid out before keys, because key parts are resolved through column_of. The result
// is built in a local and moved out at the end, so *layout is untouched when an error is returned.
int table_layout(const FileDescriptor& file, const std::vector<FieldTableEntry>& fields,
                 const std::set<std::string>& date_fields, TableLayout* layout) {
  TableLayout t;
  t.table = lower(file.name_text());
  Fingerprint fp;
  // The layout's own version: tables of an earlier layout are refused too.
  const uint8_t version = 2;
  fp.add(&version, 1);
  fp.add(file.record_declaration.data(), file.record_declaration.size());
  // Maps a field's index to its column's index. The two drift apart because groups get no column:
  // for a group, a LONG and a STRING it holds -1, 0, 1.
  std::vector<int> column_of(fields.size(), -1);
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldTableEntry& f = fields[i];
    if (f.type == kFieldGroup) continue;
    if (f.flags & kFieldIsArray) return kUnsupportedDataTypeInFile;
    // The name is compared as declared, prefix included. A listed field that is not a LONG stays
    // an ordinary column.
    bool is_date = f.type == kFieldLong && date_fields.count(f.name) != 0;
    ColumnLayout c{unprefixed(f.name), sql_type_of(f, is_date), static_cast<int>(i), is_date,
                   f.type == kFieldString || f.type == kFieldPicture};
    if (c.sql_type.empty()) return kUnsupportedDataTypeInFile;
    // The date choice comes from date_fields, not from the declaration, so it has to be hashed by
    // itself for a switch between integer and date to be noticed.
    fp.add(&is_date, 1);
    column_of[i] = static_cast<int>(t.columns.size());
    t.columns.push_back(std::move(c));
  }
  for (KeyDescriptor* k : file.keys()) {
    IndexLayout index;
    index.name = t.table + "_" + unprefixed(k->name_text());
    index.unique = !(k->flags & kKeyDuplicates);
    index.optional = (k->flags & kKeyOptional) != 0;
    fp.add(&k->flags, sizeof k->flags);
    for (int16_t component : k->component_list()) {
      // The record files take a part's field number without its sign: every part ascends.
      int16_t n = component < 0 ? static_cast<int16_t>(-component) : component;
      fp.add(&n, sizeof n);
      // Field numbers count from 1, so part 2 means fields[1]. The test below 1 also catches
      // -32768, which stays negative when negated in 16 bits. A part naming a group is refused
      // because it has no column.
      if (n < 1 || static_cast<size_t>(n) > fields.size() || column_of[static_cast<size_t>(n - 1)] < 0)
        return kInvalidFieldTypeDescriptor;
      KeyPartLayout part;
      part.column = column_of[static_cast<size_t>(n - 1)];
      // Case folding applies to text alone; a number in a case-blind key is not marked.
      part.upper = (k->flags & kKeyNoCase) && t.columns[static_cast<size_t>(part.column)].is_text;
      index.parts.push_back(part);
    }
    index.key_column = "key:" + unprefixed(k->name_text());
    // The quotes are required, as the name contains a colon.
    index.order.push_back(quote_identifier(index.key_column));
    // Duplicates come in the order of their records; a unique key's bytes order every row.
    if (!index.unique) index.order.push_back("\"record_number\"");
    if (index.optional) index.holds = quote_identifier(index.key_column) + " IS NOT NULL";
    t.indexes.push_back(std::move(index));
  }
  t.fingerprint = fp.text();
  *layout = std::move(t);
  return 0;
}

// The statements must run in the order returned: the drop clears the name, and the indexes need
// the new table. Running them discards the rows of an existing table.
std::vector<std::string> create_statements(const TableLayout& t) {
  std::string table = quote_identifier(t.table);
  std::vector<std::string> out;
  out.push_back("DROP TABLE IF EXISTS " + table);
  std::string create = "CREATE TABLE " + table + " (\"record_number\" bigint PRIMARY KEY, " +
                       "\"row_version\" bigint NOT NULL DEFAULT 1";
  // Date columns alone may be NULL, for day 0. This matches record_from_row, which refuses NULL in
  // any other column.
  for (const ColumnLayout& c : t.columns)
    create += ", " + quote_identifier(c.name) + " " + c.sql_type + (c.is_text ? " COLLATE \"C\"" : "") +
              (c.is_date ? "" : " NOT NULL");
  for (const IndexLayout& index : t.indexes)
    create += ", " + quote_identifier(index.key_column) + " bytea" + (index.optional ? "" : " NOT NULL");
  out.push_back(create + ")");
  for (const IndexLayout& index : t.indexes) {
    std::string s = index.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
    s += quote_identifier(index.name) + " ON " + table + " (";
    for (size_t i = 0; i < index.order.size(); ++i) s += (i ? ", " : "") + index.order[i];
    s += ")";
    // This makes a partial index: rows whose key column is NULL are not in it, so a unique
    // optional key does not compare them.
    if (index.optional) s += " WHERE " + index.holds;
    out.push_back(s);
  }
  return out;
}

// Unlike the file tables, the catalogue is kept when it already exists, so its entries for other
// tables survive.
std::string create_catalogue_statement() {
  return std::string("CREATE TABLE IF NOT EXISTS ") + quote_identifier(kCatalogueTable) +
         " (\"table_name\" text PRIMARY KEY, \"fingerprint\" text NOT NULL,"
         " \"records\" bigint NOT NULL DEFAULT 0, \"deleted_chain\" bigint[] NOT NULL DEFAULT '{}')";
}

}  // namespace tolveca::pgsql
