// The stored data file, byte for byte: header, descriptors, records, the deleted chain and bounds,
// damaged files, EMPTY, PACK, scrambled files, COPY, RENAME and REMOVE.
#include <algorithm>

#include "platform/clock.h"
#include "values/dates.h"
#include "tests/engine/data_file_fixture.h"

namespace tolveca::testing {
namespace {

// The file is read back from disk and checked at fixed offsets, so a change of the layout shows up
// here. Its size is the 85-byte header, six field descriptors of 27 bytes and two key descriptors
// of 25: 85 + 162 + 50 = 297. Record 1 starts right after them, which is why the header holds 297
// at offset 21 too.
TEST_F(EngineFileTest, CreateWritesTheIvyLayoutByteForByte) {
  ASSERT_EQ(CREATE(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(IVY_FILE.control_block, nullptr);  // CREATE leaves the file closed
  std::string b = bytes("IVY.DAT");
  ASSERT_EQ(b.size(), 297u);
  EXPECT_EQ(b.substr(0, 2), "Q5");
  EXPECT_EQ(u16(b, 2), 0x0080 | 0x0020);  // created, RECLAIM
  EXPECT_EQ(static_cast<uint8_t>(b[4]), 2);  // keys
  EXPECT_EQ(u32(b, 5), 0u);
  EXPECT_EQ(u32(b, 9), 0u);
  EXPECT_EQ(u16(b, 13), 6);    // fields
  EXPECT_EQ(u16(b, 15), 0);    // pictures
  EXPECT_EQ(u16(b, 17), 0);    // arrays
  // The six fields take 4 + 20 + 5 + 2 + 5 + 3 = 39 bytes, and a 5-byte prefix stands before them
  // in the stored record.
  EXPECT_EQ(u16(b, 19), 44);   // record size
  EXPECT_EQ(u32(b, 21), 297u); // record 1
  EXPECT_EQ(u32(b, 25), 0u);
  EXPECT_EQ(u32(b, 29), 0u);
  EXPECT_EQ(u32(b, 33), 0u);
  EXPECT_EQ(b.substr(37, 12), std::string(12, ' '));
  EXPECT_EQ(b.substr(49, 12), std::string(12, ' '));
  EXPECT_EQ(b.substr(61, 3), "IVY");
  EXPECT_EQ(b.substr(64, 3), "IVY");
  EXPECT_EQ(u16(b, 67), 0);
  EXPECT_EQ(u16(b, 69), 0);
  EXPECT_EQ(u32(b, 71), 0u);
  EXPECT_EQ(u32(b, 79), static_cast<uint32_t>(TODAY()));
  EXPECT_EQ(u16(b, 83), 0);

  // Field descriptors: type, name, offset, size, DECIMAL digits, array and picture numbers.
  struct Field { const char* name; uint8_t type; uint16_t offset, size; uint8_t before, after; };
  // Each offset is the one before plus its size: DESCRIPTION starts at 4 and takes 20 bytes, so
  // COST starts at 24.
  const Field fields[] = {
      {"IVY:ITEM_NO", 1, 0, 4, 0, 0},     {"IVY:DESCRIPTION", 3, 4, 20, 0, 0},
      {"IVY:COST", 8, 24, 5, 7, 2},       {"IVY:MARK_UP", 6, 29, 2, 0, 0},
      {"IVY:SELL_PRICE", 8, 31, 5, 7, 2}, {"IVY:ONHAND", 8, 36, 3, 5, 0},
  };
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(fields[i].name);
    size_t at = 85 + 27 * i;
    std::string name = fields[i].name;
    EXPECT_EQ(static_cast<uint8_t>(b[at]), fields[i].type);
    // Names are filled with blanks to 16 characters and carry no terminator; IVY:ITEM_NO has 11,
    // so five blanks follow.
    EXPECT_EQ(b.substr(at + 1, 16), name + std::string(16 - name.size(), ' '));
    EXPECT_EQ(u16(b, at + 17), fields[i].offset);
    EXPECT_EQ(u16(b, at + 19), fields[i].size);
    EXPECT_EQ(static_cast<uint8_t>(b[at + 21]), fields[i].before);
    EXPECT_EQ(static_cast<uint8_t>(b[at + 22]), fields[i].after);
    EXPECT_EQ(u16(b, at + 23), 0);
    EXPECT_EQ(u16(b, at + 25), 0);
  }
  // Key descriptors: ITEMKEY unique, optional, NOCASE; DESCKEY duplicates, optional, NOCASE.
  size_t k = 85 + 6 * 27;
  // A key descriptor is 19 fixed bytes, the first of them the number of components, then 6 bytes
  // per component: type, field number, offset in the record and size. One component gives the 25
  // bytes by which k moves on.
  EXPECT_EQ(static_cast<uint8_t>(b[k]), 1);
  EXPECT_EQ(b.substr(k + 1, 16), "IVY:ITEMKEY     ");
  EXPECT_EQ(static_cast<uint8_t>(b[k + 17]), 0x20);
  EXPECT_EQ(static_cast<uint8_t>(b[k + 18]), 4);
  EXPECT_EQ(static_cast<uint8_t>(b[k + 19]), 1);  // LONG
  EXPECT_EQ(u16(b, k + 20), 1);
  EXPECT_EQ(u16(b, k + 22), 0);
  EXPECT_EQ(static_cast<uint8_t>(b[k + 24]), 4);
  k += 25;
  EXPECT_EQ(b.substr(k + 1, 16), "IVY:DESCKEY     ");
  // 0x30 is the bit for duplicates (0x10) with the one for NOCASE (0x20); the unique ITEMKEY has
  // only the latter.
  EXPECT_EQ(static_cast<uint8_t>(b[k + 17]), 0x30);
  EXPECT_EQ(static_cast<uint8_t>(b[k + 18]), 20);
  EXPECT_EQ(static_cast<uint8_t>(b[k + 19]), 3);  // STRING
  EXPECT_EQ(u16(b, k + 20), 2);
  EXPECT_EQ(u16(b, k + 22), 4);
  EXPECT_EQ(static_cast<uint8_t>(b[k + 24]), 20);
  EXPECT_TRUE(exists("IVY.K01"));
  EXPECT_TRUE(exists("IVY.K02"));
}

TEST_F(EngineFileTest, KeyWithoutOptionalAndLongNamesAreStoredAsDeclared) {
  // FLAG_ITEMS: three keys, none OPT (0x40), one with three components; the name is cut by DOS.
  ASSERT_EQ(CREATE(FLAG_ITEMS_FILE), 0) << ERROR();
  std::string b = bytes("FLAG_ITE.DAT");
  // The keys have one, two and three components, so their descriptors take 19 + 6, 19 + 12 and 19
  // + 18 bytes, and the empty file comes to 85 + 81 + 93 = 259.
  ASSERT_EQ(b.size(), 85u + 3 * 27 + 25 + 31 + 37);
  EXPECT_EQ(b.substr(61, 3), "FGI");
  size_t k = 85 + 3 * 27;
  EXPECT_EQ(static_cast<uint8_t>(b[k + 17]), 0x10 | 0x20 | 0x40);  // K_FGH: DUP, NOCASE, not OPT
  k += 25;
  EXPECT_EQ(static_cast<uint8_t>(b[k]), 2);
  EXPECT_EQ(static_cast<uint8_t>(b[k + 17]), 0x20 | 0x40);          // K_LONG: unique
  EXPECT_EQ(static_cast<uint8_t>(b[k + 18]), 8);
  // Steps over the 19 fixed bytes and the first component's 6; the second component's type byte
  // comes first, so its field number is at + 1 and its offset at + 3.
  EXPECT_EQ(u16(b, k + 19 + 6 + 1), 2);                             // second component: field 2
  EXPECT_EQ(u16(b, k + 19 + 6 + 3), 4);
  ASSERT_EQ(OPEN(FLAG_ITEMS_FILE), 0) << ERROR();
  EXPECT_EQ(NAME(FLAG_ITEMS_FILE), dir_ + "/FLAG_ITEMS.DAT");  // the path as built, not as stored
}

// The file on disk has its name cut as DOS cuts it (8 and 3); NAME of the open file reports the
// path as built from the declared name, and of a closed file the declared name itself.
TEST_F(EngineFileTest, NameReportsThePathAsBuiltWhileTheFileHasItsDosName) {
  struct Case {
    const char* declared;
    const char* reported;  // after the directory
    const char* stored;
    const char* key_file;
  };
  // Base name and extension are cut separately: STOCK.ITEMS brings its own extension, which takes
  // the place of .DAT and is cut to ITE, while the key files put .K01 and .K02 after the base
  // name. The lower-case names show that the path is built in capitals.
  const Case cases[] = {
      {"FLAG_HEADER", "/FLAG_HEADER.DAT", "FLAG_HEA.DAT", "FLAG_HEA.K01"},
      {"inventory_list", "/INVENTORY_LIST.DAT", "INVENTOR.DAT", "INVENTOR.K02"},
      {"stock.items", "/STOCK.ITEMS", "STOCK.ITE", "STOCK.K01"},
      {"IVY", "/IVY.DAT", "IVY.DAT", "IVY.K01"},
  };
  // IVY's declaration under other names, with keys of its own (the dispatcher notes whose keys
  // they are).
  static KeyDescriptor item_key = IVY_ITEMKEY, desc_key = IVY_DESCKEY;
  static KeyDescriptor* const keys[] = {&item_key, &desc_key};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declared);
    // The two static key descriptors serve every case in turn, so each case starts with them
    // marked as closed.
    item_key.control_block = desc_key.control_block = nullptr;
    // The copy acts as a file of its own: it gets the copied keys in place of IVY's, and a null
    // control block, which is how a closed file looks.
    FileDescriptor file = IVY_FILE;
    file.key_table = keys;
    file.name = c.declared;
    file.name_length = static_cast<int16_t>(std::strlen(c.declared));
    file.control_block = nullptr;
    // TearDown closes only what all_files() lists, so a local descriptor needs its own Closer.
    // Declared after the descriptor, it runs while that still exists, also when an ASSERT leaves
    // the test early.
    Closer closer{file};
    EXPECT_EQ(NAME(file), c.declared);
    ASSERT_EQ(CREATE(file), 0) << ERROR();
    ASSERT_EQ(OPEN(file), 0) << ERROR();
    EXPECT_EQ(NAME(file), dir_ + c.reported);
    EXPECT_TRUE(exists(c.stored));
    EXPECT_TRUE(exists(c.key_file));
    // IVY fits the DOS limits, so its built and stored names are the same file and the check would
    // fail for it; the + 1 skips the slash.
    if (std::string(c.reported) != std::string("/") + c.stored) {
      EXPECT_FALSE(exists(c.reported + 1)) << "no file under the name as built";
    }
    ASSERT_EQ(CLOSE(file), 0);
    EXPECT_EQ(NAME(file), c.declared);
  }
}

// One record adds 44 bytes, 297 + 44 = 341. Its prefix is a status byte at 297 and a 4-byte link
// at 298, here 0, and the fields follow at 302 just as they stand in the IVY buffer.
TEST_F(EngineFileTest, AddAppendsARecordWithItsPrefix) {
  create_and_open_ivy();
  ASSERT_EQ(add_item(17, "widget"), 0) << ERROR();
  std::string b = bytes("IVY.DAT");
  ASSERT_EQ(b.size(), 341u);
  DataHeader h = header("IVY.DAT");
  EXPECT_EQ(h.records, 1u);
  EXPECT_EQ(h.deleted, 0u);
  EXPECT_EQ(h.highest, 1u);
  EXPECT_EQ(h.lowest, 1u);
  EXPECT_EQ(static_cast<uint8_t>(b[297]), kRecordAdded);
  EXPECT_EQ(u32(b, 298), 0u);
  EXPECT_EQ(b.substr(302), std::string(reinterpret_cast<const char*>(&IVY), sizeof IVY));
  EXPECT_EQ(POINTER(IVY_FILE), 1);
  EXPECT_EQ(RECORDS(IVY_FILE), 1);
}

// Deletes the records in `order` from a RECLAIM file of `count` records and checks the header.
struct ChainCase {
  std::vector<uint32_t> deletes;
  // The header's values after the deletes and before the ADDs that follow.
  uint32_t highest, lowest, head;
  std::vector<uint32_t> reused;  // record numbers the following ADDs get
};

TEST_F(EngineFileTest, DeletedChainAndBoundsFollowTheDeletes) {
  // Slots are reused newest first, because the header's head names the last one deleted. After
  // deleting 3 and 5 the head is 5 and the highest record 4; the ADDs then get 5, 3 and, with the
  // chain used up, the new slot 6. Deleting 2, 3 and 1 of three leaves no record in use, and the
  // bounds cross: highest 0, lowest 3.
  const ChainCase cases[] = {
      {{3}, 5, 1, 3, {3, 6}},
      {{3, 5}, 4, 1, 5, {5, 3, 6}},
      {{2, 3, 1}, 0, 3, 1, {1, 3, 2, 4}},
      {{5, 4}, 3, 1, 4, {4, 5}},
      {{1, 2}, 5, 3, 2, {2, 1}},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.deletes));
    // The case before leaves IVY open and this one needs a newly created file; on the first pass
    // there is nothing to close, so the result is ignored.
    CLOSE(IVY_FILE);
    create_and_open_ivy();
    // Only the case deleting 2, 3 and 1 has three records, so that it ends with none in use; the
    // others keep some of their five.
    uint32_t count = c.deletes == std::vector<uint32_t>{2, 3, 1} ? 3 : 5;
    for (uint32_t i = 1; i <= count; ++i) ASSERT_EQ(add_item(static_cast<int32_t>(i), "item"), 0);
    for (uint32_t n : c.deletes) {
      ASSERT_EQ(GET(IVY_FILE, static_cast<int32_t>(n)), 0) << ERROR();
      ASSERT_EQ(DELETE(IVY_FILE), 0) << ERROR();
      EXPECT_EQ(POINTER(IVY_FILE), 0);
    }
    DataHeader h = header("IVY.DAT");
    // The stored count is of slots, deleted ones included, so DELETE does not lower it. RECORDS()
    // takes the deleted ones off: 5 slots with 2 deleted give 3.
    EXPECT_EQ(h.records, count);
    EXPECT_EQ(h.deleted, c.deletes.size());
    EXPECT_EQ(h.highest, c.highest);
    EXPECT_EQ(h.lowest, c.lowest);
    EXPECT_EQ(h.deleted_head, c.head);
    EXPECT_EQ(RECORDS(IVY_FILE), static_cast<int32_t>(count - c.deletes.size()));
    // Each deleted record links to the one deleted before it.
    std::string b = bytes("IVY.DAT");
    for (size_t i = 0; i < c.deletes.size(); ++i) {
      // Record 3, for example, lies at 297 + 2 * 44 = 385, with its status byte there and its link
      // at 386.
      size_t at = 297 + (c.deletes[i] - 1) * 44;
      EXPECT_TRUE(b[at] & kRecordDeleted);
      EXPECT_EQ(u32(b, at + 1), i == 0 ? 0u : c.deletes[i - 1]);
    }
    for (size_t i = 0; i < c.reused.size(); ++i) {
      ASSERT_EQ(add_item(static_cast<int32_t>(100 + i), "again"), 0) << ERROR();
      EXPECT_EQ(POINTER(IVY_FILE), static_cast<int32_t>(c.reused[i]));
    }
    h = header("IVY.DAT");
    // Each case has at least as many ADDs as deletes, so the chain must be empty by now and slot 1
    // in use again.
    EXPECT_EQ(h.deleted, 0u);
    EXPECT_EQ(h.deleted_head, 0u);
    EXPECT_EQ(h.lowest, 1u);
  }
}

