// The table of a declared file in the database: one column per field, the record number, a row
// version, one index per key, and the layout's fingerprint that OPEN compares.
//
// Names: the table is the declared file name in lower case ("cus"), a column the field's name
// without its prefix in lower case ("customer_no" for CUS:CUSTOMER_NO), an index the key's name in
// the same way ("cus_cusnamekey" for CUS:CUSNAMEKEY). Types: LONG integer (date for a field shown
// as a date, a day number of 0 being NULL), SHORT and BYTE smallint, REAL double precision, DECIMAL
// numeric(digits, places) with the digits a packed field of that size holds, STRING text without
// its trailing blanks, compared byte by byte (collation "C"). `record_number` is the record's
// position; `row_version` counts the changes of the row.
//
// An index walks in the record files' order of its key: each part ascending (the record files use
// a part's field number without its sign), string parts of a key that ignores case in upper case,
// then, for a key with duplicates, the record number, so that duplicates come in the order of their
// records. A key without duplicates is a unique index on its parts alone; an optional key leaves
// out, as the key file does, the rows whose parts are all zero or blank.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/descriptors.h"
#include "engine/file_control_block.h"

namespace tolveca::pgsql {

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
  // The index's expressions in walking order ("upper(\"name\")", ...), the
  // record number last for a key with duplicates; and for an optional key the rows it holds ("" for
  // every row).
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

// The catalogue table that holds each table's fingerprint, made when missing.
inline constexpr const char* kCatalogueTable = "tolveca_tables";
std::string create_catalogue_statement();

}  // namespace tolveca::pgsql
