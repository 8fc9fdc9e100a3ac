// The database driver behind the dispatcher: CREATE, OPEN, CLOSE and RECORDS through its table,
// the layout refused when it is not the program's, a row changed by another program refused with
// 89, and 80 for what it does not do yet.
#include <gtest/gtest.h>

#include "tests/pgsql/pg_fixture.h"

namespace tolveca::testing {
namespace {

class PgDriverTest : public PgTest {
 protected:
  void connect_driver() {
    need_database();
    if (IsSkipped()) return;
    std::string error;
    ASSERT_TRUE(pgsql::pg_driver_connect(connection(), {"INV:INVOICE_DATE"}, &error)) << error;
    select_file_driver(&pgsql::pg_file_driver());
  }
  std::string value(const std::string& sql) {
    pgsql::PgResult r = admin_.run(sql);
    if (!r.ok || r.rows.empty() || !r.rows[0][0]) return "(" + r.error + ")";
    return *r.rows[0][0];
  }
};

TEST_F(PgDriverTest, CreateMakesTheTableAndOpenFindsIt) {
  connect_driver();
  if (IsSkipped()) return;
  EXPECT_EQ(OPEN(INV_FILE), kFileNotFound);  // no table yet (nor a catalogue)
  ASSERT_EQ(CREATE(INV_FILE), 0) << ERROR();
  EXPECT_EQ(INV_FILE.control_block, nullptr);  // CREATE leaves the file closed
  EXPECT_EQ(value("SELECT string_agg(column_name || ' ' || data_type, ', ' ORDER BY ordinal_position)"
                  " FROM information_schema.columns WHERE table_name = 'inv'"),
            "record_number bigint, row_version bigint, invoice_no integer, customer_no integer, "
            "invoice_date date, sub_total integer, tax_rate numeric, tax_amount integer, comment text, "
            "status text, payment text, key:invnokey bytea, key:invcuskey bytea");
  EXPECT_EQ(value("SELECT count(*) FROM pg_indexes WHERE tablename = 'inv'"), "3");  // and the key
  EXPECT_EQ(value("SELECT indexdef FROM pg_indexes WHERE indexname = 'inv_invnokey'"),
            "CREATE UNIQUE INDEX inv_invnokey ON public.inv USING btree (\"key:invnokey\") WHERE (\"key:invnokey\" IS NOT NULL)");
  ASSERT_EQ(OPEN(INV_FILE), 0) << ERROR();
  EXPECT_EQ(&driver_of(INV_FILE), &pgsql::pg_file_driver());
  EXPECT_EQ(RECORDS(INV_FILE), 0);
  ASSERT_TRUE(admin_.run("INSERT INTO inv (record_number, invoice_no, customer_no, sub_total, tax_rate,"
                         " tax_amount, comment, status, payment, \"key:invcuskey\") VALUES (1, 1, 1, 0, 0, 0, '', '',"
                         " '', '\\x00')")
                  .ok);
  EXPECT_EQ(RECORDS(INV_FILE), 1);
  // A file open on the record files beside it is not disturbed.
  select_file_driver(nullptr);
  ASSERT_EQ(CREATE(IVY_FILE), 0);
  ASSERT_EQ(OPEN(IVY_FILE), 0);
  EXPECT_EQ(&driver_of(IVY_FILE), &record_file_driver());
  CLOSE(INV_FILE);
  EXPECT_EQ(INV_FILE.control_block, nullptr);
}

TEST_F(PgDriverTest, ATableOfAnotherLayoutIsRefusedWith47) {
  connect_driver();
  if (IsSkipped()) return;
  ASSERT_EQ(CREATE(IVY_FILE), 0) << ERROR();
  ASSERT_TRUE(admin_.run("UPDATE tolveca_tables SET fingerprint = '0' WHERE table_name = 'ivy'").ok);
  EXPECT_EQ(OPEN(IVY_FILE), kInvalidRecordDeclaration);
  EXPECT_EQ(ERRORCODE(), kInvalidRecordDeclaration);
  EXPECT_EQ(IVY_FILE.control_block, nullptr);
  // CREATE makes it again with the program's layout; a dropped table is a missing file.
  ASSERT_EQ(CREATE(IVY_FILE), 0) << ERROR();
  ASSERT_EQ(OPEN(IVY_FILE), 0) << ERROR();
  CLOSE(IVY_FILE);
  ASSERT_TRUE(admin_.run("DROP TABLE ivy").ok);
  EXPECT_EQ(OPEN(IVY_FILE), kFileNotFound);
}

TEST_F(PgDriverTest, CreateNeedsTheAttributeAndEveryOperationOfTheRecordFilesIsThere) {
  connect_driver();
  if (IsSkipped()) return;
  FileDescriptor fixed = CUS_FILE;
  fixed.attributes &= static_cast<uint8_t>(~kFileMayBeCreated);
  EXPECT_EQ(CREATE(fixed), kNoCreateAttribute);
  EXPECT_EQ(value("SELECT to_regclass('cus') IS NULL"), "t");
  ASSERT_EQ(CREATE(CUS_FILE), 0) << ERROR();
  ASSERT_EQ(OPEN(CUS_FILE), 0) << ERROR();
  // Every operation the record files do, the database does too (the record files' gaps between
  // opcodes share the entry of opcode 0, which does nothing).
  const FileDriverTable& files = record_file_driver();
  for (size_t op = 1; op < kOpcodeCount; ++op) {
    if (files.operations[op] == files.operations[kOpNone]) continue;
    EXPECT_NE(pgsql::pg_file_driver().operations[op], nullptr) << "opcode " << op;
  }
}

TEST_F(PgDriverTest, ARowChangedOrDeletedByAnotherProgramSinceItWasReadGives89) {
  connect_driver();
  if (IsSkipped()) return;
  ASSERT_EQ(CREATE(IVY_FILE), 0) << ERROR();
  ASSERT_EQ(OPEN(IVY_FILE), 0) << ERROR();
  for (int32_t n = 1; n <= 2; ++n) {
    clear_dictionary();
    IVY.ITEM_NO = n;
    IVY.DESCRIPTION = "mine";
    ASSERT_EQ(ADD(IVY_FILE), 0) << ERROR();
  }
  ASSERT_EQ(GET(IVY_FILE, 1), 0);
  const int64_t added = std::stoll(value("SELECT row_version FROM ivy WHERE record_number = 1"));
  ASSERT_TRUE(admin_.run("UPDATE ivy SET description = 'theirs', row_version = row_version + 1"
                         " WHERE record_number = 1").ok);
  IVY.DESCRIPTION = "mine again";
  EXPECT_EQ(PUT(IVY_FILE), kRecordChangedByAnotherStation);
  EXPECT_EQ(DELETE(IVY_FILE), kRecordChangedByAnotherStation);
  EXPECT_EQ(value("SELECT description FROM ivy WHERE record_number = 1"), "theirs");
  // Read again, the change goes through and counts the version up.
  ASSERT_EQ(GET(IVY_FILE, 1), 0);
  IVY.DESCRIPTION = "mine again";
  EXPECT_EQ(PUT(IVY_FILE), 0) << ERROR();
  EXPECT_EQ(value("SELECT description || ' ' || row_version FROM ivy WHERE record_number = 1"),
            "mine again " + std::to_string(added + 2));
  ASSERT_EQ(GET(IVY_FILE, 2), 0);
  ASSERT_TRUE(admin_.run("DELETE FROM ivy WHERE record_number = 2").ok);
  EXPECT_EQ(PUT(IVY_FILE), kRecordChangedByAnotherStation);
  EXPECT_EQ(DELETE(IVY_FILE), kRecordChangedByAnotherStation);
}

TEST_F(PgDriverTest, BuildMakesTheKeyColumnsAgainFromWhatAnotherProgramWrote) {
  connect_driver();
  if (IsSkipped()) return;
  ASSERT_EQ(CREATE(IVY_FILE), 0) << ERROR();
  ASSERT_EQ(OPEN(IVY_FILE), 0) << ERROR();
  const char* const kNames[] = {"pear", "apple", "fig"};
  for (int32_t n = 1; n <= 3; ++n) {
    clear_dictionary();
    IVY.ITEM_NO = n;
    IVY.DESCRIPTION = kNames[n - 1];
    ASSERT_EQ(ADD(IVY_FILE), 0) << ERROR();
  }
  // Another program renames "pear" and renumbers item 3; the key columns still hold the old values.
  ASSERT_TRUE(admin_.run("UPDATE ivy SET description = 'Banana' WHERE record_number = 1").ok);
  ASSERT_TRUE(admin_.run("UPDATE ivy SET item_no = 7 WHERE record_number = 3").ok);
  const auto found = [](KeyDescriptor& key) { return GET(key) == 0 ? POINTER(IVY_FILE) : 0; };
  clear_dictionary();
  IVY.DESCRIPTION = "BANANA";
  EXPECT_EQ(found(IVY_DESCKEY), 0);
  // BUILD(key) makes that key's column again, and only that one.
  ASSERT_EQ(BUILD(IVY_DESCKEY), 0) << ERROR();
  clear_dictionary();
  IVY.DESCRIPTION = "BANANA";
  EXPECT_EQ(found(IVY_DESCKEY), 1);
  EXPECT_EQ(GET(IVY_DESCKEY, 1) == 0 ? IVY.ITEM_NO : -1, 2);
  EXPECT_EQ(GET(IVY_DESCKEY, 2) == 0 ? IVY.ITEM_NO : -1, 1);
  clear_dictionary();
  IVY.ITEM_NO = 7;
  EXPECT_EQ(found(IVY_ITEMKEY), 0);
  ASSERT_EQ(BUILD(IVY_FILE), 0) << ERROR();
  clear_dictionary();
  IVY.ITEM_NO = 7;
  EXPECT_EQ(found(IVY_ITEMKEY), 3);
  // A rebuilt value that a key without duplicates would hold twice: 40, and nothing changed.
  ASSERT_TRUE(admin_.run("UPDATE ivy SET item_no = 2 WHERE record_number = 3").ok);
  EXPECT_EQ(BUILD(IVY_FILE), kCreatesDuplicateKey);
  clear_dictionary();
  IVY.ITEM_NO = 7;
  EXPECT_EQ(found(IVY_ITEMKEY), 3);
}

TEST_F(PgDriverTest, NoServerGives5) {
  // A server that is not there: the connect fails with the reason, OPEN and CREATE give 5.
  std::string error;
  EXPECT_FALSE(pgsql::pg_driver_connect("host=127.0.0.1 port=1 connect_timeout=5", {}, &error));
  EXPECT_FALSE(error.empty());
  select_file_driver(&pgsql::pg_file_driver());
  EXPECT_EQ(CREATE(IVY_FILE), kAccessDenied);
  EXPECT_EQ(OPEN(IVY_FILE), kAccessDenied);
}

}  // namespace
}  // namespace tolveca::testing
