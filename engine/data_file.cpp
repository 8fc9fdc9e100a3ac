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
// Sharing. A file opened exclusively (deny write, deny all) keeps the header in memory: it is read
// at OPEN and written back after each change. A file opened deny-none re-reads the header under the
// header lock (byte 0, length 1) before every operation that reads or changes records and writes it
// back before the lock is released, so counts, chain and bounds stay consistent between programs.
// LOCK is the flag 0x0001 in the header; a program that finds another's LOCK (or a nonzero value at
// offset 71, a transaction in progress) releases the header lock, waits a second and tries again.
// A held record carries 0x40 in its status byte on disk.
//
// Recovery. With a recovery wait set, a program that has waited that long on a LOCK (or a hold)
// while the header's time and date did not change takes the other program as gone: without a usable
// transaction log it clears the LOCK flag (or the hold bit) and goes on.
//
// Scrambling (OWNER and ENCRYPT files). The key is a 16-bit value derived from the owner password by
// k = 0x5A3C; for each byte c: k = rotl16(k, 5) ^ c, k = k * 0x9E37 + 1 (mod 2^16). A block is
// scrambled by XOR with a key stream restarted at the block's first byte: s = key ^ 0xA5A5; for each
// byte s = s * 25173 + 13849 (mod 2^16), byte ^= high byte of s. XOR makes it its own inverse and it
// keeps the length. Blocks are header bytes 4 to 84, each descriptor and picture entry, and the
// record data of an ENCRYPT file; the record prefix is never scrambled. The header check value is
// a CRC-16 (polynomial 0x1021, start 0xFFFF) over the 85 header bytes in the clear with the check
// field zeroed, XOR the key, stored before scrambling; a wrong password fails it at OPEN (36).
#include "engine/data_file.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/errors.h"
#include "engine/key_file.h"
#include "engine/key_layer.h"
#include "engine/memo_file.h"
#include "engine/transaction.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "values/values.h"

