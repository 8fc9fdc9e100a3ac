#include "engine/queue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/errors.h"
#include "screen/values/descriptor.h"
#include "screen/values/numbers.h"
#include "screen/values/texts.h"

namespace tolveca {

// One entry: its stored length, then the stored bytes (one allocation).
struct QueueEntry {
  uint32_t length;
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};

namespace {

// Tree of entries in list order. A leaf holds up to kFan entries in `first`; an inner node holds up
// to kFan children with the number of entries below each and each child's first entry (the first
// entry of its subtree), by which a search on key fields descends. Every node but the root holds at
// least one item; deletion merges or evens out a node that falls below kMinFill with a neighbour.
constexpr int kFan = 64;
constexpr int kMinFill = kFan / 4;
constexpr int kMaxSpare = 24;  // more than the tree's depth can ever be, plus a new root

struct Node {
  bool leaf = true;
  uint16_t n = 0;
  uint32_t count[kFan];
  Node* child[kFan];
  QueueEntry* first[kFan];
};

struct KeyField {
  const QueueField* field = nullptr;
  bool descending = false;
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

}  // namespace

struct QueueControlBlock {
  QueueDescriptor* queue = nullptr;
  QueueControlBlock* prev = nullptr;  // the run time's list of queues that hold a control block
  QueueControlBlock* next = nullptr;

  std::vector<QueueField> fields;
  int tail_offset = -1;  // trailing blanks from here to the entry's end are not stored (last STRING)

  Node* root = nullptr;
  uint32_t total = 0;
  int depth = 0;  // levels of the tree, 0 when empty
  Node* spare[kMaxSpare];
  int spare_count = 0;

  bool has_current = false;
  uint32_t current = 0;  // from 0

  // Position index: every entry in list order, built after three reads in a row and dropped by any
  // insertion, deletion or FREE, so that runs of reads reach entries directly.
  std::vector<QueueEntry*> index;
  bool index_valid = false;
  int reads_in_row = 0;

