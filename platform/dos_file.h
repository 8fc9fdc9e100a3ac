// The DOS file services on Linux: open with access and sharing modes, create, read, write, seek,
// truncate, region locks, commit, close, delete, rename, find first, current directory and the
// program's own path.
//
// Every call returns a DOS error number (DosError::kOk on success); outputs go through pointer
// arguments.
// One thread uses these services (the handle table is not locked).
//
// Sharing modes are emulated with open-file-description locks on marker bytes far beyond any data
// (from 2^62): a gate and the four markers "has read", "has write", "denies read", "denies write".
// Each open holds shared locks on its own markers for as long as it stays open, so a second open
// that conflicts with an earlier one fails with 5, whether the earlier one is in this process
// (under the same or another name of the file) or in another; the markers vanish with the process.
//
// Host device failures (EIO, EROFS, ENOSPC, EDQUOT, ENXIO, ETIMEDOUT, ESTALE) are offered to the
// critical-error handler first; it answers Retry (the system call is repeated with the same
// arguments), Ignore or Fail (the call returns the DOS error of the table below) or Abort (the
// runtime's handler ends the program itself; an Abort that returns here is taken as Fail).
//
//   errno                     DOS error                      critical-error code
//   ENOENT                    2 (3 when the directory is missing)
//   ENOTDIR, ENAMETOOLONG,    3
//     ELOOP
//   EMFILE, ENFILE            4
//   EACCES, EPERM, EISDIR,    5
//     EBUSY, ETXTBSY, EFBIG,
//     ENOTEMPTY, sharing
//   EBADF                     6
//   ENOMEM                    8
//   EXDEV                     17
//   EAGAIN, EDEADLK           33 lock violation
//   ENOLCK                    36 sharing buffer exhausted
//   EEXIST                    80
//   EINVAL, ENOSYS,           1 invalid function
//     EOPNOTSUPP
//   any other                 31 general failure
//   EROFS                     19 write protect               0 Disk Is Write-Protected
//   ENXIO                     21 drive not ready             2 Drive Not Ready
//   EIO writing / reading     29 write fault / 30 read fault 10 / 11 Write / Read Command Failed
//   ETIMEDOUT                 31 general failure             12 Device Not Responding
//   ESTALE                    34 invalid disk change         14 Premature Disk Change
//   ENOSPC, EDQUOT            39 disk full                   10 Write Command Failed
//
// A failed commit (fdatasync), close or directory sync is never retried, because the kernel may
// have dropped the pages already: it returns the DOS error a write would get, without the handler.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tolveca::platform {

using DosHandle = int32_t;
constexpr DosHandle kNoHandle = -1;

// DOS error numbers these services return: a type of their own, so that a DOS error number and an
// engine error code (engine/errors.h, where 33 means something else) cannot be mixed up silently.
enum class DosError : uint16_t {
  kOk = 0,
  kInvalidFunction = 1,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kInsufficientMemory = 8,
  kInvalidAccessCode = 12,
  kNotSameDevice = 17,
  kWriteProtect = 19,
  kDriveNotReady = 21,
  kWriteFault = 29,
  kReadFault = 30,
  kGeneralFailure = 31,
  kLockViolation = 33,
  kInvalidDiskChange = 34,
  kSharingBufferExceeded = 36,
  kDiskFull = 39,
  kFileExists = 80,
};

// The number itself, for reports and tables indexed by it.
constexpr int dos_error_number(DosError e) { return static_cast<int>(e); }

// Open modes: the low three bits are the access, bits 4 to 6 the sharing; bit 7 (inheritance) is
// ignored. Compatibility mode (sharing 0x00) is treated as deny all.
constexpr int kAccessRead = 0x00;
constexpr int kAccessWrite = 0x01;
constexpr int kAccessReadWrite = 0x02;
constexpr int kShareCompat = 0x00;
constexpr int kDenyAll = 0x10;
constexpr int kDenyWrite = 0x20;
constexpr int kDenyRead = 0x30;
constexpr int kDenyNone = 0x40;

// The operations, as the critical-error handler and the fault injection name them.
enum class FileOp : uint8_t {
  kOpen, kCreate, kRead, kWrite, kSeek, kTruncate, kLock, kUnlock, kCommit, kClose, kDelete,
  kRename, kFindFirst, kCount
};
const char* file_op_name(FileOp op);

