// The data file's maintenance: EMPTY, BUILD's repair of the records, PACK, and COPY, RENAME and
// REMOVE of a closed file's files.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/data_file_internal.h"
#include "engine/key_file.h"
#include "engine/key_layer.h"
#include "engine/memo_file.h"
#include "platform/dos_path.h"

namespace tolveca {

using namespace platform;

// ---- EMPTY, PACK -------------------------------------------------------------------------------------

int data_empty(FileDescriptor& file) {
  FileControlBlock& fcb = fcb_of(file);
  if (fcb.state & kStateReadOnly) return kAccessDenied;
  Bracket b(file);
  if (b.result != 0) return b.result;
  if (fcb.broken) return kKeyFileMustBeRebuilt;
  ChangeRunning running;
  int r = close_window(fcb, file);
  if (r != 0) return r;
  release_hold(fcb);
  const DataHeader saved = fcb.header;
  r = begin_change(fcb, file);
  if (r != 0) return r;
  DataHeader& h = fcb.header;
  h.records = h.deleted = h.deleted_head = h.highest = h.lowest = 0;
  // The header counts no record before the file is cut, so that it never promises a cut one.
  r = write_header(fcb, false);
  if (r == 0) {
    drop_cache(fcb);
    DosError e = dos_seek(fcb.handle, h.first_record, 0, nullptr);
    if (e == DosError::kOk) e = dos_truncate(fcb.handle);
    r = dos_code(e);
  }
  if (r == 0) r = keys_empty(fcb, file);
  if (r == 0) r = memo_empty(fcb, file);
  forget_current(fcb, file);
  if ((r = end_change(fcb, file, r, true)) != 0) return abandon(fcb, saved, r);
  return 0;
}

int data_repair(FileDescriptor& file) {
  FileControlBlock& fcb = fcb_of(file);
  if (fcb.state & kStateReadOnly) return kAccessDenied;
  // The keys are built anew: what an open window still holds unwritten is of no use, the mark stays.
  drop_window(fcb, file);
  if (int r = journal_checkpoint(fcb, file); r != 0) return r;
  DataHeader& h = fcb.header;
  const bool interrupted = (h.file_flags & kHeaderChanging) != 0;
  int r = 0;
  if (!interrupted) {
    // The mark first: a repair that is itself stopped part way is done again.
    h.file_flags |= kHeaderChanging;
    if ((r = write_header(fcb, false)) != 0) {
      h.file_flags &= ~kHeaderChanging;
      return r;
    }
  }
  // A file cut short keeps the records it holds whole.
  int64_t length = 0;
  if (dos_file_size(fcb.handle, &length) != DosError::kOk) length = 0;
  const uint64_t size = h.record_size;
  uint64_t whole = uint64_t(length) > h.first_record ? (uint64_t(length) - h.first_record) / size : 0;
  if (h.records > whole) h.records = uint32_t(whole);
  // Bytes beyond the counted records are what a stopped ADD wrote before its header: never
  // acknowledged, and in the way of the next ADD, which takes that slot. They go.
  if (uint64_t(length) > h.first_record + uint64_t(h.records) * size) {
    drop_cache(fcb);
    DosError e = dos_seek(fcb.handle, int64_t(h.first_record + uint64_t(h.records) * size), 0, nullptr);
    if (e == DosError::kOk) e = dos_truncate(fcb.handle);
    if ((r = dos_code(e)) != 0) return r;
  }
  // An ADD stopped while it filled the deleted chain's head: the slot is deleted again (the header
  // is the one from before that ADD, whose head must have been deleted).
  if (interrupted && h.deleted_head >= 1 && h.deleted_head <= h.records) {
    uint8_t prefix[kPrefixSize];
    if ((r = read_prefix(fcb, h.deleted_head, prefix)) != 0) return r;
    if (!(prefix[0] & kRecordDeleted)) {
      uint8_t status = static_cast<uint8_t>((prefix[0] | kRecordDeleted) & ~kRecordHeld);
      if ((r = write_at(fcb, fcb.handle, record_offset(fcb, h.deleted_head), &status, 1)) != 0) return r;
    }
  }
  // The status and link of every record.
  std::vector<uint8_t> status(size_t(h.records) + 1, 0);
  std::vector<uint32_t> link(size_t(h.records) + 1, 0);
  {
    const uint32_t batch = uint32_t(std::max<uint64_t>(1, (64 * 1024) / size));
    std::vector<uint8_t> buf(size * batch);
    for (uint32_t first = 1; first <= h.records; first += batch) {
      uint32_t count = std::min<uint32_t>(batch, h.records - first + 1);
      if ((r = cached_read(fcb, record_offset(fcb, first), buf.data(), size * count)) != 0) return r;
      for (uint32_t i = 0; i < count; ++i) {
        status[first + i] = buf[size * i];
        link[first + i] = get32(&buf[size * i + 1]);
      }
    }
  }
  auto deleted = [&](uint32_t n) { return (status[n] & kRecordDeleted) != 0; };
  // The deleted chain: the stored one as far as it is sound, then every deleted record that is not
  // on it, in ascending order.
  std::vector<uint8_t> on_chain(size_t(h.records) + 1, 0);
  uint32_t head = 0, tail = 0, chained = 0;
  for (uint32_t n = h.deleted_head; n >= 1 && n <= h.records && deleted(n) && !on_chain[n]; n = link[n]) {
    on_chain[n] = 1;
    if (head == 0) head = n;
    tail = n;
    ++chained;
  }
  auto set_link = [&](uint32_t n, uint32_t to) {
    if (link[n] == to) return 0;
    uint8_t bytes[4];
    put32(bytes, to);
    link[n] = to;
    return write_at(fcb, fcb.handle, record_offset(fcb, n) + 1, bytes, 4);
  };
  for (uint32_t n = 1; n <= h.records; ++n) {
    if (!deleted(n) || on_chain[n]) continue;
    if (tail == 0) head = n;
    else if ((r = set_link(tail, n)) != 0) return r;
    on_chain[n] = 1;
    tail = n;
    ++chained;
  }
  if (tail != 0 && (r = set_link(tail, 0)) != 0) return r;
  h.deleted_head = head;
  h.deleted = chained;
  uint32_t highest = 0, lowest = 0;
  for (uint32_t n = 1; n <= h.records; ++n) {
    if (deleted(n)) continue;
    if (lowest == 0) lowest = n;
    highest = n;
  }
  h.highest = highest;
  // With every record deleted the lowest bound stays where DELETE left it, within the records.
  h.lowest = lowest != 0 ? lowest : std::min(h.lowest, h.records);
  // The memo chains of the records in use; a record whose chain cannot be recovered keeps an empty memo.
  std::vector<uint32_t> memo_links(size_t(h.records) + 1, 0);
  for (uint32_t n = 1; n <= h.records; ++n)
    if (!deleted(n)) memo_links[n] = link[n];
  std::vector<uint32_t> emptied;
  if ((r = memo_repair(fcb, file, &memo_links, &emptied)) != 0) return r;
  for (uint32_t n : emptied) {
    const uint8_t none[4] = {0, 0, 0, 0};
    if ((r = write_at(fcb, fcb.handle, record_offset(fcb, n) + 1, none, 4)) != 0) return r;
  }
  fcb.broken = false;
  drop_cache(fcb);
  return 0;
}

int data_repair_done(FileDescriptor& file, int result) {
  return end_change(fcb_of(file), file, result, true);
}

int data_pack(FileDescriptor& file) {
  bool was_open = file.control_block != nullptr;
  int mode = kAccessReadWrite | kDenyWrite;
  if (was_open) {
    mode = fcb_of(file).open_mode;
    if (int r = close_window(fcb_of(file), file); r != 0) return r;
    // The swap replaces the files the journal covers: what it holds is flushed first.
    if (int r = journal_checkpoint(fcb_of(file), file); r != 0) return r;
  } else {
    int r = data_open(file, mode);
    if (r != 0) return r;
  }
  FileControlBlock& fcb = fcb_of(file);
  std::vector<KeyDescriptor*> rebuilt_indexes;
  if (fcb.header.deleted > 0) {
    release_hold(fcb);
    const DataHeader h = fcb.header;
    // The copy is made whole and put on disk under ".T00" (and ".M00") while the file stays as it
    // was; it carries the change mark, so that until its keys are rebuilt OPEN calls for a repair.
    std::string temp = dos_with_extension(fcb.path, "T00");
    DosHandle out = kNoHandle;
    DosError e = dos_create(temp, &out, kDenyAll);
    if (e != DosError::kOk) engine_fatal_stop(dos_code(e));
    // Header and descriptors unchanged.
    std::vector<uint8_t> head(h.first_record);
    int r = read_at(fcb.handle, 0, head.data(), head.size());
    if (r != 0) engine_fatal_stop(r);
    if ((r = write_at(fcb, out, 0, head.data(), head.size())) != 0) engine_fatal_stop(r);
    // The memos are rewritten into a fresh memo file, chain by chain.
    std::string memo_temp;
    DosHandle memo_out = kNoHandle;
    if (fcb.memo != nullptr) {
      memo_temp = dos_with_extension(fcb.path, "M00");
      if ((r = memo_create(memo_temp)) != 0) engine_fatal_stop(r);
      if ((e = dos_open(memo_temp, kAccessReadWrite | kDenyAll, &memo_out)) != DosError::kOk)
        engine_fatal_stop(dos_code(e));
    }
    std::vector<uint8_t> rec(h.record_size);
    uint32_t copied = 0;
    for (uint32_t n = 1; n <= h.records; ++n) {
      r = read_at(fcb.handle, record_offset(fcb, n), rec.data(), rec.size());
      if (r != 0) engine_fatal_stop(r);
      if (rec[0] & kRecordDeleted) continue;
      rec[0] &= ~kRecordHeld;
      if (memo_out != kNoHandle) {
        uint32_t link = 0;
        if ((r = memo_copy_chain(fcb, file, get32(&rec[1]), memo_out, &link)) != 0) engine_fatal_stop(r);
        put32(&rec[1], link);
      }
      ++copied;
      r = write_at(fcb, out, h.first_record + static_cast<uint64_t>(copied - 1) * h.record_size,
                   rec.data(), rec.size());
      if (r != 0) engine_fatal_stop(r);
    }
    // The copy's header: written through a control block that points at the copy.
    DosHandle data_handle = fcb.handle;
    uint16_t state = fcb.state;
    fcb.handle = out;
    fcb.state &= ~kStateCommit;  // committed once below
    fcb.header.records = copied;
    fcb.header.deleted = 0;
    fcb.header.deleted_head = 0;
    fcb.header.highest = copied;
    fcb.header.lowest = copied > 0 ? 1 : 0;
    fcb.header.file_flags |= kHeaderChanging;
    r = write_header(fcb, true);
    if (r != 0) engine_fatal_stop(r);
    if ((e = dos_seek(out, h.first_record + static_cast<int64_t>(copied) * h.record_size, 0, nullptr)) != DosError::kOk ||
        (e = dos_truncate(out)) != DosError::kOk || (e = dos_commit(out)) != DosError::kOk)
      engine_fatal_stop(dos_code(e));
    dos_close(out);
    fcb.handle = data_handle;
    fcb.state = state;
    if (memo_out != kNoHandle) {
      if ((e = dos_commit(memo_out)) != DosError::kOk) engine_fatal_stop(dos_code(e));
      dos_close(memo_out);
    }
    // The swap: every handle on the old files is closed first. Each copy takes its file's name in
    // one step, so the old file stays whole until the new one replaces it; the marker makes the
    // two steps of a file with a memo one (an open finishes them).
    std::string path = fcb.path;
    data_close(file);
    // A built INDEX names records by their old numbers: it goes before the copy takes the data
    // file's name, and is built again from the copy below.
    for (int k = 1; k <= file.key_count; ++k) {
      KeyDescriptor* d = file.key_table[k - 1];
      if (!(d->flags & kKeyIndex) || (d->flags & kKeyDynamic)) continue;
      std::string index_path = key_file_path(path, file, k);
      if (dos_find_first(index_path) != DosError::kOk) continue;
      if ((e = dos_delete(index_path)) != DosError::kOk) engine_fatal_stop(dos_code(e));
      rebuilt_indexes.push_back(d);
    }
    if (!memo_temp.empty()) {
      DosHandle marker = kNoHandle;
      if ((e = dos_create(pack_marker_path(path), &marker, kDenyAll)) != DosError::kOk) engine_fatal_stop(dos_code(e));
      dos_close(marker);
    }
    if ((e = dos_replace(temp, path)) != DosError::kOk) engine_fatal_stop(dos_code(e));
    if (!memo_temp.empty() && (r = finish_pending_pack(path)) != 0) engine_fatal_stop(r);
    // The copy carries the mark: it is opened as BUILD opens a file.
    r = data_open(file, was_open ? mode : (kAccessReadWrite | kDenyWrite), /*for_build=*/true);
    if (r != 0) engine_fatal_stop(r);
  }
  FileControlBlock& now = fcb_of(file);
  int r = data_repair(file);
  if (r == 0) r = keys_build(now, file);
  for (KeyDescriptor* d : rebuilt_indexes)
    if (r == 0) r = key_build(now, file, *d);
  r = data_repair_done(file, r);
  forget_current(now, file);
  if (!was_open) data_close(file);
  return r;
}

// ---- COPY, RENAME, REMOVE -----------------------------------------------------------------------------

namespace {
// The data file, the memo file and the key file of every KEY and non-dynamic INDEX.
std::vector<std::string> files_of(const FileDescriptor& file, const std::string& data_path) {
  std::vector<std::string> paths{data_path};
  if (file.memo_count > 0) paths.push_back(dos_with_extension(data_path, "MEM"));
  for (int k = 1; k <= file.key_count; ++k) {
    if (file.key_table[k - 1]->flags & kKeyDynamic) continue;
    paths.push_back(key_file_path(data_path, file, k));
  }
  // Last: a journal a stopped program left holds changes of these files (data_journal.cpp).
  paths.push_back(journal_path(data_path));
  return paths;
}

// The target's host path: 0, or the DOS error of a name without a file name.
DosError target_path(std::string_view name, std::string* path) {
  DosPath p;
  DosError e = dos_host_path(name, ".DAT", &p);
  if (e == DosError::kOk) *path = p.host;
  return e;
}

// COPY and RENAME post a failing DOS call as 300 plus its number.
int copy_code(DosError e) { return kCopyDosErrorBase + dos_error_number(e); }

// A handle that is closed when it goes out of scope.
class ScopedHandle {
 public:
  ScopedHandle() = default;
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() {
    if (handle_ != kNoHandle) dos_close(handle_);
  }
  DosHandle* out() { return &handle_; }
  DosHandle get() const { return handle_; }

