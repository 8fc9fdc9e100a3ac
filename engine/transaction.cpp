// The transaction log (format and invariants in transaction.h).
#include "engine/transaction.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/data_file.h"
#include "engine/errors.h"
#include "engine/key_file.h"
#include "engine/staged_io.h"
#include "engine/memo_file.h"
#include "platform/dos_path.h"

namespace tolveca {

using namespace platform;

namespace {

constexpr size_t kPathField = 79;
constexpr size_t kEntrySize = 83;
constexpr size_t kTrailerSize = 8;
constexpr size_t kLogHeaderSize = kPathField + kTrailerSize;
constexpr size_t kCopyPiece = 2048;
constexpr size_t kImagePiece = 32768;  // a trailer's length field holds at most 65535

struct LoggedFile {
  std::string path;
  DosHandle handle = kNoHandle;  // kNoHandle: its file was closed; reopened by path for rollback
  uint16_t number = 0;
  uint16_t data_number = 0;      // 0 for a data file
  DosHandle log = kNoHandle;     // the log its writes go to
  bool own_log = false;
  bool whole_image = false;      // its entire content is in the log already
};

struct Transaction {
  DosHandle file = kNoHandle;  // the transaction file; kNoHandle when none is active
  std::string path;
  uint16_t next_number = 0;
  std::vector<LoggedFile> files;
  std::vector<FileDescriptor*> joined;
};

Transaction g_tx;
std::string g_directory;
std::vector<FileDescriptor*> g_open_files;

void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

void put_trailer(uint8_t* p, uint32_t position, uint16_t length, uint16_t number) {
  put_u32(p, position);
  put16(p + 4, length);
  put16(p + 6, number);
}

void put_path(uint8_t* field, const std::string& path) {
  std::memset(field, 0, kPathField);
  std::memcpy(field, path.data(), std::min(path.size(), kPathField));
}

std::string get_path(const uint8_t* field) {
  return std::string(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), kPathField));
}

constexpr DosError kOk = DosError::kOk;

DosError read_exact(DosHandle h, uint64_t offset, void* data, size_t size) {
  DosError e = dos_seek(h, int64_t(offset), 0, nullptr);
  size_t moved = 0;
  if (e == kOk) e = dos_read(h, data, size, &moved);
  if (e != kOk) return e;
  return moved == size ? kOk : DosError::kReadFault;
}

DosError write_exact(DosHandle h, uint64_t offset, const void* data, size_t size) {
  size_t moved = 0;
  DosError e = dos_write_at(h, int64_t(offset), data, size, &moved);
  if (e != kOk) return e;
  return moved == size ? kOk : DosError::kDiskFull;
}

DosError file_size(DosHandle h, uint64_t* size) {
  int64_t s = 0;
  DosError e = dos_file_size(h, &s);
  *size = uint64_t(s);
  return e;
}

// Appends bytes to the end of a log and flushes it.
DosError append_and_flush(DosHandle log, const std::vector<uint8_t>& bytes) {
  uint64_t end = 0;
  DosError e = file_size(log, &end);
  if (e == kOk) e = write_exact(log, end, bytes.data(), bytes.size());
  if (e == kOk) e = dos_commit(log);
  return e;
}

LoggedFile* find_by_handle(DosHandle h) {
  for (LoggedFile& f : g_tx.files)
    if (f.handle == h) return &f;
  return nullptr;
}
LoggedFile* find_by_path(const std::string& path) {
  for (LoggedFile& f : g_tx.files)
    if (f.path == path) return &f;
  return nullptr;
}

[[noreturn]] void cannot_start_log() { engine_fatal_stop(kUnableToLogTransaction, "UNABLE TO START LOG"); }

// Appends this file's 83-byte entry to the transaction file and flushes it.
void append_entry(const LoggedFile& f) {
  if (f.path.size() > kPathField) cannot_start_log();
  uint8_t entry[kEntrySize];
  put16(entry, f.number);
  put16(entry + 2, f.data_number);
  put_path(entry + 4, f.path);
  uint64_t end = 0;
  DosError e = file_size(g_tx.file, &end);
  if (e == kOk) e = write_exact(g_tx.file, end, entry, sizeof entry);
  if (e == kOk) e = dos_commit(g_tx.file);
  if (e != kOk) cannot_start_log();
}

