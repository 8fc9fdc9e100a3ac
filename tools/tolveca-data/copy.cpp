// copy: every file of the directory into the database (--to) and back (--from), keeping the record
// numbers, the deleted chain and, for a table nobody changed since it was copied in, every byte of
// the record files.
//
// Into the database: each data file is read whole while the tool keeps other writers out (deny
// write), its table made anew (CREATE through the driver) and every record stored with ADD in
// record-number order. The driver numbers a new row one past the highest given out, so before a
// record that follows deleted ones the tool sets the catalogue's count to the number before it; at
// the end the catalogue gets the file's count and deleted chain, so that the next ADD takes the
// number the record file would give. What the rows do not hold (the header, the status bytes, the
// deleted records' bytes) goes into the copy's own table with the table's state (database.h).
//
// Back into the directory: the rows are read with GET(file, pointer) over the record numbers, the
// data file made by CREATE, the records written after its descriptors in number order (deleted
// ones on the chain as the catalogue has it) under the header's change mark, and BUILD makes the
// keys and settles the header; a crash in between leaves a file that the next open repairs. With
// the image of an unchanged table, the status bytes, the deleted records and the header come back
// as they were.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/dictionary/dictionary.h"
#include "engine/data_file.h"
#include "engine/errors.h"
#include "engine/file_control_block.h"
#include "engine/file_operations.h"
#include "engine/statements.h"
#include "platform/dos_file.h"
#include "tools/tolveca-data/data_tool.h"
#include "tools/tolveca-data/database.h"
#include "values/descriptor.h"

