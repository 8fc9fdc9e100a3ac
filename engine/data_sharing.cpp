// Sharing. A file opened exclusively (deny write, deny all) keeps the header in memory: it is read
// at OPEN and written back after each change. A file opened deny-none re-reads the header under the
// header lock (byte 0, length 1) before every operation that reads or changes records and writes it
// back before the lock is released, so counts, chain and bounds stay consistent between programs.
// LOCK is the flag 0x0001 in the header; a program that finds another's LOCK (or a nonzero value at
// offset 71, a transaction in progress) releases the header lock, waits a second and tries again.
// A held record carries 0x40 in its status byte on disk.
//
// Recovery. With a recovery wait set, a program that has waited that long on a LOCK (or a hold)
// while the header's time and date did not change takes the other program as gone: without a usable
// transaction log it clears the LOCK flag (or the hold bit) and goes on.
//
// Reads. A bracket of an operation that only reads (a read without a hold, in a file where this
// open holds no record and runs no transaction) takes the header lock shared (or none at all, see
// "Reads from the caches"): readers go side by side, and every change, which takes it
// exclusively, waits for them and they for it. Such a bracket writes nothing; where it would have
// to wait for a LOCK (and might recover, which writes) it takes the lock exclusively instead.
//
// Caches of a shared file. A file opened for writing deny-none shares the file only with other
// deny-none opens, and each of them, after every change of records, keys or holds, writes the
// header under the header lock with its change count (offset 69) one step on. So a header read under
// the header lock that equals, byte for byte, the one this open last read or wrote there means that
// no other program has changed the file in between: the block cache and the cached key pages are
// still the file's, and the bracket keeps them; any difference drops them. The count has 16 bits;
// so that exactly 65 536 changes can never pass unseen, a header seen longer ago than kSeenFor
// counts as changed (each change takes the exclusive lock and several system calls, so that many
// take far longer). A change that fails part way forgets the header seen: the next bracket starts
// over from the file.
//
// Reads from the caches. GET by key, by key position and by record number may answer without the
// header lock at all. The header's first page is mapped read-only (platform dos_watch), so this
// open sees what every program on the machine has written there, without a system call. When it
// is, byte for byte, the header last seen, and everything the GET needs (key header, root and
// pages, the record's blocks) is in the caches, the answer is the file as it stands: every change
// writes its header, with the count one step on, before it releases the header lock, and no
// program can read any part of a change before that (the others wait for the lock; this one does
// not look at the file). A change under way whose header is not yet written is not yet done, and
// the answer is the file from before it. Whatever the GET would have to read from the file gives
// kNeedsHeaderLock instead; the bracket ends without reading, and the GET runs again under the
// lock (record_file_driver.cpp). The mapped header may be read while another program writes it,
// some bytes from before and some from after. The count therefore steps through a Gray code, one
// bit at a time (next_change_count): a count read half written is the old one or the new one,
// never a third value (a plain count's carry, x:FF to x+1:00, could read as x:00), so a header
// that looks like the one last seen has the count from before the write, and the change is not
// done. The 2 ms span holds here too (the count comes round again only after 65 536 changes), each
// answer from the caches renewing it.
// Not from the caches: a file system not known to be local (over the network another machine's
// writes reach this one's pages only when the lock makes the client read afresh), a file with a
// memo, an OWNER file (its header is scrambled), a read with a hold, a file LOCKed by another
// program or with a transaction under way.
//
// The header is read and written here, and the bracket of every operation on a shared file.
#include <cassert>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/data_file_internal.h"
#include "engine/file_driver.h"
#include "engine/key_file.h"
#include "engine/transaction.h"
#include "values/values.h"

