// Key file names, entry encodings, header and page I/O, open, create and initialise.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/errors.h"
#include "engine/key_file.h"
#include "engine/staged_io.h"
#include "values/texts.h"

namespace tolveca {

using namespace platform;

namespace {

void put_u16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
uint16_t get_u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The code a failing DOS call of the key layer is posted as (0 for kOk).
int dos_code(DosError dos_error) { return dos_error_code(dos_error); }

// A header or page that cannot be read: the DOS error's code below 19, else 46.
int unreadable(DosError dos_error) {
  return dos_error < DosError::kWriteProtect ? dos_code(dos_error) : kKeyFileMustBeRebuilt;
}

// Expects a digit from 0 to 35; the letters are upper case, so 10 gives A and 35 gives Z.
char base36(int digit) { return static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10); }

// The number last tried by create_temp_file, shared by all callers. It only moves forward until
// reset_temp_counter sets it, so a name freed in between is not tried again.
int temp_counter = 0;

// Looks at the raw record bytes, before encode_component changes them. make_key_entry combines the
// answers, and one component that is not null makes the whole key count.
bool is_null_component(const KeyComponent& c, const uint8_t* p) {
  switch (c.type) {
    // Compared as a number, so negative zero is null too. The copy is needed because a field may
    // lie at any offset in the record, aligned or not.
    case kFieldReal: {
      double d;
      std::memcpy(&d, p, 8);
      return d == 0.0;
    }
    // The high half of the first byte carries the sign and is left out of the test, so a negative
    // zero is still null.
    case kFieldDecimal:
      if ((p[0] & 0x0F) != 0) return false;
      for (uint16_t i = 1; i < c.size; ++i)
        if (p[i] != 0) return false;
      return true;
    // Blanks and NULs count alike, in any mixture; a component of size 0 is null as well.
    case kFieldString:
    case kFieldPicture:
    case kFieldGroup:
      for (uint16_t i = 0; i < c.size; ++i)
        if (p[i] != ' ' && p[i] != 0) return false;
      return true;
    default:
      for (uint16_t i = 0; i < c.size; ++i)
        if (p[i] != 0) return false;
      return true;
  }
}

// Rewrites a field so that comparing the results byte by byte, unsigned and from the left, gives
// the order of the values. The output has exactly c.size bytes, which lets make_key_entry put the
// components one behind the other.
void encode_component(const KeyComponent& c, const uint8_t* p, bool nocase, uint8_t* out) {
  switch (c.type) {
    case kFieldShort:
      // The most significant byte goes first, with the sign bit flipped so that negatives sort
      // below positives: 1 (01 00 in the record) becomes 80 01, and -1 (FF FF) becomes 7F FF.
      out[0] = p[1] ^ 0x80;
      out[1] = p[0];
      break;
    case kFieldLong:
      out[0] = p[3] ^ 0x80;
      out[1] = p[2];
      out[2] = p[1];
      out[3] = p[0];
      break;
    case kFieldReal: {
      // Reversed to put sign and exponent first. A negative number has all its bits inverted,
      // because a larger magnitude must sort lower: -1.0 starts 40 0F and -2.0 starts 3F FF, while
      // 1.0 starts BF F0. Negative zero (7F FF ...) therefore sorts just before zero (80 00 ...),
      // though both are null.
      bool negative = (p[7] & 0x80) != 0;
      for (int i = 0; i < 8; ++i) out[i] = negative ? uint8_t(~p[7 - i]) : p[7 - i];
      if (!negative) out[0] ^= 0x80;
      break;
    }
    case kFieldDecimal: {
      // The bytes already stand most significant first, so nothing is reversed; only the sign is
      // treated as for a real. A first byte of 05 becomes 85, and its negative 85 becomes 7A.
      bool negative = (p[0] & 0x80) != 0;
      for (uint16_t i = 0; i < c.size; ++i) out[i] = negative ? uint8_t(~p[i]) : p[i];
      if (!negative) out[0] |= 0x80;
      break;
    }
    case kFieldString:
    case kFieldPicture:
    case kFieldGroup:
      // Case is folded in the stored entry itself, so the comparison functions need no case flag,
      // and the original case cannot be recovered from the key.
      if (nocase) upper_bytes(p, c.size, out);
      else std::memcpy(out, p, c.size);
      break;
    default:  // BYTE
      std::memcpy(out, p, c.size);
      break;
  }
}

// A key's bytes as collation ranks. The closing byte 1 keeps trailing blanks and NULs significant
// (the text comparison would drop them) and makes a shorter expansion sort first.
std::string ranked(const uint8_t* bytes, size_t length) {
  std::string s(reinterpret_cast<const char*>(bytes), length);
  s.push_back('\x01');
  return collation_key(s);
}

}  // namespace

