// The file statements and functions of the 4GL, as thin calls of the dispatcher. Statements return
// the error code (also posted: ERRORCODE() and ERROR() read it); functions return their value.
// A statement that names only a key reaches the file whose key table holds it (the file must have
// been opened or created in this run, else the statement gives 37 "File Not Open").
//
// EOF is a macro of the C library, so the end-of-sequence function is spelled EOF_.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/descriptors.h"
#include "engine/errors.h"
#include "engine/file_driver.h"
#include "engine/file_read_path.h"
#include "engine/key_read_path.h"

namespace tolveca {

int ADD(FileDescriptor& file);
int APPEND(FileDescriptor& file);
int BUILD(FileDescriptor& file);
int BUILD(KeyDescriptor& key);
int BUILD(KeyDescriptor& index, std::string_view components);
int CLOSE(FileDescriptor& file);
int COPY(FileDescriptor& file, std::string_view new_name);
int CREATE(FileDescriptor& file);
int DELETE(FileDescriptor& file);
int EMPTY(FileDescriptor& file);
int GET(KeyDescriptor& key);
int GET(FileDescriptor& file, int32_t pointer);
int GET(KeyDescriptor& key, int32_t position);
int HOLD(FileDescriptor& file);
int HOLD(FileDescriptor& file, int16_t wait);
int LOCK(FileDescriptor& file);
int LOCK(FileDescriptor& file, int16_t wait);
int UNLOCK(FileDescriptor& file);
int NEXT(FileDescriptor& file);
int PREVIOUS(FileDescriptor& file);
int OPEN(FileDescriptor& file, int16_t mode = 0x22);
int SHARE(FileDescriptor& file, int16_t mode = 0x42);
int PACK(FileDescriptor& file);
int FLUSH(FileDescriptor& file);
int STREAM(FileDescriptor& file);
// A bulk load: STREAM, and the ADDs that follow append beyond the counted records while the header on
// disk keeps the counts from before, marked and committed; FLUSH (or CLOSE) writes the keys, commits
// every file and then the header that counts them. A kill, a device error or a power cut before that
// leaves the file, after the repair that the mark asks for, as it was before BULK. DELETE ends
// the bulk window first. Refused with 63 for a shared file; a file with a memo gets STREAM alone.
int BULK(FileDescriptor& file);
int PUT(FileDescriptor& file);
int RELEASE(FileDescriptor& file);
int REMOVE(FileDescriptor& file);
int RENAME(FileDescriptor& file, std::string_view new_name);
int SET(FileDescriptor& file);
int SET(FileDescriptor& file, KeyDescriptor& key);
int SET(FileDescriptor& file, int32_t pointer);
int SET(KeyDescriptor& key);
int SET(KeyDescriptor& key, KeyDescriptor& start);
int SET(KeyDescriptor& key, int32_t position);
int SET(KeyDescriptor& key, KeyDescriptor& start, int32_t pointer);
int SKIP(FileDescriptor& file, int32_t count);
int RESET(FileDescriptor& file, std::string_view position);
int RESET(KeyDescriptor& key, std::string_view position);
void NOMEMO(FileDescriptor& file);
// Transactions: LOGOUT joins the file (starting the transaction when none is active); COMMIT and
// ROLLBACK end it and take any open file (the current file of the statement).
int LOGOUT(FileDescriptor& file);
int COMMIT(FileDescriptor& file);
int ROLLBACK(FileDescriptor& file);

// Functions.
int BOF(FileDescriptor& file);
int EOF_(FileDescriptor& file);
int32_t RECORDS(FileDescriptor& file);
int32_t RECORDS(KeyDescriptor& key);
inline int32_t POINTER(FileDescriptor& file);
int32_t POINTER(KeyDescriptor& key);
int32_t BYTES(FileDescriptor& file);
int DUPLICATE(FileDescriptor& file);
int DUPLICATE(KeyDescriptor& key);
std::string NAME(FileDescriptor& file);
std::string POSITION(FileDescriptor& file);
std::string POSITION(KeyDescriptor& key);
// POSITION(key) without its copy, for code that reads it once per record: the view stays valid
// until the next operation on the key's file (inline below).
inline std::string_view position_view(KeyDescriptor& key);
std::string SEND(FileDescriptor& file, std::string_view command);

// CLOSEs an open file when it goes, for a caller that opened it and leaves through several returns.
// Its CLOSE reports nothing: a caller that must know whether the close succeeded calls CLOSE itself.
class ScopedOpenFile {
 public:
  explicit ScopedOpenFile(FileDescriptor& file) : file_(file) {}
  ~ScopedOpenFile() { static_cast<void>(CLOSE(file_)); }
  ScopedOpenFile(const ScopedOpenFile&) = delete;
  ScopedOpenFile& operator=(const ScopedOpenFile&) = delete;

 private:
  FileDescriptor& file_;
};

// POINTER(file), inline: an open file answers from the front of its control block, changing nothing
// and posting nothing; a closed or unknown file goes through the dispatcher (or posts as it does).
namespace statements_detail {
inline constexpr uint16_t kPointerFileOpcode = 27;  // kOpPointerFile (engine/file_driver.h)
int32_t pointer_of_closed_file(FileDescriptor& file);
}  // namespace statements_detail

inline int32_t POINTER(FileDescriptor& file) {
  if (file.control_block == nullptr) return statements_detail::pointer_of_closed_file(file);
  auto* r = reinterpret_cast<FileReadPath*>(file.control_block);
  r->last_opcode = statements_detail::kPointerFileOpcode;
  return (r->state & kStateCurrent) ? static_cast<int32_t>(r->record_number) : 0;
}

// position_view, inline on its usual path: the key asked for last (engine/file_driver.h), its file
// open and no error posted, answered from the fronts of the two control blocks. Every other case,
// a closed file among them, goes the general way.
namespace statements_detail {
inline constexpr uint16_t kPositionKeyOpcode = 62;  // kOpPositionKey (engine/file_driver.h)
std::string_view position_view_general(KeyDescriptor& key);
}  // namespace statements_detail

inline std::string_view position_view(KeyDescriptor& key) {
  if (&key == driver_detail::last_key && key.control_block != nullptr && !error_posted(error_state())) {
    if (FileDescriptor* file = driver_detail::last_key_file; file->control_block != nullptr) {
      auto* f = reinterpret_cast<FileReadPath*>(file->control_block);
      auto* k = reinterpret_cast<const KeyReadPath*>(key.control_block);
      f->last_opcode = statements_detail::kPositionKeyOpcode;
      if (k->handle == platform::kNoHandle || k->current_entry.empty() || (k->flags & kKeyNoEntry) ||
          !(f->state & kStateCurrent))
        return {};
      return std::string_view(reinterpret_cast<const char*>(k->current_entry.data()), k->current_entry.size());
    }
  }
  return statements_detail::position_view_general(key);
}

}  // namespace tolveca
