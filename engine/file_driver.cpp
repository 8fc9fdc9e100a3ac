// The file operation dispatcher: state checks, the operation table, record-order sequences and the
// functions (EOF, BOF, RECORDS, POINTER, BYTES, NAME, DUPLICATE, POSITION, SEND).
#include "engine/file_driver.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>

#include "engine/data_file.h"
#include "engine/errors.h"
#include "engine/file_control_block.h"
#include "engine/transaction.h"
#include "engine/key_layer.h"

namespace tolveca {

namespace {

std::map<const KeyDescriptor*, FileDescriptor*>& key_owners() {
  static std::map<const KeyDescriptor*, FileDescriptor*> owners;
  return owners;
}

void note_keys(FileDescriptor& file) {
  for (KeyDescriptor* k : file.keys()) key_owners()[k] = &file;
  driver_detail::last_key = nullptr;
}

// After COMMIT or ROLLBACK (`result`): every open file that a rollback changed under it re-reads its
// state. The outcome of the statement, or the first file that could not be read again.
int reload_rolled_back(const RolledBackFiles& rolled_back, int result) {
  for (FileDescriptor* f : rolled_back) {
    int r = data_reload(*f);
    if (result == 0) result = r;
  }
  return result;
}

// Opcodes that go on while the file is closed.
bool allowed_closed(uint16_t op) {
  switch (op) {
    case kOpBuildFile: case kOpBuildKey: case kOpCopy: case kOpCreate: case kOpName: case kOpOpen:
    case kOpRemove: case kOpRename: case kOpShare: case kOpSend: return true;
    default: return false;
  }
}

// Functions evaluated without clearing the error state.
bool keeps_error(uint16_t op) {
  switch (op) {
    case kOpSend: case kOpNoMemo: case kOpName: case kOpRecordsFile: case kOpPointerFile:
    case kOpBof: case kOpEof: return true;
    default: return false;
  }
}

int key_number(const FileDescriptor& file, const KeyDescriptor* key) {
  for (int i = 0; i < file.key_count; ++i)
    if (file.key_table[i] == key) return i + 1;
  return 0;
}

uint32_t le32(std::string_view text) {
  uint8_t b[4] = {0, 0, 0, 0};
  std::memcpy(b, text.data(), std::min<size_t>(4, text.size()));
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

bool file_empty(FileControlBlock& fcb) { return fcb.header.records - fcb.header.deleted == 0; }

// Starts a record-order sequence at record `start` (0: the lowest for NEXT, highest for PREVIOUS).
void set_record_order(FileControlBlock& fcb, uint16_t op, uint32_t start) {
  fcb.set_opcode = op;
  fcb.order_key = 0;
  fcb.start_key = 0;
  fcb.sequence_started = false;
  fcb.sequence_position = start;
  fcb.state &= ~(kStateBeginning | kStateEnd | kStateFromHighest | kStateFromLowest);
  if (start == 0) fcb.state |= kStateFromHighest | kStateFromLowest;
  if (file_empty(fcb)) fcb.state |= kStateBeginning | kStateEnd;
}

void set_key_order(FileControlBlock& fcb, uint16_t op, int key) {
  fcb.set_opcode = op;
  fcb.order_key = static_cast<int16_t>(key);
  fcb.start_key = static_cast<int16_t>(key);
  fcb.sequence_started = false;
  fcb.state &= ~(kStateBeginning | kStateEnd);
}

// Where a record-order read starts: the first record at or after (NEXT) / before (PREVIOUS).
int record_order_step(FileDescriptor& file, int direction, uint32_t* n) {
  FileControlBlock& fcb = *file.control_block;
  const DataHeader& h = fcb.header;
  uint32_t at;
  if (!fcb.sequence_started) {
    at = fcb.sequence_position;
    if (at == 0) at = direction > 0 ? h.lowest : h.highest;
  } else {
    at = direction > 0 ? fcb.sequence_position + 1 : fcb.sequence_position - 1;
  }
  if (h.highest == 0 || at == 0) return kRecordNotAvailable;
  if (direction > 0 && at > h.highest) return kRecordNotAvailable;
  if (direction < 0 && at < h.lowest) return kRecordNotAvailable;
  if (direction < 0 && at > h.highest) at = h.highest;
  if (direction > 0 && at < h.lowest) at = h.lowest;
  *n = at;
  return 0;
}

void mark_record_order(FileControlBlock& fcb, uint32_t n, int direction) {
  if (direction > 0 && n >= fcb.header.highest) fcb.state |= kStateEnd;
  if (direction < 0 && n <= fcb.header.lowest) fcb.state |= kStateBeginning;
}

KeyDescriptor* order_key_of(FileDescriptor& file) {
  FileControlBlock& fcb = *file.control_block;
  if (fcb.order_key <= 0 || fcb.order_key > file.key_count) return nullptr;
  return file.key_table[fcb.order_key - 1];
}

// NEXT (+1) and PREVIOUS (-1).
int sequential_read(FileDescriptor& file, int direction) {
  FileControlBlock& fcb = *file.control_block;
  if (fcb.order_key < 0) return kRecordNotAvailable;
  if (fcb.order_key == 0) {
    int r = data_begin(file);
    if (r != 0) return r;
    uint32_t n = 0, read = 0;
    r = record_order_step(file, direction, &n);
    if (r == 0) r = data_read(file, n, direction > 0 ? ReadMode::kForward : ReadMode::kBackward, &read);
    if (r == 0) {
      fcb.sequence_started = true;
      fcb.sequence_position = read;
      mark_record_order(fcb, read, direction);
    } else {
      fcb.state |= direction > 0 ? kStateEnd : kStateBeginning;
      fcb.state &= ~kStateHoldArmed;
      data_drop_current(file);
    }
    data_end(file);
    return r;
  }
  KeyDescriptor* key = order_key_of(file);
  if (key == nullptr) return kRecordNotAvailable;
  if (!key_is_open(*key)) return kInvalidKeyFile;
  int r = data_begin(file);
  if (r != 0) return r;
  uint32_t n = 0;
  r = key_step(fcb, file, *key, direction, &n);
  if (r == 0) r = data_read(file, n, ReadMode::kKeySequence, nullptr);
  if (r == 0) fcb.sequence_started = true;
  else data_drop_current(file);
  data_end(file);
  return r;
}

int skip(FileDescriptor& file, int32_t count) {
  FileControlBlock& fcb = *file.control_block;
  if (fcb.order_key < 0) return kRecordNotAvailable;
  int direction = count < 0 ? -1 : 1;
  uint32_t steps = count < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(count)) : static_cast<uint32_t>(count);
  int r = data_begin(file);
  if (r != 0) return r;
  if (fcb.order_key == 0) {
    for (uint32_t i = 0; i < steps && r == 0; ++i) {
      uint32_t n = 0;
      r = record_order_step(file, direction, &n);
      while (r == 0 && data_record_deleted(file, n)) {
        n = direction > 0 ? n + 1 : n - 1;
        if (n == 0 || n > fcb.header.highest || n < fcb.header.lowest) r = kRecordNotAvailable;
      }
      if (r == 0) {
        fcb.sequence_started = true;
        fcb.sequence_position = n;
        mark_record_order(fcb, n, direction);
      } else {
        fcb.state |= direction > 0 ? kStateEnd : kStateBeginning;
      }
    }
  } else {
    KeyDescriptor* key = order_key_of(file);
    if (key == nullptr) r = kRecordNotAvailable;
    else if (!key_is_open(*key)) r = kInvalidKeyFile;
    for (uint32_t i = 0; i < steps && r == 0; ++i) {
      uint32_t n = 0;
      r = key_step(fcb, file, *key, direction, &n);
      if (r == 0) fcb.sequence_started = true;
    }
  }
  data_end(file);
  return r;
}

// Opens a closed file read/write deny-write for BUILD; true when the dispatcher opened it.
int open_for_build(FileDescriptor& file, bool* opened) {
  *opened = false;
  if (file.control_block != nullptr) return 0;
  int r = data_open(file, platform::kAccessReadWrite | platform::kDenyWrite, /*for_build=*/true);
  if (r == 0) {
    *opened = true;
    note_keys(file);
  }
  return r;
}

int build(FileDescriptor& file, uint16_t op, const DriverArgs& args) {
  bool opened = false;
  int r = open_for_build(file, &opened);
  if (r != 0) return r;
  FileControlBlock& fcb = *file.control_block;
  if ((fcb.state & kStateShared) && !(fcb.state & kStateLocked)) r = kExclusiveAccessRequired;
  else if (fcb.state & kStateLogout) r = kLogoutAlreadyActive;
  else if (op != kOpBuildFile && (args.key == nullptr || key_number(file, args.key) == 0)) r = kInvalidKeyFile;
  if (r == 0) {
    r = data_begin(file);
    if (r == 0) {
      if (op == kOpBuildFile) {
        r = data_repair(file);
        if (r == 0) r = keys_build(fcb, file);
        r = data_repair_done(file, r);
      }
      else if (op == kOpBuildKey) r = key_build(fcb, file, *args.key);
      else r = key_build_dynamic(fcb, file, *args.key, args.text);
      data_drop_current(file);
      data_end(file);
    }
  }
  if (opened) data_close(file);
  return r;
}

std::string upper(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

int send(std::string_view command) {
  std::string c = upper(command);
  if (c.find("REGISTER") != std::string::npos) error_state().string_result = "Vantrel";
  size_t at = c.find("RECOVER=");
  if (at != std::string::npos) {
    int32_t units = 0;
    for (size_t i = at + 8; i < c.size() && std::isdigit(static_cast<unsigned char>(c[i])); ++i)
      units = units * 10 + (c[i] - '0');
    set_recovery_wait(units);
  }
  return 0;
}

int duplicate(FileDescriptor& file, uint16_t op, KeyDescriptor* key) {
  FileControlBlock& fcb = *file.control_block;
  const uint8_t* record = static_cast<const uint8_t*>(file.record_buffer);
  if (data_begin(file) != 0) return 0;
  int r = 0;
  if (op == kOpDuplicateKey) {
    if (key != nullptr) r = key_duplicate(fcb, file, *key, record);
  } else {
    for (KeyDescriptor* k : file.keys())
      if ((r = key_duplicate(fcb, file, *k, record)) != 0) break;
  }
  data_end(file);
  return r;
}

// Runs an operation on an open file (or one of the closed-file operations).
int32_t run(uint16_t op, FileDescriptor& file, const DriverArgs& a) {
  FileControlBlock* fcb = file.control_block;
  ErrorState& es = error_state();
  switch (op) {
    case kOpAdd: case kOpAdd2: return data_add(file, false);
    case kOpAppend: case kOpAppend2: return data_add(file, true);
    case kOpBof: case kOpEof: {
      if (fcb->order_key < 0 || file_empty(*fcb)) return 1;
      if (fcb->order_key == 0) return (fcb->state & (op == kOpEof ? kStateEnd : kStateBeginning)) ? 1 : 0;
      KeyDescriptor* key = order_key_of(file);
      if (key == nullptr) return 1;
      return op == kOpEof ? key_end_mark(*key) : key_beginning_mark(*key);
    }
    case kOpBuildFile: case kOpBuildKey: case kOpBuildIndex: return build(file, op, a);
    case kOpClose: data_close(file); return 0;
    case kOpCopy: return data_copy(file, a.text);
    case kOpCreate: {
      int r = data_create(file);
      if (r == 0) note_keys(file);
      return r;
    }
    case kOpDelete: return data_delete(file);
    case kOpDuplicateFile: return duplicate(file, op, nullptr);
    case kOpDuplicateKey: return duplicate(file, op, a.key);
    case kOpEmpty:
      if (fcb->state & kStateShared) return kExclusiveAccessRequired;
      if (fcb->state & kStateLogout) return kLogoutAlreadyActive;
      return data_empty(file);
    case kOpGetKey: case kOpGetKeyPosition: {
      if (a.key == nullptr || key_number(file, a.key) == 0) return kRecordNotFound;
      if (!key_is_open(*a.key)) {
        int r = key_open_index(*fcb, file, *a.key);
        if (r != 0) return r;
      }
      int r = data_begin(file);
      if (r != 0) return r;
      uint32_t n = 0;
      if (op == kOpGetKey)
        r = key_find(*fcb, file, *a.key, static_cast<const uint8_t*>(file.record_buffer), &n);
      else
        r = a.number < 1 ? kRecordNotFound : key_entry_at(*fcb, file, *a.key, static_cast<uint32_t>(a.number), &n);
      if (r == 0) r = data_read(file, n, ReadMode::kDirect, nullptr);
      if (r != 0) {
        fcb->state &= ~kStateHoldArmed;
        data_drop_current(file);
      }
      data_end(file);
      return r;
    }
    case kOpGetPointer: case kOpGetPointer2: {
      if (a.number == 0) {
        fcb->state &= ~kStateHoldArmed;
        data_drop_current(file);
        return kRecordNotFound;
      }
      int r = a.number < 0 ? kRecordNotFound : data_read(file, static_cast<uint32_t>(a.number), ReadMode::kDirect, nullptr);
      if (r != 0) {
        fcb->state &= ~kStateHoldArmed;
        data_drop_current(file);
      }
      return r;
    }
    case kOpHold: case kOpHoldWait:
      fcb->state |= kStateHoldArmed;
      fcb->hold_wait = op == kOpHold ? -1 : a.number;
      return 0;
    case kOpLock: return data_lock(file, -1);
    case kOpLockWait: return data_lock(file, a.number <= 0 ? -1 : a.number);
    case kOpUnlock: return data_unlock(file);
    case kOpLogout: {
      // The log takes each file as its last change left it: a window left open is closed first.
      if (int r = data_close_window(file); r != 0) return r;
      return transaction_logout(file);
    }
    case kOpCommit: {
      RolledBackFiles rolled_back;
      int r = transaction_commit(file, &rolled_back);
      return reload_rolled_back(rolled_back, r);
    }
    case kOpRollback: {
      RolledBackFiles rolled_back;
      int r = transaction_rollback(file, &rolled_back);
      return reload_rolled_back(rolled_back, r);
    }
    case kOpName: {
      if (fcb != nullptr) {
        // The path as built from the declared name; the file itself has the name cut to 8.3.
        es.string_result = fcb->reported_path;
        return 0;
      }
      if (file.name_length < kTextLengthPrefixed) {
        post_error(kInvalidFieldTypeDescriptor);
        es.string_result.clear();
        return 0;
      }
      es.string_result = std::string(file.name_text());
      return 0;
    }
    case kOpNext: return sequential_read(file, +1);
    case kOpPrevious: return sequential_read(file, -1);
    case kOpOpen: case kOpShare: {
      int r = data_open(file, a.number);
      if (r == 0) note_keys(file);
      return r;
    }
    case kOpPack:
      if (fcb->state & kStateShared) return kExclusiveAccessRequired;
      if (fcb->state & kStateLogout) return kLogoutAlreadyActive;
      return data_pack(file);
    case kOpPointerFile: return (fcb->state & kStateCurrent) ? static_cast<int32_t>(fcb->record_number) : 0;
    case kOpPointerKey: {
      if (a.key == nullptr || !(fcb->state & kStateCurrent) || !key_is_open(*a.key)) return 0;
      if (data_begin(file) != 0) return 0;
      uint32_t p = key_pointer(*fcb, file, *a.key);
      data_end(file);
      return static_cast<int32_t>(p);
    }
    case kOpFlush:
      fcb->state |= kStateCommit;
      return data_flush(file);
    case kOpStream:
      if (!(fcb->state & kStateShared)) fcb->state &= ~kStateCommit;
      return 0;
    case kOpBulk: return data_bulk(file);
    case kOpPut: case kOpPut2: case kOpPut3: return data_put(file);
    case kOpRecordsFile: return static_cast<int32_t>(data_records(file));
    case kOpRecordsKey: {
      if (a.key == nullptr || !key_is_open(*a.key)) return 0;
      if (data_begin(file) != 0) return 0;
      uint32_t n = key_records(*fcb, file, *a.key);
      data_end(file);
      return static_cast<int32_t>(n);
    }
    case kOpRelease: return data_release(file);
    case kOpRemove: return data_remove(file);
    case kOpRename: return data_rename(file, a.text);
    case kOpSetFile:
      if (data_begin(file) == 0) {
        set_record_order(*fcb, op, 0);
        data_end(file);
      }
      return 0;
    case kOpSetFilePointer: case kOpResetFile: {
      int32_t n = op == kOpResetFile ? static_cast<int32_t>(le32(a.text)) : a.number;
      int r = data_begin(file);
      if (r != 0) return r;
      set_record_order(*fcb, op, n < 0 ? 0 : static_cast<uint32_t>(n));
      data_end(file);
      return 0;
    }
    case kOpSetFileKey: {
      if (a.key == nullptr || key_number(file, a.key) == 0) return kRecordNotFound;
      int r = data_begin(file);
      if (r != 0) return r;
      uint32_t n = 0;
      r = key_set_value(*fcb, file, *a.key, *a.key, static_cast<const uint8_t*>(file.record_buffer), 0);
      if (r == 0 && key_step(*fcb, file, *a.key, +1, &n) != 0) n = fcb->header.records + 1;
      set_record_order(*fcb, op, n);
      // A start beyond every record leaves the sequence at its end.
      if (n > fcb->header.highest) fcb->state |= kStateEnd;
      data_end(file);
      return r;
    }
    case kOpSetKey: case kOpSetKeyKey: case kOpSetKeyPosition: case kOpSetKeyKeyPointer:
    case kOpResetKey: {
      int k = a.key == nullptr ? 0 : key_number(file, a.key);
      if (k == 0) return kRecordNotFound;
      if (!key_is_open(*a.key) && key_open_index(*fcb, file, *a.key) != 0) {
        set_key_order(*fcb, op, k);
        return 0;  // the sequence itself reports the unopened index (38)
      }
      int r = data_begin(file);
      if (r != 0) return r;
      set_key_order(*fcb, op, k);
      const uint8_t* record = static_cast<const uint8_t*>(file.record_buffer);
      switch (op) {
        case kOpSetKey: r = key_set_first(*fcb, file, *a.key); break;
        case kOpSetKeyKey:
          r = key_set_value(*fcb, file, *a.key, a.key2 ? *a.key2 : *a.key, record, 0);
          break;
        case kOpSetKeyKeyPointer:
          r = key_set_value(*fcb, file, *a.key, a.key2 ? *a.key2 : *a.key, record,
                            a.number < 1 ? 1u : static_cast<uint32_t>(a.number));
          break;
        case kOpSetKeyPosition:
          r = key_set_position(*fcb, file, *a.key, a.number < 0 ? 0u : static_cast<uint32_t>(a.number));
          break;
        default: r = key_set_entry(*fcb, file, *a.key, a.text); break;
      }
      data_end(file);
      return r;
    }
    case kOpSkip: return skip(file, a.number);
    case kOpBytes:
      if (fcb->state & kStateCurrent) return file.record_length;
      return static_cast<int32_t>(data_file_length(file));
    case kOpSend: return send(a.text);
    case kOpPositionFile: {
      es.string_result.clear();
      if (fcb->state & kStateCurrent) {
        uint32_t n = fcb->record_number;
        for (int i = 0; i < 4; ++i) es.string_result.push_back(static_cast<char>(n >> (8 * i)));
      }
      return 0;
    }
    case kOpPositionKey:
      es.string_result.clear();
      if (a.key != nullptr && (fcb->state & kStateCurrent) && key_is_open(*a.key))
        es.string_result = key_position(*fcb, file, *a.key);
      return 0;
    case kOpNoMemo: fcb->more |= kMoreNoMemo; return 0;
    default: return 0;
  }
}

}  // namespace

namespace driver_detail {

const KeyDescriptor* last_key = nullptr;
FileDescriptor* last_key_file = nullptr;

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
  int32_t result = run(op, *file, args);
  if (duplicate) return result;
  bool function = op == kOpBof || op == kOpEof || op == kOpPointerFile || op == kOpPointerKey ||
                  op == kOpRecordsFile || op == kOpRecordsKey || op == kOpBytes || op == kOpName ||
                  op == kOpSend || op == kOpPositionFile || op == kOpPositionKey;
  if (!function && result != 0) post_error(result);
  return result;
}

}  // namespace tolveca
