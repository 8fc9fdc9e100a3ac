// BUILD of a key: the external sort of the entries, the bottom-up page writer, the ".BLD" duplicate
// report, and dynamic indexes built from a component text.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <queue>

#include "engine/data_file_internal.h"
#include "engine/errors.h"
#include "engine/key_file.h"
#include "engine/key_layer.h"
#include "platform/dos_path.h"
#include "values/texts.h"

namespace tolveca {

using namespace platform;

namespace {

constexpr size_t kDefaultRunEntries = 65536;
size_t run_entries_setting = kDefaultRunEntries;

// Sorts entries by key bytes and record number. Entries gather in memory; a full run is sorted
// and written to a work file (a temporary file of the current directory, deleted at the end), and
// the runs are merged when they are read back.
class EntrySorter {
 public:
  EntrySorter(KeyControlBlock& k, size_t run_entries)
      : k_(k), es_(k.header.entry_size), run_entries_(std::max<size_t>(run_entries, 2)) {}
  ~EntrySorter() {
    if (work_ != kNoHandle) {
      dos_close(work_);
      dos_delete(work_path_);
    }
  }

  int add(const uint8_t* entry) {
    if (error_ != 0) return error_;
    buffer_.insert(buffer_.end(), entry, entry + es_);
    ++count_;
    if (buffer_.size() / es_ >= run_entries_) error_ = spill();
    return error_;
  }

  uint64_t count() const { return count_; }

  // Ends the input; the entries are then read back in order with next().
  int finish() {
    if (error_ != 0) return error_;
    if (runs_.empty()) {
      sort_buffer();
      return 0;
    }
    if (!buffer_.empty()) error_ = spill();
    if (error_ != 0) return error_;
    ranked_ = collating_sequence_set();
    for (size_t i = 0; i < runs_.size(); ++i) {
      error_ = refill(i);
      if (error_ != 0) return error_;
      if (runs_[i].available > 0) heap_.push(i);
    }
    return 0;
  }

  // The next entry in order: 0 with *entry set, 33 at the end, or an error.
  int next(const uint8_t** entry) {
    if (error_ != 0) return error_;
    if (runs_.empty()) {
      if (next_in_memory_ >= order_.size()) return kRecordNotAvailable;
      *entry = buffer_.data() + order_[next_in_memory_++] * es_;
      return 0;
    }
    if (last_run_ != SIZE_MAX) {
      Run& run = runs_[last_run_];
      ++run.position;
      --run.available;
      if (run.available == 0) {
        error_ = refill(last_run_);
        if (error_ != 0) return error_;
      }
      if (run.available > 0) heap_.push(last_run_);
      last_run_ = SIZE_MAX;
    }
    if (heap_.empty()) return kRecordNotAvailable;
    last_run_ = heap_.top();
    heap_.pop();
    *entry = runs_[last_run_].current(es_);
    return 0;
  }

 private:
  struct Run {
    int64_t offset = 0;       // next unread byte of the run in the work file
    uint64_t remaining = 0;   // entries not yet read from the file
    std::vector<uint8_t> block;
    size_t position = 0;      // entry of block being offered
    size_t available = 0;     // entries of block from position on
    const uint8_t* current(size_t es) const { return block.data() + position * es; }
  };
  struct SortItem {
    uint64_t prefix;
    uint32_t index;
  };
  struct Greater {
    EntrySorter* s;
    bool operator()(size_t a, size_t b) const {
      const uint8_t* ea = s->runs_[a].current(s->es_);
      const uint8_t* eb = s->runs_[b].current(s->es_);
      int c = s->ranked_ ? compare_key_entries(s->k_, ea, eb) : 0;
      if (!s->ranked_ && (c = compare_ordered_bytes(ea + 4, eb + 4, s->k_.key_length)) == 0) {
        uint32_t ra = get_u32(ea), rb = get_u32(eb);
        c = ra < rb ? -1 : ra > rb ? 1 : 0;
      }
      return c != 0 ? c > 0 : a > b;
    }
  };

