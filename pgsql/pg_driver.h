// The database driver of the files: every declared file is a table of one database (its layout in
// table_layout.h), reached through the dispatcher's driver table (engine/file_operations.h).
//
// What it does, with the record files' results and error codes: CREATE (the table and its
// indexes made again, empty, its layout's fingerprint in the catalogue table, in one transaction),
// OPEN and SHARE (2 when the file has no table, 47 when the table has another layout), CLOSE,
// RECORDS(file), RECORDS(key), GET(file, pointer), GET(key) and GET(key, position) (35 when there is
// none), ADD and APPEND (numbered as the record files number a new record; 40 for a duplicated key
// without duplicates), PUT (40 likewise; the row version counted up, 89 when another program
// changed or deleted the row since it was read) and DELETE (89 likewise); 5 for a change of a file
// open for reading, 33 for PUT or DELETE without a current record.
// Sequences in key order: SET(key), SET(key, key), SET(key, key, pointer), SET(key, position) and
// RESET(key, position), as the key files walk them; in record order: SET(file), SET(file, pointer),
// SET(file, key) and RESET(file, position), as the data file is walked; NEXT, PREVIOUS (33 at the
// ends), SKIP, EOF and BOF over both, fetched a batch of rows at a time (by the key column and the
// record number, or by the record number). POINTER, POSITION (the record number and the key
// entry of the record as it was read or written), DUPLICATE, NAME (the declared name) and BYTES.
// Maintenance, each in one SQL transaction: EMPTY, PACK (the rows numbered again from 1 in their
// order), BUILD (the key columns made again from the readable ones, the indexes rebuilt), and of a
// closed file COPY, RENAME and REMOVE of its table and catalogue row (302, 303, 305 and 2 where the
// record files give them). The holds, LOCK, the transactions and FLUSH, STREAM, BULK give 80
// ("Unsupported File Driver Function") for now, so the driver is not yet offered to the operator.
#pragma once
#include <set>
#include <string>

#include "engine/file_operations.h"

namespace tolveca::pgsql {

// Connects the driver to the database of `connection` (a libpq connection string); the fields in
// `date_fields` ("INV:INVOICE_DATE") are date columns. False with *error (one line) when the server
// cannot be reached. Files opened afterwards through pg_file_driver() use this connection.
bool pg_driver_connect(const std::string& connection, const std::set<std::string>& date_fields,
                       std::string* error);
void pg_driver_disconnect();

const FileDriverTable& pg_file_driver();

}  // namespace tolveca::pgsql