// ---- Header --------------------------------------------------------------------------------

void encode_key_header(const KeyHeader& h, uint8_t* out) {
  // The fields are packed without padding: seven 32-bit numbers from 0, three single bytes from
  // 28, and 16-bit numbers at 31 and 33, 35 bytes in all. decode_key_header must use the same
  // offsets.
  put_u32(out + 0, h.root);
  put_u32(out + 4, h.entries);
  put_u32(out + 8, h.highest_page);
  put_u32(out + 12, h.last_leaf);
  put_u32(out + 16, h.last_record);
  put_u32(out + 20, h.first_record);
  put_u32(out + 24, h.free_list);
  out[28] = h.type;
  out[29] = h.per_page;
  out[30] = h.components;
  put_u16(out + 31, h.entry_size);
  put_u16(out + 33, h.depth);
}

// Checks nothing; load_header_and_root judges the values before they replace those in the control
// block.
KeyHeader decode_key_header(const uint8_t* in) {
  KeyHeader h;
  h.root = get_u32(in + 0);
  h.entries = get_u32(in + 4);
  h.highest_page = get_u32(in + 8);
  h.last_leaf = get_u32(in + 12);
  h.last_record = get_u32(in + 16);
  h.first_record = get_u32(in + 20);
  h.free_list = get_u32(in + 24);
  h.type = in[28];
  h.per_page = in[29];
  h.components = in[30];
  h.entry_size = get_u16(in + 31);
  h.depth = get_u16(in + 33);
  return h;
}

// ---- Names ---------------------------------------------------------------------------------

std::string key_file_extension(bool index, int key_number) {
  std::string ext = index ? ".I" : ".K";
  // Two base-36 digits: key 10 gives .K0A, and key 37 gives .K11 (37 / 36 = 1, remainder 1).
  // Numbers from 1296 on would wrap round to 00.
  ext.push_back(base36((key_number / 36) % 36));
  ext.push_back(base36(key_number % 36));
  return ext;
}

void reset_temp_counter(int value) { temp_counter = value; }

// Tries one number after another until a name is new. Only an existing file leads to another try;
// any other error goes back to the caller. *path is set only on success.
DosError create_temp_file(const std::string& directory, std::string* path, DosHandle* handle) {
  for (;;) {
    // Once the numbers are used up, every further call fails here until the counter is reset.
    if (temp_counter >= 9999) return DosError::kTooManyOpenFiles;
    ++temp_counter;
    char name[24];  // room for any int, though the counter stops at 9999
    std::snprintf(name, sizeof name, "TEMP%04d.$$$", temp_counter);
    std::string candidate = directory;
    if (!candidate.empty() && candidate.back() != '/') candidate.push_back('/');
    candidate += name;
    // The creation itself is the test for an existing file, so no separate look-up is needed
    // beforehand.
    DosError r = dos_create_new(candidate, handle, kDenyAll);
    if (r == DosError::kFileExists) continue;
    if (r == DosError::kOk) *path = candidate;
    return r;
  }
}

// ---- Entries -------------------------------------------------------------------------------

