// The dispatcher's operations that both drivers do, run against each of them with the same
// expected results: the record files in a directory of the test's own, and the database driver on
// a database of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tests/pgsql/pg_fixture.h"
#include "values/dates.h"
#include "values/money.h"

namespace tolveca::testing {
namespace {

enum class Driver { kRecordFiles, kDatabase };

class BothDriversTest : public PgTest, public ::testing::WithParamInterface<Driver> {
 protected:
  // Stores the record in the buffer as record number n.
  void store(FileDescriptor& file, int32_t n) {
    ASSERT_EQ(ADD(file), 0) << ERROR();
    ASSERT_EQ(POINTER(file), n);
  }
  std::string column(const std::string& sql) {
    pgsql::PgResult r = admin_.run(sql);
    if (!r.ok || r.rows.empty() || !r.rows[0][0]) return "(" + r.error + ")";
    return *r.rows[0][0];
  }

  void SetUp() override {
    PgTest::SetUp();
    if (GetParam() == Driver::kRecordFiles) return;
    need_database();
    if (IsSkipped()) return;
    std::string error;
    ASSERT_TRUE(pgsql::pg_driver_connect(connection(), {"INV:INVOICE_DATE"}, &error)) << error;
    select_file_driver(&pgsql::pg_file_driver());
  }
};

TEST_P(BothDriversTest, OpenOfAFileNeverCreatedGives2AndCreateNeedsTheAttribute) {
  if (IsSkipped()) return;
  EXPECT_EQ(OPEN(IVY_FILE), kFileNotFound);
  EXPECT_EQ(ERRORCODE(), kFileNotFound);
  EXPECT_EQ(IVY_FILE.control_block, nullptr);
  FileDescriptor fixed = IVY_FILE;
  fixed.attributes &= static_cast<uint8_t>(~kFileMayBeCreated);
  EXPECT_EQ(CREATE(fixed), kNoCreateAttribute);
  EXPECT_EQ(OPEN(IVY_FILE), kFileNotFound);
}

TEST_P(BothDriversTest, ANewFileIsEmptyOpenOnceAndClosedAfterClose) {
  if (IsSkipped()) return;
  ASSERT_EQ(CREATE(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(IVY_FILE.control_block, nullptr);
  EXPECT_EQ(RECORDS(IVY_FILE), kFileNotOpen);  // the dispatcher's answer for a closed file
  EXPECT_EQ(ERRORCODE(), kFileNotOpen);
  ASSERT_EQ(OPEN(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(RECORDS(IVY_FILE), 0);
  EXPECT_EQ(RECORDS(IVY_ITEMKEY), 0);
  EXPECT_EQ(RECORDS(IVY_DESCKEY), 0);
  EXPECT_EQ(RECORDS(CUS_CUSNOKEY), kFileNotOpen);  // a key of a file that is not open
  EXPECT_EQ(OPEN(IVY_FILE), kFileAlreadyOpen);
  EXPECT_EQ(CREATE(IVY_FILE), kFileAlreadyOpen);
  CLOSE(IVY_FILE);
  EXPECT_EQ(IVY_FILE.control_block, nullptr);
  EXPECT_EQ(PUT(IVY_FILE), kFileNotOpen);
  EXPECT_EQ(SHARE(IVY_FILE), 0) << ERROR();
  CLOSE(IVY_FILE);
  // CREATE of an existing file makes it again, empty.
  ASSERT_EQ(CREATE(IVY_FILE), 0) << ERROR();
  ASSERT_EQ(OPEN(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(RECORDS(IVY_FILE), 0);
}

TEST_P(BothDriversTest, AFileOfAnotherDeclarationIsRefusedWith47) {
  if (IsSkipped()) return;
  FileDescriptor as_ivy = renamed(IVY_FILE, "TST");
  FileDescriptor as_cus = renamed(CUS_FILE, "TST");
  ASSERT_EQ(CREATE(as_ivy), 0) << ERROR();
  EXPECT_EQ(OPEN(as_cus), kInvalidRecordDeclaration);
  EXPECT_EQ(ERRORCODE(), kInvalidRecordDeclaration);
  EXPECT_EQ(as_cus.control_block, nullptr);
  ASSERT_EQ(OPEN(as_ivy), 0) << ERROR();
  CLOSE(as_ivy);
}

struct Item {
  int32_t item_no;
  std::string_view description;  // in the PC character set
  int64_t cost_cents;
  int16_t mark_up;
  int64_t onhand;
};

// Letters of the upper half, a NUL byte, blanks inside and at the end, negative and zero amounts,
// and rows that an optional key leaves out (item 0, a blank description).
const Item kItems[] = {
    {1, "Caf\x82 cr\x8Ame", 1230, -5, 12},
    {0, std::string_view("a\0b", 3), -1, 0, -999},
    {3, "", 0, 32767, 0},
    {4, "two  blanks  ", 9999999, -32768, 1},
    {5, "\x01\xDB\xFF|", -9999999, 1, 99999},
};

TEST_P(BothDriversTest, GetByPointerReadsEveryFieldBackAsItWasStored) {
  if (IsSkipped()) return;
  ASSERT_EQ(CREATE(IVY_FILE), 0) << ERROR();
  ASSERT_EQ(OPEN(IVY_FILE), 0) << ERROR();
  std::vector<IvyRecord> stored;
  int32_t n = 0;
  for (const Item& item : kItems) {
    clear_dictionary();
    IVY.ITEM_NO = item.item_no;
    IVY.DESCRIPTION = item.description;
    ASSERT_TRUE(set_units(IVY.COST, item.cost_cents));
    ASSERT_TRUE(set_units(IVY.SELL_PRICE, -item.cost_cents));
    IVY.MARK_UP = item.mark_up;
    ASSERT_TRUE(set_units(IVY.ONHAND, item.onhand));
    stored.push_back(IVY);
    store(IVY_FILE, ++n);
  }
  EXPECT_EQ(RECORDS(IVY_FILE), 5);
  EXPECT_EQ(RECORDS(IVY_ITEMKEY), 4);
  EXPECT_EQ(RECORDS(IVY_DESCKEY), 4);
  for (int32_t i = 1; i <= n; ++i) {
    std::memset(&IVY, 0x55, sizeof IVY);
    ASSERT_EQ(GET(IVY_FILE, i), 0) << ERROR();
    EXPECT_EQ(POINTER(IVY_FILE), i);
    EXPECT_EQ(std::memcmp(&IVY, &stored[static_cast<size_t>(i - 1)], sizeof IVY), 0) << "record " << i;
  }
  for (int32_t missing : {0, -1, n + 1}) {
    EXPECT_EQ(GET(IVY_FILE, missing), kRecordNotFound) << missing;
    EXPECT_EQ(ERRORCODE(), kRecordNotFound);
    EXPECT_EQ(POINTER(IVY_FILE), 0);
  }
  if (GetParam() == Driver::kDatabase) {
    // What another program reads: UTF-8 text without the padding, exact amounts.
    EXPECT_EQ(column("SELECT description FROM ivy WHERE record_number = 1"), "Caf\u00e9 cr\u00e8me");
    EXPECT_EQ(column("SELECT cost::text || ' ' || sell_price::text FROM ivy WHERE record_number = 1"),
              "12.30 -12.30");
    EXPECT_EQ(column("SELECT description FROM ivy WHERE record_number = 4"), "two  blanks");
    EXPECT_EQ(column("SELECT length(description) FROM ivy WHERE record_number = 2"), "3");
  }
}

TEST_P(BothDriversTest, DatesAndTheirAbsenceComeBack) {
  if (IsSkipped()) return;
  ASSERT_EQ(CREATE(INV_FILE), 0) << ERROR();
  ASSERT_EQ(OPEN(INV_FILE), 0) << ERROR();
  const int32_t days[] = {day_number(2024, 2, 29), 0, kFirstDayNumber, kLastDayNumber};
  int32_t n = 0;
  for (int32_t day : days) {
    clear_dictionary();
    INV.INVOICE_NO = n + 1;
    INV.INVOICE_DATE = day;
    INV.STATUS = "P";
    ASSERT_TRUE(set_units(INV.TAX_RATE, 825));
    store(INV_FILE, ++n);
  }
  for (int32_t i = 1; i <= n; ++i) {
    clear_dictionary();
    ASSERT_EQ(GET(INV_FILE, i), 0) << ERROR();
    EXPECT_EQ(INV.INVOICE_DATE, days[i - 1]);
    EXPECT_EQ(INV.INVOICE_NO, i);
    EXPECT_EQ(units(INV.TAX_RATE), 825);
    EXPECT_EQ(INV.STATUS.trimmed(), "P");
  }
  if (GetParam() == Driver::kDatabase) {
    EXPECT_EQ(column("SELECT invoice_date::text FROM inv WHERE record_number = 1"), "2024-02-29");
    EXPECT_EQ(column("SELECT count(*) FROM inv WHERE invoice_date IS NULL"), "1");
    EXPECT_EQ(column("SELECT min(invoice_date)::text || ' ' || max(invoice_date)::text FROM inv"),
              "1801-01-01 2099-12-31");
  }
}

// Stores an item with its number and description; the result of ADD.
int add_to(FileDescriptor& file, int32_t item_no, const char* description) {
  clear_dictionary();
  IVY.ITEM_NO = item_no;
  IVY.DESCRIPTION = description;
  return ADD(file);
}

// The record numbers of a key, walked by GET(key, position) until it gives 35.
std::vector<int32_t> by_position(KeyDescriptor& key) {
  std::vector<int32_t> out;
  for (int32_t p = 1; GET(key, p) == 0; ++p) out.push_back(POINTER(*file_of_key_descriptor(&key)));
  return out;
}

TEST_P(BothDriversTest, AddPutDeleteAndGetByKeyGiveTheRecordFilesResultsAndCodes) {
  if (IsSkipped()) return;
  ASSERT_EQ(CREATE(IVY_FILE), 0) << ERROR();
  ASSERT_EQ(OPEN(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(add_to(IVY_FILE, 1, "apple"), 0) << ERROR();
  EXPECT_EQ(POINTER(IVY_FILE), 1);
  EXPECT_EQ(add_to(IVY_FILE, 2, "Banana"), 0);
  EXPECT_EQ(add_to(IVY_FILE, 3, "APPLE"), 0);
  EXPECT_EQ(POINTER(IVY_FILE), 3);
  EXPECT_EQ(add_to(IVY_FILE, 2, "cherry"), kCreatesDuplicateKey);
  EXPECT_EQ(ERRORCODE(), kCreatesDuplicateKey);
  // Item 0 has no entry in the optional unique key: two of them are no duplicate. The refused ADD
  // gave out no record number.
  EXPECT_EQ(add_to(IVY_FILE, 0, ""), 0);
  EXPECT_EQ(POINTER(IVY_FILE), 4);
  EXPECT_EQ(add_to(IVY_FILE, 0, "x"), 0);
  EXPECT_EQ(POINTER(IVY_FILE), 5);
  EXPECT_EQ(RECORDS(IVY_FILE), 5);
  EXPECT_EQ(RECORDS(IVY_ITEMKEY), 3);
  EXPECT_EQ(RECORDS(IVY_DESCKEY), 4);

  // GET by key: the first equal entry, case-blind where the key is; 35 and no current record else.
  clear_dictionary();
  IVY.ITEM_NO = 2;
  ASSERT_EQ(GET(IVY_ITEMKEY), 0) << ERROR();
  EXPECT_EQ(POINTER(IVY_FILE), 2);
  EXPECT_EQ(IVY.DESCRIPTION.trimmed(), "Banana");
  for (int32_t missing : {9, 0}) {
    clear_dictionary();
    IVY.ITEM_NO = missing;
    EXPECT_EQ(GET(IVY_ITEMKEY), kRecordNotFound) << missing;
    EXPECT_EQ(ERRORCODE(), kRecordNotFound);
    EXPECT_EQ(POINTER(IVY_FILE), 0);
  }
  clear_dictionary();
  IVY.DESCRIPTION = "aPPle";
  ASSERT_EQ(GET(IVY_DESCKEY), 0) << ERROR();
  EXPECT_EQ(POINTER(IVY_FILE), 1);
  EXPECT_EQ(by_position(IVY_DESCKEY), (std::vector<int32_t>{1, 3, 2, 5}));
  EXPECT_EQ(by_position(IVY_ITEMKEY), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(GET(IVY_DESCKEY, 0), kRecordNotFound);
  EXPECT_EQ(POINTER(IVY_FILE), 0);

  // PUT: 40 against another record's unique value, its own value kept is no duplicate.
  ASSERT_EQ(GET(IVY_FILE, 1), 0);
  IVY.ITEM_NO = 3;
  EXPECT_EQ(PUT(IVY_FILE), kCreatesDuplicateKey);
  EXPECT_EQ(ERRORCODE(), kCreatesDuplicateKey);
  IVY.ITEM_NO = 1;
  IVY.DESCRIPTION = "zebra";
  EXPECT_EQ(PUT(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(POINTER(IVY_FILE), 1);
  EXPECT_EQ(PUT(IVY_FILE), 0) << ERROR();  // twice in a row: the row version follows
  clear_dictionary();
  IVY.DESCRIPTION = "ZEBRA";
  ASSERT_EQ(GET(IVY_DESCKEY), 0) << ERROR();
  EXPECT_EQ(POINTER(IVY_FILE), 1);
  EXPECT_EQ(IVY.ITEM_NO, 1);
  EXPECT_EQ(by_position(IVY_DESCKEY), (std::vector<int32_t>{3, 2, 5, 1}));

  // DELETE drops the current record; PUT and DELETE without one give 33.
  ASSERT_EQ(GET(IVY_FILE, 2), 0);
  EXPECT_EQ(DELETE(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(POINTER(IVY_FILE), 0);
  EXPECT_EQ(PUT(IVY_FILE), kRecordNotAvailable);
  EXPECT_EQ(DELETE(IVY_FILE), kRecordNotAvailable);
  EXPECT_EQ(ERRORCODE(), kRecordNotAvailable);
  EXPECT_EQ(GET(IVY_FILE, 2), kRecordNotFound);
  clear_dictionary();
  IVY.ITEM_NO = 2;
  EXPECT_EQ(GET(IVY_ITEMKEY), kRecordNotFound);
  EXPECT_EQ(RECORDS(IVY_FILE), 4);
  EXPECT_EQ(RECORDS(IVY_ITEMKEY), 2);
  // The file reuses deleted records: the last deleted first, then numbers past the highest.
  ASSERT_EQ(GET(IVY_FILE, 4), 0);
  EXPECT_EQ(DELETE(IVY_FILE), 0);
  EXPECT_EQ(add_to(IVY_FILE, 7, "plum"), 0);
  EXPECT_EQ(POINTER(IVY_FILE), 4);
  EXPECT_EQ(add_to(IVY_FILE, 8, "pear"), 0);
  EXPECT_EQ(POINTER(IVY_FILE), 2);
  EXPECT_EQ(add_to(IVY_FILE, 9, "fig"), 0);
  EXPECT_EQ(POINTER(IVY_FILE), 6);
}

// The record numbers of a sequence of `key` from SET(key), by NEXT (direction +1) or PREVIOUS
// (-1) until it gives 33.
std::vector<int32_t> walked(KeyDescriptor& key, int direction) {
  FileDescriptor& file = *file_of_key_descriptor(&key);
  std::vector<int32_t> out;
  if (SET(key) != 0) return {-1};
  while ((direction > 0 ? NEXT(file) : PREVIOUS(file)) == 0) out.push_back(POINTER(file));
  return out;
}

TEST_P(BothDriversTest, SequencesInKeyOrderWalkEveryKeyAsItsPositionsDoAcrossBatches) {
  if (IsSkipped()) return;
  ASSERT_EQ(CREATE(IVY_FILE), 0) << ERROR();
  ASSERT_EQ(OPEN(IVY_FILE), 0) << ERROR();
  // Duplicates over case and upper-half letters, and blank descriptions that the optional key
  // leaves out; more records than one fetch brings.
  const char* const kDescriptions[] = {"caf\x82", "CAF\x90", "apple", "Apple", "", "b\x81", "B\x9A", "z"};
  for (int32_t i = 1; i <= 150; ++i)
    ASSERT_EQ(add_to(IVY_FILE, (i * 37) % 151, kDescriptions[i % 8]), 0) << ERROR();
  for (KeyDescriptor* key : {&IVY_ITEMKEY, &IVY_DESCKEY}) {
    std::vector<int32_t> order = by_position(*key);
    ASSERT_EQ(order.size(), static_cast<size_t>(RECORDS(*key)));
    EXPECT_EQ(walked(*key, +1), order);
    std::vector<int32_t> backward(order.rbegin(), order.rend());
    EXPECT_EQ(walked(*key, -1), backward);
    EXPECT_EQ(ERRORCODE(), kRecordNotAvailable);
    EXPECT_EQ(POINTER(IVY_FILE), 0);
  }
  // Duplicates come in the order of their records, case-blind.
  clear_dictionary();
  IVY.DESCRIPTION = "APPLE";
  ASSERT_EQ(SET(IVY_DESCKEY, IVY_DESCKEY), 0);
  std::vector<int32_t> apples;
  while (NEXT(IVY_FILE) == 0 && IVY.DESCRIPTION.trimmed().size() == 5) apples.push_back(POINTER(IVY_FILE));
  ASSERT_EQ(apples.size(), 38u);
  for (size_t i = 0; i < apples.size(); ++i) EXPECT_EQ(apples[i], static_cast<int32_t>(2 + 8 * (i / 2) + i % 2)) << i;
  // The end mark comes with the last entry, before the 33.
  ASSERT_EQ(SET(IVY_ITEMKEY), 0);
  EXPECT_EQ(EOF_(IVY_FILE), 0);
  EXPECT_EQ(BOF(IVY_FILE), 0);
  for (int i = 0; i < 149; ++i) ASSERT_EQ(NEXT(IVY_FILE), 0) << i;
  EXPECT_EQ(EOF_(IVY_FILE), 0);
  ASSERT_EQ(NEXT(IVY_FILE), 0);
  EXPECT_EQ(IVY.ITEM_NO, 150);
  EXPECT_EQ(EOF_(IVY_FILE), 1);
  EXPECT_EQ(BOF(IVY_FILE), 0);
  EXPECT_EQ(NEXT(IVY_FILE), kRecordNotAvailable);
  EXPECT_EQ(EOF_(IVY_FILE), 1);
}

// The description of the current record, "" when there is none.
std::string current_description() {
  return POINTER(IVY_FILE) == 0 ? "" : std::string(IVY.DESCRIPTION.trimmed());
}

TEST_P(BothDriversTest, SequencesStartTurnAroundRunOutAndKeepTheirPlaceOverChanges) {
  if (IsSkipped()) return;
  ASSERT_EQ(CREATE(IVY_FILE), 0) << ERROR();
  ASSERT_EQ(OPEN(IVY_FILE), 0) << ERROR();
  // Before any SET, and on an empty key: the marks are set and the steps give 33.
  EXPECT_EQ(EOF_(IVY_FILE), 1);
  EXPECT_EQ(BOF(IVY_FILE), 1);
  EXPECT_EQ(NEXT(IVY_FILE), kRecordNotAvailable);
  ASSERT_EQ(SET(IVY_DESCKEY), 0);
  EXPECT_EQ(EOF_(IVY_FILE), 1);
  EXPECT_EQ(BOF(IVY_FILE), 1);
  EXPECT_EQ(PREVIOUS(IVY_FILE), kRecordNotAvailable);
  const char* const kFruit[] = {"pear", "apple", "Apple", "fig", "APPLE", ""};
  int32_t n = 0;
  for (const char* d : kFruit) ASSERT_EQ(add_to(IVY_FILE, ++n, d), 0) << ERROR();
  EXPECT_EQ(walked(IVY_DESCKEY, +1), (std::vector<int32_t>{2, 3, 5, 4, 1}));
  EXPECT_EQ(walked(IVY_DESCKEY, -1), (std::vector<int32_t>{1, 4, 5, 3, 2}));

  // Steps after SET and its results: (statement, expected record number, 0 for 33).
  enum Step { kNext, kPrevious };
  struct Case {
    const char* start;  // SET(key, key) from this description; null: SET(key)
    int32_t pointer;    // with a record number: SET(key, key, pointer)
    std::vector<std::pair<Step, int32_t>> steps;
  };
  const Case kCases[] = {
      // From a value: the first equal entry forward, the last at or before it backward.
      {"APPLE", 0, {{kNext, 2}, {kNext, 3}}},
      {"apple", 0, {{kPrevious, 5}, {kPrevious, 3}}},
      {"fish", 0, {{kNext, 1}, {kNext, 0}}},
      {"fish", 0, {{kPrevious, 4}, {kNext, 1}}},
      // From a value and a record number: that entry, or the next one after (before) it.
      {"apple", 3, {{kNext, 3}, {kNext, 5}}},
      {"apple", 4, {{kNext, 5}, {kPrevious, 3}}},
      {"apple", 4, {{kPrevious, 3}}},
      {"apple", 3, {{kPrevious, 3}, {kPrevious, 2}}},
      {"apple", -7, {{kNext, 2}}},
      // Past every entry: nothing read, so every step gives 33 until the next SET.
      {"zzz", 0, {{kNext, 0}, {kPrevious, 0}, {kNext, 0}}},
      {"", 0, {{kPrevious, 0}, {kNext, 0}}},
      // Turned around: the entry before the last one read; after running out, from the last read.
      {nullptr, 0, {{kNext, 2}, {kNext, 3}, {kNext, 5}, {kPrevious, 3}, {kPrevious, 2}, {kPrevious, 0}, {kNext, 3}}},
      {nullptr, 0, {{kPrevious, 1}, {kPrevious, 4}, {kNext, 1}, {kNext, 0}, {kNext, 0}, {kPrevious, 4}}},
  };
  for (const Case& c : kCases) {
    clear_dictionary();
    if (c.start != nullptr) {
      IVY.DESCRIPTION = c.start;
      ASSERT_EQ(c.pointer != 0 ? SET(IVY_DESCKEY, IVY_DESCKEY, c.pointer) : SET(IVY_DESCKEY, IVY_DESCKEY), 0);
    } else {
      ASSERT_EQ(SET(IVY_DESCKEY), 0);
    }
    int i = 0;
    for (auto [step, expected] : c.steps) {
      int r = step == kNext ? NEXT(IVY_FILE) : PREVIOUS(IVY_FILE);
      EXPECT_EQ(r, expected == 0 ? kRecordNotAvailable : 0) << (c.start ? c.start : "first") << " step " << i;
      EXPECT_EQ(POINTER(IVY_FILE), expected) << (c.start ? c.start : "first") << " step " << i;
      ++i;
    }
  }
  // The marks: the beginning on reading the first entry backward, the end on running out forward.
  ASSERT_EQ(SET(IVY_DESCKEY), 0);
  ASSERT_EQ(NEXT(IVY_FILE), 0);
  ASSERT_EQ(PREVIOUS(IVY_FILE), kRecordNotAvailable);
  EXPECT_EQ(BOF(IVY_FILE), 1);
  EXPECT_EQ(EOF_(IVY_FILE), 0);
  // A unique key from a value.
  clear_dictionary();
  IVY.ITEM_NO = 3;
  ASSERT_EQ(SET(IVY_ITEMKEY, IVY_ITEMKEY), 0);
  EXPECT_EQ(NEXT(IVY_FILE) == 0 ? IVY.ITEM_NO : -1, 3);
  EXPECT_EQ(PREVIOUS(IVY_FILE) == 0 ? IVY.ITEM_NO : -1, 2);

  // The current record deleted: the sequence goes on from where it stood, both ways.
  ASSERT_EQ(SET(IVY_DESCKEY), 0);
  ASSERT_EQ(NEXT(IVY_FILE), 0);
  ASSERT_EQ(NEXT(IVY_FILE), 0);
  ASSERT_EQ(POINTER(IVY_FILE), 3);
  ASSERT_EQ(DELETE(IVY_FILE), 0) << ERROR();
  ASSERT_EQ(NEXT(IVY_FILE), 0);
  EXPECT_EQ(POINTER(IVY_FILE), 5);
  ASSERT_EQ(DELETE(IVY_FILE), 0) << ERROR();
  ASSERT_EQ(PREVIOUS(IVY_FILE), 0);
  EXPECT_EQ(POINTER(IVY_FILE), 2);
  // A record added beyond a sequence that ran out is found by its next step.
  ASSERT_EQ(SET(IVY_DESCKEY), 0);
  while (NEXT(IVY_FILE) == 0) {}
  ASSERT_EQ(add_to(IVY_FILE, 7, "zebra"), 0);
  ASSERT_EQ(NEXT(IVY_FILE), 0);
  EXPECT_EQ(current_description(), "zebra");
  EXPECT_EQ(NEXT(IVY_FILE), kRecordNotAvailable);
  // The current record's key changed by PUT: the sequence goes on from its old entry.
  ASSERT_EQ(SET(IVY_DESCKEY), 0);
  ASSERT_EQ(NEXT(IVY_FILE), 0);
  ASSERT_EQ(current_description(), "apple");
  IVY.DESCRIPTION = "zz";
  ASSERT_EQ(PUT(IVY_FILE), 0) << ERROR();
  ASSERT_EQ(NEXT(IVY_FILE), 0);
  EXPECT_EQ(current_description(), "fig");
  // GET by the key goes on from the entry read.
  clear_dictionary();
  IVY.DESCRIPTION = "pear";
  ASSERT_EQ(GET(IVY_DESCKEY), 0);
  ASSERT_EQ(NEXT(IVY_FILE), 0);
  EXPECT_EQ(current_description(), "zebra");
  ASSERT_EQ(NEXT(IVY_FILE), 0);
  EXPECT_EQ(current_description(), "zz");
}

TEST_P(BothDriversTest, WithoutReuseANewRecordIsNumberedPastEveryOneGivenOut) {
  if (IsSkipped()) return;
  FileDescriptor once = renamed(IVY_FILE, "IVN");
  once.attributes &= static_cast<uint8_t>(~kFileReclaim);
  ASSERT_EQ(CREATE(once), 0) << ERROR();
  ASSERT_EQ(OPEN(once), 0) << ERROR();
  for (int32_t n = 1; n <= 3; ++n) ASSERT_EQ(add_to(once, n, "item"), 0) << ERROR();
  for (int32_t n : {3, 1}) {
    ASSERT_EQ(GET(once, n), 0);
    ASSERT_EQ(DELETE(once), 0) << ERROR();
  }
  EXPECT_EQ(add_to(once, 4, "item"), 0);
  EXPECT_EQ(POINTER(once), 4);
  EXPECT_EQ(RECORDS(once), 2);
  // CREATE starts the numbering again.
  CLOSE(once);
  ASSERT_EQ(CREATE(once), 0) << ERROR();
  ASSERT_EQ(OPEN(once), 0) << ERROR();
  EXPECT_EQ(add_to(once, 4, "item"), 0);
  EXPECT_EQ(POINTER(once), 1);
  CLOSE(once);
}

TEST_P(BothDriversTest, AFileOpenForReadingRefusesEveryChangeWith5) {
  if (IsSkipped()) return;
  ASSERT_EQ(CREATE(IVY_FILE), 0) << ERROR();
  ASSERT_EQ(OPEN(IVY_FILE), 0) << ERROR();
  ASSERT_EQ(add_to(IVY_FILE, 1, "apple"), 0);
  CLOSE(IVY_FILE);
  ASSERT_EQ(OPEN(IVY_FILE, 0x40), 0) << ERROR();
  EXPECT_EQ(add_to(IVY_FILE, 2, "pear"), kAccessDenied);
  ASSERT_EQ(GET(IVY_FILE, 1), 0);
  EXPECT_EQ(PUT(IVY_FILE), kAccessDenied);
  EXPECT_EQ(DELETE(IVY_FILE), kAccessDenied);
  EXPECT_EQ(ERRORCODE(), kAccessDenied);
  EXPECT_EQ(RECORDS(IVY_FILE), 1);
}

INSTANTIATE_TEST_SUITE_P(Drivers, BothDriversTest,
                         ::testing::Values(Driver::kRecordFiles, Driver::kDatabase),
                         [](const ::testing::TestParamInfo<Driver>& info) {
                           return info.param == Driver::kRecordFiles ? "RecordFiles" : "Database";
                         });

}  // namespace
}  // namespace tolveca::testing
