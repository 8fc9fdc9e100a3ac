#include "platform/dos_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "platform/fault_injection.h"

namespace tolveca::platform {
namespace {

// Marker bytes, far beyond any data a file can hold. The gate serialises opens that can take it
// (a descriptor with write access); the markers are held shared by every open for its lifetime.
constexpr off_t kMarkerBase = off_t(1) << 62;
constexpr off_t kGate = kMarkerBase;
// The two Has markers show what an open does, the two Denies markers what it forbids to others. A
// new open looks for the opposite kind of marker, so each needs a byte of its own.
constexpr off_t kHasRead = kMarkerBase + 1;
constexpr off_t kHasWrite = kMarkerBase + 2;
constexpr off_t kDeniesRead = kMarkerBase + 3;
constexpr off_t kDeniesWrite = kMarkerBase + 4;
// One past the last marker. drop_markers() and open_anywhere() treat the markers as one range
// ending here, so a further marker must be placed below it.
constexpr off_t kMarkerEnd = kMarkerBase + 5;

// A descriptor that may only read cannot take the gate; it retries this often after a conflict
// that may have been a race with another opener before it reports the sharing error.
constexpr int kReadOnlyAttempts = 12;

// A byte range locked through dos_lock(). dos_unlock() finds it again only by the same offset and
// length.
struct Region {
  int64_t offset, length;
};

struct Entry {
  bool open = false;
  int access = 0;
  bool read_only_descriptor = false;
  bool written = false;  // since the last commit
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;
  std::vector<Region> locks;
  void* watch = nullptr;  // dos_watch's view of the file's first page
  bool watch_refused = false;  // the file system or the host gives none
};

using FileId = std::pair<dev_t, ino_t>;

// Handles are the host descriptors; the registry finds every handle of one file in this process,
// whatever name it was opened under.
std::vector<Entry> g_table;
// An open handle stands in exactly one of these lists, under the device and inode of its file;
// dos_close() removes a list that becomes empty.
std::map<FileId, std::vector<DosHandle>> g_registry;
CriticalErrorHandler g_handler;

// A forked child is another program: the handles it inherits are not its own.
void forget_handles_in_child() {
  // After this entry() finds nothing for an inherited handle, so calls on it in the child give
  // kInvalidHandle until the child opens files itself.
  g_table.clear();
  g_registry.clear();
}
const int g_atfork = pthread_atfork(nullptr, nullptr, forget_handles_in_child);

// The pointer leads into g_table and is good only until an open makes the vector grow.
Entry* entry(DosHandle h) {
  if (h < 0 || static_cast<size_t>(h) >= g_table.size() || !g_table[h].open) return nullptr;
  return &g_table[h];
}

// Ranges are half open, so neighbours do not overlap: offset 0 length 10 against offset 10 length
// 5 fails at 10 < 10.
bool overlaps(const Region& r, int64_t offset, int64_t length) {
  return r.offset < offset + length && offset < r.offset + r.length;
}

int g_quiet_depth = 0;

CriticalAction raise_critical(FileOp op, bool writing, const std::string& path, int err, int code) {
  CriticalError e;
  e.operation = op;
  e.writing = writing;
  e.path = path;
  e.host_errno = err;
  e.code = code;
  e.dos_error = dos_error_from_errno(err, writing);
  if (!g_handler || g_quiet_depth > 0) return CriticalAction::kFail;
  return g_handler(e);
}

// Runs one system call (call returns a negative value and sets errno on failure) with fault
// injection, EINTR restarts and the critical-error handler. Returns 0 or the host errno; the
// caller maps it (so that it can refine ENOENT). Each operation has one main system call, the
// one faults are injected into, so that "the nth open" counts operations; its secondary calls
// pass inject = false.
HostFailure g_last_failure;

// Notes a failed call for last_host_failure(); returns err.
int noted(FileOp op, const std::string& path, int err) {
  // Success leaves the earlier failure in place, so last_host_failure() keeps telling of the
  // latest failure until clear_host_failure().
  if (err != 0) {
    g_last_failure.operation = op;
    g_last_failure.path = path;
    g_last_failure.host_errno = err;
  }
  return err;
}

// The call may run several times, so it must be repeatable from the state a failed attempt leaves.
// A retry asked for by the handler also passes fault injection again.
template <class Call>
int sys_call(FileOp op, bool writing, const std::string& path, Call&& call, bool inject = true) {
  for (;;) {
    int err = inject ? injected_fault(op, path) : 0;
    if (err == detail::kKillHere) detail::kill_here();
    if (err == 0) {
      if (call() >= 0) return 0;
      err = errno;
    }
    if (err == EINTR) continue;
    int code = critical_error_code(err, writing);
    // Errors without a critical code, such as ENOENT, go back to the caller at once; only device
    // and disk-space errors reach the handler.
    if (code < 0) return noted(op, path, err);
    if (raise_critical(op, writing, path, err, code) == CriticalAction::kRetry) continue;
    return noted(op, path, err);
  }
}

// A system call that is never retried (flushes and closes): injection, then the plain mapping.
template <class Call>
int once_call(FileOp op, const std::string& path, Call&& call) {
  // One attempt only, so even EINTR is returned. After a failed flush the host may report success
  // for the next one although data was lost, and a retry here would hide that.
  int err = injected_fault(op, path);
  if (err == detail::kKillHere) detail::kill_here();
  if (err == 0) {
    if (call() >= 0) return 0;
    err = errno;
  }
  return noted(op, path, err);
}

// "/data/A.DAT" gives "/data", "/A.DAT" gives "/" and "A.DAT" gives ".", so the result can always
// be opened or tested as a directory name.
std::string parent_directory(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// ENOENT means a missing file or a missing directory; DOS tells them apart.
DosError map_path_error(int err, bool writing, const std::string& path) {
  if (err == ENOENT) {
    struct stat st {};
    std::string dir = parent_directory(path);
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DosError::kPathNotFound;
    return DosError::kFileNotFound;
  }
  return dos_error_from_errno(err, writing);
}

// A created, renamed or deleted name survives a power loss only once its directory is flushed as
// well. The transaction log depends on this, since deleting the transaction file is its commit
// point.
DosError sync_directory_of(const std::string& path) {
  std::string dir = parent_directory(path);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return dos_error_from_errno(errno, true);
  int err = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  // Some file systems cannot sync a directory; their entries are as safe as they get.
  if (err == EINVAL || err == EROFS) err = 0;
  return err == 0 ? DosError::kOk : dos_error_from_errno(err, true);
}

// -1 on error (errno set), 1 when another open description holds a lock on the byte, else 0.
int held_elsewhere(int fd, off_t offset, off_t length = 1) {
  struct flock fl {};
  // Asking for an exclusive lock makes shared holders count as conflicts too. Locks made through
  // fd itself do not count, but those of another handle in this process do. The zeroed structure
  // also supplies the l_pid of 0 that these lock calls demand.
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return -1;
  return fl.l_type == F_UNLCK ? 0 : 1;
}

// The lock belongs to the open description, not to the process. Two handles of one program
// therefore conflict as two programs would, and closing one handle leaves the locks of the other
// alone. Without wait a conflict returns -1 with errno set.
int set_lock(int fd, short type, off_t offset, off_t length, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

struct Wanted {
  bool reads, writes, denies_read, denies_write;
};

// Reading with deny-write, for example, sets reads and denies_write: the open then probes
// kDeniesRead and kHasWrite, and holds kHasRead and kDeniesWrite. Compatibility mode does not
// arrive here, as valid_sharing() has turned it into deny-all.
Wanted wanted_for(int access, int sharing) {
  Wanted w{};
  w.reads = access == kAccessRead || access == kAccessReadWrite;
  w.writes = access == kAccessWrite || access == kAccessReadWrite;
  w.denies_read = sharing == kDenyAll || sharing == kDenyRead;
  w.denies_write = sharing == kDenyAll || sharing == kDenyWrite;
  return w;
}

// -1 on error, 1 when an open elsewhere conflicts with w, else 0.
int probe_conflict(int fd, const Wanted& w) {
  // Each wish is tested against its opposite: reading fails where someone denies reading, and
  // denying reading fails where someone already reads. Since the markers of fd itself are not
  // seen, this works both before and after take_markers().
  const std::pair<bool, off_t> probes[] = {{w.reads, kDeniesRead},
                                           {w.writes, kDeniesWrite},
                                           {w.denies_read, kHasRead},
                                           {w.denies_write, kHasWrite}};
  for (auto [needed, marker] : probes) {
    if (!needed) continue;
    int r = held_elsewhere(fd, marker);
    if (r != 0) return r;
  }
  return 0;
}

// Markers are shared locks, so many opens can hold the same one. A shared lock needs a readable
// descriptor, which is why even write-only opens get O_RDWR. On failure some markers may already
// be held; the caller drops them.
int take_markers(int fd, const Wanted& w) {
  const std::pair<bool, off_t> marks[] = {{w.reads, kHasRead},
                                          {w.writes, kHasWrite},
                                          {w.denies_read, kDeniesRead},
                                          {w.denies_write, kDeniesWrite}};
  for (auto [needed, marker] : marks)
    if (needed && set_lock(fd, F_RDLCK, marker, 1, false) != 0) return -1;
  return 0;
}

// One unlock covers the four markers from kHasRead to kDeniesWrite and leaves the gate as it is.
void drop_markers(int fd) { set_lock(fd, F_UNLCK, kHasRead, kMarkerEnd - kHasRead, false); }

DosError lock_error(int err) { return err == ENOLCK ? DosError::kSharingBufferExceeded : dos_error_from_errno(err, false); }

// Takes this open's place in the sharing scheme, or reports 5 for a conflict.
DosError take_sharing(int fd, bool read_only_descriptor, const Wanted& w) {
  if (!read_only_descriptor) {
    // The gate turns looking and marking into one step. Without it two opens could both find no
    // conflict and then both place markers that exclude each other.
    if (set_lock(fd, F_WRLCK, kGate, 1, true) != 0) return lock_error(errno);
    DosError result = DosError::kOk;
    int c = probe_conflict(fd, w);
    if (c < 0 || (c == 0 && take_markers(fd, w) != 0))
      result = lock_error(errno);
    else if (c > 0)
      result = DosError::kAccessDenied;
    // take_markers() may have stopped half way; dropping markers that were not taken does no harm.
    if (result != DosError::kOk) drop_markers(fd);
    set_lock(fd, F_UNLCK, kGate, 1, false);
    return result;
  }
  // Without the gate: show our markers first, then look. Of two racing opens at least the later
  // one sees the other; both may see each other, so a conflict is tried again after a short random
  // delay before it counts. An open that holds the gate has not yet shown its markers, so we wait.
  for (int attempt = 0; attempt < kReadOnlyAttempts; ++attempt) {
    if (take_markers(fd, w) != 0) {
      // errno is saved first because the unlock in drop_markers() may overwrite it.
      int err = errno;
      drop_markers(fd);
      return lock_error(err);
    }
    // A held gate counts as a conflict for this attempt, and a failed probe (-1) passes through to
    // the error branch below.
    int gate = held_elsewhere(fd, kGate);
    int c = gate == 0 ? probe_conflict(fd, w) : gate;
    if (c < 0) {
      int err = errno;
      drop_markers(fd);
      return lock_error(err);
    }
    if (c == 0) return DosError::kOk;
    // The markers go before the wait, so that this open does not turn others away while it sleeps.
    // Twelve conflicts sleep about 2.4 to 26.4 ms in all before kAccessDenied.
    drop_markers(fd);
    timespec delay{0, sharing_retry_delay_ns()};
    nanosleep(&delay, nullptr);
  }
  return DosError::kAccessDenied;
}

// kExisting needs the file to be there, kReplace creates it or empties it, and kNew fails when the
// name exists.
enum class Disposition { kExisting, kReplace, kNew };

// Removes path when it is a symbolic link (errno set when it is not, or cannot be removed).
bool remove_link(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISLNK(st.st_mode)) {
    errno = ELOOP;
    return false;
  }
  return unlink(path.c_str()) == 0;
}

}  // namespace

// The random part of the sharing retry. The generator is seeded again whenever the process id has
// changed: a forked child that kept its parent's state would draw the same delays and retry in
// lockstep with the parent, so that two racing opens could keep meeting each other.
long sharing_retry_delay_ns() {
  // No process that runs this has id 0, so the first call seeds the generator.
  static pid_t seeded_for = 0;
  static std::minstd_rand rng;
  pid_t pid = getpid();
  if (pid != seeded_for) {
    seeded_for = pid;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    rng.seed(static_cast<unsigned>(pid) * 2654435761u ^ static_cast<unsigned>(now.tv_nsec));
  }
  // Between 200000 and 2199999 ns, about 0.2 to 2.2 ms. It must stay below one second, since the
  // caller puts it into tv_nsec alone.
  return static_cast<long>(200000 + rng() % 2000000);
}

namespace {

DosError open_file(const std::string& path, int access, int sharing, Disposition disp, FileOp op,
              DosHandle* handle) {
  *handle = kNoHandle;
  bool writing = access != kAccessRead || disp != Disposition::kExisting;
  bool read_only = disp == Disposition::kExisting && access == kAccessRead && force_read_only_descriptor();
  int flags = O_CLOEXEC | O_NOCTTY;
  // A file that is made or replaced is never reached through a symbolic link: whoever can write
  // the directory could otherwise point the name at any file that this program may write. The
  // link itself is what the new file replaces.
  if (disp == Disposition::kReplace) flags |= O_CREAT | O_NOFOLLOW;
  if (disp == Disposition::kNew) flags |= O_CREAT | O_EXCL;
  int fd = -1;
  int err = sys_call(op, writing, path, [&] {
    fd = open(path.c_str(), flags | (read_only ? O_RDONLY : O_RDWR), 0666);
    if (fd < 0 && errno == ELOOP && disp == Disposition::kReplace && remove_link(path))
      fd = open(path.c_str(), flags | O_RDWR, 0666);
    if (fd < 0 && !read_only && access == kAccessRead &&
        (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
      fd = open(path.c_str(), flags | O_RDONLY, 0666);
      if (fd >= 0) read_only = true;
    }
    return fd;
  });
  if (err != 0) return map_path_error(err, writing, path);

  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return DosError::kAccessDenied;
  }
  DosError result = take_sharing(fd, read_only, wanted_for(access, sharing));
  if (result == DosError::kOk && disp == Disposition::kReplace) {
    if (detail::g_recording) detail::note_change(fd, path);
    err = sys_call(op, true, path, [&] { return ftruncate(fd, 0); }, false);
    if (err == 0 && detail::g_recording) detail::note_truncate(fd, 0);
    if (err != 0) result = dos_error_from_errno(err, true);
  }
  if (result == DosError::kOk && disp != Disposition::kExisting) result = sync_directory_of(path);
  if (result != DosError::kOk) {
    close(fd);
    return result;
  }
  if (static_cast<size_t>(fd) >= g_table.size()) g_table.resize(fd + 1);
  Entry& e = g_table[fd];
  e = Entry{};
  e.open = true;
  e.access = access;
  e.read_only_descriptor = read_only;
  e.dev = st.st_dev;
  e.ino = st.st_ino;
  e.path = path;
  g_registry[{e.dev, e.ino}].push_back(fd);
  *handle = fd;
  return DosError::kOk;
}

// Returns the sharing mode to apply, with compatibility mode taken as deny-all, or -1 for a value
// that is no sharing mode.
int valid_sharing(int sharing) {
  if (sharing == kShareCompat) return kDenyAll;
  if (sharing == kDenyAll || sharing == kDenyWrite || sharing == kDenyRead || sharing == kDenyNone)
    return sharing;
  return -1;
}

// Whether any open of the file exists, in this process or another (markers are held by every open).
bool open_anywhere(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  // The registry settles the case of this program's own handles without a further open. It
  // compares device and inode, so a file opened under another name is found too.
  auto it = g_registry.find({st.st_dev, st.st_ino});
  if (it != g_registry.end() && !it->second.empty()) return true;
  // O_NONBLOCK keeps the open from hanging when the name is a pipe without a writer.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  // The range includes the gate, so an open that is still taking its markers counts as well.
  bool held = held_elsewhere(fd, kGate, kMarkerEnd - kGate) == 1;
  close(fd);
  return held;
}

}  // namespace

// The texts follow the order of the FileOp values; an operation added there needs its name at the
// same position here.
const char* file_op_name(FileOp op) {
  static const char* const names[] = {"open",   "create", "read",  "write", "seek",
                                      "truncate", "lock", "unlock", "commit", "close",
                                      "delete", "rename", "find first"};
  size_t i = static_cast<size_t>(op);
  return i < sizeof names / sizeof names[0] ? names[i] : "?";
}

void set_critical_error_handler(CriticalErrorHandler handler) { g_handler = std::move(handler); }

CriticalAction raise_critical_error(const CriticalError& error) {
  return g_handler ? g_handler(error) : CriticalAction::kFail;
}

// A result of -1 means the error is not critical and sys_call() returns it without asking the
// handler. 0 is a real code, so callers test for less than zero.
int critical_error_code(int err, bool writing) {
  switch (err) {
    case EROFS: return 0;
    case ENXIO: return 2;
    case EIO: return writing ? 10 : 11;
    case ENOSPC:
    case EDQUOT: return 10;
    case ETIMEDOUT: return 12;
    case ESTALE: return 14;
    default: return -1;
  }
}

// The writing flag matters only for EIO. ENOENT always reads as a missing file here; calls that
// have a path go through map_path_error() to tell a missing directory apart.
DosError dos_error_from_errno(int err, bool writing) {
  switch (err) {
    case 0: return DosError::kOk;
    case ENOENT: return DosError::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return DosError::kPathNotFound;
    case EMFILE:
    case ENFILE: return DosError::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EBUSY:
    case ETXTBSY:
    case EFBIG:
    case ENOTEMPTY: return DosError::kAccessDenied;
    case EBADF: return DosError::kInvalidHandle;
    case ENOMEM: return DosError::kInsufficientMemory;
    case EXDEV: return DosError::kNotSameDevice;
    case EAGAIN:
    case EDEADLK: return DosError::kLockViolation;
    case ENOLCK: return DosError::kSharingBufferExceeded;
    case EEXIST: return DosError::kFileExists;
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP: return DosError::kInvalidFunction;
    case EROFS: return DosError::kWriteProtect;
    case ENXIO: return DosError::kDriveNotReady;
    case EIO: return writing ? DosError::kWriteFault : DosError::kReadFault;
    case ETIMEDOUT: return DosError::kGeneralFailure;
    case ESTALE: return DosError::kInvalidDiskChange;
    case ENOSPC:
    case EDQUOT: return DosError::kDiskFull;
    default: return DosError::kGeneralFailure;
  }
}

DosError dos_open(const std::string& path, int mode, DosHandle* handle) {
  *handle = kNoHandle;
  // The low three bits are the access and bits 4 to 6 the sharing mode: 0x42 splits into access 2
  // and sharing 0x40. The other bits are ignored.
  int access = mode & 0x07;
  int sharing = valid_sharing(mode & 0x70);
  if (access > kAccessReadWrite || sharing < 0) return DosError::kInvalidAccessCode;
  return open_file(path, access, sharing, Disposition::kExisting, FileOp::kOpen, handle);
}

DosError dos_create(const std::string& path, DosHandle* handle, int sharing) {
  *handle = kNoHandle;
  int s = valid_sharing(sharing & 0x70);
  if (s < 0) return DosError::kInvalidAccessCode;
  return open_file(path, kAccessReadWrite, s, Disposition::kReplace, FileOp::kCreate, handle);
}

DosError dos_create_new(const std::string& path, DosHandle* handle, int sharing) {
  *handle = kNoHandle;
  int s = valid_sharing(sharing & 0x70);
  if (s < 0) return DosError::kInvalidAccessCode;
  return open_file(path, kAccessReadWrite, s, Disposition::kNew, FileOp::kCreate, handle);
}

DosError dos_create_temp(const std::string& directory, std::string* path, DosHandle* handle) {
  *handle = kNoHandle;
  std::string dir = directory;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  // Tries TEMP0001.$$$, TEMP0002.$$$ and so on. The exclusive create claims a name in one step, so
  // two programs cannot get the same file. Any error other than an existing name ends the search,
  // and *path is set only on success.
  for (int n = 1; n <= 9999; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "TEMP%04d.$$$", n);
    std::string candidate = dir + name;
    DosError r = dos_create_new(candidate, handle, kDenyAll);
    if (r == DosError::kFileExists) continue;
    if (r == DosError::kOk) *path = candidate;
    return r;
  }
  return DosError::kFileExists;
}

DosError dos_read(DosHandle h, void* buffer, size_t count, size_t* moved) {
  *moved = 0;
  Entry* e = entry(h);
  if (e == nullptr) return DosError::kInvalidHandle;
  // The descriptor would allow the read, since it is opened read-write; this test is what enforces
  // the access asked for.
  if (e->access == kAccessWrite) return DosError::kAccessDenied;
  char* p = static_cast<char*>(buffer);
  // The host may deliver less than asked, so the loop goes on until count is reached or the file
  // ends. End of file is no error: asking for 100 bytes with 60 left gives kOk and *moved 60, so
  // callers must check *moved.
  while (*moved < count) {
    ssize_t n = 0;
    int err = sys_call(FileOp::kRead, false, e->path, [&] { return n = read(h, p + *moved, count - *moved); });
    // After part of the data has moved, the short count is the answer; the next call meets the error.
    if (err != 0) return *moved > 0 ? DosError::kOk : dos_error_from_errno(err, false);
    if (n == 0) break;
    *moved += static_cast<size_t>(n);
  }
  return DosError::kOk;
}

DosError dos_write(DosHandle h, const void* buffer, size_t count, size_t* moved) {
  *moved = 0;
  Entry* e = entry(h);
  if (e == nullptr) return DosError::kInvalidHandle;
  if (e->access == kAccessRead) return DosError::kAccessDenied;
  const char* p = static_cast<const char*>(buffer);
  while (*moved < count) {
    ssize_t n = 0;
    // The position is read before the write because the write moves it, and the recorder needs the
    // place where the bytes went.
    off_t at = detail::g_recording ? lseek(h, 0, SEEK_CUR) : 0;
    if (detail::g_recording) detail::note_change(h, e->path);
    int err = sys_call(FileOp::kWrite, true, e->path, [&] { return n = write(h, p + *moved, count - *moved); });
    // As with reading, a partly done write returns kOk with a short *moved; a caller that looks
    // only at the result would miss a full disk.
    if (err != 0) return *moved > 0 ? DosError::kOk : dos_error_from_errno(err, true);
    if (n == 0) break;
    if (detail::g_recording) detail::note_write(h, at, p + *moved, size_t(n));
    *moved += static_cast<size_t>(n);
    // Set as soon as some bytes have gone out, so that dos_commit() flushes after a short write
    // too.
    e->written = true;
  }
  return DosError::kOk;
}

// Works like dos_read() but leaves the file position alone, so it can be mixed with calls that
// depend on the position, such as dos_truncate().
DosError dos_read_at(DosHandle h, int64_t offset, void* buffer, size_t count, size_t* moved) {
  *moved = 0;
  Entry* e = entry(h);
  if (e == nullptr) return DosError::kInvalidHandle;
  if (e->access == kAccessWrite) return DosError::kAccessDenied;
  char* p = static_cast<char*>(buffer);
  while (*moved < count) {
    ssize_t n = 0;
    int err = sys_call(FileOp::kRead, false, e->path, [&] {
      return n = pread(h, p + *moved, count - *moved, static_cast<off_t>(offset + int64_t(*moved)));
    });
    if (err != 0) return *moved > 0 ? DosError::kOk : dos_error_from_errno(err, false);
    if (n == 0) break;
    *moved += static_cast<size_t>(n);
  }
  return DosError::kOk;
}

// Leaves the file position alone, unlike dos_write(). Writing beyond the end extends the file, and
// the gap reads as zeros.
DosError dos_write_at(DosHandle h, int64_t offset, const void* buffer, size_t count, size_t* moved) {
  *moved = 0;
  Entry* e = entry(h);
  if (e == nullptr) return DosError::kInvalidHandle;
  if (e->access == kAccessRead) return DosError::kAccessDenied;
  const char* p = static_cast<const char*>(buffer);
  while (*moved < count) {
    ssize_t n = 0;
    if (detail::g_recording) detail::note_change(h, e->path);
    int err = sys_call(FileOp::kWrite, true, e->path, [&] {
      return n = pwrite(h, p + *moved, count - *moved, static_cast<off_t>(offset + int64_t(*moved)));
    });
    if (err != 0) return *moved > 0 ? DosError::kOk : dos_error_from_errno(err, true);
    if (n == 0) break;
    if (detail::g_recording) detail::note_write(h, offset + int64_t(*moved), p + *moved, size_t(n));
    *moved += static_cast<size_t>(n);
    e->written = true;
  }
  return DosError::kOk;
}

DosError dos_seek(DosHandle h, int64_t offset, int whence, int64_t* new_position) {
  Entry* e = entry(h);
  if (e == nullptr) return DosError::kInvalidHandle;
  static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  // Checked before whence is used as an index into the table above.
  if (whence < 0 || whence > 2) return DosError::kInvalidFunction;
  off_t pos = 0;
  int err = sys_call(FileOp::kSeek, false, e->path, [&] { return pos = lseek(h, offset, kWhence[whence]); });
  if (err != 0) return dos_error_from_errno(err, false);
  if (new_position != nullptr) *new_position = pos;
  return DosError::kOk;
}

QuietDeviceErrors::QuietDeviceErrors() { ++g_quiet_depth; }
QuietDeviceErrors::~QuietDeviceErrors() { --g_quiet_depth; }

DosError dos_allocate(DosHandle h, int64_t offset, int64_t length) {
  Entry* e = entry(h);
  if (e == nullptr) return DosError::kInvalidHandle;
  if (e->access == kAccessRead) return DosError::kAccessDenied;
  if (offset < 0 || length <= 0) return DosError::kOk;
  int err = sys_call(FileOp::kWrite, true, e->path, [&] {
    int r = fallocate(h, FALLOC_FL_KEEP_SIZE, offset, length);
    // A file system that cannot reserve space is written as before.
    return r != 0 && (errno == EOPNOTSUPP || errno == ENOSYS) ? 0 : r;
  }, /*inject=*/false);
  return err == 0 ? DosError::kOk : dos_error_from_errno(err, true);
}

// Sets the file size to the current position, so callers seek first: after a seek to 100 the file
// is 100 bytes long. A position beyond the end lengthens the file.
DosError dos_truncate(DosHandle h) {
  Entry* e = entry(h);
  if (e == nullptr) return DosError::kInvalidHandle;
  if (e->access == kAccessRead) return DosError::kAccessDenied;
  off_t pos = lseek(h, 0, SEEK_CUR);
  if (pos < 0) return dos_error_from_errno(errno, true);
  if (detail::g_recording) detail::note_change(h, e->path);
  int err = sys_call(FileOp::kTruncate, true, e->path, [&] { return ftruncate(h, pos); });
  if (err != 0) return dos_error_from_errno(err, true);
  if (detail::g_recording) detail::note_truncate(h, pos);
  e->written = true;
  return DosError::kOk;
}

DosError dos_file_size(DosHandle h, int64_t* size) {
  Entry* e = entry(h);
  if (e == nullptr) return DosError::kInvalidHandle;
  struct stat st {};
  if (fstat(h, &st) != 0) return dos_error_from_errno(errno, false);
  *size = st.st_size;
  return DosError::kOk;
}

DosError dos_lock(DosHandle h, int64_t offset, int64_t length, bool wait, bool shared) {
  Entry* e = entry(h);
  if (e == nullptr) return DosError::kInvalidHandle;
  if (offset < 0 || length <= 0 || offset > kMarkerBase - length) return DosError::kAccessDenied;
  for (DosHandle other : g_registry[{e->dev, e->ino}])
    for (const Region& r : g_table[other].locks)
      if (overlaps(r, offset, length)) return DosError::kLockViolation;
  short type = e->read_only_descriptor || shared ? F_RDLCK : F_WRLCK;
  int err = sys_call(FileOp::kLock, false, e->path, [&] { return set_lock(h, type, offset, length, wait); });
  if (err != 0) return err == EACCES ? DosError::kLockViolation : lock_error(err);
  e->locks.push_back(Region{offset, length});
  return DosError::kOk;
}

DosError dos_unlock(DosHandle h, int64_t offset, int64_t length) {
  Entry* e = entry(h);
  if (e == nullptr) return DosError::kInvalidHandle;
  // Only an exact match can be unlocked: after locking offset 0 length 100, unlocking offset 0
  // length 50 gives a lock violation.
  auto it = e->locks.begin();
  while (it != e->locks.end() && !(it->offset == offset && it->length == length)) ++it;
  if (it == e->locks.end()) return DosError::kLockViolation;
  int err = sys_call(FileOp::kUnlock, false, e->path, [&] { return set_lock(h, F_UNLCK, offset, length, false); });
  if (err != 0) return lock_error(err);
  e->locks.erase(it);
  return DosError::kOk;
}

DosError dos_commit(DosHandle h) {
  Entry* e = entry(h);
  if (e == nullptr) return DosError::kInvalidHandle;
  // Nothing was written through this handle since its last commit, so the costly flush is skipped.
  if (!e->written) return DosError::kOk;
  int err = once_call(FileOp::kCommit, e->path, [&] { return fdatasync(h); });
  // written stays true after a failure, so the next commit calls the flush again instead of
  // reporting success unasked.
  if (err != 0) return dos_error_from_errno(err, true);
  if (detail::g_recording) detail::note_commit(h);
  e->written = false;
  return DosError::kOk;
}

namespace {

// File systems whose file pages are the same memory for every open on this machine and that no
// other machine writes: a mapping shows each write the moment it is made. Any other (NFS, SMB,
// FUSE, cluster file systems) is taken as one where it may not.
bool local_file_system(const struct statfs& s) {
  static constexpr unsigned long kLocal[] = {
      0xEF53,      // ext2, ext3, ext4
      0x58465342,  // xfs
      0x9123683E,  // btrfs
      0x01021994,  // tmpfs
      0x858458F6,  // ramfs
      0xF2F52010,  // f2fs
      0x2FC12FC1,  // zfs
      0x794C7630,  // overlayfs (a descriptor that may write has the upper file)
  };
  for (unsigned long magic : kLocal)
    if (static_cast<unsigned long>(s.f_type) == magic) return true;
  return false;
}

}  // namespace

const volatile uint8_t* dos_watch(DosHandle h, size_t size) {
  Entry* e = entry(h);
  if (e == nullptr || e->read_only_descriptor || size == 0 || size > size_t(sysconf(_SC_PAGESIZE))) return nullptr;
  if (e->watch == nullptr) {
    if (e->watch_refused) return nullptr;
    e->watch_refused = true;
    struct statfs s {};
    if (fstatfs(h, &s) != 0 || !local_file_system(s)) return nullptr;
    void* p = mmap(nullptr, size_t(sysconf(_SC_PAGESIZE)), PROT_READ, MAP_SHARED, h, 0);
    if (p == MAP_FAILED) return nullptr;
    e->watch = p;
    e->watch_refused = false;
  }
  return static_cast<const volatile uint8_t*>(e->watch);
}

DosError dos_close(DosHandle h) {
  Entry* e = entry(h);
  if (e == nullptr) return DosError::kInvalidHandle;
  if (e->watch != nullptr) munmap(e->watch, size_t(sysconf(_SC_PAGESIZE)));
  auto it = g_registry.find({e->dev, e->ino});
  if (it != g_registry.end()) {
    std::erase(it->second, h);
    if (it->second.empty()) g_registry.erase(it);
  }
  std::string path = std::move(e->path);
  *e = Entry{};
  // The descriptor is released even when close reports an error.
  int err = injected_fault(FileOp::kClose, path);
  if (err == detail::kKillHere) detail::kill_here();
  if (close(h) != 0 && err == 0 && errno != EINTR) err = errno;
  return err == 0 ? DosError::kOk : dos_error_from_errno(noted(FileOp::kClose, path, err), true);
}

DosError dos_delete(const std::string& path) {
  // An open file cannot be deleted, whether this program or another one holds it. The host itself
  // would allow it.
  if (open_anywhere(path)) return DosError::kAccessDenied;
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return DosError::kAccessDenied;
  int err = sys_call(FileOp::kDelete, true, path, [&] {
    if (detail::g_recording) detail::note_delete(path);
    return unlink(path.c_str());
  });
  if (err != 0) return map_path_error(err, true, path);
  return sync_directory_of(path);
}

DosError dos_rename(const std::string& path, const std::string& new_path) {
  if (open_anywhere(path)) return DosError::kAccessDenied;
  int err = sys_call(FileOp::kRename, true, path, [&] {
    // The host checks for an existing target and renames in one step, so an existing file is not
    // overwritten.
    int r = renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, new_path.c_str(), RENAME_NOREPLACE);
    if (r != 0 && errno == EINVAL) {
      // A file system without the no-replace flag: look first.
      struct stat st {};
      if (lstat(new_path.c_str(), &st) == 0) {
        // Gives the fallback the same error as the no-replace flag, so the code after the call
        // handles both alike.
        errno = EEXIST;
        return -1;
      }
      r = rename(path.c_str(), new_path.c_str());
    }
    return r;
  });
  if (err == EEXIST) return DosError::kAccessDenied;
  if (err != 0) {
    // A missing new directory is a path error of the new name.
    struct stat st {};
    // ENOENT does not say which name is at fault. If the old name is still there, the directory of
    // the new one must be missing.
    if (err == ENOENT && lstat(path.c_str(), &st) == 0) return DosError::kPathNotFound;
    return map_path_error(err, true, path);
  }
  if (detail::g_recording) detail::note_rename(path, new_path);
  DosError r = sync_directory_of(new_path);
  // A move between directories changes both, so both are flushed, the new name first. The
  // directories are compared as text.
  if (r == DosError::kOk && parent_directory(path) != parent_directory(new_path))
    r = sync_directory_of(path);
  return r;
}