LoggedFile& register_data_file(const std::string& path, DosHandle handle) {
  if (LoggedFile* f = find_by_path(path)) {
    if (f->handle == kNoHandle) f->handle = handle;
    return *f;
  }
  if (path.size() > kPathField) cannot_start_log();
  LoggedFile f;
  f.path = path;
  f.handle = handle;
  f.number = ++g_tx.next_number;
  f.own_log = true;
  if (dos_create(dos_with_extension(path, "LOG"), &f.log, kDenyAll) != kOk) cannot_start_log();
  std::vector<uint8_t> head(kLogHeaderSize, 0);
  put_path(head.data(), g_tx.path);
  put_trailer(head.data() + kPathField, 0, uint16_t(kPathField), 0);
  if (append_and_flush(f.log, head) != kOk) cannot_start_log();
  append_entry(f);
  g_tx.files.push_back(f);
  return g_tx.files.back();
}

// The entry of a file written for the first time (a key or memo file is logged into its data
// file's log, which is registered first).
LoggedFile& register_file(FileControlBlock& fcb, DosHandle handle, const std::string& path) {
  if (handle == fcb.handle) return register_data_file(fcb.path, handle);
  if (LoggedFile* f = find_by_path(path)) {
    f->handle = handle;
    return *f;
  }
  LoggedFile& data = register_data_file(fcb.path, fcb.handle);
  LoggedFile f;
  f.path = path;
  f.handle = handle;
  f.number = ++g_tx.next_number;
  f.data_number = data.number;
  f.log = data.log;
  append_entry(f);
  g_tx.files.push_back(f);
  return g_tx.files.back();
}

LoggedFile& logged_file(FileControlBlock& fcb, DosHandle handle) {
  if (LoggedFile* f = find_by_handle(handle)) return *f;
  std::string path = handle == fcb.handle ? fcb.path : dos_handle_path(handle);
  return register_file(fcb, handle, path);
}

// Appends the record that undoes a write of `size` bytes at `offset` (one write, then a flush).
int log_before_image(LoggedFile& f, uint64_t offset, size_t size) {
  uint64_t length = 0;
  if (file_size(f.handle, &length) != kOk) return kUnableToLogTransaction;
  std::vector<uint8_t> record;
  auto trailer = [&](uint64_t position, size_t n) {
    size_t at = record.size();
    record.resize(at + kTrailerSize);
    put_trailer(record.data() + at, uint32_t(position), uint16_t(n), f.number);
  };
  // A write that reaches past the end: rollback cuts the file at its old length.
  if (offset + size > length) trailer(length, 0);
  uint64_t end = std::min<uint64_t>(offset + size, length);
  for (uint64_t at = offset; at < end; at += kImagePiece) {
    size_t n = size_t(std::min<uint64_t>(kImagePiece, end - at));
    size_t base = record.size();
    record.resize(base + n);
    for (size_t done = 0; done < n; done += kCopyPiece) {
      size_t piece = std::min(kCopyPiece, n - done);
      if (read_exact(f.handle, at + done, record.data() + base + done, piece) != kOk)
        return kUnableToLogTransaction;
    }
    trailer(at, n);
  }
  if (record.empty()) return 0;
  return append_and_flush(f.log, record) == kOk ? 0 : kUnableToLogTransaction;
}

bool takes_part(const FileControlBlock& fcb) {
  return g_tx.file != kNoHandle && (fcb.state & kStateLogout);
}

// ---- Replay ---------------------------------------------------------------------------------------

[[noreturn]] void rollback_failed() { engine_fatal_stop(kUnableToRollbackTransaction, "ERROR FROM ROLLBACK"); }

struct ReplayFile {
  uint16_t number = 0;
  DosHandle handle = kNoHandle;
};

