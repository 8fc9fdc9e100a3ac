// The database driver of the files: every declared file is a table of one database (its layout in
// table_layout.h), reached through the dispatcher's driver table (engine/file_operations.h).
//
// Done so far: CREATE (the table and its indexes made again, empty, its layout's fingerprint in the
// catalogue table, in one transaction), OPEN and SHARE (2 when the file has no table, 47 when the
// table has another layout), CLOSE, RECORDS(file), RECORDS(key), GET(file, pointer), GET(key) and
// GET(key, position) (35 when there is none), ADD (numbered as the record files number a new
// record; 40 for a duplicated key without duplicates), PUT (40 likewise; the row version counted
// up, 89 when another program changed or deleted the row since it was read) and DELETE (89
// likewise); 5 for a change of a file open for reading, 33 for PUT or DELETE without a current
// record. Sequences in key order: SET(key), SET(key, key), SET(key, key, pointer), NEXT, PREVIOUS
// (33 at the ends), EOF and BOF, as the key files walk them, fetched a batch of rows at a time by
// the key column and the record number. Every other operation gives 80 ("Unsupported File Driver
// Function") for now, so the driver is not yet offered to the operator.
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
