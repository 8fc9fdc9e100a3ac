// The key layer of key_layer.h: what the data layer and the dispatcher call on the keys of a file,
// over the tree of key_tree.cpp.
#include <cassert>
#include <cstring>

#include "engine/errors.h"
#include "engine/key_file.h"
#include "engine/key_layer.h"
#include "engine/key_tree_internal.h"
#include "platform/dos_path.h"
#include "values/texts.h"

namespace tolveca {

using namespace platform;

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

// The header-lock rule of key_layer.h: a shared file's changes reach the keys with the data file's
// header lock held, so that the key layer never takes it.
void assert_header_locked(const FileControlBlock& fcb) {
  assert(!(fcb.state & kStateShared) || fcb.header_lock_depth > 0);
  (void)fcb;
}

}  // namespace

int keys_check_unique(FileControlBlock& fcb, FileDescriptor& file, const uint8_t* record,
                      bool exclude_own) {
  assert_header_locked(fcb);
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
  assert_header_locked(fcb);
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
  assert_header_locked(fcb);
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
  assert_header_locked(fcb);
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
  k.start_beside = 0;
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

namespace {

// +1 when `entry` is the entry last stepped onto with its record number one up, -1 one down
// (never to 0, which means any record), else 0. No entry lies between the two, so the first
// entry from that start going the same way is the last one's neighbour.
int8_t beside_last(const KeyControlBlock& k, std::string_view entry) {
  if (!k.sequence_started || k.last_entry.size() != entry.size()) return 0;
  const uint8_t* e = reinterpret_cast<const uint8_t*>(entry.data());
  const uint8_t* last = k.last_entry.data();
  if (std::memcmp(e + 4, last + 4, entry.size() - 4) != 0) return 0;
  const uint32_t to = get_u32(e), from = get_u32(last);
  if (from != UINT32_MAX && to == from + 1) return +1;
  if (from >= 2 && to == from - 1) return -1;
  return 0;
}

// Whether the position of the last step still holds that entry: this program has not changed the
// tree since, and the key is not shared (a shared key always searches, so that another program's
// change is seen).
bool position_stands(const KeyControlBlock& k) {
  return !k.shared && k.position_valid && k.position_changes == k.changes;
}

}  // namespace

int key_set_entry(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key,
                  std::string_view entry) {
  KeyControlBlock* k = key.control_block;
  if (!is_open(k)) return kInvalidKeyFile;
  const int8_t beside = beside_last(*k, entry);
  int r = begin_set(*k);
  if (r != 0) return r;
  // A text shorter than an entry is taken with zero bytes after it.
  k->start_entry.assign(k->key_length + 4u, 0);
  std::memcpy(k->start_entry.data(), entry.data(), std::min(entry.size(), k->start_entry.size()));
  k->start_beside = beside;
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
    } else if (k->start_beside == (forward ? 1 : -1) && position_stands(*k)) {
      page = k->position_page;
      index = k->position_entry;
      k->visits = 0;
      r = key_neighbour_position(*k, direction, &page, &index);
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