namespace tolveca {

using namespace platform;

namespace {

int32_t g_recovery_wait = 0;
int g_open_files = 0;

constexpr uint32_t kWaitTicksPerUnit = 2;
constexpr auto kLockRetryDelay = std::chrono::seconds(1);
constexpr auto kHoldRetryDelay = std::chrono::milliseconds(55);

// A DOS error as the engine posts it.
int dos_code(DosError dos_error) { return dos_error_code(dos_error); }

uint32_t ticks() { return tick_count(); }

FileControlBlock& fcb_of(FileDescriptor& file) { return *file.control_block; }

bool is_shared(const FileControlBlock& fcb) { return (fcb.state & kStateShared) != 0; }

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void put16(uint8_t* p, uint16_t v) { p[0] = v & 0xFF; p[1] = v >> 8; }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t record_offset(const FileControlBlock& fcb, uint32_t n) {
  return static_cast<uint64_t>(fcb.header.first_record) +
         static_cast<uint64_t>(n - 1) * fcb.header.record_size;
}

// ---- The one writer and the one reader --------------------------------------------------------

// Reads at an absolute offset: 0, 36 for fewer bytes, or the code of the DOS error.
int read_at(DosHandle handle, uint64_t offset, void* data, size_t size) {
  size_t moved = 0;
  DosError e = dos_read_at(handle, static_cast<int64_t>(offset), data, size, &moved);
  if (e != DosError::kOk) return dos_code(e);
  return moved == size ? 0 : kInvalidDataFile;
}

// ---- Read cache -------------------------------------------------------------------------------
//
// A file opened deny-write or deny-all cannot be changed by another program, so the blocks of it
// that were read are kept in memory and served from there. The cache is write-through: every
// write reaches the file at once and then updates the cached blocks it covers, so the cache is
// always a copy of what the file holds and a killed program loses nothing. A block records how
// many of its bytes the file had (the last block of the file is short); bytes beyond that are
// outside the file, and a read of them is a short read as from the file itself. The cache is tied
// to the handle it was filled through: writes through another handle (PACK's copy) leave it
// alone, and a change of handle, EMPTY's truncation, a rollback's reload and CLOSE drop it.
// Files that others may write (deny-none, deny-read) have no cache: they read from the file.

constexpr size_t kBlockSize = 4096;
constexpr size_t kCachedBlockLimit = 8192;  // 32 MB per file; the cache starts over when full

struct CachedBlock {
  size_t valid = 0;  // bytes of the block that lie inside the file
  uint8_t bytes[kBlockSize];
};

constexpr uint64_t kNoBlock = ~uint64_t(0);

struct BlockCache {
  DosHandle handle = kNoHandle;
  std::unordered_map<uint64_t, std::unique_ptr<CachedBlock>> blocks;
  uint64_t short_block = kNoBlock;  // the one cached block that ends inside (the file's end)
};

std::unordered_map<const FileControlBlock*, BlockCache> g_caches;

void drop_cache(const FileControlBlock& fcb) { g_caches.erase(&fcb); }

// Only deny-write and deny-all (compatibility mode counts as deny-all) keep every other writer out.
bool cacheable(const FileControlBlock& fcb) {
  int sharing = fcb.open_mode & 0x70;
  return sharing == kDenyWrite || sharing == kDenyAll || sharing == kShareCompat;
}

BlockCache* cache_of(FileControlBlock& fcb) {
  if (!cacheable(fcb)) return nullptr;
  BlockCache& c = g_caches[&fcb];
  if (c.handle != fcb.handle) {
    c.blocks.clear();
    c.short_block = kNoBlock;
    c.handle = fcb.handle;
  }
  return &c;
}

// Reads through the cache of a file that is not shared: 0, 36 for fewer bytes, or the code of the
// DOS error.
int cached_read(FileControlBlock& fcb, uint64_t offset, void* data, size_t size) {
  BlockCache* c = cache_of(fcb);
  if (c == nullptr) return read_at(fcb.handle, offset, data, size);
  uint8_t* out = static_cast<uint8_t*>(data);
  while (size > 0) {
    uint64_t index = offset / kBlockSize;
    size_t at = static_cast<size_t>(offset % kBlockSize);
    auto it = c->blocks.find(index);
    if (it == c->blocks.end()) {
      if (c->blocks.size() >= kCachedBlockLimit) {
        c->blocks.clear();
        c->short_block = kNoBlock;
      }
      auto block = std::make_unique<CachedBlock>();
      size_t moved = 0;
      DosError e = dos_read_at(fcb.handle, static_cast<int64_t>(index * kBlockSize), block->bytes, kBlockSize, &moved);
      if (e != DosError::kOk) return dos_code(e);
      block->valid = moved;
      if (moved < kBlockSize) {
        if (c->short_block != kNoBlock) c->blocks.erase(c->short_block);
        c->short_block = index;
      }
      it = c->blocks.emplace(index, std::move(block)).first;
    }
    const CachedBlock& b = *it->second;
    size_t n = std::min(size, kBlockSize - at);
    if (at + n > b.valid) {
      // Past the end of the file: what there is, then a short read.
      if (at < b.valid) std::memcpy(out, b.bytes + at, b.valid - at);
      return kInvalidDataFile;
    }
    std::memcpy(out, b.bytes + at, n);
    out += n;
    offset += n;
    size -= n;
  }
  return 0;
}

// Brings the cached blocks in step with a write through handle (written: whether it succeeded).
void cache_note_write(FileControlBlock& fcb, DosHandle handle, uint64_t offset, const void* data,
                      size_t size, bool written) {
  auto found = g_caches.find(&fcb);
  if (found == g_caches.end() || found->second.handle != handle || size == 0) return;
  BlockCache& c = found->second;
  const uint64_t first = offset / kBlockSize, last = (offset + size - 1) / kBlockSize;
  if (!written) {
    // A failed or short write may have left any part of the range: read it afresh.
    for (uint64_t i = first; i <= last; ++i) c.blocks.erase(i);
    if (c.short_block >= first && c.short_block <= last) c.short_block = kNoBlock;
    return;
  }
  // A short block before the write was the end of the file; a write beyond it grows the file and
  // fills the gap, so that block no longer tells where the file ends.
  if (c.short_block != kNoBlock && c.short_block < first) {
    c.blocks.erase(c.short_block);
    c.short_block = kNoBlock;
  }
  const uint8_t* in = static_cast<const uint8_t*>(data);
  for (uint64_t i = first; i <= last; ++i) {
    auto it = c.blocks.find(i);
    uint64_t block_start = i * kBlockSize;
    uint64_t from = std::max(offset, block_start), to = std::min(offset + size, block_start + kBlockSize);
    if (it == c.blocks.end()) continue;
    CachedBlock& b = *it->second;
    size_t at = static_cast<size_t>(from - block_start), end = static_cast<size_t>(to - block_start);
    if (at > b.valid) std::memset(b.bytes + b.valid, 0, at - b.valid);  // the hole reads as zeros
    std::memcpy(b.bytes + at, in + (from - offset), end - at);
    b.valid = std::max(b.valid, end);
    if (b.valid == kBlockSize && c.short_block == i) c.short_block = kNoBlock;
  }
}

// Writes at an absolute offset through the logged writer (transaction.h): a failing seek or a
// zero-byte write stops the program. Returns 0 or the posted code of a short write (48 when the
// transaction log could not take the before-image).
int write_at(FileControlBlock& fcb, DosHandle handle, uint64_t offset, const void* data, size_t size) {
  int r = engine_write(fcb, handle, offset, data, size);
  cache_note_write(fcb, handle, offset, data, size, r == 0);
  return r;
}

// In the commit-after-write mode: the data file's writes are put on disk; 0 or the failed
// commit's code (a failed commit is never retried: its pages may be gone).
int commit_if_asked(FileControlBlock& fcb) {
  if (!(fcb.state & kStateCommit)) return 0;
  return dos_code(dos_commit(fcb.handle));
}

// ---- Header --------------------------------------------------------------------------------

int lock_header(FileControlBlock& fcb, const char* fatal_text) {
  if (!is_shared(fcb)) return 0;
  if (fcb.header_lock_depth++ > 0) return 0;
  for (;;) {
    DosError e = dos_lock(fcb.handle, 0, 1, true);
    if (e == DosError::kOk || e == DosError::kInvalidFunction) return 0;
    // The halt screen shows the DOS error's own number with the fixed text.
    if (e == DosError::kInvalidHandle || e == DosError::kSharingBufferExceeded)
      engine_fatal_stop(dos_error_number(e), fatal_text);
    // Any other refusal is retried at once.
  }
}

void unlock_header(FileControlBlock& fcb) {
  if (!is_shared(fcb) || fcb.header_lock_depth == 0) return;
  if (--fcb.header_lock_depth == 0) dos_unlock(fcb.handle, 0, 1);
}

int read_header(FileControlBlock& fcb) {
  uint8_t raw[kHeaderSize];
  int r = read_at(fcb.handle, 0, raw, kHeaderSize);
  if (r != 0) return r;
  if (raw[0] != 'Q' || raw[1] != '5') return kInvalidDataFile;
  DataHeader h;
  std::memcpy(&h, raw, kHeaderSize);
  if (h.file_flags & kHeaderOwner) {
    scramble(reinterpret_cast<uint8_t*>(&h) + 4, kHeaderSize - 4, fcb.scramble_key);
    if (header_check_value(h, fcb.scramble_key) != h.check) return kInvalidDataFile;
  }
  if (h.record_size < kPrefixSize || h.first_record < kHeaderSize) return kInvalidDataFile;
  fcb.header = h;
  return 0;
}

int write_header(FileControlBlock& fcb, bool stamp) {
  if (stamp) {
    // CLOCK() and TODAY() from one reading of the clock.
    LocalDateTime now = local_now();
    int32_t t = time_value(now.hour, now.minute, now.second, now.hundredths);
    int32_t d = day_number(now.year, now.month, now.day);
    fcb.header.write_time = static_cast<uint32_t>(t < 0 ? 0 : t);
    fcb.header.write_date = static_cast<uint32_t>(d < 0 ? 0 : d);
  }
  DataHeader h = fcb.header;
  if (h.file_flags & kHeaderOwner) {
    h.check = header_check_value(h, fcb.scramble_key);
    fcb.header.check = h.check;
    scramble(reinterpret_cast<uint8_t*>(&h) + 4, kHeaderSize - 4, fcb.scramble_key);
  } else {
    h.check = 0;
  }
  int r = write_at(fcb, fcb.handle, 0, &h, kHeaderSize);
  if (r == 0) r = commit_if_asked(fcb);
  return r;
}

bool locked_by_other(const FileControlBlock& fcb) {
  return ((fcb.header.file_flags & kHeaderLocked) && !(fcb.state & kStateLocked)) ||
         fcb.header.reserved2 != 0;
}

// Recovery of an abandoned LOCK (or transaction mark): true when the operation may go ahead.
// A usable log is rolled back first and the header read again.
bool recover_abandoned(FileControlBlock& fcb) {
  switch (transaction_recover_from_log(fcb)) {
    case LogRecovery::kOwnerRunning: return true;
    case LogRecovery::kRolledBack:
      if (read_header(fcb) != 0) return true;
      break;
    case LogRecovery::kNoLog: break;
  }
  if (fcb.header.file_flags & kHeaderLocked) {
    fcb.header.file_flags &= ~kHeaderLocked;
    write_header(fcb, false);
  }
  return true;
}

// Waits (header lock released between tries) while another program has the file LOCKed.
// Returns 0 with the header lock held and the header fresh, or 32 (with it released) when a LOCK
// wait runs out.
int wait_while_locked(FileControlBlock& fcb) {
  uint32_t seen_time = fcb.header.write_time, seen_date = fcb.header.write_date;
  uint32_t seen_since = ticks();
  while (locked_by_other(fcb)) {
    if (g_recovery_wait > 0) {
      if (fcb.header.write_time != seen_time || fcb.header.write_date != seen_date) {
        seen_time = fcb.header.write_time;
        seen_date = fcb.header.write_date;
        seen_since = ticks();
      } else if (wait_units_since(seen_since) >= static_cast<uint32_t>(g_recovery_wait)) {
        if (recover_abandoned(fcb)) return 0;
      }
    }
    unlock_header(fcb);
    if (fcb.lock_wait_running && static_cast<int32_t>(ticks() - fcb.lock_wait_deadline) >= 0)
      return kFileIsAlreadyLocked;
    std::this_thread::sleep_for(kLockRetryDelay);
    lock_header(fcb, "DOS ERROR LOCKING readfhead");
    int r = read_header(fcb);
    if (r != 0) {
      unlock_header(fcb);
      return r;
    }
  }
  return 0;
}

// ---- Field table ------------------------------------------------------------------------------

struct TableBuilder {
  std::vector<FieldTableEntry>* fields;
  int error = 0;  // 79 for a type the engine does not store

