// The commit journal: the file beside a data file (its name with ".J00") that makes a change in the
// commit-after-write mode whole or absent after a power cut, with one flush per change.
//
// A journalled change (ADD, PUT, DELETE of a file opened for one program, outside STREAM, BULK and
// LOGOUT) writes nothing in place while it runs: every write of the data, key and memo files is
// staged in memory, and every read of them sees the staged bytes over the file's. When the change
// has made all its writes, the commit
//   1. reserves the disk space of every file that grows (a full disk is met here, before anything
//      is on file),
//   2. appends one set to the journal, the after-image of every staged write and a checksum, and
//      flushes the journal: the change is on file from this moment, and only from it;
//   3. writes the staged bytes in place, unflushed.
// A checkpoint flushes the data, key and memo files and empties the journal (flushed too); it runs
// when the journal has grown past kCheckpointBytes, before any change that does not go through the
// journal, and at CLOSE, which then removes the journal.
//
// The next writing open of a file whose journal holds sets (a program killed or a machine stopped
// before its checkpoint) writes every whole set again, in order, flushes the files and removes the
// journal: writing an after-image twice changes nothing, and a set that a crash tore fails its
// checksum and ends the replay, so its change (never written in place, since step 3 follows the
// flush) is absent. A failed step 1 or 2 leaves the files untouched: the change failed and is not
// on file; the program's images are read again. A write in place that fails after step 2 keeps the
// change (it is on file through the journal, and the operator is not asked about it) and makes
// every further change of this open give 46; the checkpoint (CLOSE, BUILD) or the next open writes
// the sets again.
//
// Set layout (little-endian): "TVJ1", sequence (u32), entry count (u32), entries bytes (u32), the
// entries, then FNV-1a 32 of everything before it. An entry: the extension of the file beside the
// data file that it writes (3 bytes), a flag (1: the data file itself, 0: the file of that
// extension), offset (u64), size (u32), the bytes.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/data_file_internal.h"
#include "engine/key_file.h"
#include "engine/memo_file.h"
#include "platform/dos_path.h"

namespace tolveca {

using namespace platform;

namespace {

constexpr uint64_t kCheckpointBytes = 1u << 20;
constexpr char kMagic[4] = {'T', 'V', 'J', '1'};
constexpr size_t kSetHead = 16, kEntryHead = 16;

struct StagedWrite {
  DosHandle handle;
  uint64_t offset;
  std::vector<uint8_t> bytes;
};

struct Staging {
  bool on = false;
  std::vector<StagedWrite> writes;
};
Staging g_staging;

uint32_t fnv1a(const uint8_t* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}
void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

std::string extension_of(const std::string& path) {
  size_t dot = path.rfind('.'), slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot + 1);
}

// An extension a journal may name: three letters, digits or '$' (never a path).
bool plain_extension(const std::string& ext) {
  return ext.size() == 3 && std::all_of(ext.begin(), ext.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$';
         });
}

// The handles a change of this file writes: data, memo, stored keys.
std::vector<DosHandle> change_handles(const FileControlBlock& fcb, const FileDescriptor& file) {
  std::vector<DosHandle> handles{fcb.handle};
  if (fcb.memo != nullptr && fcb.memo->handle != kNoHandle) handles.push_back(fcb.memo->handle);
  for (KeyDescriptor* k : file.keys())
    if (k->control_block != nullptr && k->control_block->handle != kNoHandle) handles.push_back(k->control_block->handle);
  return handles;
}

int write_in_place(DosHandle h, uint64_t offset, const uint8_t* bytes, size_t size) {
  size_t moved = 0;
  DosError e = dos_write_at(h, int64_t(offset), bytes, size, &moved);
  if (e == DosError::kOk && moved != size) e = DosError::kDiskFull;
  return dos_code(e);
}

// Step 3. A failure leaves the change on file through the journal, which the open keeps until its
// sets are written again (at the checkpoint, or by the next open); until then every change gives 46.
// The data file's header goes last, so that a program killed in the middle leaves the header from
// before over whatever part is in place (a reader beside it sees the old counts).
void write_all_in_place(FileControlBlock& fcb, std::vector<StagedWrite>& writes) {
  std::stable_partition(writes.begin(), writes.end(),
                        [&](const StagedWrite& w) { return !(w.handle == fcb.handle && w.offset == 0); });
  // The change is on file: a device failure here is not put to the operator as a failed change.
  QuietDeviceErrors quiet;
  // The writes go in under the header lock, which a backup beside this program copies the files
  // under: it never takes a key written in place with the header from before.
  const bool locked = !is_shared(fcb) && dos_lock(fcb.handle, 0, 1, true) == DosError::kOk;
  for (const StagedWrite& w : writes) {
    if (write_in_place(w.handle, w.offset, w.bytes.data(), w.bytes.size()) != 0) {
      fcb.broken = true;
      fcb.journal_unapplied = true;
    }
  }
  if (locked) (void)dos_unlock(fcb.handle, 0, 1);
}

