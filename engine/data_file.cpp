// The data file (".DAT").
//
// Layout, little-endian throughout:
//   header            85 bytes (DataHeader in file_control_block.h)
//   field descriptors 27 bytes each, every field of the declaration except GROUPs and the memo:
//                     type, name (16, blank-padded), offset (2), size (2), DECIMAL digits before
//                     and after the point, array entry number (2), picture entry number (2)
//   key descriptors   19 bytes + 6 per component, every KEY and every INDEX with components:
//                     component count, name (16), key type (0x01 INDEX, 0x10 duplicates, 0x20
//                     NOCASE, 0x40 not OPT), key length; per component type, field descriptor
//                     number (2, 0 for a GROUP), offset (2), size (1)
//   picture table     length + 1 (2), text, NUL; one per distinct picture
//   array table       own dimensions (2), dimension entries (2), total size (2), then per entry
//                     element count (2) and element distance (2)
//   records           from header.first_record, header.record_size each: status (0x01 added, 0x04
//                     rewritten, 0x10 deleted, 0x40 held), link (4: next of the deleted chain),
//                     the record bytes
//
// Records are numbered from 1; header.records is the highest number ever given out. Deleted records
// form a last-in first-out chain through their links, headed by header.deleted_head; ADD of a RECLAIM
// file takes the head. header.highest and header.lowest bound the records in use.
//
// The other concerns of the data file live beside this one (data_file_internal.h lists them).
#include "engine/data_file.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "engine/data_file_internal.h"
#include "engine/key_file.h"
#include "engine/key_layer.h"
#include "engine/memo_file.h"
#include "engine/transaction.h"
#include "platform/dos_path.h"

namespace tolveca {

using namespace platform;

namespace {

int g_open_files = 0;

constexpr auto kHoldRetryDelay = std::chrono::milliseconds(55);
// How long a deny-none OPEN waits for a program that holds the file to itself for a moment.
constexpr auto kBriefHoldWait = std::chrono::milliseconds(2000);

}  // namespace

// ---- Records ----------------------------------------------------------------------------------

int read_prefix(FileControlBlock& fcb, uint32_t n, uint8_t prefix[kPrefixSize]) {
  return cached_read(fcb, record_offset(fcb, n), prefix, kPrefixSize);
}

int write_status(FileControlBlock& fcb, uint32_t n, uint8_t status) {
  int r = write_at(fcb, fcb.handle, record_offset(fcb, n), &status, 1);
  // A shared file's header tells the others of the change (and its commit covers both writes).
  if (r == 0) r = is_shared(fcb) ? write_header(fcb, false) : commit_if_asked(fcb);
  else forget_seen_header(fcb);
  return r;
}

// Writes prefix and data of record n from the record buffer (scrambled in an ENCRYPT file). Not
// committed here: the change window commits every file it wrote at its end.
int write_record(FileControlBlock& fcb, const FileDescriptor& file, uint32_t n, const uint8_t prefix[5]) {
  static std::vector<uint8_t> bytes;  // kept between writes: one thread runs the engine
  bytes.resize(kPrefixSize + file.record_length);
  std::memcpy(bytes.data(), prefix, kPrefixSize);
  std::memcpy(bytes.data() + kPrefixSize, file.record_buffer, file.record_length);
  if (fcb.header.file_flags & kHeaderEncrypt)
    scramble(bytes.data() + kPrefixSize, file.record_length, fcb.scramble_key);
  return write_at(fcb, fcb.handle, record_offset(fcb, n), bytes.data(), bytes.size());
}

// Holds of a shared file. Beside the mark on disk, the holder has an exclusive lock on one byte far
// beyond the data (kHoldLockBase + record number), taken and dropped under the header lock. The
// lock goes with the program that has it, the mark stays: a mark whose lock nobody has was left by
// a program no longer running, and the next hold takes it over at once.
namespace {
constexpr int64_t kHoldLockBase = int64_t(1) << 61;

// Whether this open could take record n's hold lock (it has it, or nobody has).
bool hold_lock_free(FileControlBlock& fcb, uint32_t n) {
  if (fcb.hold_lock == n) return true;
  if (dos_lock(fcb.handle, kHoldLockBase + n, 1, false) != DosError::kOk) return false;
  (void)dos_unlock(fcb.handle, kHoldLockBase + n, 1);
  return true;
}

void take_hold_lock(FileControlBlock& fcb, uint32_t n) {
  if (!is_shared(fcb) || fcb.hold_lock == n) return;
  if (dos_lock(fcb.handle, kHoldLockBase + n, 1, false) == DosError::kOk) fcb.hold_lock = n;
}
}  // namespace

void clear_held(FileControlBlock& fcb) {
  fcb.state &= ~kStateHeld;
  if (fcb.hold_lock == 0) return;
  (void)dos_unlock(fcb.handle, kHoldLockBase + fcb.hold_lock, 1);
  fcb.hold_lock = 0;
}

void release_hold(FileControlBlock& fcb) {
  if (!(fcb.state & kStateHeld) || fcb.record_number == 0) return;
  clear_held(fcb);
  uint8_t prefix[kPrefixSize];
  if (read_prefix(fcb, fcb.record_number, prefix) != 0) return;
  // A bit left on disk by a failed write is what a program killed while holding leaves: another
  // program's recovery wait takes it as abandoned.
  if (prefix[0] & kRecordHeld) (void)write_status(fcb, fcb.record_number, prefix[0] & ~kRecordHeld);
  fcb.prefix[0] &= ~kRecordHeld;
}

void note_image(FileControlBlock& fcb, const FileDescriptor& file) {
  if (!is_shared(fcb)) return;
  const uint8_t* record = static_cast<const uint8_t*>(file.record_buffer);
  fcb.read_image.assign(record, record + file.record_length);
}

void forget_current(FileControlBlock& fcb, FileDescriptor& file) {
  clear_held(fcb);
  fcb.state &= ~kStateCurrent;
  fcb.record_number = 0;
  std::memset(fcb.prefix, 0, kPrefixSize);
  keys_forget_current(fcb, file);
}

// ---- Names -----------------------------------------------------------------------------------

int data_file_path(const FileDescriptor& file, std::string* path, std::string* reported) {
  if (file.name_length == 0 || file.name_length < kTextLengthPrefixed)
    engine_fatal_stop(kInvalidFieldTypeDescriptor);
  std::string_view name = file.name_text();
  if (name.size() >= 80) {
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.size() >= 80) engine_fatal_stop(kInvalidFilename);
  }
  DosPath p;
  if (dos_host_path(name, ".DAT", &p) != DosError::kOk) return kPathNotFound;
  *path = p.host;
  if (reported != nullptr) *reported = p.unshortened;
  return 0;
}