uint8_t key_type_for_flags(uint16_t flags) {
  // The result is stored in the key file's header and compared as a whole on opening, so a change
  // to any of these rules makes existing key files fail with 38.
  bool index = (flags & (kKeyIndex | kKeyDynamic)) != 0;
  uint8_t t = 0;
  if (index) t |= kKeyTypeIndex;
  // An index allows duplicates whether or not its flags say so.
  if (index || (flags & kKeyDuplicates)) t |= kKeyTypeDuplicates;
  if (flags & kKeyNoCase) t |= kKeyTypeNoCase;
  // Stored the other way round from the flag: a key without kKeyOptional has the bit set.
  if (!(flags & kKeyOptional)) t |= kKeyTypeNotOptional;
  return t;
}

// Translates field numbers into offsets and sizes within the record, in key order. On failure
// kcb.components may be partly filled and kcb.key_length keeps its old value.
int resolve_key_components(const std::vector<FieldTableEntry>& fields,
                           std::span<const int16_t> components, KeyControlBlock& kcb) {
  kcb.components.clear();
  size_t length = 0;
  for (int16_t number : components) {
    // A negative number names the same field as its positive counterpart; the sign is not kept.
    // The arithmetic is done in int, so even -32768 can be negated.
    int n = number < 0 ? -number : number;
    if (n < 1 || static_cast<size_t>(n) > fields.size()) return kInvalidFieldTypeDescriptor;
    const FieldTableEntry& f = fields[n - 1];
    KeyComponent c{f.type, f.offset, f.size};
    // Binary types get their fixed size whatever the field table says, since encode_component
    // writes exactly that many bytes. Texts, groups and decimals keep the table's size.
    switch (f.type) {
      case kFieldLong: c.size = 4; break;
      case kFieldReal: c.size = 8; break;
      case kFieldShort: c.size = 2; break;
      case kFieldByte: c.size = 1; break;
      case kFieldString:
      case kFieldPicture:
      case kFieldGroup:
      case kFieldDecimal: break;
      default: return kInvalidFieldTypeDescriptor;
    }
    length += c.size;
    kcb.components.push_back(c);
  }
  // The sum is checked in full width before it is narrowed to 16 bits. Without this limit a key
  // could outgrow the buffers and page layout derived from it.
  if (length > kMaxKeyLength) return kInvalidKeyLength;
  kcb.key_length = static_cast<uint16_t>(length);
  return 0;
}

// Builds the record number followed by the encoded components; `entry` must have room for
// kcb.key_length + 4 bytes. The entry is complete even when the result is false, which means that
// all components are null (or that there are none), so the caller decides whether to use it.
bool make_key_entry(const KeyControlBlock& kcb, const uint8_t* record, uint32_t record_number,
                    uint8_t* entry) {
  put_u32(entry, record_number);
  bool nocase = (kcb.declared_type & kKeyTypeNoCase) != 0;
  uint8_t* out = entry + 4;
  bool all_null = true;
  for (const KeyComponent& c : kcb.components) {
    const uint8_t* p = record + c.offset;
    if (all_null && !is_null_component(c, p)) all_null = false;
    encode_component(c, p, nocase, out);
    out += c.size;
  }
  return !all_null;
}

