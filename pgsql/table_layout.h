// The table of a declared file in the database: one column per field, the record number, a row
// version, one index per key, and the layout's fingerprint that OPEN compares.
//
// Names: the table is the declared file name in lower case ("cus"), a column the field's name
// without its prefix in lower case ("customer_no" for CUS:CUSTOMER_NO), an index the key's name in
// the same way ("cus_cusnamekey" for CUS:CUSNAMEKEY). Types: LONG integer (date for a field shown
// as a date, a day number of 0 being NULL), SHORT and BYTE smallint, REAL double precision, DECIMAL
// numeric(digits, places) with the digits a packed field of that size holds, STRING text without
// its trailing blanks, compared byte by byte (collation "C"). `record_number` is the record's
// position; `row_version` starts at a token of the ADD that made the row (its low
// kRowVersionChangeBits bits 0) and counts its changes.
//
// Every key has a hidden bytea column, "key:" and the key's name ("key:cusnamekey"), holding the
// key file's own key bytes of the row (with a collating sequence set, their collation ranks), so
// that the index walks in the record files' order byte for byte, upper-half letters and case-blind
// keys included: a unique index on that column for a key without duplicates, on that column and
// the record number for one with duplicates (they come in the order of their records). An optional
// key's column is NULL where the key file holds no entry (every part zero or blank), and its index
// leaves those rows out. The readable columns stay as they are, for other programs.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/descriptors.h"
#include "engine/file_control_block.h"

namespace tolveca::pgsql {

// The low bits of a row version that count the PUTs since the row's ADD.
inline constexpr int kRowVersionChangeBits = 20;

struct ColumnLayout {
  std::string name;       // column name, unquoted
  std::string sql_type;   // "integer", "numeric(9,2)", "text", "date", ...
  int field = 0;          // index into the field table
  bool is_date = false;
  bool is_text = false;
};

struct KeyPartLayout {
  int column = 0;          // index into TableLayout::columns
  bool upper = false;      // compared in upper case
};

struct IndexLayout {
  std::string name;               // unquoted
  bool unique = false;
  bool optional = false;
  std::vector<KeyPartLayout> parts;
  std::string key_column;         // the hidden column of the key bytes, unquoted
  // The index's expressions in walking order (the key column, then the record number for a key
  // with duplicates); and for an optional key the rows it holds ("" for every row).
  std::vector<std::string> order;
  std::string holds;
};

struct TableLayout {
  std::string table;              // unquoted
  std::vector<ColumnLayout> columns;
  std::vector<IndexLayout> indexes;  // one per key of the file, in key order
  std::string fingerprint;        // of the declaration and the keys: another layout is refused (47)
};

// The layout of `file` with its field table `fields`. `date_fields` names the fields (as declared,
// "INV:INVOICE_DATE") that hold day numbers. 0, or 79 for a field the table cannot hold (a
// dimensioned field) and 75 for a key part that names no field.
[[nodiscard]] int table_layout(const FileDescriptor& file, const std::vector<FieldTableEntry>& fields,
                               const std::set<std::string>& date_fields, TableLayout* layout);

// The statements that make the table and its indexes (after dropping a table of that name).
std::vector<std::string> create_statements(const TableLayout& layout);

// The catalogue table, made when missing: each table's fingerprint, the highest record number it
// has given out (`records`) and, for a file that reuses deleted records, their chain
// (`deleted_chain`, the last deleted last).
inline constexpr const char* kCatalogueTable = "tolveca_tables";
std::string create_catalogue_statement();

}  // namespace tolveca::pgsql
