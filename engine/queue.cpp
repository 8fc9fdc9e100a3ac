// The queue's comparison, key-field lists, operations and statements, over the store of
// queue_store.cpp.
#include "engine/queue.h"
#include "platform/ascii.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/errors.h"
#include "engine/queue_internal.h"
#include "values/byte_copy.h"
#include "values/descriptor.h"
#include "values/numbers.h"
#include "values/texts.h"

namespace tolveca {

namespace {

QueueControlBlock* g_first_queue = nullptr;
QueueControlBlock* g_last_queue = nullptr;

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

}  // namespace tolveca