  void sort_buffer() {
    size_t n = buffer_.size() / es_;
    order_.resize(n);
    const uint8_t* base = buffer_.data();
    if (collating_sequence_set()) {
      for (size_t i = 0; i < n; ++i) order_[i] = i;
      // Entries are distinct (key bytes, then record number), so the order is total.
      std::sort(order_.begin(), order_.end(), [&](size_t a, size_t b) {
        return compare_key_entries(k_, base + a * es_, base + b * es_) < 0;
      });
      return;
    }
    // Byte order: the first eight key bytes as one number decide most comparisons without
    // touching the entries; equal ones compare the rest of the key, then the record number.
    const size_t kl = k_.key_length, head = std::min<size_t>(kl, 8), rest = kl - head;
    std::vector<SortItem> items(n);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* key = base + i * es_ + 4;
      uint64_t prefix = 0;
      for (size_t b = 0; b < 8; ++b) prefix = prefix << 8 | (b < head ? key[b] : 0);
      items[i] = SortItem{prefix, uint32_t(i)};
    }
    std::sort(items.begin(), items.end(), [&](const SortItem& a, const SortItem& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      const uint8_t* ea = base + size_t(a.index) * es_;
      const uint8_t* eb = base + size_t(b.index) * es_;
      if (rest > 0) {
        int c = compare_ordered_bytes(ea + 4 + head, eb + 4 + head, rest);
        if (c != 0) return c < 0;
      }
      return get_u32(ea) < get_u32(eb);
    });
    for (size_t i = 0; i < n; ++i) order_[i] = items[i].index;
  }

  int spill() {
    if (work_ == kNoHandle) {
      std::string directory;
      DosError e = dos_current_directory(&directory);
      if (e == DosError::kOk) e = create_temp_file(directory, &work_path_, &work_);
      if (e != DosError::kOk) return dos_error_code(e);
    }
    sort_buffer();
    std::vector<uint8_t> sorted(buffer_.size());
    for (size_t i = 0; i < order_.size(); ++i)
      std::memcpy(sorted.data() + i * es_, buffer_.data() + order_[i] * es_, es_);
    Run run;
    run.offset = end_;
    run.remaining = order_.size();
    DosError e = dos_seek(work_, end_, 0, nullptr);
    size_t moved = 0;
    if (e == DosError::kOk) e = dos_write(work_, sorted.data(), sorted.size(), &moved);
    if (e == DosError::kOk && moved != sorted.size()) e = DosError::kDiskFull;
    if (e != DosError::kOk) return dos_error_code(e);
    end_ += int64_t(sorted.size());
    runs_.push_back(std::move(run));
    buffer_.clear();
    order_.clear();
    return 0;
  }

  int refill(size_t i) {
    Run& run = runs_[i];
    size_t want = size_t(std::min<uint64_t>(run.remaining, 256));
    run.position = 0;
    run.available = 0;
    if (want == 0) return 0;
    run.block.resize(want * es_);
    DosError e = dos_seek(work_, run.offset, 0, nullptr);
    size_t moved = 0;
    if (e == DosError::kOk) e = dos_read(work_, run.block.data(), run.block.size(), &moved);
    if (e == DosError::kOk && moved != run.block.size()) e = DosError::kReadFault;
    if (e != DosError::kOk) return dos_error_code(e);
    run.offset += int64_t(moved);
    run.remaining -= want;
    run.available = want;
    return 0;
  }