// The file an entry names: by the extension, or the data file itself.
using EntryTarget = std::function<int(const std::string& ext, bool data_file, DosHandle* h)>;

// Writes every whole set of a journal's bytes in place, in order, up to the first torn one (its
// change is absent: nothing of it was written in place).
int write_sets(const std::vector<uint8_t>& bytes, const EntryTarget& target) {
  size_t at = 0;
  bool first = true;
  uint32_t expected = 0;
  while (at + kSetHead + 4 <= bytes.size()) {
    const uint8_t* s = &bytes[at];
    const uint32_t sequence = get32(s + 4), count = get32(s + 8), body = get32(s + 12);
    if (std::memcmp(s, kMagic, 4) != 0 || body > bytes.size() - at - kSetHead - 4) break;
    if (get32(s + kSetHead + body) != fnv1a(s, kSetHead + body)) break;
    if (!first && sequence != expected) break;
    first = false;
    expected = sequence + 1;
    size_t e = kSetHead;
    for (uint32_t i = 0; i < count && e + kEntryHead <= kSetHead + body; ++i) {
      const std::string ext(reinterpret_cast<const char*>(s + e), 3);
      const uint32_t n = get32(s + e + 12);
      if (n > kSetHead + body - e - kEntryHead || !plain_extension(ext)) break;
      DosHandle h = kNoHandle;
      int r = target(ext, s[e + 3] == 1, &h);
      if (r == 0) r = write_in_place(h, get64(s + e + 4), s + e + kEntryHead, n);
      if (r != 0) return r;
      e += kEntryHead + n;
    }
    at += kSetHead + body + 4;
  }
  return 0;
}

// Step 1: the space of every file that grows, reserved.
int reserve_growth(const std::vector<StagedWrite>& writes) {
  std::map<DosHandle, uint64_t> ends;
  for (const StagedWrite& w : writes) {
    uint64_t& end = ends[w.handle];
    end = std::max(end, w.offset + w.bytes.size());
  }
  for (const auto& [h, end] : ends) {
    int64_t size = 0;
    if (DosError e = dos_file_size(h, &size); e != DosError::kOk) return dos_code(e);
    if (end > uint64_t(size)) {
      if (DosError e = dos_allocate(h, size, int64_t(end) - size); e != DosError::kOk) return dos_code(e);
    }
  }
  return 0;
}

int encode_set(const FileControlBlock& fcb, const std::vector<StagedWrite>& writes, std::vector<uint8_t>* out) {
  size_t body = 0;
  for (const StagedWrite& w : writes) body += kEntryHead + w.bytes.size();
  std::vector<uint8_t>& set = *out;
  set.assign(kSetHead + body + 4, 0);
  std::memcpy(set.data(), kMagic, 4);
  put32(&set[4], fcb.journal_sequence);
  put32(&set[8], uint32_t(writes.size()));
  put32(&set[12], uint32_t(body));
  size_t at = kSetHead;
  for (const StagedWrite& w : writes) {
    const std::string path = dos_handle_path(w.handle);
    const std::string ext = path == fcb.path ? std::string("DAT") : extension_of(path);
    if (!plain_extension(ext) || (path != fcb.path && dos_with_extension(fcb.path, ext) != path))
      return kAccessDenied;  // a file the journal could not name again
    std::memcpy(&set[at], ext.data(), 3);
    if (path == fcb.path) set[at + 3] = 1;  // the data file itself, whatever its extension
    put64(&set[at + 4], w.offset);
    put32(&set[at + 12], uint32_t(w.bytes.size()));
    std::memcpy(&set[at + kEntryHead], w.bytes.data(), w.bytes.size());
    at += kEntryHead + w.bytes.size();
  }
  put32(&set[at], fnv1a(set.data(), at));
  return 0;
}

