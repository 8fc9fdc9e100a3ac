// Reservations left behind by a program that is no longer running.
//
// Auto-numbering reserves a new record's number by adding a record that is blank but for that
// number (the placeholder); the form stores the record over it or, when abandoned, deletes it, and
// so does every end that the program is asked for (a hang-up, SIGINT, SIGQUIT, SIGTERM: the forms
// leave by their ways out). A program killed outright (SIGKILL, a crash, a power cut) leaves it on
// file. Such a record is the highest-numbered record of its file (its number was the highest plus
// one, and one program numbers a file's records at a time), so only the top of the numbered key is
// looked at: while the highest record is blank but for its number and no record of the file that
// refers to the number (line items of an invoice or a stock item, invoices of a customer, members of
// a saved set) names it, it is deleted.
//
// "No longer running" is known from the open itself: a reservation is made by a program that has
// the file open for writing, and an open that denies writing (read/write deny-write, as OPEN_FILE
// opens; or deny-all) succeeds only while no other program has the file open for writing. So right
// after this program has opened the file that way for the first time (before it can have reserved
// anything there itself), every reservation on file is stale. An open that lets others write (deny
// none) proves nothing about the others, and then nothing is removed.
#pragma once
#include <cstdint>

#include "engine/descriptors.h"

namespace tolveca {

// Removes the stale reservations of `file` (an auto-numbered file of the dictionary; any other file
// is left alone) that this program has just opened with `open_mode`. The record buffers, the error
// state and every file's current record are as before; the file has no current record.
void remove_stale_reservations(FileDescriptor& file, int16_t open_mode);

}  // namespace tolveca
