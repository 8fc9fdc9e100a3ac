// The key B-tree: search, insertion with neighbour shifts and splits, deletion with the free page
// list, positions in key order.
#include "engine/key_file.h"

#include <cstring>

#include "engine/errors.h"
#include "engine/key_tree_internal.h"
#include "platform/dos_path.h"
#include "values/texts.h"

namespace tolveca {

using namespace platform;

namespace {

uint8_t* slot(uint8_t* page, const KeyControlBlock& k, int i) {
  return page + kKeyPageHeader + size_t(i) * k.header.entry_size;
}

void set_right(uint8_t* p, uint32_t v) { put_u32(p + 1, v); }
void set_left(uint8_t* p, uint32_t v) { put_u32(p + 5, v); }
void set_parent_field(uint8_t* p, uint32_t v) { put_u32(p + 9, v); }

// Opens a gap at i and stores the entry there.
void page_insert(uint8_t* page, const KeyControlBlock& k, int i, const uint8_t* entry) {
  int n = page_count(page);
  size_t es = k.header.entry_size;
  std::memmove(slot(page, k, i + 1), slot(page, k, i), size_t(n - i) * es);
  std::memcpy(slot(page, k, i), entry, es);
  page[0] = uint8_t(n + 1);
}

// Removes entry i, shifting the following ones down and zeroing the freed space.
void page_erase(uint8_t* page, const KeyControlBlock& k, int i) {
  int n = page_count(page);
  size_t es = k.header.entry_size;
  std::memmove(slot(page, k, i), slot(page, k, i + 1), size_t(n - i - 1) * es);
  std::memset(slot(page, k, n - 1), 0, es);
  page[0] = uint8_t(n - 1);
}

int walk_step(KeyControlBlock& k) { return ++k.visits > k.header.highest_page + 1 ? kKeyFileMustBeRebuilt : 0; }

int set_child_parent(KeyControlBlock& k, uint32_t child, uint32_t parent) {
  int r = 0;
  const uint8_t* v = key_view_page(k, child, &r);
  if (v == nullptr) return r;
  if (page_parent(v) == parent) return 0;
  uint8_t* p = key_edit_page(k, child, &r);
  if (p == nullptr) return r;
  set_parent_field(p, parent);
  return 0;
}

// The page's highest key changed: rewrite its separator in the parent, and further up while the
// changed separator is the last entry of its page.
int update_separator(KeyControlBlock& k, uint32_t page) {
  uint8_t high[kMaxKeyLength];
  for (int level = 0; level <= k.header.depth; ++level) {
    int r = 0;
    const uint8_t* p = key_view_page(k, page, &r);
    if (p == nullptr) return r;
    int n = page_count(p);
    uint32_t parent = page_parent(p);
    if (n == 0 || parent == 0) return 0;
    std::memcpy(high, slot(const_cast<uint8_t*>(p), k, n - 1) + 4, k.key_length);
    const uint8_t* v = key_view_page(k, parent, &r);
    if (v == nullptr) return r;
    int m = page_count(v), j = 0;
    while (j < m && get_u32(slot(const_cast<uint8_t*>(v), k, j)) != page) ++j;
    if (j == m) return kKeyFileMustBeRebuilt;
    // A separator that already holds the key leaves every one above it as it is.
    if (std::memcmp(slot(const_cast<uint8_t*>(v), k, j) + 4, high, k.key_length) == 0) return 0;
    uint8_t* q = key_edit_page(k, parent, &r);
    if (q == nullptr) return r;
    std::memcpy(slot(q, k, j) + 4, high, k.key_length);
    if (j != m - 1) return 0;
    page = parent;
  }
  return kKeyFileMustBeRebuilt;
}

int find_child(KeyControlBlock& k, uint32_t parent, uint32_t child, int* index) {
  int r = 0;
  const uint8_t* q = key_view_page(k, parent, &r);
  if (q == nullptr) return r;
  int m = page_count(q);
  for (int j = 0; j < m; ++j)
    if (get_u32(slot(const_cast<uint8_t*>(q), k, j)) == child) {
      *index = j;
      return 0;
    }
  return kKeyFileMustBeRebuilt;
}

int allocate_page(KeyControlBlock& k, uint32_t* page) {
  if (k.header.free_list != 0) {
    uint32_t n = k.header.free_list;
    int r = 0;
    const uint8_t* p = key_view_page(k, n, &r);
    if (p == nullptr) return r;
    k.header.free_list = page_right(p);
    *page = n;
    return 0;
  }
  ++k.header.highest_page;
  *page = k.header.highest_page;
  return 0;
}

int insert_into(KeyControlBlock& k, uint32_t pno, int level, int i, const uint8_t* entry);

// Splits the full page pno while inserting entry at i.
int split_insert(KeyControlBlock& k, uint32_t pno, int level, int i, const uint8_t* entry) {
  const size_t es = k.header.entry_size;
  int r = 0;
  uint8_t* p = key_edit_page(k, pno, &r);
  if (p == nullptr) return r;
  const int m = page_count(p);
  std::vector<uint8_t> all(size_t(m + 1) * es);
  std::memcpy(all.data(), slot(p, k, 0), size_t(i) * es);
  std::memcpy(all.data() + size_t(i) * es, entry, es);
  std::memcpy(all.data() + size_t(i + 1) * es, slot(p, k, i), size_t(m - i) * es);
  const int keep = (m + 1) / 2, moved = m + 1 - keep;

  uint32_t nno = 0;
  r = allocate_page(k, &nno);
  if (r != 0) return r;
  uint32_t parent = page_parent(p), right = page_right(p);
  bool new_root = parent == 0;
  uint32_t root_no = 0;
  if (new_root) {
    r = allocate_page(k, &root_no);
    if (r != 0) return r;
    parent = root_no;
  }

  KeyPageBytes np{};
  np[0] = uint8_t(moved);
  set_right(np.data(), right);
  set_left(np.data(), pno);
  set_parent_field(np.data(), parent);
  std::memcpy(slot(np.data(), k, 0), all.data() + size_t(keep) * es, size_t(moved) * es);

  std::memset(p + kKeyPageHeader, 0, kKeyPageRoom);
  p[0] = uint8_t(keep);
  std::memcpy(slot(p, k, 0), all.data(), size_t(keep) * es);
  set_right(p, nno);
  set_parent_field(p, parent);

  if (right != 0) {
    uint8_t* rp = key_edit_page(k, right, &r);
    if (rp == nullptr) return r;
    set_left(rp, nno);
  }
  if (level == 1 && k.header.last_leaf == pno) k.header.last_leaf = nno;
  if (new_root) {
    // The root page image must not be taken for pno any more.
    k.header.root = root_no;
  }
  r = key_write_page(k, nno, np.data());
  if (r != 0) return r;
  if (level > 1) {
    for (int j = 0; j < moved; ++j) {
      r = set_child_parent(k, get_u32(slot(np.data(), k, j)), nno);
      if (r != 0) return r;
    }
    if (i < keep) {
      r = set_child_parent(k, get_u32(entry), pno);
      if (r != 0) return r;
    }
  }

  uint8_t sep[kMaxKeyLength + 4];
  if (new_root) {
    KeyPageBytes rt{};
    rt[0] = 2;
    put_u32(slot(rt.data(), k, 0), pno);
    std::memcpy(slot(rt.data(), k, 0) + 4, slot(p, k, keep - 1) + 4, k.key_length);
    put_u32(slot(rt.data(), k, 1), nno);
    std::memcpy(slot(rt.data(), k, 1) + 4, slot(np.data(), k, moved - 1) + 4, k.key_length);
    ++k.header.depth;
    return key_write_page(k, root_no, rt.data());
  }
  // The parent's entry for pno now bounds the lower half; the new page's entry follows it.
  uint8_t* q = key_edit_page(k, parent, &r);
  if (q == nullptr) return r;
  int j = 0, qn = page_count(q);
  while (j < qn && get_u32(slot(q, k, j)) != pno) ++j;
  if (j == qn) return kKeyFileMustBeRebuilt;
  std::memcpy(slot(q, k, j) + 4, slot(p, k, keep - 1) + 4, k.key_length);
  // When pno's entry was the parent's last, the parent's own separator must follow it down; the
  // new page's entry may land in a neighbour of the parent instead of after pno's entry.
  if (j == qn - 1) r = update_separator(k, parent);
  if (r != 0) return r;
  put_u32(sep, nno);
  std::memcpy(sep + 4, slot(np.data(), k, moved - 1) + 4, k.key_length);
  return insert_into(k, parent, level + 1, j + 1, sep);
}

// Stores entry at index i of page pno on the given level (1 = leaf), shifting into a neighbour or
// splitting when the page is full. Pages are changed in place (key_edit_page), and only those that
// change.
int insert_into(KeyControlBlock& k, uint32_t pno, int level, int i, const uint8_t* entry) {
  if (level > k.header.depth + 1) return kKeyFileMustBeRebuilt;
  const size_t es = k.header.entry_size;
  const int m = k.header.per_page;
  int r = 0;
  const uint8_t* v = key_view_page(k, pno, &r);
  if (v == nullptr) return r;
  const int n = page_count(v);
  if (i > n) return kKeyFileMustBeRebuilt;
  const uint32_t left = page_left(v), right = page_right(v);
  // Entry `at` of pno after the page changed: stored, its child's parent set, the separator kept.
  auto place_here = [&](uint8_t* p, int at) -> int {
    page_insert(p, k, at, entry);
    int rr = 0;
    if (level > 1) rr = set_child_parent(k, get_u32(entry), pno);
    if (rr == 0 && at == page_count(p) - 1) rr = update_separator(k, pno);
    return rr;
  };
  if (n < m) {
    uint8_t* p = key_edit_page(k, pno, &r);
    return p == nullptr ? r : place_here(p, i);
  }

  uint8_t moving[kMaxKeyLength + 4];
  if (left != 0) {
    const uint8_t* lv = key_view_page(k, left, &r);
    if (lv == nullptr) return r;
    if (page_count(lv) < m) {
      if (i == 0) {
        std::memcpy(moving, entry, es);
      } else {
        const uint8_t* pv = key_view_page(k, pno, &r);
        if (pv == nullptr) return r;
        std::memcpy(moving, pv + kKeyPageHeader, es);
      }
      uint8_t* lp = key_edit_page(k, left, &r);
      if (lp == nullptr) return r;
      page_insert(lp, k, page_count(lp), moving);
      if (level > 1) r = set_child_parent(k, get_u32(moving), left);
      if (r == 0) r = update_separator(k, left);
      if (r != 0 || i == 0) return r;
      uint8_t* p = key_edit_page(k, pno, &r);
      if (p == nullptr) return r;
      page_erase(p, k, 0);
      return place_here(p, i - 1);
    }
  }
  if (right != 0) {
    const uint8_t* rv = key_view_page(k, right, &r);
    if (rv == nullptr) return r;
    if (page_count(rv) < m) {
      if (i == n) {
        std::memcpy(moving, entry, es);
      } else {
        const uint8_t* pv = key_view_page(k, pno, &r);
        if (pv == nullptr) return r;
        std::memcpy(moving, pv + kKeyPageHeader + size_t(n - 1) * es, es);
      }
      uint8_t* rp = key_edit_page(k, right, &r);
      if (rp == nullptr) return r;
      page_insert(rp, k, 0, moving);
      if (level > 1) r = set_child_parent(k, get_u32(moving), right);
      if (r != 0 || i == n) return r;
      uint8_t* p = key_edit_page(k, pno, &r);
      if (p == nullptr) return r;
      page_erase(p, k, n - 1);
      page_insert(p, k, i, entry);
      if (level > 1) r = set_child_parent(k, get_u32(entry), pno);
      if (r == 0) r = update_separator(k, pno);
      return r;
    }
  }
  return split_insert(k, pno, level, i, entry);
}

// Removes entry i of page pno; a page left empty is unlinked, freed and removed from its parent.
int remove_from(KeyControlBlock& k, uint32_t pno, int level, int i) {
  for (; level <= k.header.depth; ++level) {
    int r = 0;
    uint8_t* p = key_edit_page(k, pno, &r);
    if (p == nullptr) return r;
    int n = page_count(p);
    if (i >= n) return kKeyFileMustBeRebuilt;
    page_erase(p, k, i);
    if (n > 1) return i == n - 1 ? update_separator(k, pno) : 0;
    uint32_t parent = page_parent(p);
    if (parent == 0) {
      // The root emptied: every page below it was freed, so it becomes an empty leaf root.
      std::memset(p, 0, kPageSize);
      k.header.depth = 1;
      k.header.last_leaf = pno;
      return 0;
    }
    uint32_t left = page_left(p), right = page_right(p);
    if (level == 1 && k.header.last_leaf == pno) k.header.last_leaf = left;
    std::memset(p, 0, kPageSize);
    set_right(p, k.header.free_list);
    k.header.free_list = pno;
    if (left != 0) {
      uint8_t* lp = key_edit_page(k, left, &r);
      if (lp == nullptr) return r;
      set_right(lp, right);
    }
    if (right != 0) {
      uint8_t* rp = key_edit_page(k, right, &r);
      if (rp == nullptr) return r;
      set_left(rp, left);
    }
    int j = 0;
    r = find_child(k, parent, pno, &j);
    if (r != 0) return r;
    pno = parent;
    i = j;
  }
  return kKeyFileMustBeRebuilt;
}

// One end's record number of the header, read from that end of the tree (after a removal took the
// entry that was there).
int reread_bound(KeyControlBlock& k, bool last) {
  uint32_t page;
  uint16_t index;
  int r = key_end_position(k, last, &page, &index);
  if (r == kRecordNotAvailable) return kKeyFileMustBeRebuilt;  // entries counted but none found
  if (r != 0) return r;
  const uint8_t* p = key_view_page(k, page, &r);
  if (p == nullptr) return r;
  (last ? k.header.last_record : k.header.first_record) = get_u32(slot(const_cast<uint8_t*>(p), k, index));
  return 0;
}

// Where a leaf position lies: whether it is the first position of the first leaf, and the leaf's
// entry count. A leaf without a left neighbour is the first (empty leaves are unlinked).
int leaf_place(KeyControlBlock& k, uint32_t page, bool* leftmost, int* count) {
  int r = 0;
  const uint8_t* p = key_view_page(k, page, &r);
  if (p == nullptr) return r;
  *leftmost = page_left(p) == 0;
  *count = page_count(p);
  return 0;
}

// The first index of a page's entries [0, n) at which `at_or_after` holds (it holds for every
// index after one where it holds), or n.
template <typename Pred>
int first_where(int n, const Pred& at_or_after) {
  int lo = 0, len = n;
  while (len > 0) {
    int half = len / 2;
    if (at_or_after(lo + half)) {
      len = half;
    } else {
      lo += half + 1;
      len -= half + 1;
    }
  }
  return lo;
}

// What a search compares an entry with: the key bytes, in byte order unless a collating sequence is
// set (asked once per search, not per comparison), then the record number; any equal key will do
// when no record number is asked for (`any_equal`).
struct SearchTarget {
  const KeyControlBlock& k;
  const uint8_t* key;
  uint32_t record;
  bool any_equal;
  bool ranked_order = collating_sequence_set();
  size_t key_length = k.key_length;

