// Memo files (layout in memo_file.h).
//
// Every walk of a chain is bounded by the number of blocks the file holds (and a read by the memo
// size), so a damaged chain that loops or leaves the file gives 57 (or stops the program where the
// chain must be walked whole to stay consistent), never a loop.
#include "engine/memo_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/data_file.h"
#include "engine/errors.h"
#include "engine/key_file.h"
#include "engine/staged_io.h"
#include "engine/transaction.h"
#include "platform/dos_path.h"

namespace tolveca {

using namespace platform;

namespace {

constexpr int kInvalidMemo = kInvalidMemoFile;

// Blocks count from 1, so block 3 starts at 6 + 2 * 256 = 518. Callers rule out block 0 first, as
// 0 - 1 would wrap to a huge number. The product is 64 bits wide, so a high block number does not
// overflow.
uint64_t block_offset(uint32_t block) { return kMemoHeaderSize + uint64_t(block - 1) * kMemoBlockSize; }

// 0, 57 for fewer bytes, or the DOS error (5 for 19 and above).
int read_at(DosHandle h, uint64_t offset, void* data, size_t size) {
  size_t moved = 0;
  DosError e = staged_read_at(h, int64_t(offset), data, size, &moved);
  if (e != DosError::kOk) return dos_error_code(e);
  return moved == size ? 0 : kInvalidMemo;
}

// Blocks the memo file holds.
uint32_t block_count(DosHandle h) {
  int64_t size = 0;
  if (staged_file_size(h, &size) != DosError::kOk || size < int64_t(kMemoHeaderSize)) return 0;
  return uint32_t((size - int64_t(kMemoHeaderSize)) / int64_t(kMemoBlockSize));
}

// Both work on the header image in memory; a new head reaches the file only through write_header.
uint32_t first_free(const MemoControlBlock& m) { return get_u32(m.header + 2); }
void set_first_free(MemoControlBlock& m, uint32_t block) { put_u32(m.header + 2, block); }

uint32_t check_value(const uint8_t* bytes, size_t size) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

int read_header(MemoControlBlock& m) {
  uint8_t header[kMemoHeaderSize];
  int r = read_at(m.handle, 0, header, sizeof header);
  if (r != 0) return r;
  if (header[0] != 'M' || header[1] != '3') return kInvalidMemo;
  std::memcpy(m.header, header, sizeof header);
  return 0;
}

// In a shared file another program may have moved the free list since the last call, so the image
// is read again before it is used. Otherwise the image in memory is the current one.
int refresh_if_shared(FileControlBlock& fcb) {
  return (fcb.state & kStateShared) ? read_header(*fcb.memo) : 0;
}

int write_header(FileControlBlock& fcb) {
  return engine_write(fcb, fcb.memo->handle, 0, fcb.memo->header, kMemoHeaderSize);
}

// The next field of a block.
int read_next(DosHandle h, uint32_t block, uint32_t* next) {
  uint8_t bytes[4];
  int r = read_at(h, block_offset(block), bytes, 4);
  *next = get_u32(bytes);
  return r;
}

// The blocks of the chain from `link`, in order: 57 when it leaves the file or loops.
int walk_chain(DosHandle h, uint32_t link, std::vector<uint32_t>* blocks) {
  uint32_t count = block_count(h);
  for (uint32_t b = link; b != 0;) {
    // A chain without repeats has at most `count` blocks, so one more link after that many proves
    // a loop. In a file of 3 blocks, 1 -> 2 -> 1 collects 1, 2, 1 and stops at the fourth step.
    if (b > count || blocks->size() >= count) return kInvalidMemo;
    blocks->push_back(b);
    int r = read_next(h, b, &b);
    if (r != 0) return r;
  }
  return 0;
}

// Length without the trailing filler, which is not stored. The bytes "AB", blank, 0 count as 2 in
// a text memo, but as 3 in a binary one, where only zeros are dropped. A buffer of nothing but
// filler gives 0, and so link 0.
size_t significant_length(const MemoDescriptor& memo) {
  const uint8_t* p = static_cast<const uint8_t*>(memo.buffer);
  size_t n = memo.size;
  if (memo.kind == kMemoBinary) {
    while (n > 0 && p[n - 1] == 0) --n;
  } else {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
  }
  return n;
}

}  // namespace

MemoDescriptor* memo_of(const FileDescriptor& file) {
  return file.memo_count > 0 && file.memo_table != nullptr ? file.memo_table[0] : nullptr;
}

int memo_open(FileControlBlock& fcb, FileDescriptor& file) {
  MemoDescriptor* memo = memo_of(file);
  if (memo == nullptr) return 0;
  // Owned here until everything has succeeded, then handed to the descriptor and the file's block.
  struct CloseMemo {
    // Runs on every early return of memo_open; the handle is still kNoHandle when the open itself
    // failed.
    void operator()(MemoControlBlock* m) const {
      if (m->handle != kNoHandle) dos_close(m->handle);
      delete m;
    }
  };
  std::unique_ptr<MemoControlBlock, CloseMemo> m(new (std::nothrow) MemoControlBlock());
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[std::max<size_t>(memo->size, 1)]);
  if (m == nullptr || buffer == nullptr) return kInsufficientMemory;
  std::memset(buffer.get(), ' ', memo->size);
  m->path = dos_with_extension(fcb.path, "MEM");
  DosError e = dos_open(m->path, fcb.open_mode, &m->handle);
  if (e == DosError::kFileNotFound || e == DosError::kPathNotFound) return kMemoFileMissing;
  if (e != DosError::kOk) return dos_error_code(e);
  int r = read_header(*m);  // 57 for a short header or a wrong signature
  if (r != 0) return r;
  // Nothing can fail from here on. The descriptor takes the buffer and the file's block takes the
  // control block; memo->control_block is a second pointer to it that must not be deleted.
  memo->buffer = buffer.release();
  memo->control_block = m.get();
  fcb.memo = m.release();
  return 0;
}

