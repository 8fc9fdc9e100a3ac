// Fault injection for the file services: tests make a chosen system call fail with a chosen errno,
// as if the host had reported it. The fault takes the place of the call (nothing reaches the file),
// and then runs the same way as a real failure: the errno mapping and the critical-error handler.
// A Retry repeats the call, which counts as the next call.
//
// Unused, it costs one test of a counter per system call. It exists only in test builds
// (TOLVECA_TEST_SEAMS, which CMake sets with the tests); elsewhere the file services see the inline
// stand-ins at the end of this header, which inject nothing and record nothing.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/dos_file.h"

namespace tolveca::platform {

// The sharing retry's random delay in nanoseconds (0.2 to 2.2 ms), drawn as a retrying open draws
// it. Each process, a forked child included, draws from a generator seeded for its own process id.
long sharing_retry_delay_ns();

#ifdef TOLVECA_TEST_SEAMS

// Arms a fault: the nth call of op from now (counting from 1) fails with err; with every_after,
// that call and every later one. A nonempty path restricts the fault, and its count, to calls on
// that host path (for rename, the old path). Faults on the same operation are checked in the order
// armed; every armed fault counts every matching call.
void inject_fault(FileOp op, int nth, int err, bool every_after = false, const std::string& path = {});

// Disarms every fault.
void clear_faults();

// The calls of op that armed faults have counted so far (the most any of them counted).
int fault_calls_seen(FileOp op);

// Arms faults from a text, for a program that a test starts: items "OP:N:WHAT" separated by
// commas, OP one of open create read write seek truncate lock unlock commit close delete rename,
// WHAT "kill" (inject_kill) or an errno name (EIO, ENOSPC, EDQUOT, EROFS, EACCES). False for a
// text it cannot read (nothing is armed then).
bool arm_faults_from_text(const std::string& text);

// Test seam: opens for reading take the descriptor that a file we may only read gets (read-only
// descriptor, markers first, then the probe), whatever the permissions are. Root may write any file,
// so without this the path is reached only by dropping privileges.
void set_force_read_only_descriptor(bool on);
bool force_read_only_descriptor();

// ---- Kills and crashes ----------------------------------------------------------------------
//
// A kill ends the process just before a chosen system call: what was written stays written. A
// crash also loses what the disk had not been told to keep: with recording on, every write and
// truncation of a file since its last commit (fdatasync) is noted with the file's content at that
// commit; the crash drops the noted changes of each file in a random subset, tears some writes at
// a 512-byte sector boundary (only the sectors before the tear reach the file), puts the result
// in the files and ends the process. Creating, renaming and deleting a file are taken as kept once
// they return (they sync their directory); a file deleted meanwhile is left alone.

// Starts recording (seeded; the same seed drops and tears the same way) and forgets earlier notes.
void crash_recording_begin(uint64_t seed);
void crash_recording_end();
bool crash_recording();

// The nth call of op from now (on `path` when given) does not run: the process is killed there,
// after the crash has been applied when recording is on. SIGKILL, so no handler runs.
void inject_kill(FileOp op, int nth, const std::string& path = {});

// Applies a crash to the files now (without ending the process) and forgets the notes.
void apply_crash();

namespace detail {
extern int g_armed_faults;
extern bool g_recording;
int take_fault(FileOp op, const std::string& path);
// The errno value an armed kill carries.
inline constexpr int kKillHere = -1;
[[noreturn]] void kill_here();
// Recording hooks of the file services (only called while recording).
void note_change(int fd, const std::string& path);          // before a write or truncation
void note_write(int fd, int64_t offset, const void* data, size_t size);
void note_truncate(int fd, int64_t size);
void note_commit(int fd);
void note_delete(const std::string& path);                 // before the unlink
void note_rename(const std::string& from, const std::string& to);
}  // namespace detail

// The errno to inject for this call, or 0.
inline int injected_fault(FileOp op, const std::string& path) {
  if (detail::g_armed_faults == 0) return 0;
  return detail::take_fault(op, path);
}

#else  // a build without the seams: nothing is injected, forced or recorded

inline bool force_read_only_descriptor() { return false; }

namespace detail {
inline constexpr bool g_recording = false;
inline constexpr int kKillHere = -1;
[[noreturn]] inline void kill_here() { std::abort(); }  // never reached: nothing arms a kill
inline void note_change(int, const std::string&) {}
inline void note_write(int, int64_t, const void*, size_t) {}
inline void note_truncate(int, int64_t) {}
inline void note_commit(int) {}
inline void note_delete(const std::string&) {}
inline void note_rename(const std::string&, const std::string&) {}
}  // namespace detail

inline int injected_fault(FileOp, const std::string&) { return 0; }

#endif

}  // namespace tolveca::platform
