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
// record files give them).
// Sharing (pg_sharing.cpp): HOLD, HOLD(file, wait) and
// RELEASE as advisory locks of the session on (table, record number), 43 when another program's
// hold outlasts the wait, 33 for PUT or DELETE of a record another program holds; LOCK,
// LOCK(file, wait) and UNLOCK as an advisory lock on the table (32), changes of other programs
// waiting for the UNLOCK; LOGOUT, COMMIT and ROLLBACK as one SQL transaction, a change the server
// refuses undone alone (a savepoint before each), a COMMIT that fails rolled back whole (5); FLUSH,
// STREAM and BULK as the session's synchronous commit. Every operation runs under a guard: the
// server gone shows the critical-error window, Retry connects again and does the operation again
// without doing a change twice (the ADD's row version is a token of its own, by which it is found).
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
