// Files in the data directory that someone else prepared: links planted at the names the engine
// makes, and what a program stopped in the middle of an ADD leaves beyond the header's records.
#include <filesystem>

#include "tests/engine/memo_fixture.h"

namespace tolveca::testing {
namespace {

namespace fs = std::filesystem;

class PlantedLinks : public MemoTest {
 protected:
  void SetUp() override {
    MemoTest::SetUp();
    victim_ = dir_ + "/elsewhere/VICTIM";
    fs::create_directory(dir_ + "/elsewhere");
    write_bytes("elsewhere/VICTIM", kVictim);
  }
  // A link at each name, to the victim; an existing file of that name goes first.
  void plant(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      fs::remove(dir_ + "/" + name);
      fs::create_symlink(victim_, dir_ + "/" + name);
    }
  }
  // The victim as it was, and no link left at any of the names.
  void expect_untouched(std::initializer_list<const char*> names, const char* step) {
    EXPECT_EQ(bytes("elsewhere/VICTIM"), kVictim) << step;
    for (const char* name : names) EXPECT_FALSE(fs::is_symlink(dir_ + "/" + name)) << step << ": " << name;
  }
  static constexpr const char* kVictim = "the administrator's own file\n";
  std::string victim_;
};

TEST_F(PlantedLinks, NoFileTheEngineMakesIsWrittenThroughALink) {
  plant({"NOTES.T00", "NOTES.K01", "NOTES.K02", "NOTES.MEM", "NOTES.DAT"});
  ASSERT_EQ(CREATE(NOTES_FILE), 0) << ERROR();
  expect_untouched({"NOTES.T00", "NOTES.K01", "NOTES.K02", "NOTES.MEM", "NOTES.DAT"}, "CREATE");

  // The journal: a link at its name is neither read as a journal's sets nor written at OPEN, and
  // the journal the first change makes replaces a link planted after it.
  plant({"NOTES.J00"});
  ASSERT_EQ(OPEN(NOTES_FILE), 0) << ERROR();
  expect_untouched({"NOTES.J00"}, "OPEN");
  plant({"NOTES.J00"});
  for (int n = 1; n <= 4; ++n) ASSERT_EQ(add_note(n, "note", std::string(300, char('0' + n))), 0) << ERROR();
  expect_untouched({"NOTES.J00"}, "ADD");
  ASSERT_EQ(GET(NOTES_FILE, 2), 0);
  ASSERT_EQ(DELETE(NOTES_FILE), 0) << ERROR();
  plant({"NOTES.T00", "NOTES.M00", "NOTES.P00"});
  ASSERT_EQ(PACK(NOTES_FILE), 0) << ERROR();
  expect_untouched({"NOTES.T00", "NOTES.M00", "NOTES.P00"}, "PACK");
  EXPECT_EQ(RECORDS(NOTES_FILE), 3);

  // Two equal numbers in the unique key: BUILD writes its duplicate report.
  NOTES.ITEM_NO = 1;
  ASSERT_EQ(APPEND(NOTES_FILE), 0) << ERROR();
  ASSERT_EQ(CLOSE(NOTES_FILE), 0);
  plant({"NOTES.BLD", "NOTES.K01", "NOTES.K02"});
  static_cast<void>(BUILD(NOTES_FILE));
  EXPECT_TRUE(exists("NOTES.BLD"));
  expect_untouched({"NOTES.BLD", "NOTES.K01", "NOTES.K02"}, "BUILD");

  ASSERT_EQ(OPEN(NOTES_FILE), 0) << ERROR();
  plant({"NOTES.LOG"});
  ASSERT_EQ(LOGOUT(NOTES_FILE), 0) << ERROR();
  ASSERT_EQ(add_note(9, "logged", "x"), 0) << ERROR();
  ASSERT_EQ(COMMIT(NOTES_FILE), 0) << ERROR();
  expect_untouched({"NOTES.LOG"}, "LOGOUT");
  ASSERT_EQ(GET(NOTES_FILE, 5), 0) << ERROR();
  EXPECT_EQ(memo_text(NOTES_MEMO), padded("x", 600));
}

// A program stopped in an ADD at the end leaves the mark and a whole record beyond the header's
// count. The repair cuts it away, so the file holds exactly what the header counts and the next
// ADD appends at the end.
TEST_F(EngineFileTest, RepairCutsWhatLiesBeyondTheCountedRecords) {
  create_and_open_ivy();
  for (int n = 1; n <= 3; ++n) ASSERT_EQ(add_item(n, "item"), 0) << ERROR();
  ASSERT_EQ(CLOSE(IVY_FILE), 0);
  const DataHeader before = header("IVY.DAT");
  const size_t size = before.record_size;
  std::string dat = bytes("IVY.DAT");
  struct Case {
    const char* left;
    std::string tail;
  } cases[] = {
      {"a whole record", dat.substr(dat.size() - size)},
      {"part of a record", dat.substr(dat.size() - size, size / 2)},
  };
  for (const Case& c : cases) {
    std::string damaged = dat + c.tail;
    uint16_t flags = uint16_t(before.file_flags | kHeaderChanging);
    std::memcpy(&damaged[2], &flags, 2);
    write_bytes("IVY.DAT", damaged);
    EXPECT_EQ(OPEN(IVY_FILE), kKeyFileMustBeRebuilt) << c.left;
    ASSERT_EQ(BUILD(IVY_FILE), 0) << c.left << ": " << ERROR();
    EXPECT_EQ(bytes("IVY.DAT").size(), before.first_record + 3 * size) << c.left;
    EXPECT_EQ(header("IVY.DAT").records, 3u) << c.left;
    ASSERT_EQ(OPEN(IVY_FILE), 0) << c.left << ": " << ERROR();
    ASSERT_EQ(add_item(7, "seventh"), 0) << ERROR();
    EXPECT_EQ(header("IVY.DAT").records, 4u) << c.left;
    EXPECT_EQ(bytes("IVY.DAT").size(), before.first_record + 4 * size) << c.left;
    IVY.ITEM_NO = 3;
    EXPECT_EQ(GET(IVY_ITEMKEY), 0) << c.left;
    ASSERT_EQ(CLOSE(IVY_FILE), 0);
  }
}

}  // namespace
}  // namespace tolveca::testing