  KeyControlBlock& k_;
  size_t es_;
  size_t run_entries_;
  std::vector<uint8_t> buffer_;
  std::vector<size_t> order_;
  size_t next_in_memory_ = 0;
  uint64_t count_ = 0;
  int error_ = 0;
  DosHandle work_ = kNoHandle;
  std::string work_path_;
  int64_t end_ = 0;
  std::vector<Run> runs_;
  bool ranked_ = false;  // merged by collation ranks (a collating sequence is set)
  std::priority_queue<size_t, std::vector<size_t>, Greater> heap_{Greater{this}};
  size_t last_run_ = SIZE_MAX;
};

void report_write(DuplicateReport& report, const std::string& text) {
  if (report.handle == kNoHandle) return;
  size_t moved = 0;
  // The report only tells what BUILD left out; a line it cannot take does not stop the build.
  (void)dos_write(report.handle, text.data(), text.size(), &moved);
}

std::string record_line(uint32_t record_number) {
  char line[40];
  std::snprintf(line, sizeof line, "RECORD NUMBER: %lu\r\n", static_cast<unsigned long>(record_number));
  return line;
}

// Notes the duplicates of one key in the report as the sorted entries pass.
class DuplicateWatch {
 public:
  DuplicateWatch(KeyControlBlock& k, DuplicateReport* report) : k_(k), report_(report) {}
  void see(const uint8_t* entry) {
    if (report_ == nullptr) return;
    if (!previous_.empty() && compare_key_bytes(k_, previous_.data() + 4, entry + 4) == 0) {
      if (!key_named_) {
        if (report_->handle == kNoHandle) {
          DosHandle h = kNoHandle;
          if (dos_create(report_->path, &h) == DosError::kOk) report_->handle = h;
        }
        std::string head = report_->keys_reported > 0 ? "\r\n" : "";
        head += "The Following record numbers are duplicates for:\r\n" + k_.name + "\r\n";
        report_write(*report_, head);
        ++report_->keys_reported;
        key_named_ = true;
      }
      if (!in_run_) report_write(*report_, "\r\n" + record_line(get_u32(previous_.data())));
      report_write(*report_, record_line(get_u32(entry)));
      in_run_ = true;
    } else {
      in_run_ = false;
    }
    previous_.assign(entry, entry + k_.header.entry_size);
  }

 private:
  KeyControlBlock& k_;
  DuplicateReport* report_;
  std::vector<uint8_t> previous_;
  bool key_named_ = false;
  bool in_run_ = false;
};

// Writes the pages of a build in ascending page order, many pages per write. Pages are kept out of
// the page cache (a build would only evict it); the root copy is taken when the root passes.
class PageWriter {
 public:
  explicit PageWriter(KeyControlBlock& k) : k_(k) { buffer_.reserve(kBatch * kPageSize); }

  int put(uint32_t page, const uint8_t* bytes) {
    if (page < 1 || page > k_.header.highest_page) return kKeyFileMustBeRebuilt;
    if (page != next_ || buffer_.size() >= kBatch * kPageSize) {
      int r = flush();
      if (r != 0) return r;
      first_ = next_ = page;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + kPageSize);
    ++next_;
    if (page == k_.header.root) std::memcpy(k_.root.data(), bytes, kPageSize);
    return 0;
  }

  int flush() {
    if (buffer_.empty()) return 0;
    DosError e = dos_seek(k_.handle, int64_t(first_) * kPageSize, 0, nullptr);
    size_t moved = 0;
    if (e == DosError::kOk) e = dos_write(k_.handle, buffer_.data(), buffer_.size(), &moved);
    if (e == DosError::kOk && moved != buffer_.size()) e = DosError::kDiskFull;
    buffer_.clear();
    return dos_error_code(e);
  }