// ---- OPEN, CREATE, CLOSE --------------------------------------------------------------------------

namespace {

// The one owner of a control block that does not hang on its file descriptor: OPEN and CREATE
// while they set it up, CLOSE when it takes it off. On every way out it releases the header lock,
// closes the data file, drops the read cache and frees the block. (Key and memo blocks are their
// layers' own: keys_open and memo_open undo themselves when they fail.)
struct ControlBlockCloser {
  void operator()(FileControlBlock* fcb) const {
    // The memo and key layers have let go of the block before it goes.
    assert(fcb->memo == nullptr);
    fcb->header_lock_depth = std::min(fcb->header_lock_depth, 1);
    unlock_header(*fcb);
    if (fcb->handle != kNoHandle) dos_close(fcb->handle);
    drop_cache(*fcb);
    delete fcb;
  }
};
using OwnedControlBlock = std::unique_ptr<FileControlBlock, ControlBlockCloser>;

// A new control block for the file's data file, path and field table set: 0, or the error.
int new_control_block(const FileDescriptor& file, OwnedControlBlock* out) {
  std::string path, reported;
  int r = data_file_path(file, &path, &reported);
  if (r != 0) return r;
  if (file.memo_count > 1) engine_fatal_stop(kInvalidFieldTypeDescriptor);
  OwnedControlBlock fcb(new (std::nothrow) FileControlBlock());
  if (fcb == nullptr) return kInsufficientMemory;
  // POINTER(file) reads the block as its front.
  if (static_cast<void*>(static_cast<FileReadPath*>(fcb.get())) != static_cast<void*>(fcb.get())) std::abort();
  fcb->path = std::move(path);
  fcb->reported_path = std::move(reported);
  build_field_table(*fcb, file);
  *out = std::move(fcb);
  return 0;
}

// PACK of a file with a memo puts two copies in place, the data file's and the memo file's. From
// the moment both are complete and on disk until both have taken their names, a marker file (the
// data file's path with ".P00") says so; an open that may write finishes the swap.
}  // namespace

std::string pack_marker_path(const std::string& data_path) { return dos_with_extension(data_path, "P00"); }

namespace {

bool pack_pending(const std::string& data_path) {
  return dos_find_first(pack_marker_path(data_path)) == DosError::kOk;
}

}  // namespace

int finish_pending_pack(const std::string& data_path) {
  if (!pack_pending(data_path)) return 0;
  const std::pair<std::string, std::string> moves[] = {
      {dos_with_extension(data_path, "T00"), data_path},
      {dos_with_extension(data_path, "M00"), dos_with_extension(data_path, "MEM")}};
  for (const auto& [from, to] : moves) {
    if (dos_find_first(from) != DosError::kOk) continue;  // moved already
    DosError e = dos_replace(from, to);
    if (e != DosError::kOk) return dos_code(e);
  }
  return dos_code(dos_delete(pack_marker_path(data_path)));
}

namespace {

// A data file that an interrupted CREATE left: empty, or with the header CREATE writes before the
// descriptors (record 1 at offset 85, which no finished file has: it holds at least one field
// descriptor). Such a file holds no record, so it counts as missing and CREATE makes it anew.
bool unfinished_create(const FileControlBlock& fcb, bool header_read) {
  if (!header_read) {
    int64_t size = -1;
    return dos_file_size(fcb.handle, &size) == DosError::kOk && size == 0;
  }
  return fcb.header.records == 0 && fcb.header.first_record == kHeaderSize;
}

// OPEN's cheap checks of the file's size against its header: the descriptors must be whole (36
// when they are not: nothing can mend them), and so must every record the header counts (46: a
// rebuild keeps the whole records and counts only those). A count beyond the file would make the
// next ADD write far past its end.
int check_size(FileControlBlock& fcb, bool definitive) {
  const DataHeader& h = fcb.header;
  int64_t length = 0;
  if (DosError e = dos_file_size(fcb.handle, &length); e != DosError::kOk) return dos_code(e);
  if (h.first_record < kHeaderSize || uint64_t(length) < h.first_record) return kInvalidDataFile;
  if (!definitive) return 0;
  uint64_t whole = (uint64_t(length) - h.first_record) / h.record_size;
  if (h.records > whole || h.highest > h.records || h.lowest > h.records) return kKeyFileMustBeRebuilt;
  return 0;
}

// OPEN's cheap checks of what an interrupted change leaves (see "The change window" in
// data_change.cpp): the mark, the deleted chain's head and the keys' entry counts against the live
// records. 0 or 46.
int check_consistency(FileControlBlock& fcb, FileDescriptor& file) {
  const DataHeader& h = fcb.header;
  if (h.file_flags & kHeaderChanging) return kKeyFileMustBeRebuilt;
  if (h.deleted > h.records || h.deleted_head > h.records || (h.deleted == 0) != (h.deleted_head == 0))
    return kKeyFileMustBeRebuilt;
  if (h.deleted_head != 0) {
    uint8_t prefix[kPrefixSize];
    if (read_prefix(fcb, h.deleted_head, prefix) != 0 || !(prefix[0] & kRecordDeleted))
      return kKeyFileMustBeRebuilt;
  }
  return keys_check_counts(fcb, file, h.records - h.deleted);
}

}  // namespace

