// Region locks: the header lock (offset 0, length 1) between processes and within one.
#include <poll.h>
#include <signal.h>

#include "tests/platform/dos_file_fixture.h"

namespace tolveca::platform::testing {
namespace {

// Checks that a byte-range lock taken through one handle shuts out other handles, in the same
// process and in a forked child. Parent and child share a pipe made in SetUp: the child writes one
// letter after each step, and the parent reads it before taking its own next step, so the order of
// locks is fixed without relying on timing. Opening with deny-none and read/write access lets the
// handles coexist, so a refusal comes from the region lock and not from the sharing mode.
constexpr int kShared = kDenyNone | kAccessReadWrite;

class LockTest : public DosFileTest {
 protected:
  void SetUp() override {
    // The base class comes first because write_file needs the temporary directory. The pipe must
    // exist before a test forks, so that both processes inherit its two ends.
    DosFileTest::SetUp();
    write_file("F.DAT", "header and records");
    ASSERT_EQ(pipe(fds_), 0);
  }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
    DosFileTest::TearDown();
  }
  // Whether the child has written a byte within the wait (the child signals each step by a byte).
  bool child_signalled(int ms) {
    pollfd p{fds_[0], POLLIN, 0};
    // The parent keeps its own write end open, so a child that merely exits does not count as a
    // signal.
    return poll(&p, 1, ms) == 1;
  }
  char next_signal() {
    char c = 0;
    // Blocks until a byte arrives. A failed read gives '?', which matches none of the expected
    // letters.
    return read(fds_[0], &c, 1) == 1 ? c : '?';
  }
  void signal(char c) { ASSERT_EQ(write(fds_[1], &c, 1), 1); }