// Replays one log backwards onto the files named by their numbers, cutting the log as it goes.
void replay(DosHandle log, const std::vector<ReplayFile>& files) {
  std::vector<uint8_t> image;
  for (;;) {
    uint64_t size = 0;
    if (file_size(log, &size) != kOk || size < kLogHeaderSize) rollback_failed();
    uint8_t t[kTrailerSize];
    if (read_exact(log, size - kTrailerSize, t, sizeof t) != kOk) rollback_failed();
    uint32_t position = get_u32(t);
    uint16_t length = get16(t + 4), number = get16(t + 6);
    if (number == 0) return;
    if (size - kTrailerSize - length < kLogHeaderSize) rollback_failed();
    auto it = std::find_if(files.begin(), files.end(), [&](const ReplayFile& f) { return f.number == number; });
    if (it == files.end()) rollback_failed();
    uint64_t image_at = size - kTrailerSize - length;
    DosError e = kOk;
    if (length == 0) {
      e = dos_seek(it->handle, position, 0, nullptr);
      if (e == kOk) e = dos_truncate(it->handle);
    } else {
      image.resize(length);
      e = read_exact(log, image_at, image.data(), length);
      if (e == kOk) e = write_exact(it->handle, position, image.data(), length);
    }
    if (e == kOk) e = dos_commit(it->handle);
    if (e == kOk) e = dos_seek(log, int64_t(image_at), 0, nullptr);
    if (e == kOk) e = dos_truncate(log);
    if (e != kOk) rollback_failed();
  }
}

// ---- This program's open files --------------------------------------------------------------------

struct OwnHandle {
  DosHandle handle = kNoHandle;
  FileControlBlock* fcb = nullptr;  // set for a data file
};

OwnHandle own_handle_of(const std::string& path) {
  for (FileDescriptor* file : g_open_files) {
    FileControlBlock* fcb = file->control_block;
    if (fcb == nullptr) continue;
    if (fcb->path == path) return {fcb->handle, fcb};
    if (fcb->memo != nullptr && fcb->memo->path == path) return {fcb->memo->handle, nullptr};
    for (KeyDescriptor* k : file->keys())
      if (k->control_block != nullptr && k->control_block->path == path &&
          k->control_block->handle != kNoHandle)
        return {k->control_block->handle, nullptr};
  }
  return {};
}

// A handle on a file named by a transaction: this program's own, or one opened here (deny-all,
// else deny-none). Failure stops the program with 65 and the path.
DosHandle handle_for(const std::string& path, std::vector<DosHandle>* opened) {
  OwnHandle own = own_handle_of(path);
  if (own.handle != kNoHandle) return own.handle;
  DosHandle h = kNoHandle;
  if (dos_open(path, kAccessReadWrite | kDenyAll, &h) != kOk &&
      dos_open(path, kAccessReadWrite | kDenyNone, &h) != kOk)
    engine_fatal_stop(kUnableToRollbackTransaction, path.size() > 79 ? path.substr(path.size() - 79) : path);
  opened->push_back(h);
  return h;
}

// Clears the LOCK flag of a data file's header under the header lock (unless this program holds
// the header lock already through the control block `holder`).
void clear_lock_flag(DosHandle h, const FileControlBlock* holder) {
  bool lock = holder == nullptr || holder->header_lock_depth == 0;
  if (lock) {
    DosError e;
    while ((e = dos_lock(h, 0, 1, true)) != kOk) {
      if (e == DosError::kInvalidFunction) break;
      // The halt screen shows the DOS error's own number with the fixed text.
      if (e == DosError::kInvalidHandle || e == DosError::kSharingBufferExceeded)
        engine_fatal_stop(dos_error_number(e), "DOS ERROR LOCKING readfhead");
    }
  }
  uint8_t flags[2];
  if (read_exact(h, 2, flags, 2) == kOk && (flags[0] & kHeaderLocked)) {
    flags[0] &= uint8_t(~kHeaderLocked);
    if (write_exact(h, 2, flags, 2) != kOk) rollback_failed();
    // Should the flag not reach the disk, the next recovery finds it and clears it again.
    (void)dos_commit(h);
  }
  if (lock) dos_unlock(h, 0, 1);
}

