// Reads of a file opened deny-write come from memory: whatever ADD, PUT, DELETE, EMPTY and PACK
// did to the file, every read must give back exactly what the file holds on disk.
#include <random>

#include "platform/dos_file.h"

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
TEST_F(DataCacheTest, ReadsFollowEveryChangeOfTheFile) {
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
