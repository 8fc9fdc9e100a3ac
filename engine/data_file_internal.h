// The data file layer's own declarations, shared by the files that make it up:
//   data_file.cpp      OPEN, CREATE, CLOSE, reads, ADD, PUT, DELETE, reload after a rollback
//   data_cache.cpp     the one reader and the one writer, the write-through read cache
//   data_sharing.cpp   the header, the header lock, LOCK, the waits and the recovery of the abandoned
//   data_change.cpp    the change window
//   data_format.cpp    the field table and what the descriptors store
//   data_maintain.cpp  EMPTY, BUILD's repair, PACK, COPY, RENAME, REMOVE
//   scramble.cpp       the scrambling of OWNER and ENCRYPT files
// Only engine/ includes it (scripts/check_layers.sh refuses an engine *_internal.h elsewhere).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/data_file.h"
#include "engine/descriptors.h"
#include "engine/errors.h"
#include "engine/file_control_block.h"
#include "engine/staged_io.h"
#include "platform/clock.h"
#include "platform/dos_file.h"

namespace tolveca {

// ---- Small helpers ---------------------------------------------------------------------------

// A DOS error as the engine posts it.
inline int dos_code(platform::DosError dos_error) { return dos_error_code(dos_error); }
inline uint32_t ticks() { return platform::tick_count(); }
inline FileControlBlock& fcb_of(FileDescriptor& file) { return *file.control_block; }
inline bool is_shared(const FileControlBlock& fcb) { return (fcb.state & kStateShared) != 0; }

inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void put16(uint8_t* p, uint16_t v) { p[0] = v & 0xFF; p[1] = v >> 8; }
inline void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint64_t record_offset(const FileControlBlock& fcb, uint32_t n) {
  return static_cast<uint64_t>(fcb.header.first_record) +
         static_cast<uint64_t>(n - 1) * fcb.header.record_size;
}

// ---- data_cache.cpp --------------------------------------------------------------------------

// Reads at an absolute offset past the cache: 0, 36 for fewer bytes, or the code of the DOS error.
[[nodiscard]] int read_at(platform::DosHandle handle, uint64_t offset, void* data, size_t size);
// Reads through the cache of a file that is not shared (as read_at otherwise).
[[nodiscard]] int cached_read(FileControlBlock& fcb, uint64_t offset, void* data, size_t size);
// Writes at an absolute offset through the logged writer, keeping the cache in step: 0 or the
// posted code of a short write (48 when the transaction log could not take the before-image).
[[nodiscard]] int write_at(FileControlBlock& fcb, platform::DosHandle handle, uint64_t offset,
                           const void* data, size_t size);
// In the commit-after-write mode the data file's writes are put on disk: 0 or the failed commit.
[[nodiscard]] int commit_if_asked(FileControlBlock& fcb);
// Forgets every cached block of the file.
void drop_cache(const FileControlBlock& fcb);

// ---- data_sharing.cpp ------------------------------------------------------------------------

// The header lock of a shared file (nested takes share one lock); a refusal the engine cannot
// live with stops the program with `fatal_text`.
// With `shared` (at depth 0) the lock is taken shared: the bracket only reads.
int lock_header(FileControlBlock& fcb, const char* fatal_text, bool shared = false);
void unlock_header(FileControlBlock& fcb);
// The caches of a shared open start over at the next bracket (a change failed part way, a reload).
void forget_seen_header(FileControlBlock& fcb);
[[nodiscard]] int read_header(FileControlBlock& fcb);
// Writes the header (with `stamp`, the present time and date); commits it when asked. A shared
// open's header write moves the change count one step on (data_sharing.cpp).
[[nodiscard]] int write_header(FileControlBlock& fcb, bool stamp);
bool locked_by_other(const FileControlBlock& fcb);
// Waits while another program has the file LOCKed: 0 with the header lock held and the header
// fresh, or 32 (with it released) when a LOCK wait runs out.
[[nodiscard]] int wait_while_locked(FileControlBlock& fcb);

// The operation bracket (data_begin, data_end) for one scope.
struct Bracket {
  FileDescriptor& file;
  int result;
  explicit Bracket(FileDescriptor& f) : file(f), result(data_begin(f)) {}
  ~Bracket() {
    if (result == 0) data_end(file);
  }
  Bracket(const Bracket&) = delete;
  Bracket& operator=(const Bracket&) = delete;
};

// Puts the header image back as it was unless the change is kept: an ADD, DELETE or LOCK that
// fails after changing counts, chain, bounds or flags in memory leaves the image as the file has it.
class HeaderRollback {
 public:
  explicit HeaderRollback(DataHeader& header) : header_(header), saved_(header) {}
  HeaderRollback(const HeaderRollback&) = delete;
  HeaderRollback& operator=(const HeaderRollback&) = delete;
  ~HeaderRollback() {
    if (!kept_) header_ = saved_;
  }
  void keep() { kept_ = true; }

