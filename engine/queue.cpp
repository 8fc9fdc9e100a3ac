#include "engine/queue.h"
#include "platform/ascii.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/errors.h"
#include "values/byte_copy.h"
#include "values/descriptor.h"
#include "values/numbers.h"
#include "values/texts.h"

namespace tolveca {

// Layout of the entries.
//
// Entries live in chunks: each chunk is one allocation holding up to `chunk_slots` entries in list
// order, each in a slot of fixed size. A slot takes one of three forms, chosen per queue:
//   whole:  the entry's bytes (no last STRING: every entry stores the whole entry size);
//   inline: the stored length (16 bits), then the whole buffer (a last STRING of at most
//           kApartTail characters: the few blanks kept cost less than an allocation of its own);
//   apart:  the stored length (16 bits), then a reference to an allocation of the stored bytes (a
//           long last STRING, whose trailing blanks are then not kept at all).
// Entries of one chunk are contiguous, so that reaching an entry costs one look-up in the chunk
// directory and one slot address, and a search compares neighbouring slots.
//
// The chunk directory: the chunks in list order and, for each, the position of its first entry
// (`start`, one more element holding the count). It is kept up to date by every insertion and
// deletion (adding or subtracting 1 over the following chunks) and found by halving. A full chunk
// splits in two halves (an append to the last chunk starts a new one instead, so that appended
// lists fill their chunks); a deletion that empties a chunk frees it, and two neighbours that
// together hold at most half a chunk merge. So a chunk never holds fewer than a quarter of its
// slots on average and the directory stays small.
//
// The position index: after three reads in a row (GET by position or by key fields) the queue
// builds an index through which a position is one load from its slot; any insert, delete or FREE
// drops it (PUT moves nothing, so it stays). Over packed chunks (every chunk but the last full,
// which building the index brings about when the list has changed enough since the last packing,
// see build_reach) it is one element per window of 1 << kQueueIndexShift positions (per chunk where
// chunks are shorter), chosen by a shift of the position; otherwise a
// table of windows of positions, each holding where the slots of its chunk and of the next lie.
// GET by position on a packed index takes a short path, inline in the caller, that reads only the
// front of the control block, one element and the slot.
//
// Every allocation an operation needs is made before anything changes, so an operation that runs
// out of memory leaves the queue as it was. PUT rewrites a whole or inline slot in place whatever
// the stored length, so it needs no memory there; an apart entry whose stored length changes gets a
// new allocation first, and keeps its old bytes when there is none.
namespace {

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

long g_fail_after = -1;

bool allocation_allowed() {
  if (g_fail_after < 0) return true;
  if (g_fail_after == 0) {
    g_fail_after = -1;
    return false;
  }
  --g_fail_after;
  return true;
}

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

}  // namespace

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

namespace {

QueueControlBlock* g_first_queue = nullptr;
QueueControlBlock* g_last_queue = nullptr;

// ---- field table -------------------------------------------------------------------------------

void add_member(const GroupMember& m, size_t base, std::vector<QueueField>* out);

void add_group_members(std::span<const uint8_t> group, size_t base, std::vector<QueueField>* out) {
  std::vector<GroupMember> members;
  if (!group_members(group, &members)) engine_fatal_stop(kInvalidFieldTypeDescriptor);
  for (const GroupMember& m : members) add_member(m, base, out);
}

// The element type under any dimension prefixes, and whether there was one.
TypeCode element_code(std::span<const uint8_t> d, bool* dimensioned) {
  *dimensioned = false;
  while (d.size() > 3 && d[0] == uint8_t(TypeCode::Dimension)) {
    *dimensioned = true;
    d = d.subspan(3);
  }
  return d.empty() ? TypeCode::Group : static_cast<TypeCode>(d[0]);
}

void add_member(const GroupMember& m, size_t base, std::vector<QueueField>* out) {
  QueueField f;
  f.offset = static_cast<uint16_t>(base + m.offset);
  f.size = static_cast<uint16_t>(m.size > 0xFFFF ? 0xFFFF : m.size);
  f.name = m.name;
  f.declaration = m.descriptor;
  f.type = element_code(m.descriptor, &f.dimensioned);
  out->push_back(f);
  if (m.type.code == TypeCode::Group) add_group_members(m.descriptor, base + m.offset, out);
}

// Builds the field table; an entry declaration without members stops the program with code 75.
void build_fields(QueueControlBlock* cb, const QueueDescriptor& q) {
  std::span<const uint8_t> d = q.entry_declaration;
  size_t size = 0;
  if (d.empty() || !measure_descriptor(d, &size)) engine_fatal_stop(kInvalidFieldTypeDescriptor);
  if (d[0] == uint8_t(TypeCode::Group)) {
    add_group_members(d, 0, &cb->fields);
  } else {
    QueueField f;
    f.size = static_cast<uint16_t>(size > 0xFFFF ? 0xFFFF : size);
    f.declaration = d;
    f.type = element_code(d, &f.dimensioned);
    cb->fields.push_back(f);
  }
  if (cb->fields.empty()) engine_fatal_stop(kInvalidFieldTypeDescriptor);
  const QueueField& last = cb->fields.back();
  if (last.type == TypeCode::String && last.offset < q.entry_size &&
      size_t(last.offset) + last.size >= q.entry_size)
    cb->tail_offset = last.offset;
}

// ---- chunks and the directory ------------------------------------------------------------------

Chunk* new_chunk(const QueueControlBlock* cb, uint32_t cap) {
  if (!allocation_allowed()) return nullptr;
  Chunk* c = static_cast<Chunk*>(std::malloc(sizeof(Chunk) + size_t(cap) * cb->slot_size));
  if (c == nullptr) return nullptr;
  c->n = 0;
  c->cap = cap;
  return c;
}

// Grows chunk k to `cap` slots; false (and the chunk as it was) when memory runs out.
bool grow_chunk(QueueControlBlock* cb, uint32_t k, uint32_t cap) {
  if (!allocation_allowed()) return false;
  void* p = std::realloc(cb->chunk[k], sizeof(Chunk) + size_t(cap) * cb->slot_size);
  if (p == nullptr) return false;
  cb->chunk[k] = static_cast<Chunk*>(p);
  cb->chunk[k]->cap = cap;
  return true;
}

// Room in the directory for `want` chunks.
bool reserve_directory(QueueControlBlock* cb, uint32_t want) {
  if (want <= cb->directory_cap) return true;
  uint32_t cap = std::max<uint32_t>(want, cb->directory_cap ? cb->directory_cap * 2 : 4);
  if (!allocation_allowed()) return false;
  void* c = std::realloc(cb->chunk, size_t(cap) * sizeof(Chunk*));
  if (c == nullptr) return false;
  cb->chunk = static_cast<Chunk**>(c);
  if (!allocation_allowed()) return false;
  void* s = std::realloc(cb->start, size_t(cap + 1) * sizeof(uint32_t));
  if (s == nullptr) return false;
  cb->start = static_cast<uint32_t*>(s);
  if (cb->chunks == 0) cb->start[0] = 0;
  cb->directory_cap = cap;
  return true;
}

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

// Moves the entries towards the front so that every chunk but the last is full, and frees the
// chunks left empty; needs no memory. Entries keep their order and positions.
void pack_chunks(QueueControlBlock* cb) {
  const size_t size = cb->slot_size;
  uint32_t kept = 1;  // chunks [0, kept) hold the entries packed so far; the last of them is filling
  for (uint32_t k = 1; k < cb->chunks; ++k) {
    Chunk* from = cb->chunk[k];
    Chunk* to = cb->chunk[kept - 1];
    const uint32_t m = std::min(to->cap - to->n, from->n);
    if (m == 0) {  // already behind a full chunk
      cb->chunk[kept++] = from;
      continue;
    }
    std::memcpy(to->slots() + size_t(to->n) * size, from->slots(), size_t(m) * size);
    to->n += m;
    if (m == from->n) {
      std::free(from);
      continue;
    }
    std::memmove(from->slots(), from->slots() + size_t(m) * size, size_t(from->n - m) * size);
    from->n -= m;
    cb->chunk[kept++] = from;
  }
  cb->chunks = kept;
  for (uint32_t k = 0; k < kept; ++k) cb->start[k + 1] = cb->start[k] + cb->chunk[k]->n;
  cb->changes = 0;
}

// Builds the index. When the chunks are not packed and the list has changed by a sixteenth of its
// entries since they were last packed, they are packed first: the index then reaches fewer, fuller
// chunks by a shift of the position (the form GET's usual path reads), and the packing's cost is
// spread over those changes. Otherwise the index is a table of windows over the chunks as they are.
void build_reach(QueueControlBlock* cb) {
  auto packed = [cb] {
    for (uint32_t k = 0; k + 1 < cb->chunks; ++k)
      if (cb->chunk[k]->n != cb->chunk_slots) return false;
    return true;
  };
  bool is_packed = packed();
  if (is_packed) {
    cb->changes = 0;  // as good as packed now: the next packing waits for its share of changes
  } else if (cb->changes >= cb->total / 16) {
    pack_chunks(cb);
    is_packed = true;
  }
  auto origin = [cb](uint32_t k) {
    return reinterpret_cast<uintptr_t>(cb->chunk[k]->slots()) + cb->held_at - uintptr_t(cb->start[k]) * cb->slot_size;
  };
  if (is_packed) {
    // Chunk k starts at position k << chunk_shift; windows are no longer than a chunk.
    const uint32_t windows = (cb->total >> cb->index_shift) + 1;
    if (!reserve(&cb->origin, &cb->origin_cap, windows)) return;
    for (uint32_t j = 0; j < windows; ++j)
      cb->origin[j] = origin(std::min((j << cb->index_shift) >> cb->chunk_shift, cb->chunks - 1));
  } else {
    // Every chunk but the last is at least a window long, so a window meets at most two chunks.
    uint32_t shortest = ~0u;
    for (uint32_t k = 0; k + 1 < cb->chunks; ++k) shortest = std::min(shortest, cb->chunk[k]->n);
    uint32_t shift = cb->reach_max_shift;
    while (shift > 0 && (1u << shift) > shortest) --shift;
    const uint32_t windows = (cb->total >> shift) + 1;
    if (!reserve(&cb->reach, &cb->reach_cap, windows)) return;
    uint32_t k = 0;
    for (uint32_t j = 0; j < windows; ++j) {
      const uint32_t pos = j << shift;
      while (k + 1 < cb->chunks && cb->start[k + 1] <= pos) ++k;
      ReachWindow& w = cb->reach[j];
      w.origin = origin(k);
      w.next_origin = k + 1 < cb->chunks ? origin(k + 1) : w.origin;
      w.split = cb->start[k + 1];
    }
    cb->window_shift = shift;
  }
  cb->reach_packed = is_packed;
  cb->reach_valid = true;
  if (!is_packed || cb->form == SlotForm::Apart) return;
  if (cb->entry_size - 4u <= 28u && cb->index_shift == kQueueIndexShift) cb->direct_count = cb->total;
  if (!cb->ordered) cb->direct_put_count = cb->total;
}

void sync_descriptor(QueueDescriptor& q, const QueueControlBlock* cb);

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

// The allocation of an apart entry's stored bytes; null when memory runs out.
uint8_t* new_apart(const void* buffer, uint32_t len) {
  if (!allocation_allowed()) return nullptr;
  auto* p = static_cast<uint8_t*>(std::malloc(len ? len : 1));
  if (p != nullptr) std::memcpy(p, buffer, len);
  return p;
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

void shift_starts(QueueControlBlock* cb, uint32_t from, int32_t by) {
  uint32_t* s = cb->start;
  for (uint32_t j = from; j <= cb->chunks; ++j) s[j] = uint32_t(int32_t(s[j]) + by);
}

// Opens directory element k for chunk `c` starting at `first`.
void directory_insert(QueueControlBlock* cb, uint32_t k, Chunk* c, uint32_t first) {
  std::memmove(cb->chunk + k + 1, cb->chunk + k, (cb->chunks - k) * sizeof(Chunk*));
  std::memmove(cb->start + k + 1, cb->start + k, (cb->chunks + 1 - k) * sizeof(uint32_t));
  cb->chunk[k] = c;
  cb->start[k] = first;
  ++cb->chunks;
}

void directory_remove(QueueControlBlock* cb, uint32_t k) {
  std::memmove(cb->chunk + k, cb->chunk + k + 1, (cb->chunks - k - 1) * sizeof(Chunk*));
  std::memmove(cb->start + k, cb->start + k + 1, (cb->chunks - k) * sizeof(uint32_t));
  --cb->chunks;
}

// Inserts the stored bytes as entry `pos` (from 0); false when memory runs out, nothing changed.
bool chunk_insert(QueueControlBlock* cb, uint32_t pos, const void* buffer, uint32_t len, uint8_t* apart) {
  if (cb->chunks == 1 && cb->chunk[0]->n < cb->chunk[0]->cap) {
    // A short list (a page of display lines): one chunk with room, nothing to find or split.
    Chunk* c = cb->chunk[0];
    drop_reach(cb);
    uint8_t* at = c->slots() + size_t(pos) * cb->slot_size;
    if (pos < c->n) std::memmove(at + cb->slot_size, at, size_t(c->n - pos) * cb->slot_size);
    write_slot(cb, at, buffer, len, apart);
    ++c->n;
    cb->start[1] = ++cb->total;
    return true;
  }
  const uint32_t full = cb->chunk_slots;
  if (cb->chunks == 0) {
    if (!reserve_directory(cb, 1)) return false;
    Chunk* c = new_chunk(cb, std::min(full, kFirstChunkSlots));
    if (c == nullptr) return false;
    cb->chunk[0] = c;
    cb->start[0] = 0;
    cb->start[1] = 0;
    cb->chunks = 1;
  }
  bool at_end = pos == cb->total;
  uint32_t k = at_end ? cb->chunks - 1 : chunk_of(cb, pos);
  drop_reach(cb);
  Chunk* c = cb->chunk[k];
  uint32_t i = pos - cb->start[k];
  if (c->n == c->cap && c->cap < full) {
    if (!grow_chunk(cb, k, std::min(full, c->cap * 2))) return false;
    c = cb->chunk[k];
  }
  if (c->n == c->cap) {
    // Split: the right half (or, for an append, nothing) moves to a new chunk after this one.
    if (!reserve_directory(cb, cb->chunks + 1)) return false;
    Chunk* r = new_chunk(cb, full);
    if (r == nullptr) return false;
    uint32_t keep = at_end ? c->n : c->n / 2;
    r->n = c->n - keep;
    std::memcpy(r->slots(), c->slots() + size_t(keep) * cb->slot_size, size_t(r->n) * cb->slot_size);
    c->n = keep;
    directory_insert(cb, k + 1, r, cb->start[k] + keep);
    if (i > keep || (i == keep && keep == c->cap)) {
      ++k;
      c = r;
      i -= keep;
    }
  }
  uint8_t* at = c->slots() + size_t(i) * cb->slot_size;
  if (i < c->n) std::memmove(at + cb->slot_size, at, size_t(c->n - i) * cb->slot_size);
  write_slot(cb, at, buffer, len, apart);
  ++c->n;
  shift_starts(cb, k + 1, 1);
  ++cb->total;
  return true;
}

// Merges chunks k and k + 1 when together they hold at most half a chunk and one of them has the
// room (merging never allocates).
void maybe_merge(QueueControlBlock* cb, uint32_t k) {
  if (k + 1 >= cb->chunks) return;
  Chunk* a = cb->chunk[k];
  Chunk* b = cb->chunk[k + 1];
  uint32_t sum = a->n + b->n;
  if (sum > cb->chunk_slots / 2) return;
  const size_t s = cb->slot_size;
  if (a->cap >= sum) {
    std::memcpy(a->slots() + a->n * s, b->slots(), b->n * s);
    a->n = sum;
    std::free(b);
  } else if (b->cap >= sum) {
    std::memmove(b->slots() + a->n * s, b->slots(), b->n * s);
    std::memcpy(b->slots(), a->slots(), a->n * s);
    b->n = sum;
    std::free(a);
    cb->chunk[k] = b;
  } else {
    return;
  }
  directory_remove(cb, k + 1);
}

void chunk_erase(QueueControlBlock* cb, uint32_t pos) {
  if (cb->chunks == 1 && cb->chunk[0]->n > 1) {
    Chunk* c = cb->chunk[0];
    drop_reach(cb);
    uint8_t* at = c->slots() + size_t(pos) * cb->slot_size;
    if (cb->form == SlotForm::Apart) std::free(apart_bytes(at));
    if (pos + 1 < c->n) std::memmove(at, at + cb->slot_size, size_t(c->n - pos - 1) * cb->slot_size);
    --c->n;
    cb->start[1] = --cb->total;
    return;
  }
  uint32_t k = chunk_of(cb, pos);
  drop_reach(cb);
  Chunk* c = cb->chunk[k];
  uint8_t* at = slot_in(cb, k, pos);
  uint32_t i = pos - cb->start[k];
  if (cb->form == SlotForm::Apart) std::free(apart_bytes(at));
  if (i + 1 < c->n) std::memmove(at, at + cb->slot_size, size_t(c->n - i - 1) * cb->slot_size);
  --c->n;
  shift_starts(cb, k + 1, -1);
  --cb->total;
  if (c->n == 0) {
    std::free(c);
    directory_remove(cb, k);
    if (k > 0) maybe_merge(cb, k - 1);
  } else {
    maybe_merge(cb, k);
    if (k > 0) maybe_merge(cb, k - 1);
  }
}

void free_chunks(QueueControlBlock* cb) {
  drop_reach(cb);
  std::free(cb->reach);
  std::free(cb->origin);
  cb->reach = nullptr;
  cb->origin = nullptr;
  cb->reach_cap = cb->origin_cap = 0;
  for (uint32_t k = 0; k < cb->chunks; ++k) {
    if (cb->form == SlotForm::Apart)
      for (uint32_t i = 0; i < cb->chunk[k]->n; ++i) std::free(apart_bytes(cb->chunk[k]->slots() + size_t(i) * cb->slot_size));
    std::free(cb->chunk[k]);
  }
  std::free(cb->chunk);
  std::free(cb->start);
  cb->chunk = nullptr;
  cb->start = nullptr;
  cb->chunks = cb->directory_cap = cb->total = 0;
}

// The descriptor's entry list follows the chunks: first and last entry, or the descriptor itself
// when the used list is empty; the count is the chunks'.
void sync_descriptor(QueueDescriptor& q, const QueueControlBlock* cb) {
  q.count = cb->total;
  if (cb->total == 0) {
    q.first = q.last = &q;
  } else {
    q.first = cb->chunk[0]->slots();
    const Chunk* l = cb->chunk[cb->chunks - 1];
    q.last = const_cast<Chunk*>(l)->slots() + size_t(l->n - 1) * cb->slot_size;
  }
}

// ---- comparison --------------------------------------------------------------------------------

// One byte as the collating comparison sees it: one rank, or two for a digraph character.
int byte_ranks(uint8_t c, uint8_t out[2]) {
  if (c != ' ' && c != 0) {
    char ch = static_cast<char>(c);
    std::string k = collation_key(std::string_view(&ch, 1));
    if (!k.empty()) {
      out[0] = static_cast<uint8_t>(k[0]);
      if (k.size() > 1) {
        out[1] = static_cast<uint8_t>(k[1]);
        return 2;
      }
      return 1;
    }
  }
  out[0] = collation_rank(c);
  return 1;
}

// The collating comparison of key values over two runs of bytes: byte order, or collation ranks when
// a collating sequence is set; when the shorter run is equal, the longer is greater.
int collate(const uint8_t* a, size_t na, const uint8_t* b, size_t nb) {
  if (!collating_sequence_set()) {
    size_t n = std::min(na, nb);
    int c = n ? std::memcmp(a, b, n) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    return na < nb ? -1 : na > nb ? 1 : 0;
  }
  size_t i = 0, j = 0;
  uint8_t ra[2], rb[2];
  int ka = 0, kb = 0, ia = 0, ib = 0;
  for (;;) {
    if (ia == ka) {
      if (i == na) ka = 0; else ka = byte_ranks(a[i++], ra);
      ia = 0;
    }
    if (ib == kb) {
      if (j == nb) kb = 0; else kb = byte_ranks(b[j++], rb);
      ib = 0;
    }
    if (ka == 0 || kb == 0) return ka ? 1 : kb ? -1 : 0;
    if (ra[ia] != rb[ib]) return ra[ia] < rb[ib] ? -1 : 1;
    ++ia;
    ++ib;
  }
}

template <typename T>
int three_way(T a, T b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

template <typename T>
T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The bytes of a fixed-size field; bytes that a side does not hold read as the blanks GET fills in.
const uint8_t* field_bytes(const QueueField& f, const uint8_t* p, uint32_t len, uint8_t* scratch,
                           size_t scratch_size) {
  if (size_t(f.offset) + f.size <= len) return p + f.offset;
  size_t n = std::min<size_t>(f.size, scratch_size);
  size_t held = len > f.offset ? len - f.offset : 0;
  held = std::min(held, n);
  std::memcpy(scratch, p + f.offset, held);
  std::memset(scratch + held, ' ', n - held);
  return scratch;
}

int compare_field(const QueueField& f, const uint8_t* a, uint32_t alen, const uint8_t* b,
                  uint32_t blen) {
  switch (f.type) {
    case TypeCode::String:
    case TypeCode::Group: {
      size_t ha = alen > f.offset ? std::min<size_t>(alen - f.offset, f.size) : 0;
      size_t hb = blen > f.offset ? std::min<size_t>(blen - f.offset, f.size) : 0;
      return collate(a + f.offset, ha, b + f.offset, hb);
    }
    default: break;
  }
  uint8_t sa[16], sb[16];
  if (f.type == TypeCode::CString || f.type == TypeCode::PString || f.type == TypeCode::Decimal ||
      f.type == TypeCode::PIDecimal) {
    // Variable-size fields: always held whole (only a last STRING is cut).
    if (size_t(f.offset) + f.size > alen || size_t(f.offset) + f.size > blen) {
      size_t ha = alen > f.offset ? std::min<size_t>(alen - f.offset, f.size) : 0;
      size_t hb = blen > f.offset ? std::min<size_t>(blen - f.offset, f.size) : 0;
      return collate(a + f.offset, ha, b + f.offset, hb);
    }
    const uint8_t* x = a + f.offset;
    const uint8_t* y = b + f.offset;
    switch (f.type) {
      case TypeCode::CString: {
        size_t la = strnlen(reinterpret_cast<const char*>(x), f.size);
        size_t lb = strnlen(reinterpret_cast<const char*>(y), f.size);
        size_t n = std::min<size_t>(std::min(la, lb) + 1, f.size);
        return collate(x, n, y, n);
      }
      case TypeCode::PString: {
        size_t n = std::min<size_t>(std::min(x[0], y[0]), f.size > 0 ? f.size - 1u : 0u);
        return collate(x + 1, n, y + 1, n);
      }
      case TypeCode::Decimal: {
        bool na = (x[0] & 0x80) != 0, nb = (y[0] & 0x80) != 0;
        if (na != nb) return na ? -1 : 1;
        int c = std::memcmp(x, y, f.size);
        c = c < 0 ? -1 : c > 0 ? 1 : 0;
        return na ? -c : c;
      }
      default: {  // PIDECIMAL
        int c = std::memcmp(x, y, f.size);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
      }
    }
  }
  const uint8_t* x = field_bytes(f, a, alen, sa, sizeof sa);
  const uint8_t* y = field_bytes(f, b, blen, sb, sizeof sb);
  switch (f.type) {
    case TypeCode::Byte: return three_way(x[0], y[0]);
    case TypeCode::UShort: return three_way(load<uint16_t>(x), load<uint16_t>(y));
    case TypeCode::ULong:
    case TypeCode::Date:
    case TypeCode::Time: return three_way(load<uint32_t>(x), load<uint32_t>(y));
    case TypeCode::Short: return three_way(load<int16_t>(x), load<int16_t>(y));
    case TypeCode::Long: return three_way(load<int32_t>(x), load<int32_t>(y));
    case TypeCode::Float: return three_way(load<float>(x), load<float>(y));
    case TypeCode::Real: return three_way(load<double>(x), load<double>(y));
    case TypeCode::BFloat4: return three_way(bfloat4_value(x), bfloat4_value(y));
    case TypeCode::BFloat8: return three_way(bfloat8_value(x), bfloat8_value(y));
    default: return 0;  // other codes compare equal
  }
}


// Chooses how each key field compares. A field that ends at or before the stored part that every
// entry holds (everything before a last STRING) is always held whole, so it compares by a direct
// load; a field that reaches into a last STRING goes through the general comparison.
void plan_keys(QueueControlBlock* cb, QueueDescriptor& q) {
  cb->keys_total_order = true;
  uint32_t whole = cb->tail_offset >= 0 ? uint32_t(cb->tail_offset) : q.entry_size;
  for (int k = 0; k < cb->key_count; ++k) {
    KeyField& key = cb->keys[k];
    const QueueField& f = *key.field;
    key.offset = f.offset;
    key.size = f.size;
    key.kind = KeyKind::General;
    bool held = uint32_t(f.offset) + f.size <= whole;
    switch (f.type) {
      case TypeCode::Float:
      case TypeCode::Real:
      case TypeCode::BFloat4:
      case TypeCode::BFloat8: cb->keys_total_order = false; break;
      case TypeCode::Long: if (held && f.size >= 4) key.kind = KeyKind::S32; break;
      case TypeCode::ULong:
      case TypeCode::Date:
      case TypeCode::Time: if (held && f.size >= 4) key.kind = KeyKind::U32; break;
      case TypeCode::Short: if (held && f.size >= 2) key.kind = KeyKind::S16; break;
      case TypeCode::UShort: if (held && f.size >= 2) key.kind = KeyKind::U16; break;
      case TypeCode::Byte: if (held && f.size >= 1) key.kind = KeyKind::U8; break;
      case TypeCode::String:
      case TypeCode::Group: if (held) key.kind = KeyKind::Bytes; break;
      case TypeCode::CString:
      case TypeCode::PString:
      case TypeCode::Decimal:
      case TypeCode::PIDecimal: break;
      default: key.kind = KeyKind::Equal; break;  // other codes compare equal
    }
  }
}

// One key field of `a` (stored length alen) against `b`.
inline int compare_key(const KeyField& k, const uint8_t* a, uint32_t alen, const uint8_t* b,
                       uint32_t blen) {
  const uint8_t* x = a + k.offset;
  const uint8_t* y = b + k.offset;
  switch (k.kind) {
    case KeyKind::S32: return three_way(load<int32_t>(x), load<int32_t>(y));
    case KeyKind::U32: return three_way(load<uint32_t>(x), load<uint32_t>(y));
    case KeyKind::S16: return three_way(load<int16_t>(x), load<int16_t>(y));
    case KeyKind::U16: return three_way(load<uint16_t>(x), load<uint16_t>(y));
    case KeyKind::U8: return three_way(x[0], y[0]);
    case KeyKind::Bytes: return collate(x, k.size, y, k.size);
    case KeyKind::Equal: return 0;
    case KeyKind::General: break;
  }
  return compare_field(*k.field, a, alen, b, blen);
}

// `a` against `b` on a list of key fields: the first field that differs decides.
int compare_on(const KeyField* keys, int count, const uint8_t* a, uint32_t alen, const uint8_t* b,
               uint32_t blen) {
  for (int i = 0; i < count; ++i) {
    int r = compare_key(keys[i], a, alen, b, blen);
    if (r != 0) return keys[i].descending ? -r : r;
  }
  return 0;
}

// The buffer against entries, on the key fields of the last list. The general form, and one for a
// single LONG field (the commonest key), whose buffer value is read once per operation.
struct PlanCompare {
  const QueueControlBlock* cb;
  const uint8_t* buf;
  uint32_t len;
  int operator()(const uint8_t* slot) const {
    return compare_on(cb->keys, cb->key_count, buf, len, slot_bytes(cb, slot), slot_length(cb, slot));
  }
};

// `at` is where the field lies in the slot, or in the stored bytes of an apart entry.
template <bool kDescending, bool kApart>
struct LongCompare {
  int32_t value;
  uint32_t at;
  int operator()(const uint8_t* slot) const {
    const uint8_t* p = kApart ? apart_bytes(slot) : slot;
    int r = three_way(value, load<int32_t>(p + at));
    return kDescending ? -r : r;
  }
};

// Result of the search for the buffer: `pos` (from 0) and how the buffer compares with the entry
// there (0 equal, below 0 the buffer is less: pos is the insertion point; above 0: insert at end).
struct Found {
  uint32_t pos;
  int cmp;
};

// The search of the queue for the buffer, probe by probe: low and high over the positions, the
// middle taken by integer halving, high moving to the middle while the buffer is less than or equal
// to the entry there. While low and high lie in different chunks, each probe finds its chunk
// (by a shift when the index is packed, else among the chunks still between them); once both lie in one
// chunk, the probes are direct slot addresses, and the two slots the next probe may take are
// fetched ahead while the current one compares. The halving goes without a branch on the
// comparison.
template <typename Cmp>
Found search(const QueueControlBlock* cb, const Cmp& cmp) {
  uint32_t lo = 0, hi = cb->total - 1;
  const size_t size = cb->slot_size;
  uintptr_t origin;  // where position 0 of the chunk that holds lo and hi would lie
  if (cb->reach_valid && cb->reach_packed) {
    // Window j holds positions j << shift on, within one chunk: a probe's slot is a shift away.
    const uint32_t shift = cb->index_shift;
    const uintptr_t* w = cb->origin;
    const uintptr_t held = cb->held_at;
    while ((lo >> shift) != (hi >> shift)) {
      uint32_t mid = (lo + hi) / 2;
      bool le = cmp(reinterpret_cast<const uint8_t*>(w[mid >> shift] - held + mid * size)) <= 0;
      hi = le ? mid : hi;
      lo = le ? lo : mid + 1;
    }
    origin = w[lo >> shift] - held;
  } else {
    uint32_t klo = 0, khi = cb->chunks;
    while (lo < hi && klo + 1 != khi) {
      uint32_t mid = (lo + hi) / 2;
      uint32_t k = find_chunk(cb, mid, klo, khi);
      bool le = cmp(slot_in(cb, k, mid)) <= 0;
      hi = le ? mid : hi;
      khi = le ? k + 1 : khi;
      lo = le ? lo : mid + 1;
      klo = le ? klo : k;
    }
    if (klo + 1 != khi) klo = find_chunk(cb, lo, klo, khi);  // lo == hi
    origin = reinterpret_cast<uintptr_t>(cb->chunk[klo]->slots()) - uintptr_t(cb->start[klo]) * size;
  }
  const uint8_t* base = reinterpret_cast<const uint8_t*>(origin);
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    __builtin_prefetch(base + size_t((lo + mid) / 2) * size);
    __builtin_prefetch(base + size_t((mid + 1 + hi) / 2) * size);
    bool le = cmp(base + size_t(mid) * size) <= 0;
    hi = le ? mid : hi;
    lo = le ? lo : mid + 1;
  }
  return {lo, cmp(base + size_t(lo) * size)};
}

// The position after the run of entries equal to the buffer that starts at `pos`. Walks entry by
// entry; in a list known to be in key order, a long run is measured by doubling and halving, which
// gives the same end because the run's entries are contiguous there.
template <typename Cmp>
uint32_t end_of_run(const QueueControlBlock* cb, const Cmp& cmp, uint32_t pos, bool ordered) {
  constexpr uint32_t kWalk = 16;
  uint32_t end = pos + 1;
  for (uint32_t steps = 0; end < cb->total; ++end, ++steps) {
    if (ordered && steps == kWalk) break;
    if (cmp(slot_at(cb, end)) != 0) return end;
  }
  if (end >= cb->total) return cb->total;
  // Ordered: entries [pos, end) are equal; find the first unequal one after them.
  uint32_t step = 1, good = end - 1;
  while (good + step < cb->total && cmp(slot_at(cb, good + step)) == 0) {
    good += step;
    step *= 2;
  }
  uint32_t bad = std::min(good + step, cb->total);  // the first unequal lies in (good, bad]
  while (bad - good > 1) {
    uint32_t mid = good + (bad - good) / 2;
    if (cmp(slot_at(cb, mid)) == 0) good = mid; else bad = mid;
  }
  return bad;
}

// ---- key-field lists ---------------------------------------------------------------------------

bool same_name(std::string_view a, std::string_view b) { return equal_nocase(a, b); }

bool is_separator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Parses a key-field list into the control block; false (code 75) when no field can be used or a
// name matches no member. The last list that parsed is kept, so repeating it costs a comparison.
bool parse_keys(QueueControlBlock* cb, QueueDescriptor& q, std::string_view text) {
  if (cb->key_valid && text == cb->key_text) return true;
  cb->key_valid = false;
  KeyField keys[kQueueMaxKeyFields];
  int count = 0;
  size_t i = 0;
  while (count < kQueueMaxKeyFields) {
    while (i < text.size() && is_separator(text[i])) ++i;
    if (i == text.size()) break;
    bool descending = false;
    if (text[i] == '+' || text[i] == '-') {
      descending = text[i] == '-';
      ++i;
    }
    size_t start = i;
    while (i < text.size() && !is_separator(text[i])) ++i;
    std::string_view name = text.substr(start, i - start);
    const QueueField* found = nullptr;
    for (const QueueField& f : cb->fields)
      if (!name.empty() && same_name(f.name, name)) {
        found = &f;
        break;
      }
    if (found == nullptr) return false;
    keys[count].field = found;
    keys[count].descending = descending;
    ++count;
  }
  if (count == 0) return false;
  std::copy(keys, keys + count, cb->keys);
  cb->key_count = count;
  plan_keys(cb, q);
  cb->key_text.assign(text);
  cb->key_valid = true;
  return true;
}

bool same_keys(const KeyField* a, int na, const KeyField* b, int nb) {
  if (na != nb) return false;
  for (int i = 0; i < na; ++i)
    if (a[i].field != b[i].field || a[i].descending != b[i].descending) return false;
  return true;
}

// Whether the list is known to be in the order of the current key fields.
bool ordered_by_keys(const QueueControlBlock* cb) {
  if (!cb->keys_total_order) return false;
  return cb->total <= 1 || (cb->ordered && same_keys(cb->order_keys, cb->order_count, cb->keys, cb->key_count));
}

void note_ordered_by_keys(QueueControlBlock* cb) {
  cb->ordered = true;
  std::copy(cb->keys, cb->keys + cb->key_count, cb->order_keys);
  cb->order_count = cb->key_count;
}

// After entry `pos` was placed or rewritten other than by key: the list stays known to be in order
// only when the entry lies between its neighbours.
void check_order_at(QueueControlBlock* cb, uint32_t pos) {
  if (!cb->ordered) return;
  const uint8_t* e = slot_at(cb, pos);
  auto in_order = [&](const uint8_t* a, const uint8_t* b) {
    return compare_on(cb->order_keys, cb->order_count, slot_bytes(cb, a), slot_length(cb, a),
                      slot_bytes(cb, b), slot_length(cb, b)) <= 0;
  };
  if ((pos > 0 && !in_order(slot_at(cb, pos - 1), e)) ||
      (pos + 1 < cb->total && !in_order(e, slot_at(cb, pos + 1))))
    cb->ordered = false;
}

// ---- operations --------------------------------------------------------------------------------

int fail(int code) {
  post_error(code);
  return code;
}

// Every operation first clears a pending error; a clear state (the usual case) is left alone
// without a call.
inline void clear_pending_error() { clear_error(); }

void unregister(QueueControlBlock* cb) {
  (cb->prev ? cb->prev->next : g_first_queue) = cb->next;
  (cb->next ? cb->next->prev : g_last_queue) = cb->prev;
}

// The control block, made at the queue's first use; null when it cannot be allocated.
QueueControlBlock* control_block(QueueDescriptor& q) {
  QueueControlBlock* cb = q.control_block;
  if (cb != nullptr) {
    if (cb->total != q.count) engine_fatal_stop(kInvalidFieldTypeDescriptor);  // the list lost an entry its count promises
    return cb;
  }
  if (!allocation_allowed()) return nullptr;
  cb = new (std::nothrow) QueueControlBlock;
  if (cb == nullptr) return nullptr;
  // GET's inline path reads the block as its front.
  if (static_cast<void*>(static_cast<QueueReadPath*>(cb)) != static_cast<void*>(cb)) std::abort();
  build_fields(cb, q);
  cb->entry_size = q.entry_size;
  if (cb->tail_offset < 0) {
    cb->form = SlotForm::Whole;
    cb->slot_size = q.entry_size;
  } else if (q.entry_size - uint32_t(cb->tail_offset) <= kApartTail) {
    cb->form = SlotForm::Inline;
    cb->slot_size = kLengthBytes + q.entry_size;
    cb->held_at = kLengthBytes;
  } else {
    cb->form = SlotForm::Apart;
    cb->slot_size = kLengthBytes + sizeof(uint8_t*);
  }
  // A power of two, so that the chunks of a packed list are reached by a shift of the position.
  cb->chunk_slots = std::max(kMinChunkSlots, std::bit_floor(kChunkBytes / uint32_t(cb->slot_size)));
  cb->chunk_shift = uint32_t(std::countr_zero(cb->chunk_slots));
  cb->index_shift = std::min(kQueueIndexShift, cb->chunk_shift);
  cb->copy_tail = cb->entry_size - 8u;
  while ((2u << cb->reach_max_shift) <= cb->chunk_slots / 4) ++cb->reach_max_shift;
  cb->queue = &q;
  cb->prev = g_last_queue;
  (g_last_queue ? g_last_queue->next : g_first_queue) = cb;
  g_last_queue = cb;
  q.control_block = cb;
  sync_descriptor(q, cb);
  return cb;
}

uint32_t buffer_length(const QueueControlBlock* cb, const QueueDescriptor& q) {
  return queue_detail::stored_length(q.entry_buffer, cb->entry_size, cb->tail_offset);
}

// GET's copy: the stored bytes, then blanks (which the slot already holds past the stored length).
inline void copy_out(const QueueControlBlock* cb, const QueueDescriptor& q, const uint8_t* slot) {
  if (cb->form != SlotForm::Apart) {
    copy_short(q.entry_buffer, slot_bytes(cb, slot), cb->entry_size);
    return;
  }
  const uint32_t len = slot_length(cb, slot);
  auto* b = static_cast<uint8_t*>(q.entry_buffer);
  std::memcpy(b, apart_bytes(slot), len);
  std::memset(b + len, ' ', cb->entry_size - len);
}

// Insert: a copy of the buffer becomes entry `pos` (from 0) and the current entry.
int insert_entry(QueueDescriptor& q, QueueControlBlock* cb, uint32_t pos) {
  if (cb->total >= kQueueMaxEntries) return fail(kInsufficientMemory);
  const uint32_t len = buffer_length(cb, q);
  uint8_t* apart = nullptr;
  if (cb->form == SlotForm::Apart && (apart = new_apart(q.entry_buffer, len)) == nullptr)
    return fail(kInsufficientMemory);
  if (!chunk_insert(cb, pos, q.entry_buffer, len, apart)) {
    std::free(apart);
    return fail(kInsufficientMemory);
  }
  cb->current_at = pos + 1;
  sync_descriptor(q, cb);
  return 0;
}

// Where ADD by key fields puts the buffer: after every entry equal to it that the search meets.
template <typename Cmp>
uint32_t keyed_place(const QueueControlBlock* cb, const Cmp& cmp) {
  Found f = search(cb, cmp);
  if (f.cmp < 0) return f.pos;
  if (f.cmp > 0) return cb->total;
  return end_of_run(cb, cmp, f.pos, ordered_by_keys(cb));
}

// GET by key fields: the first of the run of equal entries the search meets, or none.
template <typename Cmp>
bool keyed_find(const QueueControlBlock* cb, const Cmp& cmp, uint32_t* pos) {
  Found f = search(cb, cmp);
  if (f.cmp != 0) return false;
  while (f.pos > 0 && cmp(slot_at(cb, f.pos - 1)) == 0) --f.pos;
  *pos = f.pos;
  return true;
}

// Calls `fn` with the comparison that suits the current key fields.
template <typename Fn>
auto with_compare(const QueueControlBlock* cb, const QueueDescriptor& q, Fn fn) {
  const uint8_t* buf = static_cast<const uint8_t*>(q.entry_buffer);
  if (cb->key_count == 1 && cb->keys[0].kind == KeyKind::S32) {
    const int32_t v = load<int32_t>(buf + cb->keys[0].offset);
    const uint32_t off = cb->keys[0].offset;
    const uint32_t at = off + cb->held_at;
    if (cb->form == SlotForm::Apart) {
      if (cb->keys[0].descending) return fn(LongCompare<true, true>{v, off});
      return fn(LongCompare<false, true>{v, off});
    }
    if (cb->keys[0].descending) return fn(LongCompare<true, false>{v, at});
    return fn(LongCompare<false, false>{v, at});
  }
  return fn(PlanCompare{cb, buf, buffer_length(cb, q)});
}

}  // namespace

void FREE(QueueDescriptor& q) {
  clear_error();
  QueueControlBlock* cb = q.control_block;
  if (cb == nullptr) return;
  free_chunks(cb);
  unregister(cb);
  delete cb;
  q.control_block = nullptr;
  q.first = q.last = nullptr;
  q.count = 0;
}

uint32_t RECORDS(QueueDescriptor& q) {
  clear_pending_error();
  return q.count;
}

int ADD(QueueDescriptor& q) {
  clear_pending_error();
  QueueControlBlock* cb = control_block(q);
  if (cb == nullptr) return fail(kInsufficientMemory);
  int rc = insert_entry(q, cb, cb->total);
  if (rc == 0) check_order_at(cb, cb->current_at - 1);
  return rc;
}

int ADD(QueueDescriptor& q, uint16_t position) {
  clear_pending_error();
  QueueControlBlock* cb = control_block(q);
  if (cb == nullptr) return fail(kInsufficientMemory);
  uint32_t pos = position == 0 || position > cb->total ? cb->total : uint32_t(position) - 1;
  int rc = insert_entry(q, cb, pos);
  if (rc == 0) check_order_at(cb, pos);
  return rc;
}

int ADD(QueueDescriptor& q, std::string_view key_fields) {
  clear_pending_error();
  QueueControlBlock* cb = control_block(q);
  if (cb == nullptr) return fail(kInsufficientMemory);
  if (!parse_keys(cb, q, key_fields)) return fail(kInvalidFieldTypeDescriptor);
  if (cb->total >= kQueueMaxEntries) return fail(kInsufficientMemory);
  bool ordered = ordered_by_keys(cb);
  uint32_t pos = cb->total == 0 ? 0 : with_compare(cb, q, [&](const auto& cmp) { return keyed_place(cb, cmp); });
  int rc = insert_entry(q, cb, pos);
  if (rc == 0) {
    if (ordered) note_ordered_by_keys(cb);
    else cb->ordered = false;
  }
  return rc;
}

// GET by position, every case (the usual one is inline in engine/queue.h).
int queue_detail::get_at(QueueDescriptor& q, uint16_t position) {
  clear_pending_error();
  QueueControlBlock* cb = control_block(q);
  if (cb == nullptr) return fail(kInsufficientMemory);
  note_read(q, cb);
  if (position == 0 || position > cb->total) {
    cb->current_at = 0;
    return fail(kEntryNotFound);
  }
  copy_out(cb, q, slot_at(cb, position - 1u));
  cb->current_at = position;
  return 0;
}

int GET(QueueDescriptor& q, std::string_view key_fields) {
  clear_pending_error();
  QueueControlBlock* cb = control_block(q);
  if (cb == nullptr) return fail(kInsufficientMemory);
  if (!parse_keys(cb, q, key_fields)) return fail(kInvalidFieldTypeDescriptor);
  note_read(q, cb);
  uint32_t pos = 0;
  if (cb->total > 0 && with_compare(cb, q, [&](const auto& cmp) { return keyed_find(cb, cmp, &pos); })) {
    copy_out(cb, q, slot_at(cb, pos));
    cb->current_at = pos + 1;
    return 0;
  }
  cb->current_at = 0;
  return fail(kEntryNotFound);
}

namespace {

// The rewrite of the current entry from the buffer (PUT's).
int rewrite_entry(QueueDescriptor& q, QueueControlBlock* cb) {
  uint8_t* slot = slot_at(cb, cb->current_at - 1);
  const uint32_t len = buffer_length(cb, q);
  if (cb->form == SlotForm::Apart) {
    uint8_t* old = apart_bytes(slot);
    if (len == slot_length(cb, slot)) {
      std::memcpy(old, q.entry_buffer, len);
    } else {
      uint8_t* apart = new_apart(q.entry_buffer, len);
      if (apart == nullptr) return fail(kInsufficientMemory);
      std::free(old);
      write_slot(cb, slot, q.entry_buffer, len, apart);
    }
  } else {
    write_slot(cb, slot, q.entry_buffer, len, nullptr);
  }
  check_order_at(cb, cb->current_at - 1);
  return 0;
}

}  // namespace

int PUT(QueueDescriptor& q) {
  clear_pending_error();
  QueueControlBlock* cb = control_block(q);
  if (cb == nullptr) return fail(kInsufficientMemory);
  if (cb->current_at == 0) return fail(kEntryNotFound);
  return rewrite_entry(q, cb);
}

int queue_detail::put_at(QueueDescriptor& q, uint32_t position) {
  clear_pending_error();
  QueueControlBlock* cb = control_block(q);
  if (cb == nullptr) return fail(kInsufficientMemory);
  if (position == 0 || position > cb->total) {
    cb->current_at = 0;
    return fail(kEntryNotFound);
  }
  // A PUT that fails for memory leaves the current entry as GET made it.
  cb->current_at = position;
  return rewrite_entry(q, cb);
}

int DELETE(QueueDescriptor& q) {
  clear_pending_error();
  QueueControlBlock* cb = control_block(q);
  if (cb == nullptr) return fail(kInsufficientMemory);
  if (cb->current_at == 0) return fail(kEntryNotFound);
  chunk_erase(cb, cb->current_at - 1);
  cb->current_at = 0;
  sync_descriptor(q, cb);
  return 0;
}

int DELETE(QueueDescriptor& q, uint16_t position) {
  clear_pending_error();
  QueueControlBlock* cb = control_block(q);
  if (cb == nullptr) return fail(kInsufficientMemory);
  cb->current_at = 0;
  if (position == 0 || position > cb->total) return fail(kEntryNotFound);
  chunk_erase(cb, position - 1u);
  sync_descriptor(q, cb);
  return 0;
}

uint32_t queue_current_position(const QueueDescriptor& q) {
  const QueueControlBlock* cb = q.control_block;
  return cb != nullptr ? cb->current_at : 0;
}

std::span<const QueueField> queue_fields(const QueueDescriptor& q) {
  if (q.control_block == nullptr) return {};
  return q.control_block->fields;
}

uint32_t queue_stored_length(const QueueDescriptor& q, uint32_t position) {
  const QueueControlBlock* cb = q.control_block;
  if (cb == nullptr || position == 0 || position > cb->total) return 0;
  return slot_length(cb, slot_at(cb, position - 1));
}

std::vector<const QueueDescriptor*> active_queues() {
  std::vector<const QueueDescriptor*> list;
  for (const QueueControlBlock* cb = g_first_queue; cb != nullptr; cb = cb->next) list.push_back(cb->queue);
  return list;
}

void queue_fail_allocation_after(long count) { g_fail_after = count; }

}  // namespace tolveca
