// The data file's one reader and one writer, and the write-through read cache of a file that
// nobody else may change.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/data_file_internal.h"
#include "engine/transaction.h"

namespace tolveca {

using namespace platform;

// ---- The one writer and the one reader --------------------------------------------------------

// Reads at an absolute offset: 0, 36 for fewer bytes, or the code of the DOS error.
int read_at(DosHandle handle, uint64_t offset, void* data, size_t size) {
  size_t moved = 0;
  DosError e = staged_read_at(handle, static_cast<int64_t>(offset), data, size, &moved);
  if (e != DosError::kOk) return dos_code(e);
  return moved == size ? 0 : kInvalidDataFile;
}

// ---- Read cache -------------------------------------------------------------------------------
//
// A file opened deny-write or deny-all cannot be changed by another program, so the blocks of it
// that were read are kept in memory and served from there. The cache is write-through: every
// write reaches the file at once and then updates the cached blocks it covers, so the cache is
// always a copy of what the file holds and a killed program loses nothing. A full cache gives up
// the block least likely to be read again (below). A block records how
// many of its bytes the file had (the last block of the file is short); bytes beyond that are
// outside the file, and a read of them is a short read as from the file itself. The cache is tied
// to the handle it was filled through: writes through another handle (PACK's copy) leave it
// alone, and a change of handle, EMPTY's truncation, a rollback's reload and CLOSE drop it.
// Files that others may write have no cache, and read from the file, except a deny-none open that
// may write: its cache lasts while the header shows no other program's change (data_sharing.cpp).
// A read that answers from the caches without the header lock (g_answer_from_caches) gets
// kNeedsHeaderLock for a block that is not cached, and nothing is read.

namespace {

constexpr size_t kBlockSize = 4096;
size_t g_block_limit = 8192;  // 32 MB per file

constexpr uint64_t kNoBlock = ~uint64_t(0);

struct CachedBlock {
  uint64_t number = kNoBlock;  // kNoBlock: the slot is free
  size_t valid = 0;            // bytes of the block that lie inside the file
  bool referenced = false;     // read again since it came in or the clock hand last passed
  uint8_t bytes[kBlockSize];
};

// A full cache gives up one block for the next by the CLOCK rule: the hand goes round the slots,
// clearing the mark of each block read again since it came in or the hand last passed, and takes
// the first one without. A block comes in unmarked, so the blocks of a pass over a file larger than
// the cache make room for one another, and the blocks read again and again stay.
struct BlockCache {
  DosHandle handle = kNoHandle;
  std::vector<CachedBlock*> blocks;  // by block number (a file's blocks are numbered densely)
  std::vector<std::unique_ptr<CachedBlock>> slots;
  size_t hand = 0;
  uint64_t short_block = kNoBlock;  // the one cached block that ends inside (the file's end)