// After a rollback: the open files of this program that took part, which must re-read their state.
void name_open_files(const std::vector<std::string>& paths, RolledBackFiles* rolled_back) {
  for (FileDescriptor* file : g_open_files) {
    FileControlBlock* fcb = file->control_block;
    if (fcb == nullptr) continue;
    if (std::find(paths.begin(), paths.end(), fcb->path) == paths.end()) continue;
    rolled_back->push_back(file);
  }
}

// Ends the transaction: the transaction file is deleted first (the commit point), then the logs.
void end_transaction() {
  std::vector<std::string> logs;
  for (LoggedFile& f : g_tx.files) {
    if (!f.own_log) continue;
    dos_close(f.log);
    logs.push_back(dos_with_extension(f.path, "LOG"));
  }
  if (g_tx.file != kNoHandle) dos_close(g_tx.file);
  dos_delete(g_tx.path);
  for (const std::string& log : logs) dos_delete(log);
  for (FileDescriptor* file : g_tx.joined)
    if (file->control_block != nullptr) file->control_block->state &= ~kStateLogout;
  g_tx = Transaction{};
}

// Recovery of the transaction whose file is `tr_path`. `waiting` is the control block of the data
// file whose recovery wait ran out (null from ROLLBACK): it is open and may hold its header lock.
// 0, or 56 when the transaction file is still open in its program. The open files it touched are
// named in `rolled_back`.
int recover(const std::string& tr_path, FileControlBlock* waiting, RolledBackFiles* rolled_back) {
  if (dos_find_first(tr_path) != kOk) return 0;
  DosHandle tr = kNoHandle;
  if (dos_open(tr_path, kAccessReadWrite | kDenyAll, &tr) != kOk) return kLogoutAlreadyActive;
  uint64_t size = 0;
  std::vector<uint8_t> entries;
  if (file_size(tr, &size) == kOk) {
    entries.resize(size - size % kEntrySize);
    if (!entries.empty() && read_exact(tr, 0, entries.data(), entries.size()) != kOk) {
      dos_close(tr);
      rollback_failed();
    }
  }
  struct Named {
    uint16_t number, data_number;
    std::string path;
    DosHandle handle;
    const FileControlBlock* holder;
    DosHandle log = kNoHandle;
  };
  std::vector<Named> named;
  std::vector<DosHandle> opened;
  for (size_t at = 0; at < entries.size(); at += kEntrySize) {
    Named n{get16(&entries[at]), get16(&entries[at + 2]), get_path(&entries[at + 4]), kNoHandle, nullptr};
    if (n.number == 0) rollback_failed();
    if (waiting != nullptr && waiting->path == n.path) {
      n.handle = waiting->handle;
      n.holder = waiting;
    } else {
      OwnHandle own = own_handle_of(n.path);
      n.holder = own.fcb;
      n.handle = own.handle != kNoHandle ? own.handle : handle_for(n.path, &opened);
    }
    named.push_back(n);
  }
  std::vector<ReplayFile> files;
  for (const Named& n : named) files.push_back({n.number, n.handle});
  std::vector<std::string> data_paths;
  for (Named& n : named) {
    if (n.data_number != 0) continue;
    std::string log = dos_with_extension(n.path, "LOG");
    if (dos_open(log, kAccessReadWrite | kDenyAll, &n.log) != kOk)
      engine_fatal_stop(kUnableToRollbackTransaction, log.size() > 79 ? log.substr(log.size() - 79) : log);
    data_paths.push_back(n.path);
  }
  for (const Named& n : named)
    if (n.log != kNoHandle) replay(n.log, files);
  for (const Named& n : named)
    if (n.data_number == 0) clear_lock_flag(n.handle, n.holder);
  for (DosHandle h : opened) dos_close(h);
  dos_close(tr);
  dos_delete(tr_path);
  for (const Named& n : named) {
    if (n.log == kNoHandle) continue;
    dos_close(n.log);
    dos_delete(dos_with_extension(n.path, "LOG"));
  }
  name_open_files(data_paths, rolled_back);
  return 0;
}

}  // namespace

