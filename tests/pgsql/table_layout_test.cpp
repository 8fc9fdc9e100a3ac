// The table of a declared file: its columns and types, and indexes that walk each key in exactly
// the record files' order (the record files themselves are the oracle).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/file_control_block.h"
#include "pgsql/table_layout.h"
#include "tests/pgsql/pg_fixture.h"
#include "values/texts.h"

namespace tolveca::testing {
namespace {

using pgsql::TableLayout;

TableLayout layout_of(const FileDescriptor& file, const std::set<std::string>& dates = {}) {
  FileControlBlock fcb;
  build_driver_field_table(fcb, file);
  TableLayout t;
  EXPECT_EQ(pgsql::table_layout(file, fcb.fields, dates, &t), 0);
  return t;
}

std::vector<std::string> columns(const TableLayout& t) {
  std::vector<std::string> out;
  for (const auto& c : t.columns) out.push_back(c.name + " " + c.sql_type);
  return out;
}

TEST(TableLayout, ColumnsHaveTheTypesOfTheirFields) {
  TableLayout ivy = layout_of(IVY_FILE);
  EXPECT_EQ(ivy.table, "ivy");
  EXPECT_EQ(columns(ivy), (std::vector<std::string>{"item_no integer", "description text",
                                                    "cost numeric(9,2)", "mark_up smallint",
                                                    "sell_price numeric(9,2)", "onhand numeric(5,0)"}));
  TableLayout inv = layout_of(INV_FILE, {"INV:INVOICE_DATE"});
  EXPECT_EQ(columns(inv)[2], "invoice_date date");
  EXPECT_EQ(columns(inv)[4], "tax_rate numeric(5,2)");
  EXPECT_EQ(columns(layout_of(INV_FILE))[2], "invoice_date integer");
  EXPECT_EQ(columns(layout_of(ITM_FILE))[2], "quantity smallint");
}

TEST(TableLayout, IndexesCarryTheKeysOptions) {
  TableLayout ivy = layout_of(IVY_FILE);
  ASSERT_EQ(ivy.indexes.size(), 2u);
  const auto& item = ivy.indexes[0];
  EXPECT_EQ(item.name, "ivy_itemkey");
  EXPECT_TRUE(item.unique);
  EXPECT_EQ(item.key_column, "key:itemkey");
  EXPECT_EQ(item.order, (std::vector<std::string>{"\"key:itemkey\""}));
  EXPECT_EQ(item.holds, "\"key:itemkey\" IS NOT NULL");
  const auto& desc = ivy.indexes[1];
  EXPECT_FALSE(desc.unique);
  EXPECT_EQ(desc.order, (std::vector<std::string>{"\"key:desckey\"", "\"record_number\""}));
  EXPECT_EQ(desc.holds, "\"key:desckey\" IS NOT NULL");
  // A key that is not optional holds every row.
  TableLayout fgh = layout_of(FLAG_HEADER_FILE, {"FGH:LAST_UPD"});
  EXPECT_EQ(fgh.indexes[1].holds, "");
  // Another declaration or other keys give another fingerprint; the same gives the same.
  EXPECT_EQ(layout_of(IVY_FILE).fingerprint, ivy.fingerprint);
  EXPECT_NE(layout_of(CUS_FILE).fingerprint, ivy.fingerprint);
  EXPECT_NE(layout_of(INV_FILE, {"INV:INVOICE_DATE"}).fingerprint, layout_of(INV_FILE).fingerprint);
}

// A file of IVY's records with keys of every kind: upper case with duplicates (its part given with
// a minus sign, which the record files do not use), case-sensitive over two parts, and unique and
// optional.
const int16_t kUpDesc[] = {-2};
const int16_t kCased[] = {2, -4};
const int16_t kOptNo[] = {1};
KeyDescriptor TST_UPDESC{"TST:UPDESC", 10, nullptr, kKeyDuplicates | kKeyNoCase, 1, kUpDesc};
KeyDescriptor TST_CASED{"TST:CASED", 9, nullptr, kKeyDuplicates, 2, kCased};
KeyDescriptor TST_OPTNO{"TST:OPTNO", 9, nullptr, kKeyOptional, 1, kOptNo};
KeyDescriptor* const TST_KEYS[] = {&TST_UPDESC, &TST_CASED, &TST_OPTNO};

FileDescriptor tst_file() { return renamed(IVY_FILE, "TST", TST_KEYS, 3); }

struct Row {
  int32_t item_no;
  const char* description;
  int16_t mark_up;
};

// Duplicates in every key, letters differing only in case (upper-half ones too, whose upper case
// the server's upper() does not make: e and E acute, c and C cedilla, a umlaut and A umlaut),
// blanks, and items of number 0 (no entry in the optional key).
const Row kRows[] = {
    {5, "apple", 3},  {0, "Apple", 1},   {9, "BANANA", 2}, {2, "banana", 2}, {7, "apple", 4},
    {0, "", 9},       {1, "Zed", 0},     {4, "apple", 3},  {3, "zed", 1},    {8, "a b", 5},
    {6, "ab", 5},     {10, "Banana", 7},
    {11, "\x82t\x82", 1}, {12, "\x90T\x90", 2}, {13, "\x87" "a", 3}, {14, "\x80" "A", 4}, {15, "\x84", 5},
    {16, "\x8E", 6},  {17, "ETE", 7},  {18, "\xE1", 8},
};

class KeyOrderTest : public PgTest {};

// The record files (SET and NEXT) are the oracle; the database driver stores the same rows by its
// own ADD, and walking each index of its table gives the same record numbers: in byte order, and
// under a collating sequence that puts B before A and the upper-half letters first.
TEST_F(KeyOrderTest, WalkingAnIndexGivesTheRecordFilesOrderOfItsKey) {
  need_database();
  if (IsSkipped()) return;
  std::string sequence;
  for (int c = 128; c <= 254; ++c) sequence.push_back(char(c));
  for (int c = 32; c <= 126; ++c) sequence.push_back(char(c == 'A' ? 'B' : c == 'B' ? 'A' : c));
  FileDescriptor files = tst_file(), database = tst_file();
  struct Restore {
    FileDescriptor& a;
    FileDescriptor& b;
    ~Restore() {
      CLOSE(a), CLOSE(b);
      reset_text_tables();  // an empty sequence sets nothing: byte order comes back only so
    }
  } restore{files, database};
  std::string error;
  ASSERT_TRUE(pgsql::pg_driver_connect(connection(), {}, &error)) << error;
  for (bool ranked : {false, true}) {
    SCOPED_TRACE(ranked ? "collating sequence" : "byte order");
    ASSERT_EQ(set_collating_sequence(ranked ? sequence : ""), ranked);
    CLOSE(files), CLOSE(database);
    ASSERT_EQ(CREATE(files), 0) << ERROR();
    ASSERT_EQ(OPEN(files), 0) << ERROR();
    select_file_driver(&pgsql::pg_file_driver());
    ASSERT_EQ(CREATE(database), 0) << ERROR();
    ASSERT_EQ(OPEN(database), 0) << ERROR();
    select_file_driver(nullptr);
    for (const Row& r : kRows) {
      clear_dictionary();
      IVY.ITEM_NO = r.item_no;
      IVY.DESCRIPTION = r.description;
      IVY.MARK_UP = r.mark_up;
      ASSERT_EQ(ADD(files), 0) << ERROR();
      ASSERT_EQ(ADD(database), 0) << ERROR();
      ASSERT_EQ(POINTER(database), POINTER(files));
    }
    TableLayout t = layout_of(files);
    note_file_keys(files);
    for (size_t k = 0; k < t.indexes.size(); ++k) {
      std::vector<int32_t> engine;
      SET(*TST_KEYS[k]);
      while (NEXT(files) == 0) engine.push_back(POINTER(files));
      const auto& index = t.indexes[k];
      std::string sql = "SELECT record_number FROM tst";
      if (!index.holds.empty()) sql += " WHERE " + index.holds;
      sql += " ORDER BY ";
      for (size_t i = 0; i < index.order.size(); ++i) sql += (i ? ", " : "") + index.order[i];
      pgsql::PgResult r = admin_.run(sql);
      ASSERT_TRUE(r.ok) << r.error;
      std::vector<int32_t> walked;
      for (const auto& row : r.rows) walked.push_back(std::stoi(*row[0]));
      EXPECT_EQ(walked, engine) << index.name;
      EXPECT_FALSE(engine.empty());
    }
  }
}

}  // namespace
}  // namespace tolveca::testing