  std::string key_text;  // the last key-field list that parsed, with its fields
  bool key_valid = false;
  KeyField keys[kQueueMaxKeyFields];
  int key_count = 0;
};

namespace {

QueueControlBlock* g_first_queue = nullptr;
QueueControlBlock* g_last_queue = nullptr;

// ---- field table -------------------------------------------------------------------------------

void add_member(const GroupMember& m, size_t base, std::vector<QueueField>* out);

void add_group_members(std::span<const uint8_t> group, size_t base, std::vector<QueueField>* out) {
  std::vector<GroupMember> members;
  if (!group_members(group, &members)) engine_fatal_stop(75);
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
  if (d.empty() || !measure_descriptor(d, &size)) engine_fatal_stop(75);
  if (d[0] == uint8_t(TypeCode::Group)) {
    add_group_members(d, 0, &cb->fields);
  } else {
    QueueField f;
    f.size = static_cast<uint16_t>(size > 0xFFFF ? 0xFFFF : size);
    f.declaration = d;
    f.type = element_code(d, &f.dimensioned);
    cb->fields.push_back(f);
  }
  if (cb->fields.empty()) engine_fatal_stop(75);
  const QueueField& last = cb->fields.back();
  if (last.type == TypeCode::String && last.offset < q.entry_size &&
      size_t(last.offset) + last.size >= q.entry_size)
    cb->tail_offset = last.offset;
}

// ---- nodes and entries -------------------------------------------------------------------------

Node* new_node() {
  if (!allocation_allowed()) return nullptr;
  return new (std::nothrow) Node;
}

QueueEntry* new_entry(uint32_t length) {
  if (!allocation_allowed()) return nullptr;
  return static_cast<QueueEntry*>(std::malloc(sizeof(QueueEntry) + length));
}

void free_entry(QueueEntry* e) { std::free(e); }

// Keeps enough spare nodes that an insertion cannot fail half-way: one per level, a new root and a
// first leaf.
bool reserve_nodes(QueueControlBlock* cb) {
  int need = std::min(cb->depth + 2, kMaxSpare);
  while (cb->spare_count < need) {
    Node* n = new_node();
    if (n == nullptr) return false;
    cb->spare[cb->spare_count++] = n;
  }
  return true;
}

Node* take_spare(QueueControlBlock* cb, bool leaf) {
  Node* n = cb->spare[--cb->spare_count];
  n->leaf = leaf;
  n->n = 0;
  return n;
}

void give_back(QueueControlBlock* cb, Node* n) {
  if (cb->spare_count < kMaxSpare)
    cb->spare[cb->spare_count++] = n;
  else
    delete n;
}

uint32_t node_size(const Node* n) {
  if (n->leaf) return n->n;
  uint32_t s = 0;
  for (int i = 0; i < n->n; ++i) s += n->count[i];
  return s;
}

// Opens a gap of one item at `at`.
void open_slot(Node* n, int at) {
  int k = n->n - at;
  std::memmove(n->first + at + 1, n->first + at, k * sizeof n->first[0]);
  if (!n->leaf) {
    std::memmove(n->count + at + 1, n->count + at, k * sizeof n->count[0]);
    std::memmove(n->child + at + 1, n->child + at, k * sizeof n->child[0]);
  }
  ++n->n;
}

void close_slot(Node* n, int at) {
  int k = n->n - at - 1;
  std::memmove(n->first + at, n->first + at + 1, k * sizeof n->first[0]);
  if (!n->leaf) {
    std::memmove(n->count + at, n->count + at + 1, k * sizeof n->count[0]);
    std::memmove(n->child + at, n->child + at + 1, k * sizeof n->child[0]);
  }
  --n->n;
}

// Moves the items [from, src->n) of `src` to the end of `dst`; returns the entries moved.
uint32_t move_tail(Node* src, int from, Node* dst) {
  int k = src->n - from;
  uint32_t moved = 0;
  std::memcpy(dst->first + dst->n, src->first + from, k * sizeof src->first[0]);
  if (src->leaf) {
    moved = uint32_t(k);
  } else {
    std::memcpy(dst->count + dst->n, src->count + from, k * sizeof src->count[0]);
    std::memcpy(dst->child + dst->n, src->child + from, k * sizeof src->child[0]);
    for (int i = 0; i < k; ++i) moved += src->count[from + i];
  }
  dst->n = uint16_t(dst->n + k);
  src->n = uint16_t(from);
  return moved;
}

// Moves the first k items of `src` to the end of `dst`; returns the entries moved.
uint32_t move_head(Node* src, int k, Node* dst) {
  uint32_t moved = 0;
  std::memcpy(dst->first + dst->n, src->first, k * sizeof src->first[0]);
  if (src->leaf) {
    moved = uint32_t(k);
  } else {
    std::memcpy(dst->count + dst->n, src->count, k * sizeof src->count[0]);
    std::memcpy(dst->child + dst->n, src->child, k * sizeof src->child[0]);
    for (int i = 0; i < k; ++i) moved += src->count[i];
  }
  dst->n = uint16_t(dst->n + k);
  int rest = src->n - k;
  std::memmove(src->first, src->first + k, rest * sizeof src->first[0]);
  if (!src->leaf) {
    std::memmove(src->count, src->count + k, rest * sizeof src->count[0]);
    std::memmove(src->child, src->child + k, rest * sizeof src->child[0]);
  }
  src->n = uint16_t(rest);
  return moved;
}

// Moves the last k items of `src` to the front of `dst`; returns the entries moved.
uint32_t move_last_to_front(Node* src, int k, Node* dst) {
  uint32_t moved = 0;
  std::memmove(dst->first + k, dst->first, dst->n * sizeof dst->first[0]);
  std::memcpy(dst->first, src->first + src->n - k, k * sizeof src->first[0]);
  if (src->leaf) {
    moved = uint32_t(k);
  } else {
    std::memmove(dst->count + k, dst->count, dst->n * sizeof dst->count[0]);
    std::memmove(dst->child + k, dst->child, dst->n * sizeof dst->child[0]);
    std::memcpy(dst->count, src->count + src->n - k, k * sizeof src->count[0]);
    std::memcpy(dst->child, src->child + src->n - k, k * sizeof src->child[0]);
    for (int i = 0; i < k; ++i) moved += dst->count[i];
  }
  dst->n = uint16_t(dst->n + k);
  src->n = uint16_t(src->n - k);
  return moved;
}

// Inserts `e` so that it gets index `pos` (from 0) below `node`; returns a new right sibling when the
// node had to split. `at_end` marks an append to the whole list: a full node then keeps its items and
// the new one starts the sibling, so that appended lists fill their nodes.
Node* insert_below(QueueControlBlock* cb, Node* node, uint32_t pos, QueueEntry* e, bool at_end) {
  if (node->leaf) {
    Node* right = nullptr;
    Node* target = node;
    int at = int(pos);
    if (node->n == kFan) {
      right = take_spare(cb, true);
      int keep = at_end ? kFan : kFan / 2;
      move_tail(node, keep, right);
      if (at > keep || keep == kFan) {
        target = right;
        at -= keep;
      }
    }
    open_slot(target, at);
    target->first[at] = e;
    return right;
  }
  int i = 0;
  while (i < node->n - 1 && pos > node->count[i]) pos -= node->count[i++];
  Node* split = insert_below(cb, node->child[i], pos, e, at_end);
  node->count[i] += 1;
  node->first[i] = node->child[i]->first[0];
  if (split == nullptr) return nullptr;
  uint32_t split_size = node_size(split);
  node->count[i] -= split_size;
  Node* right = nullptr;
  Node* target = node;
  int at = i + 1;
  if (node->n == kFan) {
    right = take_spare(cb, false);
    int keep = at_end ? kFan : kFan / 2;
    move_tail(node, keep, right);
    if (at > keep || keep == kFan) {
      target = right;
      at -= keep;
    }
  }
  open_slot(target, at);
  target->child[at] = split;
  target->count[at] = split_size;
  target->first[at] = split->first[0];
  return right;
}

void tree_insert(QueueControlBlock* cb, uint32_t pos, QueueEntry* e) {
  bool at_end = pos == cb->total;
  if (cb->root == nullptr) {
    cb->root = take_spare(cb, true);
    cb->depth = 1;
  }
  Node* split = insert_below(cb, cb->root, pos, e, at_end);
  if (split != nullptr) {
    Node* old = cb->root;
    Node* root = take_spare(cb, false);
    root->n = 2;
    root->child[0] = old;
    root->count[0] = node_size(old);
    root->first[0] = old->first[0];
    root->child[1] = split;
    root->count[1] = node_size(split);
    root->first[1] = split->first[0];
    cb->root = root;
    ++cb->depth;
  }
  ++cb->total;
}

// Child i of `node` has fallen below kMinFill: merge it with a neighbour or even the two out.
void rebalance(QueueControlBlock* cb, Node* node, int i) {
  if (node->n < 2) return;
  int l = i > 0 ? i - 1 : i;
  int r = l + 1;
  Node* a = node->child[l];
  Node* b = node->child[r];
  if (a->n + b->n <= kFan) {
    node->count[l] += move_tail(b, 0, a);
    give_back(cb, b);
    close_slot(node, r);
  } else {
    int want = (a->n + b->n) / 2;
    if (a->n < want) {
      uint32_t moved = move_head(b, want - a->n, a);
      node->count[l] += moved;
      node->count[r] -= moved;
    } else if (a->n > want) {
      uint32_t moved = move_last_to_front(a, a->n - want, b);
      node->count[l] -= moved;
      node->count[r] += moved;
    }
    node->first[r] = b->first[0];
  }
  node->first[l] = a->first[0];
}

QueueEntry* erase_below(QueueControlBlock* cb, Node* node, uint32_t pos) {
  if (node->leaf) {
    QueueEntry* e = node->first[pos];
    close_slot(node, int(pos));
    return e;
  }
  int i = 0;
  while (pos >= node->count[i]) pos -= node->count[i++];
  Node* c = node->child[i];
  QueueEntry* e = erase_below(cb, c, pos);
  node->count[i] -= 1;
  if (c->n > 0) node->first[i] = c->first[0];
  if (c->n < kMinFill) rebalance(cb, node, i);
  return e;
}

QueueEntry* tree_erase(QueueControlBlock* cb, uint32_t pos) {
  QueueEntry* e = erase_below(cb, cb->root, pos);
  --cb->total;
  while (!cb->root->leaf && cb->root->n == 1) {
    Node* old = cb->root;
    cb->root = old->child[0];
    give_back(cb, old);
    --cb->depth;
  }
  if (cb->root->n == 0) {
    give_back(cb, cb->root);
    cb->root = nullptr;
    cb->depth = 0;
  }
  return e;
}

QueueEntry* tree_at(const QueueControlBlock* cb, uint32_t pos) {
  if (cb->index_valid) return cb->index[pos];
  const Node* node = cb->root;
  while (!node->leaf) {
    int i = 0;
    while (pos >= node->count[i]) pos -= node->count[i++];
    node = node->child[i];
  }
  return node->first[pos];
}

// Puts `e` in place of the entry at `pos`, keeping the first-entry references on the way down.
void replace_below(Node* node, uint32_t pos, QueueEntry* e) {
  if (node->leaf) {
    node->first[pos] = e;
    return;
  }
  int i = 0;
  while (pos >= node->count[i]) pos -= node->count[i++];
  replace_below(node->child[i], pos, e);
  node->first[i] = node->child[i]->first[0];
}

void free_tree(Node* node) {
  if (node->leaf) {
    for (int i = 0; i < node->n; ++i) free_entry(node->first[i]);
  } else {
    for (int i = 0; i < node->n; ++i) free_tree(node->child[i]);
  }
  delete node;
}

QueueEntry* last_entry(const QueueControlBlock* cb) {
  const Node* node = cb->root;
  while (!node->leaf) node = node->child[node->n - 1];
  return node->first[node->n - 1];
}

// The descriptor's entry list follows the tree: first and last entry, or the descriptor itself when
// the used list is empty; the count is the tree's.
void sync_descriptor(QueueDescriptor& q, const QueueControlBlock* cb) {
  q.count = cb->total;
  if (cb->root == nullptr) {
    q.first = q.last = &q;
  } else {
    q.first = cb->root->first[0];
    q.last = last_entry(cb);
  }
}

void collect(const Node* node, QueueEntry** out) {
  if (node->leaf) {
    std::memcpy(out, node->first, node->n * sizeof node->first[0]);
    return;
  }
  for (int i = 0; i < node->n; ++i) {
    collect(node->child[i], out);
    out += node->count[i];
  }
}

// A read: the third in a row builds the position index (when memory allows; reads work without it).
void note_read(QueueControlBlock* cb) {
  if (cb->index_valid || ++cb->reads_in_row < 3 || cb->root == nullptr) return;
  if (!allocation_allowed()) return;
  try {
    cb->index.resize(cb->total);
  } catch (const std::bad_alloc&) {
    return;
  }
  collect(cb->root, cb->index.data());
  cb->index_valid = true;
}

void drop_index(QueueControlBlock* cb) {
  cb->index_valid = false;
  cb->reads_in_row = 0;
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

// The buffer (with its stored length) against an entry, on the key fields of the last list.
int compare_keys(const QueueControlBlock* cb, const uint8_t* buf, uint32_t len, const QueueEntry* e) {
  for (int k = 0; k < cb->key_count; ++k) {
    int r = compare_field(*cb->keys[k].field, buf, len, e->bytes(), e->length);
    if (r != 0) return cb->keys[k].descending ? -r : r;
  }
  return 0;
}

// The first position (from 0) whose entry is not below the buffer (`upper`: not below or equal), in a
// list ordered by the key fields. A child whose first entry is below the buffer may hold the bound,
// the children before the last such child cannot.
uint32_t bound(const QueueControlBlock* cb, const uint8_t* buf, uint32_t len, bool upper) {
  auto before = [&](const QueueEntry* e) {
    int c = compare_keys(cb, buf, len, e);
    return upper ? c >= 0 : c > 0;
  };
  if (cb->index_valid) {
    uint32_t lo = 0, hi = cb->total;
    while (lo < hi) {
      uint32_t mid = (lo + hi) / 2;
      if (before(cb->index[mid])) lo = mid + 1; else hi = mid;
    }
    return lo;
  }
  uint32_t pos = 0;
  const Node* node = cb->root;
  while (!node->leaf) {
    int lo = 1, hi = node->n;  // the last child whose first entry lies before the bound
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (before(node->first[mid])) lo = mid + 1; else hi = mid;
    }
    int i = lo - 1;
    for (int j = 0; j < i; ++j) pos += node->count[j];
    node = node->child[i];
  }
  int lo = 0, hi = node->n;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (before(node->first[mid])) lo = mid + 1; else hi = mid;
  }
  return pos + uint32_t(lo);
}

// ---- key-field lists ---------------------------------------------------------------------------

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool is_separator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Parses a key-field list into the control block; false (code 75) when no field can be used or a
// name matches no member. The last list that parsed is kept, so repeating it costs a comparison.
bool parse_keys(QueueControlBlock* cb, std::string_view text) {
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
    keys[count++] = {found, descending};
  }
  if (count == 0) return false;
  std::copy(keys, keys + count, cb->keys);
  cb->key_count = count;
  cb->key_text.assign(text);
  cb->key_valid = true;
  return true;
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
    if (cb->total != q.count) engine_fatal_stop(75);  // the list lost an entry its count promises
    return cb;
  }
  if (!allocation_allowed()) return nullptr;
  cb = new (std::nothrow) QueueControlBlock;
  if (cb == nullptr) return nullptr;
  build_fields(cb, q);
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
  uint32_t len = q.entry_size;
  if (cb->tail_offset >= 0)
    while (len > uint32_t(cb->tail_offset) && b[len - 1] == ' ') --len;
  return len;
}