  void add_member(const GroupMember& m, size_t base, std::vector<std::pair<uint16_t, uint16_t>> dims,
                  uint16_t own_dims) {
    std::span<const uint8_t> d = m.descriptor;
    size_t size = m.size;
    // Dimension prefixes: code 23, u16 count, element descriptor.
    while (!d.empty() && d[0] == static_cast<uint8_t>(TypeCode::Dimension) && d.size() >= 3) {
      uint16_t count = get16(&d[1]);
      d = d.subspan(3);
      size_t element = 0;
      if (!measure_descriptor(d, &element)) { error = kInvalidFieldTypeDescriptor; return; }
      dims.push_back({count, static_cast<uint16_t>(element)});
      ++own_dims;
      size = element;
    }
    FieldTableEntry e;
    e.offset = static_cast<uint16_t>(base + m.offset);
    e.size = static_cast<uint16_t>(size);
    e.name = std::string(m.name);
    e.declaration = d.data();
    e.dimensions = dims;
    e.own_dimensions = own_dims;
    if (!dims.empty()) e.flags |= kFieldIsArray;
    TypeCode code = static_cast<TypeCode>(d.empty() ? 0 : d[0]);
    switch (code) {
      case TypeCode::Byte: e.type = kFieldByte; break;
      case TypeCode::Short: e.type = kFieldShort; break;
      case TypeCode::Long: e.type = kFieldLong; break;
      case TypeCode::Real: e.type = kFieldReal; break;
      case TypeCode::Decimal:
        e.type = kFieldDecimal;
        e.places = d.size() >= 3 ? d[2] : 0;
        break;
      case TypeCode::String: {
        e.type = kFieldString;
        if (d.size() > 3) {
          const char* text = reinterpret_cast<const char*>(d.data() + 3);
          size_t n = strnlen(text, d.size() - 3);
          if (n > 0) {
            e.type = kFieldPicture;
            e.picture.assign(text, n);
          }
        }
        break;
      }
      case TypeCode::Group: {
        e.type = kFieldGroup;
        e.flags |= kFieldIsGroup;
        fields->push_back(e);
        std::vector<GroupMember> members;
        if (!group_members(d, &members)) { error = kInvalidFieldTypeDescriptor; return; }
        for (const GroupMember& sub : members) {
          add_member(sub, e.offset, dims, 0);
          if (error) return;
        }
        return;
      }
      default: error = kUnsupportedDataTypeInFile; return;
    }
    fields->push_back(e);
  }
};

// Builds fcb.fields from the record declaration; stops the program on a bad declaration.
void build_field_table(FileControlBlock& fcb, const FileDescriptor& file) {
  std::vector<GroupMember> members;
  if (!group_members(file.record_declaration, &members) || members.empty())
    engine_fatal_stop(kInvalidFieldTypeDescriptor);
  fcb.fields.clear();
  TableBuilder b{&fcb.fields};
  for (const GroupMember& m : members) {
    b.add_member(m, 0, {}, 0);
    if (b.error) engine_fatal_stop(b.error);
  }
  fcb.field_count = static_cast<uint16_t>(fcb.fields.size());
}

bool stored_key(const KeyDescriptor& key) {
  if (key.flags & kKeyDynamic) return false;
  return !(key.flags & kKeyIndex) || key.component_count > 0;
}

uint16_t stored_field_count(const FileControlBlock& fcb) {
  uint16_t n = 0;
  for (const auto& f : fcb.fields) n += f.type != kFieldGroup;
  return n;
}
uint16_t stored_array_count(const FileControlBlock& fcb) {
  uint16_t n = 0;
  for (const auto& f : fcb.fields) n += f.type != kFieldGroup && !f.dimensions.empty();
  return n;
}
uint8_t stored_key_count(const FileDescriptor& file) {
  uint8_t n = 0;
  for (const KeyDescriptor* k : file.keys()) n += stored_key(*k);
  return n;
}

// The characters before the colon of a name whose colon is within its first four characters.
std::string prefix_of(std::string_view name) {
  size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon > 3) return {};
  return std::string(name.substr(0, colon));
}

void fill_text(char* field, size_t size, std::string_view text, char pad) {
  std::memset(field, pad, size);
  if (!text.empty()) std::memcpy(field, text.data(), std::min(size, text.size()));
}

// ---- Records ----------------------------------------------------------------------------------

int read_prefix(FileControlBlock& fcb, uint32_t n, uint8_t prefix[kPrefixSize]) {
  return cached_read(fcb, record_offset(fcb, n), prefix, kPrefixSize);
}

int write_status(FileControlBlock& fcb, uint32_t n, uint8_t status) {
  int r = write_at(fcb, fcb.handle, record_offset(fcb, n), &status, 1);
  if (r == 0) r = commit_if_asked(fcb);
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

void release_hold(FileControlBlock& fcb) {
  if (!(fcb.state & kStateHeld) || fcb.record_number == 0) return;
  fcb.state &= ~kStateHeld;
  uint8_t prefix[kPrefixSize];
  if (read_prefix(fcb, fcb.record_number, prefix) != 0) return;
  if (prefix[0] & kRecordHeld) write_status(fcb, fcb.record_number, prefix[0] & ~kRecordHeld);
  fcb.prefix[0] &= ~kRecordHeld;
}

void forget_current(FileControlBlock& fcb, FileDescriptor& file) {
  fcb.state &= ~(kStateCurrent | kStateHeld);
  fcb.record_number = 0;
  std::memset(fcb.prefix, 0, kPrefixSize);
  keys_forget_current(fcb, file);
}

// ---- The change window -----------------------------------------------------------------------
//
// ADD, APPEND, PUT (when it changes a key or the memo), DELETE, EMPTY, BUILD(file) and PACK change
// records, keys, memo and counts in several writes to several files. So that a program stopped
// between two of them (a kill, a crash, a failed write) never leaves files that look sound:
//
//   1. the header is written with kHeaderChanging and committed, before anything else is written;
//   2. the operation's writes follow, in any order, uncommitted;
//   3. every file written is committed (memo, key files, data file);
//   4. the header is written without the mark and committed: the operation is done.
//
// OPEN of a file whose header carries the mark reports 46, and BUILD (data_repair) makes it sound
// again from what step 1 guarantees: the header on disk is the one from before the operation, and
// every record it counts is whole, except the one record the operation was writing. A reused slot
// that the interrupted ADD was filling is the deleted chain's head with a status that is not
// deleted; it is made deleted again. An appended record lies beyond the counted ones and is left
// out. A DELETE keeps whichever status reached the disk; a PUT that changed no key may have written
// its record in part (a crash that tears a write at a sector boundary), which no repair can tell.
// An ADD at the end joins steps 1 and 2 of the data file: the mark and the record go into one
// commit, which comes before any key or memo write. A crash inside that commit leaves either the
// old header, which does not count the record and no key names it, or the mark; the key writes
// follow a record already on disk. Step 3 then commits only the key and memo files.
// Without the commit-after-write mode steps 1, 3 and 4 write without committing, which keeps the
// files sound after a kill but not after a crash.
//
// A write that fails inside the window leaves the mark on disk and in the image (the files may be
// out of step) and makes every further change of this open give 46 until BUILD. A failure of the
// first write (the mark itself) changes nothing: the next header write replaces whatever it left.
//
// Under STREAM the window stays open over a run of ADD, APPEND, PUT and DELETE of a file that
// only this program writes, outside a transaction (fcb.window_open): step 1 is done once, by the
// first change, and steps 3 and 4 once, by CLOSE, FLUSH or the next EMPTY, BUILD, PACK or LOGOUT
// (and at the program's normal end). In between, each change writes its records, then the header
// with its new counts and the mark kept (one header write instead of two), and that header write
// ends the change: a program stopped later finds the mark, and the repair keeps every record the
// header counts. The key layer keeps its changed pages and headers in memory until the window
// closes (key_file.h): the repair rebuilds the keys anyway. So an ADD writes a record and a header.
// In the commit-after-write mode the window closes after every change, as described above. A
// program stopped between two changes of an open window leaves the mark: OPEN then reports 46 and
// the key repair runs, which loses nothing that returned.

// The commit of step 3: 0, or the code of the first commit that failed. `data_clean`: the data
// file has had no write since its last commit (an ADD at the end commits it before the keys).
int commit_all(FileControlBlock& fcb, FileDescriptor& file, bool data_clean = false) {
  if (!(fcb.state & kStateCommit)) return 0;
  int r = 0;
  auto commit = [&](DosHandle h) {
    if (h == kNoHandle) return;
    int c = dos_code(dos_commit(h));
    if (r == 0) r = c;
  };
  if (fcb.memo != nullptr) commit(fcb.memo->handle);
  for (KeyDescriptor* k : file.keys())
    if (k->control_block != nullptr) commit(k->control_block->handle);
  if (!data_clean) commit(fcb.handle);
  return r;
}

// The open windows of this program, closed at its normal end (a change under way is left alone:
// its window keeps the mark).
std::vector<FileDescriptor*> g_open_windows;
int g_changes_running = 0;

struct ChangeRunning {
  ChangeRunning() { ++g_changes_running; }
  ~ChangeRunning() { --g_changes_running; }
  ChangeRunning(const ChangeRunning&) = delete;
  ChangeRunning& operator=(const ChangeRunning&) = delete;
};

int close_window(FileControlBlock& fcb, FileDescriptor& file);

void close_windows_at_exit() {
  if (g_changes_running > 0) return;
  while (!g_open_windows.empty()) {
    FileDescriptor* f = g_open_windows.back();
    if (f->control_block == nullptr || !f->control_block->window_open) {
      g_open_windows.pop_back();
      continue;
    }
    close_window(*f->control_block, *f);
  }
}

// Whether a change of this file may leave its window open for the next one.
// Only under STREAM: in the commit-after-write mode an open window would leave every file written
// since its OPEN marked after a kill between two changes (a repair each at the next start).
bool window_may_stay(const FileControlBlock& fcb) {
  return !is_shared(fcb) && !(fcb.state & kStateLogout) && !(fcb.state & kStateCommit);
}

// Step 1. 46 when the file must be repaired first. Without `commit` the mark is only written: the
// caller commits it together with writes that the header from before the operation does not count.
// With `may_stay` the window is left open after the change (see above); a window open already
// needs no step 1.
int begin_change(FileControlBlock& fcb, FileDescriptor& file, bool commit = true, bool may_stay = false) {
  if (fcb.window_open && !fcb.broken) return 0;
  if (fcb.broken || (fcb.header.file_flags & kHeaderChanging)) return kKeyFileMustBeRebuilt;
  fcb.header.file_flags |= kHeaderChanging;
  const auto state = fcb.state;
  if (!commit) fcb.state &= ~kStateCommit;
  int r = write_header(fcb, false);
  fcb.state = state;
  if (r != 0) {
    fcb.header.file_flags &= ~kHeaderChanging;
    return r;
  }
  if (may_stay && window_may_stay(fcb)) {
    static const bool at_exit = std::atexit(close_windows_at_exit) == 0;
    (void)at_exit;
    fcb.window_open = true;
    keys_set_deferred(file, true);
    g_open_windows.push_back(&file);
  }
  return 0;
}

void broken_window(FileControlBlock& fcb, FileDescriptor& file) {
  fcb.header.file_flags |= kHeaderChanging;
  fcb.broken = true;
  if (fcb.window_open) keys_drop_deferred(file);
}

// Steps 3 and 4, after the operation's writes ended with `result`. With `stamp` the final header
// gets the present time and date. In an open window (under STREAM, so nothing is committed): the
// header with the mark kept.
int end_change(FileControlBlock& fcb, FileDescriptor& file, int result, bool stamp, bool data_clean = false) {
  if (fcb.window_open) {
    if (result == 0 && (result = write_header(fcb, stamp)) == 0) return 0;
    broken_window(fcb, file);
    return result;
  }
  if (result == 0) result = commit_all(fcb, file, data_clean);
  if (result == 0) {
    fcb.header.file_flags &= ~kHeaderChanging;
    result = write_header(fcb, stamp);
    if (result == 0) return 0;
  }
  broken_window(fcb, file);
  return result;
}

// Steps 3 and 4 of an open window: every unwritten key page and header written, every file
// committed, the header without the mark. 0 when no window is open; a broken window keeps its mark.
int close_window(FileControlBlock& fcb, FileDescriptor& file) {
  if (!fcb.window_open) return 0;
  fcb.window_open = false;
  keys_set_deferred(file, false);
  g_open_windows.erase(std::remove(g_open_windows.begin(), g_open_windows.end(), &file), g_open_windows.end());
  if (fcb.broken) {
    keys_drop_deferred(file);
    return kKeyFileMustBeRebuilt;
  }
  int r = keys_write_deferred(file);
  if (r == 0) r = commit_all(fcb, file);
  if (r == 0) {
    fcb.header.file_flags &= ~kHeaderChanging;
    if ((r = write_header(fcb, true)) == 0) return 0;
  }
  broken_window(fcb, file);
  return r;
}

// The first write of a change in an open window failed: true when the slot it wrote is as before,
// so that the window goes on. A record beyond the header's count is no one's (`old` null); a
// counted one gets its prefix back (`old`), the only part of a deleted or live record that the
// counts and the chain rest on, in a record the change had not yet made its own.
bool undo_first_write(FileControlBlock& fcb, uint32_t n, const uint8_t* old) {
  if (old == nullptr) return true;
  uint8_t bytes[kPrefixSize];
  std::memcpy(bytes, old, kPrefixSize);
  return write_at(fcb, fcb.handle, record_offset(fcb, n), bytes, kPrefixSize) == 0;
}

// After a failure: the image as it was before the operation, with the mark kept when the window
// broke (so that no later header write of this open clears it).
int abandon(FileControlBlock& fcb, const DataHeader& saved, int result) {
  fcb.header = saved;
  if (fcb.broken) fcb.header.file_flags |= kHeaderChanging;
  return result;
}

}  // namespace

// ---- Scrambling --------------------------------------------------------------------------------

uint16_t scramble_key_of(std::string_view password) {
  uint16_t k = 0x5A3C;
  for (unsigned char c : password) {
    k = static_cast<uint16_t>(((k << 5) | (k >> 11)) ^ c);
    k = static_cast<uint16_t>(k * 0x9E37u + 1u);
  }
  return k;
}

void scramble(uint8_t* bytes, size_t length, uint16_t key) {
  uint16_t s = key ^ 0xA5A5;
  for (size_t i = 0; i < length; ++i) {
    s = static_cast<uint16_t>(s * 25173u + 13849u);
    bytes[i] ^= static_cast<uint8_t>(s >> 8);
  }
}

uint16_t header_check_value(const DataHeader& header, uint16_t key) {
  DataHeader h = header;
  h.check = 0;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&h);
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < kHeaderSize; ++i) {
    crc ^= static_cast<uint16_t>(p[i] << 8);
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc ^ key;
}

