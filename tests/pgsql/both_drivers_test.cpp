// The dispatcher's operations that both drivers do, run against each of them with the same
// expected results: the record files in a directory of the test's own, and the database driver on
// a database of the test's own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "pgsql/pg_driver_internal.h"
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

TEST_P(BothDriversTest, AWalkEndsWithItsMarksOnTheLastEntryWhateverTheCountOfRowsFetched) {
  if (IsSkipped()) return;
  // Key lengths around the sizes of the database driver's fetches: the first after a SET, then
  // each later one; the record files walk the same.
  const size_t first = pgsql::kSequenceFirstBatch, batch = pgsql::kSequenceBatch;
  for (size_t n : {size_t{1}, first - 1, first, first + 1, first + batch - 1, first + batch, first + batch + 1}) {
    CLOSE(IVY_FILE);
    ASSERT_EQ(CREATE(IVY_FILE), 0) << ERROR();
    ASSERT_EQ(OPEN(IVY_FILE), 0) << ERROR();
    const auto count = static_cast<int32_t>(n);
    for (int32_t i = 1; i <= count; ++i) ASSERT_EQ(add_to(IVY_FILE, i, "item"), 0) << ERROR();
    for (int direction : {+1, -1}) {
      ASSERT_EQ(SET(IVY_ITEMKEY), 0);
      for (int32_t i = 1; i <= count; ++i) {
        EXPECT_EQ(direction > 0 ? EOF_(IVY_FILE) : BOF(IVY_FILE), 0) << n << " " << direction << " " << i;
        ASSERT_EQ(direction > 0 ? NEXT(IVY_FILE) : PREVIOUS(IVY_FILE), 0) << n << " " << i;
        EXPECT_EQ(IVY.ITEM_NO, direction > 0 ? i : count + 1 - i) << n;
      }
      EXPECT_EQ(direction > 0 ? EOF_(IVY_FILE) : BOF(IVY_FILE), 1) << n << " " << direction;
      EXPECT_EQ(direction > 0 ? NEXT(IVY_FILE) : PREVIOUS(IVY_FILE), kRecordNotAvailable) << n;
    }
    // From a value in the middle: the rest of the key, then 33.
    clear_dictionary();
    IVY.ITEM_NO = count / 2 + 1;
    ASSERT_EQ(SET(IVY_ITEMKEY, IVY_ITEMKEY), 0);
    int32_t expected = count / 2 + 1;
    while (NEXT(IVY_FILE) == 0) EXPECT_EQ(IVY.ITEM_NO, expected++) << n;
    EXPECT_EQ(expected, count + 1) << n;
    EXPECT_EQ(ERRORCODE(), kRecordNotAvailable);
  }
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

// A step of a sequence and the record number it reads (0: it gives 33).
enum Move { kNext, kPrevious };
struct Walk {
  Move move;
  int32_t expected;
};

// Runs the steps on `file`; a message for each one whose result or record differs.
void expect_walk(FileDescriptor& file, const std::vector<Walk>& walk, const std::string& label) {
  int i = 0;
  for (auto [move, expected] : walk) {
    int r = move == kNext ? NEXT(file) : PREVIOUS(file);
    EXPECT_EQ(r, expected == 0 ? kRecordNotAvailable : 0) << label << " step " << i;
    EXPECT_EQ(POINTER(file), expected) << label << " step " << i;
    ++i;
  }
}

// The record numbers of a sequence in record order from SET(file), by NEXT or PREVIOUS.
std::vector<int32_t> walked_in_record_order(FileDescriptor& file, int direction) {
  std::vector<int32_t> out;
  if (SET(file) != 0) return {-1};
  while ((direction > 0 ? NEXT(file) : PREVIOUS(file)) == 0) out.push_back(POINTER(file));
  return out;
}

// The POSITION(file) text of record n.
std::string position_of_record(uint32_t n) {
  return std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 24)};
}

