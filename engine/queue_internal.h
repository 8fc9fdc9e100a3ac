// The queue's own declarations, shared by queue_store.cpp (the field table, the chunks, the
// directory and the position index) and queue.cpp (comparison, key-field lists, operations and
// statements). Only engine/ includes it (scripts/check_layers.sh refuses an engine *_internal.h
// elsewhere).
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/queue.h"
#include "values/byte_copy.h"
#include "values/descriptor.h"

namespace tolveca {

constexpr uint32_t kChunkBytes = 16384;  // slot bytes of a full chunk, for entries of ordinary size
constexpr uint32_t kMinChunkSlots = 4;
constexpr uint32_t kFirstChunkSlots = 8;  // a queue's first chunk grows by doubling up to full size
constexpr uint32_t kLengthBytes = 2;
constexpr uint32_t kApartTail = 48;  // a last STRING longer than this is stored apart

enum class SlotForm : uint8_t { Whole, Inline, Apart };

struct Chunk {
  uint32_t n;    // entries held
  uint32_t cap;  // slots allocated
  uint8_t* slots() { return reinterpret_cast<uint8_t*>(this + 1); }
};

struct KeyPlan;

// One window of positions of the position index over chunks that are not packed: where the bytes
// of position p lie (origin + p slots) for the chunk that holds the window's first position and,
// from `split` on, for the chunk after it.
struct ReachWindow {
  uintptr_t origin;
  uintptr_t next_origin;
  uint32_t split;
};

// How one key field compares, chosen once per key-field list: a fixed-size field that every entry
// holds whole compares by a direct load; anything else goes through the general comparison.
enum class KeyKind : uint8_t { General, S32, U32, S16, U16, U8, Bytes, Equal };

struct KeyField {
  const QueueField* field = nullptr;
  bool descending = false;
  KeyKind kind = KeyKind::General;
  uint16_t offset = 0;
  uint16_t size = 0;
};

// Whether the next allocation may be tried: false when the tests' seam (queue_fail_allocation_after)
// says it fails. A build without the seams always tries.
#ifdef TOLVECA_TEST_SEAMS
bool allocation_allowed();
#else
inline bool allocation_allowed() { return true; }
#endif

// The front (QueueReadPath, engine/queue.h) is what GET by position reads on its usual path.
struct QueueControlBlock : QueueReadPath {
  // The position index is built after three reads in a row, dropped by every insert, delete and
  // FREE; it is only an aid, so a failed allocation leaves it off.
  bool reach_valid = false;
  // As built: every chunk but the last full, the index is `origin` (one element per chunk);
  // otherwise it is `reach`, windows of 1 << window_shift positions.
  bool reach_packed = false;
  uint8_t reads_in_row = 0;
  SlotForm form = SlotForm::Whole;
  ReachWindow* reach = nullptr;
  uint32_t reach_cap = 0;
  uint32_t origin_cap = 0;
  uint32_t window_shift = 0;
  uint32_t chunk_shift = 0;  // chunk_slots is 1 << chunk_shift
  uint32_t reach_max_shift = 0;  // the widest window for this queue's chunk size
  uint32_t changes = 0;  // inserts and deletes since the chunks were last packed

  QueueDescriptor* queue = nullptr;
  QueueControlBlock* prev = nullptr;  // the run time's list of queues that hold a control block
  QueueControlBlock* next = nullptr;

  std::vector<QueueField> fields;

  uint32_t chunk_slots = 0;  // slots of a full chunk

  Chunk** chunk = nullptr;   // the chunk directory (see above)
  uint32_t* start = nullptr; // chunks + 1 elements
  uint32_t chunks = 0;
  uint32_t directory_cap = 0;
  uint32_t total = 0;

  std::string key_text;  // the last key-field list that parsed, with its fields
  bool key_valid = false;
  KeyField keys[kQueueMaxKeyFields];
  int key_count = 0;
  bool keys_total_order = false;  // no FLOAT/REAL/BFLOAT field: equality is transitive