// Copes with a file that has no memo or was never opened, and with a second call, since each
// pointer is cleared once freed.
void memo_close(FileControlBlock& fcb, FileDescriptor& file) {
  MemoDescriptor* memo = memo_of(file);
  if (fcb.memo != nullptr) {
    if (fcb.memo->handle != kNoHandle) dos_close(fcb.memo->handle);
    delete fcb.memo;
    fcb.memo = nullptr;
  }
  if (memo != nullptr) {
    delete[] static_cast<uint8_t*>(memo->buffer);
    memo->buffer = nullptr;
    memo->control_block = nullptr;
  }
}

int memo_create(const std::string& memo_path) {
  DosHandle h = kNoHandle;
  DosError e = dos_create(memo_path, &h, kDenyAll);
  if (e != DosError::kOk) return dos_error_code(e);
  const uint8_t header[kMemoHeaderSize] = {'M', '3', 0, 0, 0, 0};
  size_t moved = 0;
  e = dos_write(h, header, sizeof header, &moved);
  // A write that reports success but moves fewer bytes counts as a full disk.
  if (e == DosError::kOk && moved != sizeof header) e = DosError::kDiskFull;
  if (e == DosError::kOk) e = dos_truncate(h);
  if (e == DosError::kOk) e = dos_commit(h);
  dos_close(h);
  return dos_error_code(e);
}

int memo_empty(FileControlBlock& fcb, FileDescriptor& file) {
  if (fcb.memo == nullptr) return 0;
  MemoControlBlock& m = *fcb.memo;
  const uint8_t header[kMemoHeaderSize] = {'M', '3', 0, 0, 0, 0};
  std::memcpy(m.header, header, sizeof header);
  // The header goes first: once it shows an empty free list, it cannot point at blocks that the
  // cut below removes.
  int r = write_header(fcb);
  if (r != 0) return r;
  DosError e = dos_seek(m.handle, int64_t(kMemoHeaderSize), 0, nullptr);
  if (e == DosError::kOk) e = dos_truncate(m.handle);
  m.first_block = 0;
  if (MemoDescriptor* memo = memo_of(file)) std::memset(memo->buffer, ' ', memo->size);
  return dos_error_code(e);
}

