#include "engine/queue.h"
#include "platform/ascii.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/errors.h"
#include "values/descriptor.h"
#include "values/numbers.h"
#include "values/texts.h"

namespace tolveca {

// Layout of the entries.
//
// Entries live in chunks: each chunk is one allocation holding up to `chunk_slots` entries in list
// order, each in a slot of fixed size (entry size + 2): the stored length (16 bits), then the stored
// bytes. Entries of one chunk are contiguous, so that reaching an entry costs one look-up in the
// chunk directory and one slot address, and a search compares neighbouring slots.
//
// The chunk directory is the position index: the chunks in list order and, for each, the position
// of its first entry (`start`, one more element holding the count). It is kept up to date by every
// insertion and deletion (adding or subtracting 1 over the following chunks), so positional access
// never waits for a run of reads. A full chunk splits in two halves (an append to the last chunk
// starts a new one instead, so that appended lists fill their chunks); a deletion that empties a
// chunk frees it, and two neighbours that together hold at most half a chunk merge. So a chunk
// never holds fewer than a quarter of its slots on average and the directory stays small.
//
// Every allocation an operation needs is made before anything changes, so an operation that runs
// out of memory leaves the queue as it was. PUT rewrites the slot in place whatever the stored
// length, so it never needs memory.
namespace {

constexpr uint32_t kChunkBytes = 16384;  // slot bytes of a full chunk, for entries of ordinary size
constexpr uint32_t kMinChunkSlots = 4;
constexpr uint32_t kFirstChunkSlots = 8;  // a queue's first chunk grows by doubling up to full size
constexpr uint32_t kSlotHeader = 2;

struct Chunk {
  uint32_t n;    // entries held
  uint32_t cap;  // slots allocated
  uint8_t* slots() { return reinterpret_cast<uint8_t*>(this + 1); }
};

struct KeyPlan;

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

struct QueueControlBlock {
  QueueDescriptor* queue = nullptr;
  QueueControlBlock* prev = nullptr;  // the run time's list of queues that hold a control block
  QueueControlBlock* next = nullptr;

  std::vector<QueueField> fields;
  int tail_offset = -1;  // trailing blanks from here to the entry's end are not stored (last STRING)

  uint32_t entry_size = 0;   // the descriptor's, as at the first use
  uint32_t slot_size = 0;    // kSlotHeader + entry size
  uint32_t chunk_slots = 0;  // slots of a full chunk

  Chunk** chunk = nullptr;   // the chunk directory (see above)
  uint32_t* start = nullptr; // chunks + 1 elements
  uint32_t chunks = 0;
  uint32_t directory_cap = 0;
  uint32_t total = 0;