void copy_out(const QueueDescriptor& q, const QueueEntry* e) {
  uint8_t* b = static_cast<uint8_t*>(q.entry_buffer);
  uint32_t n = std::min<uint32_t>(e->length, q.entry_size);
  std::memcpy(b, e->bytes(), n);
  std::memset(b + n, ' ', q.entry_size - n);
}

// Insert: a copy of the buffer becomes entry `pos` (from 0) and the current entry.
int insert_entry(QueueDescriptor& q, QueueControlBlock* cb, uint32_t pos) {
  if (cb->total >= kQueueMaxEntries) return fail(8);
  if (!reserve_nodes(cb)) return fail(8);
  uint32_t len = buffer_length(cb, q);
  QueueEntry* e = new_entry(len);
  if (e == nullptr) return fail(8);
  e->length = len;
  std::memcpy(e->bytes(), q.entry_buffer, len);
  drop_index(cb);
  tree_insert(cb, pos, e);
  cb->has_current = true;
  cb->current = pos;
  sync_descriptor(q, cb);
  return 0;
}

}  // namespace

void FREE(QueueDescriptor& q) {
  clear_error();
  QueueControlBlock* cb = q.control_block;
  if (cb == nullptr) return;
  if (cb->root != nullptr) free_tree(cb->root);
  for (int i = 0; i < cb->spare_count; ++i) delete cb->spare[i];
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
  if (cb == nullptr) return fail(8);
  return insert_entry(q, cb, cb->total);
}

