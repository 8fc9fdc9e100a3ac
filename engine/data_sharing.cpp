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
// The header is read and written here, and the bracket of every operation on a shared file.
#include <chrono>
#include <thread>

#include "engine/data_file_internal.h"
#include "engine/transaction.h"
#include "values/values.h"

namespace tolveca {

using namespace platform;

namespace {

int32_t g_recovery_wait = 0;

constexpr uint32_t kWaitTicksPerUnit = 2;
constexpr auto kLockRetryDelay = std::chrono::seconds(1);

}  // namespace

// ---- Header --------------------------------------------------------------------------------

int lock_header(FileControlBlock& fcb, const char* fatal_text) {
  if (!is_shared(fcb)) return 0;
  if (fcb.header_lock_depth++ > 0) return 0;
  for (;;) {
    DosError e = dos_lock(fcb.handle, 0, 1, true);
    if (e == DosError::kOk || e == DosError::kInvalidFunction) return 0;
    // The halt screen shows the DOS error's own number with the fixed text.
    if (e == DosError::kInvalidHandle || e == DosError::kSharingBufferExceeded)
      engine_fatal_stop(dos_error_number(e), fatal_text);
    // Any other refusal is retried at once.
  }
}

void unlock_header(FileControlBlock& fcb) {
  if (!is_shared(fcb) || fcb.header_lock_depth == 0) return;
  if (--fcb.header_lock_depth == 0) dos_unlock(fcb.handle, 0, 1);
}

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

void set_recovery_wait(int32_t units) { g_recovery_wait = units < 0 ? 0 : units; }
int32_t recovery_wait() { return g_recovery_wait; }
uint32_t wait_units_since(uint32_t start_ticks) { return (ticks() - start_ticks) / kWaitTicksPerUnit; }

// ---- Bracket -----------------------------------------------------------------------------------

int data_begin(FileDescriptor& file) {
  FileControlBlock& fcb = fcb_of(file);
  if (!is_shared(fcb)) return 0;
  bool outer = fcb.header_lock_depth == 0;
  lock_header(fcb, "DOS ERROR LOCKING readfhead");
  if (!outer) return 0;
  int r = read_header(fcb);
  if (r == 0) r = wait_while_locked(fcb);
  if (r != 0) {
    if (fcb.header_lock_depth > 0) unlock_header(fcb);
    return r;
  }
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