// What the critical-error handler is told about a failed device operation.
struct CriticalError {
  FileOp operation = FileOp::kOpen;
  bool writing = false;   // DOS's write flag: "Writing" or "Reading" in the access text
  char drive = 'C';       // the failing drive's letter
  std::string device;     // a device that is no drive (the database server): named instead of it
  std::string path;       // host path of the file
  int host_errno = 0;
  int code = 0;           // DOS critical-error code, the index of the error text (0 to 14)
  DosError dos_error = DosError::kOk;  // what the operation returns on Ignore or Fail
};

enum class CriticalAction : uint8_t { kRetry, kIgnore, kFail, kAbort };
using CriticalErrorHandler = std::function<CriticalAction(const CriticalError&)>;

// Installs the handler; an empty function restores the default, which answers Fail.
void set_critical_error_handler(CriticalErrorHandler handler);
// Offers a device failure met outside these services (a database server gone) to the handler:
// its answer (Fail without a handler).
CriticalAction raise_critical_error(const CriticalError& error);

// While one lives, a device failure is not put to the handler: the operation fails at once, as on
// Fail. For writes whose failure the caller can live with, that the operator must not be asked
// about (a change already on file, written in place once more).
class QuietDeviceErrors {
 public:
  QuietDeviceErrors();
  ~QuietDeviceErrors();
  QuietDeviceErrors(const QuietDeviceErrors&) = delete;
  QuietDeviceErrors& operator=(const QuietDeviceErrors&) = delete;
};

// The mapping of the table above. critical_error_code is -1 for an errno that is no device failure.
DosError dos_error_from_errno(int err, bool writing);
int critical_error_code(int err, bool writing);

// Opens an existing file. 0, or 2, 3, 4, 5 (also for a sharing conflict), 12 for a bad mode.
// A file that may only be read (no write permission, read-only file system) opens for reading.
[[nodiscard]] DosError dos_open(const std::string& path, int mode, DosHandle* handle);

// Creates a new empty file, replacing any old one, opened read/write with the given sharing; an
// old file that another open keeps from being written is left alone and 5 returned. A symbolic
// link at path is removed and the new file made in its place: what it points to is never written.
[[nodiscard]] DosError dos_create(const std::string& path, DosHandle* handle, int sharing = kShareCompat);

// As dos_create, but the file must not exist yet (80 when it does, a symbolic link included).
[[nodiscard]] DosError dos_create_new(const std::string& path, DosHandle* handle, int sharing = kShareCompat);

// Creates TEMPnnnn.$$$ (nnnn from 0001) in directory with the first free number; path gets it.
[[nodiscard]] DosError dos_create_temp(const std::string& directory, std::string* path, DosHandle* handle);

// Read and write move at most count bytes from the current position and report the count moved;
// fewer than asked means end of file or a full disk. A write of zero bytes does nothing (cutting a
// file is dos_truncate's). Read on a write-only and write on a read-only handle give 5.
DosError dos_read(DosHandle handle, void* buffer, size_t count, size_t* moved);
[[nodiscard]] DosError dos_write(DosHandle handle, const void* buffer, size_t count, size_t* moved);

// Positioned read and write: as dos_read and dos_write at an absolute offset, in one system call,
// leaving the handle's position where it was. Faults, errno mapping and the critical-error handler
// are those of read and write (a negative offset gives 1).
[[nodiscard]] DosError dos_read_at(DosHandle handle, int64_t offset, void* buffer, size_t count, size_t* moved);
[[nodiscard]] DosError dos_write_at(DosHandle handle, int64_t offset, const void* buffer, size_t count, size_t* moved);

// Seek from the start (0), the current position (1) or the end (2); new_position may be null.
DosError dos_seek(DosHandle handle, int64_t offset, int whence, int64_t* new_position);

// Cuts the file at the current position (5 on a read-only handle).
[[nodiscard]] DosError dos_truncate(DosHandle handle);

DosError dos_file_size(DosHandle handle, int64_t* size);

// Reserves disk space for [offset, offset + length) without changing the file's size, so that a
// later write there cannot meet a full disk (a file system that cannot reserve is left as it is).
// A full disk goes through the critical-error handler as a write's does.
[[nodiscard]] DosError dos_allocate(DosHandle handle, int64_t offset, int64_t length);