int data_open(FileDescriptor& file, int mode, bool for_build) {
  if (file.control_block != nullptr) return kFileAlreadyOpen;
  OwnedControlBlock fcb;
  int r = new_control_block(file, &fcb);
  if (r != 0) return r;
  if (pack_pending(fcb->path)) {
    // Only a program that may write can finish the swap; a reader finds the file under repair.
    if ((mode & 0x03) == kAccessRead) return kKeyFileMustBeRebuilt;
    if ((r = finish_pending_pack(fcb->path)) != 0) return r;
  }
  // What a stopped program's journal holds is written again before anything is read.
  if ((mode & 0x03) != kAccessRead && (r = journal_recover(fcb->path)) != 0) return r;
  DosError e = dos_open(fcb->path, mode, &fcb->handle);
  // A deny-none open is turned away only while another program holds the file to itself; one that
  // does so for a moment (writing a stopped program's journal again, a repair) is waited for.
  for (auto waited = std::chrono::milliseconds(0);
       e == DosError::kAccessDenied && (mode & 0x70) == kDenyNone && waited < kBriefHoldWait;
       waited += kHoldRetryDelay) {
    std::this_thread::sleep_for(kHoldRetryDelay);
    e = dos_open(fcb->path, mode, &fcb->handle);
  }
  if (e != DosError::kOk) return dos_code(e);
  fcb->open_mode = mode;
  if ((mode & 0x70) == kDenyNone) fcb->state |= kStateShared;
  if ((mode & 0x03) == kAccessRead) fcb->state |= kStateReadOnly;
  // Every other writer of a file opened for writing deny-none is a deny-none open as well, which
  // counts its changes in the header: such an open may cache what it reads (data_sharing.cpp).
  fcb->shared_cache = is_shared(*fcb) && !(fcb->state & kStateReadOnly);
  if (file.attributes & kFileOwner) fcb->scramble_key = scramble_key_of(file.owner_text());
  fcb->order_key = -1;
  fcb->start_key = -1;
  fcb->hold_wait = -1;

  lock_header(*fcb, "DOS ERROR LOCKING readfhead");
  r = read_header(*fcb);
  if (r != 0) return unfinished_create(*fcb, false) ? kFileNotFound : r;
  if (unfinished_create(*fcb, true)) return kFileNotFound;
  if (locked_by_other(*fcb)) {
    if (recovery_wait() == 0) return kAccessDenied;
    r = wait_while_locked(*fcb);
    if (r != 0) return r;
  }
  const DataHeader& h = fcb->header;
  bool has_memo = file.memo_count > 0;
  uint16_t memo_size = has_memo ? file.memos()[0]->size : 0;
  if (h.record_size != file.record_length + kPrefixSize || h.key_count != stored_key_count(file) ||
      ((h.file_flags & kHeaderMemo) != 0) != has_memo ||
      ((h.file_flags & kHeaderOwner) != 0) != ((file.attributes & kFileOwner) != 0) ||
      ((h.file_flags & kHeaderEncrypt) != 0) != ((file.attributes & kFileEncrypt) != 0) ||
      h.memo_size != memo_size || h.field_count != stored_field_count(*fcb) ||
      h.array_count != stored_array_count(*fcb))
    return kInvalidRecordDeclaration;
  // A reader beside a program that writes may meet that program in the middle of a change, which
  // proves nothing; otherwise nobody is changing the file (a writer excludes other writers, or
  // holds the header lock that this open holds now). An interrupted change is reported before the
  // key files are looked at: they may be half made.
  bool definitive = !for_build && !((mode & 0x03) == kAccessRead && dos_written_elsewhere(fcb->handle));
  if (definitive && (h.file_flags & kHeaderChanging)) return kKeyFileMustBeRebuilt;
  if ((r = check_size(*fcb, definitive)) != 0) return r;
  // The key and memo layers reach the block through the descriptor.
  file.control_block = fcb.get();
  r = keys_open(*fcb, file, for_build);
  if (r == 0 && (r = memo_open(*fcb, file)) != 0) keys_close(*fcb, file);
  if (r == 0 && definitive && (r = check_consistency(*fcb, file)) != 0) {
    memo_close(*fcb, file);
    keys_close(*fcb, file);
  }
  if (r != 0) {
    file.control_block = nullptr;
    return r;
  }
  unlock_header(*fcb);
  fcb->state |= kStateCommit;
  fcb.release();  // the descriptor owns it now, until CLOSE
  ++g_open_files;
  transaction_note_open(file);
  return 0;
}

