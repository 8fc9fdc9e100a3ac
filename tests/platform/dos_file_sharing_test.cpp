// Sharing modes: which second open an earlier open admits, in this process, across processes, for
// descriptors that may only read, and for one file under two names.
#include <pwd.h>
#include <sys/stat.h>

#include <array>

#include "tests/platform/dos_file_fixture.h"

namespace tolveca::platform::testing {
namespace {

// The twelve open modes in the order of the table: sharing deny all, deny write, deny read,
// deny none, each with read, write and read/write access.
constexpr int kModes[12] = {0x10, 0x11, 0x12, 0x20, 0x21, 0x22, 0x30, 0x31, 0x32, 0x40, 0x41, 0x42};

// DOS file sharing: row = first open, column = second open; Y admitted, N refused with 5.
//                         DA:R W RW  DW:R W RW  DR:R W RW  DN:R W RW
constexpr const char* kMatrix[12] = {
    "NNNNNNNNNNNN",  // DA R
    "NNNNNNNNNNNN",  // DA W
    "NNNNNNNNNNNN",  // DA RW
    "NNNYNNNNNYNN",  // DW R
    "NNNNNNYNNYNN",  // DW W
    "NNNNNNNNNYNN",  // DW RW
    "NNNNYNNNNNYN",  // DR R
    "NNNNNNNYNNYN",  // DR W
    "NNNNNNNNNNYN",  // DR RW
    "NNNYYYNNNYYY",  // DN R
    "NNNNNNYYYYYY",  // DN W
    "NNNNNNNNNYYY",  // DN RW
};

DosError expected(int first, int second) {
  return kMatrix[first][second] == 'Y' ? DosError::kOk : DosError::kAccessDenied;
}

class SharingTest : public DosFileTest {
 protected:
  void SetUp() override {
    DosFileTest::SetUp();
    write_file("F.DAT", "data");
  }
};

TEST_F(SharingTest, MatrixInOneProcess) {
  for (int a = 0; a < 12; ++a) {
    for (int b = 0; b < 12; ++b) {
      DosHandle h1, h2;
      ASSERT_EQ(dos_open(path("F.DAT"), kModes[a], &h1), DosError::kOk);
      DosError r = dos_open(path("F.DAT"), kModes[b], &h2);
      EXPECT_EQ(r, expected(a, b)) << std::hex << "first 0x" << kModes[a] << " second 0x" << kModes[b];
      if (r == DosError::kOk) {
        EXPECT_EQ(dos_close(h2), DosError::kOk);
      } else {
        EXPECT_EQ(h2, kNoHandle);
      }
      EXPECT_EQ(dos_close(h1), DosError::kOk);
    }
  }
}

TEST_F(SharingTest, MatrixAcrossProcesses) {
  for (int a = 0; a < 12; ++a) {
    DosHandle h1;
    ASSERT_EQ(dos_open(path("F.DAT"), kModes[a], &h1), DosError::kOk);
    for (int b = 0; b < 12; ++b) {
      DosError r = in_child([&] {
        DosHandle h2;
        return dos_open(path("F.DAT"), kModes[b], &h2);
      });
      EXPECT_EQ(r, expected(a, b)) << std::hex << "first 0x" << kModes[a] << " second 0x" << kModes[b];
    }
    EXPECT_EQ(dos_close(h1), DosError::kOk);
  }
}

// Descriptors that may only read take their markers without the gate; the outcome must be the
// same table, whichever of the two opens is the read-only one.
TEST_F(SharingTest, ReadOnlyDescriptorsFollowTheSameMatrix) {
  for (int a = 0; a < 12; ++a) {
    for (int b = 0; b < 12; ++b) {
      bool first_reads_only = (kModes[a] & 3) == 0, second_reads_only = (kModes[b] & 3) == 0;
      if (!first_reads_only && !second_reads_only) continue;
      DosHandle h1, h2;
      set_force_read_only_descriptor(first_reads_only);
      ASSERT_EQ(dos_open(path("F.DAT"), kModes[a], &h1), DosError::kOk);
      DosError r = in_child([&] {
        set_force_read_only_descriptor(second_reads_only);
        DosHandle h;
        return dos_open(path("F.DAT"), kModes[b], &h);
      });
      EXPECT_EQ(r, expected(a, b)) << std::hex << "first 0x" << kModes[a] << " second 0x" << kModes[b];
      set_force_read_only_descriptor(second_reads_only);
      r = dos_open(path("F.DAT"), kModes[b], &h2);
      EXPECT_EQ(r, expected(a, b)) << "in one process";
      if (r == DosError::kOk) dos_close(h2);
      dos_close(h1);
    }
  }
}

// The retry after a lost race waits a random moment. A forked child draws its own delays: with the
// parent's generator state it would wait exactly as long as the parent and meet it again.
TEST_F(SharingTest, ForkedChildrenDrawRetryDelaysOfTheirOwn) {
  constexpr int kDraws = 8;
  using Delays = std::array<long, kDraws>;
  auto draw = [] {
    Delays d{};
    for (long& x : d) x = sharing_retry_delay_ns();
    return d;
  };
  draw();  // the parent's generator is in use before the fork
  auto in_forked_child = [&] {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      Delays d = draw();
      _exit(write(fds[1], d.data(), sizeof d) == ssize_t(sizeof d) ? 0 : 1);
    }
    close(fds[1]);
    Delays d{};
    EXPECT_EQ(read(fds[0], d.data(), sizeof d), ssize_t(sizeof d));
    close(fds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return d;
  };
  Delays first = in_forked_child(), second = in_forked_child();
  Delays parent = draw();
  EXPECT_NE(first, parent);
  EXPECT_NE(second, parent);
  EXPECT_NE(first, second);
  for (const Delays* d : {&first, &second, &parent})
    for (long x : *d) {
      EXPECT_GE(x, 200000);
      EXPECT_LT(x, 2200000);
    }
}

// Two read-only descriptors that deny each other, opening at the same moment in many processes:
// exactly one may hold the file at a time, so at most one wins each round and, with nobody else
// holding it, the retry after a lost race lets someone win. Every racer keeps what it opened until
// all have reported, so a racer that a loaded machine starts late still meets the winner.
TEST_F(SharingTest, RacingReadOnlyOpensNeverBothSucceed) {
  set_force_read_only_descriptor(true);
  for (int round = 0; round < 20; ++round) {
    int go[2], results[2], release[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(results), 0);
    ASSERT_EQ(pipe(release), 0);
    constexpr int kRacers = 4;
    pid_t pids[kRacers];
    for (int i = 0; i < kRacers; ++i) {
      pids[i] = fork();
      if (pids[i] == 0) {
        char c;
        close(go[1]);
        close(results[0]);
        close(release[1]);
        if (read(go[0], &c, 1) != 0) _exit(100);
        DosHandle h;
        DosError r = dos_open(path("F.DAT"), kDenyAll | kAccessRead, &h);
        c = char(dos_error_number(r));
        if (write(results[1], &c, 1) != 1) _exit(101);
        if (read(release[0], &c, 1) != 0) _exit(102);  // hold the file until every racer has reported
        _exit(0);
      }
    }
    close(go[0]);
    close(results[1]);
    close(release[0]);
    close(go[1]);  // releases every racer at once
    int winners = 0;
    for (int i = 0; i < kRacers; ++i) {
      char code = -1;
      ASSERT_EQ(read(results[0], &code, 1), 1);
      ASSERT_TRUE(code == 0 || code == dos_error_number(DosError::kAccessDenied)) << int(code);
      winners += code == 0;
    }
    close(results[0]);
    close(release[1]);  // now the racers may let go
    for (pid_t pid : pids) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_LE(winners, 1) << "round " << round;
    EXPECT_GE(winners, 1) << "round " << round;
  }
}

TEST_F(SharingTest, CompatibilityModeIsDenyAllAndBadModesAreRefused) {
  DosHandle h1, h2;
  ASSERT_EQ(open("F.DAT", kShareCompat | kAccessRead, &h1), DosError::kOk);
  EXPECT_EQ(dos_open(path("F.DAT"), kDenyNone | kAccessRead, &h2), DosError::kAccessDenied);
  EXPECT_EQ(in_child([&] { DosHandle h; return dos_open(path("F.DAT"), kDenyNone | kAccessRead, &h); }),
            DosError::kAccessDenied);
  for (int bad : {0x03, 0x07, 0x50, 0x62, 0x70}) EXPECT_EQ(dos_open(path("F.DAT"), bad, &h2), DosError::kInvalidAccessCode) << bad;
  // The inheritance bit changes nothing.
  EXPECT_EQ(dos_close(h1), DosError::kOk);
  forget(h1);
  ASSERT_EQ(open("F.DAT", 0x80 | kDenyNone | kAccessRead, &h1), DosError::kOk);
  ASSERT_EQ(open("F.DAT", kDenyNone | kAccessReadWrite, &h2), DosError::kOk);
}

TEST_F(SharingTest, OneFileUnderTwoNames) {
  ASSERT_EQ(link(path("F.DAT").c_str(), path("HARD.DAT").c_str()), 0);
  ASSERT_EQ(symlink(path("F.DAT").c_str(), path("SOFT.DAT").c_str()), 0);
  for (const char* other : {"HARD.DAT", "SOFT.DAT"}) {
    DosHandle h1, h2;
    ASSERT_EQ(dos_open(path("F.DAT"), kDenyWrite | kAccessReadWrite, &h1), DosError::kOk);
    EXPECT_EQ(dos_open(path(other), kDenyNone | kAccessReadWrite, &h2), DosError::kAccessDenied) << other;
    ASSERT_EQ(dos_open(path(other), kDenyNone | kAccessRead, &h2), DosError::kOk) << other;
    // The header lock of one handle keeps the other handle out at once, instead of waiting forever.
    ASSERT_EQ(dos_lock(h1, 0, 1), DosError::kOk);
    EXPECT_EQ(dos_lock(h2, 0, 1), DosError::kLockViolation) << other;
    EXPECT_EQ(dos_unlock(h1, 0, 1), DosError::kOk);
    EXPECT_EQ(dos_lock(h2, 0, 1), DosError::kOk);
    EXPECT_EQ(dos_close(h2), DosError::kOk);
    EXPECT_EQ(dos_close(h1), DosError::kOk);
  }
}

// Closing an unrelated handle must not drop another open's sharing.
TEST_F(SharingTest, ClosingOneOpenKeepsTheOthers) {
  DosHandle keep, other, h;
  ASSERT_EQ(open("F.DAT", kDenyWrite | kAccessReadWrite, &keep), DosError::kOk);
  ASSERT_EQ(dos_open(path("F.DAT"), kDenyNone | kAccessRead, &other), DosError::kOk);
  ASSERT_EQ(dos_close(other), DosError::kOk);
  EXPECT_EQ(dos_open(path("F.DAT"), kDenyNone | kAccessReadWrite, &h), DosError::kAccessDenied);
  EXPECT_EQ(in_child([&] { DosHandle c; return dos_open(path("F.DAT"), kDenyNone | kAccessReadWrite, &c); }),
            DosError::kAccessDenied);
}

TEST_F(SharingTest, CreateDeleteAndRenameRespectOtherOpens) {
  DosHandle h, c;
  ASSERT_EQ(open("F.DAT", kDenyWrite | kAccessRead, &h), DosError::kOk);
  EXPECT_EQ(dos_create(path("F.DAT"), &c, kDenyNone), DosError::kAccessDenied);
  EXPECT_EQ(read_file("F.DAT"), "data") << "a refused create must not cut the file";
  EXPECT_EQ(dos_delete(path("F.DAT")), DosError::kAccessDenied);
  EXPECT_EQ(dos_rename(path("F.DAT"), path("G.DAT")), DosError::kAccessDenied);
  // Another process sees the open too.
  EXPECT_EQ(in_child([&] { return dos_delete(path("F.DAT")); }), DosError::kAccessDenied);
  EXPECT_EQ(in_child([&] { DosHandle x; return dos_create(path("F.DAT"), &x, kDenyNone); }), DosError::kAccessDenied);
  EXPECT_EQ(read_file("F.DAT"), "data");
  ASSERT_EQ(dos_close(h), DosError::kOk);
  forget(h);
  EXPECT_EQ(dos_rename(path("F.DAT"), path("G.DAT")), DosError::kOk);
  EXPECT_EQ(dos_delete(path("G.DAT")), DosError::kOk);
}

// A file without write permission opens for reading through a read-only descriptor. Root may
// write any file, so the check runs in a child that drops to an unprivileged user.
TEST_F(SharingTest, ReadOnlyFileByPermission) {
  ASSERT_EQ(chmod(path("F.DAT").c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (uid == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "running as root and there is no user 'nobody' to drop to";
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
  }
  DosHandle held;
  ASSERT_EQ(open("F.DAT", kDenyWrite | kAccessRead, &held), DosError::kOk);
  int r = in_child([&]() -> int {
    if (geteuid() == 0 && (setgid(gid) != 0 || setuid(uid) != 0)) return 90;
    DosHandle h;
    if (dos_open(path("F.DAT"), kDenyNone | kAccessReadWrite, &h) != DosError::kAccessDenied) return 91;
    // Reading is admitted (first open denies write only), writing through the handle is not.
    if (dos_open(path("F.DAT"), kDenyNone | kAccessRead, &h) != DosError::kOk) return 92;
    char buf[4];
    size_t n = 0;
    if (dos_read(h, buf, 4, &n) != DosError::kOk || n != 4) return 93;
    if (dos_write(h, buf, 1, &n) != DosError::kAccessDenied) return 94;
    DosHandle h2;
    // Denying write conflicts with nothing held (the first open only reads) ...
    if (dos_open(path("F.DAT"), kDenyWrite | kAccessRead, &h2) != DosError::kOk) return 95;
    dos_close(h2);
    // ... but denying read conflicts with the first open's reading.
    if (dos_open(path("F.DAT"), kDenyRead | kAccessRead, &h2) != DosError::kAccessDenied) return 96;
    // A handle that only reads can still take the header lock.
    if (dos_lock(h, 0, 1) != DosError::kOk) return 97;
    if (dos_unlock(h, 0, 1) != DosError::kOk) return 98;
    return 0;
  });
  EXPECT_EQ(r, 0) << "child step that failed: " << r;
}

}  // namespace
}  // namespace tolveca::platform::testing
