// Key files: one B-tree of 512-byte pages per KEY or INDEX of a data file.
//
// File layout (all numbers little-endian):
//
//   page 0     header, 35 bytes, the rest of the page zero:
//                0  u32 root page            16 u32 record of the last entry in key order
//                4  u32 number of entries    20 u32 record of the first entry in key order
//                8  u32 highest page in use  24 u32 first page of the free page list (0 none)
//               12  u32 last leaf page       28 u8  key type (kKeyType* bits)
//               29  u8  entries per page (499 / entry size)    30 u8 number of components
//               31  u16 entry size (key length + 4)             33 u16 depth (1: the root is a leaf)
//   page n     at n * 512: u8 entry count, u32 right neighbour (in a free page: the next free
//              page), u32 left neighbour, u32 parent (0 for the root), then the entries; unused
//              entry space is zero.
//
// An entry is a u32 followed by the key bytes. In a leaf the u32 is a record number; in an upper
// page it is a child page and the key bytes are the highest key of that child's subtree. Leaves are
// ordered by key bytes, then by record number; the key bytes are encoded so that an unsigned byte
// comparison (or, with a collating sequence, a comparison of collation ranks) gives value order:
//
//   STRING, GROUP  the bytes; in a NOCASE key lower-case letters become their upper-case partners
//   BYTE           the byte
//   SHORT, LONG    most significant byte first, sign bit inverted
//   REAL           the IEEE double's bytes most significant first; negative: every bit inverted,
//                  otherwise the sign bit
//   DECIMAL        the packed bytes; negative (top bit of byte 0): every bit inverted, otherwise the
//                  top bit set
//
// Every level is a chain of pages linked left and right. Insertion into a full page first moves an
// entry into a neighbour with room, and only then splits; a page that becomes empty is unlinked,
// removed from its parent and pushed on the free page list, which the next allocation pops. Pages
// are never merged. Every walk counts the pages it visits: more visits than the file has pages, a
// page number outside the file, an entry count above entries per page or a page that cannot be read
// whole gives 46, never a loop.
//
// Page caching: the header and the root page always live in the control block. A key file opened
// deny-write or deny-all (nobody else can change it) also caches the other pages it reads and
// writes (write-through). A shared one (deny-none, deny-read) re-reads the header and root at the
// start of an operation; one whose data file was opened for writing deny-none caches its pages too,
// and keeps them, with header and root, for as long as the data file's header shows no change by
// another program (the data layer marks the key stale otherwise, and the next operation starts over).
#pragma once
#include <array>
#include <cstring>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/descriptors.h"
#include "engine/file_control_block.h"
#include "engine/key_read_path.h"
#include "platform/dos_file.h"