int data_create(FileDescriptor& file) {
  if (!(file.attributes & kFileMayBeCreated)) return kNoCreateAttribute;
  if (file.control_block != nullptr) return kFileAlreadyOpen;
  OwnedControlBlock fcb;
  int r = new_control_block(file, &fcb);
  if (r != 0) return r;
  // The new file is made whole under the name ".T00" and then takes the data file's name in one
  // step, so that no program ever finds a data file that is half made. An old file that another
  // open keeps is left alone, with its key and memo files.
  if (dos_find_first(fcb->path) == DosError::kOk) {
    DosHandle probe = kNoHandle;
    DosError e = dos_open(fcb->path, kAccessReadWrite | kDenyAll, &probe);
    if (e != DosError::kOk) return dos_code(e);
    dos_close(probe);
  }
  if (pack_pending(fcb->path)) dos_delete(pack_marker_path(fcb->path));
  const std::string temp = dos_with_extension(fcb->path, "T00");
  DosError e = dos_create(temp, &fcb->handle, kDenyAll);
  if (e != DosError::kOk) return dos_code(e);
  fcb->open_mode = kAccessReadWrite | kDenyAll;
  fcb->order_key = -1;
  fcb->start_key = -1;
  bool owner = file.attributes & kFileOwner;
  if (owner) fcb->scramble_key = scramble_key_of(file.owner_text());

  DataHeader& h = fcb->header;
  h.signature[0] = 'Q';
  h.signature[1] = '5';
  h.file_flags = kHeaderCreated;
  if (owner) h.file_flags |= kHeaderOwner;
  if (file.attributes & kFileEncrypt) h.file_flags |= kHeaderEncrypt;
  if (file.attributes & kFileReclaim) h.file_flags |= kHeaderReclaim;
  bool has_memo = file.memo_count > 0;
  if (has_memo) h.file_flags |= kHeaderMemo;
  h.field_count = stored_field_count(*fcb);
  h.record_size = static_cast<uint16_t>(file.record_length + kPrefixSize);
  h.first_record = kHeaderSize;
  fill_text(h.record_name, sizeof h.record_name, "", ' ');
  std::string_view memo_name;
  if (has_memo) {
    memo_name = file.memos()[0]->name_text();
    size_t colon = memo_name.find(':');
    if (colon != std::string_view::npos) memo_name.remove_prefix(colon + 1);
    h.memo_size = file.memos()[0]->size;
  }
  fill_text(h.memo_name, sizeof h.memo_name, memo_name, ' ');
  std::string field_prefix = prefix_of(fcb->fields.front().name);
  std::string file_prefix;
  for (const KeyDescriptor* k : file.keys()) {
    file_prefix = prefix_of(k->name_text());
    if (!file_prefix.empty()) break;
  }
  std::memset(h.file_prefix, 0, 3);
  std::memset(h.field_prefix, 0, 3);
  if (!file_prefix.empty()) {
    fill_text(h.file_prefix, 3, file_prefix, '\0');
    fill_text(h.field_prefix, 3, field_prefix, '\0');
  } else {
    fill_text(h.file_prefix, 3, field_prefix, '\0');
  }

  r = write_header(*fcb, true);
  if (r != 0) return r;

  uint32_t offset = kHeaderSize;
  auto emit = [&](std::vector<uint8_t> bytes) {
    if (owner) scramble(bytes.data(), bytes.size(), fcb->scramble_key);
    int w = write_at(*fcb, fcb->handle, offset, bytes.data(), bytes.size());
    offset += static_cast<uint32_t>(bytes.size());
    return w;
  };

  // Pictures and arrays are numbered in field order; equal pictures share an entry.
  std::vector<std::string> pictures;
  std::vector<uint16_t> descriptor_number(fcb->fields.size(), 0);
  uint16_t number = 0, array_number = 0;
  for (size_t i = 0; i < fcb->fields.size(); ++i) {
    const FieldTableEntry& f = fcb->fields[i];
    if (f.type == kFieldGroup) continue;
    descriptor_number[i] = ++number;
    std::vector<uint8_t> d(kFieldDescriptorSize, 0);
    d[0] = f.type;
    fill_text(reinterpret_cast<char*>(&d[1]), 16, f.name, ' ');
    put16(&d[17], f.offset);
    put16(&d[19], f.size);
    if (f.type == kFieldDecimal) {
      d[21] = static_cast<uint8_t>(2 * f.size - f.places - 1);
      d[22] = f.places;
    }
    if (!f.dimensions.empty()) put16(&d[23], ++array_number);
    if (f.type == kFieldPicture) {
      auto it = std::find(pictures.begin(), pictures.end(), f.picture);
      if (it == pictures.end()) it = pictures.insert(pictures.end(), f.picture);
      put16(&d[25], static_cast<uint16_t>(it - pictures.begin() + 1));
    }
    if ((r = emit(std::move(d))) != 0) return r;
  }
  for (const KeyDescriptor* k : file.keys()) {
    if (!stored_key(*k)) continue;
    std::vector<uint8_t> d(kKeyDescriptorSize + kKeyComponentSize * k->component_count, 0);
    d[0] = k->component_count;
    fill_text(reinterpret_cast<char*>(&d[1]), 16, k->name_text(), ' ');
    uint8_t type = 0;
    if (k->flags & kKeyIndex) type |= 0x01;
    if (k->flags & (kKeyDuplicates | kKeyIndex)) type |= 0x10;
    if (k->flags & kKeyNoCase) type |= 0x20;
    if (!(k->flags & kKeyOptional)) type |= 0x40;
    d[17] = type;
    unsigned length = 0;
    for (int c = 0; c < k->component_count; ++c) {
      int field = std::abs(k->components[c]);
      if (field < 1 || field > static_cast<int>(fcb->fields.size())) return kInvalidRecordDeclaration;
      const FieldTableEntry& f = fcb->fields[field - 1];
      uint8_t* e = &d[kKeyDescriptorSize + kKeyComponentSize * c];
      e[0] = f.type;
      put16(&e[1], f.type == kFieldGroup ? 0 : descriptor_number[field - 1]);
      put16(&e[3], f.offset);
      e[5] = static_cast<uint8_t>(f.size);
      length += f.size;
    }
    if (length > kMaxKeyLength) engine_fatal_stop(kInvalidKeyLength);
    d[18] = static_cast<uint8_t>(length);
    if ((r = emit(std::move(d))) != 0) return r;
  }
  for (const std::string& p : pictures) {
    std::vector<uint8_t> d(2 + p.size() + 1, 0);
    put16(&d[0], static_cast<uint16_t>(p.size() + 1));
    std::memcpy(&d[2], p.data(), p.size());
    if ((r = emit(std::move(d))) != 0) return r;
  }
  for (const FieldTableEntry& f : fcb->fields) {
    if (f.type == kFieldGroup || f.dimensions.empty()) continue;
    std::vector<uint8_t> d(6 + 4 * f.dimensions.size(), 0);
    put16(&d[0], f.own_dimensions);
    put16(&d[2], static_cast<uint16_t>(f.dimensions.size()));
    uint32_t total = f.size;  // the element size times every element count
    for (const auto& dim : f.dimensions) total *= dim.first;
    put16(&d[4], static_cast<uint16_t>(total));
    for (size_t i = 0; i < f.dimensions.size(); ++i) {
      put16(&d[6 + 4 * i], f.dimensions[i].first);
      put16(&d[8 + 4 * i], f.dimensions[i].second);
    }
    if ((r = emit(std::move(d))) != 0) return r;
  }
  h.key_count = stored_key_count(file);
  h.picture_count = static_cast<uint16_t>(pictures.size());
  h.array_count = array_number;
  h.first_record = offset;
  if ((r = write_header(*fcb, true)) != 0) return r;
  if ((e = dos_commit(fcb->handle)) != DosError::kOk) return dos_code(e);

  if (has_memo && (r = memo_create(dos_with_extension(fcb->path, "MEM"))) != 0) return r;
  file.control_block = fcb.get();
  r = keys_create(*fcb, file);
  keys_close(*fcb, file);
  file.control_block = nullptr;
  if (r != 0) return r;
  e = dos_close(fcb->handle);
  fcb->handle = kNoHandle;
  // A journal left beside the file it replaces holds no change of the new one.
  if (dos_find_first(journal_path(fcb->path)) == DosError::kOk) (void)dos_delete(journal_path(fcb->path));
  if (e == DosError::kOk) e = dos_replace(temp, fcb->path);
  return dos_code(e);  // CREATE leaves the file closed
}