// Compares the key bytes only, without the record number, so equal values of different records
// give 0. With a collating sequence set, both sides are turned into ranks on each call, which
// costs two string conversions.
int compare_key_bytes(const KeyControlBlock& kcb, const uint8_t* a, const uint8_t* b) {
  if (!collating_sequence_set()) return compare_ordered_bytes(a, b, kcb.key_length);
  std::string ra = ranked(a, kcb.key_length), rb = ranked(b, kcb.key_length);
  int c = ra.compare(rb);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Equal values are ordered by record number, so duplicates have a fixed order and entries of
// different records never compare equal. An entry for record 5 comes before one with the same
// value for record 9.
int compare_key_entries(const KeyControlBlock& kcb, const uint8_t* a, const uint8_t* b) {
  int c = compare_key_bytes(kcb, a + 4, b + 4);
  if (c != 0) return c;
  uint32_t ra = get_u32(a), rb = get_u32(b);
  return ra < rb ? -1 : ra > rb ? 1 : 0;
}

// ---- Page I/O ------------------------------------------------------------------------------

// Cached pages per key file (16 MB): enough to keep the pages of a few hundred thousand entries,
// so that walks of a large key do not go back to the file. A full cache gives up the pages the
// CLOCK rule picks (KeyPageCache::victim), an unwritten one written first.
size_t g_cached_page_limit = 32768;

void set_key_cache_page_limit(size_t pages) { g_cached_page_limit = std::max<size_t>(1, pages); }

void key_layout(KeyControlBlock& kcb) {
  kcb.header.type = kcb.declared_type;
  // The entry size must be set before per_page, which is computed from it. A key of 10 bytes gives
  // entries of 14, and per_page is the whole number of those that fit in kKeyPageRoom.
  kcb.header.entry_size = static_cast<uint16_t>(kcb.key_length + 4);
  kcb.header.per_page = static_cast<uint8_t>(kKeyPageRoom / kcb.header.entry_size);
  kcb.header.components = static_cast<uint8_t>(kcb.components.size());
}

namespace {

// One page to the file as it stands, without touching the cache.
int write_raw(KeyControlBlock& kcb, uint32_t page, const uint8_t* in) {
  size_t moved = 0;
  DosError e = staged_write_at(kcb.handle, int64_t(page) * kPageSize, in, kPageSize, &moved);
  if (e == DosError::kOk && moved != kPageSize) e = DosError::kDiskFull;
  return dos_code(e);
}

// The unwritten pages to the file, in page order; the list is empty afterwards whatever happened.
// (A page the cache gave up was written then and is no longer marked.)
int write_unwritten(KeyControlBlock& kcb) {
  int r = 0;
  std::sort(kcb.unwritten.begin(), kcb.unwritten.end());
  for (uint32_t page : kcb.unwritten) {
    if (!kcb.unwritten_mark[page]) continue;
    kcb.unwritten_mark[page] = 0;
    const KeyPageBytes* cached = kcb.cache.find(page);
    if (r == 0 && cached != nullptr) r = write_raw(kcb, page, cached->data());
  }
  kcb.unwritten.clear();
  return r;
}

// Drops only the notes. Cached pages keep their changed bytes, so a caller that gives up the
// changes must clear the cache as well.
void forget_unwritten(KeyControlBlock& kcb) {
  kcb.unwritten.clear();
  kcb.unwritten_mark.clear();
  kcb.header_unwritten = false;
}

// Room in the cache for `pages` more pages: the CLOCK rule gives up pages, writing an unwritten one
// first. Never during a direct change, whose pages are in use in the cache.
int make_room(KeyControlBlock& kcb, size_t pages = 1) {
  if (kcb.direct) return 0;
  while (kcb.cache.size() > 0 && kcb.cache.size() + pages > g_cached_page_limit) {
    const uint32_t page = kcb.cache.victim();
    if (page < kcb.unwritten_mark.size() && kcb.unwritten_mark[page]) {
      if (int r = write_raw(kcb, page, kcb.cache.find(page)->data()); r != 0) return r;
      kcb.unwritten_mark[page] = 0;
    }
    kcb.cache.erase(page);
  }
  return 0;
}

}  // namespace

const uint8_t* key_view_any_page(KeyControlBlock& kcb, uint32_t page, int* result) {
  *result = 0;
  if (page < 1 || page > kcb.header.highest_page) {
    *result = kKeyFileMustBeRebuilt;
    return nullptr;
  }
  const uint8_t* p = nullptr;
  if (!kcb.dirty.empty()) {
    if (const KeyPageBytes* d = kcb.dirty.find(page); d != nullptr) p = d->data();
  }
  if (p != nullptr) {
  } else if (page == kcb.header.root) {
    // A direct change edits the cached root page; the root copy catches up at its end.
    const KeyPageBytes* cached = kcb.direct ? kcb.cache.find(page) : nullptr;
    p = cached != nullptr ? cached->data() : kcb.root.data();
  } else if (const KeyPageBytes* cached = kcb.cache_pages ? kcb.cache.find(page) : nullptr; cached != nullptr) {
    p = cached->data();
  } else if (g_answer_from_caches) {
    // A read without the header lock uses only what is in memory (data_sharing.cpp).
    *result = needs_header_lock();
    return nullptr;
  } else {
    size_t moved = 0;
    DosError e = staged_read_at(kcb.handle, int64_t(page) * kPageSize, kcb.scratch.data(), kPageSize, &moved);
    if (e != DosError::kOk) {
      *result = unreadable(e);
      return nullptr;
    }
    if (moved != kPageSize) {
      *result = kKeyFileMustBeRebuilt;
      return nullptr;
    }
    p = kcb.scratch.data();
    if (kcb.cache_pages) {
      if (int r = make_room(kcb); r != 0) {
        *result = r;
        return nullptr;
      }
      KeyPageBytes& c = kcb.cache[page];
      c = kcb.scratch;
      p = c.data();
    }
  }
  if (page_count(p) > kcb.header.per_page) {
    *result = kKeyFileMustBeRebuilt;
    return nullptr;
  }
  return p;
}

// Copies the page, for callers that need its bytes to outlast further page reads.
int key_read_page(KeyControlBlock& kcb, uint32_t page, uint8_t* out) {
  int r = 0;
  const uint8_t* p = key_view_page(kcb, page, &r);
  if (p == nullptr) return r;
  std::memcpy(out, p, kPageSize);
  return 0;
}

namespace {

// The mark array keeps each page in the list once without searching it. It grows to twice the page
// number plus 64, so page 100 gives 264 marks and a growing file rarely resizes it.
void note_unwritten(KeyControlBlock& kcb, uint32_t page) {
  if (kcb.unwritten_mark.size() <= page) kcb.unwritten_mark.resize(size_t(page) * 2 + 64, 0);
  if (!kcb.unwritten_mark[page]) {
    kcb.unwritten_mark[page] = 1;
    kcb.unwritten.push_back(page);
  }
}

}  // namespace

int key_begin_batch(KeyControlBlock& kcb) {
  kcb.batching = true;
  kcb.direct = false;
  kcb.direct_root_changed = false;
  if (!kcb.deferred || !kcb.cache_pages) return 0;
  // Room for every page the change may touch (a split rewrites the parent of each moved child).
  const size_t touched = size_t(kcb.header.per_page) + 8u * (kcb.header.depth + 2u);
  if (int r = make_room(kcb, touched + 1); r != 0) return r;
  kcb.direct = true;
  return 0;
}

// Gives the caller the page's image to change in place. The page is already recorded as changed,
// so no key_write_page is needed afterwards.
uint8_t* key_edit_page(KeyControlBlock& kcb, uint32_t page, int* result) {
  *result = 0;
  if (kcb.read_only) {
    *result = kAccessDenied;
    return nullptr;
  }
  if (kcb.direct) {
    const uint8_t* p = key_view_page(kcb, page, result);
    if (p == nullptr) return nullptr;
    KeyPageBytes* cached = kcb.cache.find(page);
    if (cached == nullptr) {
      // The root page, seen through the root copy until now.
      cached = &kcb.cache[page];
      std::memcpy(cached->data(), p, kPageSize);
    }
    // Tells key_flush_pages to bring kcb.root up to date; until then the cached page is the one
    // that counts.
    if (page == kcb.header.root) kcb.direct_root_changed = true;
    note_unwritten(kcb, page);
    return cached->data();
  }
  // A page already edited in this batch gives the same image again, so edits add up.
  if (page >= 1 && page <= kcb.header.highest_page) {
    if (KeyPageBytes* d = kcb.dirty.find(page); d != nullptr) return d->data();
  }
  const uint8_t* p = key_view_page(kcb, page, result);
  if (p == nullptr) return nullptr;
  // The edits go to a copy, so the cache and the root copy keep the old bytes until
  // key_flush_pages.
  KeyPageBytes& image = kcb.dirty.add(page);
  std::memcpy(image.data(), p, kPageSize);
  return image.data();
}

namespace {

// One page to the file, and the cache after it (the image becomes the cached page; `image` gets
// back the buffer the cache had, or null).
int write_page_now(KeyControlBlock& kcb, uint32_t page, std::unique_ptr<KeyPageBytes>& image) {
  int r = write_raw(kcb, page, image->data());
  if (r != 0) {
    // After a failed write the file's content is uncertain, so the cached page goes and the next
    // view reads the file again.
    kcb.cache.erase(page);
    return r;
  }
  if (kcb.cache_pages) {
    if ((r = make_room(kcb)) != 0) return r;
    kcb.cache.adopt(page, image);
  }
  return 0;
}

// One page of a deferred change: into the cache, noted as unwritten.
int defer_page(KeyControlBlock& kcb, uint32_t page, std::unique_ptr<KeyPageBytes>& image) {
  // Replacing a cached page does not make the cache grow, so only a new one may need room.
  if (kcb.cache.find(page) == nullptr) {
    if (int r = make_room(kcb); r != 0) return r;
  }
  kcb.cache.adopt(page, image);
  // Must come after make_room, which empties the list of unwritten pages; a note made earlier
  // would be lost and the page never written.
  note_unwritten(kcb, page);
  return 0;
}

}  // namespace

// Replaces a whole page. During a direct change it goes to the cache, in any other batch to
// kcb.dirty, and otherwise straight to the file. kcb.header.highest_page must already cover a
// newly added page, or the call is refused.
int key_write_page(KeyControlBlock& kcb, uint32_t page, const uint8_t* in) {
  if (kcb.read_only) return kAccessDenied;
  if (page < 1 || page > kcb.header.highest_page) return kKeyFileMustBeRebuilt;
  if (page == kcb.header.root) std::memcpy(kcb.root.data(), in, kPageSize);
  if (kcb.direct) {
    KeyPageBytes& cached = kcb.cache[page];
    // `in` may be the very image that key_edit_page returned, and memcpy must not be given
    // overlapping buffers.
    if (cached.data() != in) std::memcpy(cached.data(), in, kPageSize);
    note_unwritten(kcb, page);
    return 0;
  }
  if (kcb.batching) {
    // An image changed in place (key_edit_page) is already where it belongs.
    KeyPageBytes* image = kcb.dirty.find(page);
    if (image == nullptr) image = &kcb.dirty.add(page);
    if (image->data() != in) std::memcpy(image->data(), in, kPageSize);
    return 0;
  }
  std::unique_ptr<KeyPageBytes> image = std::make_unique<KeyPageBytes>();
  std::memcpy(image->data(), in, kPageSize);
  return write_page_now(kcb, page, image);
}

int key_flush_pages(KeyControlBlock& kcb) {
  // The edits are already in the cache and noted as unwritten, so only the root copy is left to
  // do. The file is written later, by key_write_deferred or when the cache needs room.
  if (kcb.direct) {
    kcb.direct = false;
    if (!kcb.direct_root_changed) return 0;
    if (const KeyPageBytes* cached = kcb.cache.find(kcb.header.root); cached != nullptr)
      std::memcpy(kcb.root.data(), cached->data(), kPageSize);
    return 0;
  }
  int r = 0;
  const bool defer = kcb.deferred && kcb.cache_pages;
  kcb.dirty.sort();
  for (size_t i = 0; i < kcb.dirty.size(); ++i) {
    const uint32_t page = kcb.dirty.page(i);
    std::unique_ptr<KeyPageBytes>& image = kcb.dirty.image(i);
    // Pages changed in place: the root copy follows them here.
    if (page == kcb.header.root) std::memcpy(kcb.root.data(), image->data(), kPageSize);
    // After the first failure no further page is written. The rest are taken out of the cache
    // instead, and the first code is returned.
    if (r == 0) r = defer ? defer_page(kcb, page, image) : write_page_now(kcb, page, image);
    else kcb.cache.erase(page);
  }
  kcb.dirty.clear();
  return r;
}

int key_write_deferred(KeyControlBlock& kcb) {
  if (kcb.handle == kNoHandle) {
    forget_unwritten(kcb);
    return 0;
  }
  int r = write_unwritten(kcb);
  // The header follows only when all pages went out, so it does not point to pages whose writing
  // failed.
  if (r == 0 && kcb.header_unwritten) r = key_write_header(kcb);
  kcb.header_unwritten = false;
  return r;
}

// Gives up the deferred changes. The whole cache goes, because its changed pages can no longer be
// told from the others once the notes are gone; kcb.header and kcb.root stay as they are.
void key_drop_deferred(KeyControlBlock& kcb) {
  if (kcb.unwritten.empty() && !kcb.header_unwritten) return;
  forget_unwritten(kcb);
  kcb.cache.clear();
}

int key_write_header(KeyControlBlock& kcb) {
  if (kcb.read_only) return kAccessDenied;
  uint8_t bytes[kKeyHeaderSize];
  encode_key_header(kcb.header, bytes);
  size_t moved = 0;
  DosError e = staged_write_at(kcb.handle, 0, bytes, sizeof bytes, &moved);
  if (e == DosError::kOk && moved != sizeof bytes) e = DosError::kDiskFull;
  return dos_code(e);
}

namespace {

// Reads header and root from the file and checks them: 46 (or a DOS error below 19) when they
// cannot be read whole or make no sense, 38 when they disagree with the declaration.
int load_header_and_root(KeyControlBlock& kcb, bool check_declaration) {
  uint8_t bytes[kKeyHeaderSize];
  size_t moved = 0;
  DosError e = staged_read_at(kcb.handle, 0, bytes, sizeof bytes, &moved);
  if (e != DosError::kOk) return unreadable(e);
  if (moved != sizeof bytes) return kKeyFileMustBeRebuilt;
  KeyHeader h = decode_key_header(bytes);
  if (check_declaration) {
    if (h.type != kcb.declared_type) return kInvalidKeyFile;
    if (h.entry_size != kcb.key_length + 4 || h.per_page != kKeyPageRoom / h.entry_size ||
        h.components != kcb.components.size())
      return kInvalidKeyFile;
  }
  if (h.highest_page < 1 || h.root < 1 || h.root > h.highest_page || h.depth < 1 ||
      h.last_leaf < 1 || h.last_leaf > h.highest_page || h.free_list > h.highest_page ||
      h.entry_size != kcb.header.entry_size || h.per_page != kcb.header.per_page)
    return kKeyFileMustBeRebuilt;
  moved = 0;
  KeyPageBytes root{};
  e = staged_read_at(kcb.handle, int64_t(h.root) * kPageSize, root.data(), kPageSize, &moved);
  if (e != DosError::kOk) return unreadable(e);
  if (moved != kPageSize) return kKeyFileMustBeRebuilt;
  if (page_count(root.data()) > h.per_page) return kKeyFileMustBeRebuilt;
  kcb.header = h;
  kcb.root = root;
  return 0;
}

}  // namespace

namespace {

// Whether a key file opened with `mode` caches its pages: always when nobody else may change it; a
// shared one when its data file is open for writing deny-none, whose every other writer is then a
// deny-none open too and so counts its changes in the data file's header (data_sharing.cpp).
bool keeps_pages(int mode) {
  const int sharing = mode & 0x70;
  if (sharing != kDenyNone && sharing != kDenyRead) return true;
  return sharing == kDenyNone && (mode & 0x03) != kAccessRead;
}

}  // namespace

int key_refresh(KeyControlBlock& kcb) {
  kcb.visits = 0;
  if (!kcb.shared || (kcb.cache_pages && !kcb.stale)) return 0;
  if (g_answer_from_caches) return needs_header_lock();
  kcb.cache.clear();
  int r = load_header_and_root(kcb, false);
  kcb.stale = r != 0;
  return r;
}

int key_file_open(KeyControlBlock& kcb) {
  key_file_close(kcb);
  key_layout(kcb);
  int mode = kcb.open_mode;
  int sharing = mode & 0x70;
  kcb.shared = sharing == kDenyNone || sharing == kDenyRead;
  kcb.cache_pages = keeps_pages(kcb.open_mode);
  kcb.stale = true;
  kcb.read_only = (mode & 0x03) == kAccessRead;
  DosHandle h = kNoHandle;
  DosError e = dos_open(kcb.path, mode, &h);
  if (e == DosError::kFileNotFound || e == DosError::kPathNotFound) return kKeyFileMustBeRebuilt;
  if (e != DosError::kOk) return dos_code(e);
  kcb.handle = h;
  int r = load_header_and_root(kcb, true);
  if (r != 0) {
    key_file_close(kcb);
    return r;
  }
  return 0;
}

// Makes the file an empty tree: the header in page 0 and page 1 as an empty root that is also the
// last leaf. Needs an open handle, and works on a fresh file as well as on one with old entries.
int key_file_initialise(KeyControlBlock& kcb) {
  key_layout(kcb);
  KeyHeader& h = kcb.header;
  h.root = 1;
  h.entries = 0;
  h.highest_page = 1;
  h.last_leaf = 1;
  h.last_record = 0;
  h.first_record = 0;
  h.free_list = 0;
  h.depth = 1;
  kcb.cache.clear();
  kcb.dirty.clear();
  forget_unwritten(kcb);
  kcb.root.fill(0);
  // A position remembered in the old tree means nothing in the empty one.
  ++kcb.changes;
  kcb.position_valid = false;
  if (kcb.read_only) return kAccessDenied;
  KeyPageBytes page0{};
  encode_key_header(h, page0.data());
  DosError e = dos_seek(kcb.handle, 0, 0, nullptr);
  size_t moved = 0;
  if (e == DosError::kOk) e = dos_write(kcb.handle, page0.data(), kPageSize, &moved);
  if (e == DosError::kOk && moved != kPageSize) e = DosError::kDiskFull;
  if (e != DosError::kOk) return dos_code(e);
  KeyPageBytes empty{};
  // Works only after root and highest_page have been set to 1, as key_write_page checks the page
  // number against the header.
  int r = key_write_page(kcb, 1, empty.data());
  if (r != 0) return r;
  // Cuts the file after page 1, since truncation happens at the current position; without the
  // seek, pages of the old tree could remain.
  e = dos_seek(kcb.handle, 2 * kPageSize, 0, nullptr);
  if (e == DosError::kOk) e = dos_truncate(kcb.handle);
  if (e == DosError::kOk) e = dos_commit(kcb.handle);
  return dos_code(e);
}

int key_file_create(KeyControlBlock& kcb) {
  key_file_close(kcb);
  int sharing = kcb.open_mode & 0x70;
  kcb.shared = sharing == kDenyNone || sharing == kDenyRead;
  kcb.cache_pages = keeps_pages(kcb.open_mode);
  kcb.stale = true;
  kcb.read_only = false;
  DosHandle h = kNoHandle;
  DosError e = dos_create(kcb.path, &h, sharing);
  if (e != DosError::kOk) return dos_code(e);
  kcb.handle = h;
  return key_file_initialise(kcb);
}

// Writes nothing: deferred pages and header are forgotten, so key_write_deferred must run first if
// they are to be kept. May be called on a closed file, as key_file_open and key_file_create do to
// start clean.
void key_file_close(KeyControlBlock& kcb) {
  if (kcb.handle != kNoHandle) dos_close(kcb.handle);
  kcb.handle = kNoHandle;
  kcb.cache.clear();
  kcb.dirty.clear();
  forget_unwritten(kcb);
  kcb.batching = false;
  kcb.direct = false;
  kcb.probe_valid = false;
  kcb.position_valid = false;
}

}  // namespace tolveca
