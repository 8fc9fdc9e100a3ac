// The data file layer: the ".DAT" file of a declared file, its header, descriptors and records.
//
// The dispatcher (file_driver.cpp) calls these after its state checks; each returns an error code
// (0 success) that the dispatcher posts, and posts nothing itself. The stored format and the
// sharing protocol are documented at the top of data_file.cpp and data_sharing.cpp.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/descriptors.h"
#include "engine/file_control_block.h"

namespace tolveca {

// The data file's host path built from the declared name (".DAT" added when there is none), the
// name cut to 8.3 as DOS stores it; `reported`, when given, gets the same path with the name
// completed but not cut, which NAME(file) reports (".../FLAG_HEADER.DAT" for FLAG_HEA.DAT).
// 3 when the directory cannot be read. A name length of 0 or below -2 stops the program with 75,
// a name still 80 characters or longer without its trailing blanks with 45.
int data_file_path(const FileDescriptor& file, std::string* path, std::string* reported = nullptr);

// OPEN and SHARE: allocates the control block and opens the data file and its key files.
// `mode` is the DOS access and sharing mode. On failure the file stays closed.
// With `for_build`, missing or invalid key files are created empty for BUILD to fill.
[[nodiscard]] int data_open(FileDescriptor& file, int mode, bool for_build = false);
// CREATE: a new empty file from the declaration (CREATE attribute needed: 54); the file stays closed.
[[nodiscard]] int data_create(FileDescriptor& file);
// CLOSE: releases hold and LOCK, closes data and key files, frees the control block.
void data_close(FileDescriptor& file);

// How a record is reached: directly by number (35 when it is missing or deleted), or inside a
// record-order sequence going forward or backward (deleted records are passed over, running out
// gives 33), or as the record of a key entry in a key-order sequence (33 when missing).
enum class ReadMode : uint8_t { kDirect, kForward, kBackward, kKeySequence };

// Reads record n into the record buffer and makes it current. With the hold armed (state
// kStateHoldArmed) the record is held, waiting for another program's hold as the hold wait allows
// (43 when the time runs out); the armed hold is used up by the read. *read gets the number of
// the record actually read (a sequential read may pass over deleted records); may be null.
[[nodiscard]] int data_read(FileDescriptor& file, uint32_t n, ReadMode mode, uint32_t* read);

// Drops the current record, releasing a hold on it first.
void data_drop_current(FileDescriptor& file);
// RELEASE: clears this program's hold on the current record.
[[nodiscard]] int data_release(FileDescriptor& file);

[[nodiscard]] int data_add(FileDescriptor& file, bool append);  // ADD (append false) and APPEND
[[nodiscard]] int data_put(FileDescriptor& file);
[[nodiscard]] int data_delete(FileDescriptor& file);

// LOCK (wait in wait units, -1 or 0 without limit) and UNLOCK; no effect on a file that is not shared.
[[nodiscard]] int data_lock(FileDescriptor& file, int32_t wait);
[[nodiscard]] int data_unlock(FileDescriptor& file);

// RECORDS(file): records minus deleted records, re-reading a shared file's header.
[[nodiscard]] uint32_t data_records(FileDescriptor& file);
// The data file's length in bytes (BYTES without a current record).
[[nodiscard]] int64_t data_file_length(FileDescriptor& file);
// FLUSH: commits the data file now.
[[nodiscard]] int data_flush(FileDescriptor& file);
// Closes the change window that a run of changes left open (data_change.cpp, "The change window"):
// 0 when none is open, or the failure (the mark then stays: the next OPEN reports 46).
[[nodiscard]] int data_close_window(FileDescriptor& file);
// The blocks the read cache keeps per file (4096 bytes each; 8192 unless set): for tests of the
// cache and for benchmarks. Setting it empties every cache.
void set_block_cache_limit(size_t blocks);
// Test seam: how long (ns) a shared open trusts the header it last saw (its caches); 0 puts the
// default back. A test that must see changes told only by the header's change count makes it long.
void set_shared_cache_span(int64_t nanoseconds);
// The change count (header offset 69) that a shared open's header write puts after `count`: the
// next value of a 16-bit Gray code (one bit changes), round all 65 536 values.
uint16_t next_change_count(uint16_t count);
// BULK (data_change.cpp, "The bulk window").
[[nodiscard]] int data_bulk(FileDescriptor& file);

// Whether record n (1 to records) is deleted, reading its status byte; false outside the range.
// For SKIP over a record-order sequence. A shared file must hold the header lock (data_begin).
[[nodiscard]] bool data_record_deleted(FileDescriptor& file, uint32_t n);

// The operation bracket of a shared file: takes the header lock, re-reads the header and waits
// while another program has the file LOCKed. 0 with the lock held, or an error with it released.
// Nested brackets share one lock. A file that is not shared keeps its header in memory: 0.
[[nodiscard]] int data_begin(FileDescriptor& file);
void data_end(FileDescriptor& file);

[[nodiscard]] int data_empty(FileDescriptor& file);  // EMPTY (the dispatcher refuses shared files)
// BUILD(file)'s repair of the data file, before the keys are built: the header's counts, bounds
// and deleted chain made again from the records' status bytes, after undoing what an interrupted
// change left (see "The change window" in data_change.cpp). The header keeps the change mark until
// data_repair_done, called with the outcome of the key build, commits everything and clears it.
[[nodiscard]] int data_repair(FileDescriptor& file);
[[nodiscard]] int data_repair_done(FileDescriptor& file, int result);
[[nodiscard]] int data_pack(FileDescriptor& file);   // PACK (open or closed; failures stop the program)
// COPY, RENAME and REMOVE of a closed file's data, memo and key files.
[[nodiscard]] int data_copy(const FileDescriptor& file, std::string_view new_name);
[[nodiscard]] int data_rename(const FileDescriptor& file, std::string_view new_name);
[[nodiscard]] int data_remove(const FileDescriptor& file);

// After a rollback changed the files under an open file: re-reads the header (36 when it cannot be
// read whole), the memo header and every KEY's header and root, and drops the current record. On a
// failure (its code returned) every further change of this open gives 46.
[[nodiscard]] int data_reload(FileDescriptor& file);

// The recovery wait in wait units for all files (0 off), set by SEND "RECOVER=".
void set_recovery_wait(int32_t units);
int32_t recovery_wait();

// Wait units: two clock ticks; the elapsed wait units since a tick count.
[[nodiscard]] uint32_t wait_units_since(uint32_t start_ticks);

// Number of files open now (the dispatcher's count of OPENs minus CLOSEs).
[[nodiscard]] int data_open_file_count();

// The scrambling of OWNER and ENCRYPT files, exposed for the tests.
uint16_t scramble_key_of(std::string_view password);
void scramble(uint8_t* bytes, size_t length, uint16_t key);  // its own inverse
uint16_t header_check_value(const DataHeader& header, uint16_t key);

}  // namespace tolveca