namespace tolveca {

inline constexpr size_t kKeyHeaderSize = 35;
inline constexpr size_t kKeyPageHeader = 13;   // count, right, left, parent
inline constexpr size_t kKeyPageRoom = 499;    // bytes for entries in a page
inline constexpr size_t kMaxKeyLength = 245;

// Key type byte of the key file header (the same bits as the data file's key descriptor).
inline constexpr uint8_t kKeyTypeIndex = 0x01;
inline constexpr uint8_t kKeyTypeDuplicates = 0x10;
inline constexpr uint8_t kKeyTypeNoCase = 0x20;
inline constexpr uint8_t kKeyTypeNotOptional = 0x40;

// KeyControlBlock::flags.
inline constexpr uint8_t kKeyAtBeginning = 0x01;  // beginning of the key sequence reached (BOF)
inline constexpr uint8_t kKeyAtEnd = 0x02;        // end reached (EOF)
inline constexpr uint8_t kKeyRebuild = 0x04;      // BUILD or PACK must rebuild it
// kKeyNoEntry (0x08, the current record has no entry) is in engine/key_read_path.h.

struct KeyHeader {
  uint32_t root = 1;
  uint32_t entries = 0;
  uint32_t highest_page = 1;
  uint32_t last_leaf = 1;
  uint32_t last_record = 0;
  uint32_t first_record = 0;
  uint32_t free_list = 0;
  uint8_t type = 0;
  uint8_t per_page = 0;
  uint8_t components = 0;
  uint16_t entry_size = 0;
  uint16_t depth = 1;
};

void encode_key_header(const KeyHeader& h, uint8_t* out35);
KeyHeader decode_key_header(const uint8_t* in35);

// One component of a key, resolved from the field table: field type (kField* code), offset in the
// record and size in bytes.
struct KeyComponent {
  uint8_t type = kFieldString;
  uint16_t offset = 0;
  uint16_t size = 0;
};

using KeyPageBytes = std::array<uint8_t, kPageSize>;

// The pages of a key file kept in memory, found by page number (pages are numbered densely from
// 1, so a table indexed by number finds one without hashing). Each page is marked when it is used;
// victim() is the CLOCK rule's choice of a page to give up: the hand goes round the page numbers,
// clearing the marks it passes, and stops at the first cached page without one.
class KeyPageCache {
 public:
  KeyPageBytes* find(uint32_t page) {
    if (page >= slots_.size() || !slots_[page]) return nullptr;
    used_[page] = 1;
    return slots_[page].get();
  }
  KeyPageBytes& operator[](uint32_t page) {
    grow(page);
    if (!slots_[page]) {
      slots_[page] = std::make_unique<KeyPageBytes>();
      ++count_;
    }
    used_[page] = 1;
    return *slots_[page];
  }
  void erase(uint32_t page) {
    if (page < slots_.size() && slots_[page]) {
      slots_[page].reset();
      used_[page] = 0;
      --count_;
    }
  }
  void clear() {
    slots_.clear();
    used_.clear();
    count_ = 0;
    hand_ = 0;
  }
  size_t size() const { return count_; }
  // Takes `image` as the page's bytes; the buffer the page had (or null) goes back in `image`.
  void adopt(uint32_t page, std::unique_ptr<KeyPageBytes>& image) {
    grow(page);
    if (!slots_[page]) ++count_;
    slots_[page].swap(image);
    if (!slots_[page]) --count_;
    used_[page] = slots_[page] ? 1 : 0;
  }
  // The page to give up next (the cache must not be empty).
  uint32_t victim() {
    for (;;) {
      if (hand_ >= slots_.size()) hand_ = 0;
      uint32_t page = uint32_t(hand_++);
      if (!slots_[page]) continue;
      if (used_[page]) {
        used_[page] = 0;
        continue;
      }
      return page;
    }
  }

 private:
  void grow(uint32_t page) {
    if (page < slots_.size()) return;
    slots_.resize(size_t(page) + page / 2 + 16);
    used_.resize(slots_.size(), 0);
  }
  std::vector<std::unique_ptr<KeyPageBytes>> slots_;
  std::vector<uint8_t> used_;
  size_t count_ = 0;
  size_t hand_ = 0;
};

// The pages one insertion or removal changes, each held once as its changed image. An operation
// touches a handful of pages, so a short list searched in order finds them; the buffers are kept
// from one operation to the next.
class KeyPendingPages {
 public:
  KeyPageBytes* find(uint32_t page) {
    for (size_t i = 0; i < used_; ++i)
      if (pages_[i] == page) return images_[i].get();
    return nullptr;
  }
  // A new image for a page not yet in the list.
  KeyPageBytes& add(uint32_t page) {
    if (used_ == pages_.size()) {
      pages_.push_back(0);
      images_.emplace_back();
    }
    if (!images_[used_]) images_[used_] = std::make_unique<KeyPageBytes>();
    pages_[used_] = page;
    return *images_[used_++];
  }
  bool empty() const { return used_ == 0; }
  size_t size() const { return used_; }
  uint32_t page(size_t i) const { return pages_[i]; }
  std::unique_ptr<KeyPageBytes>& image(size_t i) { return images_[i]; }
  // Puts the list in page order (the order the pages are written in).
  void sort() {
    for (size_t i = 1; i < used_; ++i)
      for (size_t j = i; j > 0 && pages_[j - 1] > pages_[j]; --j) {
        std::swap(pages_[j - 1], pages_[j]);
        images_[j - 1].swap(images_[j]);
      }
  }
  void clear() { used_ = 0; }

 private:
  std::vector<uint32_t> pages_;
  std::vector<std::unique_ptr<KeyPageBytes>> images_;
  size_t used_ = 0;
};

// Where a search ended.
enum class KeySearch : uint8_t { kFound, kBefore, kPastEnd };

// The front (KeyReadPath: current_entry, flags, handle) is what position_view reads inline.
struct KeyControlBlock : KeyReadPath {
  KeyHeader header;                 // image of the key file header
  uint8_t number = 0;               // the key's number in the file's key table
  uint16_t key_length = 0;
  // Position of the last step: a leaf page and an entry index in it. Searches that read nothing
  // leave it; GET by the key during a sequence makes it invalid (position_valid).
  uint32_t position_page = 0;
  uint16_t position_entry = 0;
  KeyPageBytes root{};              // copy of the root page
  std::vector<uint8_t> start_entry;    // SET start entry (record number 0: first equal entry)