// ---- Waits and settings --------------------------------------------------------------------------

void set_recovery_wait(int32_t units) { g_recovery_wait = units < 0 ? 0 : units; }
int32_t recovery_wait() { return g_recovery_wait; }
uint32_t wait_units_since(uint32_t start_ticks) { return (ticks() - start_ticks) / kWaitTicksPerUnit; }
int data_open_file_count() { return g_open_files; }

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

// ---- Bracket -----------------------------------------------------------------------------------

int data_begin(FileDescriptor& file) {
  FileControlBlock& fcb = fcb_of(file);
  if (!is_shared(fcb)) return 0;
  bool outer = fcb.header_lock_depth == 0;
  lock_header(fcb, "DOS ERROR LOCKING readfhead");
  if (!outer) return 0;
  int r = read_header(fcb);
  if (r == 0) r = wait_while_locked(fcb);
  if (r != 0) {
    if (fcb.header_lock_depth > 0) unlock_header(fcb);
    return r;
  }
  return 0;
}

void data_end(FileDescriptor& file) { unlock_header(fcb_of(file)); }

namespace {
struct Bracket {
  FileDescriptor& file;
  int result;
  explicit Bracket(FileDescriptor& f) : file(f), result(data_begin(f)) {}
  ~Bracket() {
    if (result == 0) data_end(file);
  }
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
}  // namespace

// ---- OPEN, CREATE, CLOSE --------------------------------------------------------------------------

namespace {

// The one owner of a control block that does not hang on its file descriptor: OPEN and CREATE
// while they set it up, CLOSE when it takes it off. On every way out it releases the header lock,
// closes the data file, drops the read cache and frees the block. (Key and memo blocks are their
// layers' own: keys_open and memo_open undo themselves when they fail.)
struct ControlBlockCloser {
  void operator()(FileControlBlock* fcb) const {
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
std::string pack_marker_path(const std::string& data_path) { return dos_with_extension(data_path, "P00"); }

bool pack_pending(const std::string& data_path) {
  return dos_find_first(pack_marker_path(data_path)) == DosError::kOk;
}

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

// OPEN's cheap checks of what an interrupted change leaves (see "The change window"): the mark,
// the deleted chain's head and the keys' entry counts against the live records. 0 or 46.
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
  DosError e = dos_open(fcb->path, mode, &fcb->handle);
  if (e != DosError::kOk) return dos_code(e);
  fcb->open_mode = mode;
  if ((mode & 0x70) == kDenyNone) fcb->state |= kStateShared;
  if ((mode & 0x03) == kAccessRead) fcb->state |= kStateReadOnly;
  if (file.attributes & kFileOwner) fcb->scramble_key = scramble_key_of(file.owner_text());
  fcb->order_key = -1;
  fcb->start_key = -1;
  fcb->hold_wait = -1;

  lock_header(*fcb, "DOS ERROR LOCKING readfhead");
  r = read_header(*fcb);
  if (r != 0) return unfinished_create(*fcb, false) ? kFileNotFound : r;
  if (unfinished_create(*fcb, true)) return kFileNotFound;
  if (locked_by_other(*fcb)) {
    if (g_recovery_wait == 0) return kAccessDenied;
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
  if (fcb.state & kStateLocked) data_unlock(file);
  close_window(fcb, file);  // a failure keeps the mark: the next OPEN reports 46
  transaction_note_close(file);
  memo_close(fcb, file);
  keys_close(fcb, file);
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
  uint32_t hold_start = ticks();
  // Prefix and data come in one read, into a buffer kept between reads (one thread runs the
  // engine, and nothing below reads another data record before the bytes are copied out).
  static std::vector<uint8_t> whole;
  whole.resize(kPrefixSize + file.record_length);
  uint8_t* const prefix = whole.data();
  uint8_t* const data = whole.data() + kPrefixSize;
  const size_t data_size = file.record_length;
  for (;;) {
    Bracket b(file);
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
    if (hold && (prefix[0] & kRecordHeld) && !ours) {
      // Held by another program: wait for it, re-reading the record.
      uint32_t waited = wait_units_since(hold_start);
      if (g_recovery_wait > 0 && waited >= static_cast<uint32_t>(g_recovery_wait)) {
        write_status(fcb, n, prefix[0] & ~kRecordHeld);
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
    if (hold && !ours) {
      uint8_t status = prefix[0] | kRecordHeld;
      r = write_status(fcb, n, status);
      if (r != 0) return r;
      fcb.prefix[0] = status;
      fcb.state |= kStateHeld;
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

int data_add(FileDescriptor& file, bool append) {
  FileControlBlock& fcb = fcb_of(file);
  if (fcb.state & kStateReadOnly) return kAccessDenied;
  Bracket b(file);
  if (b.result != 0) return b.result;
  ChangeRunning running;
  DataHeader& h = fcb.header;
  if (fcb.broken || (!fcb.window_open && (h.file_flags & kHeaderChanging))) return kKeyFileMustBeRebuilt;
  uint32_t n = 0, next_head = 0;
  bool reused = false;
  uint8_t old_prefix[kPrefixSize] = {};
  if ((h.file_flags & kHeaderReclaim) && h.deleted_head != 0 && h.deleted_head <= h.records) {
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
  // share one commit, and the keys are written after it (see "The change window").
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
  fcb.record_number = n;
  fcb.state = (fcb.state | kStateCurrent) & ~kStateHeld;
  return 0;
}

namespace {
// PUT and DELETE steps 1 and 2: 0 when the current record may be changed.
int check_current(FileControlBlock& fcb) {
  if (!(fcb.state & kStateCurrent) || fcb.record_number == 0) return kRecordNotAvailable;
  if (is_shared(fcb)) {
    if (fcb.record_number > fcb.header.records) return kRecordNotAvailable;
    int r = read_prefix(fcb, fcb.record_number, fcb.prefix);
    if (r != 0) return r;
  }
  if (fcb.prefix[0] & kRecordDeleted) return kRecordNotAvailable;
  if ((fcb.prefix[0] & kRecordHeld) && !(fcb.state & kStateHeld)) return kRecordNotAvailable;
  return 0;
}
}  // namespace

int data_put(FileDescriptor& file) {
  FileControlBlock& fcb = fcb_of(file);
  if (fcb.state & kStateReadOnly) return kAccessDenied;
  Bracket b(file);
  if (b.result != 0) return b.result;
  ChangeRunning running;
  if (fcb.broken || (!fcb.window_open && (fcb.header.file_flags & kHeaderChanging))) return kKeyFileMustBeRebuilt;
  int r = check_current(fcb);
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
    fcb.state &= ~kStateHeld;
    r = keys_put(fcb, file, record, fcb.record_number, &changed);
  }
  if (!window) return r != 0 ? r : commit_if_asked(fcb);
  // The header gets a new time and date only when a key entry changed.
  if ((r = end_change(fcb, file, r, changed)) != 0) return abandon(fcb, saved, r);
  return 0;
}

int data_delete(FileDescriptor& file) {
  FileControlBlock& fcb = fcb_of(file);
  if (fcb.state & kStateReadOnly) return kAccessDenied;
  Bracket b(file);
  if (b.result != 0) return b.result;
  ChangeRunning running;
  if (fcb.broken || (!fcb.window_open && (fcb.header.file_flags & kHeaderChanging))) return kKeyFileMustBeRebuilt;
  int r = check_current(fcb);
  if (r != 0) return r;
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
    fcb.state &= ~kStateHeld;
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

// ---- LOCK ------------------------------------------------------------------------------------------

int data_lock(FileDescriptor& file, int32_t wait) {
  FileControlBlock& fcb = fcb_of(file);
  if (!is_shared(fcb)) return 0;
  if (fcb.state & kStateLocked) return kFileIsAlreadyLocked;
  fcb.lock_wait_running = wait > 0;
  fcb.lock_wait_deadline = ticks() + static_cast<uint32_t>(wait > 0 ? wait : 0) * kWaitTicksPerUnit;
  int r = data_begin(file);
  fcb.lock_wait_running = false;
  if (r != 0) return r;
  {
    HeaderRollback rollback(fcb.header);
    fcb.header.file_flags |= kHeaderLocked;
    r = write_header(fcb, true);
    if (r == 0) {
      rollback.keep();
      fcb.state |= kStateLocked;
    }
  }
  data_end(file);
  return r;
}

int data_unlock(FileDescriptor& file) {
  FileControlBlock& fcb = fcb_of(file);
  if (!is_shared(fcb) || !(fcb.state & kStateLocked)) return 0;
  int r = data_begin(file);
  if (r != 0) return r;
  fcb.header.file_flags &= ~kHeaderLocked;
  r = write_header(fcb, true);
  fcb.state &= ~kStateLocked;
  data_end(file);
  return r;
}

// ---- After a rollback ------------------------------------------------------------------------------

int data_reload(FileDescriptor& file) {
  FileControlBlock& fcb = fcb_of(file);
  drop_cache(fcb);  // the rollback wrote past it
  int r = read_header(fcb);
  if (r != 0) r = kInvalidDataFile;
  if (fcb.memo != nullptr) {
    uint8_t header[kMemoHeaderSize];
    if (read_at(fcb.memo->handle, 0, header, sizeof header) == 0) std::memcpy(fcb.memo->header, header, sizeof header);
    fcb.more &= ~kMoreMemoRead;
  }
  for (KeyDescriptor* k : file.keys()) {
    KeyControlBlock* kcb = k->control_block;
    if (kcb == nullptr || kcb->handle == kNoHandle) continue;
    // Pages cached by a file that nobody else may change are stale now: read them afresh.
    bool shared = kcb->shared;
    kcb->shared = true;
    key_refresh(*kcb);
    kcb->shared = shared;
    ++kcb->changes;
    kcb->position_valid = false;
  }
  // The current record may have been rolled back; its hold bit too.
  fcb.state &= ~(kStateCurrent | kStateHeld);
  fcb.record_number = 0;
  std::memset(fcb.prefix, 0, kPrefixSize);
  keys_forget_current(fcb, file);
  return r;
}

// ---- Functions ------------------------------------------------------------------------------------

uint32_t data_records(FileDescriptor& file) {
  FileControlBlock& fcb = fcb_of(file);
  if (is_shared(fcb)) {
    // RECORDS does not wait for another program's LOCK: it only re-reads the counts.
    lock_header(fcb, "DOS ERROR LOCKING readfhead");
    if (fcb.header_lock_depth == 1) read_header(fcb);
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

// ---- EMPTY, PACK -------------------------------------------------------------------------------------

int data_empty(FileDescriptor& file) {
  FileControlBlock& fcb = fcb_of(file);
  if (fcb.state & kStateReadOnly) return kAccessDenied;
  Bracket b(file);
  if (b.result != 0) return b.result;
  if (fcb.broken) return kKeyFileMustBeRebuilt;
  ChangeRunning running;
  int r = close_window(fcb, file);
  if (r != 0) return r;
  release_hold(fcb);
  const DataHeader saved = fcb.header;
  r = begin_change(fcb, file);
  if (r != 0) return r;
  DataHeader& h = fcb.header;
  h.records = h.deleted = h.deleted_head = h.highest = h.lowest = 0;
  // The header counts no record before the file is cut, so that it never promises a cut one.
  r = write_header(fcb, false);
  if (r == 0) {
    drop_cache(fcb);
    DosError e = dos_seek(fcb.handle, h.first_record, 0, nullptr);
    if (e == DosError::kOk) e = dos_truncate(fcb.handle);
    r = dos_code(e);
  }
  if (r == 0) r = keys_empty(fcb, file);
  if (r == 0) r = memo_empty(fcb, file);
  forget_current(fcb, file);
  if ((r = end_change(fcb, file, r, true)) != 0) return abandon(fcb, saved, r);
  return 0;
}

int data_repair(FileDescriptor& file) {
  FileControlBlock& fcb = fcb_of(file);
  if (fcb.state & kStateReadOnly) return kAccessDenied;
  if (fcb.window_open) {
    // The keys are built anew: what they still hold unwritten is of no use, the mark stays.
    keys_drop_deferred(file);
    keys_set_deferred(file, false);
    fcb.window_open = false;
    g_open_windows.erase(std::remove(g_open_windows.begin(), g_open_windows.end(), &file), g_open_windows.end());
  }
  DataHeader& h = fcb.header;
  const bool interrupted = (h.file_flags & kHeaderChanging) != 0;
  int r = 0;
  if (!interrupted) {
    // The mark first: a repair that is itself stopped part way is done again.
    h.file_flags |= kHeaderChanging;
    if ((r = write_header(fcb, false)) != 0) {
      h.file_flags &= ~kHeaderChanging;
      return r;
    }
  }
  // A file cut short keeps the records it holds whole.
  int64_t length = 0;
  if (dos_file_size(fcb.handle, &length) != DosError::kOk) length = 0;
  const uint64_t size = h.record_size;
  uint64_t whole = uint64_t(length) > h.first_record ? (uint64_t(length) - h.first_record) / size : 0;
  if (h.records > whole) h.records = uint32_t(whole);
  // An ADD stopped while it filled the deleted chain's head: the slot is deleted again (the header
  // is the one from before that ADD, whose head must have been deleted).
  if (interrupted && h.deleted_head >= 1 && h.deleted_head <= h.records) {
    uint8_t prefix[kPrefixSize];
    if ((r = read_prefix(fcb, h.deleted_head, prefix)) != 0) return r;
    if (!(prefix[0] & kRecordDeleted)) {
      uint8_t status = static_cast<uint8_t>((prefix[0] | kRecordDeleted) & ~kRecordHeld);
      if ((r = write_at(fcb, fcb.handle, record_offset(fcb, h.deleted_head), &status, 1)) != 0) return r;
    }
  }
  // The status and link of every record.
  std::vector<uint8_t> status(size_t(h.records) + 1, 0);
  std::vector<uint32_t> link(size_t(h.records) + 1, 0);
  {
    const uint32_t batch = uint32_t(std::max<uint64_t>(1, (64 * 1024) / size));
    std::vector<uint8_t> buf(size * batch);
    for (uint32_t first = 1; first <= h.records; first += batch) {
      uint32_t count = std::min<uint32_t>(batch, h.records - first + 1);
      if ((r = cached_read(fcb, record_offset(fcb, first), buf.data(), size * count)) != 0) return r;
      for (uint32_t i = 0; i < count; ++i) {
        status[first + i] = buf[size * i];
        link[first + i] = get32(&buf[size * i + 1]);
      }
    }
  }
  auto deleted = [&](uint32_t n) { return (status[n] & kRecordDeleted) != 0; };
  // The deleted chain: the stored one as far as it is sound, then every deleted record that is not
  // on it, in ascending order.
  std::vector<uint8_t> on_chain(size_t(h.records) + 1, 0);
  uint32_t head = 0, tail = 0, chained = 0;
  for (uint32_t n = h.deleted_head; n >= 1 && n <= h.records && deleted(n) && !on_chain[n]; n = link[n]) {
    on_chain[n] = 1;
    if (head == 0) head = n;
    tail = n;
    ++chained;
  }
  auto set_link = [&](uint32_t n, uint32_t to) {
    if (link[n] == to) return 0;
    uint8_t bytes[4];
    put32(bytes, to);
    link[n] = to;
    return write_at(fcb, fcb.handle, record_offset(fcb, n) + 1, bytes, 4);
  };
  for (uint32_t n = 1; n <= h.records; ++n) {
    if (!deleted(n) || on_chain[n]) continue;
    if (tail == 0) head = n;
    else if ((r = set_link(tail, n)) != 0) return r;
    on_chain[n] = 1;
    tail = n;
    ++chained;
  }
  if (tail != 0 && (r = set_link(tail, 0)) != 0) return r;
  h.deleted_head = head;
  h.deleted = chained;
  uint32_t highest = 0, lowest = 0;
  for (uint32_t n = 1; n <= h.records; ++n) {
    if (deleted(n)) continue;
    if (lowest == 0) lowest = n;
    highest = n;
  }
  h.highest = highest;
  // With every record deleted the lowest bound stays where DELETE left it, within the records.
  h.lowest = lowest != 0 ? lowest : std::min(h.lowest, h.records);
  fcb.broken = false;
  drop_cache(fcb);
  return 0;
}

int data_repair_done(FileDescriptor& file, int result) {
  return end_change(fcb_of(file), file, result, true);
}

int data_pack(FileDescriptor& file) {
  bool was_open = file.control_block != nullptr;
  int mode = kAccessReadWrite | kDenyWrite;
  if (was_open) {
    mode = fcb_of(file).open_mode;
    if (int r = close_window(fcb_of(file), file); r != 0) return r;
  } else {
    int r = data_open(file, mode);
    if (r != 0) return r;
  }
  FileControlBlock& fcb = fcb_of(file);
  if (fcb.header.deleted > 0) {
    release_hold(fcb);
    const DataHeader h = fcb.header;
    // The copy is made whole and put on disk under ".T00" (and ".M00") while the file stays as it
    // was; it carries the change mark, so that until its keys are rebuilt OPEN calls for a repair.
    std::string temp = dos_with_extension(fcb.path, "T00");
    DosHandle out = kNoHandle;
    DosError e = dos_create(temp, &out, kDenyAll);
    if (e != DosError::kOk) engine_fatal_stop(dos_code(e));
    // Header and descriptors unchanged.
    std::vector<uint8_t> head(h.first_record);
    int r = read_at(fcb.handle, 0, head.data(), head.size());
    if (r != 0) engine_fatal_stop(r);
    if ((r = write_at(fcb, out, 0, head.data(), head.size())) != 0) engine_fatal_stop(r);
    // The memos are rewritten into a fresh memo file, chain by chain.
    std::string memo_temp;
    DosHandle memo_out = kNoHandle;
    if (fcb.memo != nullptr) {
      memo_temp = dos_with_extension(fcb.path, "M00");
      if ((r = memo_create(memo_temp)) != 0) engine_fatal_stop(r);
      if ((e = dos_open(memo_temp, kAccessReadWrite | kDenyAll, &memo_out)) != DosError::kOk)
        engine_fatal_stop(dos_code(e));
    }
    std::vector<uint8_t> rec(h.record_size);
    uint32_t copied = 0;
    for (uint32_t n = 1; n <= h.records; ++n) {
      r = read_at(fcb.handle, record_offset(fcb, n), rec.data(), rec.size());
      if (r != 0) engine_fatal_stop(r);
      if (rec[0] & kRecordDeleted) continue;
      rec[0] &= ~kRecordHeld;
      if (memo_out != kNoHandle) {
        uint32_t link = 0;
        if ((r = memo_copy_chain(fcb, file, get32(&rec[1]), memo_out, &link)) != 0) engine_fatal_stop(r);
        put32(&rec[1], link);
      }
      ++copied;
      r = write_at(fcb, out, h.first_record + static_cast<uint64_t>(copied - 1) * h.record_size,
                   rec.data(), rec.size());
      if (r != 0) engine_fatal_stop(r);
    }
    // The copy's header: written through a control block that points at the copy.
    DosHandle data_handle = fcb.handle;
    uint16_t state = fcb.state;
    fcb.handle = out;
    fcb.state &= ~kStateCommit;  // committed once below
    fcb.header.records = copied;
    fcb.header.deleted = 0;
    fcb.header.deleted_head = 0;
    fcb.header.highest = copied;
    fcb.header.lowest = copied > 0 ? 1 : 0;
    fcb.header.file_flags |= kHeaderChanging;
    r = write_header(fcb, true);
    if (r != 0) engine_fatal_stop(r);
    if ((e = dos_seek(out, h.first_record + static_cast<int64_t>(copied) * h.record_size, 0, nullptr)) != DosError::kOk ||
        (e = dos_truncate(out)) != DosError::kOk || (e = dos_commit(out)) != DosError::kOk)
      engine_fatal_stop(dos_code(e));
    dos_close(out);
    fcb.handle = data_handle;
    fcb.state = state;
    if (memo_out != kNoHandle) {
      if ((e = dos_commit(memo_out)) != DosError::kOk) engine_fatal_stop(dos_code(e));
      dos_close(memo_out);
    }
    // The swap: every handle on the old files is closed first. Each copy takes its file's name in
    // one step, so the old file stays whole until the new one replaces it; the marker makes the
    // two steps of a file with a memo one (an open finishes them).
    std::string path = fcb.path;
    data_close(file);
    if (!memo_temp.empty()) {
      DosHandle marker = kNoHandle;
      if ((e = dos_create(pack_marker_path(path), &marker, kDenyAll)) != DosError::kOk) engine_fatal_stop(dos_code(e));
      dos_close(marker);
    }
    if ((e = dos_replace(temp, path)) != DosError::kOk) engine_fatal_stop(dos_code(e));
    if (!memo_temp.empty() && (r = finish_pending_pack(path)) != 0) engine_fatal_stop(r);
    // The copy carries the mark: it is opened as BUILD opens a file.
    r = data_open(file, was_open ? mode : (kAccessReadWrite | kDenyWrite), /*for_build=*/true);
    if (r != 0) engine_fatal_stop(r);
  }
  FileControlBlock& now = fcb_of(file);
  int r = data_repair(file);
  if (r == 0) r = keys_build(now, file);
  r = data_repair_done(file, r);
  forget_current(now, file);
  if (!was_open) data_close(file);
  return r;
}

// ---- COPY, RENAME, REMOVE -----------------------------------------------------------------------------

namespace {
// The data file, the memo file and the key file of every KEY and non-dynamic INDEX.
std::vector<std::string> files_of(const FileDescriptor& file, const std::string& data_path) {
  std::vector<std::string> paths{data_path};
  if (file.memo_count > 0) paths.push_back(dos_with_extension(data_path, "MEM"));
  for (int k = 1; k <= file.key_count; ++k) {
    if (file.key_table[k - 1]->flags & kKeyDynamic) continue;
    paths.push_back(key_file_path(data_path, file, k));
  }
  return paths;
}

// The target's host path: 0, or the DOS error of a name without a file name.
DosError target_path(std::string_view name, std::string* path) {
  DosPath p;
  DosError e = dos_host_path(name, ".DAT", &p);
  if (e == DosError::kOk) *path = p.host;
  return e;
}

// COPY and RENAME post a failing DOS call as 300 plus its number.
int copy_code(DosError e) { return kCopyDosErrorBase + dos_error_number(e); }

// A handle that is closed when it goes out of scope.
class ScopedHandle {
 public:
  ScopedHandle() = default;
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() {
    if (handle_ != kNoHandle) dos_close(handle_);
  }
  DosHandle* out() { return &handle_; }
  DosHandle get() const { return handle_; }

 private:
  DosHandle handle_ = kNoHandle;
};

DosError copy_one(const std::string& from, const std::string& to) {
  ScopedHandle in, out;
  DosError e = dos_open(from, kAccessRead | kDenyWrite, in.out());
  if (e != DosError::kOk) return e;
  if ((e = dos_create(to, out.out())) != DosError::kOk) return e;
  std::vector<uint8_t> buffer(32768);
  for (;;) {
    size_t got = 0, put = 0;
    e = dos_read(in.get(), buffer.data(), buffer.size(), &got);
    if (e != DosError::kOk || got == 0) break;
    e = dos_write(out.get(), buffer.data(), got, &put);
    if (e == DosError::kOk && put != got) e = DosError::kDiskFull;
    if (e != DosError::kOk) break;
  }
  if (e == DosError::kOk) e = dos_commit(out.get());
  return e;
}
}  // namespace

int data_copy(const FileDescriptor& file, std::string_view new_name) {
  if (file.control_block != nullptr) return kFileAlreadyOpen;
  std::string from, to;
  int r = data_file_path(file, &from);
  if (r != 0) return r;
  DosError e = target_path(new_name, &to);
  if (e != DosError::kOk) return copy_code(e);
  std::vector<std::string> sources = files_of(file, from), targets = files_of(file, to);
  for (size_t i = 0; i < sources.size(); ++i) {
    if (i > 0 && dos_find_first(sources[i]) != DosError::kOk) continue;  // a key file never built
    if ((e = copy_one(sources[i], targets[i])) != DosError::kOk) return copy_code(e);
  }
  return 0;
}

int data_rename(const FileDescriptor& file, std::string_view new_name) {
  if (file.control_block != nullptr) return kFileAlreadyOpen;
  std::string from, to;
  int r = data_file_path(file, &from);
  if (r != 0) return r;
  DosError e = target_path(new_name, &to);
  if (e != DosError::kOk) return copy_code(e);
  std::vector<std::string> sources = files_of(file, from), targets = files_of(file, to);
  for (size_t i = 0; i < sources.size(); ++i) {
    if (i > 0 && dos_find_first(sources[i]) != DosError::kOk) continue;
    if ((e = dos_rename(sources[i], targets[i])) != DosError::kOk) return copy_code(e);
  }
  return 0;
}

int data_remove(const FileDescriptor& file) {
  if (file.control_block != nullptr) return kFileAlreadyOpen;
  std::string path;
  int r = data_file_path(file, &path);
  if (r != 0) return r;
  int first = 0;
  std::vector<std::string> paths = files_of(file, path);
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0 && dos_find_first(paths[i]) != DosError::kOk) continue;
    DosError e = dos_delete(paths[i]);
    if (e != DosError::kOk && first == 0) first = dos_code(e);
  }
  return first;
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