  int compare_key(const uint8_t* e) const {
    return ranked_order ? compare_key_bytes(k, e + 4, key) : compare_ordered_bytes(e + 4, key, key_length);
  }
  // The entry is not below the target (equal keys order by record number).
  bool at_or_after(const uint8_t* e) const {
    int c = compare_key(e);
    return c > 0 || (c == 0 && (any_equal || get_u32(e) >= record));
  }
  KeySearch found_at(const uint8_t* e) const {
    return compare_key(e) == 0 && (any_equal || get_u32(e) == record) ? KeySearch::kFound : KeySearch::kBefore;
  }
};

}  // namespace

// ---- Tree operations -----------------------------------------------------------------------

int key_search(KeyControlBlock& k, const uint8_t* key, uint32_t record, bool exact,
               KeySearch* result, uint32_t* page_out, uint16_t* index_out) {
  k.visits = 0;
  *result = KeySearch::kPastEnd;
  *page_out = k.header.root;
  *index_out = 0;
  if (k.header.entries == 0) return 0;
  uint32_t pno = k.header.root;
  int level = k.header.depth;
  const SearchTarget target{k, key, record, record == 0 || exact};
  for (;;) {
    if (walk_step(k) != 0) return kKeyFileMustBeRebuilt;
    int r = 0;
    uint8_t* p = const_cast<uint8_t*>(key_view_page(k, pno, &r));
    if (p == nullptr) return r;
    // The binary search touches a few lines of the page, one after the other: asking for all of
    // them first lets their loads overlap.
    for (size_t at = 64; at < kPageSize; at += 64) __builtin_prefetch(p + at);
    int n = page_count(p);
    if (level > 1) {
      // The first child whose highest key is not below the key.
      int j = first_where(n, [&](int i) { return target.compare_key(slot(p, k, i)) >= 0; });
      if (j < n) {
        pno = get_u32(slot(p, k, j));
        --level;
        continue;
      }
    } else {
      // The first entry not below (key, record).
      int j = first_where(n, [&](int i) { return target.at_or_after(slot(p, k, i)); });
      if (j < n) {
        *result = target.found_at(slot(p, k, j));
        *page_out = pno;
        *index_out = uint16_t(j);
        return 0;
      }
    }
    uint32_t right = page_right(p);
    if (right == 0) break;
    pno = right;
  }
  int r = 0;
  const uint8_t* last = key_view_page(k, k.header.last_leaf, &r);
  if (last == nullptr) return r;
  *page_out = k.header.last_leaf;
  *index_out = page_count(last);
  return 0;
}

namespace {

// The end of an insertion or removal: the pages it changed are written (each once), then the
// header; on failure the image goes back to `saved` and the key must be rebuilt. While deferred,
// pages and header stay in memory for key_write_deferred.
int finish_change(KeyControlBlock& k, const KeyHeader& saved, int r) {
  k.batching = false;
  if (r == 0) r = key_flush_pages(k);
  if (r != 0) {
    // Pages may already be written; the header on disk stays as it was, the key must be rebuilt.
    k.direct = false;
    k.dirty.clear();
    k.header = saved;
    key_drop_deferred(k);
    k.cache.clear();
    k.flags |= kKeyRebuild;
    return r;
  }
  if (k.deferred && k.cache_pages) {
    k.header_unwritten = true;
    return 0;
  }
  return key_write_header(k);
}

}  // namespace

int key_insert(KeyControlBlock& k, const uint8_t* entry) {
  KeySearch found;
  uint32_t page;
  uint16_t index;
  int r = 0;
  // The unique-key check just searched for these key bytes and found none equal: where that
  // search ended is where the entry goes, whatever its record number.
  if (k.probe_valid && !k.shared && k.probe_changes == k.changes &&
      std::memcmp(k.probe_key.data(), entry + 4, k.key_length) == 0) {
    found = KeySearch::kBefore;
    page = k.probe_page;
    index = k.probe_index;
  } else {
    r = key_search(k, entry + 4, get_u32(entry), false, &found, &page, &index);
  }
  k.probe_valid = false;
  if (r != 0) return r;
  const bool was_empty = k.header.entries == 0;
  bool leftmost = true;
  int count = 0;
  if (!was_empty && (r = leaf_place(k, page, &leftmost, &count)) != 0) return r;
  // Past every entry (the last leaf's count) or at the first place of the first leaf: the new
  // entry is the key's last or first.
  const bool becomes_first = was_empty || (leftmost && index == 0);
  const bool becomes_last = was_empty || (page == k.header.last_leaf && index == count);
  ++k.changes;
  KeyHeader saved = k.header;
  if ((r = key_begin_batch(k)) == 0) r = insert_into(k, page, 1, index, entry);
  if (r == 0) {
    ++k.header.entries;
    if (becomes_first) k.header.first_record = get_u32(entry);
    if (becomes_last) k.header.last_record = get_u32(entry);
  }
  return finish_change(k, saved, r);
}

namespace {

// Where a key entry that must be there lies: 0, the search's error, or `missing` when it is not.
int find_entry(KeyControlBlock& k, const uint8_t* entry, int missing, uint32_t* page, uint16_t* index) {
  KeySearch found;
  int r = key_search(k, entry + 4, get_u32(entry), false, &found, page, index);
  if (r != 0) return r;
  return found == KeySearch::kFound ? 0 : missing;
}

}  // namespace

int key_remove(KeyControlBlock& k, const uint8_t* entry) {
  k.probe_valid = false;
  uint32_t page;
  uint16_t index;
  int r = find_entry(k, entry, kKeyFileMustBeRebuilt, &page, &index);
  if (r != 0) return r;
  bool leftmost = false;
  int count = 0;
  if ((r = leaf_place(k, page, &leftmost, &count)) != 0) return r;
  const bool was_first = leftmost && index == 0;
  const bool was_last = page == k.header.last_leaf && index + 1 == count;
  ++k.changes;
  KeyHeader saved = k.header;
  if ((r = key_begin_batch(k)) == 0) r = remove_from(k, page, 1, index);
  if (r == 0) {
    --k.header.entries;
    if (k.header.entries == 0) {
      k.header.first_record = k.header.last_record = 0;
    } else {
      if (was_first) r = reread_bound(k, false);
      if (r == 0 && was_last) r = reread_bound(k, true);
    }
  }
  return finish_change(k, saved, r);
}

int key_entry_at_position(KeyControlBlock& k, uint32_t page, uint16_t index, uint8_t* entry) {
  int r = 0;
  const uint8_t* p = key_view_page(k, page, &r);
  if (p == nullptr) return r;
  if (index >= page_count(p)) return kRecordNotAvailable;
  std::memcpy(entry, p + kKeyPageHeader + size_t(index) * k.header.entry_size, k.header.entry_size);
  return 0;
}

int key_neighbour_position(KeyControlBlock& k, int direction, uint32_t* page, uint16_t* index) {
  int r = 0;
  const uint8_t* p = key_view_page(k, *page, &r);
  if (p == nullptr) return r;
  const int n = page_count(p);
  const bool forward = direction > 0;
  if (forward && *index + 1 < n) {
    ++*index;
    return 0;
  }
  if (!forward && *index > 0 && n > 0) {
    *index = uint16_t(std::min<int>(*index, n) - 1);
    return 0;
  }
  // The next leaf in the direction that holds an entry (empty leaves are passed over).
  auto neighbour = [forward](const uint8_t* page_bytes) {
    return forward ? page_right(page_bytes) : page_left(page_bytes);
  };
  for (uint32_t to = neighbour(p); to != 0; to = neighbour(p)) {
    if (walk_step(k) != 0) return kKeyFileMustBeRebuilt;
    if ((p = key_view_page(k, to, &r)) == nullptr) return r;
    if (page_count(p) > 0) {
      *page = to;
      *index = forward ? 0 : uint16_t(page_count(p) - 1);
      return 0;
    }
  }
  return kRecordNotAvailable;
}

int key_end_position(KeyControlBlock& k, bool last, uint32_t* page, uint16_t* index) {
  k.visits = 0;
  KeyPageBytes p;
  if (last) {
    int r = key_read_page(k, k.header.last_leaf, p.data());
    if (r != 0) return r;
    *page = k.header.last_leaf;
    if (page_count(p.data()) == 0) return kRecordNotAvailable;
    *index = uint16_t(page_count(p.data()) - 1);
    return 0;
  }
  uint32_t pno = k.header.root;
  for (int level = k.header.depth; level > 1; --level) {
    if (walk_step(k) != 0) return kKeyFileMustBeRebuilt;
    int r = key_read_page(k, pno, p.data());
    if (r != 0) return r;
    if (page_count(p.data()) == 0) return kKeyFileMustBeRebuilt;
    pno = get_u32(slot(p.data(), k, 0));
  }
  int r = key_read_page(k, pno, p.data());
  if (r != 0) return r;
  if (page_count(p.data()) == 0) return kRecordNotAvailable;
  *page = pno;
  *index = 0;
  return 0;
}

int key_nth_entry(KeyControlBlock& k, uint32_t position, uint8_t* entry) {
  if (position < 1 || position > k.header.entries) return kRecordNotFound;
  uint32_t page;
  uint16_t index;
  int r = key_end_position(k, false, &page, &index);
  if (r == kRecordNotAvailable) return kRecordNotFound;
  if (r != 0) return r;
  KeyPageBytes p;
  uint32_t before = 0;
  for (;;) {
    if (walk_step(k) != 0) return kKeyFileMustBeRebuilt;
    r = key_read_page(k, page, p.data());
    if (r != 0) return r;
    uint32_t n = page_count(p.data());
    if (position <= before + n) {
      std::memcpy(entry, slot(p.data(), k, int(position - before - 1)), k.header.entry_size);
      return 0;
    }
    before += n;
    page = page_right(p.data());
    if (page == 0) return kRecordNotFound;
  }
}

int key_entry_rank(KeyControlBlock& k, const uint8_t* entry, uint32_t* position) {
  uint32_t page;
  uint16_t index;
  int r = find_entry(k, entry, kRecordNotFound, &page, &index);
  if (r != 0) return r;
  k.visits = 0;
  uint32_t count = index;
  KeyPageBytes p;
  r = key_read_page(k, page, p.data());
  if (r != 0) return r;
  for (uint32_t prev = page_left(p.data()); prev != 0; prev = page_left(p.data())) {
    if (walk_step(k) != 0) return kKeyFileMustBeRebuilt;
    r = key_read_page(k, prev, p.data());
    if (r != 0) return r;
    count += page_count(p.data());
  }
  *position = count + 1;
  return 0;
}

// key_search for the first step after SET or RESET, when the entry asked for lies inside the leaf
// of the last position read and the tree has not changed since (a list that pages on from its
// last line): that leaf alone is searched, with the same answer as a search from the root. False
// when the entry may lie outside it; nothing is changed then.
bool search_position_leaf(KeyControlBlock& k, const uint8_t* key, uint32_t record, KeySearch* result,
                          uint32_t* page_out, uint16_t* index_out) {
  if (k.shared || !k.position_valid || k.position_changes != k.changes || k.header.entries == 0) return false;
  int r = 0;
  uint8_t* p = const_cast<uint8_t*>(key_view_page(k, k.position_page, &r));
  if (p == nullptr) return false;
  const int n = page_count(p);
  if (n == 0) return false;
  // As in key_search's leaf: the first entry not below (key, record).
  const SearchTarget target{k, key, record, record == 0};
  auto at_or_after = [&](int i) { return target.at_or_after(slot(p, k, i)); };
  // The leaf's first entry below it and its last one not: the answer is in between.
  if (at_or_after(0) || !at_or_after(n - 1)) return false;
  const int j = first_where(n, at_or_after);
  *result = target.found_at(slot(p, k, j));
  *page_out = k.position_page;
  *index_out = uint16_t(j);
  k.visits = 0;
  return true;
}

}  // namespace tolveca