void data_close(FileDescriptor& file) {
  if (file.control_block == nullptr) return;
  FileControlBlock& fcb = fcb_of(file);
  if (fcb.state & kStateHeld) {
    Bracket b(file);
    release_hold(fcb);
  }
  // CLOSE reports nothing: an UNLOCK whose header write fails leaves the flag on disk as a program
  // killed while it held the LOCK leaves it, and the other programs' recovery wait clears it.
  if (fcb.state & kStateLocked) (void)data_unlock(file);
  (void)close_window(fcb, file);  // a failure keeps the mark: the next OPEN reports 46
  journal_close(fcb, file);       // a failure keeps the journal: the next OPEN writes it again
  transaction_note_close(file);
  memo_close(fcb, file);
  keys_close(fcb, file);
  assert(std::all_of(file.keys().begin(), file.keys().end(),
                     [](const KeyDescriptor* k) { return k->control_block == nullptr; }));
  OwnedControlBlock owned(file.control_block);  // closed and freed on leaving
  file.control_block = nullptr;
  if (g_open_files > 0) --g_open_files;
}

// ---- Reading ------------------------------------------------------------------------------------

int data_read(FileDescriptor& file, uint32_t n, ReadMode mode, uint32_t* read) {
  FileControlBlock& fcb = fcb_of(file);
  bool hold = fcb.state & kStateHoldArmed;
  fcb.state &= ~kStateHoldArmed;
  int32_t hold_wait = fcb.hold_wait;
  const int missing = mode == ReadMode::kDirect ? kRecordNotFound : kRecordNotAvailable;
  const uint32_t hold_start = hold ? ticks() : 0;  // the clock only for a read that may wait
  // Prefix and data come in one read, into a buffer kept between reads (one thread runs the
  // engine, and nothing below reads another data record before the bytes are copied out).
  static std::vector<uint8_t> whole;
  whole.resize(kPrefixSize + file.record_length);
  uint8_t* const prefix = whole.data();
  uint8_t* const data = whole.data() + kPrefixSize;
  const size_t data_size = file.record_length;
  for (;;) {
    if (hold) fcb.state |= kStateHoldArmed;  // so that the bracket takes the lock to write
    Bracket b(file);
    fcb.state &= ~kStateHoldArmed;
    if (b.result != 0) return b.result;
    const DataHeader& h = fcb.header;
    for (;;) {
      if (h.records - h.deleted == 0 || n < 1 || n > h.records) return missing;
      int r = cached_read(fcb, record_offset(fcb, n), whole.data(), whole.size());
      if (r != 0) return r;
      if (!(prefix[0] & kRecordDeleted)) break;
      if (mode == ReadMode::kForward) ++n;
      else if (mode == ReadMode::kBackward) --n;
      else return missing;
    }
    int r = 0;
    if (h.file_flags & kHeaderEncrypt) scramble(data, data_size, fcb.scramble_key);
    bool ours = (fcb.state & kStateHeld) && fcb.record_number == n;
    // In a shared file the hold lock decides: a mark without it is taken over.
    bool held_by_other = hold && !ours && (is_shared(fcb) ? !hold_lock_free(fcb, n) : (prefix[0] & kRecordHeld) != 0);
    if (held_by_other) {
      // Held by another program: wait for it, re-reading the record.
      uint32_t waited = wait_units_since(hold_start);
      // A shared file's holder is known to be running (it has the hold lock): only a mark in a file
      // opened for one program at a time is taken as abandoned after the recovery wait.
      if (!is_shared(fcb) && recovery_wait() > 0 && waited >= static_cast<uint32_t>(recovery_wait())) {
        // The record is read again: a bit that a failed write left is met and cleared again.
        (void)write_status(fcb, n, prefix[0] & ~kRecordHeld);
        continue;
      }
      if (hold_wait >= 0 && waited >= static_cast<uint32_t>(hold_wait)) return kRecordIsAlreadyHeld;
      data_end(file);
      b.result = -1;  // released above
      std::this_thread::sleep_for(kHoldRetryDelay);
      continue;
    }
    // The memo, unless NOMEMO asked this read to leave the memo buffer alone.
    if (fcb.memo != nullptr) {
      if (fcb.more & kMoreNoMemo) {
        fcb.more &= ~(kMoreNoMemo | kMoreMemoRead);
      } else if ((r = memo_read(fcb, file, get32(&prefix[1]))) != 0) {
        return r;
      }
    }
    if (fcb.record_number != n) release_hold(fcb);
    std::memcpy(file.record_buffer, data, data_size);
    std::memcpy(fcb.prefix, prefix, kPrefixSize);
    fcb.record_number = n;
    fcb.state |= kStateCurrent;
    if (is_shared(fcb)) fcb.read_image.assign(data, data + data_size);
    if (hold && !ours) {
      uint8_t status = prefix[0] | kRecordHeld;
      r = write_status(fcb, n, status);
      if (r != 0) return r;
      fcb.prefix[0] = status;
      fcb.state |= kStateHeld;
      take_hold_lock(fcb, n);
    }
    keys_note_current(fcb, file, static_cast<const uint8_t*>(file.record_buffer), n);
    if (read) *read = n;
    return 0;
  }
}