  // The list is in the order of `order_keys` (every neighbouring pair checked as it was made), so
  // that a run of equal entries can be measured by halving instead of a walk.
  bool ordered = false;
  KeyField order_keys[kQueueMaxKeyFields];
  int order_count = 0;
};

// ---- queue_store.cpp ---------------------------------------------------------------------------

void add_group_members(std::span<const uint8_t> group, size_t base, std::vector<QueueField>* out);

// The element type under any dimension prefixes, and whether there was one.
TypeCode element_code(std::span<const uint8_t> d, bool* dimensioned);

void add_member(const GroupMember& m, size_t base, std::vector<QueueField>* out);

// Builds the field table; an entry declaration without members stops the program with code 75.
void build_fields(QueueControlBlock* cb, const QueueDescriptor& q);

// ---- chunks and the directory ------------------------------------------------------------------
Chunk* new_chunk(const QueueControlBlock* cb, uint32_t cap);

// Grows chunk k to `cap` slots; false (and the chunk as it was) when memory runs out.
bool grow_chunk(QueueControlBlock* cb, uint32_t k, uint32_t cap);

// Room in the directory for `want` chunks.
bool reserve_directory(QueueControlBlock* cb, uint32_t want);

// Moves the entries towards the front so that every chunk but the last is full, and frees the
// chunks left empty; needs no memory. Entries keep their order and positions.
void pack_chunks(QueueControlBlock* cb);

// Builds the index. When the chunks are not packed and the list has changed by a sixteenth of its
// entries since they were last packed, they are packed first: the index then reaches fewer, fuller
// chunks by a shift of the position (the form GET's usual path reads), and the packing's cost is
// spread over those changes. Otherwise the index is a table of windows over the chunks as they are.
void build_reach(QueueControlBlock* cb);

void sync_descriptor(QueueDescriptor& q, const QueueControlBlock* cb);

// The allocation of an apart entry's stored bytes; null when memory runs out.
uint8_t* new_apart(const void* buffer, uint32_t len);

void shift_starts(QueueControlBlock* cb, uint32_t from, int32_t by);

// Opens directory element k for chunk `c` starting at `first`.
void directory_insert(QueueControlBlock* cb, uint32_t k, Chunk* c, uint32_t first);

void directory_remove(QueueControlBlock* cb, uint32_t k);

// Inserts the stored bytes as entry `pos` (from 0); false when memory runs out, nothing changed.
bool chunk_insert(QueueControlBlock* cb, uint32_t pos, const void* buffer, uint32_t len, uint8_t* apart);

// Merges chunks k and k + 1 when together they hold at most half a chunk and one of them has the
// room (merging never allocates).
void maybe_merge(QueueControlBlock* cb, uint32_t k);

void chunk_erase(QueueControlBlock* cb, uint32_t pos);

void free_chunks(QueueControlBlock* cb);

// The descriptor's entry list follows the chunks: first and last entry, or the descriptor itself
// when the used list is empty; the count is the chunks'.
void sync_descriptor(QueueDescriptor& q, const QueueControlBlock* cb);

// ---- reaching a slot ----------------------------------------------------------------------------

// The chunk (from `lo`, below `hi`) that holds position `pos`: the last whose start is at most pos.
inline uint32_t find_chunk(const QueueControlBlock* cb, uint32_t pos, uint32_t lo, uint32_t hi) {
  const uint32_t* base = cb->start + lo;
  uint32_t len = hi - lo;
  while (len > 1) {
    uint32_t half = len / 2;
    base = base[half] <= pos ? base + half : base;
    len -= half;
  }
  return uint32_t(base - cb->start);
}

inline uint8_t* slot_in(const QueueControlBlock* cb, uint32_t k, uint32_t pos) {
  return cb->chunk[k]->slots() + size_t(pos - cb->start[k]) * cb->slot_size;
}

// The chunk that holds position `pos`: the only one, or through a packed index (a shift), or by
// halving the directory.
inline uint32_t chunk_of(const QueueControlBlock* cb, uint32_t pos) {
  if (cb->reach_valid && cb->reach_packed) return pos >> cb->chunk_shift;
  if (cb->chunks == 1) return 0;
  return find_chunk(cb, pos, 0, cb->chunks);
}

// Through the windows of an index over chunks that are not packed: one window, and the chunk
// after it from the window's split.
inline uint8_t* window_entry(const QueueControlBlock* cb, uint32_t pos) {
  const ReachWindow& w = cb->reach[pos >> cb->window_shift];
  const uintptr_t origin = pos < w.split ? w.origin : w.next_origin;
  return reinterpret_cast<uint8_t*>(origin + uintptr_t(pos) * cb->slot_size);
}

inline uint8_t* slot_at(const QueueControlBlock* cb, uint32_t pos) {
  if (cb->reach_valid)
    return (cb->reach_packed ? queue_detail::indexed_entry(cb, pos) : window_entry(cb, pos)) - cb->held_at;
  return slot_in(cb, chunk_of(cb, pos), pos);
}

// Any insert or delete moves positions between chunks: the index goes, and the run of reads starts
// again.
inline void drop_reach(QueueControlBlock* cb) {
  cb->reach_valid = false;
  cb->direct_count = ~0u;
  cb->direct_put_count = ~0u;
  ++cb->changes;
  cb->reads_in_row = 0;
}

template <typename T>
bool reserve(T** array, uint32_t* cap, uint32_t want) {
  if (want <= *cap) return true;
  void* p = std::realloc(*array, size_t(want) * sizeof(T));
  if (p == nullptr) return false;
  *array = static_cast<T*>(p);
  *cap = want;
  return true;
}

// A read (GET by position or by key fields): the third in a row builds the index.
inline void note_read(QueueDescriptor& q, QueueControlBlock* cb) {
  if (cb->reach_valid || cb->chunks == 0) return;
  if (++cb->reads_in_row >= 3) {
    build_reach(cb);
    sync_descriptor(q, cb);  // packing may have moved the first and last entries
  }
}

inline uint32_t slot_length(const QueueControlBlock* cb, const uint8_t* slot) {
  if (cb->form == SlotForm::Whole) return cb->entry_size;
  uint16_t n;
  std::memcpy(&n, slot, 2);
  if (n == queue_detail::kLengthNotCounted && cb->form == SlotForm::Inline) [[unlikely]]
    return queue_detail::stored_length(slot + kLengthBytes, cb->entry_size, cb->tail_offset);
  return n;
}

inline uint8_t* apart_bytes(const uint8_t* slot) {
  uint8_t* p;
  std::memcpy(&p, slot + kLengthBytes, sizeof p);
  return p;
}

inline const uint8_t* slot_bytes(const QueueControlBlock* cb, const uint8_t* slot) {
  switch (cb->form) {
    case SlotForm::Whole: return slot;
    case SlotForm::Inline: return slot + kLengthBytes;
    case SlotForm::Apart: break;
  }
  return apart_bytes(slot);
}

// Fills a slot. An inline slot holds the whole buffer: the bytes past the stored length are the
// trailing blanks that are not counted as stored, so GET copies the whole slot without a blank fill.
// `apart` is the entry's own allocation in the apart form.
inline void write_slot(const QueueControlBlock* cb, uint8_t* slot, const void* buffer, uint32_t len,
                       uint8_t* apart) {
  if (cb->form == SlotForm::Whole) {
    copy_short(slot, buffer, cb->entry_size);
    return;
  }
  uint16_t n = uint16_t(len);
  std::memcpy(slot, &n, 2);
  if (cb->form == SlotForm::Inline) copy_short(slot + kLengthBytes, buffer, cb->entry_size);
  else std::memcpy(slot + kLengthBytes, &apart, sizeof apart);
}

}  // namespace tolveca