// Empties the journal of an open file after flushing every file it covers. An open whose write in
// place failed writes its sets again first (only the journal held that change); if that fails too,
// the journal stays whole for the next open.
int checkpoint(FileControlBlock& fcb, const FileDescriptor& file) {
  if (fcb.journal == kNoHandle || fcb.journal_end == 0) return 0;
  int r = 0;
  if (fcb.journal_unapplied) {
    // The sets since the last checkpoint, written again from the open's copy of them.
    const std::vector<DosHandle> handles = change_handles(fcb, file);
    r = write_sets(fcb.journal_sets, [&](const std::string& ext, bool data_file, DosHandle* h) {
      const std::string wanted = data_file ? fcb.path : dos_with_extension(fcb.path, ext);
      for (DosHandle c : handles) {
        if (dos_handle_path(c) == wanted) {
          *h = c;
          return 0;
        }
      }
      return int(kKeyFileMustBeRebuilt);
    });
    if (r != 0) return r;
    fcb.journal_unapplied = false;
    fcb.broken = false;
  }
  for (DosHandle h : change_handles(fcb, file)) {
    int c = dos_code(dos_commit(h));
    if (r == 0) r = c;
  }
  if (r == 0) {
    DosError e = dos_seek(fcb.journal, 0, 0, nullptr);
    if (e == DosError::kOk) e = dos_truncate(fcb.journal);
    if (e == DosError::kOk) e = dos_commit(fcb.journal);
    r = dos_code(e);
  }
  if (r != 0) {
    fcb.broken = true;  // the journal keeps what the next open writes again
    fcb.journal_unapplied = true;
    return r;
  }
  fcb.journal_end = 0;
  fcb.journal_sets.clear();
  return 0;
}

}  // namespace

std::string journal_path(const std::string& data_path) { return dos_with_extension(data_path, "J00"); }

bool journal_applies(const FileControlBlock& fcb) {
  return (fcb.state & kStateCommit) && !is_shared(fcb) && !(fcb.state & kStateLogout) && !fcb.window_open &&
         !fcb.bulk && !g_staging.on;
}

bool journal_staging() { return g_staging.on; }

DosError staged_write_at(DosHandle handle, int64_t offset, const void* data, size_t size, size_t* moved) {
  if (!g_staging.on) return dos_write_at(handle, offset, data, size, moved);
  const uint8_t* in = static_cast<const uint8_t*>(data);
  *moved = size;
  for (StagedWrite& w : g_staging.writes) {
    if (w.handle == handle && w.offset == uint64_t(offset) && w.bytes.size() == size) {
      std::memcpy(w.bytes.data(), in, size);  // the same range written again: the last bytes count
      return DosError::kOk;
    }
  }
  g_staging.writes.push_back({handle, uint64_t(offset), std::vector<uint8_t>(in, in + size)});
  return DosError::kOk;
}

DosError staged_read_at(DosHandle handle, int64_t offset, void* data, size_t size, size_t* moved) {
  DosError e = dos_read_at(handle, offset, data, size, moved);
  if (e != DosError::kOk || !g_staging.on) return e;
  uint8_t* out = static_cast<uint8_t*>(data);
  const uint64_t from = uint64_t(offset), to = from + size;
  size_t valid = *moved;
  for (const StagedWrite& w : g_staging.writes) {
    if (w.handle != handle) continue;
    const uint64_t a = std::max(from, w.offset), b = std::min(to, w.offset + w.bytes.size());
    if (a >= b) continue;
    // A staged write beyond the file's end fills what lies before it with zeros, as the file would.
    if (a - from > valid) std::memset(out + valid, 0, size_t(a - from) - valid);
    std::memcpy(out + (a - from), w.bytes.data() + (a - w.offset), size_t(b - a));
    valid = std::max(valid, size_t(b - from));
  }
  *moved = valid;
  return DosError::kOk;
}

DosError staged_file_size(DosHandle handle, int64_t* size) {
  DosError e = dos_file_size(handle, size);
  if (e != DosError::kOk || !g_staging.on) return e;
  for (const StagedWrite& w : g_staging.writes)
    if (w.handle == handle) *size = std::max(*size, int64_t(w.offset + w.bytes.size()));
  return DosError::kOk;
}

void journal_begin(FileControlBlock& fcb) {
  g_staging.on = true;
  g_staging.writes.clear();
  fcb.state &= ~kStateCommit;  // the commit is the journal's
}

