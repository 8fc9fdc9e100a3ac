// What a failing OPEN, ADD or DELETE leaves behind: an OPEN that fails part way closes every file
// it opened and frees every block it made; an ADD or DELETE whose write fails leaves the header
// image as the file has it, so that the next operation numbers and counts records correctly.
#include <cerrno>
#include <map>

#include "platform/fault_injection.h"
#include "tests/engine/memo_fixture.h"

namespace tolveca::testing {
namespace {

using platform::DosError;
using platform::DosHandle;

class FailureTest : public MemoTest {
 protected:
  void TearDown() override {
    platform::clear_faults();
    MemoTest::TearDown();
  }

  // Whether this process still holds the file: an exclusive open succeeds only when no open of
  // it is left (the sharing markers of a forgotten handle would refuse it).
  bool free_to_take(const std::string& name) {
    DosHandle h = platform::kNoHandle;
    DosError e = platform::dos_open(dir_ + "/" + name, platform::kAccessReadWrite | platform::kDenyAll, &h);
    if (e == DosError::kOk) platform::dos_close(h);
    return e == DosError::kOk;
  }
};

TEST_F(FailureTest, OpenThatFailsPartWayLeavesNothingOpen) {
  ASSERT_EQ(CREATE(NOTES_FILE), 0) << ERROR();
  const char* const names[] = {"NOTES.DAT", "NOTES.K01", "NOTES.K02", "NOTES.MEM"};
  std::map<std::string, std::string> good;
  for (const char* n : names) good[n] = bytes(n);
  std::string wrong_key_type = good["NOTES.K02"];
  wrong_key_type[28] ^= 0x20;  // NOCASE no longer as declared
  std::string wrong_memo = good["NOTES.MEM"];
  wrong_memo[0] = 'X';
  std::string more_keys = good["NOTES.DAT"];
  more_keys[4] = 3;
  struct Case {
    const char* what;
    const char* file;      // the file that is damaged
    const char* contents;  // null: the file is removed
    int code;
  };
  const Case cases[] = {
      {"header disagrees", "NOTES.DAT", more_keys.c_str(), kInvalidRecordDeclaration},
      {"second key file missing", "NOTES.K02", nullptr, kKeyFileMustBeRebuilt},
      {"second key file of another type", "NOTES.K02", wrong_key_type.c_str(), kInvalidKeyFile},
      {"memo file missing", "NOTES.MEM", nullptr, kMemoFileMissing},
      {"memo file damaged", "NOTES.MEM", wrong_memo.c_str(), kInvalidMemoFile},
  };
  const int open_before = data_open_file_count();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* n : names) write_bytes(n, good[n]);
    if (c.contents == nullptr) std::filesystem::remove(dir_ + "/" + c.file);
    else write_bytes(c.file, std::string(c.contents, good[c.file].size()));
    EXPECT_EQ(OPEN(NOTES_FILE, 0x22), c.code);
    EXPECT_EQ(NOTES_FILE.control_block, nullptr);
    EXPECT_EQ(NOTES_NOKEY.control_block, nullptr);
    EXPECT_EQ(NOTES_DESCKEY.control_block, nullptr);
    EXPECT_EQ(NOTES_MEMO.control_block, nullptr);
    EXPECT_EQ(NOTES_MEMO.buffer, nullptr);
    EXPECT_EQ(data_open_file_count(), open_before);
    for (const char* n : names) {
      if (exists(n)) {
        EXPECT_TRUE(free_to_take(n)) << n << " is still open";
      }
    }
  }
  // With the files whole again it opens, and every one of them is taken.
  for (const char* n : names) write_bytes(n, good[n]);
  ASSERT_EQ(OPEN(NOTES_FILE, 0x22), 0) << ERROR();
  for (const char* n : names) EXPECT_FALSE(free_to_take(n)) << n;
  EXPECT_EQ(data_open_file_count(), open_before + 1);
}

TEST_F(FailureTest, FailedWritesOfAddAndDeletePutTheHeaderBack) {
  create_and_open_ivy();
  ASSERT_EQ(add_item(1, "one"), 0) << ERROR();
  ASSERT_EQ(add_item(2, "two"), 0) << ERROR();
  const std::string data_path = dir_ + "/IVY.DAT";

  // ADD: the record's write fails, so nothing of it reaches the file.
  platform::inject_fault(platform::FileOp::kWrite, 1, EIO, false, data_path);
  EXPECT_EQ(add_item(3, "three"), kAccessDenied);  // a write fault is posted as 5
  platform::clear_faults();
  EXPECT_EQ(RECORDS(IVY_FILE), 2);
  EXPECT_EQ(header("IVY.DAT").records, 2u);
  ASSERT_EQ(add_item(3, "three"), 0) << ERROR();
  EXPECT_EQ(POINTER(IVY_FILE), 3) << "the failed ADD's slot is given back";
  EXPECT_EQ(header("IVY.DAT").records, 3u);
  EXPECT_EQ(header("IVY.DAT").highest, 3u);

  // DELETE: the prefix's write fails; the record stays in use and off the deleted chain.
  ASSERT_EQ(GET(IVY_FILE, 2), 0) << ERROR();
  platform::inject_fault(platform::FileOp::kWrite, 1, EIO, false, data_path);
  EXPECT_EQ(DELETE(IVY_FILE), kAccessDenied);
  platform::clear_faults();
  EXPECT_EQ(RECORDS(IVY_FILE), 3);
  ASSERT_EQ(add_item(4, "four"), 0) << ERROR();
  EXPECT_EQ(POINTER(IVY_FILE), 4) << "no deleted record to reuse";
  DataHeader h = header("IVY.DAT");
  EXPECT_EQ(h.deleted, 0u);
  EXPECT_EQ(h.deleted_head, 0u);
  ASSERT_EQ(GET(IVY_FILE, 2), 0) << ERROR();
  EXPECT_EQ(IVY.DESCRIPTION, "two");
}

}  // namespace
}  // namespace tolveca::testing
