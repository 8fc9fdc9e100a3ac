// What a failing OPEN, ADD or DELETE leaves behind: an OPEN that fails part way closes every file
// it opened and frees every block it made; an ADD or DELETE whose write fails leaves the header
// image as the file has it, so that the next operation numbers and counts records correctly.
#include <cerrno>
#include <map>

#include "engine/key_check.h"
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
  // In the commit-after-write mode a change is on file once its journal set is: that write failing
  // is the change failing, and nothing of it reaches the data or key files.
  const std::string journal_path = dir_ + "/IVY.J00";

  // ADD: the journal's write fails, so nothing of it reaches the file.
  platform::inject_fault(platform::FileOp::kWrite, 1, EIO, false, journal_path);
  EXPECT_EQ(add_item(3, "three"), kAccessDenied);  // a write fault is posted as 5
  platform::clear_faults();
  EXPECT_EQ(RECORDS(IVY_FILE), 2);
  EXPECT_EQ(header("IVY.DAT").records, 2u);
  ASSERT_EQ(add_item(3, "three"), 0) << ERROR();
  EXPECT_EQ(POINTER(IVY_FILE), 3) << "the failed ADD's slot is given back";
  EXPECT_EQ(header("IVY.DAT").records, 3u);
  EXPECT_EQ(header("IVY.DAT").highest, 3u);

  // DELETE: the journal's write fails; the record stays in use and off the deleted chain.
  ASSERT_EQ(GET(IVY_FILE, 2), 0) << ERROR();
  platform::inject_fault(platform::FileOp::kWrite, 1, EIO, false, journal_path);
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

// A failed flush of the journal is the change failing too (never retried): the set is cut off, so
// that no later open writes a change the program reported as failed; after a reopen the file
// holds every change that returned and none that failed, and opens without a repair.
TEST_F(FailureTest, AChangeReportedFailedIsNotOnFileAfterTheNextOpen) {
  create_and_open_ivy();
  ASSERT_EQ(add_item(1, "one"), 0) << ERROR();
  const std::string journal_path = dir_ + "/IVY.J00";
  struct Case {
    const char* what;
    platform::FileOp op;
    int err;
  } cases[] = {
      {"full disk on the journal's write", platform::FileOp::kWrite, ENOSPC},
      {"failed flush of the journal", platform::FileOp::kCommit, EIO},
  };
  int32_t no = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::inject_fault(c.op, 1, c.err, false, journal_path);
    EXPECT_NE(add_item(no, "failed"), 0);
    platform::clear_faults();
    ASSERT_EQ(GET(IVY_FILE, 1), 0) << ERROR();
    IVY.DESCRIPTION = "put failed";
    platform::inject_fault(c.op, 1, c.err, false, journal_path);
    EXPECT_NE(PUT(IVY_FILE), 0);
    platform::clear_faults();
    ASSERT_EQ(add_item(no + 1, "kept"), 0) << ERROR();
    no += 10;
  }
  CLOSE(IVY_FILE);
  EXPECT_FALSE(exists("IVY.J00")) << "CLOSE empties and removes the journal";
  ASSERT_EQ(OPEN(IVY_FILE, 0x22), 0) << ERROR();
  EXPECT_EQ(RECORDS(IVY_FILE), 3);
  ASSERT_EQ(GET(IVY_FILE, 1), 0);
  EXPECT_EQ(IVY.DESCRIPTION, "one");
  for (int32_t failed : {10, 20}) {
    IVY.ITEM_NO = failed;
    EXPECT_EQ(GET(IVY_ITEMKEY), kRecordNotFound) << failed;
    IVY.ITEM_NO = failed + 1;
    EXPECT_EQ(GET(IVY_ITEMKEY), 0) << failed + 1;
  }
}