int memo_read(FileControlBlock& fcb, FileDescriptor& file, uint32_t link) {
  MemoDescriptor* memo = memo_of(file);
  if (memo == nullptr || fcb.memo == nullptr) return 0;
  MemoControlBlock& m = *fcb.memo;
  int r = refresh_if_shared(fcb);
  if (r != 0) return r;
  uint8_t* out = static_cast<uint8_t*>(memo->buffer);
  std::memset(out, ' ', memo->size);
  // Cleared before the buffer is filled and set only at the end, so a read that fails halfway does
  // not leave the memo marked as read.
  fcb.more &= ~kMoreMemoRead;
  uint32_t count = block_count(m.handle);
  size_t filled = 0;
  uint8_t block[kMemoBlockSize];
  // Stops when the buffer is full, which also ends a looping chain: a memo of 1000 bytes reads at
  // most 4 blocks, the last giving 244 bytes. A shorter chain leaves the blanks set above.
  for (uint32_t b = link; b != 0 && filled < memo->size;) {
    if (b > count) return kInvalidMemo;
    if ((r = read_at(m.handle, block_offset(b), block, sizeof block)) != 0) return r;
    // Only the text is scrambled; the link in the first 4 bytes is stored plain, so chains can be
    // walked without the key.
    if (fcb.header.file_flags & kHeaderEncrypt) scramble(block + 4, kMemoBlockText, fcb.scramble_key);
    size_t n = std::min(kMemoBlockText, memo->size - filled);
    std::memcpy(out + filled, block + 4, n);
    filled += n;
    b = get_u32(block);
  }
  // Must come before check_value, so that the check covers the buffer exactly as the program gets
  // it.
  if (memo->kind != kMemoBinary) std::replace(out, out + memo->size, uint8_t(0), uint8_t(' '));
  m.first_block = link;
  m.check = check_value(out, memo->size);
  fcb.more |= kMoreMemoRead;
  return 0;
}

int memo_write(FileControlBlock& fcb, FileDescriptor& file, uint32_t old_link, bool only_if_changed,
               uint32_t* new_link) {
  MemoDescriptor* memo = memo_of(file);
  *new_link = old_link;
  if (memo == nullptr || fcb.memo == nullptr) return 0;
  MemoControlBlock& m = *fcb.memo;
  int r = refresh_if_shared(fcb);
  if (r != 0) return r;
  const uint8_t* text = static_cast<const uint8_t*>(memo->buffer);
  uint32_t check = check_value(text, memo->size);
  if (only_if_changed && old_link != 0 && check == m.check) return 0;

  size_t length = significant_length(*memo);
  size_t needed = (length + kMemoBlockText - 1) / kMemoBlockText;
  std::vector<uint32_t> old;
  if (old_link != 0 && (r = walk_chain(m.handle, old_link, &old)) != 0) return r;
  // The new chain: the old chain's blocks, then the free list's, then new ones at the end.
  std::vector<uint32_t> blocks(old.begin(), old.begin() + std::min(needed, old.size()));
  const uint32_t free_before = first_free(m);
  uint32_t count = block_count(m.handle);
  while (blocks.size() < needed && first_free(m) != 0) {
    uint32_t b = first_free(m), next = 0;
    if (b > count) return kInvalidMemo;
    if ((r = read_next(m.handle, b, &next)) != 0) return r;
    blocks.push_back(b);
    set_first_free(m, next);
  }
  for (uint32_t appended = count + 1; blocks.size() < needed; ++appended) blocks.push_back(appended);

  uint8_t block[kMemoBlockSize];
  for (size_t i = 0; i < blocks.size(); ++i) {
    put_u32(block, i + 1 < blocks.size() ? blocks[i + 1] : 0);
    size_t at = i * kMemoBlockText, n = std::min(kMemoBlockText, length - at);
    std::memset(block + 4, ' ', kMemoBlockText);
    std::memcpy(block + 4, text + at, n);
    if (fcb.header.file_flags & kHeaderEncrypt) scramble(block + 4, kMemoBlockText, fcb.scramble_key);
    if ((r = engine_write(fcb, m.handle, block_offset(blocks[i]), block, sizeof block)) != 0) {
      set_first_free(m, free_before);
      return r;
    }
  }
  // The old chain's unused tail (still linked in its old order) goes onto the free list whole.
  if (old.size() > blocks.size()) {
    uint8_t next[4];
    put_u32(next, first_free(m));
    if ((r = engine_write(fcb, m.handle, block_offset(old.back()), next, 4)) != 0) return r;
    set_first_free(m, old[blocks.size()]);
  }
  if (first_free(m) != free_before && (r = write_header(fcb)) != 0) return r;
  // A failed commit is the write's failure (it is never retried: its pages may be gone).
  if ((fcb.state & kStateCommit) && (r = dos_error_code(dos_commit(m.handle))) != 0) return r;
  *new_link = blocks.empty() ? 0 : blocks.front();
  m.first_block = *new_link;
  m.check = check;
  return 0;
}

