// The reservations that a killed program leaves (records blank but for their number, at the top of
// the numbered key): OPEN_FILE removes them when it opens the file for this program, and keeps every
// record that is not one, or may not be one, and every reservation of a program still running.
#include <filesystem>

#include "app/reservations.h"
#include "tests/app/other_program.h"
#include "tests/app/procedure_fixture.h"
#include "values/values.h"

namespace tolveca::test {
namespace {

using platform::bios::kEsc;

class Reservations : public ProcedureTest {
 protected:
  // Invoices by number: true a reservation (blank but for the number), false a real one.
  void make_invoices(std::initializer_list<std::pair<int, bool>> invoices) {
    OPEN_FILE(INV_FILE);
    for (auto [no, blank] : invoices) {
      clear(&INV, decl::INV, 0);
      INV.INVOICE_NO = no;
      if (!blank) INV.COMMENT = "Invoice " + std::to_string(no);
      ASSERT_EQ(ADD(INV_FILE), 0);
    }
    CLOSE(INV_FILE);
  }
  void make_line(int invoice, int item) {
    OPEN_FILE(ITM_FILE);
    clear(&ITM, decl::ITM, 0);
    ITM.INVOICE_NO = invoice;
    ITM.ITEM_NO = item;
    ASSERT_EQ(ADD(ITM_FILE), 0);
    CLOSE(ITM_FILE);
  }
  // The invoice numbers on file, in key order (the file open or not).
  std::vector<int> invoices() {
    bool was_open = INV_FILE.control_block != nullptr;
    if (!was_open) {
      EXPECT_EQ(OPEN(INV_FILE, 0x40), 0);
    }
    std::vector<int> v;
    clear(&INV, decl::INV, 0);
    SET(INV_INVNOKEY, INV_INVNOKEY);
    while (NEXT(INV_FILE) == 0) v.push_back(INV.INVOICE_NO);
    if (!was_open) CLOSE(INV_FILE);
    return v;
  }
};

TEST_F(Reservations, OnlyBlankRecordsAtTheTopThatNothingNamesAreRemoved) {
  struct Case {
    const char* what;
    std::initializer_list<std::pair<int, bool>> on_file;
    int line_of_invoice;  // a line item naming this invoice (0: none)
    std::vector<int> kept;
  } cases[] = {
      {"a reservation above the invoices", {{1, false}, {2, false}, {3, true}}, 0, {1, 2}},
      {"two of them", {{1, false}, {2, true}, {3, true}}, 0, {1}},
      {"only reservations", {{1, true}}, 0, {}},
      {"a blank invoice below a real one", {{1, false}, {2, true}, {3, false}}, 0, {1, 2, 3}},
      {"a blank invoice with a line item", {{1, false}, {2, true}}, 2, {1, 2}},
      {"a line item of another invoice", {{1, false}, {2, true}}, 1, {1}},
      {"no reservation", {{1, false}, {2, false}}, 0, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_run_state();
    platform::set_console(console_.get());
    for (auto& e : std::filesystem::directory_iterator(dir_)) std::filesystem::remove(e.path());
    make_invoices(c.on_file);
    if (c.line_of_invoice != 0) make_line(c.line_of_invoice, 7);
    INV.INVOICE_NO = 99;  // what the caller holds in the buffer stays there
    OPEN_FILE(INV_FILE);
    EXPECT_EQ(ERRORCODE(), 0);
    EXPECT_EQ(INV.INVOICE_NO, 99);
    EXPECT_EQ(POINTER(INV_FILE), 0);
    EXPECT_EQ(ITM_FILE.control_block, nullptr);  // looked into and closed again
    EXPECT_EQ(invoices(), c.kept);
    EXPECT_EQ(open_window_count(), 0);  // nothing to tell the operator
  }
}

TEST_F(Reservations, EachNumberedFileHasItsReservationRemovedAndNoOtherFileIsTouched) {
  OPEN_FILE(CUS_FILE);
  OPEN_FILE(IVY_FILE);
  OPEN_FILE(FLAG_HEADER_FILE);
  OPEN_FILE(ITM_FILE);
  for (int no : {1, 2}) {
    clear(&CUS, decl::CUS, 0);
    CUS.CUSTOMER_NO = no;
    if (no == 1) CUS.NAME = "Customer 1";
    ASSERT_EQ(ADD(CUS_FILE), 0);
    clear(&IVY, decl::IVY, 0);
    IVY.ITEM_NO = no;
    ASSERT_EQ(ADD(IVY_FILE), 0);
    clear(&FLAG_HEADER, decl::FLAG_HEADER, 0);
    FLAG_HEADER.SYS_ID = no;
    ASSERT_EQ(ADD(FLAG_HEADER_FILE), 0);
  }
  // Line items are not numbered: a blank one is an ordinary record. Its stock item 1 is named.
  clear(&ITM, decl::ITM, 0);
  ASSERT_EQ(ADD(ITM_FILE), 0);
  ITM.ITEM_NO = 1;
  ASSERT_EQ(ADD(ITM_FILE), 0);
  for (FileDescriptor* f : all_files())
    if (f->control_block != nullptr) CLOSE(*f);
  for (FileDescriptor* f : {&CUS_FILE, &IVY_FILE, &FLAG_HEADER_FILE, &ITM_FILE}) OPEN_FILE(*f);
  CUS.CUSTOMER_NO = 1;
  EXPECT_EQ(GET(CUS_CUSNOKEY), 0);
  EXPECT_EQ(RECORDS(CUS_FILE), 1);          // customer 2 went
  IVY.ITEM_NO = 1;
  EXPECT_EQ(GET(IVY_ITEMKEY), 0);
  EXPECT_EQ(RECORDS(IVY_FILE), 1);          // item 2 went; item 1, blank too, is named by a line
  EXPECT_EQ(RECORDS(FLAG_HEADER_FILE), 0);  // no member file: nothing can name a set
  EXPECT_EQ(RECORDS(ITM_FILE), 2);
}

// A program that has the file open for writing (as one that shares its files would) can hold a
// reservation: this program's open fails on the sharing, and the record is kept.
TEST_F(Reservations, AReservationOfAProgramStillRunningIsNeverRemoved) {
  make_invoices({{1, false}, {2, true}});
  OtherProgram other(dir_ + "/INV.DAT", 0x42);  // read/write, deny none
  ASSERT_TRUE(other.ok());
  key(kEsc);  // Continue in the STOP window
  int code = until_end([] { OPEN_FILE(INV_FILE); });
  other.release();
  EXPECT_EQ(code, 5);
  EXPECT_EQ(invoices(), (std::vector<int>{1, 2}));

  // Opened in a way that lets others write, nothing proves the others gone: nothing is removed.
  ASSERT_EQ(OPEN(INV_FILE, 0x42), 0);
  remove_stale_reservations(INV_FILE, 0x42);
  EXPECT_EQ(invoices(), (std::vector<int>{1, 2}));
  remove_stale_reservations(INV_FILE, 0x22);
  EXPECT_EQ(invoices(), (std::vector<int>{1}));
}

}  // namespace
}  // namespace tolveca::test