// A full disk at the nth write of an ADD, a PUT that changes no key and a DELETE, n over every
// write the change makes: a change reported failed (its error code, or the critical-error window
// the operator saw) is not on file after the next open, one that returned is, and the file opens
// without a repair.
TEST_F(FailureTest, AFullDiskAtAnyWriteLeavesOnlyWhatReturned) {
  struct Op {
    const char* what;
    int (*run)();
    bool (*on_file)();  // the change is in the file opened again
  } ops[] = {
      {"ADD", [] { return add_item(7, "seventh"); },
       [] {
         IVY.ITEM_NO = 7;
         return GET(IVY_ITEMKEY) == 0;
       }},
      {"PUT", [] {
         if (GET(IVY_FILE, 1) != 0) return -1;
         IVY.MARK_UP = 77;
         return PUT(IVY_FILE);
       },
       [] { return GET(IVY_FILE, 1) == 0 && IVY.MARK_UP == 77; }},
      {"DELETE", [] { return GET(IVY_FILE, 2) == 0 ? DELETE(IVY_FILE) : -1; },
       [] { return GET(IVY_FILE, 2) == kRecordNotFound; }},
  };
  create_and_open_ivy();
  for (int n = 1; n <= 3; ++n) ASSERT_EQ(add_item(n, "item"), 0) << ERROR();
  CLOSE(IVY_FILE);
  const std::string start[] = {bytes("IVY.DAT"), bytes("IVY.K01"), bytes("IVY.K02")};
  static int windows = 0;  // critical-error windows shown (each answered Fail)
  platform::set_critical_error_handler([](const platform::CriticalError&) {
    ++windows;
    return platform::CriticalAction::kFail;
  });
  struct Restore {
    ~Restore() { platform::set_critical_error_handler({}); }
  } restore;
  for (const Op& op : ops) {
    bool finished = false;
    for (int n = 1; !finished && n < 100; ++n) {
      SCOPED_TRACE(std::string(op.what) + ", full disk at write " + std::to_string(n));
      write_bytes("IVY.DAT", start[0]);
      write_bytes("IVY.K01", start[1]);
      write_bytes("IVY.K02", start[2]);
      ASSERT_EQ(OPEN(IVY_FILE, 0x22), 0) << ERROR();
      platform::inject_fault(platform::FileOp::kWrite, n, ENOSPC);
      windows = 0;
      const int r = op.run();
      EXPECT_EQ(windows > 0, r != 0) << "a window shown for a change that returned, or none for one that failed";
      finished = platform::fault_calls_seen(platform::FileOp::kWrite) < n;
      platform::clear_faults();
      ASSERT_NE(r, -1);
      CLOSE(IVY_FILE);
      // The next start: OPEN, and the key repair on 46 as the program does it.
      int opened = OPEN(IVY_FILE, 0x22);
      EXPECT_EQ(opened, 0) << "needed the repair";
      if (opened == kKeyFileMustBeRebuilt) {
        static_cast<void>(OPEN(IVY_FILE, 0x12));  // 46: BUILD opens it for the repair
        ASSERT_EQ(BUILD(IVY_FILE), 0) << ERROR();
        CLOSE(IVY_FILE);
        opened = OPEN(IVY_FILE, 0x22);
      }
      ASSERT_EQ(opened, 0) << ERROR();
      EXPECT_EQ(op.on_file(), r == 0) << "returned " << r;
      CLOSE(IVY_FILE);
      EXPECT_FALSE(exists("IVY.J00"));
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_TRUE(finished);
  }
}

// A write in place that fails after the journal's flush keeps the change: it returned, it is on
// file through the journal, further changes of this open give 46, and CLOSE (or the next open)
// writes it again.
TEST_F(FailureTest, AFailedWriteInPlaceAfterTheCommitKeepsTheChange) {
  create_and_open_ivy();
  ASSERT_EQ(add_item(1, "one"), 0) << ERROR();
  for (bool by_close : {true, false}) {
    SCOPED_TRACE(by_close ? "written again by CLOSE" : "written again by the next open");
    const int32_t no = by_close ? 2 : 3;
    static int windows = 0;
    windows = 0;
    platform::set_critical_error_handler([](const platform::CriticalError&) {
      ++windows;
      return platform::CriticalAction::kFail;
    });
    platform::inject_fault(platform::FileOp::kWrite, 1, EIO, false, dir_ + "/IVY.K01");
    EXPECT_EQ(add_item(no, "kept"), 0) << ERROR();
    platform::clear_faults();
    platform::set_critical_error_handler({});
    EXPECT_EQ(windows, 0) << "the operator is not asked about a change that is on file";
    EXPECT_EQ(add_item(no + 10, "refused"), kKeyFileMustBeRebuilt);
    if (by_close) {
      CLOSE(IVY_FILE);
      EXPECT_FALSE(exists("IVY.J00"));
    } else {
      const std::string files[] = {"IVY.DAT", "IVY.K01", "IVY.K02", "IVY.J00"};
      std::map<std::string, std::string> left;
      ASSERT_TRUE(exists("IVY.J00"));
      // A program stopped here: its files as they are on disk now, journal included.
      for (const std::string& f : files) left[f] = bytes(f);
      CLOSE(IVY_FILE);
      for (const std::string& f : files) write_bytes(f, left[f]);
    }
    ASSERT_EQ(OPEN(IVY_FILE, 0x22), 0) << ERROR();
    EXPECT_FALSE(exists("IVY.J00"));
    IVY.ITEM_NO = no;
    ASSERT_EQ(GET(IVY_ITEMKEY), 0) << ERROR();
    EXPECT_EQ(IVY.DESCRIPTION, "kept");
    for (KeyDescriptor* k : IVY_FILE.keys()) {
      KeyCheckReport report;
      EXPECT_EQ(check_key_file(*k->control_block, &report), 0);
      EXPECT_TRUE(report.ok());
    }
  }
}

// A journal that a stopped program left belongs to its files: CREATE, which makes the file anew,
// removes it (its changes are not the new file's), and REMOVE takes it with the other files.
TEST_F(FailureTest, ALeftJournalGoesWithTheFilesItBelongsTo) {
  create_and_open_ivy();
  ASSERT_EQ(add_item(1, "one"), 0) << ERROR();
  platform::inject_fault(platform::FileOp::kWrite, 1, EIO, false, dir_ + "/IVY.K01");
  ASSERT_EQ(add_item(2, "in the journal"), 0) << ERROR();
  platform::clear_faults();
  const std::string files[] = {"IVY.DAT", "IVY.K01", "IVY.K02", "IVY.J00"};
  std::map<std::string, std::string> left;
  for (const std::string& f : files) left[f] = bytes(f);
  CLOSE(IVY_FILE);
  auto leave = [&] {
    for (const std::string& f : files) write_bytes(f, left[f]);
  };
  leave();
  ASSERT_EQ(CREATE(IVY_FILE), 0) << ERROR();
  EXPECT_FALSE(exists("IVY.J00"));
  ASSERT_EQ(OPEN(IVY_FILE, 0x22), 0) << ERROR();
  EXPECT_EQ(RECORDS(IVY_FILE), 0);
  CLOSE(IVY_FILE);
  leave();
  ASSERT_EQ(REMOVE(IVY_FILE), 0) << ERROR();
  for (const std::string& f : files) EXPECT_FALSE(exists(f)) << f;
}

}  // namespace
}  // namespace tolveca::testing