// Unlike dos_rename() this puts the file in place of an existing new_path in one step, so other
// programs find either the old or the new content under that name. The target may also be missing,
// but neither file may be open.
DosError dos_replace(const std::string& path, const std::string& new_path) {
  if (open_anywhere(path) || open_anywhere(new_path)) return DosError::kAccessDenied;
  int err = sys_call(FileOp::kRename, true, path, [&] { return rename(path.c_str(), new_path.c_str()); });
  if (err != 0) return map_path_error(err, true, path);
  if (detail::g_recording) detail::note_rename(path, new_path);
  DosError r = sync_directory_of(new_path);
  if (r == DosError::kOk && parent_directory(path) != parent_directory(new_path))
    r = sync_directory_of(path);
  return r;
}

bool dos_open_anywhere(const std::string& path) { return open_anywhere(path); }

bool dos_written_elsewhere(DosHandle h) {
  if (entry(h) == nullptr) return false;
  // The handle's own marker does not count, but another handle of this program with write access
  // does. A failed probe reads as false.
  return held_elsewhere(h, kHasWrite) == 1;
}

// The reference shows the live record, which the next failure overwrites; copy it to keep it.
const HostFailure& last_host_failure() { return g_last_failure; }
void clear_host_failure() { g_last_failure = HostFailure{}; }