  void clear() {
    blocks.clear();
    slots.clear();
    hand = 0;
    short_block = kNoBlock;
  }
  CachedBlock* find(uint64_t number) const { return number < blocks.size() ? blocks[number] : nullptr; }
  void note(uint64_t number, CachedBlock* b) {
    if (number >= blocks.size()) blocks.resize(size_t(number) + size_t(number) / 2 + 16, nullptr);
    blocks[number] = b;
  }
  void forget(uint64_t number) {
    CachedBlock* b = find(number);
    if (b == nullptr) return;
    b->number = kNoBlock;
    b->referenced = false;
    blocks[number] = nullptr;
    if (short_block == number) short_block = kNoBlock;
  }
  // A slot for a block not cached: a new one below the limit, else a free one or the CLOCK's victim.
  CachedBlock* take_slot() {
    if (slots.size() < g_block_limit) return slots.emplace_back(std::make_unique<CachedBlock>()).get();
    for (;;) {
      CachedBlock* b = slots[hand].get();
      hand = (hand + 1) % slots.size();
      if (b->number != kNoBlock && b->referenced) {
        b->referenced = false;
        continue;
      }
      forget(b->number);
      return b;
    }
  }
};

std::unordered_map<const FileControlBlock*, BlockCache> g_caches;
// The file read last and its cache (the elements of g_caches stay where they are until erased).
const FileControlBlock* g_last_fcb = nullptr;
BlockCache* g_last_cache = nullptr;

// Only deny-write and deny-all (compatibility mode counts as deny-all) keep every other writer out.
// A shared open that may write caches too: the header lock's bracket drops the cache whenever the
// header shows a change by another program (data_sharing.cpp).
bool cacheable(const FileControlBlock& fcb) {
  int sharing = fcb.open_mode & 0x70;
  return sharing == kDenyWrite || sharing == kDenyAll || sharing == kShareCompat || fcb.shared_cache;
}

BlockCache* cache_of(FileControlBlock& fcb) {
  if (!cacheable(fcb)) return nullptr;
  if (g_last_fcb != &fcb) {
    g_last_cache = &g_caches[&fcb];
    g_last_fcb = &fcb;
  }
  BlockCache& c = *g_last_cache;
  if (c.handle != fcb.handle) {
    c.clear();
    c.handle = fcb.handle;
  }
  return &c;
}

}  // namespace

void drop_cache(const FileControlBlock& fcb) {
  if (g_last_fcb == &fcb) g_last_fcb = nullptr, g_last_cache = nullptr;
  g_caches.erase(&fcb);
}

void set_block_cache_limit(size_t blocks) {
  g_block_limit = std::max<size_t>(1, blocks);
  for (auto& [fcb, c] : g_caches) c.clear();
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
    CachedBlock* b = c->find(index);
    if (b != nullptr) {
      b->referenced = true;
    } else {
      if (g_answer_from_caches) return needs_header_lock();  // a read of the file needs the lock
      b = c->take_slot();
      size_t moved = 0;
      DosError e = staged_read_at(fcb.handle, static_cast<int64_t>(index * kBlockSize), b->bytes, kBlockSize, &moved);
      if (e != DosError::kOk) return dos_code(e);  // the slot stays free
      if (moved < kBlockSize) {
        if (c->short_block != kNoBlock) c->forget(c->short_block);
        c->short_block = index;
      }
      b->number = index;
      b->valid = moved;
      c->note(index, b);
    }
    size_t n = std::min(size, kBlockSize - at);
    if (at + n > b->valid) {
      // Past the end of the file: what there is, then a short read.
      if (at < b->valid) std::memcpy(out, b->bytes + at, b->valid - at);
      return kInvalidDataFile;
    }
    std::memcpy(out, b->bytes + at, n);
    out += n;
    offset += n;
    size -= n;
  }
  return 0;
}

namespace {

// Brings the cached blocks in step with a write through handle (written: whether it succeeded).
void cache_note_write(FileControlBlock& fcb, DosHandle handle, uint64_t offset, const void* data,
                      size_t size, bool written) {
  auto found = g_caches.find(&fcb);
  if (found == g_caches.end() || found->second.handle != handle || size == 0) return;
  BlockCache& c = found->second;
  const uint64_t first = offset / kBlockSize, last = (offset + size - 1) / kBlockSize;
  if (!written) {
    // A failed or short write may have left any part of the range: read it afresh.
    for (uint64_t i = first; i <= last; ++i) c.forget(i);
    return;
  }
  // A short block before the write was the end of the file; a write beyond it grows the file and
  // fills the gap, so that block no longer tells where the file ends.
  if (c.short_block != kNoBlock && c.short_block < first) c.forget(c.short_block);
  const uint8_t* in = static_cast<const uint8_t*>(data);
  for (uint64_t i = first; i <= last; ++i) {
    CachedBlock* found_block = c.find(i);
    if (found_block == nullptr) continue;
    uint64_t block_start = i * kBlockSize;
    uint64_t from = std::max(offset, block_start), to = std::min(offset + size, block_start + kBlockSize);
    CachedBlock& b = *found_block;
    size_t at = static_cast<size_t>(from - block_start), end = static_cast<size_t>(to - block_start);
    if (at > b.valid) std::memset(b.bytes + b.valid, 0, at - b.valid);  // the hole reads as zeros
    std::memcpy(b.bytes + at, in + (from - offset), end - at);
    b.valid = std::max(b.valid, end);
    if (b.valid == kBlockSize && c.short_block == i) c.short_block = kNoBlock;
  }
}

}  // namespace

// Writes at an absolute offset through the logged writer (transaction.h): a failing seek or a
// zero-byte write stops the program. Returns 0 or the posted code of a short write (48 when the
// transaction log could not take the before-image).
int write_at(FileControlBlock& fcb, DosHandle handle, uint64_t offset, const void* data, size_t size) {
  assert(!fcb.header_lock_shared);  // a bracket that only reads writes nothing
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

}  // namespace tolveca