 private:
  DataHeader& header_;
  const DataHeader saved_;
  bool kept_ = false;
};

// ---- data_format.cpp -------------------------------------------------------------------------

// Builds fcb.fields from the record declaration; stops the program on a bad declaration.
void build_field_table(FileControlBlock& fcb, const FileDescriptor& file);
// Whether a key has a descriptor and a key file (a KEY, or an INDEX with components, not dynamic).
bool stored_key(const KeyDescriptor& key);
uint16_t stored_field_count(const FileControlBlock& fcb);
uint16_t stored_array_count(const FileControlBlock& fcb);
uint8_t stored_key_count(const FileDescriptor& file);
// The characters before the colon of a name whose colon is within its first four characters.
std::string prefix_of(std::string_view name);
void fill_text(char* field, size_t size, std::string_view text, char pad);

// ---- data_file.cpp: records ------------------------------------------------------------------

[[nodiscard]] int read_prefix(FileControlBlock& fcb, uint32_t n, uint8_t prefix[kPrefixSize]);
[[nodiscard]] int write_status(FileControlBlock& fcb, uint32_t n, uint8_t status);
// Writes prefix and data of record n from the record buffer (scrambled in an ENCRYPT file).
[[nodiscard]] int write_record(FileControlBlock& fcb, const FileDescriptor& file, uint32_t n,
                               const uint8_t prefix[5]);
// Clears this program's hold on the current record (on a failure the bit stays on disk: another
// program's recovery wait takes it as abandoned).
void release_hold(FileControlBlock& fcb);
// Ends this program's hold state (kStateHeld and the hold lock of a shared file); the mark on disk
// is the caller's.
void clear_held(FileControlBlock& fcb);
// Notes the record buffer as the current record's data as read (shared files).
void note_image(FileControlBlock& fcb, const FileDescriptor& file);
void forget_current(FileControlBlock& fcb, FileDescriptor& file);

// PACK's marker of a swap under way (the data file's path with ".P00"), and its completion.
std::string pack_marker_path(const std::string& data_path);
[[nodiscard]] int finish_pending_pack(const std::string& data_path);

// ---- data_change.cpp -------------------------------------------------------------------------

// Counts the changes under way, so that the windows left open are not closed at the program's
// end in the middle of one.
struct ChangeRunning {
  ChangeRunning();
  ~ChangeRunning();
  ChangeRunning(const ChangeRunning&) = delete;
  ChangeRunning& operator=(const ChangeRunning&) = delete;
};

// The commit of step 3: 0, or the code of the first commit that failed.
[[nodiscard]] int commit_all(FileControlBlock& fcb, FileDescriptor& file, bool data_clean = false);
// Step 1: 46 when the file must be repaired first.
[[nodiscard]] int begin_change(FileControlBlock& fcb, FileDescriptor& file, bool commit = true,
                               bool may_stay = false);
// Steps 3 and 4, after the operation's writes ended with `result`.
[[nodiscard]] int end_change(FileControlBlock& fcb, FileDescriptor& file, int result, bool stamp,
                             bool data_clean = false);
// Steps 3 and 4 of an open window; 0 when none is open.
[[nodiscard]] int close_window(FileControlBlock& fcb, FileDescriptor& file);
// Takes an open window off without closing it: its unwritten key pages are dropped, the mark stays.
void drop_window(FileControlBlock& fcb, FileDescriptor& file);
// The first write of a change in an open window failed: true when the slot is as before.
bool undo_first_write(FileControlBlock& fcb, uint32_t n, const uint8_t* old);
// After a failure: the image as it was before the operation, the mark kept when the window broke.
int abandon(FileControlBlock& fcb, const DataHeader& saved, int result);

// ---- data_journal.cpp ------------------------------------------------------------------------

// The journal beside a data file (its name with ".J00").
std::string journal_path(const std::string& data_path);
// Whether a change of this open now goes through the journal (the commit-after-write mode, one
// program, outside STREAM, BULK and LOGOUT).
bool journal_applies(const FileControlBlock& fcb);
bool journal_staging();
// A journalled change: begin, then finish with the change's result: 0 when it is on file, else the
// result (or the journal's failure), with the files untouched and the images read again.
void journal_begin(FileControlBlock& fcb);
[[nodiscard]] int journal_finish(FileControlBlock& fcb, FileDescriptor& file, int result);
// Flushes the files and empties the journal: before any write that does not go through it.
[[nodiscard]] int journal_checkpoint(FileControlBlock& fcb, const FileDescriptor& file);
// CLOSE: the checkpoint, then the journal removed.
void journal_close(FileControlBlock& fcb, const FileDescriptor& file);
// A writing open's replay of what a stopped program's journal holds (0 when nothing was left).
[[nodiscard]] int journal_recover(const std::string& data_path);

}  // namespace tolveca
