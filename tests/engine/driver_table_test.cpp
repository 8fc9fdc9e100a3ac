// The driver table behind the dispatcher: which table an operation runs through, what a table
// without an operation gives, and that the record files' table is the default.
#include <gtest/gtest.h>

#include "engine/file_operations.h"
#include "tests/engine/data_file_fixture.h"

namespace tolveca::testing {
namespace {

// A driver that keeps no data: OPEN hangs a control block on the file naming this table, CLOSE
// frees it, ADD counts; every other operation is missing.
int g_adds = 0;
FileDriverTable make_counting_table();
const FileDriverTable kCounting = make_counting_table();

FileDriverTable make_counting_table() {
  FileDriverTable t{"counting", {}};
  t.operations[kOpOpen] = [](uint16_t, FileDescriptor& f, const DriverArgs&) -> int32_t {
    auto* fcb = new FileControlBlock();
    fcb->driver = &kCounting;
    f.control_block = fcb;
    note_file_keys(f);
    return 0;
  };
  t.operations[kOpClose] = [](uint16_t, FileDescriptor& f, const DriverArgs&) -> int32_t {
    delete f.control_block;
    f.control_block = nullptr;
    return 0;
  };
  t.operations[kOpAdd] = [](uint16_t, FileDescriptor&, const DriverArgs&) -> int32_t { return ++g_adds, 0; };
  return t;
}

class DriverTableTest : public EngineFileTest {
 protected:
  void TearDown() override {
    select_file_driver(nullptr);
    EngineFileTest::TearDown();
  }
};

TEST_F(DriverTableTest, RecordFilesAreTheDefaultAndEveryOpcodeOfTheirsIsFilled) {
  EXPECT_EQ(&selected_file_driver(), &record_file_driver());
  EXPECT_EQ(&driver_of(IVY_FILE), &record_file_driver());
  for (size_t op = 0; op < kOpcodeCount; ++op)
    EXPECT_NE(record_file_driver().operations[op], nullptr) << "opcode " << op;
  create_and_open_ivy();
  EXPECT_EQ(&driver_of(IVY_FILE), &record_file_driver());
  EXPECT_EQ(add_item(1, "first"), 0);
  EXPECT_EQ(RECORDS(IVY_FILE), 1);
}

TEST_F(DriverTableTest, AFileKeepsTheTableItWasOpenedThrough) {
  create_and_open_ivy();  // through the record files
  select_file_driver(&kCounting);
  EXPECT_EQ(&driver_of(IVY_FILE), &record_file_driver());
  EXPECT_EQ(&driver_of(CUS_FILE), &kCounting);  // closed: the selected table
  ASSERT_EQ(OPEN(CUS_FILE), 0);
  EXPECT_EQ(&driver_of(CUS_FILE), &kCounting);
  select_file_driver(nullptr);
  EXPECT_EQ(&driver_of(CUS_FILE), &kCounting);

  g_adds = 0;
  EXPECT_EQ(ADD(CUS_FILE), 0);
  EXPECT_EQ(g_adds, 1);
  EXPECT_EQ(add_item(7, "seventh"), 0);  // the record files' ADD, not the counting one
  EXPECT_EQ(g_adds, 1);
  EXPECT_EQ(RECORDS(IVY_FILE), 1);
  // A key of the counting file names its file for the statements that name only a key.
  EXPECT_EQ(file_of_key_descriptor(&CUS_CUSNOKEY), &CUS_FILE);
  CLOSE(CUS_FILE);
  EXPECT_EQ(CUS_FILE.control_block, nullptr);
  EXPECT_EQ(&driver_of(CUS_FILE), &record_file_driver());
}

TEST_F(DriverTableTest, AMissingOperationIsRefusedWith80AndTheFunctionsPostNothing) {
  select_file_driver(&kCounting);
  ASSERT_EQ(OPEN(CUS_FILE), 0);
  EXPECT_EQ(PUT(CUS_FILE), kUnsupportedFileDriverFunction);
  EXPECT_EQ(ERRORCODE(), kUnsupportedFileDriverFunction);
  clear_error();
  EXPECT_EQ(RECORDS(CUS_FILE), kUnsupportedFileDriverFunction);  // a function's value
  EXPECT_EQ(ERRORCODE(), 0);
  // The checks before the table still hold: a second OPEN is 52, an operation on a closed file 37.
  EXPECT_EQ(OPEN(CUS_FILE), kFileAlreadyOpen);
  CLOSE(CUS_FILE);
  EXPECT_EQ(PUT(CUS_FILE), kFileNotOpen);
  // An opcode beyond every table does nothing, as before there were tables.
  select_file_driver(nullptr);
  create_and_open_ivy();
  EXPECT_EQ(file_driver(200, &IVY_FILE), 0);
}

}  // namespace
}  // namespace tolveca::testing