  int fds_[2];
};

TEST_F(LockTest, HeaderLockBlocksAnotherProcessUntilReleased) {
  DosHandle h;
  ASSERT_EQ(open("F.DAT", kShared, &h), DosError::kOk);
  ASSERT_EQ(dos_lock(h, 0, 1), DosError::kOk);
  pid_t pid = fork();
  if (pid == 0) {
    DosHandle c;
    if (dos_open(path("F.DAT"), kShared, &c) != DosError::kOk) _exit(1);
    // With the last argument false the call returns at once instead of waiting. An upper-case
    // letter reports the expected outcome, a lower-case one any other.
    signal(dos_lock(c, 0, 1, false) == DosError::kLockViolation ? 'T' : 't');
    // Another byte of the file is free.
    signal(dos_lock(c, 1, 10, false) == DosError::kOk ? 'O' : 'o');
    DosError r = dos_lock(c, 0, 1);  // waits
    signal(r == DosError::kOk ? 'G' : 'g');
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  EXPECT_EQ(next_signal(), 'T') << "a try while the header is locked is refused with 33";
  EXPECT_EQ(next_signal(), 'O');
  EXPECT_FALSE(child_signalled(200)) << "the waiting lock must not be granted while we hold it";
  ASSERT_EQ(dos_unlock(h, 0, 1), DosError::kOk);
  EXPECT_EQ(next_signal(), 'G');
  int status = 0;
  // The child still holds byte 0 until it exits, so it must be reaped before the parent tries the
  // lock again.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The child's locks went with it.
  EXPECT_EQ(dos_lock(h, 0, 1, false), DosError::kOk);
}

TEST_F(LockTest, HeaderLockVanishesWhenItsProcessDies) {
  pid_t pid = fork();
  if (pid == 0) {
    DosHandle c;
    if (dos_open(path("F.DAT"), kShared, &c) != DosError::kOk || dos_lock(c, 0, 1) != DosError::kOk) _exit(1);
    signal('L');
    pause();
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  ASSERT_EQ(next_signal(), 'L');
  DosHandle h;
  ASSERT_EQ(open("F.DAT", kShared, &h), DosError::kOk);
  EXPECT_EQ(dos_lock(h, 0, 1, false), DosError::kLockViolation);
  // SIGKILL cannot be caught, so no code of the child gets to unlock or close. The wait below is
  // needed because kill only sends the signal.
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(dos_lock(h, 0, 1, false), DosError::kOk);
  // Its sharing vanished as well: deny-all is admitted now.
  EXPECT_EQ(dos_unlock(h, 0, 1), DosError::kOk);
  EXPECT_EQ(dos_close(h), DosError::kOk);
  // The parent's own deny-none open would refuse deny-all too, so it is closed first, and
  // forgotten so that TearDown does not close it twice.
  forget(h);
  ASSERT_EQ(open("F.DAT", kDenyAll | kAccessReadWrite, &h), DosError::kOk);
}

// A handle that may only read takes a shared lock; a writer is still kept out.
TEST_F(LockTest, ReadOnlyDescriptorLockKeepsWritersOut) {
  pid_t pid = fork();
  if (pid == 0) {
    // Set after the fork, so the setting stays in the child and the parent's descriptor can still
    // write.
    set_force_read_only_descriptor(true);
    DosHandle c;
    if (dos_open(path("F.DAT"), kDenyNone | kAccessRead, &c) != DosError::kOk || dos_lock(c, 0, 1) != DosError::kOk) _exit(1);
    signal('L');
    pause();
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  ASSERT_EQ(next_signal(), 'L');
  DosHandle h;
  ASSERT_EQ(open("F.DAT", kShared, &h), DosError::kOk);
  EXPECT_EQ(dos_lock(h, 0, 1, false), DosError::kLockViolation);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(dos_lock(h, 0, 1, false), DosError::kOk);
}

TEST_F(LockTest, RegionRulesWithinOneProcess) {
  DosHandle h1, h2;
  ASSERT_EQ(open("F.DAT", kShared, &h1), DosError::kOk);
  ASSERT_EQ(open("F.DAT", kShared, &h2), DosError::kOk);
  ASSERT_EQ(dos_lock(h1, 0, 1), DosError::kOk);
  // This call asks to wait, yet a conflict inside one process is refused at once; waiting here
  // would block the only thread that could unlock.
  EXPECT_EQ(dos_lock(h1, 0, 1), DosError::kLockViolation) << "not re-entrant on the same handle";
  EXPECT_EQ(dos_lock(h2, 0, 4), DosError::kLockViolation) << "overlap through another handle";
  EXPECT_EQ(dos_lock(h2, 1, 4), DosError::kOk) << "adjacent region is free";
  // Bytes 0..1 contain the locked byte 0, but an unlock needs the same offset and length as the
  // lock.
  EXPECT_EQ(dos_unlock(h1, 0, 2), DosError::kLockViolation) << "unlock must name the locked region";
  EXPECT_EQ(dos_unlock(h2, 0, 1), DosError::kLockViolation) << "not this handle's region";
  EXPECT_EQ(dos_unlock(h1, 0, 1), DosError::kOk);
  EXPECT_EQ(dos_unlock(h1, 0, 1), DosError::kLockViolation) << "already unlocked";
  EXPECT_EQ(dos_lock(h1, 0, 1), DosError::kOk);
  // Closing a handle releases its locks, and only its own.
  ASSERT_EQ(dos_close(h1), DosError::kOk);
  forget(h1);
  EXPECT_EQ(dos_lock(h2, 0, 1), DosError::kOk);
  EXPECT_EQ(in_child([&] {
              DosHandle c;
              DosError e = dos_open(path("F.DAT"), kShared, &c);
              return e != DosError::kOk ? e : dos_lock(c, 2, 1, false);
            }),
            DosError::kLockViolation)
      << "h2's region 1..4 is still held after h1 closed";

  // The cast comes before the shift because shifting a plain int by 62 is undefined.
  EXPECT_EQ(dos_lock(h2, int64_t(1) << 62, 1), DosError::kAccessDenied) << "marker area";
  EXPECT_EQ(dos_lock(h2, 100, 0), DosError::kAccessDenied);
  EXPECT_EQ(dos_lock(h2, -1, 1), DosError::kAccessDenied);
  EXPECT_EQ(dos_lock(12345, 0, 1), DosError::kInvalidHandle);
  EXPECT_EQ(dos_unlock(12345, 0, 1), DosError::kInvalidHandle);
}

}  // namespace
}  // namespace tolveca::platform::testing