  // Engine bookkeeping beyond the stored state.
  KeyDescriptor* descriptor = nullptr;
  std::vector<KeyComponent> components;
  std::vector<int16_t> dynamic_fields;   // a dynamic index's component list (owned here)
  std::string path;                 // host path of the key file
  std::string name;                 // key name text, for the duplicate report
  uint8_t declared_type = 0;        // key type byte the declaration asks for
  int open_mode = 0;                // DOS mode the key file is opened with
  bool shared = false;              // others may change the file (see key_refresh)
  // A shared key whose header, root and cached pages may be out of date: the next key_refresh
  // reads them again. The data layer sets it whenever the data file's header has changed.
  bool stale = true;
  bool cache_pages = false;         // pages may be kept in memory
  bool read_only = false;
  KeyPageCache cache;

  // Sequence state: whether a SET is waiting for its first step, the entry last stepped onto, and
  // the change count at that step (a change of the tree in between makes the position stale).
  bool sequence_set = false;
  bool sequence_started = false;
  bool start_from_end = false;      // SET(key): no start value, begin at the first/last entry
  // RESET to the entry just after (+1) or just before (-1) the one last stepped onto, same key
  // bytes and the record number one up or down: the first step that way is that entry's neighbour,
  // taken from the position while it still stands (0: the start is searched).
  int8_t start_beside = 0;
  std::vector<uint8_t> last_entry;
  uint64_t changes = 0;
  uint64_t position_changes = 0;
  bool position_valid = false;

  // Walk guard: pages visited by the running operation.
  uint32_t visits = 0;

  // An insertion or removal collects the pages it changes here and writes each once at its end
  // (key_edit_page and key_write_page while `batching`); reads see these images first.
  bool batching = false;
  KeyPendingPages dirty;
  // A change made while deferred (`direct`): its pages are changed in place in the cache and
  // noted as unwritten at once, with no pending image; the root copy follows the cached root page
  // at the end. The cache does not start over during such a change (room is made before it).
  bool direct = false;
  bool direct_root_changed = false;  // the cached root page was changed in place
  // While the data file's change window stays open over a stream of changes (`deferred`), a
  // finished change leaves its pages in the cache instead of writing them: `unwritten` lists them
  // (`unwritten_mark` by page number) until key_write_deferred; the header waits likewise. The
  // data header's mark is on disk all that time, so a program stopped then leaves a key that OPEN
  // reports for rebuilding, never a wrong one.
  bool deferred = false;
  bool header_unwritten = false;
  std::vector<uint32_t> unwritten;
  std::vector<uint8_t> unwritten_mark;
  KeyPageBytes scratch{};           // key_view_page's copy of a page read from the file