int journal_finish(FileControlBlock& fcb, FileDescriptor& file, int result) {
  fcb.state |= kStateCommit;
  g_staging.on = false;
  std::vector<StagedWrite> writes;
  writes.swap(g_staging.writes);
  if (writes.empty()) return result;
  std::vector<uint8_t> set;
  if (result == 0) result = reserve_growth(writes);
  if (result == 0) result = encode_set(fcb, writes, &set);
  if (result == 0 && fcb.journal == kNoHandle) {
    // Made anew (a link planted at the name is removed, never written through): what an earlier
    // journal held was written again by this open.
    result = dos_code(dos_create(journal_path(fcb.path), &fcb.journal));
    if (result != 0) fcb.journal = kNoHandle;
    fcb.journal_end = 0;
  }
  if (result == 0) {
    size_t moved = 0;
    DosError e = dos_write_at(fcb.journal, int64_t(fcb.journal_end), set.data(), set.size(), &moved);
    if (e == DosError::kOk && moved != set.size()) e = DosError::kDiskFull;
    if (e == DosError::kOk) e = dos_commit(fcb.journal);
    result = dos_code(e);
    if (result != 0) {
      // The set may be on disk in part or whole: it is cut off, so that no later open writes it.
      DosError c = dos_seek(fcb.journal, int64_t(fcb.journal_end), 0, nullptr);
      if (c == DosError::kOk) c = dos_truncate(fcb.journal);
      if (c == DosError::kOk) c = dos_commit(fcb.journal);
      if (c != DosError::kOk) fcb.broken = true;
    }
  }
  if (result != 0) {
    // Nothing of the change is in place: the images are read again from the files.
    const bool broken = fcb.broken;
    fcb.broken = false;
    if (data_reload(file) != 0 || broken) fcb.broken = broken || fcb.broken;
    return result;
  }
  ++fcb.journal_sequence;
  fcb.journal_end += set.size();
  fcb.journal_sets.insert(fcb.journal_sets.end(), set.begin(), set.end());
  write_all_in_place(fcb, writes);
  if (fcb.journal_end >= kCheckpointBytes) (void)checkpoint(fcb, file);
  return 0;
}

int journal_checkpoint(FileControlBlock& fcb, const FileDescriptor& file) { return checkpoint(fcb, file); }

void journal_close(FileControlBlock& fcb, const FileDescriptor& file) {
  if (fcb.journal == kNoHandle) return;
  int r = checkpoint(fcb, file);
  (void)dos_close(fcb.journal);
  fcb.journal = kNoHandle;
  if (r == 0) (void)dos_delete(journal_path(fcb.path));
}

// Replays the journal beside data_path: 0 when there is none, when it held no whole set, or when
// every whole set was written again and the files flushed (the journal is then removed).
int journal_recover(const std::string& data_path) {
  const std::string path = journal_path(data_path);
  int64_t size = 0;
  if (dos_find_first(path, &size) != DosError::kOk) return 0;
  // A journal of a file another program has open is that program's.
  if (dos_open_anywhere(data_path)) return 0;
  std::vector<uint8_t> bytes;
  {
    DosHandle h = kNoHandle;
    if (DosError e = dos_open(path, kAccessRead | kDenyWrite, &h); e != DosError::kOk) return dos_code(e);
    ScopedDosHandle scoped(h);
    bytes.resize(size_t(std::max<int64_t>(size, 0)));
    size_t moved = 0;
    if (!bytes.empty()) {
      if (DosError e = dos_read_at(h, 0, bytes.data(), bytes.size(), &moved); e != DosError::kOk) return dos_code(e);
    }
    bytes.resize(moved);
  }
  std::map<std::string, DosHandle> targets;
  int r = write_sets(bytes, [&](const std::string& ext, bool data_file, DosHandle* h) {
    const std::string target_path = data_file ? data_path : dos_with_extension(data_path, ext);
    auto found = targets.find(target_path);
    if (found != targets.end()) {
      *h = found->second;
      return 0;
    }
    int c = dos_code(dos_open(target_path, kAccessReadWrite | kDenyAll, h));
    if (c == 0) targets[target_path] = *h;
    return c;
  });
  for (const auto& [p, h] : targets) {
    int c = dos_code(dos_commit(h));
    if (r == 0) r = c;
    (void)dos_close(h);
  }
  if (r != 0) return r;  // the journal stays for the next open
  return dos_code(dos_delete(path));
}

}  // namespace tolveca