std::string host_cause_text(int err) {
  switch (err) {
    case ENOSPC: return "disk full";
    case EDQUOT: return "disk quota exceeded";
    case EIO: return "I/O error";
    case EROFS: return "read-only file system";
    case EACCES: case EPERM: return "permission denied";
    case ENOENT: return "no such file";
    case ENXIO: return "device not ready";
    case ETIMEDOUT: return "device not responding";
    case ESTALE: return "stale file handle";
    case EFBIG: return "file too large";
    case EMFILE: case ENFILE: return "too many open files";
    case ENOMEM: return "out of memory";
    default: {
      std::string t = std::strerror(err);
      // Makes the host's text match the lower-case texts above: "Bad address" becomes "bad
      // address".
      if (!t.empty()) t[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(t[0])));
      return t;
    }
  }
}

DosError dos_find_first(const std::string& path, int64_t* size) {
  struct stat st {};
  int err = sys_call(FileOp::kFindFirst, false, path, [&] { return stat(path.c_str(), &st); });
  if (err != 0) return map_path_error(err, false, path);
  // A directory is reported as a missing file, so callers get success only for something that is
  // not a directory; *size is then left unset.
  if (S_ISDIR(st.st_mode)) return DosError::kFileNotFound;
  if (size != nullptr) *size = st.st_size;
  return DosError::kOk;
}

