/*
 * Turns each 4GL file statement into one dispatcher call that carries an operation code and its
 * arguments. Statements given a file call file_driver directly, while those given a key mostly
 * pass through keyed, which finds the owning file first and stops with 37 if there is none. Text
 * results travel through the string slot of the shared error state, so they must be read before
 * another operation overwrites them. position_view_general is the exception: for the engine's own
 * driver it reads the control blocks without dispatching.
 */
#include "engine/statements.h"

#include "engine/errors.h"
#include "engine/file_control_block.h"
#include "engine/file_driver.h"
#include "engine/file_operations.h"
#include "engine/key_file.h"
#include "engine/key_layer.h"

#include <utility>

namespace tolveca {

namespace {
DriverArgs args_of(KeyDescriptor* key, KeyDescriptor* key2 = nullptr) {
  DriverArgs a;
  a.key = key;
  a.key2 = key2;
  return a;
}

// The file of a key; posts 37 when it is unknown (never opened in this run).
FileDescriptor* file_of(KeyDescriptor& key) { return file_of_key_descriptor(&key); }

// `post` governs only the unknown-file case decided here; it is not passed on, so it has no say in
// what the dispatcher posts. With false, the caller still receives 37 but the error state stays as
// it was.
int32_t keyed(uint16_t op, KeyDescriptor& key, const DriverArgs& args, bool post = true) {
  FileDescriptor* file = file_of(key);
  if (file == nullptr) {
    if (post) post_error(kFileNotOpen);
    return kFileNotOpen;
  }
  return file_driver_args(op, file, args);
}
int32_t keyed(uint16_t op, KeyDescriptor& key) { return keyed(op, key, args_of(&key)); }
// Copies the slot and leaves its text in place, unlike take_text_result, which empties it.
std::string text_result() { return error_state().string_result; }
}  // namespace

int ADD(FileDescriptor& file) { return file_driver(kOpAdd, &file); }
int APPEND(FileDescriptor& file) { return file_driver(kOpAppend, &file); }
int BUILD(FileDescriptor& file) { return file_driver(kOpBuildFile, &file); }
int BUILD(KeyDescriptor& key) { return keyed(kOpBuildKey, key); }
int BUILD(KeyDescriptor& index, std::string_view components) {
  DriverArgs a = args_of(&index);
  a.text = components;
  return keyed(kOpBuildIndex, index, a);
}
int LOGOUT(FileDescriptor& file) { return file_driver(kOpLogout, &file); }
int COMMIT(FileDescriptor& file) { return file_driver(kOpCommit, &file); }
int ROLLBACK(FileDescriptor& file) { return file_driver(kOpRollback, &file); }
int CLOSE(FileDescriptor& file) { return file_driver(kOpClose, &file); }
int COPY(FileDescriptor& file, std::string_view new_name) { return file_driver(kOpCopy, &file, new_name); }
int CREATE(FileDescriptor& file) { return file_driver(kOpCreate, &file); }
int DELETE(FileDescriptor& file) { return file_driver(kOpDelete, &file); }
int EMPTY(FileDescriptor& file) { return file_driver(kOpEmpty, &file); }
int GET(KeyDescriptor& key) { return keyed(kOpGetKey, key); }
int GET(FileDescriptor& file, int32_t pointer) { return file_driver(kOpGetPointer, &file, pointer); }
// The position travels in the same `number` field that other statements use for a pointer, so the
// opcode alone tells the driver how to read it.
int GET(KeyDescriptor& key, int32_t position) {
  DriverArgs a = args_of(&key);
  a.number = position;
  return keyed(kOpGetKeyPosition, key, a);
}
int HOLD(FileDescriptor& file) { return file_driver(kOpHold, &file); }
int HOLD(FileDescriptor& file, int16_t wait) { return file_driver(kOpHoldWait, &file, wait); }
int LOCK(FileDescriptor& file) { return file_driver(kOpLock, &file); }
int LOCK(FileDescriptor& file, int16_t wait) { return file_driver(kOpLockWait, &file, wait); }
int UNLOCK(FileDescriptor& file) { return file_driver(kOpUnlock, &file); }
int NEXT(FileDescriptor& file) { return file_driver(kOpNext, &file); }
int PREVIOUS(FileDescriptor& file) { return file_driver(kOpPrevious, &file); }
int OPEN(FileDescriptor& file, int16_t mode) { return file_driver(kOpOpen, &file, mode); }
int SHARE(FileDescriptor& file, int16_t mode) { return file_driver(kOpShare, &file, mode); }
int PACK(FileDescriptor& file) { return file_driver(kOpPack, &file); }
int FLUSH(FileDescriptor& file) { return file_driver(kOpFlush, &file); }
int STREAM(FileDescriptor& file) { return file_driver(kOpStream, &file); }
int BULK(FileDescriptor& file) { return file_driver(kOpBulk, &file); }
int PUT(FileDescriptor& file) { return file_driver(kOpPut, &file); }
int RELEASE(FileDescriptor& file) { return file_driver(kOpRelease, &file); }
int REMOVE(FileDescriptor& file) { return file_driver(kOpRemove, &file); }
int RENAME(FileDescriptor& file, std::string_view new_name) { return file_driver(kOpRename, &file, new_name); }
int SET(FileDescriptor& file) { return file_driver(kOpSetFile, &file); }
// Dispatched on the file given, so the key's owner is not looked up here and an unknown key does
// not give 37 at this point.
int SET(FileDescriptor& file, KeyDescriptor& key) { return file_driver(kOpSetFileKey, &file, &key); }
int SET(FileDescriptor& file, int32_t pointer) { return file_driver(kOpSetFilePointer, &file, pointer); }
int SET(KeyDescriptor& key) { return keyed(kOpSetKey, key); }
// The file is looked up from `key`, not from `start`; `start` only rides along as key2.
int SET(KeyDescriptor& key, KeyDescriptor& start) { return keyed(kOpSetKeyKey, key, args_of(&key, &start)); }
int SET(KeyDescriptor& key, int32_t position) {
  DriverArgs a = args_of(&key);
  a.number = position;
  return keyed(kOpSetKeyPosition, key, a);
}
// Uses all three argument slots: the key to sequence by, the start key as key2 and the pointer as
// `number`.
int SET(KeyDescriptor& key, KeyDescriptor& start, int32_t pointer) {
  DriverArgs a = args_of(&key, &start);
  a.number = pointer;
  return keyed(kOpSetKeyKeyPointer, key, a);
}
int SKIP(FileDescriptor& file, int32_t count) { return file_driver(kOpSkip, &file, count); }
int RESET(FileDescriptor& file, std::string_view position) { return file_driver(kOpResetFile, &file, position); }
int RESET(KeyDescriptor& key, std::string_view position) {
  DriverArgs a = args_of(&key);
  a.text = position;
  return keyed(kOpResetKey, key, a);
}
// The dispatcher's return value is dropped, so a caller that needs the outcome has to read the
// posted error.
void NOMEMO(FileDescriptor& file) { file_driver(kOpNoMemo, &file); }

int BOF(FileDescriptor& file) { return file_driver(kOpBof, &file); }
int EOF_(FileDescriptor& file) { return file_driver(kOpEof, &file); }
int32_t RECORDS(FileDescriptor& file) { return file_driver(kOpRecordsFile, &file); }
int32_t RECORDS(KeyDescriptor& key) { return keyed(kOpRecordsKey, key); }
// POINTER(file) (inline in engine/statements.h) and position_view answer from the control block
// itself: they change nothing and post nothing on an open file, and the list driver asks them once
// or twice per record line, where the dispatcher's general path costs more than the answer. A
// closed or unknown file still goes through the dispatcher (or posts as it does).
static_assert(statements_detail::kPointerFileOpcode == kOpPointerFile);
int32_t statements_detail::pointer_of_closed_file(FileDescriptor& file) {
  return file_driver(kOpPointerFile, &file);
}
int32_t POINTER(KeyDescriptor& key) { return keyed(kOpPointerKey, key); }
int32_t BYTES(FileDescriptor& file) { return file_driver(kOpBytes, &file); }
int DUPLICATE(FileDescriptor& file) { return file_driver(kOpDuplicateFile, &file); }
// Passing false makes a key of an unknown file return 37 without posting it, so an error posted
// earlier survives the question.
int DUPLICATE(KeyDescriptor& key) { return keyed(kOpDuplicateKey, key, args_of(&key), false); }
std::string NAME(FileDescriptor& file) {
  file_driver(kOpName, &file);
  return text_result();
}
// POSITION hands its text over instead of copying it; the result slot is left empty, as every
// later NAME, POSITION or SEND sets it afresh.
std::string take_text_result() {
  // A moved-from string is valid but its content is unspecified, so the clear that follows is what
  // guarantees an empty slot.
  std::string r = std::move(error_state().string_result);
  error_state().string_result.clear();
  return r;
}
std::string POSITION(FileDescriptor& file) {
  file_driver(kOpPositionFile, &file);
  return take_text_result();
}
std::string POSITION(KeyDescriptor& key) {
  // Cleared first because keyed can return 37 without reaching the dispatcher. Without this, a
  // POSITION on an unknown key straight after NAME would hand back the file name as a position.
  error_state().string_result.clear();
  keyed(kOpPositionKey, key);
  return take_text_result();
}
// The header's inline position_view stores its own literal 62 as the last opcode; this stops the
// build if the dispatcher's numbering moves away from it.
static_assert(statements_detail::kPositionKeyOpcode == kOpPositionKey);
// Reached from position_view when the key is not the one asked for last, when its control block or
// its file's is null, or when an error is posted. An unknown file and a closed one both end up as
// a null `fcb`, and so post 37 and give an empty view.
std::string_view statements_detail::position_view_general(KeyDescriptor& key) {
  FileDescriptor* file = file_of(key);
  FileControlBlock* fcb = file == nullptr ? nullptr : file->control_block;
  if (fcb == nullptr) {
    post_error(kFileNotOpen);
    return {};
  }
  // Another driver keeps no key file's entries: its POSITION(key) answers.
  if (fcb->driver != nullptr && fcb->driver != &record_file_driver()) {
    file_driver_args(kOpPositionKey, file, args_of(&key));
    // The view points into the shared result slot, so it lasts only until that string is next
    // changed; a caller that keeps the text must copy it.
    return error_state().string_result;
  }
  // The dispatcher is bypassed here, so the opcode is recorded by hand. The inline path needs no
  // clear_error because it runs only with no error posted, but here one may be standing. Clearing
  // comes before the read, so that anything posted by key_position_view would not be wiped.
  fcb->last_opcode = kOpPositionKey;
  clear_error();
  return key_position_view(*fcb, key);
}
// The command goes in as the text argument and the reply comes back through the result slot; the
// dispatcher's return code is not passed on.
std::string SEND(FileDescriptor& file, std::string_view command) {
  file_driver(kOpSend, &file, command);
  return text_result();
}

}  // namespace tolveca