TEST_P(BothDriversTest, RecordOrderSequencesStartTurnAroundAndRunOutAsTheRecordFilesDo) {
  if (IsSkipped()) return;
  ASSERT_EQ(CREATE(IVY_FILE), 0) << ERROR();
  ASSERT_EQ(OPEN(IVY_FILE), 0) << ERROR();
  const char* const kNames[] = {"pear", "apple", "fig", "plum", "kiwi", "date"};
  for (int32_t n = 1; n <= 6; ++n) ASSERT_EQ(add_to(IVY_FILE, n, kNames[n - 1]), 0) << ERROR();
  for (int32_t n : {2, 5}) {
    ASSERT_EQ(GET(IVY_FILE, n), 0);
    ASSERT_EQ(DELETE(IVY_FILE), 0) << ERROR();
  }
  // Records 1, 3, 4 and 6 are left. (SET form, its start, the steps.)
  enum Form { kFromEnd, kFromPointer, kFromPosition, kFromKey };
  struct Case {
    Form form;
    int32_t start;       // the pointer, the record of the POSITION, the item number of the key
    const char* start_description;  // SET(file, key) by the description key from this value
    std::vector<Walk> walk;
  };
  const Case kCases[] = {
      {kFromEnd, 0, nullptr, {{kNext, 1}, {kNext, 3}, {kNext, 4}, {kNext, 6}, {kNext, 0}, {kPrevious, 4}}},
      {kFromEnd, 0, nullptr, {{kPrevious, 6}, {kPrevious, 4}, {kPrevious, 3}, {kPrevious, 1}, {kPrevious, 0},
                              {kNext, 3}}},
      {kFromEnd, 0, nullptr, {{kNext, 1}, {kNext, 3}, {kPrevious, 1}, {kNext, 3}}},
      // From a record number: that record or the next one after (before) it.
      {kFromPointer, 3, nullptr, {{kNext, 3}, {kNext, 4}}},
      {kFromPointer, 2, nullptr, {{kNext, 3}}},
      {kFromPointer, 2, nullptr, {{kPrevious, 1}, {kPrevious, 0}}},
      {kFromPointer, 5, nullptr, {{kPrevious, 4}, {kNext, 6}, {kNext, 0}}},
      {kFromPointer, 99, nullptr, {{kNext, 0}, {kPrevious, 6}}},
      {kFromPointer, -3, nullptr, {{kNext, 1}}},
      {kFromPointer, 0, nullptr, {{kPrevious, 6}}},
      // From the POSITION of a record read before.
      {kFromPosition, 4, nullptr, {{kNext, 4}, {kNext, 6}}},
      {kFromPosition, 4, nullptr, {{kPrevious, 4}, {kPrevious, 3}}},
      // From the record of the first description at or after a value, in record order after it.
      {kFromKey, 0, "FIG", {{kNext, 3}, {kNext, 4}}},
      {kFromKey, 0, "e", {{kNext, 3}, {kPrevious, 1}}},
      {kFromKey, 0, "zebra", {{kNext, 0}, {kPrevious, 6}}},
  };
  for (const Case& c : kCases) {
    std::string label = std::to_string(c.form) + "/" + std::to_string(c.start);
    switch (c.form) {
      case kFromEnd: ASSERT_EQ(SET(IVY_FILE), 0); break;
      case kFromPointer: ASSERT_EQ(SET(IVY_FILE, c.start), 0) << label; break;
      case kFromPosition: {
        ASSERT_EQ(GET(IVY_FILE, c.start), 0);
        std::string position = POSITION(IVY_FILE);
        EXPECT_EQ(position, position_of_record(static_cast<uint32_t>(c.start)));
        ASSERT_EQ(RESET(IVY_FILE, position), 0) << label;
        break;
      }
      case kFromKey:
        clear_dictionary();
        IVY.DESCRIPTION = c.start_description;
        ASSERT_EQ(SET(IVY_FILE, IVY_DESCKEY), 0) << label;
        break;
    }
    expect_walk(IVY_FILE, c.walk, label);
  }
  // The marks: the end with the highest record read forward, the beginning with the lowest read
  // backward; a SET clears them.
  // (start, the step, then EOF and BOF after the SET and after each of two steps)
  struct Marks {
    int32_t start;
    Move move;
    int after[3][2];
  };
  const Marks kMarks[] = {
      {4, kNext, {{0, 0}, {0, 0}, {1, 0}}},
      {3, kPrevious, {{0, 0}, {0, 0}, {0, 1}}},
  };
  for (const Marks& m : kMarks) {
    ASSERT_EQ(SET(IVY_FILE, m.start), 0);
    for (int i = 0; i < 3; ++i) {
      if (i > 0) {
        ASSERT_EQ(m.move == kNext ? NEXT(IVY_FILE) : PREVIOUS(IVY_FILE), 0);
      }
      EXPECT_EQ(EOF_(IVY_FILE), m.after[i][0]) << m.start << " after " << i;
      EXPECT_EQ(BOF(IVY_FILE), m.after[i][1]) << m.start << " after " << i;
    }
  }
  // SET(file, key) past every entry starts at the end.
  clear_dictionary();
  IVY.DESCRIPTION = "zebra";
  ASSERT_EQ(SET(IVY_FILE, IVY_DESCKEY), 0);
  EXPECT_EQ(EOF_(IVY_FILE), 1);
  EXPECT_EQ(SET(IVY_FILE, CUS_CUSNOKEY), kRecordNotFound);
  // A record added after the sequence ran out is read by its next step; a deleted one is passed over.
  ASSERT_EQ(SET(IVY_FILE), 0);
  while (NEXT(IVY_FILE) == 0) {}
  // The deleted records 5 and 2 are reused first, the last deleted first.
  for (int32_t expected : {5, 2, 7}) {
    ASSERT_EQ(add_to(IVY_FILE, expected + 10, "lime"), 0);
    ASSERT_EQ(POINTER(IVY_FILE), expected);
  }
  expect_walk(IVY_FILE, {{kNext, 7}, {kPrevious, 6}}, "after the end");
  ASSERT_EQ(GET(IVY_FILE, 5), 0);
  ASSERT_EQ(DELETE(IVY_FILE), 0);
  expect_walk(IVY_FILE, {{kPrevious, 4}, {kPrevious, 3}, {kPrevious, 2}}, "over a deleted record");

  // More records than one fetch brings, every fifth deleted.
  std::vector<int32_t> live;
  for (int32_t n = 8; n <= 160; ++n) ASSERT_EQ(add_to(IVY_FILE, n + 10, "many"), 0) << ERROR();
  for (int32_t n = 1; n <= 160; ++n) {
    if (n % 5 == 0 && GET(IVY_FILE, n) == 0) ASSERT_EQ(DELETE(IVY_FILE), 0) << n;
    else if (GET(IVY_FILE, n) == 0) live.push_back(n);
  }
  ASSERT_EQ(static_cast<int32_t>(live.size()), RECORDS(IVY_FILE));
  EXPECT_EQ(walked_in_record_order(IVY_FILE, +1), live);
  EXPECT_EQ(walked_in_record_order(IVY_FILE, -1), std::vector<int32_t>(live.rbegin(), live.rend()));
  EXPECT_EQ(ERRORCODE(), kRecordNotAvailable);
  EXPECT_EQ(BOF(IVY_FILE), 1);
}

