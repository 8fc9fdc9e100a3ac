// The file operation dispatcher: the state checks common to every driver, the error state, the
// registry of keys' files, and the hand-over to the driver table of the file (file_operations.h).
#include "engine/file_driver.h"

#include <map>

#include "engine/errors.h"
#include "engine/file_control_block.h"
#include "engine/file_operations.h"

namespace tolveca {

namespace {

// Maps each key to the file it was last noted under. CLOSE does not remove entries; noting the key
// again overwrites its entry.
std::map<const KeyDescriptor*, FileDescriptor*>& key_owners() {
  static std::map<const KeyDescriptor*, FileDescriptor*> owners;
  return owners;
}

const FileDriverTable* selected_table = nullptr;  // null: the record files

// Opcodes that go on while the file is closed.
bool allowed_closed(uint16_t op) {
  // BUILD of a file or a key is listed because build() opens a closed file itself. kOpBuildIndex
  // is not, so on a closed file it is refused with 37.
  switch (op) {
    case kOpBuildFile: case kOpBuildKey: case kOpCopy: case kOpCreate: case kOpName: case kOpOpen:
    case kOpRemove: case kOpRename: case kOpShare: case kOpSend: return true;
    default: return false;
  }
}

// Functions evaluated without clearing the error state.
bool keeps_error(uint16_t op) {
  // These let a program test EOF or RECORDS after a failed read and still find that read's
  // ERRORCODE. The key forms of RECORDS and POINTER are not in the list and do clear the error.
  switch (op) {
    case kOpSend: case kOpNoMemo: case kOpName: case kOpRecordsFile: case kOpPointerFile:
    case kOpBof: case kOpEof: return true;
    default: return false;
  }
}

}  // namespace

void note_file_keys(FileDescriptor& file) {
  for (KeyDescriptor* k : file.keys()) key_owners()[k] = &file;
  driver_detail::last_key = nullptr;
}

void select_file_driver(const FileDriverTable* table) { selected_table = table; }

const FileDriverTable& selected_file_driver() {
  return selected_table != nullptr ? *selected_table : record_file_driver();
}

const FileDriverTable& driver_of(const FileDescriptor& file) {
  const FileControlBlock* fcb = file.control_block;
  if (fcb == nullptr) return selected_file_driver();
  return fcb->driver != nullptr ? *fcb->driver : record_file_driver();
}

namespace driver_detail {

// Remembers the last successful lookup together with last_key_file. The pair is valid only while
// last_key is not null.
const KeyDescriptor* last_key = nullptr;
FileDescriptor* last_key_file = nullptr;

// An unknown key gives null and leaves the remembered pair untouched.
FileDescriptor* look_up_key_owner(const KeyDescriptor* key) {
  auto it = key_owners().find(key);
  if (it == key_owners().end()) return nullptr;
  last_key = key;
  last_key_file = it->second;
  return it->second;
}

}  // namespace driver_detail

int32_t file_driver_args(uint16_t op, FileDescriptor* file, const DriverArgs& args) {
  if (file == nullptr) return 0;
  FileControlBlock* fcb = file->control_block;
  bool duplicate = op == kOpDuplicateFile || op == kOpDuplicateKey;
  if (fcb == nullptr && op <= kOpBulk && !allowed_closed(op)) {
    if (duplicate) return kFileNotOpen;
    post_error(kFileNotOpen);
    return kFileNotOpen;
  }
  if (fcb == nullptr && op > kOpBulk) return 0;
  if (fcb != nullptr) fcb->last_opcode = op;
  if (!keeps_error(op) && !duplicate) clear_error();
  if (op == kOpSend) error_state().string_result.clear();
  // Operations that make, copy, rename or remove a file need it closed.
  if (fcb != nullptr && (op == kOpCreate || op == kOpCopy || op == kOpRename || op == kOpRemove ||
                         op == kOpOpen || op == kOpShare)) {
    post_error(kFileAlreadyOpen);
    return kFileAlreadyOpen;
  }
  // An opcode beyond the table does nothing; one that the file's driver does not do is refused.
  int32_t result = 0;
  if (op < kOpcodeCount) {
    FileOperation operation = driver_of(*file).operations[op];
    result = operation != nullptr ? operation(op, *file, args) : kUnsupportedFileDriverFunction;
  }
  if (duplicate) return result;
  bool function = op == kOpBof || op == kOpEof || op == kOpPointerFile || op == kOpPointerKey ||
                  op == kOpRecordsFile || op == kOpRecordsKey || op == kOpBytes || op == kOpName ||
                  op == kOpSend || op == kOpPositionFile || op == kOpPositionKey;
  if (!function && result != 0) post_error(result);
  return result;
}

}  // namespace tolveca