int ADD(QueueDescriptor& q, uint16_t position) {
  clear_error();
  QueueControlBlock* cb = control_block(q);
  if (cb == nullptr) return fail(8);
  uint32_t pos = position == 0 || position > cb->total ? cb->total : uint32_t(position) - 1;
  return insert_entry(q, cb, pos);
}

int ADD(QueueDescriptor& q, std::string_view key_fields) {
  clear_error();
  QueueControlBlock* cb = control_block(q);
  if (cb == nullptr) return fail(8);
  if (!parse_keys(cb, key_fields)) return fail(75);
  if (cb->total == 0) return insert_entry(q, cb, 0);
  const uint8_t* buf = static_cast<const uint8_t*>(q.entry_buffer);
  return insert_entry(q, cb, bound(cb, buf, buffer_length(cb, q), true));
}

int GET(QueueDescriptor& q, uint16_t position) {
  clear_error();
  QueueControlBlock* cb = control_block(q);
  if (cb == nullptr) return fail(8);
  note_read(cb);
  if (position == 0 || position > cb->total) {
    cb->has_current = false;
    return fail(30);
  }
  copy_out(q, tree_at(cb, position - 1u));
  cb->has_current = true;
  cb->current = position - 1u;
  return 0;
}

int GET(QueueDescriptor& q, std::string_view key_fields) {
  clear_error();
  QueueControlBlock* cb = control_block(q);
  if (cb == nullptr) return fail(8);
  if (!parse_keys(cb, key_fields)) return fail(75);
  note_read(cb);
  if (cb->total > 0) {
    const uint8_t* buf = static_cast<const uint8_t*>(q.entry_buffer);
    uint32_t len = buffer_length(cb, q);
    uint32_t pos = bound(cb, buf, len, false);
    if (pos < cb->total) {
      const QueueEntry* e = tree_at(cb, pos);
      if (compare_keys(cb, buf, len, e) == 0) {
        copy_out(q, e);
        cb->has_current = true;
        cb->current = pos;
        return 0;
      }
    }
  }
  cb->has_current = false;
  return fail(30);
}