void data_drop_current(FileDescriptor& file) {
  FileControlBlock& fcb = fcb_of(file);
  if (fcb.state & kStateHeld) {
    Bracket b(file);
    release_hold(fcb);
  }
  forget_current(fcb, file);
}

int data_release(FileDescriptor& file) {
  FileControlBlock& fcb = fcb_of(file);
  if (!(fcb.state & kStateHeld)) return 0;
  Bracket b(file);
  if (b.result != 0) return b.result;
  release_hold(fcb);
  return 0;
}

bool data_record_deleted(FileDescriptor& file, uint32_t n) {
  FileControlBlock& fcb = fcb_of(file);
  if (n < 1 || n > fcb.header.records) return false;
  uint8_t prefix[kPrefixSize];
  if (read_prefix(fcb, n, prefix) != 0) return false;
  return prefix[0] & kRecordDeleted;
}

// ---- ADD, PUT, DELETE ------------------------------------------------------------------------------

namespace {

// The opening of ADD, PUT and DELETE: the file may be written, the operation bracket is taken (a
// shared file's header is fresh) and no interrupted change waits for a repair (46). The bracket
// and the count of changes under way last as long as the object.
class ChangeOpening {
 public:
  explicit ChangeOpening(FileDescriptor& file) : file_(file), result_(open(fcb_of(file))) {}
  ~ChangeOpening() {
    if (bracketed_) data_end(file_);
  }
  ChangeOpening(const ChangeOpening&) = delete;
  ChangeOpening& operator=(const ChangeOpening&) = delete;
  int result() const { return result_; }

 private:
  int open(FileControlBlock& fcb) {
    if (fcb.state & kStateReadOnly) return kAccessDenied;
    if (int r = data_begin(file_); r != 0) return r;
    bracketed_ = true;
    if (fcb.broken || (!fcb.window_open && (fcb.header.file_flags & kHeaderChanging))) return kKeyFileMustBeRebuilt;
    return 0;
  }