// With all three records deleted the bounds stand at highest 0 and lowest 3, so the ADD into slot
// 1, the newest on the chain, has to move both of them.
TEST_F(EngineFileTest, ReusedSlotBecomesBothBoundsWhenItIsTheOnlyRecord) {
  create_and_open_ivy();
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(add_item(i, "x"), 0);
  for (int n : {2, 3, 1}) {
    ASSERT_EQ(GET(IVY_FILE, n), 0);
    ASSERT_EQ(DELETE(IVY_FILE), 0);
  }
  ASSERT_EQ(add_item(9, "x"), 0);
  DataHeader h = header("IVY.DAT");
  EXPECT_EQ(POINTER(IVY_FILE), 1);
  EXPECT_EQ(h.highest, 1u);
  EXPECT_EQ(h.lowest, 1u);
}

// Without RECLAIM a deleted slot is not taken again: records 2 and 4 are deleted right after their
// ADD, yet the fifth ADD gets number 5. The header still keeps the deleted count, 2, and the
// newest deleted record, 4.
TEST_F(EngineFileTest, FileWithoutReclaimKeepsCountingDeletes) {
  FileDescriptor plain = IVY_FILE;
  plain.name = "PLAIN";
  plain.name_length = 5;
  plain.attributes = kFileMayBeCreated;
  plain.key_count = 0;
  plain.control_block = nullptr;
  Closer close_plain{plain};
  ASSERT_EQ(CREATE(plain), 0) << ERROR();
  ASSERT_EQ(OPEN(plain), 0) << ERROR();
  for (int i = 1; i <= 4; ++i) {
    IVY.ITEM_NO = i;
    ASSERT_EQ(ADD(plain), 0);
    if (i % 2 == 0) {
      ASSERT_EQ(DELETE(plain), 0) << ERROR();
    }
  }
  IVY.ITEM_NO = 5;
  ASSERT_EQ(ADD(plain), 0);
  EXPECT_EQ(POINTER(plain), 5);
  DataHeader h = header("PLAIN.DAT");
  EXPECT_EQ(h.records, 5u);
  EXPECT_EQ(h.deleted, 2u);
  EXPECT_EQ(h.deleted_head, 4u);
}