 private:
  static constexpr size_t kBatch = 128;
  KeyControlBlock& k_;
  std::vector<uint8_t> buffer_;
  uint32_t first_ = 0, next_ = 0;
};

// Writes the sorted entries bottom-up: leaves 1, 2, 3, ... each filled completely, then each upper
// level from the highest key of every page below it, up to one root; the header last.
int write_tree(KeyControlBlock& k, EntrySorter& sorter, DuplicateReport* report) {
  const uint64_t n = sorter.count();
  if (n == 0) return key_file_initialise(k);
  const uint32_t m = k.header.per_page;
  const size_t es = k.header.entry_size, kl = k.key_length;
  std::vector<uint32_t> sizes{uint32_t((n + m - 1) / m)};
  while (sizes.back() > 1) sizes.push_back((sizes.back() + m - 1) / m);
  std::vector<uint32_t> base(sizes.size());
  uint32_t total = 0;
  for (size_t l = 0; l < sizes.size(); ++l) {
    base[l] = total + 1;
    total += sizes[l];
  }
  KeyHeader& h = k.header;
  h.highest_page = total;
  h.root = total;
  h.depth = uint16_t(sizes.size());
  h.last_leaf = sizes[0];
  h.entries = uint32_t(n);
  h.free_list = 0;
  key_drop_deferred(k);  // the file is written anew: nothing older may follow it
  k.cache.clear();

  if (k.read_only) return kAccessDenied;
  PageWriter writer(k);
  DuplicateWatch watch(k, (k.declared_type & kKeyTypeDuplicates) ? nullptr : report);
  std::vector<uint8_t> highs(size_t(sizes[0]) * kl);
  KeyPageBytes page;
  uint64_t done = 0;
  for (uint32_t q = 0; q < sizes[0]; ++q) {
    page.fill(0);
    uint32_t count = uint32_t(std::min<uint64_t>(m, n - done));
    for (uint32_t j = 0; j < count; ++j) {
      const uint8_t* e;
      int r = sorter.next(&e);
      if (r == kRecordNotAvailable) return kKeyFileMustBeRebuilt;  // fewer entries than counted
      if (r != 0) return r;
      std::memcpy(page.data() + kKeyPageHeader + j * es, e, es);
      watch.see(e);
      if (done == 0 && j == 0) h.first_record = get_u32(e);
      h.last_record = get_u32(e);
    }
    done += count;
    page[0] = uint8_t(count);
    put_u32(page.data() + 1, q + 1 < sizes[0] ? base[0] + q + 1 : 0);
    put_u32(page.data() + 5, q > 0 ? base[0] + q - 1 : 0);
    put_u32(page.data() + 9, sizes.size() > 1 ? base[1] + q / m : 0);
    std::memcpy(highs.data() + size_t(q) * kl, page.data() + kKeyPageHeader + (count - 1) * es + 4, kl);
    int r = writer.put(base[0] + q, page.data());
    if (r != 0) return r;
  }
  for (size_t l = 1; l < sizes.size(); ++l) {
    std::vector<uint8_t> upper(size_t(sizes[l]) * kl);
    for (uint32_t q = 0; q < sizes[l]; ++q) {
      page.fill(0);
      uint32_t first = q * m, count = std::min(m, sizes[l - 1] - first);
      for (uint32_t j = 0; j < count; ++j) {
        uint8_t* e = page.data() + kKeyPageHeader + j * es;
        put_u32(e, base[l - 1] + first + j);
        std::memcpy(e + 4, highs.data() + size_t(first + j) * kl, kl);
      }
      page[0] = uint8_t(count);
      put_u32(page.data() + 1, q + 1 < sizes[l] ? base[l] + q + 1 : 0);
      put_u32(page.data() + 5, q > 0 ? base[l] + q - 1 : 0);
      put_u32(page.data() + 9, l + 1 < sizes.size() ? base[l + 1] + q / m : 0);
      std::memcpy(upper.data() + size_t(q) * kl, highs.data() + size_t(first + count - 1) * kl, kl);
      int r = writer.put(base[l] + q, page.data());
      if (r != 0) return r;
    }
    highs.swap(upper);
  }
  // The pages are on disk before the header that makes them the tree.
  int r = writer.flush();
  if (r == 0) r = dos_error_code(dos_commit(k.handle));
  if (r != 0) return r;
  KeyPageBytes page0{};
  encode_key_header(h, page0.data());
  DosError e = dos_seek(k.handle, 0, 0, nullptr);
  size_t moved = 0;
  if (e == DosError::kOk) e = dos_write(k.handle, page0.data(), kPageSize, &moved);
  if (e == DosError::kOk && moved != kPageSize) e = DosError::kDiskFull;
  if (e == DosError::kOk) e = dos_commit(k.handle);
  return dos_error_code(e);
}

}  // namespace

DuplicateReport::~DuplicateReport() {
  if (handle != kNoHandle) dos_close(handle);
}

void set_key_sort_run_entries(size_t entries) {
  run_entries_setting = entries == 0 ? kDefaultRunEntries : entries;
}

namespace {

// The build of one key, in three steps so that several keys can be fed from one pass over the
// data file: begin (the key file made anew), see (each record), end (sort and write the tree).
class KeyBuild {
 public:
  KeyBuild(KeyControlBlock& k, DuplicateReport* report)
      : k_(k), report_(report), sorter_(k, run_entries_setting) {}

