// A record buffer as the values of its table's columns (table_layout.h), and back.
//
// LONG, SHORT and BYTE as decimal integers, a LONG shown as a date as "YYYY-MM-DD" (day number 0
// as NULL), REAL with 17 significant digits, DECIMAL exactly with its places ("-12.30"), STRING in
// UTF-8 without its trailing blanks: each PC character as the character it shows, a NUL byte as
// U+2400, so that every byte comes back as it went.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/file_control_block.h"
#include "pgsql/pg_session.h"
#include "pgsql/table_layout.h"

namespace tolveca::pgsql {

// The column values of `record`, in the order of layout.columns. 79 when a date field holds a day
// number that is no date (the column cannot hold it).
[[nodiscard]] int row_values(const TableLayout& layout, const std::vector<FieldTableEntry>& fields,
                             const uint8_t* record, std::vector<PgValue>* values);

// Fills `record` from the column values (in the order of layout.columns). 36 for a value that
// its field cannot hold (a table changed by another program), the record then partly filled.
[[nodiscard]] int record_from_row(const TableLayout& layout, const std::vector<FieldTableEntry>& fields,
                                  const std::vector<PgValue>& values, uint8_t* record);

}  // namespace tolveca::pgsql
