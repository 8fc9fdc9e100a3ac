// Reads of a file opened deny-write come from memory: whatever ADD, PUT, DELETE, EMPTY and PACK
// did to the file, every read must give back exactly what the file holds on disk.
#include <random>

#include "engine/data_file.h"
#include "engine/key_check.h"
#include "engine/key_file.h"
#include "platform/dos_file.h"
#include "platform/fault_injection.h"

#include "tests/engine/data_file_fixture.h"

namespace tolveca::testing {
namespace {

class DataCacheTest : public EngineFileTest {
 protected:
  // Every record as the engine reads it against the bytes stored in IVY.DAT, read past the engine.
  void expect_reads_match_the_file(const char* step) {
    std::string disk = bytes("IVY.DAT");
    DataHeader h = header("IVY.DAT");
    ASSERT_EQ(h.records, IVY_FILE.control_block->header.records) << step;
    for (uint32_t n = 0; n <= h.records + 1; ++n) {
      size_t at = h.first_record + size_t(n - 1) * h.record_size;
      bool stored = n >= 1 && n <= h.records && at + h.record_size <= disk.size() &&
                    !(uint8_t(disk[at]) & kRecordDeleted);
      int r = GET(IVY_FILE, static_cast<int32_t>(n));
      if (!stored) {
        EXPECT_EQ(r, 35) << step << ": record " << n;
        continue;
      }
      ASSERT_EQ(r, 0) << step << ": record " << n << " " << ERROR();
      EXPECT_EQ(std::memcmp(&IVY, disk.data() + at + kPrefixSize, sizeof IVY), 0)
          << step << ": record " << n;
      EXPECT_EQ(std::memcmp(IVY_FILE.control_block->prefix, disk.data() + at, kPrefixSize), 0)
          << step << ": prefix of record " << n;
    }
  }
};

// Random ADDs (reusing deleted slots and growing the file across block boundaries), PUTs and
// DELETEs between full read-backs, then EMPTY and PACK, which change the file under the cache.
class DataCacheLimit : public DataCacheTest, public ::testing::WithParamInterface<size_t> {
 protected:
  void TearDown() override {
    set_block_cache_limit(8192);
    set_key_cache_page_limit(32768);
    platform::clear_faults();
    DataCacheTest::TearDown();
  }
};

// With the usual cache, and with caches of two and five blocks that give up blocks all the time.
TEST_P(DataCacheLimit, ReadsFollowEveryChangeOfTheFile) {
  set_block_cache_limit(GetParam());
  create_and_open_ivy(0x22);
  std::mt19937 rng(7);
  int32_t next_item = 1;
  for (int i = 0; i < 150; ++i) ASSERT_EQ(add_item(next_item++, "first " + std::to_string(i)), 0) << ERROR();
  expect_reads_match_the_file("after the first ADDs");

  for (int round = 0; round < 6; ++round) {
    for (int op = 0; op < 60; ++op) {
      uint32_t records = IVY_FILE.control_block->header.records;
      int32_t n = static_cast<int32_t>(1 + rng() % records);
      switch (rng() % 3) {
        case 0:
          ASSERT_EQ(add_item(next_item++, "added " + std::to_string(op)), 0) << ERROR();
          break;
        case 1:
          if (GET(IVY_FILE, n) == 0) {
            IVY.DESCRIPTION = "changed " + std::to_string(round * 100 + op);
            IVY.ONHAND = round + op;
            ASSERT_EQ(PUT(IVY_FILE), 0) << ERROR();
          }
          break;
        case 2:
          if (GET(IVY_FILE, n) == 0) {
            ASSERT_EQ(DELETE(IVY_FILE), 0) << ERROR();
          }
          break;
      }
    }
    expect_reads_match_the_file(("round " + std::to_string(round)).c_str());
  }

  ASSERT_EQ(PACK(IVY_FILE), 0) << ERROR();
  expect_reads_match_the_file("after PACK");
  for (int i = 0; i < 20; ++i) ASSERT_EQ(add_item(next_item++, "after pack"), 0) << ERROR();
  expect_reads_match_the_file("after PACK and ADD");

  ASSERT_EQ(EMPTY(IVY_FILE), 0) << ERROR();
  expect_reads_match_the_file("after EMPTY");
  for (int i = 0; i < 5; ++i) ASSERT_EQ(add_item(next_item++, "after empty"), 0) << ERROR();
  expect_reads_match_the_file("after EMPTY and ADD");
}

INSTANTIATE_TEST_SUITE_P(Sizes, DataCacheLimit, ::testing::Values(size_t(8192), size_t(2), size_t(5)));

// A full cache gives up the blocks not read again, not all of them: a block read between every two
// reads of a sweep over a file of many times the cache stays, and the sweep reads each block once.
TEST_F(DataCacheLimit, AFullCacheKeepsTheBlockReadAgainAndAgain) {
  set_block_cache_limit(4);
  create_and_open_ivy(0x22);
  const int items = 10000;  // 44 bytes a record: 108 blocks
  ASSERT_EQ(STREAM(IVY_FILE), 0);
  for (int i = 1; i <= items; ++i) ASSERT_EQ(add_item(i, "item"), 0) << ERROR();
  ASSERT_EQ(FLUSH(IVY_FILE), 0) << ERROR();
  const DataHeader h = IVY_FILE.control_block->header;
  const uint32_t blocks = uint32_t((h.first_record + uint64_t(h.records) * h.record_size + 4095) / 4096);
  ASSERT_GT(blocks, 100u);
  set_block_cache_limit(4);  // empties the cache
  platform::inject_fault(platform::FileOp::kRead, 1 << 30, 5);  // never fires; counts the reads
  for (int32_t n = 2; n <= items; ++n) {
    ASSERT_EQ(GET(IVY_FILE, 1), 0) << ERROR();
    ASSERT_EQ(GET(IVY_FILE, n), 0) << ERROR();
    EXPECT_EQ(IVY.ITEM_NO, n);
  }
  // Each block of the sweep once, and block 1 now and then when the hand catches it between two
  // reads of it (emptying the cache when full would read block 1 again after every third block).
  const int reads = platform::fault_calls_seen(platform::FileOp::kRead);
  EXPECT_GE(reads, int(blocks));
  EXPECT_LE(reads, int(blocks) + 4);
}

// Key pages given up by a full key cache, unwritten ones among them (STREAM and BULK keep their
// changed pages in memory until FLUSH): every key is sound and whole afterwards, in key order.
TEST_F(DataCacheLimit, KeysStaySoundWhenTheKeyCacheGivesUpPages) {
  for (bool bulk : {false, true}) {
    SCOPED_TRACE(bulk ? "BULK" : "STREAM");
    set_key_cache_page_limit(12);
    create_and_open_ivy(0x22);
    ASSERT_EQ(bulk ? BULK(IVY_FILE) : STREAM(IVY_FILE), 0);
    std::mt19937 rng(11);
    const int items = 1500;
    for (int i = 1; i <= items; ++i) {
      int32_t no = int32_t((uint64_t(i) * 7919) % items) + 1;
      ASSERT_EQ(add_item(no, "d" + std::to_string(rng() % 100000)), 0) << ERROR();
    }
    ASSERT_EQ(FLUSH(IVY_FILE), 0) << ERROR();
    for (KeyDescriptor* k : IVY_FILE.keys()) {
      KeyCheckReport report;
      EXPECT_EQ(check_key_file(*k->control_block, &report), 0);
      EXPECT_TRUE(report.ok()) << (report.problems.empty() ? "" : report.problems[0]);
      EXPECT_EQ(RECORDS(*k), items);
    }
    SET(IVY_ITEMKEY);
    int32_t expected = 1;
    while (NEXT(IVY_FILE) == 0) EXPECT_EQ(int32_t(IVY.ITEM_NO), expected++);
    EXPECT_EQ(expected, items + 1);
    set_key_cache_page_limit(32768);
    ASSERT_EQ(CLOSE(IVY_FILE), 0);
  }
}

// Deny-read keeps other readers out but lets another program write: such a file must not be served
// from memory, nor of course a deny-none one. Another process rewrites record 2 between two reads.
TEST_F(DataCacheTest, FilesOthersMayWriteAreReadFromTheFile) {
  for (int mode : {0x32, 0x42}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(CREATE(IVY_FILE), 0) << ERROR();
    ASSERT_EQ(OPEN(IVY_FILE, static_cast<int16_t>(mode)), 0) << ERROR();
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(add_item(i, "item " + std::to_string(i)), 0) << ERROR();
    ASSERT_EQ(GET(IVY_FILE, 2), 0) << ERROR();
    IvyRecord changed = IVY;
    changed.DESCRIPTION = "written elsewhere";
    DataHeader h = header("IVY.DAT");
    uint64_t at = h.first_record + uint64_t(h.record_size) + kPrefixSize;
    std::string path = dir_ + "/IVY.DAT";
    int code = in_child([&] {
      platform::DosHandle w;
      if (platform::dos_open(path, platform::kAccessWrite | platform::kDenyNone, &w) != platform::DosError::kOk) return 1;
      size_t moved = 0;
      if (platform::dos_write_at(w, int64_t(at), &changed, sizeof changed, &moved) != platform::DosError::kOk) return 2;
      return moved == sizeof changed ? 0 : 3;
    });
    ASSERT_EQ(code, 0);
    ASSERT_EQ(GET(IVY_FILE, 2), 0) << ERROR();
    EXPECT_EQ(std::memcmp(&IVY, &changed, sizeof IVY), 0);
    ASSERT_EQ(CLOSE(IVY_FILE), 0);
  }
}

}  // namespace
}  // namespace tolveca::testing
