// What the data layer and the dispatcher call on the keys of a file.
//
// The key layer (key_layer.cpp) implements the functions of the first section; the data layer
// (data_file.cpp) implements those of the second section, which the key layer uses to read the
// data file. Results are error codes (0 success) as the dispatcher posts them, unless a function
// says otherwise; none of them posts an error itself.
//
// Conventions both sides keep:
// - `file.control_block` is the open file's FileControlBlock; fcb.fields is the field table (field
//   number n of a key component is fcb.fields[n - 1]); fcb.path is the data file's host path, from
//   which key file names are made; fcb.open_mode is the data file's DOS access and sharing mode,
//   which the key files are opened with.
// - Shared files (fcb.state & kStateShared): the data layer holds the data file's header lock
//   during every call of the first section, so the key layer never takes it; it re-reads its key
//   header (and root page) at the start of each call, so counts and root are fresh.
// - A key's number is its position in file.key_table, counted from 1.
// - Key control blocks (KeyDescriptor::control_block) are allocated by keys_open / keys_create and
//   freed by keys_close, for every key of the file, KEY and INDEX alike.
// - "KEY" means a key without kKeyIndex and kKeyDynamic: the keys ADD, PUT and DELETE maintain.
// - Record buffers are the file's record bytes (record_length bytes), in the clear.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/descriptors.h"
#include "engine/file_control_block.h"

