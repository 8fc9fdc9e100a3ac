// Key file checker: see key_check.h.
#include "engine/key_check.h"

#include <cstring>
#include <set>

#include "engine/errors.h"

namespace tolveca {

using namespace platform;

namespace {

// Walks a key file level by level from the root, collecting each level's child pages as the list
// for the next, then follows the free list and accounts for the remaining pages. The header must
// decode and pass its layout tests first, since entry offsets and page limits come from it. Faults
// that would make further reading unreliable end the walk early, while others are noted and the
// walk goes on. All findings gather in the shared report, so its counts cover just the part
// reached.
struct Checker {
  const KeyControlBlock& kcb;
  KeyCheckReport& report;
  KeyHeader header;
  int64_t file_pages = 0;

  void problem(const std::string& text) {
    // Texts past the 200th are dropped, which bounds the report on a badly damaged file; ok() is
    // false by then anyway.
    if (report.problems.size() < 200) report.problems.push_back(text);
  }

  // Reads a page from the file; false (with a problem noted) when it cannot be read whole.
  bool read(uint32_t page, uint8_t* out) {
    // Page 0 is the header's place, so page numbers start at 1. The upper bound comes from the
    // decoded header, which must therefore be set before the first call.
    if (page < 1 || page > header.highest_page) {
      problem("page " + std::to_string(page) + " outside 1.." + std::to_string(header.highest_page));
      return false;
    }
    size_t moved = 0;
    DosError e = dos_seek(kcb.handle, int64_t(page) * kPageSize, 0, nullptr);
    if (e == DosError::kOk) e = dos_read(kcb.handle, out, kPageSize, &moved);
    if (e != DosError::kOk || moved != kPageSize) {
      problem("page " + std::to_string(page) + " cannot be read whole");
      return false;
    }
    return true;
  }