namespace tolveca {

using namespace platform;

namespace {

int32_t g_recovery_wait = 0;

constexpr uint32_t kWaitTicksPerUnit = 2;
constexpr auto kLockRetryDelay = std::chrono::seconds(1);
constexpr int64_t kSeenFor = 2'000'000;  // ns
int64_t g_seen_for = kSeenFor;

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The operations whose bracket may take the header lock shared (when no hold is armed or held).
bool reading_opcode(uint16_t op) {
  switch (op) {
    case kOpGetKey: case kOpGetPointer: case kOpGetPointer2: case kOpGetKeyPosition: case kOpNext:
    case kOpPrevious: case kOpPointerKey: case kOpRecordsFile: case kOpRecordsKey: case kOpSetFile:
    case kOpSetFileKey: case kOpSetFilePointer: case kOpSetKey: case kOpSetKeyKey: case kOpSetKeyPosition:
    case kOpSetKeyKeyPointer: case kOpSkip: case kOpDuplicateFile: case kOpDuplicateKey: case kOpResetFile:
    case kOpResetKey: case kOpPositionKey:
      return true;
    default: return false;
  }
}

bool reads_only(const FileControlBlock& fcb) {
  return reading_opcode(fcb.last_opcode) && !(fcb.state & (kStateHoldArmed | kStateHeld | kStateLogout));
}

// Drops the block cache and makes every key read its header, root and pages again.
void drop_shared_caches(FileControlBlock& fcb, FileDescriptor& file) {
  drop_cache(fcb);
  for (KeyDescriptor* k : file.keys())
    if (k->control_block != nullptr) k->control_block->stale = true;
}

// The operations whose routines run again under the header lock when an answer from the caches
// meets something that is not cached (record_file_driver.cpp).
bool answers_from_caches(uint16_t op) {
  return op == kOpGetKey || op == kOpGetKeyPosition || op == kOpGetPointer || op == kOpGetPointer2;
}

// Whether the header that the mapping shows is, byte for byte, the one last seen.
bool header_as_seen(const volatile uint8_t* watched, const DataHeader& seen) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(&seen);
  for (size_t i = 0; i < kHeaderSize; ++i)
    if (watched[i] != s[i]) return false;
  return true;
}

// Whether this bracket may answer from the caches without the header lock ("Reads from the
// caches"); when it may, the header image is the one on file and the time it was seen is now.
bool may_answer_unheld(FileControlBlock& fcb) {
  if (fcb.take_header_lock) {
    fcb.take_header_lock = false;
    return false;
  }
  const DataHeader& seen = fcb.seen_header;
  if (!fcb.header_seen || !answers_from_caches(fcb.last_opcode) || !reads_only(fcb) || fcb.memo != nullptr ||
      (seen.file_flags & (kHeaderOwner | kHeaderChanging)))
    return false;
  const volatile uint8_t* watched = dos_watch(fcb.handle, kHeaderSize);
  if (watched == nullptr) return false;
  const int64_t now = steady_ns();
  if (now - fcb.seen_at >= g_seen_for || !header_as_seen(watched, seen)) return false;
  fcb.header = seen;
  if (locked_by_other(fcb)) return false;
  fcb.seen_at = now;
  return true;
}

// After the header was read under the header lock (the read began at `read_started`): keeps the
// caches when the header is the one last seen, else drops them; either way it is the one seen now.
void check_caches(FileControlBlock& fcb, FileDescriptor& file, int64_t read_started) {
  if (!fcb.shared_cache) return;
  const bool same = fcb.header_seen && steady_ns() - fcb.seen_at < g_seen_for &&
                    std::memcmp(&fcb.seen_header, &fcb.header, kHeaderSize) == 0;
  if (!same) drop_shared_caches(fcb, file);
  fcb.header_seen = true;
  fcb.seen_header = fcb.header;
  fcb.seen_at = read_started;
}

}  // namespace

uint16_t next_change_count(uint16_t count) {
  uint16_t step = count;  // the count's place in the cycle: the Gray code decoded
  for (uint16_t rest = count >> 1; rest != 0; rest >>= 1) step ^= rest;
  ++step;
  return static_cast<uint16_t>(step ^ (step >> 1));
}

// ---- Header --------------------------------------------------------------------------------

int lock_header(FileControlBlock& fcb, const char* fatal_text, bool shared) {
  if (!is_shared(fcb)) return 0;
  if (fcb.header_lock_depth++ > 0) return 0;
  fcb.header_lock_shared = shared;
  for (;;) {
    DosError e = dos_lock(fcb.handle, 0, 1, true, shared);
    if (e == DosError::kOk || e == DosError::kInvalidFunction) return 0;
    // The halt screen shows the DOS error's own number with the fixed text.
    if (e == DosError::kInvalidHandle || e == DosError::kSharingBufferExceeded)
      engine_fatal_stop(dos_error_number(e), fatal_text);
    // Any other refusal is retried at once.
  }
}

void unlock_header(FileControlBlock& fcb) {
  if (!is_shared(fcb) || fcb.header_lock_depth == 0) return;
  if (--fcb.header_lock_depth == 0) {
    if (fcb.header_unheld) {
      // An answer from the caches that met something not cached: the next bracket takes the lock.
      fcb.header_unheld = false;
      g_answer_from_caches = false;
      if (g_caches_missed) fcb.take_header_lock = true;
      g_caches_missed = false;
    } else {
      dos_unlock(fcb.handle, 0, 1);
    }
    fcb.header_lock_shared = false;
  }
}