  // The unique-key check's search, kept for the insertion that follows it: the key bytes it looked
  // for, where it ended, and the change count then (any change of the tree makes it stale).
  bool probe_valid = false;
  uint64_t probe_changes = 0;
  uint32_t probe_page = 0;
  uint16_t probe_index = 0;
  std::vector<uint8_t> probe_key;
};

// POSITION(key) without a copy: the entry of the file's current record in the key, valid until the
// next operation on the file; empty when there is no current record or it has no entry in the key.
// Inline: a list asks for it with every record it shows.
inline std::string_view key_position_view(const FileControlBlock& fcb, const KeyDescriptor& key) {
  const KeyControlBlock* k = key.control_block;
  if (k == nullptr || k->handle == platform::kNoHandle || k->current_entry.empty() || (k->flags & kKeyNoEntry) ||
      !(fcb.state & kStateCurrent))
    return {};
  return std::string_view(reinterpret_cast<const char*>(k->current_entry.data()), k->current_entry.size());
}

// ---- Names ---------------------------------------------------------------------------------

// ".K01" / ".I0A": "K" for a key, "I" for an index, then the number in two base-36 digits.
std::string key_file_extension(bool index, int key_number);

// The next temporary file name of the run in `directory` (the pattern "TEMPXXXX.XXX": the counter
// goes 0001.$$$, 0002.$$$, ... and lives for the whole run), created with O_EXCL; names that exist
// are passed over. DOS error, or 4 when the counter would pass 9999.
platform::DosError create_temp_file(const std::string& directory, std::string* path,
                                    platform::DosHandle* handle);
// Test seam: puts the run's counter back (the next name is TEMPnnnn with nnnn = value + 1).
void reset_temp_counter(int value = 0);

// ---- Entries -------------------------------------------------------------------------------

// Key type byte for a declaration's flags.
uint8_t key_type_for_flags(uint16_t flags);

// Resolves the components (field numbers, absolute value, counted from 1 in the field table) into
// kcb.components and kcb.key_length. 75 for a component that names no field or a field a key
// cannot hold, 88 when the key is longer than 245 bytes.
[[nodiscard]] int resolve_key_components(const std::vector<FieldTableEntry>& fields,
                           std::span<const int16_t> components, KeyControlBlock& kcb);

// Builds the entry (record number, then key bytes) of `record`. Returns false when every component
// is null (zero numbers, blank strings), which keeps the record out of an OPT key.
bool make_key_entry(const KeyControlBlock& kcb, const uint8_t* record, uint32_t record_number,
                    uint8_t* entry);

// Compares key bytes (kcb.key_length bytes): byte order, or collation ranks when a collating
// sequence is set.
[[nodiscard]] int compare_key_bytes(const KeyControlBlock& kcb, const uint8_t* a, const uint8_t* b);
// Key bytes, then record number.
[[nodiscard]] int compare_key_entries(const KeyControlBlock& kcb, const uint8_t* a, const uint8_t* b);
// Unsigned byte order of n bytes (the order without a collating sequence), eight bytes at a time:
// the sign of memcmp's result, without the call.
inline int compare_ordered_bytes(const uint8_t* a, const uint8_t* b, size_t n) {
  for (; n >= 8; a += 8, b += 8, n -= 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
  }
  if (n >= 4) {
    uint32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    if (x != y) return __builtin_bswap32(x) < __builtin_bswap32(y) ? -1 : 1;
    a += 4, b += 4, n -= 4;
  }
  for (; n > 0; ++a, ++b, --n)
    if (*a != *b) return *a < *b ? -1 : 1;
  return 0;
}

inline uint32_t get_u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void put_u32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline uint8_t page_count(const uint8_t* page) { return page[0]; }
inline uint32_t page_right(const uint8_t* page) { return get_u32(page + 1); }
inline uint32_t page_left(const uint8_t* page) { return get_u32(page + 5); }
inline uint32_t page_parent(const uint8_t* page) { return get_u32(page + 9); }

// ---- Key file operations on one control block --------------------------------------------
// Results are error codes as the dispatcher posts them (DOS errors 19 and above already as 5).

// Sets up the stored layout fields of the header from the key length and component count.
void key_layout(KeyControlBlock& kcb);
// The pages each key file keeps in its cache (32768 unless set): for tests of the cache.
void set_key_cache_page_limit(size_t pages);

// Opens the key file at kcb.path with kcb.open_mode, reads the header and root page and checks
// them against the declaration: 46 missing or unreadable, 38 type or layout mismatch.
[[nodiscard]] int key_file_open(KeyControlBlock& kcb);
// Creates the key file anew and initialises it.
[[nodiscard]] int key_file_create(KeyControlBlock& kcb);
// Header reset and an empty root in page 1; the file is cut at 1024 bytes and flushed.
[[nodiscard]] int key_file_initialise(KeyControlBlock& kcb);
void key_file_close(KeyControlBlock& kcb);

// Re-reads header and root of a shared key file that is stale, forgetting its cached pages (no-op
// otherwise).
[[nodiscard]] int key_refresh(KeyControlBlock& kcb);

// Reads and writes pages through the cache; the root copy is kept current.
[[nodiscard]] int key_read_page(KeyControlBlock& kcb, uint32_t page, uint8_t* out);
// While batching: the pending image of a page, made from the page as it stands on first use, to be
// changed in place (it is written with the others at the end). The pointer holds until the pages
// are flushed. Null with *result set on failure.
uint8_t* key_edit_page(KeyControlBlock& kcb, uint32_t page, int* result);
// The page without a copy: the pending image, the root copy, the cached page or kcb.scratch. The
// pointer holds until the next page access of this control block. Null with *result set on failure.
const uint8_t* key_view_any_page(KeyControlBlock& kcb, uint32_t page, int* result);
// The same, with the most frequent case inline: a cached page other than the root while no change
// has pages pending.
inline const uint8_t* key_view_page(KeyControlBlock& kcb, uint32_t page, int* result) {
  if (kcb.cache_pages && kcb.dirty.empty() && page != kcb.header.root && page >= 1 &&
      page <= kcb.header.highest_page) {
    if (const KeyPageBytes* c = kcb.cache.find(page); c != nullptr && page_count(c->data()) <= kcb.header.per_page) {
      *result = 0;
      return c->data();
    }
  }
  return key_view_any_page(kcb, page, result);
}
// Starts collecting the pages of a change (batching; direct while deferred, with room made in
// the cache first): 0 or the code of a write that making room needed.
[[nodiscard]] int key_begin_batch(KeyControlBlock& kcb);
// Writes the pages collected while batching, in page order; 0 or the first failing write's code.
// While deferred, the pages go to the cache and onto the unwritten list instead.
[[nodiscard]] int key_flush_pages(KeyControlBlock& kcb);
[[nodiscard]] int key_write_page(KeyControlBlock& kcb, uint32_t page, const uint8_t* in);
[[nodiscard]] int key_write_header(KeyControlBlock& kcb);
// Writes the unwritten pages (in page order) and the header if it waits: 0 or the first failure.
[[nodiscard]] int key_write_deferred(KeyControlBlock& kcb);
// Forgets what is unwritten (the key is to be rebuilt): the cache goes too, since it no longer
// copies the file.
void key_drop_deferred(KeyControlBlock& kcb);

// The same for every open KEY of a file: deferral switched on or off, the unwritten pages and
// headers written (0 or the first failure), or dropped.
void keys_set_deferred(FileDescriptor& file, bool deferred);
[[nodiscard]] int keys_write_deferred(FileDescriptor& file);
void keys_drop_deferred(FileDescriptor& file);

// Search for key bytes with a record number (0: none). exact: any equal entry is found. On return
// *page and *index name the leaf position (past the end: the last leaf and its count).
[[nodiscard]] int key_search(KeyControlBlock& kcb, const uint8_t* key_bytes, uint32_t record_number, bool exact,
               KeySearch* result, uint32_t* page, uint16_t* index);

// Inserts an entry (record number + key bytes); removes the entry equal in key bytes and record
// number (46 when it is not there).
[[nodiscard]] int key_insert(KeyControlBlock& kcb, const uint8_t* entry);
[[nodiscard]] int key_remove(KeyControlBlock& kcb, const uint8_t* entry);

// The entry at a leaf position, and the next or previous position (33 beyond the ends).
[[nodiscard]] int key_entry_at_position(KeyControlBlock& kcb, uint32_t page, uint16_t index, uint8_t* entry);
[[nodiscard]] int key_neighbour_position(KeyControlBlock& kcb, int direction, uint32_t* page, uint16_t* index);
// First or last entry position; 33 when the key is empty.
[[nodiscard]] int key_end_position(KeyControlBlock& kcb, bool last, uint32_t* page, uint16_t* index);

// The position-th entry (from 1) walking the leaves from the first: 35 outside 1 to the count.
[[nodiscard]] int key_nth_entry(KeyControlBlock& kcb, uint32_t position, uint8_t* entry);
// Position (from 1) of an entry that is in the key; 35 when it is not.
[[nodiscard]] int key_entry_rank(KeyControlBlock& kcb, const uint8_t* entry, uint32_t* position);

// ---- BUILD ---------------------------------------------------------------------------------

// Source of records for a build: calls visit(record number, record bytes) for every live record;
// returns 0 or an engine error code.
using KeyRecordSource =
    std::function<int(const std::function<void(uint32_t, const uint8_t*)>& visit)>;

// The ".BLD" duplicate report of one BUILD (shared by the keys of BUILD(file)).
struct DuplicateReport {
  std::string path;   // data file path with ".BLD"
  platform::DosHandle handle = platform::kNoHandle;
  int keys_reported = 0;
  ~DuplicateReport();
};

// Creates the key file anew and fills it from the records: external sort, leaves filled
// completely, upper levels built from each page's highest key, header written last. Duplicates of
// a unique key (not DUP, not INDEX, not dynamic) go to the report.
[[nodiscard]] int key_file_build(KeyControlBlock& kcb, const KeyRecordSource& source, DuplicateReport* report);

// Memory budget of the external sort, in entries per run (test seam; 0 restores the default).
void set_key_sort_run_entries(size_t entries);

// Parses a dynamic index's component text against the field table. Syntax: field names separated
// by commas, blanks or "+", each as declared ("CUS:NAME") or without its prefix ("NAME"), in any
// case; an optional leading "+" per name. Empty text, an unknown name, a name given twice, a field
// of a type a key cannot hold, or a key longer than 245 bytes gives 76.
[[nodiscard]] int parse_index_components(const std::vector<FieldTableEntry>& fields, std::string_view text,
                           std::vector<int16_t>* components);

}  // namespace tolveca