// ---- Settings ------------------------------------------------------------------------------------

void set_transaction_directory(std::string directory) { g_directory = std::move(directory); }

std::string transaction_file_path() {
  std::string program;
  dos_program_path(&program);
  size_t slash = program.find_last_of('/');
  if (slash != std::string::npos) program.erase(0, slash + 1);
  size_t dot = program.find('.');
  if (dot != std::string::npos) program.erase(dot);
  std::string directory = g_directory;
  if (!directory.empty() && directory.back() != '\\' && directory.back() != '/') directory += '\\';
  DosPath p;
  if (dos_host_path(directory + program + ".TR$", "", &p) != kOk) return {};
  return p.host;
}

bool transaction_active() { return g_tx.file != kNoHandle; }

// ---- LOGOUT, COMMIT, ROLLBACK -------------------------------------------------------------------------

int transaction_logout(FileDescriptor& file) {
  if (g_tx.file == kNoHandle) {
    std::string path = transaction_file_path();
    if (path.empty() || path.size() > kPathField || dos_find_first(path) == kOk)
      engine_fatal_stop(kUnableToLogTransaction);
    DosHandle h = kNoHandle;
    if (dos_create_new(path, &h, kDenyAll) != kOk) engine_fatal_stop(kUnableToLogTransaction);
    g_tx = Transaction{};
    g_tx.file = h;
    g_tx.path = path;
  }
  file.control_block->state |= kStateLogout;
  if (std::find(g_tx.joined.begin(), g_tx.joined.end(), &file) == g_tx.joined.end())
    g_tx.joined.push_back(&file);
  return 0;
}

int transaction_commit(FileDescriptor& file, RolledBackFiles* rolled_back) {
  if (g_tx.file != kNoHandle) {
    // Every change must be on disk before the commit point; when one cannot be put there the
    // transaction is undone instead, so that it stays all or nothing, and the failure is posted.
    DosError failed = kOk;
    for (LoggedFile& f : g_tx.files)
      if (f.handle != kNoHandle && failed == kOk) failed = dos_commit(f.handle);
    if (failed != kOk) {
      // With a transaction active the rollback returns 0 (a replay that fails stops the program);
      // the failed commit is what is reported.
      (void)transaction_rollback(file, rolled_back);
      return dos_error_code(failed);
    }
    end_transaction();
  }
  if (file.control_block != nullptr) file.control_block->state &= ~kStateLogout;
  return 0;
}

int transaction_rollback(FileDescriptor& file, RolledBackFiles* rolled_back) {
  if (g_tx.file == kNoHandle) return recover(transaction_file_path(), nullptr, rolled_back);
  std::vector<DosHandle> opened;
  std::vector<ReplayFile> files;
  std::vector<std::string> data_paths;
  for (LoggedFile& f : g_tx.files) {
    DosHandle h = f.handle != kNoHandle ? f.handle : handle_for(f.path, &opened);
    files.push_back({f.number, h});
    if (f.own_log) data_paths.push_back(f.path);
  }
  for (LoggedFile& f : g_tx.files)
    if (f.own_log) replay(f.log, files);
  for (DosHandle h : opened) dos_close(h);
  end_transaction();
  name_open_files(data_paths, rolled_back);
  if (file.control_block != nullptr) file.control_block->state &= ~kStateLogout;
  return 0;
}

// ---- The logged writer -------------------------------------------------------------------------------

int engine_write(FileControlBlock& fcb, DosHandle handle, uint64_t offset, const void* data, size_t size) {
  if (size == 0) {
    char text[80];
    std::snprintf(text, sizeof text, "ERROR - TRUNCATING FILE AT %llu", static_cast<unsigned long long>(offset));
    engine_fatal_stop(kAccessDenied, text);
  }
  if (takes_part(fcb)) {
    LoggedFile& f = logged_file(fcb, handle);
    if (!f.whole_image && log_before_image(f, offset, size) != 0) return kUnableToLogTransaction;
  }
  // A positioned write: there is no separate seek that could fail inside a header or record write.
  size_t moved = 0;
  DosError e = staged_write_at(handle, static_cast<int64_t>(offset), data, size, &moved);
  if (e == kOk && moved != size) e = DosError::kDiskFull;
  return dos_error_code(e);
}

