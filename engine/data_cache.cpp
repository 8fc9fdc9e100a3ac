// The data file's one reader and one writer, and the write-through read cache of a file that
// nobody else may change.
#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "engine/data_file_internal.h"
#include "engine/transaction.h"

namespace tolveca {

using namespace platform;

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

namespace {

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

}  // namespace

void drop_cache(const FileControlBlock& fcb) { g_caches.erase(&fcb); }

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

}  // namespace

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

}  // namespace tolveca