  int compare_keys(const uint8_t* a, const uint8_t* b) const { return compare_key_bytes(kcb, a, b); }
};

}  // namespace

// Discards whatever the report held and moves the file position of the control block's handle.
int check_key_file(const KeyControlBlock& kcb, KeyCheckReport* out) {
  *out = KeyCheckReport{};
  Checker c{kcb, *out, {}, 0};
  uint8_t head[kKeyHeaderSize];
  size_t moved = 0;
  DosError e = dos_seek(kcb.handle, 0, 0, nullptr);
  if (e == DosError::kOk) e = dos_read(kcb.handle, head, sizeof head, &moved);
  if (e != DosError::kOk) return dos_error_code(e);
  // A file too short for a header counts as a finding, not a DOS error, so the result is 0.
  if (moved != sizeof head) {
    c.problem("header cannot be read whole");
    return 0;
  }
  KeyHeader& h = c.header;
  h = decode_key_header(head);
  // An entry is a 4-byte number (record in a leaf, child page above) followed by the key: a key
  // length of 10 gives entries of 14 bytes.
  const size_t es = size_t(kcb.key_length) + 4;
  if (h.entry_size != es) c.problem("entry size " + std::to_string(h.entry_size) + ", expected " + std::to_string(es));
  if (h.per_page != kKeyPageRoom / es) c.problem("entries per page " + std::to_string(h.per_page));
  if (h.components != kcb.components.size()) c.problem("component count " + std::to_string(h.components));
  if (h.type != kcb.declared_type) c.problem("key type " + std::to_string(h.type));
  // Every slot offset below uses es and per_page, so a disagreement here would turn the page
  // checks into noise.
  if (!c.report.problems.empty()) return 0;
  if (h.highest_page < 1 || h.root < 1 || h.root > h.highest_page || h.depth < 1 || h.depth > 64) {
    c.problem("header root/highest/depth out of range");
    return 0;
  }
  int64_t size = 0;
  dos_file_size(kcb.handle, &size);
  if (size < int64_t(h.highest_page + 1) * int64_t(kPageSize))
    c.problem("file of " + std::to_string(size) + " bytes is shorter than its highest page");

  std::set<uint32_t> seen;
  std::vector<uint32_t> level_pages{h.root};
  // Runs parallel to level_pages; the root's expected parent is 0.
  std::vector<uint32_t> level_parents{0};
  std::vector<uint8_t> previous_entry;
  uint32_t first_record = 0, last_record = 0, last_leaf = 0;
  KeyPageBytes page, child;
  for (int level = h.depth; level >= 1; --level) {
    std::vector<uint32_t> next_pages, next_parents;
    for (size_t i = 0; i < level_pages.size(); ++i) {
      uint32_t pno = level_pages[i];
      std::string where = "page " + std::to_string(pno) + " (level " + std::to_string(level) + ")";
      // Stopping at a repeat also bounds the walk, as no page is expanded twice.
      if (!seen.insert(pno).second) {
        c.problem(where + " reached twice");
        return 0;
      }
      if (!c.read(pno, page.data())) return 0;
      ++out->tree_pages;
      uint32_t n = page_count(page.data());
      // Past this test, all n entries lie within the page.
      if (n > h.per_page) {
        c.problem(where + " holds " + std::to_string(n) + " entries");
        return 0;
      }
      if (n == 0 && !(pno == h.root && h.entries == 0 && level == 1)) c.problem(where + " is empty");
      if (page_parent(page.data()) != level_parents[i])
        c.problem(where + " names parent " + std::to_string(page_parent(page.data())) + ", not " +
                  std::to_string(level_parents[i]));
      // The expected chain is the order in which the parents listed the pages: for 4, 7, 9, page 7
      // must name 4 and 9, and the outer two must name 0 on their open sides.
      uint32_t want_left = i > 0 ? level_pages[i - 1] : 0;
      uint32_t want_right = i + 1 < level_pages.size() ? level_pages[i + 1] : 0;
      if (page_left(page.data()) != want_left) c.problem(where + " has a wrong left neighbour");
      // The right neighbour of a level's last page reached through the parents must be 0.
      if (page_right(page.data()) != want_right) c.problem(where + " has a wrong right neighbour");
      for (size_t b = kKeyPageHeader + n * es; b < kPageSize; ++b)
        if (page[b] != 0) {
          c.problem(where + " has bytes in its unused space");
          break;
        }
      for (uint32_t j = 0; j < n; ++j) {
        const uint8_t* e = page.data() + kKeyPageHeader + j * es;
        if (level > 1) {
          uint32_t cp = get_u32(e);
          next_pages.push_back(cp);
          next_parents.push_back(pno);
          if (cp < 1 || cp > h.highest_page) {
            c.problem(where + " points to page " + std::to_string(cp));
            return 0;
          }
          // The child goes into its own buffer because e still points into page.
          if (!c.read(cp, child.data())) return 0;
          uint32_t cn = page_count(child.data());
          // This also keeps cn - 1 from wrapping at zero.
          if (cn == 0 || cn > h.per_page) continue;  // reported when the child is visited
          const uint8_t* last = child.data() + kKeyPageHeader + (cn - 1) * es;
          // The bytes must match exactly, whatever the collating sequence, as separators are
          // copied from the child's last entry.
          if (std::memcmp(last + 4, e + 4, kcb.key_length) != 0)
            c.problem(where + " entry " + std::to_string(j) + " is not the highest key of page " +
                      std::to_string(cp));
        } else {
          // previous_entry survives from leaf to leaf, so order is checked across page boundaries
          // too. Equal keys pass if the record number rises; an identical entry is reported.
          if (!previous_entry.empty() && compare_key_entries(kcb, previous_entry.data(), e) >= 0)
            c.problem(where + " entry " + std::to_string(j) + " is out of order");
          previous_entry.assign(e, e + es);
          if (out->entries == 0) first_record = get_u32(e);
          last_record = get_u32(e);
          ++out->entries;
        }
      }
      if (level == 1) last_leaf = pno;
    }
    // Below the leaves nothing was collected, but the loop has ended by then.
    level_pages.swap(next_pages);
    level_parents.swap(next_parents);
  }
  if (out->entries != h.entries)
    c.problem("header counts " + std::to_string(h.entries) + " entries, leaves hold " + std::to_string(out->entries));
  // An empty key leaves both record numbers at 0, the values key_remove stores when the last entry
  // goes.
  if (h.first_record != first_record) c.problem("header first record " + std::to_string(h.first_record) + ", leaves " + std::to_string(first_record));
  if (h.last_record != last_record) c.problem("header last record " + std::to_string(h.last_record) + ", leaves " + std::to_string(last_record));
  if (h.last_leaf != last_leaf) c.problem("header last leaf " + std::to_string(h.last_leaf) + ", tree " + std::to_string(last_leaf));

  std::set<uint32_t> free_seen;
  // Free pages are chained through their right-neighbour field, with 0 as the end.
  for (uint32_t f = h.free_list; f != 0;) {
    if (f > h.highest_page) {
      c.problem("free list names page " + std::to_string(f));
      break;
    }
    if (seen.count(f)) {
      c.problem("free page " + std::to_string(f) + " is in the tree");
      break;
    }
    if (!free_seen.insert(f).second) {
      c.problem("free list loops at page " + std::to_string(f));
      break;
    }
    if (!c.read(f, page.data())) break;
    ++out->free_pages;
    f = page_right(page.data());
  }
  // A free list abandoned above leaves its later pages unseen, so one of them may be reported here
  // as well. Only the lowest such page is named.
  for (uint32_t p = 1; p <= h.highest_page; ++p)
    if (!seen.count(p) && !free_seen.count(p)) {
      c.problem("page " + std::to_string(p) + " is neither in the tree nor free");
      break;
    }
  return 0;
}

}  // namespace tolveca
