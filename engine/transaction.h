// The transaction log: LOGOUT, COMMIT, ROLLBACK, the logged writer and the recovery of a
// transaction that its program left behind.
//
// Files (all numbers little-endian):
//
//   transaction file  <directory><program name>.TR$, opened deny-all, one 83-byte entry per file
//                     written during the transaction: file number (2, from 1 in order of first
//                     write), the data file's number (2; 0 for a data file, which has its own log),
//                     full path (79, NUL-padded). The directory is set_transaction_directory()'s
//                     (the current directory when empty).
//   log file          the data file's path with ".LOG", opened deny-all: the transaction file's
//                     path (79, NUL-padded) and the trailer {0, 79, 0}; then per logged write the
//                     before-image followed by its trailer {position (4), length (2; 0 when the
//                     write extended the file, so rollback cuts the file there), file number (2)}.
//                     Key and memo files are logged into their data file's log.
//
// Every write of the engine passes engine_write(). While the file of the operation takes part in the
// transaction, the bytes a write overwrites are appended to the log and the log is flushed before
// the write is done, so the log holds the before-image of every byte that may have reached a file.
// A log record (images and trailers) is appended with one write, so a program killed between two
// writes never leaves half a record. Key files are logged whole: before the first change of a key
// file in a transaction, its entire content goes into the log, and its page writes are not logged
// one by one.
//
// The commit point is the deletion of the transaction file: COMMIT deletes it first, then the logs.
// A log whose transaction file is gone belongs to a finished transaction and is discarded unplayed.
// Rollback replays each log backwards, flushing each restored file before the log is cut, so an
// interrupted rollback can simply be run again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/descriptors.h"
#include "engine/file_control_block.h"
#include "platform/dos_file.h"

namespace tolveca {

// The directory of the transaction file (the VNTTMP switch); empty for the current directory.
void set_transaction_directory(std::string directory);
// The path the next LOGOUT gives its transaction file (directory, program name, ".TR$").
std::string transaction_file_path();

[[nodiscard]] bool transaction_active();

// The open files of this program whose files a rollback changed under them. The log layer only
// names them; its caller (the dispatcher, or the data layer after a recovery) re-reads each one's
// state with data_reload before the file is used again.
using RolledBackFiles = std::vector<FileDescriptor*>;

// LOGOUT (22): joins the file, starting the transaction when none is active. The caller has closed
// the file's change window first (the log takes each file as its last change left it). A
// transaction file that exists already or cannot be created stops the program with 48.
[[nodiscard]] int transaction_logout(FileDescriptor& file);
// COMMIT (8): ends the transaction keeping every change: 0. When a change cannot be put on disk,
// the transaction is rolled back instead (the files it touched named in `rolled_back`) and the
// failed commit's code returned.
[[nodiscard]] int transaction_commit(FileDescriptor& file, RolledBackFiles* rolled_back);
// ROLLBACK (40): undoes every logged change and ends the transaction; without an active
// transaction, recovers a transaction file of this program's name that was left behind (56 when
// its owner still has it open). The open files it touched are named in `rolled_back`. Replay
// failures stop the program with 65.
[[nodiscard]] int transaction_rollback(FileDescriptor& file, RolledBackFiles* rolled_back);

// The logged writer: writes size bytes at offset through handle, a handle of the data file of fcb or
// of its memo file. A zero-byte write and a failing seek stop the program; 48 when logging fails
// (the write is not done); a short write gives the DOS error code (5 for 19 and above).
[[nodiscard]] int engine_write(FileControlBlock& fcb, platform::DosHandle handle, uint64_t offset,
                               const void* data, size_t size);
// Before ADD, PUT or DELETE changes the keys of a file taking part: logs the whole content of each
// KEY's file that has not been logged yet in this transaction. 0 or 48.
[[nodiscard]] int transaction_before_key_changes(FileControlBlock& fcb, FileDescriptor& file);

// Recovery of an abandoned transaction through a data file's log (the recovery wait). fcb is the
// waiting program's control block of that data file, with its header lock held when shared. The
// open files that a rollback touched are named in `rolled_back` (the waiting file among them).
enum class LogRecovery : uint8_t {
  kNoLog,         // no log, or one without a complete header (an unusable one is deleted)
  kOwnerRunning,  // the log exists but cannot be opened: its program is still running
  kRolledBack,    // the transaction was rolled back (or, its transaction file gone, discarded)
};
[[nodiscard]] LogRecovery transaction_recover_from_log(FileControlBlock& fcb, RolledBackFiles* rolled_back);

// The data layer tells the log layer about every OPEN and CLOSE, so that rollback and recovery
// write through this program's own handles of files it has open and refresh their state.
void transaction_note_open(FileDescriptor& file);
// With the last file closed, an active transaction is dropped from memory and left on disk.
void transaction_note_close(FileDescriptor& file);

}  // namespace tolveca