int transaction_before_key_changes(FileControlBlock& fcb, FileDescriptor& file) {
  if (!takes_part(fcb)) return 0;
  for (KeyDescriptor* k : file.keys()) {
    KeyControlBlock* kcb = k->control_block;
    if (kcb == nullptr || kcb->handle == kNoHandle || (k->flags & (kKeyIndex | kKeyDynamic))) continue;
    LoggedFile& f = register_file(fcb, kcb->handle, kcb->path);
    if (f.whole_image) continue;
    uint64_t size = 0;
    if (file_size(f.handle, &size) != kOk) return kUnableToLogTransaction;
    // The image covers [0, size); the cut at size is part of the same record.
    if (log_before_image(f, 0, size_t(size) + 1) != 0) return kUnableToLogTransaction;
    f.whole_image = true;
  }
  return 0;
}

// ---- Recovery through a data file's log ------------------------------------------------------------

LogRecovery transaction_recover_from_log(FileControlBlock& fcb, RolledBackFiles* rolled_back) {
  std::string log = dos_with_extension(fcb.path, "LOG");
  if (dos_find_first(log) != kOk) return LogRecovery::kNoLog;
  DosHandle h = kNoHandle;
  if (dos_open(log, kAccessReadWrite | kDenyAll, &h) != kOk) return LogRecovery::kOwnerRunning;
  uint8_t head[kLogHeaderSize];
  bool usable = read_exact(h, 0, head, sizeof head) == kOk && get_u32(head + kPathField) == 0 &&
                get16(head + kPathField + 4) == kPathField && get16(head + kPathField + 6) == 0;
  dos_close(h);
  if (!usable) {
    // Its program died while making it: nothing was logged, so nothing was written.
    dos_delete(log);
    return LogRecovery::kNoLog;
  }
  // The path is taken as written: this engine writes host paths, which have no drive letter.
  std::string tr_path = get_path(head);
  int r = recover(tr_path, &fcb, rolled_back);
  if (r == kLogoutAlreadyActive) return LogRecovery::kOwnerRunning;
  // A log that its transaction file does not name (or that outlived it) holds nothing to undo.
  if (dos_find_first(log) == kOk) dos_delete(log);
  return LogRecovery::kRolledBack;
}

// ---- Open files -----------------------------------------------------------------------------------

void transaction_note_open(FileDescriptor& file) {
  if (std::find(g_open_files.begin(), g_open_files.end(), &file) == g_open_files.end())
    g_open_files.push_back(&file);
}

void transaction_note_close(FileDescriptor& file) {
  g_open_files.erase(std::remove(g_open_files.begin(), g_open_files.end(), &file), g_open_files.end());
  g_tx.joined.erase(std::remove(g_tx.joined.begin(), g_tx.joined.end(), &file), g_tx.joined.end());
  FileControlBlock* fcb = file.control_block;
  if (fcb == nullptr) return;
  // The handles die with the file: a rollback reopens its files by path.
  auto forget = [](DosHandle h) {
    if (h == kNoHandle) return;
    for (LoggedFile& f : g_tx.files)
      if (f.handle == h) f.handle = kNoHandle;
  };
  forget(fcb->handle);
  if (fcb->memo != nullptr) forget(fcb->memo->handle);
  for (KeyDescriptor* k : file.keys())
    if (k->control_block != nullptr) forget(k->control_block->handle);
  // With the last file closed the bookkeeping ends; the transaction file and the logs stay on disk,
  // as a program that ends without COMMIT or ROLLBACK leaves them, for recovery.
  if (g_open_files.empty() && g_tx.file != kNoHandle) {
    for (LoggedFile& f : g_tx.files)
      if (f.own_log) dos_close(f.log);
    dos_close(g_tx.file);
    g_tx = Transaction{};
  }
}

}  // namespace tolveca
