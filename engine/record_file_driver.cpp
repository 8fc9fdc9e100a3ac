// The record files' driver: the dispatcher's operations on the data file layer (data_file.h) and the
// key layer (key_layer.h), one routine per operation in the table at the end of the file, with the
// record-order sequences and the functions (EOF, BOF, RECORDS, POINTER, BYTES, NAME, DUPLICATE,
// POSITION, SEND).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "engine/data_file.h"
#include "engine/data_file_internal.h"
#include "engine/errors.h"
#include "engine/file_control_block.h"
#include "engine/file_operations.h"
#include "engine/key_layer.h"
#include "engine/transaction.h"

namespace tolveca {

namespace {

// After COMMIT or ROLLBACK (`result`): every open file that a rollback changed under it re-reads its
// state. The outcome of the statement, or the first file that could not be read again.
int reload_rolled_back(const RolledBackFiles& rolled_back, int result) {
  for (FileDescriptor* f : rolled_back) {
    int r = data_reload(*f);
    if (result == 0) result = r;
  }
  return result;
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

// Starts a record-order sequence at record `start` (file_operations.h).
void set_record_order(FileControlBlock& fcb, uint16_t op, uint32_t start) {
  start_record_order(fcb, op, start, file_empty(fcb));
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
    note_file_keys(file);
  }
  return r;
}

int32_t build(uint16_t op, FileDescriptor& file, const DriverArgs& args) {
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


// ---- The operations ----------------------------------------------------------------------------

using Args = const DriverArgs&;

int32_t no_operation(uint16_t, FileDescriptor&, Args) { return 0; }

int32_t add(uint16_t op, FileDescriptor& file, Args) {
  return data_add(file, op == kOpAppend || op == kOpAppend2);
}

int32_t end_mark(uint16_t op, FileDescriptor& file, Args) {
  FileControlBlock* fcb = file.control_block;
  if (fcb->order_key < 0 || file_empty(*fcb)) return 1;
  if (fcb->order_key == 0) return (fcb->state & (op == kOpEof ? kStateEnd : kStateBeginning)) ? 1 : 0;
  KeyDescriptor* key = order_key_of(file);
  if (key == nullptr) return 1;
  return op == kOpEof ? key_end_mark(*key) : key_beginning_mark(*key);
}

int32_t close_file(uint16_t, FileDescriptor& file, Args) {
  data_close(file);
  return 0;
}

int32_t copy_file(uint16_t, FileDescriptor& file, Args a) { return data_copy(file, a.text); }

int32_t create_file(uint16_t, FileDescriptor& file, Args) {
  int r = data_create(file);
  if (r == 0) note_file_keys(file);
  return r;
}

int32_t remove_record(uint16_t, FileDescriptor& file, Args) { return data_delete(file); }

int32_t duplicate_of(uint16_t op, FileDescriptor& file, Args a) {
  return duplicate(file, op, op == kOpDuplicateKey ? a.key : nullptr);
}

// EMPTY and PACK need the file to themselves.
int32_t empty_or_pack(uint16_t op, FileDescriptor& file, Args) {
  FileControlBlock* fcb = file.control_block;
  if (fcb->state & kStateShared) return kExclusiveAccessRequired;
  if (fcb->state & kStateLogout) return kLogoutAlreadyActive;
  return op == kOpEmpty ? data_empty(file) : data_pack(file);
}

int32_t get_by_key(uint16_t op, FileDescriptor& file, Args a) {
  FileControlBlock* fcb = file.control_block;
  if (a.key == nullptr || key_number(file, a.key) == 0) return kRecordNotFound;
  if (!key_is_open(*a.key)) {
    int r = key_open_index(*fcb, file, *a.key);
    if (r != 0) return r;
  }
  for (;;) {
    int r = data_begin(file);
    if (r != 0) return r;
    uint32_t n = 0;
    if (op == kOpGetKey)
      r = key_find(*fcb, file, *a.key, static_cast<const uint8_t*>(file.record_buffer), &n);
    else
      r = a.number < 1 ? kRecordNotFound : key_entry_at(*fcb, file, *a.key, static_cast<uint32_t>(a.number), &n);
    if (r == 0) r = data_read(file, n, ReadMode::kDirect, nullptr);
    // An answer from the caches that needs the file has changed nothing: again under the lock.
    if (r != 0 && r != kNeedsHeaderLock) {
      fcb->state &= ~kStateHoldArmed;
      data_drop_current(file);
    }
    data_end(file);
    if (r != kNeedsHeaderLock) return r;
  }
}

int32_t get_by_pointer(uint16_t, FileDescriptor& file, Args a) {
  FileControlBlock* fcb = file.control_block;
  if (a.number == 0) {
    fcb->state &= ~kStateHoldArmed;
    data_drop_current(file);
    return kRecordNotFound;
  }
  int r = kRecordNotFound;
  if (a.number > 0) {
    // An answer from the caches that needs the file runs again under the lock.
    do r = data_read(file, static_cast<uint32_t>(a.number), ReadMode::kDirect, nullptr);
    while (r == kNeedsHeaderLock);
  }
  if (r != 0) {
    fcb->state &= ~kStateHoldArmed;
    data_drop_current(file);
  }
  return r;
}

int32_t hold(uint16_t op, FileDescriptor& file, Args a) {
  FileControlBlock* fcb = file.control_block;
  fcb->state |= kStateHoldArmed;
  fcb->hold_wait = op == kOpHold ? -1 : a.number;
  return 0;
}

int32_t lock_file(uint16_t op, FileDescriptor& file, Args a) {
  return data_lock(file, op == kOpLock || a.number <= 0 ? -1 : a.number);
}

int32_t unlock(uint16_t, FileDescriptor& file, Args) { return data_unlock(file); }

int32_t logout(uint16_t, FileDescriptor& file, Args) {
  // The log takes each file as its last change left it: a window left open is closed first.
  if (int r = data_close_window(file); r != 0) return r;
  return transaction_logout(file);
}

int32_t commit_or_rollback(uint16_t op, FileDescriptor& file, Args) {
  RolledBackFiles rolled_back;
  int r = op == kOpCommit ? transaction_commit(file, &rolled_back) : transaction_rollback(file, &rolled_back);
  return reload_rolled_back(rolled_back, r);
}

int32_t name_of_file(uint16_t, FileDescriptor& file, Args) {
  ErrorState& es = error_state();
  if (file.control_block != nullptr) {
    // The path as built from the declared name; the file itself has the name cut to 8.3.
    es.string_result = file.control_block->reported_path;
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

int32_t next_or_previous(uint16_t op, FileDescriptor& file, Args) {
  return sequential_read(file, op == kOpNext ? +1 : -1);
}

int32_t open_file(uint16_t, FileDescriptor& file, Args a) {
  int r = data_open(file, a.number);
  if (r == 0) note_file_keys(file);
  return r;
}

int32_t pointer_of_file(uint16_t, FileDescriptor& file, Args) {
  FileControlBlock* fcb = file.control_block;
  return (fcb->state & kStateCurrent) ? static_cast<int32_t>(fcb->record_number) : 0;
}

int32_t pointer_of_key(uint16_t, FileDescriptor& file, Args a) {
  FileControlBlock* fcb = file.control_block;
  if (a.key == nullptr || !(fcb->state & kStateCurrent) || !key_is_open(*a.key)) return 0;
  if (data_begin(file) != 0) return 0;
  uint32_t p = key_pointer(*fcb, file, *a.key);
  data_end(file);
  return static_cast<int32_t>(p);
}

int32_t flush(uint16_t, FileDescriptor& file, Args) {
  file.control_block->state |= kStateCommit;
  return data_flush(file);
}

int32_t stream(uint16_t, FileDescriptor& file, Args) {
  FileControlBlock* fcb = file.control_block;
  if (!(fcb->state & kStateShared)) fcb->state &= ~kStateCommit;
  return 0;
}

int32_t bulk(uint16_t, FileDescriptor& file, Args) { return data_bulk(file); }

int32_t put_record(uint16_t, FileDescriptor& file, Args) { return data_put(file); }

int32_t records_of_file(uint16_t, FileDescriptor& file, Args) {
  return static_cast<int32_t>(data_records(file));
}

int32_t records_of_key(uint16_t, FileDescriptor& file, Args a) {
  FileControlBlock* fcb = file.control_block;
  if (a.key == nullptr || !key_is_open(*a.key)) return 0;
  if (data_begin(file) != 0) return 0;
  uint32_t n = key_records(*fcb, file, *a.key);
  data_end(file);
  return static_cast<int32_t>(n);
}

int32_t release(uint16_t, FileDescriptor& file, Args) { return data_release(file); }

int32_t remove_file(uint16_t, FileDescriptor& file, Args) { return data_remove(file); }

int32_t rename_file(uint16_t, FileDescriptor& file, Args a) { return data_rename(file, a.text); }

int32_t set_file(uint16_t op, FileDescriptor& file, Args) {
  if (data_begin(file) == 0) {
    set_record_order(*file.control_block, op, 0);
    data_end(file);
  }
  return 0;
}

int32_t set_file_pointer(uint16_t op, FileDescriptor& file, Args a) {
  int32_t n = op == kOpResetFile ? static_cast<int32_t>(le32(a.text)) : a.number;
  int r = data_begin(file);
  if (r != 0) return r;
  set_record_order(*file.control_block, op, n < 0 ? 0 : static_cast<uint32_t>(n));
  data_end(file);
  return 0;
}

int32_t set_file_key(uint16_t op, FileDescriptor& file, Args a) {
  FileControlBlock* fcb = file.control_block;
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

// SET(key), SET(key, key), SET(key, key, pointer), SET(key, position) and RESET(key, position).
int32_t set_key(uint16_t op, FileDescriptor& file, Args a) {
  FileControlBlock* fcb = file.control_block;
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

int32_t skip_records(uint16_t, FileDescriptor& file, Args a) { return skip(file, a.number); }

int32_t bytes(uint16_t, FileDescriptor& file, Args) {
  if (file.control_block->state & kStateCurrent) return file.record_length;
  return static_cast<int32_t>(data_file_length(file));
}

int32_t send_command(uint16_t, FileDescriptor&, Args a) { return send(a.text); }

int32_t position_of_file(uint16_t, FileDescriptor& file, Args) {
  FileControlBlock* fcb = file.control_block;
  ErrorState& es = error_state();
  es.string_result.clear();
  if (fcb->state & kStateCurrent) {
    uint32_t n = fcb->record_number;
    for (int i = 0; i < 4; ++i) es.string_result.push_back(static_cast<char>(n >> (8 * i)));
  }
  return 0;
}

int32_t position_of_key(uint16_t, FileDescriptor& file, Args a) {
  FileControlBlock* fcb = file.control_block;
  ErrorState& es = error_state();
  es.string_result.clear();
  if (a.key != nullptr && (fcb->state & kStateCurrent) && key_is_open(*a.key))
    es.string_result = key_position(*fcb, file, *a.key);
  return 0;
}

int32_t no_memo(uint16_t, FileDescriptor& file, Args) {
  file.control_block->more |= kMoreNoMemo;
  return 0;
}

struct TableEntry {
  uint16_t opcode;
  FileOperation operation;
};

// Every opcode of the dispatcher; the gaps between them do nothing.
constexpr TableEntry kEntries[] = {
    {kOpAdd, add}, {kOpAdd2, add}, {kOpAppend, add}, {kOpAppend2, add},
    {kOpBof, end_mark}, {kOpEof, end_mark},
    {kOpBuildFile, build}, {kOpBuildKey, build}, {kOpBuildIndex, build},
    {kOpClose, close_file}, {kOpCopy, copy_file}, {kOpCreate, create_file}, {kOpDelete, remove_record},
    {kOpDuplicateFile, duplicate_of}, {kOpDuplicateKey, duplicate_of},
    {kOpEmpty, empty_or_pack}, {kOpPack, empty_or_pack},
    {kOpGetKey, get_by_key}, {kOpGetKeyPosition, get_by_key},
    {kOpGetPointer, get_by_pointer}, {kOpGetPointer2, get_by_pointer},
    {kOpHold, hold}, {kOpHoldWait, hold}, {kOpLock, lock_file}, {kOpLockWait, lock_file}, {kOpUnlock, unlock},
    {kOpLogout, logout}, {kOpCommit, commit_or_rollback}, {kOpRollback, commit_or_rollback},
    {kOpName, name_of_file}, {kOpNext, next_or_previous}, {kOpPrevious, next_or_previous},
    {kOpOpen, open_file}, {kOpShare, open_file},
    {kOpPointerFile, pointer_of_file}, {kOpPointerKey, pointer_of_key},
    {kOpFlush, flush}, {kOpStream, stream}, {kOpBulk, bulk},
    {kOpPut, put_record}, {kOpPut2, put_record}, {kOpPut3, put_record},
    {kOpRecordsFile, records_of_file}, {kOpRecordsKey, records_of_key},
    {kOpRelease, release}, {kOpRemove, remove_file}, {kOpRename, rename_file},
    {kOpSetFile, set_file}, {kOpSetFilePointer, set_file_pointer}, {kOpResetFile, set_file_pointer},
    {kOpSetFileKey, set_file_key},
    {kOpSetKey, set_key}, {kOpSetKeyKey, set_key}, {kOpSetKeyPosition, set_key},
    {kOpSetKeyKeyPointer, set_key}, {kOpResetKey, set_key},
    {kOpSkip, skip_records}, {kOpBytes, bytes}, {kOpSend, send_command},
    {kOpPositionFile, position_of_file}, {kOpPositionKey, position_of_key}, {kOpNoMemo, no_memo},
};

constexpr FileDriverTable make_table() {
  FileDriverTable t{"record files", {}};
  for (FileOperation& o : t.operations) o = no_operation;
  for (const TableEntry& e : kEntries) t.operations[e.opcode] = e.operation;
  return t;
}

constexpr FileDriverTable kRecordFiles = make_table();

}  // namespace

const FileDriverTable& record_file_driver() { return kRecordFiles; }

void start_record_order(FileControlBlock& fcb, uint16_t op, uint32_t start, bool empty) {
  fcb.set_opcode = op;
  fcb.order_key = 0;
  fcb.start_key = 0;
  fcb.sequence_started = false;
  fcb.sequence_position = start;
  fcb.state &= ~(kStateBeginning | kStateEnd | kStateFromHighest | kStateFromLowest);
  if (start == 0) fcb.state |= kStateFromHighest | kStateFromLowest;
  if (empty) fcb.state |= kStateBeginning | kStateEnd;
}

void build_driver_field_table(FileControlBlock& fcb, const FileDescriptor& file) { build_field_table(fcb, file); }

}  // namespace tolveca