int memo_free(FileControlBlock& fcb, FileDescriptor& file, uint32_t link) {
  if (link == 0 || fcb.memo == nullptr || memo_of(file) == nullptr) return 0;
  MemoControlBlock& m = *fcb.memo;
  int r = refresh_if_shared(fcb);
  if (r != 0) return r;
  std::vector<uint32_t> chain;
  if ((r = walk_chain(m.handle, link, &chain)) != 0) engine_fatal_stop(r);
  uint8_t next[4];
  put_u32(next, first_free(m));
  if ((r = engine_write(fcb, m.handle, block_offset(chain.back()), next, 4)) != 0) return r;
  set_first_free(m, link);
  r = write_header(fcb);
  if (r == 0 && (fcb.state & kStateCommit)) r = dos_error_code(dos_commit(m.handle));
  return r;
}

namespace {

std::vector<uint32_t> g_repair_emptied;

// What BUILD's repair and check find in a memo file: the next field of every block, the record
// whose sound chain holds each block, and the damage.
struct MemoSurvey {
  uint32_t count = 0;            // blocks the file holds
  std::vector<uint32_t> next;    // per block (index = block number)
  std::vector<uint32_t> owner;   // per block: the record of the sound chain holding it, 0 for none
  std::vector<uint32_t> damaged; // records whose chains cannot be recovered, ascending
  std::vector<std::string> problems;
};

// Walks every chain of links (links[n] for record n, 0 for none). A chain that leaves the file,
// loops, runs into blocks another chain holds, or is longer than the memo size needs (a write never
// makes one longer) is damaged; the earlier record keeps a block two chains share.
int survey_memo(DosHandle h, size_t memo_size, const std::vector<uint32_t>& links, MemoSurvey* s) {
  s->count = block_count(h);
  s->next.assign(size_t(s->count) + 1, 0);
  s->owner.assign(size_t(s->count) + 1, 0);
  constexpr uint32_t kRun = 256;
  std::vector<uint8_t> run(size_t(kRun) * kMemoBlockSize);
  for (uint32_t first = 1; first <= s->count; first += kRun) {
    uint32_t n = std::min(kRun, s->count - first + 1);
    if (int r = read_at(h, block_offset(first), run.data(), size_t(n) * kMemoBlockSize); r != 0) return r;
    for (uint32_t i = 0; i < n; ++i) s->next[first + i] = get_u32(&run[size_t(i) * kMemoBlockSize]);
  }
  const size_t longest = (memo_size + kMemoBlockText - 1) / kMemoBlockText;
  std::vector<uint32_t> chain;
  for (uint32_t n = 1; n < links.size(); ++n) {
    chain.clear();
    std::string why;
    for (uint32_t b = links[n]; b != 0 && why.empty();) {
      if (b > s->count)
        why = "leaves the memo file (block " + std::to_string(b) + " of " + std::to_string(s->count) + ")";
      else if (s->owner[b] == n)
        why = "comes back to block " + std::to_string(b) + " (a loop)";
      else if (s->owner[b] != 0)
        why = "runs into block " + std::to_string(b) + " of record " + std::to_string(s->owner[b]) + "'s memo";
      else if (chain.size() == longest)
        why = "is longer than the memo size allows";
      else {
        s->owner[b] = n;
        chain.push_back(b);
        b = s->next[b];
      }
    }
    if (why.empty()) continue;
    for (uint32_t b : chain) s->owner[b] = 0;
    s->damaged.push_back(n);
    s->problems.push_back("the memo of record " + std::to_string(n) + " " + why);
  }
  return 0;
}

// The free list against the survey: problem texts for a list that leaves the file, loops or takes
// blocks of a memo, and for blocks that are neither in a memo nor free.
void survey_free_list(uint32_t head, MemoSurvey* s) {
  std::vector<uint8_t> free(size_t(s->count) + 1, 0);
  for (uint32_t b = head; b != 0; b = s->next[b]) {
    std::string at = "the memo file's free list " + std::string(b == head ? "starts at" : "links to") +
                     " block " + std::to_string(b);
    if (b > s->count) {
      s->problems.push_back(at + ", beyond the " + std::to_string(s->count) + " blocks");
      break;
    }
    if (free[b]) {
      s->problems.push_back("the memo file's free list comes back to block " + std::to_string(b) + " (a loop)");
      break;
    }
    if (s->owner[b] != 0) {
      s->problems.push_back(at + ", which the memo of record " + std::to_string(s->owner[b]) + " holds");
      break;
    }
    free[b] = 1;
  }
  uint32_t lost = 0;
  for (uint32_t b = 1; b <= s->count; ++b)
    if (s->owner[b] == 0 && !free[b]) ++lost;
  if (lost > 0)
    s->problems.push_back(std::to_string(lost) + " block" + (lost == 1 ? " of the memo file is" : "s of the memo file are") +
                          " in no memo and not free");
}

}  // namespace