  int begin() {
    // The file is made anew; write_tree writes every page once and the header last.
    key_file_close(k_);
    key_layout(k_);
    int sharing = k_.open_mode & 0x70;
    k_.shared = sharing == kDenyNone || sharing == kDenyRead;
    k_.cache_pages = !k_.shared;
    k_.read_only = false;
    k_.root.fill(0);
    k_.header.root = k_.header.highest_page = k_.header.last_leaf = k_.header.depth = 1;
    k_.header.entries = k_.header.first_record = k_.header.last_record = k_.header.free_list = 0;
    DosHandle h = kNoHandle;
    DosError e = dos_create(k_.path, &h, sharing);
    if (e != DosError::kOk) return dos_error_code(e);
    k_.handle = h;
    ++k_.changes;
    k_.flags &= uint8_t(~(kKeyAtBeginning | kKeyAtEnd));
    k_.sequence_set = false;
    k_.current_entry.clear();
    optional_ = (k_.declared_type & kKeyTypeNotOptional) == 0;
    entry_.resize(k_.header.entry_size);
    return 0;
  }

  void see(uint32_t record_number, const uint8_t* record) {
    if (!make_key_entry(k_, record, record_number, entry_.data()) && optional_) return;
    sorter_.add(entry_.data());
  }

  // `source_result` is the outcome of the pass over the records.
  int end(int source_result) {
    int r = source_result;
    if (r == 0) r = sorter_.finish();
    if (r == 0) r = write_tree(k_, sorter_, report_);
    if (r != 0) {
      k_.flags |= kKeyRebuild;
      return r;
    }
    k_.flags &= uint8_t(~kKeyRebuild);
    return 0;
  }

 private:
  KeyControlBlock& k_;
  DuplicateReport* report_;
  EntrySorter sorter_;
  std::vector<uint8_t> entry_;
  bool optional_ = false;
};

// Builds every key of `keys` from one pass of `source`; the keys are finished in order, so that
// the duplicate report lists them in declaration order.
int build_keys_together(const std::vector<KeyControlBlock*>& keys,
                        const std::vector<DuplicateReport*>& reports, const KeyRecordSource& source) {
  std::vector<std::unique_ptr<KeyBuild>> builds;
  for (size_t i = 0; i < keys.size(); ++i) {
    builds.push_back(std::make_unique<KeyBuild>(*keys[i], reports[i]));
    int r = builds.back()->begin();
    if (r != 0) {
      keys[i]->flags |= kKeyRebuild;
      return r;
    }
  }
  // The source gives an engine code already (data_for_each_record, or a test's own).
  int r = source([&](uint32_t record_number, const uint8_t* record) {
    for (auto& b : builds) b->see(record_number, record);
  });
  int result = 0;
  for (auto& b : builds) {
    int e = b->end(r);
    if (result == 0) result = e;
  }
  return result;
}

}  // namespace

int key_file_build(KeyControlBlock& k, const KeyRecordSource& source, DuplicateReport* report) {
  return build_keys_together({&k}, {report}, source);
}

int parse_index_components(const std::vector<FieldTableEntry>& fields, std::string_view text,
                           std::vector<int16_t>* components) {
  components->clear();
  size_t length = 0;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ',' || c == ' ' || c == '+') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && text[j] != ',' && text[j] != ' ' && text[j] != '+') ++j;
    std::string item = upper_text(text.substr(i, j - i));
    i = j;
    int found = 0;
    for (size_t f = 0; f < fields.size() && found == 0; ++f) {
      std::string name = upper_text(fields[f].name);
      size_t colon = name.find(':');
      if (name == item || (colon != std::string::npos && name.substr(colon + 1) == item))
        found = int(f + 1);
    }
    if (found == 0) return kInvalidIndexString;
    if (std::find(components->begin(), components->end(), found) != components->end()) return kInvalidIndexString;
    const FieldTableEntry& f = fields[found - 1];
    switch (f.type) {
      case kFieldLong: length += 4; break;
      case kFieldReal: length += 8; break;
      case kFieldShort: length += 2; break;
      case kFieldByte: length += 1; break;
      case kFieldString:
      case kFieldPicture:
      case kFieldGroup:
      case kFieldDecimal: length += f.size; break;
      default: return kInvalidIndexString;
    }
    components->push_back(int16_t(found));
  }
  if (components->empty() || components->size() > 255 || length > kMaxKeyLength) return kInvalidIndexString;
  return 0;
}