// A file that cannot be recognised as a data file gives 36, while a readable header that disagrees
// with the declaration gives 47.
TEST_F(EngineFileTest, DamagedFilesGiveTheirCodeAtOpen) {
  ASSERT_EQ(CREATE(IVY_FILE), 0);
  const std::string good = bytes("IVY.DAT");
  struct Damage { const char* what; std::string data; int code; };
  std::string wrong_signature = good;
  wrong_signature[1] = 'X';
  std::string bad_size = good;
  bad_size[19] = 45;  // record size no longer record length + 5
  std::string more_keys = good;
  more_keys[4] = 3;
  const Damage cases[] = {
      {"empty", "", 2},  // what a CREATE stopped at its start leaves: the file counts as missing
      {"short header", good.substr(0, 40), 36},
      {"wrong signature", wrong_signature, 36},
      {"record size", bad_size, 47},
      {"key count", more_keys, 47},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    write_bytes("IVY.DAT", d.data);
    EXPECT_EQ(OPEN(IVY_FILE), d.code);
    // This has to come before the GET below, which posts 37 in place of the code from OPEN.
    EXPECT_EQ(ERRORCODE(), d.code);
    EXPECT_EQ(IVY_FILE.control_block, nullptr);
    EXPECT_EQ(GET(IVY_FILE, 1), 37);
  }
  std::filesystem::remove(dir_ + "/IVY.DAT");
  EXPECT_EQ(OPEN(IVY_FILE), 2);
  EXPECT_EQ(ERROR(), "File Not Found");
}