namespace tolveca::data_tool {

namespace {

using platform::DosError;
using platform::DosHandle;

int usage(const std::string& text) { return command_usage("copy", text); }

// Says what failed for FILE and returns kExitEngine.
int failure(const FileDescriptor& file, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", std::string(file.name_text()).c_str(), why.c_str());
  return kExitEngine;
}

// The whole stored data file, read through a handle that keeps other writers out meanwhile.
int read_data_file(const std::string& path, DosHandle handle, std::string* bytes) {
  int64_t size = 0;
  if (DosError e = platform::dos_file_size(handle, &size); e != DosError::kOk) return dos_error_code(e);
  bytes->resize(static_cast<size_t>(size));
  size_t moved = 0;
  if (DosError e = platform::dos_read_at(handle, 0, bytes->data(), bytes->size(), &moved); e != DosError::kOk)
    return dos_error_code(e);
  return moved == bytes->size() ? 0 : kInvalidDataFile;
}

// The deleted chain of a record file, head first: the stored one as far as it is sound, then every
// deleted record not on it in ascending order (as BUILD chains them).
std::vector<uint32_t> deleted_chain(const DataHeader& h, const std::vector<uint8_t>& status,
                                    const std::vector<uint32_t>& link) {
  std::vector<uint32_t> chain;
  std::vector<uint8_t> on(status.size(), 0);
  for (uint32_t n = h.deleted_head; n >= 1 && n <= h.records && (status[n] & kRecordDeleted) && !on[n]; n = link[n]) {
    on[n] = 1;
    chain.push_back(n);
  }
  for (uint32_t n = 1; n <= h.records; ++n)
    if ((status[n] & kRecordDeleted) && !on[n]) chain.push_back(n);
  return chain;
}

// ---- Into the database --------------------------------------------------------------------------

int copy_file_in(FileDescriptor& file, const FileDriverTable& database, size_t* copied) {
  const std::string name(file.name_text());
  std::string path;
  if (int r = data_file_path(file, &path); r != 0) return report_engine_error(name, r);
  if (platform::dos_find_first(path) != DosError::kOk) {
    std::printf("%s: not in the directory, not copied\n", name.c_str());
    return kExitOk;
  }
  if (file.memo_count > 0) return failure(file, "a file with a memo cannot be copied into the database");
  DosHandle handle{};
  if (DosError e = platform::dos_open(path, platform::kAccessRead | platform::kDenyWrite, &handle); e != DosError::kOk)
    return report_engine_error(name, dos_error_code(e));
  platform::ScopedDosHandle closes_handle(handle);
  // What the engine says of the file: a file that must be repaired first is not copied.
  select_file_driver(nullptr);
  if (OPEN(file, 0x40) != 0) return report_engine_error(name);
  CLOSE(file);
  std::string bytes;
  if (int r = read_data_file(path, handle, &bytes); r != 0) return report_engine_error(name, r);
  DataHeader h;
  std::memcpy(&h, bytes.data(), sizeof h);
  if (h.file_flags & (kHeaderOwner | kHeaderEncrypt)) return failure(file, "a scrambled file cannot be copied");
  const size_t size = h.record_size;
  if (size != file.record_length + kPrefixSize || bytes.size() < h.first_record + size_t(h.records) * size)
    return report_engine_error(name, kInvalidDataFile);

  RecordFileImage image;
  image.header = bytes.substr(0, kHeaderSize);
  std::vector<uint8_t> status(size_t(h.records) + 1, 0);
  std::vector<uint32_t> link(size_t(h.records) + 1, 0);
  for (uint32_t n = 1; n <= h.records; ++n) {
    const char* slot = bytes.data() + h.first_record + size_t(n - 1) * size;
    status[n] = static_cast<uint8_t>(slot[0]);
    std::memcpy(&link[n], slot + 1, 4);
    image.statuses.push_back(slot[0]);
    if (status[n] & kRecordDeleted) image.deleted_records.append(slot, size);
  }

  select_file_driver(&database);
  if (CREATE(file) != 0 || OPEN(file, 0x22) != 0) return report_engine_error(name);
  ScopedOpenFile closes_table(file);
  Catalogue catalogue;
  std::string why;
  size_t live = 0;
  for (uint32_t n = 1; n <= h.records; ++n) {
    if (status[n] & kRecordDeleted) continue;
    // The driver gives a new row the number after the highest given out.
    if (catalogue.records != n - 1) {
      catalogue.records = n - 1;
      if (!write_catalogue(file, catalogue, &why)) return failure(file, why + "; the table is incomplete");
    }
    std::memcpy(file.record_buffer, bytes.data() + h.first_record + size_t(n - 1) * size + kPrefixSize,
                file.record_length);
    if (ADD(file) != 0) {
      report_engine_error(name + ": record " + std::to_string(n));
      return failure(file, "the table is incomplete: copy again when the cause is mended");
    }
    if (POINTER(file) != static_cast<int32_t>(n))
      return failure(file, "record " + std::to_string(n) + " was stored as record " + std::to_string(POINTER(file)) +
                               " (another program added to the table meanwhile?)");
    catalogue.records = n;
    ++live;
  }
  catalogue.records = h.records;
  catalogue.chain = deleted_chain(h, status, link);
  if (!write_catalogue(file, catalogue, &why) || !store_record_file_image(file, image, &why))
    return failure(file, why + "; the table is incomplete");
  std::printf("%s: %zu record%s copied into the database, %zu deleted\n", name.c_str(), live, live == 1 ? "" : "s",
              catalogue.chain.size());
  *copied += live;
  return kExitOk;
}

// ---- Back into the directory --------------------------------------------------------------------

// Writes `bytes` at `offset` of the file at `path` and puts it on disk.
int write_into(const std::string& path, int64_t offset, const std::string& bytes) {
  DosHandle handle{};
  if (DosError e = platform::dos_open(path, platform::kAccessReadWrite | platform::kDenyAll, &handle); e != DosError::kOk)
    return dos_error_code(e);
  size_t moved = 0;
  DosError e = platform::dos_write_at(handle, offset, bytes.data(), bytes.size(), &moved);
  if (e == DosError::kOk && moved != bytes.size()) e = DosError::kAccessDenied;
  if (e == DosError::kOk) e = platform::dos_commit(handle);
  DosError closed = platform::dos_close(handle);
  if (e == DosError::kOk) e = closed;
  return e == DosError::kOk ? 0 : dos_error_code(e);
}

int copy_file_out(FileDescriptor& file, const FileDriverTable& database, size_t* copied) {
  const std::string name(file.name_text());
  select_file_driver(&database);
  if (int r = OPEN(file, 0x40); r != 0) {
    if (r != kFileNotFound) return report_engine_error(name);
    clear_error();
    std::printf("%s: not in the database, not copied\n", name.c_str());
    return kExitOk;
  }
  Catalogue catalogue;
  RecordFileImage image;
  std::vector<uint32_t> changed;
  std::string why;
  std::vector<std::string> rows;
  std::vector<uint8_t> present;
  {
    ScopedOpenFile closes_table(file);
    if (!read_catalogue(file, &catalogue, &why)) return failure(file, why);
    const bool imaged = stored_record_file_image(file, &image, &why);
    if (!why.empty()) return failure(file, why);
    if (!imaged) image = RecordFileImage{};
    if (!changed_rows(file, &changed, &why)) return failure(file, why);
    rows.resize(size_t(catalogue.records) + 1);
    present.assign(size_t(catalogue.records) + 1, 0);
    for (uint32_t n = 1; n <= catalogue.records; ++n) {
      int r = GET(file, static_cast<int32_t>(n));
      if (r == kRecordNotFound) continue;
      if (r != 0) return report_engine_error(name + ": record " + std::to_string(n));
      rows[n].assign(static_cast<const char*>(file.record_buffer), file.record_length);
      present[n] = 1;
    }
  }
  const uint32_t records = catalogue.records;
  // The chain as the catalogue keeps it, then every number that no row has (a row removed by
  // another program) in ascending order.
  std::vector<uint32_t> chain;
  std::vector<uint8_t> chained(size_t(records) + 1, 0);
  for (uint32_t n : catalogue.chain)
    if (n >= 1 && n <= records && !present[n] && !chained[n]) chained[n] = 1, chain.push_back(n);
  for (uint32_t n = 1; n <= records; ++n)
    if (!present[n] && !chained[n]) chained[n] = 1, chain.push_back(n);
  const size_t size = file.record_length + kPrefixSize;
  if (image.statuses.size() != records || image.deleted_records.size() != chain.size() * size ||
      image.header.size() != kHeaderSize)
    image = RecordFileImage{};
  const bool exact = !image.header.empty();

  select_file_driver(nullptr);
  if (CREATE(file) != 0) return report_engine_error(name);
  std::string path;
  if (int r = data_file_path(file, &path); r != 0) return report_engine_error(name, r);
  DataHeader h;
  {
    DosHandle handle{};
    if (DosError e = platform::dos_open(path, platform::kAccessRead | platform::kDenyWrite, &handle); e != DosError::kOk)
      return report_engine_error(name, dos_error_code(e));
    platform::ScopedDosHandle closes_handle(handle);
    size_t moved = 0;
    if (platform::dos_read_at(handle, 0, &h, sizeof h, &moved) != DosError::kOk || moved != sizeof h)
      return report_engine_error(name, kInvalidDataFile);
  }
  std::set<uint32_t> changed_set(changed.begin(), changed.end());
  std::vector<uint32_t> next_on_chain(size_t(records) + 1, 0);
  for (size_t i = 0; i + 1 < chain.size(); ++i) next_on_chain[chain[i]] = chain[i + 1];
  std::string blank(file.record_length, '\0');
  clear(blank.data(), file.record_declaration, 0);
  std::string region;
  region.reserve(size_t(records) * size);
  size_t deleted_at = 0, live = 0;
  uint32_t highest = 0, lowest = 0;
  for (uint32_t n = 1; n <= records; ++n) {
    if (!present[n]) {
      if (exact) {
        region.append(image.deleted_records, deleted_at, size);
        deleted_at += size;
        continue;
      }
      char prefix[kPrefixSize] = {static_cast<char>(kRecordAdded | kRecordDeleted), 0, 0, 0, 0};
      std::memcpy(prefix + 1, &next_on_chain[n], 4);
      region.append(prefix, kPrefixSize).append(blank);
      continue;
    }
    const char status = exact ? image.statuses[n - 1]
                              : static_cast<char>(kRecordAdded | (changed_set.count(n) ? kRecordPut : 0));
    region.push_back(status);
    region.append(4, '\0');
    region.append(rows[n]);
    if (lowest == 0) lowest = n;
    highest = n;
    ++live;
  }
  // Under the change mark: a file left by a stopped copy is repaired by the next open, as any
  // change that was cut short.
  h.records = records;
  h.deleted = static_cast<uint32_t>(chain.size());
  h.deleted_head = chain.empty() ? 0 : chain.front();
  h.highest = highest;
  h.lowest = lowest != 0 ? lowest : (records > 0 ? 1 : 0);
  h.file_flags |= kHeaderChanging;
  std::string header(reinterpret_cast<const char*>(&h), sizeof h);
  if (int r = write_into(path, h.first_record, region); r != 0) return report_engine_error(name, r);
  if (int r = write_into(path, 0, header); r != 0) return report_engine_error(name, r);
  if (BUILD(file) != 0) return report_engine_error(name);
  if (exact) {
    // The header as it was, when it agrees with what BUILD made of the records.
    DataHeader built, kept;
    std::memcpy(&kept, image.header.data(), sizeof kept);
    DosHandle handle{};
    bool agrees = false;
    if (platform::dos_open(path, platform::kAccessRead | platform::kDenyWrite, &handle) == DosError::kOk) {
      size_t moved = 0;
      agrees = platform::dos_read_at(handle, 0, &built, sizeof built, &moved) == DosError::kOk && moved == sizeof built &&
               built.records == kept.records && built.deleted == kept.deleted &&
               built.deleted_head == kept.deleted_head && built.highest == kept.highest &&
               built.lowest == kept.lowest && built.first_record == kept.first_record &&
               !(kept.file_flags & kHeaderChanging);
      platform::dos_close(handle);
    }
    if (agrees)
      if (int r = write_into(path, 0, image.header); r != 0) return report_engine_error(name, r);
  }
  std::printf("%s: %zu record%s copied into the directory, %zu deleted%s\n", name.c_str(), live, live == 1 ? "" : "s",
              chain.size(), exact ? "" : " (the table changed since it was copied in: a new header)");
  *copied += live;
  return kExitOk;
}

// Whether the directory holds a data file of the application; `found` names the first.
bool directory_has_files(std::string* found) {
  for (FileDescriptor* f : all_files()) {
    std::string path;
    if (data_file_path(*f, &path) == 0 && platform::dos_find_first(path) == DosError::kOk) {
      *found = path;
      return true;
    }
  }
  return false;
}

// Whether the database has a table of the application; `found` names the first.
bool database_has_tables(const FileDriverTable& database, std::string* found) {
  select_file_driver(&database);
  for (FileDescriptor* f : all_files()) {
    int r = OPEN(*f, 0x40);
    if (r == 0) CLOSE(*f);
    if (r != kFileNotFound) {
      *found = std::string(f->name_text());
      clear_error();
      return true;
    }
  }
  clear_error();
  return false;
}

}  // namespace

int cmd_copy(const Args& args) {
  std::string to, from;
  bool force = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--to" || a == "--from") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return usage(a + " needs a connection string");
      (a == "--to" ? to : from) = args[++i];
    } else if (a == "--force") {
      force = true;
    } else {
      return usage("unknown argument '" + a + "'");
    }
  }
  if (to.empty() == from.empty()) return usage("give --to CONN or --from CONN");
  if (on_database()) return usage("copy names its database with --to or --from, not --database");
  if (int r = use_database(to.empty() ? from : to); r != kExitOk) return r;
  struct Leave {
    ~Leave() { leave_database(); }
  } leaves;
  const FileDriverTable& database = selected_file_driver();
  std::string found;
  if (!force && !to.empty() && database_has_tables(database, &found)) {
    std::fprintf(stderr, "tolveca-data copy: the database has the table %s already: --force replaces its tables\n",
                 found.c_str());
    return kExitEngine;
  }
  if (!force && !from.empty() && directory_has_files(&found)) {
    std::fprintf(stderr, "tolveca-data copy: the directory has %s already: --force replaces its files\n", found.c_str());
    return kExitEngine;
  }
  size_t copied = 0;
  for (FileDescriptor* file : all_files()) {
    set_report_context(file->name_text());
    int r = to.empty() ? copy_file_out(*file, database, &copied) : copy_file_in(*file, database, &copied);
    select_file_driver(&database);
    if (r != kExitOk) return r;
  }
  std::printf("%zu records copied\n", copied);
  return kExitOk;
}

}  // namespace tolveca::data_tool