 private:
  DosHandle handle_ = kNoHandle;
};

DosError copy_one(const std::string& from, const std::string& to) {
  ScopedHandle in, out;
  DosError e = dos_open(from, kAccessRead | kDenyWrite, in.out());
  if (e != DosError::kOk) return e;
  if ((e = dos_create(to, out.out())) != DosError::kOk) return e;
  std::vector<uint8_t> buffer(32768);
  for (;;) {
    size_t got = 0, put = 0;
    e = dos_read(in.get(), buffer.data(), buffer.size(), &got);
    if (e != DosError::kOk || got == 0) break;
    e = dos_write(out.get(), buffer.data(), got, &put);
    if (e == DosError::kOk && put != got) e = DosError::kDiskFull;
    if (e != DosError::kOk) break;
  }
  if (e == DosError::kOk) e = dos_commit(out.get());
  return e;
}

// COPY and RENAME: `move` takes each file of the closed file (a key file never built is passed over)
// to the same file of the new name.
int each_file_to(const FileDescriptor& file, std::string_view new_name,
                 DosError (*move)(const std::string&, const std::string&)) {
  if (file.control_block != nullptr) return kFileAlreadyOpen;
  std::string from, to;
  int r = data_file_path(file, &from);
  if (r != 0) return r;
  DosError e = target_path(new_name, &to);
  if (e != DosError::kOk) return copy_code(e);
  std::vector<std::string> sources = files_of(file, from), targets = files_of(file, to);
  for (size_t i = 0; i < sources.size(); ++i) {
    if (i > 0 && dos_find_first(sources[i]) != DosError::kOk) {
      // A journal of the files that the target's name held before is not the copy's.
      if (i + 1 == sources.size()) (void)dos_delete(targets[i]);
      continue;
    }
    if ((e = move(sources[i], targets[i])) != DosError::kOk) return copy_code(e);
  }
  return 0;
}

}  // namespace

int data_copy(const FileDescriptor& file, std::string_view new_name) {
  return each_file_to(file, new_name, copy_one);
}

int data_rename(const FileDescriptor& file, std::string_view new_name) {
  return each_file_to(file, new_name, dos_rename);
}

int data_remove(const FileDescriptor& file) {
  if (file.control_block != nullptr) return kFileAlreadyOpen;
  std::string path;
  int r = data_file_path(file, &path);
  if (r != 0) return r;
  int first = 0;
  std::vector<std::string> paths = files_of(file, path);
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0 && dos_find_first(paths[i]) != DosError::kOk) continue;
    DosError e = dos_delete(paths[i]);
    if (e != DosError::kOk && first == 0) first = dos_code(e);
  }
  return first;
}

}  // namespace tolveca
