// The queue's store: the field table, the entries in chunks, the chunk directory and the
// position index.
//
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
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/errors.h"
#include "engine/queue_internal.h"
#include "values/byte_copy.h"
#include "values/descriptor.h"
#include "values/numbers.h"
#include "values/texts.h"

namespace tolveca {

#ifdef TOLVECA_TEST_SEAMS
namespace {
long g_fail_after = -1;
}  // namespace

bool allocation_allowed() {
  if (g_fail_after < 0) return true;
  if (g_fail_after == 0) {
    g_fail_after = -1;
    return false;
  }
  --g_fail_after;
  return true;
}

void queue_fail_allocation_after(long count) { g_fail_after = count; }
#endif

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

// The allocation of an apart entry's stored bytes; null when memory runs out.
uint8_t* new_apart(const void* buffer, uint32_t len) {
  if (!allocation_allowed()) return nullptr;
  auto* p = static_cast<uint8_t*>(std::malloc(len ? len : 1));
  if (p != nullptr) std::memcpy(p, buffer, len);
  return p;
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

}  // namespace tolveca