// ---- The key layer's BUILD -----------------------------------------------------------------

namespace {

// Points the key at its file and tells whether its duplicates go to the report.
int prepare_one(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key, bool* unique) {
  KeyControlBlock* k = key.control_block;
  if (k == nullptr) return kInvalidKeyFile;
  k->open_mode = fcb.open_mode;
  if (!(key.flags & kKeyDynamic)) k->path = key_file_path(fcb.path, file, k->number);
  if (k->path.empty()) return kInvalidKeyFile;
  *unique = (key.flags & (kKeyDuplicates | kKeyIndex | kKeyDynamic)) == 0;
  return 0;
}

// Builds the given keys of the file from one pass over its records.
int build_from_data(FileControlBlock& fcb, FileDescriptor& file, const std::vector<KeyDescriptor*>& keys,
                    DuplicateReport* report) {
  // The key files are made anew: no journal entry of theirs may be written over them later.
  if (int r = journal_checkpoint(fcb, file); r != 0) return r;
  std::vector<KeyControlBlock*> blocks;
  std::vector<DuplicateReport*> reports;
  for (KeyDescriptor* d : keys) {
    bool unique = false;
    int r = prepare_one(fcb, file, *d, &unique);
    if (r != 0) return r;
    blocks.push_back(d->control_block);
    reports.push_back(unique ? report : nullptr);
  }
  if (blocks.empty()) return 0;
  KeyRecordSource source = [&](const std::function<void(uint32_t, const uint8_t*)>& visit) {
    return data_for_each_record(fcb, file, visit);
  };
  return build_keys_together(blocks, reports, source);
}

}  // namespace

int keys_build(FileControlBlock& fcb, FileDescriptor& file) {
  DuplicateReport report;
  report.path = dos_with_extension(fcb.path, "BLD");
  std::vector<KeyDescriptor*> keys;
  for (KeyDescriptor* d : file.keys())
    if (!(d->flags & (kKeyIndex | kKeyDynamic))) keys.push_back(d);
  return build_from_data(fcb, file, keys, &report);
}

int key_build(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key) {
  DuplicateReport report;
  report.path = dos_with_extension(fcb.path, "BLD");
  return build_from_data(fcb, file, {&key}, &report);
}

int key_build_dynamic(FileControlBlock& fcb, FileDescriptor& file, KeyDescriptor& key,
                      std::string_view text) {
  KeyControlBlock* k = key.control_block;
  if (k == nullptr) return kInvalidKeyFile;
  std::vector<int16_t> fields;
  if (parse_index_components(fcb.fields, text, &fields) != 0) return kInvalidIndexString;
  key_file_close(*k);
  if ((key.flags & kKeyDynamic) && !k->path.empty()) dos_delete(k->path);
  key.flags |= kKeyDynamic;
  // A fresh control block for the new index.
  KeyControlBlock fresh;
  fresh.descriptor = &key;
  fresh.number = k->number;
  fresh.name = k->name;
  fresh.declared_type = key_type_for_flags(key.flags);
  fresh.open_mode = fcb.open_mode;
  fresh.dynamic_fields = fields;
  fresh.changes = k->changes + 1;
  *k = std::move(fresh);
  if (resolve_key_components(fcb.fields, k->dynamic_fields, *k) != 0) return kInvalidIndexString;
  key_layout(*k);
  std::string directory;
  DosHandle h = kNoHandle;
  DosError e = dos_current_directory(&directory);
  if (e == DosError::kOk) e = create_temp_file(directory, &k->path, &h);
  if (e != DosError::kOk) return dos_error_code(e);
  dos_close(h);
  return build_from_data(fcb, file, {&key}, nullptr);
}

}  // namespace tolveca
