// Host errors as DOS errors, the critical-error handler and the fault-injection seam.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "tests/platform/dos_file_fixture.h"

namespace tolveca::platform::testing {
namespace {

// Runs the DOS-style file calls against files in the fixture's directory, plants host errors under
// them and checks three things: the DosError returned, what the critical-error handler was shown,
// and the file's bytes afterwards. The mapping table comes first and needs no files. The ErrorTest
// cases share seen_, which the scripted handler fills. A planted fault counts matching operations
// from the moment it is injected, so set-up that uses the same operation has to come before it.
TEST(DosErrorMapping, Table) {
  // critical is the expected device error code, and -1 marks an errno that is no device failure.
  // Such errors never reach the handler, as InjectedOrdinaryErrors shows for five of them.
  struct Case {
    int err;
    bool writing;
    int dos;
    int critical;
  };
  // The direction matters for some errors: EIO gives DOS error 29 with code 10 when writing, but
  // 30 with code 11 when reading.
  const Case cases[] = {
      {ENOENT, false, 2, -1},     {ENOTDIR, false, 3, -1},   {EMFILE, false, 4, -1},
      {ENFILE, true, 4, -1},      {EACCES, true, 5, -1},     {EPERM, false, 5, -1},
      {EISDIR, true, 5, -1},      {ENOMEM, false, 8, -1},    {EBADF, true, 6, -1},
      {EEXIST, true, 80, -1},     {EXDEV, true, 17, -1},     {ENOLCK, false, 36, -1},
      {EAGAIN, false, 33, -1},    {EINVAL, false, 1, -1},    {EPROTO, false, 31, -1},
      {EROFS, true, 19, 0},       {ENXIO, false, 21, 2},     {EIO, true, 29, 10},
      {EIO, false, 30, 11},       {ETIMEDOUT, false, 31, 12}, {ESTALE, false, 34, 14},
      {ENOSPC, true, 39, 10},     {EDQUOT, true, 39, 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos_error_number(dos_error_from_errno(c.err, c.writing)), c.dos)
        << strerror(c.err) << " writing " << c.writing;
    EXPECT_EQ(critical_error_code(c.err, c.writing), c.critical) << strerror(c.err);
  }
}

// The scripted handler captures this, so it must not be called once the fixture object is gone.
class ErrorTest : public DosFileTest {
 protected:
  // A handler that records every call and answers from a script (the last answer repeats).
  void script(std::vector<CriticalAction> answers) {
    // answers is captured by copy because the parameter is gone by the time a file call runs the
    // handler.
    set_critical_error_handler([this, answers](const CriticalError& e) {
      seen_.push_back(e);
      // The event is recorded first, so the size is at least 1 here. With three answers, the first
      // call picks index 0, the third index 2, and a fourth min(4, 3) - 1 = 2 again. The script
      // must hold at least one answer.
      return answers[std::min(seen_.size(), answers.size()) - 1];
    });
  }
  // Its size is also the position in the script, so clearing it starts the answers from the
  // beginning.
  std::vector<CriticalError> seen_;
};

TEST_F(ErrorTest, PathErrorsOfRealCalls) {
  DosHandle h;
  EXPECT_EQ(dos_open(path("NONE.DAT"), kDenyWrite | kAccessReadWrite, &h), DosError::kFileNotFound);
  EXPECT_EQ(h, kNoHandle);
  // A missing last component is file not found; a missing directory before it is path not found.
  // The delete, rename and find cases below keep the same distinction.
  EXPECT_EQ(dos_open(path("NODIR/X.DAT"), kDenyWrite | kAccessReadWrite, &h), DosError::kPathNotFound);
  EXPECT_EQ(dos_create(path("NODIR/X.DAT"), &h), DosError::kPathNotFound);
  write_file("PLAIN", "x");
  EXPECT_EQ(dos_open(path("PLAIN/X.DAT"), kAccessRead, &h), DosError::kPathNotFound) << "a file used as a directory";
  // A plain read-only open of a directory succeeds on a POSIX host, so the refusal cannot be left
  // to the host's open alone.
  EXPECT_EQ(dos_open(dir_, kDenyNone | kAccessRead, &h), DosError::kAccessDenied) << "a directory";
  EXPECT_EQ(dos_delete(path("NONE.DAT")), DosError::kFileNotFound);
  EXPECT_EQ(dos_delete(path("NODIR/X.DAT")), DosError::kPathNotFound);
  EXPECT_EQ(dos_rename(path("NONE.DAT"), path("Y.DAT")), DosError::kFileNotFound);
  EXPECT_EQ(dos_rename(path("PLAIN"), path("NODIR/Y.DAT")), DosError::kPathNotFound);
  EXPECT_EQ(dos_find_first(path("NONE.DAT")), DosError::kFileNotFound);
  EXPECT_EQ(dos_find_first(path("NODIR/X.DAT")), DosError::kPathNotFound);
  EXPECT_TRUE(seen_.empty());
}

// Errors that are no device failure come back mapped, without the handler.
TEST_F(ErrorTest, InjectedOrdinaryErrors) {
  // Retry would expose a wrong call to the handler: the fault is spent after one failure, so the
  // repeated open would succeed and return kOk instead of the mapped error.
  script({CriticalAction::kRetry});
  write_file("F.DAT", "x");
  const std::pair<int, DosError> cases[] = {{EMFILE, DosError::kTooManyOpenFiles},
                                            {ENFILE, DosError::kTooManyOpenFiles},
                                            {ENOMEM, DosError::kInsufficientMemory},
                                            {EACCES, DosError::kAccessDenied},
                                            {ENOENT, DosError::kFileNotFound}};
  for (auto [err, dos] : cases) {
    inject_fault(FileOp::kOpen, 1, err);
    DosHandle h;
    EXPECT_EQ(dos_open(path("F.DAT"), kDenyNone | kAccessRead, &h), dos) << strerror(err);
    EXPECT_EQ(h, kNoHandle);
  }
  EXPECT_TRUE(seen_.empty());
  // The fault was spent: the next open works.
  DosHandle h;
  EXPECT_EQ(open("F.DAT", kDenyNone | kAccessRead, &h), DosError::kOk);
}

TEST_F(ErrorTest, RetryAfterWriteFailureLeavesTheFileAsIfNothingFailed) {
  script({CriticalAction::kRetry});
  DosHandle h;
  ASSERT_EQ(dos_create(path("F.DAT"), &h), DosError::kOk);
  handles_.push_back(h);
  size_t n = 0;
  ASSERT_EQ(dos_write(h, "first;", 6, &n), DosError::kOk);
  inject_fault(FileOp::kWrite, 1, EIO);
  ASSERT_EQ(dos_write(h, "second;", 7, &n), DosError::kOk);
  EXPECT_EQ(n, 7u);
  ASSERT_EQ(dos_write(h, "third", 5, &n), DosError::kOk);
  ASSERT_EQ(dos_commit(h), DosError::kOk);
  // The exact 6 + 7 + 5 bytes show that the failed attempt neither moved the position nor left a
  // partial or doubled record.
  EXPECT_EQ(read_file("F.DAT"), "first;second;third");
  ASSERT_EQ(seen_.size(), 1u);
  const CriticalError& e = seen_[0];
  EXPECT_EQ(e.operation, FileOp::kWrite);
  EXPECT_TRUE(e.writing);
  EXPECT_EQ(e.code, 10);
  EXPECT_EQ(e.host_errno, EIO);
  EXPECT_EQ(e.dos_error, DosError::kWriteFault);
  EXPECT_EQ(e.path, path("F.DAT"));
  EXPECT_EQ(e.drive, 'C');
}

TEST_F(ErrorTest, RetryAfterReadFailureReadsTheSameBytes) {
  write_file("F.DAT", "0123456789");
  script({CriticalAction::kRetry});
  DosHandle h;
  ASSERT_EQ(open("F.DAT", kDenyNone | kAccessRead, &h), DosError::kOk);
  // Starting away from 0 makes a lost position visible: had the failed attempt advanced by 4, the
  // retry would return "789" instead of "3456".
  ASSERT_EQ(dos_seek(h, 3, 0, nullptr), DosError::kOk);
  inject_fault(FileOp::kRead, 1, ENXIO);
  char buf[4] = {};
  size_t n = 0;
  ASSERT_EQ(dos_read(h, buf, 4, &n), DosError::kOk);
  EXPECT_EQ(std::string(buf, n), "3456");
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_FALSE(seen_[0].writing);
  EXPECT_EQ(seen_[0].code, 2);
  EXPECT_EQ(seen_[0].operation, FileOp::kRead);
}

// Fail and Ignore give the DOS error and leave the file untouched; Abort returning here acts as Fail;
// the default handler fails without asking anyone.
TEST_F(ErrorTest, FailIgnoreAbortAndTheDefaultReturnTheError) {
  write_file("F.DAT", "keep");
  // Rounds 0 to 2 script Fail, Ignore and Abort. Round 3 installs an empty function, which selects
  // the default handler, so nothing is recorded in seen_.
  for (int answer = 0; answer < 4; ++answer) {
    seen_.clear();
    if (answer < 3)
      script({std::vector<CriticalAction>{CriticalAction::kFail, CriticalAction::kIgnore, CriticalAction::kAbort}[answer]});
    else
      set_critical_error_handler({});
    DosHandle h;
    ASSERT_EQ(open("F.DAT", kDenyNone | kAccessReadWrite, &h), DosError::kOk);
    // EROFS has critical code 0, which is still a device failure; only -1 means that the handler
    // is passed over.
    inject_fault(FileOp::kWrite, 1, EROFS);
    // The odd start value proves that a failed write sets the count to 0 itself.
    size_t n = 99;
    EXPECT_EQ(dos_write(h, "XX", 2, &n), DosError::kWriteProtect) << answer;
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(seen_.size(), answer < 3 ? 1u : 0u);
    EXPECT_EQ(read_file("F.DAT"), "keep");
    dos_close(h);
    forget(h);
  }
}

TEST_F(ErrorTest, EveryCallFromTheNthFailsUntilTheHandlerGivesUp) {
  script({CriticalAction::kRetry, CriticalAction::kRetry, CriticalAction::kFail});
  write_file("F.DAT", "abc");
  DosHandle h;
  ASSERT_EQ(open("F.DAT", kDenyNone | kAccessRead, &h), DosError::kOk);
  // The last argument keeps the fault active from the second seek on. That seek is tried three
  // times, answered Retry, Retry and Fail, and its ETIMEDOUT comes back as the general failure.
  inject_fault(FileOp::kSeek, 2, ETIMEDOUT, true);
  EXPECT_EQ(dos_seek(h, 1, 0, nullptr), DosError::kOk) << "the first seek is not touched";
  int64_t pos = -1;
  EXPECT_EQ(dos_seek(h, 2, 0, &pos), DosError::kGeneralFailure);
  EXPECT_EQ(seen_.size(), 3u) << "two retries, then fail";
  EXPECT_EQ(seen_.back().code, 12);
  // A failed seek leaves the caller's position variable as it was.
  EXPECT_EQ(pos, -1);
  // The lasting fault would otherwise fail the next seek too, with the script repeating Fail.
  clear_faults();
  EXPECT_EQ(dos_seek(h, 0, 2, &pos), DosError::kOk);
  EXPECT_EQ(pos, 3);
}

TEST_F(ErrorTest, FaultsCanBeLimitedToOnePath) {
  write_file("A.DAT", "a");
  write_file("B.DAT", "b");
  // Only opens of B.DAT count: the three of A.DAT pass, then B.DAT opens once, fails on its second
  // open and works on its third because the fault is spent.
  inject_fault(FileOp::kOpen, 2, EACCES, false, path("B.DAT"));
  DosHandle h;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(dos_open(path("A.DAT"), kDenyNone | kAccessRead, &h), DosError::kOk) << "other paths neither fail nor count";
    dos_close(h);
  }
  ASSERT_EQ(dos_open(path("B.DAT"), kDenyNone | kAccessRead, &h), DosError::kOk);
  dos_close(h);
  EXPECT_EQ(dos_open(path("B.DAT"), kDenyNone | kAccessRead, &h), DosError::kAccessDenied);
  ASSERT_EQ(dos_open(path("B.DAT"), kDenyNone | kAccessRead, &h), DosError::kOk);
  dos_close(h);
}

// A failed flush is never retried, whatever the handler would answer, and reports a write error.
TEST_F(ErrorTest, FailedCommitIsReportedNotRetried) {
  script({CriticalAction::kRetry});
  DosHandle h;
  ASSERT_EQ(dos_create(path("F.DAT"), &h), DosError::kOk);
  handles_.push_back(h);
  size_t n;
  ASSERT_EQ(dos_write(h, "x", 1, &n), DosError::kOk);
  inject_fault(FileOp::kCommit, 1, EIO);
  EXPECT_EQ(dos_commit(h), DosError::kWriteFault);
  // With Retry scripted, an empty record means the handler was not even asked.
  EXPECT_TRUE(seen_.empty());
  EXPECT_EQ(dos_commit(h), DosError::kOk);
  // This fault outlives the next commit, which has nothing to flush. It strikes only after "y" is
  // written, giving disk full.
  inject_fault(FileOp::kCommit, 1, ENOSPC);
  EXPECT_EQ(dos_commit(h), DosError::kOk) << "nothing written since the last commit: no flush to fail";
  ASSERT_EQ(dos_write(h, "y", 1, &n), DosError::kOk);
  EXPECT_EQ(dos_commit(h), DosError::kDiskFull);
}

// Failures of the other operations pass through the same handler with their own write flag.
TEST_F(ErrorTest, EachOperationReachesTheHandler) {
  script({CriticalAction::kRetry});
  write_file("F.DAT", "0123");
  DosHandle h;
  ASSERT_EQ(open("F.DAT", kDenyNone | kAccessReadWrite, &h), DosError::kOk);
  struct Case {
    FileOp op;
    bool writing;
    std::function<DosError()> call;
  };
  // The order matters: kCreate makes G.DAT, kRename turns it into H.DAT and kDelete removes that.
  // The truncate case seeks to 4, the file's full length, so F.DAT keeps its contents. An open
  // counts as writing when it asks for write access.
  const Case cases[] = {
      {FileOp::kOpen, true, [&] { DosHandle x; DosError r = dos_open(path("F.DAT"), kDenyNone | kAccessReadWrite, &x); dos_close(x); return r; }},
      {FileOp::kOpen, false, [&] { DosHandle x; DosError r = dos_open(path("F.DAT"), kDenyNone | kAccessRead, &x); dos_close(x); return r; }},
      {FileOp::kCreate, true, [&] { DosHandle x; DosError r = dos_create(path("G.DAT"), &x); dos_close(x); return r; }},
      {FileOp::kTruncate, true, [&] { dos_seek(h, 4, 0, nullptr); return dos_truncate(h); }},
      {FileOp::kLock, false, [&] { DosError r = dos_lock(h, 0, 1); dos_unlock(h, 0, 1); return r; }},
      {FileOp::kFindFirst, false, [&] { return dos_find_first(path("F.DAT")); }},
      {FileOp::kRename, true, [&] { return dos_rename(path("G.DAT"), path("H.DAT")); }},
      {FileOp::kDelete, true, [&] { return dos_delete(path("H.DAT")); }},
  };
  for (const Case& c : cases) {
    seen_.clear();
    inject_fault(c.op, 1, EIO);
    // The single fault fails the first attempt and the scripted Retry lets the second succeed, so
    // each call must end in kOk with exactly one event recorded.
    EXPECT_EQ(c.call(), DosError::kOk) << file_op_name(c.op);
    ASSERT_EQ(seen_.size(), 1u) << file_op_name(c.op);
    EXPECT_EQ(seen_[0].operation, c.op);
    EXPECT_EQ(seen_[0].writing, c.writing) << file_op_name(c.op);
    EXPECT_EQ(seen_[0].code, c.writing ? 10 : 11);
  }
  // H.DAT being gone shows that the retried delete really took effect.
  EXPECT_EQ(dos_find_first(path("H.DAT")), DosError::kFileNotFound);
  EXPECT_EQ(read_file("F.DAT"), "0123");
}

TEST_F(ErrorTest, InvalidHandles) {
  char b[1];
  size_t n;
  int64_t v;
  EXPECT_EQ(dos_read(kNoHandle, b, 1, &n), DosError::kInvalidHandle);
  EXPECT_EQ(dos_write(0, b, 1, &n), DosError::kInvalidHandle) << "a host descriptor that we did not open";
  EXPECT_EQ(dos_seek(999, 0, 0, &v), DosError::kInvalidHandle);
  EXPECT_EQ(dos_truncate(999), DosError::kInvalidHandle);
  EXPECT_EQ(dos_commit(999), DosError::kInvalidHandle);
  EXPECT_EQ(dos_file_size(999, &v), DosError::kInvalidHandle);
  EXPECT_EQ(dos_close(999), DosError::kInvalidHandle);
  write_file("F.DAT", "x");
  DosHandle h;
  ASSERT_EQ(dos_open(path("F.DAT"), kAccessRead, &h), DosError::kOk);
  EXPECT_EQ(dos_close(h), DosError::kOk);
  EXPECT_EQ(dos_close(h), DosError::kInvalidHandle) << "closed twice";
}

// A failing close still releases the handle and its sharing.
TEST_F(ErrorTest, FailedCloseReleasesTheHandle) {
  write_file("F.DAT", "x");
  DosHandle h;
  ASSERT_EQ(dos_open(path("F.DAT"), kDenyAll | kAccessReadWrite, &h), DosError::kOk);
  inject_fault(FileOp::kClose, 1, EIO);
  // An EIO from close is reported as a write fault, not a read fault.
  EXPECT_EQ(dos_close(h), DosError::kWriteFault);
  char b;
  size_t n;
  EXPECT_EQ(dos_read(h, &b, 1, &n), DosError::kInvalidHandle);
  // Opening again with kDenyAll can succeed only if the failed close gave up the first handle's
  // sharing claim.
  EXPECT_EQ(open("F.DAT", kDenyAll | kAccessReadWrite, &h), DosError::kOk);
}

}  // namespace
}  // namespace tolveca::platform::testing