const std::vector<uint32_t>& memo_repair_emptied() { return g_repair_emptied; }

int memo_repair(FileControlBlock& fcb, FileDescriptor& file, std::vector<uint32_t>* links,
                std::vector<uint32_t>* emptied) {
  g_repair_emptied.clear();
  if (fcb.memo == nullptr || memo_of(file) == nullptr) return 0;
  MemoControlBlock& m = *fcb.memo;
  MemoSurvey s;
  if (int r = survey_memo(m.handle, memo_of(file)->size, *links, &s); r != 0) return r;
  for (uint32_t n : s.damaged) (*links)[n] = 0;
  *emptied = s.damaged;
  // The free list anew: every block that no chain holds, ascending.
  uint32_t head = 0, tail = 0;
  auto link_to = [&](uint32_t b, uint32_t to) {
    if (s.next[b] == to) return 0;
    uint8_t bytes[4];
    put_u32(bytes, to);
    s.next[b] = to;
    return engine_write(fcb, m.handle, block_offset(b), bytes, 4);
  };
  for (uint32_t b = 1; b <= s.count; ++b) {
    if (s.owner[b] != 0) continue;
    if (tail == 0) head = b;
    else if (int r = link_to(tail, b); r != 0) return r;
    tail = b;
  }
  if (tail != 0)
    if (int r = link_to(tail, 0); r != 0) return r;
  if (first_free(m) != head) {
    set_first_free(m, head);
    if (int r = write_header(fcb); r != 0) return r;
  }
  g_repair_emptied = *emptied;
  return 0;
}

int memo_check(const std::string& memo_path, size_t memo_size, const std::vector<uint32_t>& links,
               std::vector<std::string>* problems) {
  DosHandle h = kNoHandle;
  DosError e = dos_open(memo_path, kAccessRead | kDenyNone, &h);
  if (e == DosError::kFileNotFound || e == DosError::kPathNotFound) return kMemoFileMissing;
  if (e != DosError::kOk) return dos_error_code(e);
  ScopedDosHandle closer(h);
  MemoControlBlock m;
  m.handle = h;
  if (int r = read_header(m); r != 0) return r;
  MemoSurvey s;
  if (int r = survey_memo(h, memo_size, links, &s); r != 0) return r;
  survey_free_list(first_free(m), &s);
  *problems = std::move(s.problems);
  return 0;
}

int memo_copy_chain(FileControlBlock& fcb, FileDescriptor& file, uint32_t link, DosHandle out,
                    uint32_t* new_link) {
  *new_link = 0;
  MemoDescriptor* memo = memo_of(file);
  if (link == 0 || memo == nullptr || fcb.memo == nullptr) return 0;
  std::vector<uint32_t> chain;
  int r = walk_chain(fcb.memo->handle, link, &chain);
  if (r != 0) return r;
  // Only the blocks the memo size can fill are copied.
  size_t keep = std::min(chain.size(), (memo->size + kMemoBlockText - 1) / kMemoBlockText);
  // The copy lands in one run after the blocks already in `out`, whose header and free list are
  // not touched.
  uint32_t base = block_count(out);
  uint8_t block[kMemoBlockSize];
  for (size_t i = 0; i < keep; ++i) {
    if ((r = read_at(fcb.memo->handle, block_offset(chain[i]), block, sizeof block)) != 0) return r;
    // The link is renumbered for `out`, while the text is copied as stored, still scrambled in an
    // ENCRYPT file, so `out` needs the same key. With base 10 and 3 blocks kept, blocks 11, 12 and
    // 13 get links 12, 13 and 0.
    put_u32(block, i + 1 < keep ? base + uint32_t(i) + 2 : 0);
    if ((r = engine_write(fcb, out, block_offset(base + uint32_t(i) + 1), block, sizeof block)) != 0) return r;
  }
  *new_link = keep > 0 ? base + 1 : 0;
  return 0;
}

}  // namespace tolveca