  FileDescriptor& file_;
  bool bracketed_ = false;  // before result_: open() sets it
  int result_;
  ChangeRunning running_;
};

// A change in the commit-after-write mode goes through the journal (data_journal.cpp): its writes
// are on file whole when it returns 0, and none of them when it fails.
template <class Change>
int journalled(FileDescriptor& file, Change&& change) {
  FileControlBlock& fcb = fcb_of(file);
  if (!journal_applies(fcb)) return change();
  journal_begin(fcb);
  return journal_finish(fcb, file, change());
}

int add_change(FileDescriptor& file, bool append) {
  FileControlBlock& fcb = fcb_of(file);
  ChangeOpening opening(file);
  if (opening.result() != 0) return opening.result();
  DataHeader& h = fcb.header;
  uint32_t n = 0, next_head = 0;
  bool reused = false;
  uint8_t old_prefix[kPrefixSize] = {};
  if ((h.file_flags & kHeaderReclaim) && !fcb.bulk && h.deleted_head != 0 && h.deleted_head <= h.records) {
    uint8_t* prefix = old_prefix;
    int r = read_prefix(fcb, h.deleted_head, prefix);
    if (r != 0) return r;
    if (prefix[0] & kRecordDeleted) {
      n = h.deleted_head;
      next_head = get32(&prefix[1]);
      reused = true;
    }
  }
  if (!reused) n = h.records + 1;
  const uint8_t* record = static_cast<const uint8_t*>(file.record_buffer);
  int r = 0;
  if (!append) {
    if ((r = keys_check_unique(fcb, file, record, false)) != 0) return r;
    if ((r = transaction_before_key_changes(fcb, file)) != 0) return r;
  }
  const DataHeader saved = h;
  // A record at the end lies beyond what the header from before counts: the mark and the record
  // share one commit, and the keys are written after it (see "The change window" in data_change.cpp).
  const bool at_end = !reused;
  const bool window_was_open = fcb.window_open;
  if ((r = begin_change(fcb, file, !at_end, true)) != 0) return r;
  if (!reused) ++h.records;
  if (h.highest == 0 || n > h.highest) h.highest = n;
  if (h.lowest == 0 || n < h.lowest) h.lowest = n;
  uint8_t prefix[kPrefixSize] = {kRecordAdded, 0, 0, 0, 0};
  if (fcb.record_number != n) release_hold(fcb);
  if (fcb.memo != nullptr) {
    // A new record starts without memo blocks (a reused slot's chain was freed by DELETE).
    uint32_t link = 0;
    r = memo_write(fcb, file, 0, false, &link);
    put32(&prefix[1], link);
    fcb.more |= kMoreMemoRead;
  }
  if (r == 0 && (r = write_record(fcb, file, n, prefix)) != 0 && window_was_open && fcb.memo == nullptr &&
      undo_first_write(fcb, n, at_end ? nullptr : old_prefix))
    return abandon(fcb, saved, r);
  if (r == 0 && at_end) r = commit_if_asked(fcb);
  if (r == 0) {
    if (!append) r = keys_add(fcb, file, record, n);
    else keys_note_current(fcb, file, record, n);
  }
  if (r == 0 && reused) {
    h.deleted_head = next_head;
    --h.deleted;
  }
  if ((r = end_change(fcb, file, r, true, at_end)) != 0) return abandon(fcb, saved, r);
  std::memcpy(fcb.prefix, prefix, kPrefixSize);
  clear_held(fcb);
  fcb.record_number = n;
  fcb.state |= kStateCurrent;
  note_image(fcb, file);
  return 0;
}

// PUT and DELETE steps 1 and 2: 0 when the current record may be changed. In a shared file, a
// record that another program rewrote since this one read it gives 89: its change is never
// written over.
int check_current(FileControlBlock& fcb, const FileDescriptor& file) {
  if (!(fcb.state & kStateCurrent) || fcb.record_number == 0) return kRecordNotAvailable;
  bool changed = false;
  if (is_shared(fcb)) {
    if (fcb.record_number > fcb.header.records) return kRecordNotAvailable;
    static std::vector<uint8_t> whole;  // one thread runs the engine
    whole.resize(kPrefixSize + file.record_length);
    int r = cached_read(fcb, record_offset(fcb, fcb.record_number), whole.data(), whole.size());
    if (r != 0) return r;
    std::memcpy(fcb.prefix, whole.data(), kPrefixSize);
    uint8_t* data = whole.data() + kPrefixSize;
    if (fcb.header.file_flags & kHeaderEncrypt) scramble(data, file.record_length, fcb.scramble_key);
    changed = fcb.read_image.size() == file.record_length &&
              std::memcmp(fcb.read_image.data(), data, file.record_length) != 0;
  }
  if (fcb.prefix[0] & kRecordDeleted) return kRecordNotAvailable;
  if ((fcb.prefix[0] & kRecordHeld) && !(fcb.state & kStateHeld)) return kRecordNotAvailable;
  return changed ? kRecordChangedByAnotherStation : 0;
}

int put_change(FileDescriptor& file) {
  FileControlBlock& fcb = fcb_of(file);
  ChangeOpening opening(file);
  if (opening.result() != 0) return opening.result();
  int r = check_current(fcb, file);
  if (r != 0) return r;
  const uint8_t* record = static_cast<const uint8_t*>(file.record_buffer);
  r = keys_check_unique(fcb, file, record, true);
  if (r != 0) return r;
  if ((r = transaction_before_key_changes(fcb, file)) != 0) return r;
  const bool memo_written = fcb.memo != nullptr && (fcb.more & kMoreMemoRead);
  // A PUT that changes no key and no memo writes its record alone: one write, no window.
  const bool window = memo_written || keys_would_change(fcb, file, record, fcb.record_number);
  const DataHeader saved = fcb.header;
  if (window && (r = begin_change(fcb, file, true, true)) != 0) return r;
  uint8_t prefix[kPrefixSize];
  std::memcpy(prefix, fcb.prefix, kPrefixSize);
  prefix[0] = static_cast<uint8_t>((prefix[0] | kRecordPut) & ~kRecordHeld);
  if (memo_written) {
    uint32_t link = 0;
    r = memo_write(fcb, file, get32(&prefix[1]), true, &link);
    put32(&prefix[1], link);
  }
  if (r == 0) r = write_record(fcb, file, fcb.record_number, prefix);
  bool changed = false;
  if (r == 0) {
    std::memcpy(fcb.prefix, prefix, kPrefixSize);
    clear_held(fcb);
    note_image(fcb, file);
    r = keys_put(fcb, file, record, fcb.record_number, &changed);
  }
  if (!window) {
    if (r != 0) {
      forget_seen_header(fcb);
      return r;
    }
    // A shared file's header tells the others of the change, keeping its time and date.
    return is_shared(fcb) ? write_header(fcb, false) : commit_if_asked(fcb);
  }
  // The header gets a new time and date only when a key entry changed.
  if ((r = end_change(fcb, file, r, changed)) != 0) return abandon(fcb, saved, r);
  return 0;
}

int delete_change(FileDescriptor& file) {
  FileControlBlock& fcb = fcb_of(file);
  ChangeOpening opening(file);
  if (opening.result() != 0) return opening.result();
  int r = check_current(fcb, file);
  if (r != 0) return r;
  // A bulk window's header on disk holds the chain from before it: the window closes first.
  if (fcb.bulk && (r = close_window(fcb, file)) != 0) return r;
  if ((r = transaction_before_key_changes(fcb, file)) != 0) return r;
  DataHeader& h = fcb.header;
  const DataHeader saved = h;
  const bool window_was_open = fcb.window_open;
  if ((r = begin_change(fcb, file, true, true)) != 0) return r;
  const uint32_t n = fcb.record_number;
  if (fcb.memo != nullptr) r = memo_free(fcb, file, get32(&fcb.prefix[1]));
  uint8_t prefix[kPrefixSize];
  prefix[0] = static_cast<uint8_t>((fcb.prefix[0] | kRecordDeleted) & ~kRecordHeld);
  put32(&prefix[1], h.deleted_head);
  if (r == 0 && (r = write_at(fcb, fcb.handle, record_offset(fcb, n), prefix, kPrefixSize)) != 0 &&
      window_was_open && fcb.memo == nullptr && undo_first_write(fcb, n, fcb.prefix))
    return abandon(fcb, saved, r);
  if (r == 0) {
    h.deleted_head = n;
    ++h.deleted;
    clear_held(fcb);
    r = keys_delete(fcb, file, n);
  }
  if (r == 0 && n == h.highest) {
    uint32_t m = n - 1;
    while (m >= 1 && data_record_deleted(file, m)) --m;
    h.highest = m;
    if (fcb.order_key == 0 && fcb.sequence_position == m) fcb.state |= kStateEnd;
  }
  if (r == 0 && n == h.lowest) {
    uint32_t m = n + 1;
    while (m < h.records && data_record_deleted(file, m)) ++m;
    h.lowest = std::min(m, h.records);
    if (fcb.order_key == 0 && fcb.sequence_position == h.lowest) fcb.state |= kStateBeginning;
  }
  if ((r = end_change(fcb, file, r, true)) != 0) {
    // The record may be deleted on disk already: it is current no more.
    forget_current(fcb, file);
    return abandon(fcb, saved, r);
  }
  forget_current(fcb, file);
  return 0;
}

}  // namespace