TEST_F(EngineFileTest, DeclarationThatGainedAFieldIsRefused) {
  ASSERT_EQ(CREATE(ITM_FILE), 0);
  // ITM declared with IVY's six fields of other sizes: same count, other record length.
  FileDescriptor grown = ITM_FILE;
  grown.record_declaration = IVY_FILE.record_declaration;
  grown.record_length = IVY_FILE.record_length;
  grown.control_block = nullptr;
  Closer close_grown{grown};
  EXPECT_EQ(OPEN(grown), 47);
  EXPECT_EQ(ERROR(), "Invalid Record Declaration");
  EXPECT_EQ(grown.control_block, nullptr);
  // Here the fields agree and only the number of keys differs from the stored one, which is enough
  // for 47.
  FileDescriptor fewer_keys = ITM_FILE;
  fewer_keys.key_count = 1;
  fewer_keys.control_block = nullptr;
  Closer close_fewer_keys{fewer_keys};
  EXPECT_EQ(OPEN(fewer_keys), 47);
}

TEST_F(EngineFileTest, MissingKeyFileGives46AndCreateNeedsTheAttribute) {
  ASSERT_EQ(CREATE(IVY_FILE), 0);
  std::filesystem::remove(dir_ + "/IVY.K02");
  EXPECT_EQ(OPEN(IVY_FILE), 46);
  EXPECT_EQ(IVY_FILE.control_block, nullptr);
  FileDescriptor fixed = IVY_FILE;
  // The attributes now lack kFileMayBeCreated, without which CREATE refuses. The change is made on
  // a copy because IVY_FILE is shared with the other tests.
  fixed.attributes = kFileReclaim;
  fixed.control_block = nullptr;
  EXPECT_EQ(CREATE(fixed), 54);
  EXPECT_EQ(ERROR(), "No Create Attribute");
}