namespace tolveca {

// ---- Implemented by the key layer -------------------------------------------------------------

// OPEN: allocates the control block of every key; opens and checks the key file of every KEY
// (INDEX files are opened on first use). 46 missing or unreadable, 38 type mismatch, DOS errors.
// On failure every key file opened so far is closed again and the control blocks freed.
// With `repair` (BUILD opening a closed file), a KEY whose file is missing or invalid is created
// empty instead, for the build to fill.
[[nodiscard]] int keys_open(FileControlBlock& fcb, FileDescriptor& file, bool repair = false);

// Opens an INDEX's key file on first use; 0 when already open, 38 when it cannot be opened.
[[nodiscard]] int key_open_index(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key);

// CLOSE: closes every key file, deletes a dynamic index's temporary file, frees the control blocks
// and resets KeyDescriptor::control_block to null.
void keys_close(FileControlBlock& fcb, FileDescriptor& file);

// CREATE: allocates the control blocks, creates and initialises the key file of every KEY and
// leaves them open as keys_open would. An INDEX gets no file (BUILD makes it); one left by the file
// that CREATE replaces is deleted.
[[nodiscard]] int keys_create(FileControlBlock& fcb, FileDescriptor& file);

// EMPTY: initialises every open key file (empty root, header reset).
[[nodiscard]] int keys_empty(FileControlBlock& fcb, FileDescriptor& file);

// BUILD(file) (also after PACK): rebuilds every KEY; BUILD(key): one key or index (opening or
// creating an INDEX's file). The data layer has checked sharing, LOCK and LOGOUT already and drops
// the current record afterwards. The duplicate report (".BLD") is the key layer's.
[[nodiscard]] int keys_build(FileControlBlock& fcb, FileDescriptor& file);
[[nodiscard]] int key_build(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key);
// BUILD(index, components): 76 for a bad component text.
[[nodiscard]] int key_build_dynamic(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key,
                      std::string_view components);

// The host path of a key's file (".Knn" / ".Inn"; a dynamic index: its temporary file, empty
// when none). Used by COPY, RENAME and REMOVE on a closed file too, so it must not need the
// control blocks: `data_path` is the data file's host path.
std::string key_file_path(std::string_view data_path, const FileDescriptor& file, int key_number);

// A record was read (or written) and is now current: builds and keeps its entry for every key
// (used by PUT and DELETE to find the old entry, by POSITION(key) and DUPLICATE).
void keys_note_current(FileControlBlock& fcb, FileDescriptor& file, const uint8_t* record,
                       uint32_t record_number);
// The current record was dropped.
void keys_forget_current(FileControlBlock& fcb, FileDescriptor& file);

// Unique-key check of ADD (exclude_own false) and PUT (exclude_own true: a key whose value equals
// the current record's own entry is skipped): 40 when a KEY without DUP would be duplicated, else 0.
[[nodiscard]] int keys_check_unique(FileControlBlock& fcb, FileDescriptor& file, const uint8_t* record,
                      bool exclude_own);
// DUPLICATE(key): 40 or 0 (DUP keys and keys whose file is not
// open give 0; the current record's own value is skipped).
[[nodiscard]] int key_duplicate(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key,
                  const uint8_t* record);

// ADD: inserts the record's entry into every KEY whose OPT rule admits it, then notes it current.
[[nodiscard]] int keys_add(FileControlBlock& fcb, FileDescriptor& file, const uint8_t* record,
             uint32_t record_number);
// PUT: for every KEY whose value changed against the current entry, removes the old entry and
// inserts the new one; *changed tells whether any entry changed. Notes the record current.
[[nodiscard]] int keys_put(FileControlBlock& fcb, FileDescriptor& file, const uint8_t* record,
             uint32_t record_number, bool* changed);
// Whether keys_put with this record would change any entry (the same test keys_put makes).
[[nodiscard]] bool keys_would_change(FileControlBlock& fcb, FileDescriptor& file, const uint8_t* record,
                       uint32_t record_number);
// OPEN's cheap check of the keys against the data header: every KEY without OPT holds exactly
// `live` entries, every OPT KEY at most that many. 46 when one does not.
[[nodiscard]] int keys_check_counts(FileControlBlock& fcb, FileDescriptor& file, uint32_t live);
// DELETE: removes the current record's entry from every KEY.
[[nodiscard]] int keys_delete(FileControlBlock& fcb, FileDescriptor& file, uint32_t record_number);

// GET(key): the record number of the first entry equal to the key value built from `record`;
// 35 when none. GET(key, position): the position-th entry (from 1); 35 outside 1 to the count.
[[nodiscard]] int key_find(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key,
             const uint8_t* record, uint32_t* record_number);
[[nodiscard]] int key_entry_at(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key,
                 uint32_t position, uint32_t* record_number);
// POINTER(key): position (from 1) of the current record's entry, 0 when none.
[[nodiscard]] uint32_t key_pointer(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key);
// RECORDS(key): entry count.
[[nodiscard]] uint32_t key_records(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key);
// POSITION(key): the current record's entry (record number, 4 bytes LSB first, then the key
// bytes); empty when there is no current record or it has no entry in the key.
std::string key_position(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key);
// The same entry without a copy: key_position_view in engine/key_file.h (inline).
// Whether the key's file is open (an INDEX not yet used is not).
[[nodiscard]] bool key_is_open(const KeyDescriptor& key);

// Sequences in key order. Each SET form records the start in `key`'s control block and clears the
// key's end and beginning marks (an empty key sets both). The first key_step after a SET searches
// the start, the following ones step from the remembered position.
// SET(key): from the first entry (forward) or the last (backward).
[[nodiscard]] int key_set_first(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key);
// SET(key, key) and SET(key, key, pointer): the start value is built from `start_key`'s component
// fields in `record` and located in `key`; record_number 0 means the first equal entry (0 or
// negative pointers are turned into 1 by the dispatcher; 0 here is for SET(key, key)).
[[nodiscard]] int key_set_value(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key,
                  KeyDescriptor& start_key, const uint8_t* record, uint32_t record_number);
// RESET(key, text): the text is the exact start entry (its first 4 bytes the record number).
[[nodiscard]] int key_set_entry(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key,
                  std::string_view entry);
// SET(key, position): from that key position (from 1; 0 is the first entry).
[[nodiscard]] int key_set_position(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key,
                     uint32_t position);
// NEXT (direction +1) and PREVIOUS (-1), and each step of SKIP: the record number of the entry
// stepped onto, or 33 when the sequence has run out (or no SET was made). Sets the key's end mark
// when stepping forward onto the last entry, the beginning mark stepping backward onto the first.
[[nodiscard]] int key_step(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key, int direction,
             uint32_t* record_number);
// The key's end and beginning marks (EOF and BOF in key order).
[[nodiscard]] bool key_end_mark(const KeyDescriptor& key);
[[nodiscard]] bool key_beginning_mark(const KeyDescriptor& key);

// ---- Implemented by the data layer ------------------------------------------------------------

// Calls `visit` for every record of the data file that is not deleted, from record 1 to the
// header's number of records, with its number and its data (descrambled). A record that cannot be
// read whole stops the program (36). Returns 0 or the code of a failing DOS call.
[[nodiscard]] int data_for_each_record(FileControlBlock& fcb, FileDescriptor& file,
                         const std::function<void(uint32_t record_number, const uint8_t* record)>& visit);

}  // namespace tolveca