int data_add(FileDescriptor& file, bool append) {
  return journalled(file, [&] { return add_change(file, append); });
}
int data_put(FileDescriptor& file) {
  return journalled(file, [&] { return put_change(file); });
}
int data_delete(FileDescriptor& file) {
  return journalled(file, [&] { return delete_change(file); });
}

// ---- After a rollback ------------------------------------------------------------------------------

int data_reload(FileDescriptor& file) {
  FileControlBlock& fcb = fcb_of(file);
  drop_cache(fcb);  // the rollback wrote past it
  forget_seen_header(fcb);
  int r = read_header(fcb) != 0 ? kInvalidDataFile : 0;
  if (fcb.memo != nullptr) {
    uint8_t header[kMemoHeaderSize];
    int m = read_at(fcb.memo->handle, 0, header, sizeof header);
    if (m == 0) std::memcpy(fcb.memo->header, header, sizeof header);
    else if (r == 0) r = m;
    fcb.more &= ~kMoreMemoRead;
  }
  for (KeyDescriptor* k : file.keys()) {
    KeyControlBlock* kcb = k->control_block;
    if (kcb == nullptr || kcb->handle == kNoHandle) continue;
    // Pages cached by a file that nobody else may change are stale now: read them afresh.
    bool shared = kcb->shared;
    kcb->shared = true;
    kcb->stale = true;
    int refreshed = key_refresh(*kcb);
    if (refreshed != 0 && r == 0) r = refreshed;
    kcb->shared = shared;
    ++kcb->changes;
    kcb->position_valid = false;
  }
  // The current record may have been rolled back; its hold bit too.
  clear_held(fcb);
  fcb.state &= ~kStateCurrent;
  fcb.record_number = 0;
  std::memset(fcb.prefix, 0, kPrefixSize);
  keys_forget_current(fcb, file);
  // What could not be read again is in memory as it was before the rollback: no change of this
  // open may write from it (each gives 46; the files on disk are sound, and a new OPEN reads them).
  if (r != 0) fcb.broken = true;
  return r;
}

// ---- Functions ------------------------------------------------------------------------------------

int data_open_file_count() { return g_open_files; }


uint32_t data_records(FileDescriptor& file) {
  FileControlBlock& fcb = fcb_of(file);
  if (is_shared(fcb)) {
    // RECORDS does not wait for another program's LOCK: it only re-reads the counts.
    lock_header(fcb, "DOS ERROR LOCKING readfhead", /*shared=*/true);
    // A header that cannot be read leaves the counts of the image, as the last operation left them.
    if (fcb.header_lock_depth == 1) (void)read_header(fcb);
    unlock_header(fcb);
  }
  return fcb.header.records - fcb.header.deleted;
}

int64_t data_file_length(FileDescriptor& file) {
  int64_t size = 0;
  dos_file_size(fcb_of(file).handle, &size);
  return size;
}

int data_flush(FileDescriptor& file) {
  FileControlBlock& fcb = fcb_of(file);
  int r = close_window(fcb, file);
  return r != 0 ? r : dos_code(dos_commit(fcb.handle));
}

int data_close_window(FileDescriptor& file) {
  if (file.control_block == nullptr) return 0;
  return close_window(fcb_of(file), file);
}

// ---- For the key layer ------------------------------------------------------------------------------

int data_for_each_record(FileControlBlock& fcb, FileDescriptor& file,
                         const std::function<void(uint32_t, const uint8_t*)>& visit) {
  // Records are consecutive on disk: read them a batch at a time.
  const size_t size = fcb.header.record_size;
  const uint32_t batch = uint32_t(std::max<size_t>(1, (64 * 1024) / size));
  std::vector<uint8_t> buf(size * batch);
  for (uint32_t first = 1; first <= fcb.header.records; first += batch) {
    uint32_t count = std::min<uint32_t>(batch, fcb.header.records - first + 1);
    int r = read_at(fcb.handle, record_offset(fcb, first), buf.data(), size * count);
    if (r == kInvalidDataFile) engine_fatal_stop(kInvalidDataFile);
    if (r != 0) return r;
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* rec = buf.data() + size * i;
      if (rec[0] & kRecordDeleted) continue;
      if (fcb.header.file_flags & kHeaderEncrypt)
        scramble(rec + kPrefixSize, file.record_length, fcb.scramble_key);
      visit(first + i, rec + kPrefixSize);
    }
  }
  return 0;
}

}  // namespace tolveca