int PUT(QueueDescriptor& q) {
  clear_error();
  QueueControlBlock* cb = control_block(q);
  if (cb == nullptr) return fail(8);
  if (!cb->has_current) return fail(30);
  QueueEntry* old = tree_at(cb, cb->current);
  uint32_t len = buffer_length(cb, q);
  if (len == old->length) {
    std::memcpy(old->bytes(), q.entry_buffer, len);
    return 0;
  }
  // A new allocation in the same place; when there is no memory the old entry stays as it was.
  QueueEntry* e = new_entry(len);
  if (e == nullptr) return fail(8);
  e->length = len;
  std::memcpy(e->bytes(), q.entry_buffer, len);
  drop_index(cb);
  replace_below(cb->root, cb->current, e);
  free_entry(old);
  sync_descriptor(q, cb);
  return 0;
}

int DELETE(QueueDescriptor& q) {
  clear_error();
  QueueControlBlock* cb = control_block(q);
  if (cb == nullptr) return fail(8);
  if (!cb->has_current) return fail(30);
  drop_index(cb);
  free_entry(tree_erase(cb, cb->current));
  cb->has_current = false;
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
  return tree_at(cb, position - 1)->length;
}

std::vector<const QueueDescriptor*> active_queues() {
  std::vector<const QueueDescriptor*> list;
  for (const QueueControlBlock* cb = g_first_queue; cb != nullptr; cb = cb->next) list.push_back(cb->queue);
  return list;
}

void queue_fail_allocation_after(long count) { g_fail_after = count; }

}  // namespace tolveca