void forget_seen_header(FileControlBlock& fcb) { fcb.header_seen = false; }

int read_header(FileControlBlock& fcb) {
  uint8_t raw[kHeaderSize];
  int r = read_at(fcb.handle, 0, raw, kHeaderSize);
  if (r != 0) return r;
  if (raw[0] != 'Q' || raw[1] != '5') return kInvalidDataFile;
  DataHeader h;
  std::memcpy(&h, raw, kHeaderSize);
  if (h.file_flags & kHeaderOwner) {
    scramble(reinterpret_cast<uint8_t*>(&h) + 4, kHeaderSize - 4, fcb.scramble_key);
    if (header_check_value(h, fcb.scramble_key) != h.check) return kInvalidDataFile;
  }
  if (h.record_size < kPrefixSize || h.first_record < kHeaderSize) return kInvalidDataFile;
  fcb.header = h;
  return 0;
}

int write_header(FileControlBlock& fcb, bool stamp) {
  assert(!fcb.header_lock_shared);
  // Other programs sharing the file learn of every change from the change count.
  if (is_shared(fcb)) fcb.header.reserved1 = next_change_count(fcb.header.reserved1);
  const int64_t started = steady_ns();
  if (stamp) {
    // CLOCK() and TODAY() from one reading of the clock.
    LocalDateTime now = local_now();
    int32_t t = time_value(now.hour, now.minute, now.second, now.hundredths);
    int32_t d = day_number(now.year, now.month, now.day);
    fcb.header.write_time = static_cast<uint32_t>(t < 0 ? 0 : t);
    fcb.header.write_date = static_cast<uint32_t>(d < 0 ? 0 : d);
  }
  DataHeader h = fcb.header;
  if (h.file_flags & kHeaderOwner) {
    h.check = header_check_value(h, fcb.scramble_key);
    fcb.header.check = h.check;
    scramble(reinterpret_cast<uint8_t*>(&h) + 4, kHeaderSize - 4, fcb.scramble_key);
  } else {
    h.check = 0;
  }
  int r = write_at(fcb, fcb.handle, 0, &h, kHeaderSize);
  if (r == 0) r = commit_if_asked(fcb);
  if (fcb.shared_cache) {
    // Written under the exclusive header lock, after every other write of the change: the caches
    // are the file's. A header with the change mark is never taken as seen (the change goes on).
    fcb.header_seen = r == 0 && fcb.header_lock_depth > 0 && !(fcb.header.file_flags & kHeaderChanging);
    fcb.seen_header = fcb.header;
    fcb.seen_at = started;
  }
  return r;
}

bool locked_by_other(const FileControlBlock& fcb) {
  return ((fcb.header.file_flags & kHeaderLocked) && !(fcb.state & kStateLocked)) ||
         fcb.header.reserved2 != 0;
}

namespace {

// Recovery of an abandoned LOCK (or transaction mark): true when the operation may go ahead.
// A usable log is rolled back first, every open file it touched reloaded and the header read again.
bool recover_abandoned(FileControlBlock& fcb) {
  RolledBackFiles rolled_back;
  switch (transaction_recover_from_log(fcb, &rolled_back)) {
    case LogRecovery::kOwnerRunning: return true;
    case LogRecovery::kRolledBack:
      // A file that cannot be reloaded refuses every further change of its open (data_reload);
      // the operation that waited goes on from the header read below.
      for (FileDescriptor* file : rolled_back) (void)data_reload(*file);
      if (read_header(fcb) != 0) return true;
      break;
    case LogRecovery::kNoLog: break;
  }
  if (fcb.header.file_flags & kHeaderLocked) {
    fcb.header.file_flags &= ~kHeaderLocked;
    // Should the write fail, the flag stays on disk and the next program to wait clears it again.
    (void)write_header(fcb, false);
  }
  return true;
}

}  // namespace

