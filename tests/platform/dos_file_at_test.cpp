// Positioned read and write: the bytes they move, the position they leave alone, and the same
// access checks, errno mapping, critical-error handling and fault injection as read and write.
#include <cerrno>
#include <vector>

#include "tests/platform/dos_file_fixture.h"

namespace tolveca::platform::testing {
namespace {

class PositionedTest : public DosFileTest {
 protected:
  void answer(CriticalAction action) {
    set_critical_error_handler([this, action](const CriticalError& e) {
      seen_.push_back(e);
      return action;
    });
  }
  std::vector<CriticalError> seen_;
};

TEST_F(PositionedTest, MovesBytesAtTheOffsetAndKeepsThePosition) {
  DosHandle h;
  ASSERT_EQ(dos_create(path("F.DAT"), &h), DosError::kOk);
  handles_.push_back(h);
  size_t n = 0;
  ASSERT_EQ(dos_write(h, "0123456789", 10, &n), DosError::kOk);
  ASSERT_EQ(dos_seek(h, 2, 0, nullptr), DosError::kOk);

  ASSERT_EQ(dos_write_at(h, 4, "ab", 2, &n), DosError::kOk);
  EXPECT_EQ(n, 2u);
  char buf[8] = {};
  ASSERT_EQ(dos_read_at(h, 3, buf, 4, &n), DosError::kOk);
  EXPECT_EQ(std::string(buf, n), "3ab6");
  // The ordinary calls still work from where the seek left them.
  ASSERT_EQ(dos_read(h, buf, 3, &n), DosError::kOk);
  EXPECT_EQ(std::string(buf, n), "23a");

  // Past the end: a short read, and a write that leaves a gap of zeros.
  ASSERT_EQ(dos_read_at(h, 8, buf, 8, &n), DosError::kOk);
  EXPECT_EQ(std::string(buf, n), "89");
  ASSERT_EQ(dos_read_at(h, 100, buf, 8, &n), DosError::kOk);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(dos_write_at(h, 12, "Z", 1, &n), DosError::kOk);
  ASSERT_EQ(dos_commit(h), DosError::kOk);
  EXPECT_EQ(read_file("F.DAT"), std::string("0123ab6789\0\0Z", 13));

  EXPECT_EQ(dos_read_at(h, -1, buf, 1, &n), DosError::kInvalidFunction);
  EXPECT_EQ(dos_write_at(h, -1, "x", 1, &n), DosError::kInvalidFunction);
}

TEST_F(PositionedTest, AccessAndHandleChecks) {
  write_file("F.DAT", "data");
  DosHandle r, w;
  ASSERT_EQ(open("F.DAT", kDenyNone | kAccessRead, &r), DosError::kOk);
  ASSERT_EQ(open("F.DAT", kDenyNone | kAccessWrite, &w), DosError::kOk);
  char buf[4];
  size_t n = 7;
  EXPECT_EQ(dos_write_at(r, 0, "x", 1, &n), DosError::kAccessDenied);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(dos_read_at(w, 0, buf, 1, &n), DosError::kAccessDenied);
  EXPECT_EQ(dos_read_at(12345, 0, buf, 1, &n), DosError::kInvalidHandle);
  EXPECT_EQ(dos_write_at(kNoHandle, 0, "x", 1, &n), DosError::kInvalidHandle);
  EXPECT_EQ(read_file("F.DAT"), "data");
}

// Device failures reach the handler as a read or a write; Retry repeats the call at the same
// offset, Fail returns the mapped error with nothing written.
TEST_F(PositionedTest, FaultsGoThroughTheCriticalErrorHandler) {
  write_file("F.DAT", "0123456789");
  DosHandle h;
  ASSERT_EQ(open("F.DAT", kDenyNone | kAccessReadWrite, &h), DosError::kOk);
  char buf[4] = {};
  size_t n = 0;

  answer(CriticalAction::kRetry);
  inject_fault(FileOp::kRead, 1, ENXIO);
  ASSERT_EQ(dos_read_at(h, 5, buf, 3, &n), DosError::kOk);
  EXPECT_EQ(std::string(buf, n), "567");
  inject_fault(FileOp::kWrite, 1, EIO);
  ASSERT_EQ(dos_write_at(h, 1, "xy", 2, &n), DosError::kOk);
  EXPECT_EQ(n, 2u);
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].operation, FileOp::kRead);
  EXPECT_FALSE(seen_[0].writing);
  EXPECT_EQ(seen_[0].code, 2);
  EXPECT_EQ(seen_[1].operation, FileOp::kWrite);
  EXPECT_TRUE(seen_[1].writing);
  EXPECT_EQ(seen_[1].code, 10);
  EXPECT_EQ(seen_[1].path, path("F.DAT"));

  answer(CriticalAction::kFail);
  seen_.clear();
  inject_fault(FileOp::kWrite, 1, ENOSPC);
  EXPECT_EQ(dos_write_at(h, 0, "!!", 2, &n), DosError::kDiskFull);
  EXPECT_EQ(n, 0u);
  inject_fault(FileOp::kRead, 1, EIO);
  EXPECT_EQ(dos_read_at(h, 0, buf, 2, &n), DosError::kReadFault);
  inject_fault(FileOp::kRead, 1, EACCES);  // no device failure: mapped without the handler
  EXPECT_EQ(dos_read_at(h, 0, buf, 2, &n), DosError::kAccessDenied);
  EXPECT_EQ(seen_.size(), 2u);
  EXPECT_EQ(read_file("F.DAT"), "0xy3456789");
}

}  // namespace
}  // namespace tolveca::platform::testing
