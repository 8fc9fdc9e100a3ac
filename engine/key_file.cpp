// The key B-tree: search, insertion with neighbour shifts and splits, deletion with the free page
// list, positions in key order; and the key layer that the data layer and dispatcher call.
#include "engine/key_file.h"

#include <cstring>

#include "engine/errors.h"
#include "engine/key_layer.h"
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

int key_remove(KeyControlBlock& k, const uint8_t* entry) {
  k.probe_valid = false;
  KeySearch found;
  uint32_t page;
  uint16_t index;
  int r = key_search(k, entry + 4, get_u32(entry), false, &found, &page, &index);
  if (r != 0) return r;
  if (found != KeySearch::kFound) return kKeyFileMustBeRebuilt;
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
  int n = page_count(p);
  if (direction > 0) {
    if (*index + 1 < n) {
      ++*index;
      return 0;
    }
    for (uint32_t next = page_right(p); next != 0; next = page_right(p)) {
      if (walk_step(k) != 0) return kKeyFileMustBeRebuilt;
      if ((p = key_view_page(k, next, &r)) == nullptr) return r;
      if (page_count(p) > 0) {
        *page = next;
        *index = 0;
        return 0;
      }
    }
    return kRecordNotAvailable;
  }
  if (*index > 0 && n > 0) {
    *index = uint16_t(std::min<int>(*index, n) - 1);
    return 0;
  }
  for (uint32_t prev = page_left(p); prev != 0; prev = page_left(p)) {
    if (walk_step(k) != 0) return kKeyFileMustBeRebuilt;
    if ((p = key_view_page(k, prev, &r)) == nullptr) return r;
    if (page_count(p) > 0) {
      *page = prev;
      *index = uint16_t(page_count(p) - 1);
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
  KeySearch found;
  uint32_t page;
  uint16_t index;
  int r = key_search(k, entry + 4, get_u32(entry), false, &found, &page, &index);
  if (r != 0) return r;
  if (found != KeySearch::kFound) return kRecordNotFound;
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

// ---- The key layer -------------------------------------------------------------------------

namespace {

bool is_key(const KeyDescriptor& d) { return (d.flags & (kKeyIndex | kKeyDynamic)) == 0; }
bool is_open(const KeyControlBlock* k) { return k != nullptr && k->handle != kNoHandle; }
bool is_optional(const KeyControlBlock& k) { return (k.declared_type & kKeyTypeNotOptional) == 0; }
bool is_unique(const KeyControlBlock& k) { return (k.declared_type & kKeyTypeDuplicates) == 0; }

// The one place a key control block is freed: its file closed, a dynamic index's temporary file
// deleted with it when asked.
void free_block(KeyDescriptor& d, bool delete_dynamic_file) {
  KeyControlBlock* k = d.control_block;
  if (k == nullptr) return;
  key_file_close(*k);
  if (delete_dynamic_file && (d.flags & kKeyDynamic) && !k->path.empty()) dos_delete(k->path);
  delete k;
  d.control_block = nullptr;
}

void free_blocks(FileDescriptor& file) {
  for (KeyDescriptor* d : file.keys()) free_block(*d, false);
}

// Allocates and sets up the control blocks of every key; 75 or 88 from the components.
int allocate_blocks(FileControlBlock& fcb, FileDescriptor& file) {
  int number = 0;
  for (KeyDescriptor* d : file.keys()) {
    ++number;
    if (d->control_block == nullptr) d->control_block = new KeyControlBlock;
    KeyControlBlock& k = *d->control_block;
    // position_view reads the block as its front.
    if (static_cast<void*>(static_cast<KeyReadPath*>(&k)) != static_cast<void*>(&k)) std::abort();
    k.descriptor = d;
    k.number = uint8_t(number);
    k.name = std::string(d->name_text());
    k.declared_type = key_type_for_flags(d->flags);
    k.open_mode = fcb.open_mode;
    k.path = key_file_path(fcb.path, file, number);
    int r = resolve_key_components(fcb.fields, d->component_list(), k);
    if (r != 0) return r;
    key_layout(k);
  }
  return 0;
}

int refresh(KeyControlBlock& k) { return key_refresh(k); }

struct EntryBuffer {
  uint8_t bytes[kMaxKeyLength + 4];
};

}  // namespace

std::string key_file_path(std::string_view data_path, const FileDescriptor& file, int key_number) {
  if (key_number < 1 || key_number > file.key_count) return {};
  const KeyDescriptor* d = file.key_table[key_number - 1];
  if (d->flags & kKeyDynamic) return d->control_block != nullptr ? d->control_block->path : "";
  return dos_with_extension(data_path, key_file_extension((d->flags & kKeyIndex) != 0, key_number));
}

int keys_open(FileControlBlock& fcb, FileDescriptor& file, bool repair) {
  int r = allocate_blocks(fcb, file);
  if (r == kInvalidKeyLength) engine_fatal_stop(kInvalidKeyLength);
  for (KeyDescriptor* d : file.keys()) {
    if (r != 0) break;
    if (!is_key(*d)) continue;
    r = key_file_open(*d->control_block);
    if (repair && (r == kKeyFileMustBeRebuilt || r == kInvalidKeyFile)) {
      key_file_close(*d->control_block);
      r = key_file_create(*d->control_block);
    }
  }
  if (r != 0) free_blocks(file);
  return r;
}

int key_open_index(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key) {
  KeyControlBlock* k = key.control_block;
  if (k == nullptr) return kInvalidKeyFile;
  if (is_open(k)) return 0;
  if (k->path.empty()) return kInvalidKeyFile;
  return key_file_open(*k) == 0 ? 0 : kInvalidKeyFile;
}

void keys_close(FileControlBlock& fcb, FileDescriptor& file) {
  for (KeyDescriptor* d : file.keys()) free_block(*d, true);
}

int keys_create(FileControlBlock& fcb, FileDescriptor& file) {
  int r = allocate_blocks(fcb, file);
  if (r == kInvalidKeyLength) engine_fatal_stop(kInvalidKeyLength);
  for (KeyDescriptor* d : file.keys()) {
    if (r != 0) break;
    if (d->flags & kKeyDynamic) continue;
    if (is_key(*d)) {
      r = key_file_create(*d->control_block);
    } else {
      // An INDEX has no file until BUILD makes one, so that a sequence over it gives 38 rather
      // than an empty walk; the index of the file this one replaces would name its old records.
      dos_delete(d->control_block->path);
    }
  }
  if (r != 0) free_blocks(file);
  return r;
}

int keys_empty(FileControlBlock& fcb, FileDescriptor& file) {
  for (KeyDescriptor* d : file.keys()) {
    KeyControlBlock* k = d->control_block;
    if (!is_open(k)) continue;
    int r = key_file_initialise(*k);
    if (r != 0) return r;
    k->current_entry.clear();
    k->flags = 0;
  }
  return 0;
}

void keys_note_current(FileControlBlock& fcb, FileDescriptor& file, const uint8_t* record,
                       uint32_t record_number) {
  for (KeyDescriptor* d : file.keys()) {
    KeyControlBlock* k = d->control_block;
    if (k == nullptr) continue;
    k->current_entry.resize(k->key_length + 4u);
    bool has = make_key_entry(*k, record, record_number, k->current_entry.data());
    if (!has && is_optional(*k))
      k->flags |= kKeyNoEntry;
    else
      k->flags &= uint8_t(~kKeyNoEntry);
  }
}

void keys_forget_current(FileControlBlock& fcb, FileDescriptor& file) {
  for (KeyDescriptor* d : file.keys()) {
    KeyControlBlock* k = d->control_block;
    if (k == nullptr) continue;
    k->current_entry.clear();
    k->flags &= uint8_t(~kKeyNoEntry);
  }
}

namespace {

bool current_has_entry(const KeyControlBlock& k) {
  return !k.current_entry.empty() && !(k.flags & kKeyNoEntry);
}

// 40 when the value of `record` in the key is already there (the current record's own value
// skipped when exclude_own).
int check_one(KeyControlBlock& k, const uint8_t* record, bool exclude_own) {
  EntryBuffer e;
  bool has = make_key_entry(k, record, 0, e.bytes);
  if (!has && is_optional(k)) return 0;
  if (exclude_own && !k.current_entry.empty() &&
      std::memcmp(k.current_entry.data() + 4, e.bytes + 4, k.key_length) == 0)
    return 0;
  int r = refresh(k);
  if (r != 0) return r;
  KeySearch found;
  uint32_t page;
  uint16_t index;
  r = key_search(k, e.bytes + 4, 0, true, &found, &page, &index);
  if (r != 0) return r;
  if (found == KeySearch::kFound) return kCreatesDuplicateKey;
  k.probe_key.assign(e.bytes + 4, e.bytes + 4 + k.key_length);
  k.probe_page = page;
  k.probe_index = index;
  k.probe_changes = k.changes;
  k.probe_valid = true;
  return 0;
}

}  // namespace

int keys_check_unique(FileControlBlock& fcb, FileDescriptor& file, const uint8_t* record,
                      bool exclude_own) {
  for (KeyDescriptor* d : file.keys()) {
    KeyControlBlock* k = d->control_block;
    if (!is_key(*d) || !is_open(k) || !is_unique(*k)) continue;
    int r = check_one(*k, record, exclude_own);
    if (r != 0) return r;
  }
  return 0;
}

int key_duplicate(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key,
                  const uint8_t* record) {
  KeyControlBlock* k = key.control_block;
  if (!is_open(k) || !is_unique(*k)) return 0;
  return check_one(*k, record, (fcb.state & kStateCurrent) != 0);
}

void keys_set_deferred(FileDescriptor& file, bool deferred) {
  for (KeyDescriptor* d : file.keys())
    if (d->control_block != nullptr) d->control_block->deferred = deferred;
}

int keys_write_deferred(FileDescriptor& file) {
  int result = 0;
  for (KeyDescriptor* d : file.keys()) {
    if (d->control_block == nullptr) continue;
    int r = key_write_deferred(*d->control_block);
    if (result == 0) result = r;
  }
  return result;
}

void keys_drop_deferred(FileDescriptor& file) {
  for (KeyDescriptor* d : file.keys())
    if (d->control_block != nullptr) key_drop_deferred(*d->control_block);
}

int keys_add(FileControlBlock& fcb, FileDescriptor& file, const uint8_t* record,
             uint32_t record_number) {
  // Each key's entry is made once: it becomes the current record's entry and is inserted (until
  // an insertion fails; the keys after it only note the entry).
  int result = 0;
  for (KeyDescriptor* d : file.keys()) {
    KeyControlBlock* k = d->control_block;
    if (k == nullptr) continue;
    k->current_entry.resize(k->key_length + 4u);
    const bool has = make_key_entry(*k, record, record_number, k->current_entry.data());
    if (!has && is_optional(*k)) k->flags |= kKeyNoEntry;
    else k->flags &= uint8_t(~kKeyNoEntry);
    if (result != 0 || !is_key(*d) || !is_open(k) || (k->flags & kKeyNoEntry)) continue;
    int r = refresh(*k);
    if (r == 0) r = key_insert(*k, k->current_entry.data());
    result = r;
  }
  return result;
}

namespace {
// Whether the record's entry in k differs from the current record's (keys_put's test).
bool entry_changes(const KeyControlBlock& k, const uint8_t* record, uint32_t record_number) {
  EntryBuffer e;
  bool new_has = make_key_entry(k, record, record_number, e.bytes) || !is_optional(k);
  bool old_has = current_has_entry(k);
  return !(old_has == new_has &&
           (!new_has || std::memcmp(k.current_entry.data(), e.bytes, k.key_length + 4u) == 0));
}
}  // namespace

bool keys_would_change(FileControlBlock& fcb, FileDescriptor& file, const uint8_t* record,
                       uint32_t record_number) {
  for (KeyDescriptor* d : file.keys()) {
    KeyControlBlock* k = d->control_block;
    if (is_key(*d) && is_open(k) && entry_changes(*k, record, record_number)) return true;
  }
  return false;
}

int keys_check_counts(FileControlBlock& fcb, FileDescriptor& file, uint32_t live) {
  for (KeyDescriptor* d : file.keys()) {
    KeyControlBlock* k = d->control_block;
    if (!is_key(*d) || !is_open(k)) continue;
    uint32_t entries = k->header.entries;
    if (is_optional(*k) ? entries > live : entries != live) return kKeyFileMustBeRebuilt;
  }
  return 0;
}

int keys_put(FileControlBlock& fcb, FileDescriptor& file, const uint8_t* record,
             uint32_t record_number, bool* changed) {
  *changed = false;
  int result = 0;
  for (KeyDescriptor* d : file.keys()) {
    KeyControlBlock* k = d->control_block;
    if (!is_key(*d) || !is_open(k)) continue;
    if (!entry_changes(*k, record, record_number)) continue;
    EntryBuffer e;
    bool new_has = make_key_entry(*k, record, record_number, e.bytes) || !is_optional(*k);
    bool old_has = current_has_entry(*k);
    *changed = true;
    int r = refresh(*k);
    if (r == 0 && old_has) r = key_remove(*k, k->current_entry.data());
    if (r == 0 && new_has) r = key_insert(*k, e.bytes);
    if (r != 0) {
      result = r;
      break;
    }
  }
  keys_note_current(fcb, file, record, record_number);
  return result;
}

int keys_delete(FileControlBlock& fcb, FileDescriptor& file, uint32_t record_number) {
  for (KeyDescriptor* d : file.keys()) {
    KeyControlBlock* k = d->control_block;
    if (!is_key(*d) || !is_open(k) || !current_has_entry(*k)) continue;
    std::vector<uint8_t> old = k->current_entry;
    put_u32(old.data(), record_number);
    int r = refresh(*k);
    if (r == 0) r = key_remove(*k, old.data());
    if (r != 0) return r;
  }
  return 0;
}

namespace {

// GET by the key is a read: a sequence under way on this key goes on from the entry read, which
// its next step finds again (the entry's page is not kept for it).
void read_by_key(KeyControlBlock& k, const uint8_t* entry) {
  if (!k.sequence_started) return;
  k.position_valid = false;
  k.last_entry.assign(entry, entry + k.key_length + 4);
}

}  // namespace

int key_find(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key,
             const uint8_t* record, uint32_t* record_number) {
  KeyControlBlock* k = key.control_block;
  if (!is_open(k)) return kInvalidKeyFile;
  int r = refresh(*k);
  if (r != 0) return r;
  EntryBuffer e;
  make_key_entry(*k, record, 0, e.bytes);
  KeySearch found;
  uint32_t page;
  uint16_t index;
  r = key_search(*k, e.bytes + 4, 0, true, &found, &page, &index);
  if (r != 0) return r;
  if (found != KeySearch::kFound) return kRecordNotFound;
  r = key_entry_at_position(*k, page, index, e.bytes);
  if (r != 0) return r == kRecordNotAvailable ? kKeyFileMustBeRebuilt : r;
  read_by_key(*k, e.bytes);
  *record_number = get_u32(e.bytes);
  return 0;
}

int key_entry_at(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key,
                 uint32_t position, uint32_t* record_number) {
  KeyControlBlock* k = key.control_block;
  if (!is_open(k)) return kInvalidKeyFile;
  int r = refresh(*k);
  if (r != 0) return r;
  EntryBuffer e;
  r = key_nth_entry(*k, position, e.bytes);
  if (r != 0) return r;
  read_by_key(*k, e.bytes);
  *record_number = get_u32(e.bytes);
  return 0;
}

uint32_t key_pointer(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key) {
  KeyControlBlock* k = key.control_block;
  if (!is_open(k) || !current_has_entry(*k) || !(fcb.state & kStateCurrent)) return 0;
  if (refresh(*k) != 0) return 0;
  uint32_t position = 0;
  if (key_entry_rank(*k, k->current_entry.data(), &position) != 0) return 0;
  return position;
}

uint32_t key_records(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key) {
  KeyControlBlock* k = key.control_block;
  if (!is_open(k) || refresh(*k) != 0) return 0;
  return k->header.entries;
}

std::string key_position(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key) {
  KeyControlBlock* k = key.control_block;
  if (k == nullptr || !current_has_entry(*k) || !(fcb.state & kStateCurrent)) return {};
  return std::string(reinterpret_cast<const char*>(k->current_entry.data()), k->current_entry.size());
}

bool key_is_open(const KeyDescriptor& key) { return is_open(key.control_block); }

namespace {

// Every SET form: the start is recorded and the marks cleared (both set on an empty key).
int begin_set(KeyControlBlock& k) {
  int r = refresh(k);
  if (r != 0) return r;
  k.sequence_set = true;
  k.sequence_started = false;
  k.start_from_end = false;
  k.last_entry.clear();
  k.flags &= uint8_t(~(kKeyAtBeginning | kKeyAtEnd));
  if (k.header.entries == 0) k.flags |= kKeyAtBeginning | kKeyAtEnd;
  return 0;
}

}  // namespace

int key_set_first(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key) {
  KeyControlBlock* k = key.control_block;
  if (!is_open(k)) return kInvalidKeyFile;
  int r = begin_set(*k);
  k->start_from_end = true;
  return r;
}

int key_set_value(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key,
                  KeyDescriptor& start_key, const uint8_t* record, uint32_t record_number) {
  KeyControlBlock* k = key.control_block;
  KeyControlBlock* s = start_key.control_block;
  if (!is_open(k) || s == nullptr) return kInvalidKeyFile;
  int r = begin_set(*k);
  if (r != 0) return r;
  EntryBuffer e;
  make_key_entry(*s, record, record_number, e.bytes);
  k->start_entry.assign(k->key_length + 4u, 0);
  std::memcpy(k->start_entry.data(), e.bytes, 4 + std::min(k->key_length, s->key_length));
  return 0;
}

int key_set_entry(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key,
                  std::string_view entry) {
  KeyControlBlock* k = key.control_block;
  if (!is_open(k)) return kInvalidKeyFile;
  int r = begin_set(*k);
  if (r != 0) return r;
  // A text shorter than an entry is taken with zero bytes after it.
  k->start_entry.assign(k->key_length + 4u, 0);
  std::memcpy(k->start_entry.data(), entry.data(), std::min(entry.size(), k->start_entry.size()));
  return 0;
}

int key_set_position(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key,
                     uint32_t position) {
  KeyControlBlock* k = key.control_block;
  if (!is_open(k)) return kInvalidKeyFile;
  int r = begin_set(*k);
  if (r != 0) return r;
  if (position < 1) position = 1;
  k->start_entry.assign(k->key_length + 4u, 0);
  r = key_nth_entry(*k, position, k->start_entry.data());
  if (r == kRecordNotFound) {
    // Beyond the last entry: the first NEXT runs out at once, PREVIOUS starts at the last entry.
    std::memset(k->start_entry.data(), 0xFF, k->start_entry.size());
    return 0;
  }
  return r;
}

namespace {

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

}  // namespace

int key_step(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key, int direction,
             uint32_t* record_number) {
  KeyControlBlock* k = key.control_block;
  if (!is_open(k)) return kInvalidKeyFile;
  if (!k->sequence_set) return kRecordNotAvailable;
  int r = refresh(*k);
  if (r != 0) return r;
  bool forward = direction > 0;
  uint32_t page = 0;
  uint16_t index = 0;
  KeySearch found;
  if (!k->sequence_started) {
    k->sequence_started = true;
    if (k->start_from_end) {
      r = key_end_position(*k, !forward, &page, &index);
    } else {
      const uint8_t* s = k->start_entry.data();
      uint32_t rec = get_u32(s);
      const uint32_t from = forward || rec != 0 ? rec : UINT32_MAX;
      if (!search_position_leaf(*k, s + 4, from, &found, &page, &index))
        r = key_search(*k, s + 4, from, false, &found, &page, &index);
      if (forward) {
        if (r == 0 && found == KeySearch::kPastEnd) r = kRecordNotAvailable;
      } else {
        if (r == 0 && found != KeySearch::kFound) r = key_neighbour_position(*k, -1, &page, &index);
      }
    }
  } else if (k->last_entry.empty()) {
    r = kRecordNotAvailable;
  } else if (k->shared || !k->position_valid || k->position_changes != k->changes) {
    // The tree may have changed since the last step: find the last entry read again.
    const uint8_t* last = k->last_entry.data();
    r = key_search(*k, last + 4, get_u32(last), false, &found, &page, &index);
    if (r == 0) {
      if (found == KeySearch::kFound || !forward)
        r = key_neighbour_position(*k, direction, &page, &index);
      else if (found == KeySearch::kPastEnd)
        r = kRecordNotAvailable;
    }
  } else {
    page = k->position_page;
    index = k->position_entry;
    k->visits = 0;
    r = key_neighbour_position(*k, direction, &page, &index);
  }
  EntryBuffer e;
  if (r == 0) r = key_entry_at_position(*k, page, index, e.bytes);
  if (r == kRecordNotAvailable) {
    k->flags |= forward ? kKeyAtEnd : kKeyAtBeginning;
    return kRecordNotAvailable;
  }
  if (r != 0) return r;
  // Every step moves strictly on in key order. One that does not (a page chain that loops back,
  // an entry out of order) shows a damaged key file: 46, never an endless walk.
  if (!k->last_entry.empty()) {
    int c = compare_key_entries(*k, e.bytes, k->last_entry.data());
    if (forward ? c <= 0 : c >= 0) return kKeyFileMustBeRebuilt;
  }
  k->position_page = page;
  k->position_entry = index;
  k->position_valid = true;
  k->position_changes = k->changes;
  k->last_entry.assign(e.bytes, e.bytes + k->key_length + 4);
  uint32_t rec = get_u32(e.bytes);
  if (forward && rec == k->header.last_record) k->flags |= kKeyAtEnd;
  if (!forward && rec == k->header.first_record) k->flags |= kKeyAtBeginning;
  *record_number = rec;
  return 0;
}

bool key_end_mark(const KeyDescriptor& key) {
  return key.control_block != nullptr && (key.control_block->flags & kKeyAtEnd);
}
bool key_beginning_mark(const KeyDescriptor& key) {
  return key.control_block != nullptr && (key.control_block->flags & kKeyAtBeginning);
}

}  // namespace tolveca