// Waits (header lock released between tries) while another program has the file LOCKed.
// Returns 0 with the header lock held and the header fresh, or 32 (with it released) when a LOCK
// wait runs out.
int wait_while_locked(FileControlBlock& fcb) {
  uint32_t seen_time = fcb.header.write_time, seen_date = fcb.header.write_date;
  uint32_t seen_since = ticks();
  while (locked_by_other(fcb)) {
    if (g_recovery_wait > 0) {
      if (fcb.header.write_time != seen_time || fcb.header.write_date != seen_date) {
        seen_time = fcb.header.write_time;
        seen_date = fcb.header.write_date;
        seen_since = ticks();
      } else if (wait_units_since(seen_since) >= static_cast<uint32_t>(g_recovery_wait)) {
        if (recover_abandoned(fcb)) return 0;
      }
    }
    unlock_header(fcb);
    if (fcb.lock_wait_running && static_cast<int32_t>(ticks() - fcb.lock_wait_deadline) >= 0)
      return kFileIsAlreadyLocked;
    std::this_thread::sleep_for(kLockRetryDelay);
    lock_header(fcb, "DOS ERROR LOCKING readfhead");
    int r = read_header(fcb);
    if (r != 0) {
      unlock_header(fcb);
      return r;
    }
  }
  return 0;
}

// ---- Waits and settings --------------------------------------------------------------------------

void set_shared_cache_span(int64_t nanoseconds) { g_seen_for = nanoseconds > 0 ? nanoseconds : kSeenFor; }
void set_recovery_wait(int32_t units) { g_recovery_wait = units < 0 ? 0 : units; }
int32_t recovery_wait() { return g_recovery_wait; }
uint32_t wait_units_since(uint32_t start_ticks) { return (ticks() - start_ticks) / kWaitTicksPerUnit; }

// ---- Bracket -----------------------------------------------------------------------------------

int data_begin(FileDescriptor& file) {
  static constexpr const char* kFatalText = "DOS ERROR LOCKING readfhead";
  FileControlBlock& fcb = fcb_of(file);
  if (!is_shared(fcb)) return 0;
  if (fcb.header_lock_depth > 0) return lock_header(fcb, kFatalText);  // nested: one lock
  if (may_answer_unheld(fcb)) {
    // Depth 1 without the lock: nested brackets count as under a lock taken shared.
    fcb.header_lock_depth = 1;
    fcb.header_lock_shared = true;
    fcb.header_unheld = true;
    g_answer_from_caches = true;
    g_caches_missed = false;
    return 0;
  }
  lock_header(fcb, kFatalText, reads_only(fcb));
  int64_t started = steady_ns();
  int r = read_header(fcb);
  if (r == 0 && locked_by_other(fcb)) {
    // The wait may end in a recovery, which writes: it runs under the exclusive lock, and whatever
    // the other program did meanwhile, the caches start over.
    if (fcb.header_lock_shared) {
      unlock_header(fcb);
      lock_header(fcb, kFatalText);
      started = steady_ns();
      r = read_header(fcb);
    }
    if (r == 0) r = wait_while_locked(fcb);
    forget_seen_header(fcb);
  }
  if (r != 0) {
    if (fcb.header_lock_depth > 0) unlock_header(fcb);
    return r;
  }
  check_caches(fcb, file, started);
  return 0;
}

void data_end(FileDescriptor& file) { unlock_header(fcb_of(file)); }

// ---- LOCK ------------------------------------------------------------------------------------------

int data_lock(FileDescriptor& file, int32_t wait) {
  FileControlBlock& fcb = fcb_of(file);
  if (!is_shared(fcb)) return 0;
  if (fcb.state & kStateLocked) return kFileIsAlreadyLocked;
  fcb.lock_wait_running = wait > 0;
  fcb.lock_wait_deadline = ticks() + static_cast<uint32_t>(wait > 0 ? wait : 0) * kWaitTicksPerUnit;
  int r = data_begin(file);
  fcb.lock_wait_running = false;
  if (r != 0) return r;
  {
    HeaderRollback rollback(fcb.header);
    fcb.header.file_flags |= kHeaderLocked;
    r = write_header(fcb, true);
    if (r == 0) {
      rollback.keep();
      fcb.state |= kStateLocked;
    }
  }
  data_end(file);
  return r;
}

int data_unlock(FileDescriptor& file) {
  FileControlBlock& fcb = fcb_of(file);
  if (!is_shared(fcb) || !(fcb.state & kStateLocked)) return 0;
  int r = data_begin(file);
  if (r != 0) return r;
  fcb.header.file_flags &= ~kHeaderLocked;
  r = write_header(fcb, true);
  fcb.state &= ~kStateLocked;
  data_end(file);
  return r;
}

}  // namespace tolveca
