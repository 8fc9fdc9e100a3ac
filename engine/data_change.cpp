// The change window of a data file: the header's mark around every change of records, keys and
// counts, and the windows that STREAM leaves open.
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/data_file_internal.h"
#include "engine/key_file.h"
#include "engine/key_layer.h"
#include "engine/memo_file.h"

namespace tolveca {

using namespace platform;

// ---- The change window -----------------------------------------------------------------------
//
// ADD, APPEND, PUT (when it changes a key or the memo), DELETE, EMPTY, BUILD(file) and PACK change
// records, keys, memo and counts in several writes to several files. So that a program stopped
// between two of them (a kill, a crash, a failed write) never leaves files that look sound:
//
//   1. the header is written with kHeaderChanging and committed, before anything else is written;
//   2. the operation's writes follow, in any order, uncommitted;
//   3. every file written is committed (memo, key files, data file);
//   4. the header is written without the mark and committed: the operation is done.
//
// OPEN of a file whose header carries the mark reports 46, and BUILD (data_repair) makes it sound
// again from what step 1 guarantees: the header on disk is the one from before the operation, and
// every record it counts is whole, except the one record the operation was writing. A reused slot
// that the interrupted ADD was filling is the deleted chain's head with a status that is not
// deleted; it is made deleted again. An appended record lies beyond the counted ones and is left
// out. A DELETE keeps whichever status reached the disk; a PUT that changed no key may have written
// its record in part (a crash that tears a write at a sector boundary), which no repair can tell:
// in the commit-after-write mode of a file opened for one program every change goes through the
// journal instead (data_journal.cpp), whose commit is whole or absent, and the window's writes are
// staged with the rest of the change.
// An ADD at the end joins steps 1 and 2 of the data file: the mark and the record go into one
// commit, which comes before any key or memo write. A crash inside that commit leaves either the
// old header, which does not count the record and no key names it, or the mark; the key writes
// follow a record already on disk. Step 3 then commits only the key and memo files.
// Without the commit-after-write mode steps 1, 3 and 4 write without committing, which keeps the
// files sound after a kill but not after a crash.
//
// A write that fails inside the window leaves the mark on disk and in the image (the files may be
// out of step) and makes every further change of this open give 46 until BUILD. A failure of the
// first write (the mark itself) changes nothing: the next header write replaces whatever it left.
//
// Under STREAM the window stays open over a run of ADD, APPEND, PUT and DELETE of a file that
// only this program writes, outside a transaction (fcb.window_open): step 1 is done once, by the
// first change, and steps 3 and 4 once, by CLOSE, FLUSH or the next EMPTY, BUILD, PACK or LOGOUT
// (and at the program's normal end). In between, each change writes its records, then the header
// with its new counts and the mark kept (one header write instead of two), and that header write
// ends the change: a program stopped later finds the mark, and the repair keeps every record the
// header counts. The key layer keeps its changed pages and headers in memory until the window
// closes (key_file.h): the repair rebuilds the keys anyway. So an ADD writes a record and a header.
// In the commit-after-write mode the window closes after every change, as described above. A
// program stopped between two changes of an open window leaves the mark: OPEN then reports 46 and
// the key repair runs, which loses nothing that returned.
//
// The bulk window (BULK) keeps a promise that STREAM cannot keep after a power cut, where the
// writes that reached the disk are any subset of those not committed: a header counting a record
// whose bytes never arrived. In a bulk window
//   - step 1's mark is committed, so no later write can reach the disk before it;
//   - ADD appends beyond the counted records (no deleted slot is reused: its old prefix is what the
//     header's chain rests on) and writes no header: the header on disk keeps the counts from
//     before the window, and the key pages stay in memory;
//   - closing the window writes the key pages, commits every file, then writes and commits the
//     header that counts the new records, without the mark.
// So a program stopped anywhere before that last header write leaves the mark and the counts from
// before BULK, which the repair turns into the file as it was; after it, every record of the window
// is there. A load of many rows is a run of bulk windows, each closed by FLUSH: the file then holds
// the rows of every window that FLUSH closed.

// The commit of step 3: 0, or the code of the first commit that failed. `data_clean`: the data
// file has had no write since its last commit (an ADD at the end commits it before the keys).
int commit_all(FileControlBlock& fcb, FileDescriptor& file, bool data_clean) {
  if (!(fcb.state & kStateCommit)) return 0;
  int r = 0;
  auto commit = [&](DosHandle h) {
    if (h == kNoHandle) return;
    int c = dos_code(dos_commit(h));
    if (r == 0) r = c;
  };
  if (fcb.memo != nullptr) commit(fcb.memo->handle);
  for (KeyDescriptor* k : file.keys())
    if (k->control_block != nullptr) commit(k->control_block->handle);
  if (!data_clean) commit(fcb.handle);
  return r;
}

// The open windows of this program, closed at its normal end (a change under way is left alone:
// its window keeps the mark).
namespace {

std::vector<FileDescriptor*> g_open_windows;
int g_changes_running = 0;

void close_windows_at_exit() {
  if (g_changes_running > 0) return;
  while (!g_open_windows.empty()) {
    FileDescriptor* f = g_open_windows.back();
    if (f->control_block == nullptr || !f->control_block->window_open) {
      g_open_windows.pop_back();
      continue;
    }
    // A failure keeps the mark: the next OPEN reports 46 and repairs.
    (void)close_window(*f->control_block, *f);
  }
}

// Whether a change of this file may leave its window open for the next one.
// Only under STREAM: in the commit-after-write mode an open window would leave every file written
// since its OPEN marked after a kill between two changes (a repair each at the next start).
bool window_may_stay(const FileControlBlock& fcb) {
  return !is_shared(fcb) && !(fcb.state & kStateLogout) && !(fcb.state & kStateCommit) && !journal_staging();
}

void forget_window(FileDescriptor& file) {
  g_open_windows.erase(std::remove(g_open_windows.begin(), g_open_windows.end(), &file), g_open_windows.end());
}

}  // namespace

ChangeRunning::ChangeRunning() { ++g_changes_running; }
ChangeRunning::~ChangeRunning() { --g_changes_running; }

// Step 1. 46 when the file must be repaired first. Without `commit` the mark is only written: the
// caller commits it together with writes that the header from before the operation does not count.
// With `may_stay` the window is left open after the change (see above); a window open already
// needs no step 1.
int begin_change(FileControlBlock& fcb, FileDescriptor& file, bool commit, bool may_stay) {
  if (fcb.window_open && !fcb.broken) return 0;
  if (fcb.broken || (fcb.header.file_flags & kHeaderChanging)) return kKeyFileMustBeRebuilt;
  // A change outside the journal follows every change the journal holds, flushed.
  if (!journal_staging()) {
    if (int r = journal_checkpoint(fcb, file); r != 0) return r;
  }
  fcb.header.file_flags |= kHeaderChanging;
  const auto state = fcb.state;
  if (fcb.bulk) fcb.state |= kStateCommit;
  else if (!commit) fcb.state &= ~kStateCommit;
  int r = write_header(fcb, false);
  fcb.state = state;
  if (r != 0) {
    fcb.header.file_flags &= ~kHeaderChanging;
    return r;
  }
  if (may_stay && window_may_stay(fcb)) {
    static const bool at_exit = std::atexit(close_windows_at_exit) == 0;
    (void)at_exit;
    fcb.window_open = true;
    keys_set_deferred(file, true);
    g_open_windows.push_back(&file);
  }
  return 0;
}

namespace {

void broken_window(FileControlBlock& fcb, FileDescriptor& file) {
  fcb.header.file_flags |= kHeaderChanging;
  fcb.broken = true;
  if (fcb.window_open) keys_drop_deferred(file);
}

}  // namespace

// Steps 3 and 4, after the operation's writes ended with `result`. With `stamp` the final header
// gets the present time and date. In an open window (under STREAM, so nothing is committed): the
// header with the mark kept.
int end_change(FileControlBlock& fcb, FileDescriptor& file, int result, bool stamp, bool data_clean) {
  // Step 1 came first: a change that went well ends a window whose mark is set.
  assert(result != 0 || (fcb.header.file_flags & kHeaderChanging));
  if (fcb.window_open) {
    if (result == 0 && fcb.bulk) return 0;  // the header that counts it is written at the close
    if (result == 0 && (result = write_header(fcb, stamp)) == 0) return 0;
    broken_window(fcb, file);
    return result;
  }
  if (result == 0) result = commit_all(fcb, file, data_clean);
  if (result == 0) {
    fcb.header.file_flags &= ~kHeaderChanging;
    result = write_header(fcb, stamp);
    if (result == 0) return 0;
  }
  broken_window(fcb, file);
  return result;
}

// Steps 3 and 4 of an open window: every unwritten key page and header written, every file
// committed, the header without the mark. 0 when no window is open; a broken window keeps its mark.
int close_window(FileControlBlock& fcb, FileDescriptor& file) {
  if (!fcb.window_open) return 0;
  assert(fcb.header.file_flags & kHeaderChanging);  // an open window keeps its mark
  fcb.window_open = false;
  keys_set_deferred(file, false);
  forget_window(file);
  if (fcb.broken) {
    fcb.bulk = false;
    keys_drop_deferred(file);
    return kKeyFileMustBeRebuilt;
  }
  // A bulk window commits its files and its header whatever the commit mode.
  const auto state = fcb.state;
  if (fcb.bulk) fcb.state |= kStateCommit;
  fcb.bulk = false;
  int r = keys_write_deferred(file);
  if (r == 0) r = commit_all(fcb, file);
  if (r == 0) {
    fcb.header.file_flags &= ~kHeaderChanging;
    r = write_header(fcb, true);
  }
  fcb.state = state;
  if (r != 0) broken_window(fcb, file);
  return r;
}

int data_bulk(FileDescriptor& file) {
  FileControlBlock& fcb = fcb_of(file);
  if (is_shared(fcb)) return kExclusiveAccessRequired;
  if (fcb.state & kStateLogout) return kLogoutAlreadyActive;
  fcb.state &= ~kStateCommit;  // STREAM
  if (fcb.bulk || fcb.memo != nullptr) return 0;
  // A stream window open already has written headers that count its changes: it closes first.
  if (int r = close_window(fcb, file); r != 0) return r;
  fcb.bulk = true;
  return 0;
}

void drop_window(FileControlBlock& fcb, FileDescriptor& file) {
  fcb.bulk = false;
  if (!fcb.window_open) return;
  keys_drop_deferred(file);
  keys_set_deferred(file, false);
  fcb.window_open = false;
  forget_window(file);
}

// The first write of a change in an open window failed: true when the slot it wrote is as before,
// so that the window goes on. A record beyond the header's count is no one's (`old` null); a
// counted one gets its prefix back (`old`), the only part of a deleted or live record that the
// counts and the chain rest on, in a record the change had not yet made its own.
bool undo_first_write(FileControlBlock& fcb, uint32_t n, const uint8_t* old) {
  if (old == nullptr) return true;
  uint8_t bytes[kPrefixSize];
  std::memcpy(bytes, old, kPrefixSize);
  return write_at(fcb, fcb.handle, record_offset(fcb, n), bytes, kPrefixSize) == 0;
}

// After a failure: the image as it was before the operation, with the mark kept when the window
// broke (so that no later header write of this open clears it).
int abandon(FileControlBlock& fcb, const DataHeader& saved, int result) {
  fcb.header = saved;
  forget_seen_header(fcb);
  if (fcb.broken) fcb.header.file_flags |= kHeaderChanging;
  return result;
}

}  // namespace tolveca