TEST_P(BothDriversTest, SetKeyPositionResetKeyAndSkipStartAndMoveKeySequences) {
  if (IsSkipped()) return;
  ASSERT_EQ(CREATE(IVY_FILE), 0) << ERROR();
  ASSERT_EQ(OPEN(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(SKIP(IVY_FILE, 1), kRecordNotAvailable);  // no SET yet
  const char* const kDescriptions[] = {"caf\x82", "Apple", "", "apple", "b\x81", "APPLE", "zebra"};
  for (int32_t i = 1; i <= 140; ++i) ASSERT_EQ(add_to(IVY_FILE, i, kDescriptions[i % 7]), 0) << ERROR();
  const std::vector<int32_t> order = by_position(IVY_DESCKEY);
  const auto at = [&](size_t p) { return order[p - 1]; };
  const int32_t last = static_cast<int32_t>(order.size());
  ASSERT_EQ(last, 120);
  // SET(key, position): from that entry (0 and below from the first); beyond the last, NEXT runs
  // out and PREVIOUS starts at the last.
  struct Case {
    int32_t position;
    std::vector<Walk> walk;
  };
  const Case kCases[] = {
      {1, {{kNext, at(1)}, {kNext, at(2)}}},
      {0, {{kNext, at(1)}, {kPrevious, 0}}},
      {-4, {{kPrevious, at(1)}, {kPrevious, 0}}},
      {70, {{kNext, at(70)}, {kNext, at(71)}, {kPrevious, at(70)}}},
      {70, {{kPrevious, at(70)}, {kPrevious, at(69)}}},
      {last, {{kNext, at(120)}, {kNext, 0}}},
      {last + 1, {{kNext, 0}, {kPrevious, 0}}},
      {last + 1, {{kPrevious, at(120)}, {kPrevious, at(119)}}},
  };
  for (const Case& c : kCases) {
    ASSERT_EQ(SET(IVY_DESCKEY, c.position), 0);
    expect_walk(IVY_FILE, c.walk, "position " + std::to_string(c.position));
  }
  EXPECT_EQ(SET(CUS_CUSNOKEY, 1), kFileNotOpen);
  // RESET(key) from POSITION(key): the entry of the record read, both ways; a text cut short is
  // taken with zero bytes after it (before every entry of its value).
  for (size_t p : {size_t{1}, size_t{64}, size_t{65}, size_t{120}}) {
    ASSERT_EQ(GET(IVY_DESCKEY, static_cast<int32_t>(p)), 0);
    std::string position = POSITION(IVY_DESCKEY);
    ASSERT_EQ(RESET(IVY_DESCKEY, position), 0);
    expect_walk(IVY_FILE, {{kNext, at(p)}, {kNext, p < 120 ? at(p + 1) : 0}}, "reset " + std::to_string(p));
    ASSERT_EQ(RESET(IVY_DESCKEY, position), 0);
    expect_walk(IVY_FILE, {{kPrevious, at(p)}, {kPrevious, p > 1 ? at(p - 1) : 0}}, "reset " + std::to_string(p));
  }
  ASSERT_EQ(GET(IVY_DESCKEY, 40), 0);
  std::string cut = POSITION(IVY_DESCKEY);
  cut[0] = cut[1] = cut[2] = cut[3] = '\0';
  cut.resize(4 + 5);
  ASSERT_EQ(RESET(IVY_DESCKEY, cut), 0);
  ASSERT_EQ(NEXT(IVY_FILE), 0);
  EXPECT_EQ(POINTER(IVY_DESCKEY) <= 40, true);
  EXPECT_EQ(current_description().size(), 5u);

  // SKIP: the steps of NEXT (PREVIOUS) without reading, the current record kept.
  ASSERT_EQ(GET(IVY_FILE, 7), 0);
  ASSERT_EQ(SET(IVY_DESCKEY), 0);
  EXPECT_EQ(SKIP(IVY_FILE, 3), 0);
  EXPECT_EQ(POINTER(IVY_FILE), 7);
  EXPECT_EQ(IVY.ITEM_NO, 7);
  expect_walk(IVY_FILE, {{kNext, at(4)}}, "skip 3");
  EXPECT_EQ(SKIP(IVY_FILE, -2), 0);
  expect_walk(IVY_FILE, {{kPrevious, at(1)}}, "skip -2");
  EXPECT_EQ(SKIP(IVY_FILE, 0), 0);
  expect_walk(IVY_FILE, {{kNext, at(2)}}, "skip 0");
  EXPECT_EQ(SKIP(IVY_FILE, 200), kRecordNotAvailable);
  EXPECT_EQ(ERRORCODE(), kRecordNotAvailable);
  EXPECT_EQ(EOF_(IVY_FILE), 1);
  // In record order likewise, over deleted records.
  ASSERT_EQ(GET(IVY_FILE, 3), 0);
  ASSERT_EQ(DELETE(IVY_FILE), 0);
  ASSERT_EQ(SET(IVY_FILE), 0);
  EXPECT_EQ(SKIP(IVY_FILE, 2), 0);
  expect_walk(IVY_FILE, {{kNext, 4}}, "record order skip 2");
  EXPECT_EQ(SKIP(IVY_FILE, -1), 0);
  expect_walk(IVY_FILE, {{kPrevious, 1}, {kPrevious, 0}}, "record order skip -1");
  EXPECT_EQ(SKIP(IVY_FILE, 500), kRecordNotAvailable);
  EXPECT_EQ(EOF_(IVY_FILE), 1);
}

TEST_P(BothDriversTest, PositionPointerAndDuplicateDescribeTheCurrentRecordAsItWasRead) {
  if (IsSkipped()) return;
  ASSERT_EQ(CREATE(IVY_FILE), 0) << ERROR();
  ASSERT_EQ(OPEN(IVY_FILE), 0) << ERROR();
  // No current record: every answer empty or 0.
  EXPECT_EQ(POSITION(IVY_FILE), "");
  EXPECT_EQ(POSITION(IVY_DESCKEY), "");
  EXPECT_EQ(POINTER(IVY_DESCKEY), 0);
  const char* const kFruit[] = {"pear", "apple", "Apple", "fig", ""};
  int32_t n = 0;
  for (const char* d : kFruit) ASSERT_EQ(add_to(IVY_FILE, ++n, d), 0) << ERROR();
  ASSERT_EQ(add_to(IVY_FILE, 0, "kiwi"), 0);  // record 6: no entry in the item key
  // POSITION(key): the record number from its lowest byte, then the key bytes; POINTER(key) the
  // entry's place in the key.
  struct Case {
    int32_t record;
    KeyDescriptor* key;
    int32_t pointer;  // 0: no entry in the key
  };
  const Case kCases[] = {
      {2, &IVY_DESCKEY, 1}, {3, &IVY_DESCKEY, 2}, {6, &IVY_DESCKEY, 4}, {1, &IVY_DESCKEY, 5},
      {5, &IVY_DESCKEY, 0}, {4, &IVY_ITEMKEY, 4}, {6, &IVY_ITEMKEY, 0},
  };
  for (const Case& c : kCases) {
    ASSERT_EQ(GET(IVY_FILE, c.record), 0);
    std::string position = POSITION(*c.key);
    EXPECT_EQ(POINTER(*c.key), c.pointer) << c.record;
    if (c.pointer == 0) {
      EXPECT_EQ(position, "") << c.record;
      continue;
    }
    ASSERT_GT(position.size(), 4u) << c.record;
    EXPECT_EQ(position.substr(0, 4), position_of_record(static_cast<uint32_t>(c.record)));
    EXPECT_EQ(std::string(position_view(*c.key)), position) << c.record;  // as a list reads it
    // The same entry, whichever way the record was read.
    ASSERT_EQ(GET(*c.key, c.pointer), 0);
    EXPECT_EQ(POSITION(*c.key), position) << c.record;
  }
  EXPECT_EQ(POSITION(CUS_CUSNOKEY), "");  // a key of a file that is not open
  EXPECT_EQ(POINTER(CUS_CUSNOKEY), kFileNotOpen);
  // Case-blind: "apple" and "Apple" have one key value in the description key.
  ASSERT_EQ(GET(IVY_FILE, 2), 0);
  const std::string apple = POSITION(IVY_DESCKEY);
  ASSERT_EQ(GET(IVY_FILE, 3), 0);
  EXPECT_EQ(POSITION(IVY_DESCKEY).substr(4), apple.substr(4));
  // The buffer changed without PUT leaves the position as read; PUT moves it.
  IVY.DESCRIPTION = "zebra";
  EXPECT_EQ(POSITION(IVY_DESCKEY), POSITION(IVY_DESCKEY).substr(0, 4) + apple.substr(4));
  EXPECT_EQ(POINTER(IVY_DESCKEY), 2);
  ASSERT_EQ(PUT(IVY_FILE), 0) << ERROR();
  EXPECT_NE(POSITION(IVY_DESCKEY).substr(4), apple.substr(4));
  EXPECT_EQ(POINTER(IVY_DESCKEY), 5);
  ASSERT_EQ(DELETE(IVY_FILE), 0);
  EXPECT_EQ(POSITION(IVY_FILE), "");
  EXPECT_EQ(POSITION(IVY_ITEMKEY), "");

  // DUPLICATE: 40 for a value that another record holds in a key without duplicates; the current
  // record's own value, a key with duplicates and an optional key without entry are none.
  struct Duplicate {
    int32_t current;  // 0: none
    int32_t item_no;  // put into the buffer
    int by_item_key, by_description_key, by_file;
  };
  const Duplicate kDuplicates[] = {
      {0, 2, kCreatesDuplicateKey, 0, kCreatesDuplicateKey},
      {0, 9, 0, 0, 0},
      {0, 0, 0, 0, 0},
      {2, 2, 0, 0, 0},
      {2, 4, kCreatesDuplicateKey, 0, kCreatesDuplicateKey},
      {6, 0, 0, 0, 0},
  };
  for (const Duplicate& d : kDuplicates) {
    if (d.current != 0) ASSERT_EQ(GET(IVY_FILE, d.current), 0);
    else GET(IVY_FILE, 0);  // drops the current record
    IVY.ITEM_NO = d.item_no;
    IVY.DESCRIPTION = "fig";
    EXPECT_EQ(DUPLICATE(IVY_ITEMKEY), d.by_item_key) << d.current << "/" << d.item_no;
    EXPECT_EQ(DUPLICATE(IVY_DESCKEY), d.by_description_key) << d.current << "/" << d.item_no;
    EXPECT_EQ(DUPLICATE(IVY_FILE), d.by_file) << d.current << "/" << d.item_no;
  }
  EXPECT_EQ(DUPLICATE(CUS_CUSNOKEY), kFileNotOpen);
}

TEST_P(BothDriversTest, NameBytesAndAppend) {
  if (IsSkipped()) return;
  EXPECT_EQ(NAME(IVY_FILE), "IVY");  // closed: the declared name
  ASSERT_EQ(CREATE(IVY_FILE), 0) << ERROR();
  ASSERT_EQ(OPEN(IVY_FILE), 0) << ERROR();
  EXPECT_NE(NAME(IVY_FILE).find("IVY"), std::string::npos);
  ASSERT_EQ(add_to(IVY_FILE, 1, "apple"), 0);
  EXPECT_EQ(BYTES(IVY_FILE), static_cast<int32_t>(sizeof(IvyRecord)));
  clear_dictionary();
  IVY.ITEM_NO = 2;
  IVY.DESCRIPTION = "pear";
  EXPECT_EQ(APPEND(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(POINTER(IVY_FILE), 2);
  EXPECT_EQ(RECORDS(IVY_FILE), 2);
  ASSERT_EQ(BUILD(IVY_FILE), 0) << ERROR();  // the keys of appended records are built
  clear_dictionary();
  IVY.ITEM_NO = 2;
  ASSERT_EQ(GET(IVY_ITEMKEY), 0) << ERROR();
  EXPECT_EQ(current_description(), "pear");
}

// The items of the file in record order: record number and description.
std::vector<std::pair<int32_t, std::string>> items_in_record_order(FileDescriptor& file) {
  std::vector<std::pair<int32_t, std::string>> out;
  if (SET(file) != 0) return {};
  while (NEXT(file) == 0) out.emplace_back(POINTER(file), std::string(IVY.DESCRIPTION.trimmed()));
  return out;
}

TEST_P(BothDriversTest, EmptyPackAndBuildGiveTheRecordFilesNumbersAndKeys) {
  if (IsSkipped()) return;
  ASSERT_EQ(CREATE(IVY_FILE), 0) << ERROR();
  ASSERT_EQ(OPEN(IVY_FILE), 0) << ERROR();
  const char* const kNames[] = {"pear", "apple", "fig", "plum", "kiwi", "date", "Apple"};
  for (int32_t n = 1; n <= 7; ++n) ASSERT_EQ(add_to(IVY_FILE, n, kNames[n - 1]), 0) << ERROR();
  for (int32_t n : {5, 2, 7}) {
    ASSERT_EQ(GET(IVY_FILE, n), 0);
    ASSERT_EQ(DELETE(IVY_FILE), 0) << ERROR();
  }
  // PACK: the records numbered again in their order, the keys with them, the numbering and the
  // deleted records' reuse started again.
  ASSERT_EQ(SET(IVY_DESCKEY), 0);
  ASSERT_EQ(NEXT(IVY_FILE), 0);
  ASSERT_EQ(PACK(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(POINTER(IVY_FILE), 0);
  EXPECT_EQ(items_in_record_order(IVY_FILE),
            (std::vector<std::pair<int32_t, std::string>>{{1, "pear"}, {2, "fig"}, {3, "plum"}, {4, "date"}}));
  EXPECT_EQ(by_position(IVY_DESCKEY), (std::vector<int32_t>{4, 2, 1, 3}));
  clear_dictionary();
  IVY.ITEM_NO = 4;
  ASSERT_EQ(GET(IVY_ITEMKEY), 0) << ERROR();
  EXPECT_EQ(POINTER(IVY_FILE), 3);
  EXPECT_EQ(add_to(IVY_FILE, 8, "lime"), 0);
  EXPECT_EQ(POINTER(IVY_FILE), 5);
  ASSERT_EQ(PACK(IVY_FILE), 0) << ERROR();  // nothing deleted: nothing moves
  EXPECT_EQ(by_position(IVY_ITEMKEY), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  // BUILD keeps every record and key; of a key of another file 38.
  ASSERT_EQ(BUILD(IVY_FILE), 0) << ERROR();
  ASSERT_EQ(BUILD(IVY_DESCKEY), 0) << ERROR();
  EXPECT_EQ(RECORDS(IVY_FILE), 5);
  EXPECT_EQ(by_position(IVY_DESCKEY), (std::vector<int32_t>{4, 2, 5, 1, 3}));
  EXPECT_EQ(file_driver(kOpBuildKey, &IVY_FILE, &CUS_CUSNOKEY), kInvalidKeyFile);
  // EMPTY: no record, and the numbering from 1.
  ASSERT_EQ(EMPTY(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(RECORDS(IVY_FILE), 0);
  EXPECT_EQ(RECORDS(IVY_DESCKEY), 0);
  // In record order an empty file has both marks and nothing to read.
  ASSERT_EQ(SET(IVY_FILE), 0);
  EXPECT_EQ(EOF_(IVY_FILE), 1);
  EXPECT_EQ(BOF(IVY_FILE), 1);
  EXPECT_EQ(NEXT(IVY_FILE), kRecordNotAvailable);
  EXPECT_EQ(add_to(IVY_FILE, 8, "lime"), 0);
  EXPECT_EQ(POINTER(IVY_FILE), 1);
  CLOSE(IVY_FILE);
  // A closed file is opened for its BUILD; a shared one needs the file to itself; one open for
  // reading is not changed.
  ASSERT_EQ(BUILD(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(IVY_FILE.control_block, nullptr);
  ASSERT_EQ(SHARE(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(EMPTY(IVY_FILE), kExclusiveAccessRequired);
  EXPECT_EQ(PACK(IVY_FILE), kExclusiveAccessRequired);
  EXPECT_EQ(BUILD(IVY_FILE), kExclusiveAccessRequired);
  EXPECT_EQ(ERRORCODE(), kExclusiveAccessRequired);
  CLOSE(IVY_FILE);
  ASSERT_EQ(OPEN(IVY_FILE, 0x20), 0) << ERROR();
  EXPECT_EQ(EMPTY(IVY_FILE), kAccessDenied);
  EXPECT_EQ(PACK(IVY_FILE), kAccessDenied);
  EXPECT_EQ(BUILD(IVY_FILE), kAccessDenied);
  EXPECT_EQ(RECORDS(IVY_FILE), 1);
  CLOSE(IVY_FILE);
  FileDescriptor never = renamed(IVY_FILE, "IVX");
  EXPECT_EQ(BUILD(never), kFileNotFound);
}

TEST_P(BothDriversTest, CopyRenameAndRemoveOfAClosedFile) {
  if (IsSkipped()) return;
  ASSERT_EQ(CREATE(IVY_FILE), 0) << ERROR();
  ASSERT_EQ(OPEN(IVY_FILE), 0) << ERROR();
  for (int32_t n = 1; n <= 3; ++n) ASSERT_EQ(add_to(IVY_FILE, n, "item"), 0) << ERROR();
  ASSERT_EQ(GET(IVY_FILE, 2), 0);
  ASSERT_EQ(DELETE(IVY_FILE), 0);
  // Every one of them needs the file closed.
  EXPECT_EQ(COPY(IVY_FILE, "IVYCOPY"), kFileAlreadyOpen);
  EXPECT_EQ(RENAME(IVY_FILE, "IVYNEW"), kFileAlreadyOpen);
  EXPECT_EQ(REMOVE(IVY_FILE), kFileAlreadyOpen);
  CLOSE(IVY_FILE);
  FileDescriptor copy = renamed(IVY_FILE, "IVYCOPY"), moved = renamed(IVY_FILE, "IVYNEW"),
                 never = renamed(IVY_FILE, "IVX");
  // COPY: a file of its own, with the records, their numbers and the reuse of the deleted one.
  ASSERT_EQ(COPY(IVY_FILE, "IVYCOPY"), 0) << ERROR();
  ASSERT_EQ(OPEN(copy), 0) << ERROR();
  EXPECT_EQ(RECORDS(copy), 2);
  EXPECT_EQ(by_position(IVY_ITEMKEY), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(add_to(copy, 4, "new"), 0);
  EXPECT_EQ(POINTER(copy), 2);
  CLOSE(copy);
  ASSERT_EQ(OPEN(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(RECORDS(IVY_FILE), 2);  // the original unchanged
  CLOSE(IVY_FILE);
  // A name without a file name, and the file's own name.
  EXPECT_EQ(COPY(IVY_FILE, ""), kCopyDosErrorBase + kPathNotFound);
  EXPECT_EQ(RENAME(IVY_FILE, ""), kCopyDosErrorBase + kPathNotFound);
  EXPECT_EQ(COPY(IVY_FILE, "IVY"), kCopyDosErrorBase + kAccessDenied);
  EXPECT_EQ(RENAME(IVY_FILE, "IVY"), kCopyDosErrorBase + kAccessDenied);
  // A copy over a file that exists replaces it.
  ASSERT_EQ(COPY(IVY_FILE, "IVYCOPY"), 0) << ERROR();
  ASSERT_EQ(OPEN(copy), 0) << ERROR();
  EXPECT_EQ(RECORDS(copy), 2);
  CLOSE(copy);
  // RENAME: the file under its new name only; not over a file that exists.
  EXPECT_EQ(RENAME(IVY_FILE, "IVYCOPY"), kCopyDosErrorBase + 5);
  EXPECT_EQ(ERRORCODE(), kCopyDosErrorBase + 5);
  ASSERT_EQ(RENAME(IVY_FILE, "IVYNEW"), 0) << ERROR();
  EXPECT_EQ(OPEN(IVY_FILE), kFileNotFound);
  ASSERT_EQ(OPEN(moved), 0) << ERROR();
  EXPECT_EQ(RECORDS(moved), 2);
  CLOSE(moved);
  // The old name is free again: CREATE makes a new, empty file there.
  ASSERT_EQ(CREATE(IVY_FILE), 0) << ERROR();
  ASSERT_EQ(OPEN(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(RECORDS(IVY_FILE), 0);
  CLOSE(IVY_FILE);
  // REMOVE: the file is gone.
  ASSERT_EQ(REMOVE(moved), 0) << ERROR();
  EXPECT_EQ(OPEN(moved), kFileNotFound);
  // A file that does not exist.
  EXPECT_EQ(COPY(never, "IVYCOPY"), kCopyDosErrorBase + kFileNotFound);
  EXPECT_EQ(RENAME(never, "IVYOTHER"), kCopyDosErrorBase + kFileNotFound);
  EXPECT_EQ(REMOVE(never), kFileNotFound);
  EXPECT_EQ(ERRORCODE(), kFileNotFound);
}

// Another program on the same files: a child process with opens (and, on the database, a
// connection) of its own, which runs in steps, each one started by the parent and answered with
// one byte (an error code, or 0).
class OtherProgram {
 public:
  // Forks; the child makes itself another program and runs `body`, then exits with 0.
  template <class Body>
  OtherProgram(const std::string& connection, Body body) {
    if (pipe(to_child_) != 0 || pipe(to_parent_) != 0) return;
    pid_ = fork();
    if (pid_ != 0) return;
    for (FileDescriptor* f : all_files()) f->control_block = nullptr;  // the parent's opens stay its own
    std::string error;
    if (!connection.empty() && !pgsql::pg_driver_connect(connection, {"INV:INVOICE_DATE"}, &error)) _exit(3);
    body(*this);
    _exit(0);
  }
  // Child side: waits for the parent, answers it.
  void await() {
    char c;
    if (read(to_child_[0], &c, 1) != 1) _exit(4);
  }
  void answer(int code) {
    char c = static_cast<char>(code);
    if (write(to_parent_[1], &c, 1) != 1) _exit(5);
  }
  // Parent side: lets the child go on, reads its answer (-1 when it is gone).
  void go() {
    char c = 'g';
    ASSERT_EQ(write(to_child_[1], &c, 1), 1);
  }
  int answer_of() {
    char c;
    return read(to_parent_[0], &c, 1) == 1 ? static_cast<unsigned char>(c) : -1;
  }
  int exit_code() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ~OtherProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  int to_child_[2] = {-1, -1}, to_parent_[2] = {-1, -1};
  pid_t pid_ = -1;
};

constexpr int16_t kSharedOpen = 0x42;

// The connection another program of the test makes: none for the record files.
#define OTHER_CONNECTION (GetParam() == Driver::kDatabase ? connection() : std::string())

TEST_P(BothDriversTest, ARecordHeldByAnotherProgramIsReadButNotChangedOrHeld) {
  if (IsSkipped()) return;
  ASSERT_EQ(CREATE(IVY_FILE), 0) << ERROR();
  ASSERT_EQ(OPEN(IVY_FILE, kSharedOpen), 0) << ERROR();
  for (int32_t n = 1; n <= 2; ++n) ASSERT_EQ(add_to(IVY_FILE, n, "item"), 0) << ERROR();
  OtherProgram other(OTHER_CONNECTION, [](OtherProgram& p) {
    p.answer(OPEN(IVY_FILE, kSharedOpen) != 0 || HOLD(IVY_FILE) != 0 ? 1 : GET(IVY_FILE, 1));
    p.await();
    CLOSE(IVY_FILE);  // releases the hold
    p.answer(0);
    p.await();
    if (OPEN(IVY_FILE, kSharedOpen) != 0) _exit(6);
    HOLD(IVY_FILE, 2);
    p.answer(GET(IVY_FILE, 1));  // held by the parent now
    HOLD(IVY_FILE, 2);
    p.answer(GET(IVY_FILE, 2));  // released by the parent's read of record 1
    p.await();
    HOLD(IVY_FILE, 2);
    p.answer(GET(IVY_FILE, 1));  // the parent's PUT ended its hold
    RELEASE(IVY_FILE);
  });
  ASSERT_EQ(other.answer_of(), 0) << "the other program holds record 1";
  ASSERT_EQ(GET(IVY_FILE, 1), 0);  // a read without a hold takes it as it is
  IVY.MARK_UP = 9;
  EXPECT_EQ(PUT(IVY_FILE), kRecordNotAvailable);
  EXPECT_EQ(DELETE(IVY_FILE), kRecordNotAvailable);
  EXPECT_EQ(HOLD(IVY_FILE, 2), 0);
  EXPECT_EQ(GET(IVY_FILE, 1), kRecordIsAlreadyHeld);
  EXPECT_EQ(ERROR(), "Record Is Already Held");
  EXPECT_EQ(POINTER(IVY_FILE), 0);  // the failed read dropped the current record
  HOLD(IVY_FILE, 2);
  EXPECT_EQ(GET(IVY_FILE, 2), 0) << "another record is free";
  other.go();
  ASSERT_EQ(other.answer_of(), 0);
  HOLD(IVY_FILE);
  ASSERT_EQ(GET(IVY_FILE, 1), 0) << ERROR();
  other.go();
  EXPECT_EQ(other.answer_of(), kRecordIsAlreadyHeld);
  EXPECT_EQ(other.answer_of(), 0);
  IVY.MARK_UP = 7;
  ASSERT_EQ(PUT(IVY_FILE), 0) << ERROR();  // PUT ends its own hold
  other.go();
  EXPECT_EQ(other.answer_of(), 0);
  EXPECT_EQ(other.exit_code(), 0);
  ASSERT_EQ(GET(IVY_FILE, 1), 0);
  EXPECT_EQ(IVY.MARK_UP, 7);
  EXPECT_EQ(RECORDS(IVY_FILE), 2);
}

TEST_P(BothDriversTest, ALockOfAnotherProgramRefusesLockAndHoldsChangesUntilUnlock) {
  if (IsSkipped()) return;
  ASSERT_EQ(CREATE(IVY_FILE), 0) << ERROR();
  ASSERT_EQ(CREATE(CUS_FILE), 0) << ERROR();
  // A file that this program shares with none is locked without effect.
  ASSERT_EQ(OPEN(CUS_FILE), 0) << ERROR();
  EXPECT_EQ(LOCK(CUS_FILE), 0);
  EXPECT_EQ(LOCK(CUS_FILE), 0);
  EXPECT_EQ(UNLOCK(CUS_FILE), 0);
  ASSERT_EQ(OPEN(IVY_FILE, kSharedOpen), 0) << ERROR();
  ASSERT_EQ(add_to(IVY_FILE, 1, "first"), 0) << ERROR();
  OtherProgram other(OTHER_CONNECTION, [](OtherProgram& p) {
    if (OPEN(IVY_FILE, kSharedOpen) != 0) _exit(6);
    p.answer(LOCK(IVY_FILE));
    p.answer(LOCK(IVY_FILE));  // locked by this program already
    p.await();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    p.answer(add_to(IVY_FILE, 2, "while locked"));
    p.answer(UNLOCK(IVY_FILE));
  });
  ASSERT_EQ(other.answer_of(), 0);
  EXPECT_EQ(other.answer_of(), kFileIsAlreadyLocked);
  EXPECT_EQ(LOCK(IVY_FILE, 3), kFileIsAlreadyLocked);
  EXPECT_EQ(ERROR(), "File Is Already Locked");
  other.go();
  // The change waits for the UNLOCK: the other program's record, added meanwhile, comes first.
  EXPECT_EQ(add_to(IVY_FILE, 3, "after the lock"), 0) << ERROR();
  EXPECT_EQ(POINTER(IVY_FILE), 3);
  EXPECT_EQ(other.answer_of(), 0);
  EXPECT_EQ(other.answer_of(), 0);
  EXPECT_EQ(other.exit_code(), 0);
  ASSERT_EQ(GET(IVY_FILE, 2), 0);
  EXPECT_EQ(IVY.ITEM_NO, 2);
  EXPECT_EQ(LOCK(IVY_FILE, 3), 0) << ERROR();
  EXPECT_EQ(LOCK(IVY_FILE), kFileIsAlreadyLocked);
  EXPECT_EQ(UNLOCK(IVY_FILE), 0);
  EXPECT_EQ(LOCK(IVY_FILE), 0) << "the UNLOCK freed it";
  CLOSE(IVY_FILE);  // and CLOSE frees it again
  OtherProgram after(OTHER_CONNECTION, [](OtherProgram& p) {
    p.answer(OPEN(IVY_FILE, kSharedOpen) != 0 ? 1 : LOCK(IVY_FILE, 3));
  });
  EXPECT_EQ(after.answer_of(), 0);
  EXPECT_EQ(after.exit_code(), 0);
}

std::string description_of(int32_t n) {
  if (GET(IVY_FILE, n) != 0) return "(none)";
  return std::string(IVY.DESCRIPTION.trimmed());
}

struct TransactionCase {
  const char* what;
  uint16_t end;                // COMMIT or ROLLBACK
  int32_t items, customers;    // records after it
  const char* first, *second;  // the descriptions of records 1 and 2 after it
};

TEST_P(BothDriversTest, ALogoutIsOneTransactionOverItsFilesKeptOrUndoneWhole) {
  if (IsSkipped()) return;
  const TransactionCase cases[] = {
      {"COMMIT keeps every change", kOpCommit, 2, 1, "changed", "(none)"},
      {"ROLLBACK undoes every change", kOpRollback, 2, 0, "apple", "pear"},
  };
  for (const TransactionCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(CREATE(IVY_FILE), 0) << ERROR();
    ASSERT_EQ(CREATE(CUS_FILE), 0) << ERROR();
    ASSERT_EQ(OPEN(IVY_FILE), 0) << ERROR();
    ASSERT_EQ(OPEN(CUS_FILE), 0) << ERROR();
    ASSERT_EQ(add_to(IVY_FILE, 1, "apple"), 0);
    ASSERT_EQ(add_to(IVY_FILE, 2, "pear"), 0);
    // Without a transaction both end nothing and succeed.
    EXPECT_EQ(COMMIT(IVY_FILE), 0);
    EXPECT_EQ(ROLLBACK(IVY_FILE), 0);
    ASSERT_EQ(LOGOUT(IVY_FILE), 0) << ERROR();
    ASSERT_EQ(LOGOUT(CUS_FILE), 0) << ERROR();
    EXPECT_EQ(LOGOUT(IVY_FILE), 0) << "joined again";
    EXPECT_EQ(BULK(IVY_FILE), kLogoutAlreadyActive);
    ASSERT_EQ(add_to(IVY_FILE, 3, "new"), 0) << ERROR();
    // A refused change is undone alone: the transaction goes on.
    EXPECT_EQ(add_to(IVY_FILE, 3, "again"), kCreatesDuplicateKey);
    clear_dictionary();
    CUS.CUSTOMER_NO = 1;
    CUS.NAME = "Quayside";
    ASSERT_EQ(ADD(CUS_FILE), 0) << ERROR();
    ASSERT_EQ(GET(IVY_FILE, 1), 0);
    IVY.DESCRIPTION = "changed";
    ASSERT_EQ(PUT(IVY_FILE), 0) << ERROR();
    ASSERT_EQ(GET(IVY_FILE, 2), 0);
    ASSERT_EQ(DELETE(IVY_FILE), 0) << ERROR();
    EXPECT_EQ(RECORDS(IVY_FILE), 2) << "the transaction sees its own changes";
    ASSERT_EQ(GET(IVY_FILE, 1), 0);
    ASSERT_EQ(file_driver(c.end, &IVY_FILE), 0) << ERROR();
    EXPECT_EQ(PUT(IVY_FILE), c.end == kOpRollback ? kRecordNotAvailable : 0)
        << "a rollback leaves no current record";
    EXPECT_EQ(RECORDS(IVY_FILE), c.items);
    EXPECT_EQ(RECORDS(CUS_FILE), c.customers);
    EXPECT_EQ(description_of(1), c.first);
    EXPECT_EQ(description_of(2), c.second);
    // The next transaction starts afresh.
    ASSERT_EQ(LOGOUT(IVY_FILE), 0) << ERROR();
    ASSERT_EQ(add_to(IVY_FILE, 9, "next"), 0) << ERROR();
    ASSERT_EQ(COMMIT(IVY_FILE), 0) << ERROR();
    EXPECT_EQ(RECORDS(IVY_FILE), c.items + 1);
    CLOSE(IVY_FILE);
    CLOSE(CUS_FILE);
  }
}

TEST_P(BothDriversTest, StreamBulkAndFlushChangeNothingThatTheProgramSees) {
  if (IsSkipped()) return;
  ASSERT_EQ(CREATE(IVY_FILE), 0) << ERROR();
  ASSERT_EQ(OPEN(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(STREAM(IVY_FILE), 0);
  for (int32_t n = 1; n <= 3; ++n) ASSERT_EQ(add_to(IVY_FILE, n, "streamed"), 0) << ERROR();
  EXPECT_EQ(RECORDS(IVY_FILE), 3);
  if (GetParam() == Driver::kDatabase) {
    EXPECT_EQ(column("SELECT count(*) FROM ivy"), "3") << "seen by others at once";
  }
  EXPECT_EQ(FLUSH(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(BULK(IVY_FILE), 0) << ERROR();
  for (int32_t n = 4; n <= 5; ++n) ASSERT_EQ(add_to(IVY_FILE, n, "bulk"), 0) << ERROR();
  EXPECT_EQ(FLUSH(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(RECORDS(IVY_FILE), 5);
  clear_dictionary();
  IVY.ITEM_NO = 4;
  ASSERT_EQ(GET(IVY_ITEMKEY), 0) << ERROR();
  EXPECT_EQ(POINTER(IVY_FILE), 4);
  EXPECT_EQ(FLUSH(IVY_FILE), 0) << "a FLUSH with nothing to flush";
  CLOSE(IVY_FILE);
  // A shared file: STREAM does nothing, BULK is refused.
  ASSERT_EQ(OPEN(IVY_FILE, kSharedOpen), 0) << ERROR();
  EXPECT_EQ(STREAM(IVY_FILE), 0);
  EXPECT_EQ(BULK(IVY_FILE), kExclusiveAccessRequired);
  EXPECT_EQ(ERROR(), "Exclusive Access Required");
  EXPECT_EQ(add_to(IVY_FILE, 6, "shared"), 0) << ERROR();
  EXPECT_EQ(RECORDS(IVY_FILE), 6);
}

INSTANTIATE_TEST_SUITE_P(Drivers, BothDriversTest,
                         ::testing::Values(Driver::kRecordFiles, Driver::kDatabase),
                         [](const ::testing::TestParamInfo<Driver>& info) {
                           return info.param == Driver::kRecordFiles ? "RecordFiles" : "Database";
                         });

}  // namespace
}  // namespace tolveca::testing
