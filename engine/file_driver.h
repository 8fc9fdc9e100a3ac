// The file operation dispatcher: every file statement of the application reaches the record file
// engine through file_driver(opcode, file, arguments...).
//
// The dispatcher checks that the operation is allowed in the file's state, clears the error state
// (except for the functions that may be evaluated inside an error report), runs the operation in the
// data or key layer and posts a nonzero outcome as the current error code and text. Statements return
// the error code, functions their value; NAME, POSITION and SEND hand back their text through
// error_state().string_result.
#pragma once
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "engine/descriptors.h"

namespace tolveca {

// Operation codes.
enum Opcode : uint16_t {
  kOpNone = 0, kOpAdd = 1, kOpBof = 2, kOpBuildFile = 3, kOpAppend = 4, kOpBuildIndex = 5,
  kOpBuildKey = 6, kOpClose = 7, kOpCommit = 8, kOpCopy = 9, kOpCreate = 10, kOpDelete = 11,
  kOpDuplicateFile = 12, kOpEmpty = 13, kOpEof = 14, kOpGetKey = 15, kOpGetPointer = 16,
  kOpGetKeyPosition = 17, kOpHold = 18, kOpHoldWait = 19, kOpLock = 20, kOpLockWait = 21,
  kOpLogout = 22, kOpName = 23, kOpNext = 24, kOpOpen = 25, kOpPack = 26, kOpPointerFile = 27,
  kOpPointerKey = 28, kOpFlush = 29, kOpPut = 30, kOpPrevious = 31, kOpRecordsFile = 32,
  kOpRecordsKey = 33, kOpRelease = 36, kOpRemove = 37, kOpRename = 38, kOpRollback = 40,
  kOpSetFile = 41, kOpSetFileKey = 42, kOpSetFilePointer = 43, kOpSetKey = 44, kOpSetKeyKey = 45,
  kOpSetKeyPosition = 46, kOpSetKeyKeyPointer = 47, kOpShare = 48, kOpSkip = 49, kOpUnlock = 50,
  kOpAdd2 = 51, kOpBytes = 52, kOpGetPointer2 = 53, kOpPut2 = 54, kOpPut3 = 55, kOpStream = 56,
  kOpDuplicateKey = 57, kOpAppend2 = 59, kOpSend = 60, kOpPositionFile = 61, kOpPositionKey = 62,
  kOpResetFile = 63, kOpResetKey = 64, kOpNoMemo = 65, kOpBulk = 66,
};

// The operation's own arguments, in the order of the 4GL statement: key descriptors fill key then
// key2, a number (record number, key position, wait, count, access mode) fills number, a text fills
// text.
struct DriverArgs {
  KeyDescriptor* key = nullptr;
  KeyDescriptor* key2 = nullptr;
  int32_t number = 0;
  std::string_view text;
  int count = 0;  // arguments given
};

// The dispatcher itself, with the arguments gathered.
int32_t file_driver_args(uint16_t opcode, FileDescriptor* file, const DriverArgs& args);

namespace driver_detail {
inline void put(DriverArgs& a, KeyDescriptor* key) {
  if (a.key == nullptr) a.key = key;
  else a.key2 = key;
  ++a.count;
}
inline void put(DriverArgs& a, KeyDescriptor& key) { put(a, &key); }
inline void put(DriverArgs& a, std::string_view text) { a.text = text; ++a.count; }
inline void put(DriverArgs& a, const char* text) { put(a, std::string_view(text)); }
template <class N, std::enable_if_t<std::is_integral_v<N>, int> = 0>
inline void put(DriverArgs& a, N number) { a.number = static_cast<int32_t>(number); ++a.count; }
}  // namespace driver_detail

// file_driver(opcode, file, arguments...) with the arguments as the statement gives them.
template <class... A>
int32_t file_driver(uint16_t opcode, FileDescriptor* file, A&&... arguments) {
  DriverArgs args;
  (driver_detail::put(args, arguments), ...);
  return file_driver_args(opcode, file, args);
}

namespace driver_detail {
// The last key looked up and its file: keyed statements come in runs on one key.
extern const KeyDescriptor* last_key;
extern FileDescriptor* last_key_file;
FileDescriptor* look_up_key_owner(const KeyDescriptor* key);
}  // namespace driver_detail

// The file whose key table holds `key`, for the statements that name only a key. Known for every
// file that has been opened or created in this run; null otherwise.
inline FileDescriptor* file_of_key_descriptor(const KeyDescriptor* key) {
  if (key != nullptr && key == driver_detail::last_key) return driver_detail::last_key_file;
  return driver_detail::look_up_key_owner(key);
}

}  // namespace tolveca