// Region locks are exclusive and, as on DOS, not re-entrant: a region that overlaps one locked
// through any handle of this process on the same file gives 33 at once (waiting for oneself would
// never end). A region held by another process gives 33 when wait is false; with wait the call
// blocks until it is released, which is the header lock's "retry at once without limit". A handle
// that only reads (a read-only file) takes a shared lock, which still keeps writers out; so does
// a lock asked for as `shared` (several readers at once, no writer among them).
// Unlock must name exactly a locked region (else 33). Regions must lie below 2^62 (else 5).
[[nodiscard]] DosError dos_lock(DosHandle handle, int64_t offset, int64_t length, bool wait = true,
                                bool shared = false);
DosError dos_unlock(DosHandle handle, int64_t offset, int64_t length);

// A read-only view of the first `size` bytes (at most one page) of an open file, shared with every
// other open of it on this machine: what any program writes there shows in it at once, without a
// system call. Null where that does not hold or cannot be had: a file system that is not known to
// be local (over the network a machine sees only its own writes in its pages), a descriptor that
// may only read (an overlay may show it the lower file's pages), a mapping the host refuses. The
// view lasts until the handle is closed; reading it after the file was cut to nothing faults.
const volatile uint8_t* dos_watch(DosHandle handle, size_t size);

// Puts the data written through the handle on disk (fdatasync).
[[nodiscard]] DosError dos_commit(DosHandle handle);

// Releases the handle, its sharing and its region locks, even when it reports an error.
DosError dos_close(DosHandle handle);

// Closes a handle when it goes, for a caller that opened it and leaves through several returns. Its
// close reports nothing: a caller that must know whether the close succeeded calls dos_close itself.
class ScopedDosHandle {
 public:
  explicit ScopedDosHandle(DosHandle handle) : handle_(handle) {}
  ~ScopedDosHandle() {
    if (handle_ != kNoHandle) static_cast<void>(dos_close(handle_));
  }
  ScopedDosHandle(const ScopedDosHandle&) = delete;
  ScopedDosHandle& operator=(const ScopedDosHandle&) = delete;

 private:
  DosHandle handle_;
};

// Delete and rename refuse (5) a file that is open anywhere, as DOS with file sharing does;
// rename refuses an existing new name (5) and another file system (17). Both sync the directory.
DosError dos_delete(const std::string& path);
[[nodiscard]] DosError dos_rename(const std::string& path, const std::string& new_path);
// Renames path over new_path in one step, replacing new_path when it exists: at every moment the
// new name holds either its old file or the whole new one. Refuses (5) when either file is open
// anywhere. Syncs the directory.
[[nodiscard]] DosError dos_replace(const std::string& path, const std::string& new_path);

// Whether another open of the file (in this process or another) has write access: a program that
// may be in the middle of changing it.
bool dos_written_elsewhere(DosHandle handle);
// Whether any open of the file exists, in this process or another (every open holds its markers):
// what tells a refusal by sharing (5) from one by the permissions.
bool dos_open_anywhere(const std::string& path);
// The other programs on this machine that have the file open, each as "name (pid N)" from what the
// host tells of its processes (only those this user may look at). Empty when none is found, as for
// a program on another machine of a network file system.
std::vector<std::string> dos_programs_holding(const std::string& path);

// The last system call that failed, with the host's own cause, so that a report can name the file
// and what went wrong ("disk full") beside the DOS error it was mapped to.
struct HostFailure {
  FileOp operation = FileOp::kOpen;
  std::string path;
  int host_errno = 0;  // 0: none since the last clear
};
const HostFailure& last_host_failure();
void clear_host_failure();
// A short text for a host error: "disk full", "I/O error", "read-only file system", ...
std::string host_cause_text(int host_errno);

// Whether a file (not a directory) exists: 0, or 2 / 3. No wildcards. size may be null.
DosError dos_find_first(const std::string& path, int64_t* size = nullptr);

// The current drive (0 is A:), always C:, and the host's current directory (3 on failure).
int dos_current_drive();
DosError dos_current_directory(std::string* directory);

// The running program's file name.
DosError dos_program_path(std::string* path);

// The host path a handle was opened with (empty for a bad handle).
std::string dos_handle_path(DosHandle handle);

}  // namespace tolveca::platform