TEST_F(EngineFileTest, PutWithoutKeyChangeLeavesTheHeaderAlone) {
  platform::set_local_time_source([] { return platform::LocalDateTime{2001, 2, 3, 10, 0, 0, 0}; });
  create_and_open_ivy();
  ASSERT_EQ(add_item(1, "first"), 0);
  std::string before = bytes("IVY.DAT").substr(0, 85);
  // Moving the clock to another day makes a rewritten header visible: its write date would differ
  // from the bytes kept in before.
  platform::set_local_time_source([] { return platform::LocalDateTime{2002, 3, 4, 11, 30, 0, 0}; });
  IVY.MARK_UP = 42;  // not a key field
  ASSERT_EQ(PUT(IVY_FILE), 0) << ERROR();
  std::string b = bytes("IVY.DAT");
  EXPECT_EQ(b.substr(0, 85), before);
  // PUT sets its own bit and keeps the one ADD has set.
  EXPECT_EQ(static_cast<uint8_t>(b[297]), kRecordAdded | kRecordPut);
  int16_t mark_up = 0;
  // The first record's fields start at 302, and MARK_UP is at offset 29 among them.
  std::memcpy(&mark_up, b.data() + 302 + 29, 2);
  EXPECT_EQ(mark_up, 42);
  IVY.DESCRIPTION = "renamed";  // a key field: the header is rewritten with the new date
  ASSERT_EQ(PUT(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(header("IVY.DAT").write_date, static_cast<uint32_t>(day_number(2002, 3, 4)));
  platform::set_local_time_source({});
}

// The DELETE takes record 4, which the last ADD left current, so the deleted count and the chain
// are in use before EMPTY has to clear them. The file must shrink to the 297 bytes it has after
// CREATE.
TEST_F(EngineFileTest, EmptyCutsTheFileAndResetsTheCounts) {
  create_and_open_ivy();
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(add_item(i, "x"), 0);
  ASSERT_EQ(DELETE(IVY_FILE), 0);
  ASSERT_EQ(EMPTY(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(bytes("IVY.DAT").size(), 297u);
  DataHeader h = header("IVY.DAT");
  EXPECT_EQ(h.records + h.deleted + h.deleted_head + h.highest + h.lowest, 0u);
  EXPECT_EQ(POINTER(IVY_FILE), 0);
  EXPECT_EQ(RECORDS(IVY_ITEMKEY), 0);
  IVY.ITEM_NO = 2;
  // Item 2 was in the file before, so finding nothing shows that the key was emptied along with
  // the data.
  EXPECT_EQ(GET(IVY_ITEMKEY), 35);
}

}  // namespace
}  // namespace tolveca::testing