// DOS counts drives from 0 for A:, so 2 is C:.
int dos_current_drive() { return 2; }

DosError dos_current_directory(std::string* directory) {
  std::vector<char> buf(256);
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) {
      *directory = buf.data();
      return DosError::kOk;
    }
    // Only a buffer that is too small is worth another try. The size doubles from 256 bytes, and
    // the last one tried is 2 MiB.
    if (errno != ERANGE || buf.size() > (1u << 20)) return DosError::kPathNotFound;
    buf.resize(buf.size() * 2);
  }
}

DosError dos_program_path(std::string* path) {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return dos_error_from_errno(errno, false);
    // readlink() cuts a long path silently and adds no terminator. A result that fills the buffer
    // may therefore be cut, and is read again with twice the room.
    if (static_cast<size_t>(n) < buf.size()) {
      path->assign(buf.data(), static_cast<size_t>(n));
      return DosError::kOk;
    }
    if (buf.size() > (1u << 20)) return DosError::kPathNotFound;
    buf.resize(buf.size() * 2);
  }
}

// Gives the path as it was passed to the open, relative if it was relative, or an empty string for
// a handle that is not open.
std::string dos_handle_path(DosHandle h) {
  Entry* e = entry(h);
  return e == nullptr ? std::string() : e->path;
}

}  // namespace tolveca::platform