  bool has_current = false;
  uint32_t current = 0;  // from 0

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

inline uint8_t* slot_at(const QueueControlBlock* cb, uint32_t pos) {
  return slot_in(cb, find_chunk(cb, pos, 0, cb->chunks), pos);
}

inline uint32_t slot_length(const uint8_t* slot) {
  uint16_t n;
  std::memcpy(&n, slot, 2);
  return n;
}
inline const uint8_t* slot_bytes(const uint8_t* slot) { return slot + kSlotHeader; }

// A slot holds the whole buffer: the bytes past the stored length are the trailing blanks that are
// not counted as stored, so GET can copy the whole slot without a blank fill.
void write_slot(uint8_t* slot, const void* buffer, uint32_t len, uint32_t entry_size) {
  uint16_t n = uint16_t(len);
  std::memcpy(slot, &n, 2);
  std::memcpy(slot + kSlotHeader, buffer, entry_size);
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
bool chunk_insert(QueueControlBlock* cb, uint32_t pos, const void* buffer, uint32_t len) {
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
  uint32_t k = at_end ? cb->chunks - 1 : find_chunk(cb, pos, 0, cb->chunks);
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
  std::memmove(at + cb->slot_size, at, size_t(c->n - i) * cb->slot_size);
  write_slot(at, buffer, len, cb->entry_size);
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
  uint32_t k = find_chunk(cb, pos, 0, cb->chunks);
  Chunk* c = cb->chunk[k];
  uint8_t* at = slot_in(cb, k, pos);
  uint32_t i = pos - cb->start[k];
  std::memmove(at, at + cb->slot_size, size_t(c->n - i - 1) * cb->slot_size);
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
  for (uint32_t k = 0; k < cb->chunks; ++k) std::free(cb->chunk[k]);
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
    return compare_on(cb->keys, cb->key_count, buf, len, slot_bytes(slot), slot_length(slot));
  }
};

template <bool kDescending>
struct LongCompare {
  int32_t value;
  uint16_t offset;
  int operator()(const uint8_t* slot) const {
    int r = three_way(value, load<int32_t>(slot_bytes(slot) + offset));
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
// to the entry there. Each probe looks its chunk up only among the chunks still between low and
// high, and once both lie in one chunk the probes are direct slot addresses.
template <typename Cmp>
Found search(const QueueControlBlock* cb, const Cmp& cmp) {
  uint32_t lo = 0, hi = cb->total - 1;
  uint32_t klo = 0, khi = cb->chunks;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    uint32_t k = klo + 1 == khi ? klo : find_chunk(cb, mid, klo, khi);
    if (cmp(slot_in(cb, k, mid)) <= 0) {
      hi = mid;
      khi = k + 1;
    } else {
      lo = mid + 1;
      klo = k;
    }
  }
  uint32_t k = klo + 1 == khi ? klo : find_chunk(cb, lo, klo, khi);
  return {lo, cmp(slot_in(cb, k, lo))};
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
    return compare_on(cb->order_keys, cb->order_count, slot_bytes(a), slot_length(a), slot_bytes(b),
                      slot_length(b)) <= 0;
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
  build_fields(cb, q);
  cb->entry_size = q.entry_size;
  cb->slot_size = kSlotHeader + q.entry_size;
  cb->chunk_slots = std::max(kMinChunkSlots, kChunkBytes / cb->slot_size);
  cb->queue = &q;
  cb->prev = g_last_queue;
  (g_last_queue ? g_last_queue->next : g_first_queue) = cb;
  g_last_queue = cb;
  q.control_block = cb;
  sync_descriptor(q, cb);
  return cb;
}

uint32_t buffer_length(const QueueControlBlock* cb, const QueueDescriptor& q) {
  const uint8_t* b = static_cast<const uint8_t*>(q.entry_buffer);
  uint32_t len = cb->entry_size;
  if (cb->tail_offset < 0) return len;
  const uint32_t stop = uint32_t(cb->tail_offset);
  // Whole words of blanks first: long blank-padded entries (256-character key positions) are
  // mostly padding.
  constexpr uint64_t kEightBlanks = 0x2020202020202020ull;
  for (uint64_t w[4]; len >= stop + 32; len -= 32) {
    std::memcpy(w, b + len - 32, 32);
    if ((w[0] ^ kEightBlanks) | (w[1] ^ kEightBlanks) | (w[2] ^ kEightBlanks) | (w[3] ^ kEightBlanks)) break;
  }
  for (uint64_t w; len >= stop + 8; len -= 8) {
    std::memcpy(&w, b + len - 8, 8);
    if (w != kEightBlanks) break;
  }
  while (len > stop && b[len - 1] == ' ') --len;
  return len;
}

// GET's copy: the stored bytes, then blanks (which the slot already holds past the stored length).
inline void copy_out(const QueueControlBlock* cb, const QueueDescriptor& q, const uint8_t* slot) {
  std::memcpy(q.entry_buffer, slot_bytes(slot), cb->entry_size);
}

// Insert: a copy of the buffer becomes entry `pos` (from 0) and the current entry.
int insert_entry(QueueDescriptor& q, QueueControlBlock* cb, uint32_t pos) {
  if (cb->total >= kQueueMaxEntries) return fail(kInsufficientMemory);
  if (!chunk_insert(cb, pos, q.entry_buffer, buffer_length(cb, q))) return fail(kInsufficientMemory);
  cb->has_current = true;
  cb->current = pos;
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
    int32_t v = load<int32_t>(buf + cb->keys[0].offset);
    if (cb->keys[0].descending) return fn(LongCompare<true>{v, cb->keys[0].offset});
    return fn(LongCompare<false>{v, cb->keys[0].offset});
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
  clear_error();
  return q.count;
}

int ADD(QueueDescriptor& q) {
  clear_error();
  QueueControlBlock* cb = control_block(q);
  if (cb == nullptr) return fail(kInsufficientMemory);
  int rc = insert_entry(q, cb, cb->total);
  if (rc == 0) check_order_at(cb, cb->current);
  return rc;
}

int ADD(QueueDescriptor& q, uint16_t position) {
  clear_error();
  QueueControlBlock* cb = control_block(q);
  if (cb == nullptr) return fail(kInsufficientMemory);
  uint32_t pos = position == 0 || position > cb->total ? cb->total : uint32_t(position) - 1;
  int rc = insert_entry(q, cb, pos);
  if (rc == 0) check_order_at(cb, pos);
  return rc;
}

int ADD(QueueDescriptor& q, std::string_view key_fields) {
  clear_error();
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

int GET(QueueDescriptor& q, uint16_t position) {
  clear_error();
  QueueControlBlock* cb = control_block(q);
  if (cb == nullptr) return fail(kInsufficientMemory);
  if (position == 0 || position > cb->total) {
    cb->has_current = false;
    return fail(kEntryNotFound);
  }
  copy_out(cb, q, slot_at(cb, position - 1u));
  cb->has_current = true;
  cb->current = position - 1u;
  return 0;
}

int GET(QueueDescriptor& q, std::string_view key_fields) {
  clear_error();
  QueueControlBlock* cb = control_block(q);
  if (cb == nullptr) return fail(kInsufficientMemory);
  if (!parse_keys(cb, q, key_fields)) return fail(kInvalidFieldTypeDescriptor);
  uint32_t pos = 0;
  if (cb->total > 0 && with_compare(cb, q, [&](const auto& cmp) { return keyed_find(cb, cmp, &pos); })) {
    copy_out(cb, q, slot_at(cb, pos));
    cb->has_current = true;
    cb->current = pos;
    return 0;
  }
  cb->has_current = false;
  return fail(kEntryNotFound);
}

int PUT(QueueDescriptor& q) {
  clear_error();
  QueueControlBlock* cb = control_block(q);
  if (cb == nullptr) return fail(kInsufficientMemory);
  if (!cb->has_current) return fail(kEntryNotFound);
  write_slot(slot_at(cb, cb->current), q.entry_buffer, buffer_length(cb, q), cb->entry_size);
  check_order_at(cb, cb->current);
  return 0;
}

int DELETE(QueueDescriptor& q) {
  clear_error();
  QueueControlBlock* cb = control_block(q);
  if (cb == nullptr) return fail(kInsufficientMemory);
  if (!cb->has_current) return fail(kEntryNotFound);
  chunk_erase(cb, cb->current);
  cb->has_current = false;
  sync_descriptor(q, cb);
  return 0;
}

int DELETE(QueueDescriptor& q, uint16_t position) {
  clear_error();
  QueueControlBlock* cb = control_block(q);
  if (cb == nullptr) return fail(kInsufficientMemory);
  cb->has_current = false;
  if (position == 0 || position > cb->total) return fail(kEntryNotFound);
  chunk_erase(cb, position - 1u);
  sync_descriptor(q, cb);
  return 0;
}

uint32_t queue_current_position(const QueueDescriptor& q) {
  const QueueControlBlock* cb = q.control_block;
  return cb != nullptr && cb->has_current ? cb->current + 1 : 0;
}

std::span<const QueueField> queue_fields(const QueueDescriptor& q) {
  if (q.control_block == nullptr) return {};
  return q.control_block->fields;
}

uint32_t queue_stored_length(const QueueDescriptor& q, uint32_t position) {
  const QueueControlBlock* cb = q.control_block;
  if (cb == nullptr || position == 0 || position > cb->total) return 0;
  return slot_length(slot_at(cb, position - 1));
}

std::vector<const QueueDescriptor*> active_queues() {
  std::vector<const QueueDescriptor*> list;
  for (const QueueControlBlock* cb = g_first_queue; cb != nullptr; cb = cb->next) list.push_back(cb->queue);
  return list;
}

void queue_fail_allocation_after(long count) { g_fail_after = count; }

}  // namespace tolveca
