// The invoice entry form over real files: the empty-file question, the descending invoice list with
// its customer and item list, the item list with its edit row, the focus marks, and the whole
// program from an empty directory.
#include "app/dictionary/dictionary.h"
#include "app/procedures.h"
#include "engine/statements.h"
#include "screen/accept.h"
#include "screen/picture.h"
#include "tests/app/procedure_fixture.h"
#include "values/values.h"

namespace tolveca::test {
namespace {

namespace b = platform::bios;
using platform::kShiftCtrl;

class InvoiceEntry : public ProcedureTest {
 protected:
  void SetUp() override {
    ProcedureTest::SetUp();
    for (FileDescriptor* f : {&INV_FILE, &CUS_FILE, &ITM_FILE, &IVY_FILE}) OPEN_FILE(*f);
  }
  void add_customer(int32_t no, const std::string& name) {
    clear(&CUS, decl::CUS, 0);
    CUS.CUSTOMER_NO = no;
    CUS.NAME = name;
    ASSERT_EQ(ADD(CUS_FILE), 0);
  }
  void add_invoice(int32_t no, int32_t customer) {
    clear(&INV, decl::INV, 0);
    INV.INVOICE_NO = no;
    INV.CUSTOMER_NO = customer;
    INV.COMMENT = "Invoice " + std::to_string(no);
    ASSERT_EQ(ADD(INV_FILE), 0);
  }
  void add_stock(int32_t no, const std::string& description, double price) {
    clear(&IVY, decl::IVY, 0);
    IVY.ITEM_NO = no;
    IVY.DESCRIPTION = description;
    IVY.SELL_PRICE = price;
    ASSERT_EQ(ADD(IVY_FILE), 0);
  }
  void add_line(int32_t invoice, int32_t item, int16_t quantity, double extended) {
    clear(&ITM, decl::ITM, 0);
    ITM.INVOICE_NO = invoice;
    ITM.ITEM_NO = item;
    ITM.QUANTITY = quantity;
    ITM.EXTENDED = extended;
    ASSERT_EQ(ADD(ITM_FILE), 0);
  }
  // The line items on file in record order: invoice, stock number, quantity, extended.
  std::vector<std::string> lines() {
    std::vector<std::string> v;
    SET(ITM_FILE);
    while (NEXT(ITM_FILE) == 0) {
      char text[64];
      std::snprintf(text, sizeof text, "%d %d %d %.2f", ITM.INVOICE_NO, ITM.ITEM_NO, ITM.QUANTITY,
                    ITM.EXTENDED.value());
      v.push_back(text);
    }
    return v;
  }
  // TOLVECA as the main procedure calls it; true when it returned.
  bool run_form() { return until_end([] { TOLVECA(); }) == -1; }
  // What the form shows of an invoice: its number, its customer's name, the first item line's stock
  // number.
  static std::string invoice_shown(const std::vector<std::string>& s) {
    return at(s, 3, 17, 10) + "|" + at(s, 3, 43, 12) + "|" + at(s, 10, 3, 10);
  }
};

TEST_F(InvoiceEntry, AnEmptyInvoiceFileAsksAndExitEndsTheForm) {
  std::vector<std::string> shown;
  uint8_t change_colour = 0;
  snapshot(&shown);
  look([&] { change_colour = attr(20, 17); });
  key(b::kTab);
  key(b::kEnter);  // Exit
  EXPECT_TRUE(run_form());
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_EQ(at(shown, 11, 25, 30), centred("No Records Exist", 30));
  EXPECT_EQ(at(shown, 12, 15, 50), centred("Insert New Records or Exit", 50));
  EXPECT_EQ(change_colour, 39);  // Change and Delete are disabled
  EXPECT_EQ(RECORDS(INV_FILE), 0);
  EXPECT_EQ(open_window_count(), 0);
}

TEST_F(InvoiceEntry, InsertOnAnEmptyFileStoresTheFirstInvoiceAndGoesOnWithChangeEnabled) {
  std::vector<std::string> shown;
  uint8_t change_colour = 0;
  key(b::kEnter);  // Insert
  key(b::kTab);
  key(b::kTab);
  type("First");
  key(b::kCtrlEnter);
  snapshot(&shown);
  look([&] { change_colour = attr(20, 17); });
  key(b::kEsc);  // on the invoice list: the eXit key
  EXPECT_TRUE(run_form());
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_EQ(at(shown, 3, 17, 12), "         1  ");
  EXPECT_EQ(at(shown, 7, 14, 5), "First");
  EXPECT_EQ(at(shown, 9, 3, 9), "Stock No.");
  EXPECT_EQ(change_colour, 17);
  EXPECT_EQ(RECORDS(INV_FILE), 1);
  EXPECT_EQ(SELECT_MODE, 0);
}

TEST_F(InvoiceEntry, AnInsertAbandonedOnAnEmptyFileLeavesTheForm) {
  key(b::kEnter);  // Insert
  key(b::kEsc);    // Esc on the customer number: nothing is added
  EXPECT_TRUE(run_form());
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_EQ(RECORDS(INV_FILE), 0);
}

TEST_F(InvoiceEntry, TheInvoiceListRunsDownFromTheHighestNumberRefreshingCustomerAndItems) {
  for (int i = 1; i <= 5; ++i) {
    add_customer(i, "Customer " + std::to_string(i));
    add_invoice(i, i);
    add_stock(100 + i, "Stock", 1);
    add_line(i, 100 + i, 1, 1);
  }
  struct Step {
    std::pair<uint16_t, uint8_t> key;
    int invoice;
  } steps[] = {{{0, 0}, 5}, {{b::kPgDn, 0}, 4}, {{b::kPgUp, 0}, 5}, {{b::kCtrlPgDn, kShiftCtrl}, 1},
               {{b::kCtrlPgUp, kShiftCtrl}, 5}};
  std::vector<std::vector<std::string>> shown(std::size(steps));
  for (size_t i = 0; i < std::size(steps); ++i) {
    if (steps[i].key.first != 0) key(steps[i].key.first, steps[i].key.second);
    snapshot(&shown[i]);
  }
  key(b::kEsc);
  EXPECT_TRUE(run_form());
  EXPECT_EQ(console_->pending(), 0u);
  for (size_t i = 0; i < std::size(steps); ++i) {
    int n = steps[i].invoice;
    EXPECT_EQ(invoice_shown(shown[i]),
              FORMAT(int32_t(n), "n_10") + "|Customer " + std::to_string(n) + "  |" + FORMAT(int32_t(100 + n), "n_10"))
        << "step " << i;
  }
}

TEST_F(InvoiceEntry, TwelveItemsShowNineRowsAndAllOfThemOnceTheOperatorIsInTheList) {
  add_invoice(1, 0);
  for (int i = 1; i <= 12; ++i) {
    add_stock(i, "Item " + std::to_string(i), 2.5);
    add_line(1, i, int16_t(i), 2.5 * i);
  }
  std::vector<std::string> before, in_list;
  snapshot(&before);
  key(b::kTab);
  key(b::kCtrlPgDn, kShiftCtrl);
  snapshot(&in_list);
  key(b::kEsc);  // back to the invoice list
  key(b::kEsc);
  EXPECT_TRUE(run_form());
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_EQ(at(before, 9, 3, 75), "Stock No.        Description          Price       Qty    Dsct   Item Total ");
  for (int i = 1; i <= 9; ++i) {
    SCOPED_TRACE(i);
    char want[80];
    std::snprintf(want, sizeof want, "%10d   %-20s   %10s   %6d  %3s   %11s", i, ("Item " + std::to_string(i)).c_str(),
                  "$2.50", i, ".00", FORMAT(2.5 * i, "n$11.2").c_str());
    EXPECT_EQ(at(before, 9 + i, 3, 74), want);
  }
  EXPECT_EQ(at(in_list, 18, 3, 10), "        12");  // the last of the twelve on the bottom row
  EXPECT_EQ(at(in_list, 18, 16, 7), "Item 12");
}

TEST_F(InvoiceEntry, EnterOnAnItemLineOpensTheEditRowOnTheBottomRowWithThatLine) {
  add_invoice(1, 0);
  for (int i = 1; i <= 3; ++i) {
    add_stock(i, "Item " + std::to_string(i), 2.5);
    add_line(1, i, int16_t(10 * i), 25 * i);
  }
  std::vector<std::string> seen;
  std::vector<std::string> edit;
  key(b::kTab);
  key(b::kDown);
  key(b::kEnter);
  look([&] { seen.push_back(CURRENT_PROCEDURE.trimmed()); });
  snapshot(&edit);
  key(b::kEsc);  // cancels the edit row
  key(b::kEsc);  // on the item list: back to the invoice list
  key(b::kEsc);
  EXPECT_TRUE(run_form());
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_EQ(seen, (std::vector<std::string>{"LE_ITEMS"}));
  EXPECT_EQ(at(edit, 18, 16, 6), "Item 2");
  EXPECT_EQ(at(edit, 18, 52, 6), "    20");
  EXPECT_EQ(lines(), (std::vector<std::string>{"1 1 10 25.00", "1 2 20 50.00", "1 3 30 75.00"}));
}

TEST_F(InvoiceEntry, LinesAddedChangedAndDeletedShowAtOnceInTheItemList) {
  add_invoice(1, 0);
  add_stock(10, "Widget", 2.5);
  add_stock(20, "Gadget", 4);
  std::vector<std::string> added, changed, deleted;
  key(b::kTab);    // the empty item list asks
  key(b::kEnter);  // Insert: the edit row
  type("10");
  key(b::kEnter);
  type("3");
  key(b::kEnter);
  key(b::kEnter);
  key(b::kTab);  // adds the line
  snapshot(&added);
  key(b::kTab);  // back on the invoice list after the first line: into the item list again
  key(b::kIns);  // a second line
  type("20");
  key(b::kEnter);
  type("2");
  key(b::kCtrlEnter);
  key(b::kUp);
  key(b::kEnter);  // change the first line
  key(b::kTab);
  type("5");
  key(b::kCtrlEnter);
  snapshot(&changed);
  key(b::kDown);
  key(b::kDel);
  key(b::kEnter);  // confirms the delete
  snapshot(&deleted);
  key(b::kEsc);
  key(b::kEsc);
  EXPECT_TRUE(run_form());
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_EQ(at(added, 10, 16, 6), "Widget");
  EXPECT_EQ(at(added, 10, 66, 11), "      $7.50");
  EXPECT_EQ(at(changed, 10, 52, 6), "     5");
  EXPECT_EQ(at(changed, 10, 66, 11), "     $12.50");
  EXPECT_EQ(at(changed, 11, 16, 6), "Gadget");
  EXPECT_EQ(at(deleted, 10, 16, 6), "Widget");
  EXPECT_EQ(at(deleted, 11, 3, 20), std::string(20, ' '));
  EXPECT_EQ(lines(), (std::vector<std::string>{"1 10 5 12.50"}));
}

TEST_F(InvoiceEntry, TheFocusMarksFollowTheSelectedField) {
  add_invoice(1, 0);
  add_stock(10, "Widget", 2.5);
  add_line(1, 10, 1, 2.5);
  std::vector<std::string> marks;
  auto note = [&] { look([&] { marks.push_back(at(3, 30, 1) + at(10, 2, 1)); }); };
  note();
  key(b::kTab);  // to the item list
  note();
  key(b::kTab);  // to Insert
  note();
  key(b::kShiftTab, platform::kShiftLeft);  // back to the item list
  key(b::kShiftTab, platform::kShiftLeft);  // and to the invoice list
  note();
  key(b::kEsc);
  EXPECT_TRUE(run_form());
  EXPECT_EQ(marks, (std::vector<std::string>{"\x11 ", " \x10", "  ", "\x11 "}));
}

TEST_F(InvoiceEntry, ANewInvoiceBecomesTheInvoiceShown) {
  for (int i = 1; i <= 3; ++i) add_invoice(i, 0);
  std::vector<std::string> shown;
  key(b::kPgDn);  // invoice 2
  key(b::kIns);
  key(b::kCtrlEnter);
  snapshot(&shown);
  key(b::kEsc);
  EXPECT_TRUE(run_form());
  EXPECT_EQ(at(shown, 3, 17, 10), "         4");
  EXPECT_EQ(RECORDS(INV_FILE), 4);
}

TEST_F(InvoiceEntry, TheWholeProgramStartsOnTheEntryFormInAnEmptyDirectory) {
  CLOSE(INV_FILE);
  CLOSE(CUS_FILE);
  CLOSE(ITM_FILE);
  CLOSE(IVY_FILE);
  for (const char* f : {"INV.DAT", "CUS.DAT", "ITM.DAT", "IVY.DAT"}) std::filesystem::remove(dir_ + "/" + f);
  std::vector<std::string> shown;
  snapshot(&shown);
  key(b::kTab);
  key(b::kEnter);  // Exit in the question box
  int code = run_whole_program();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(at(shown, 1, 2, 20), "Done in Q5 Templates");
  EXPECT_EQ(at(shown, 11, 25, 30), centred("No Records Exist", 30));
  for (const char* f : {"INV.DAT", "CUS.DAT", "ITM.DAT", "IVY.DAT"}) EXPECT_TRUE(exists(f)) << f;
  EXPECT_FALSE(exists("FLAG_HEA.DAT"));
}

}  // namespace
}  // namespace tolveca::test
