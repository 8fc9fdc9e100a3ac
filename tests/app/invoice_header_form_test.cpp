// The invoice header form on its own over real files: numbering and priming a new invoice, the
// customer rule with the customer browse in select mode, delete, change and the storing keys.
#include <cerrno>

#include "app/dictionary/dictionary.h"
#include "app/procedures.h"
#include "app/record_links.h"
#include "engine/statements.h"
#include "engine/transaction.h"
#include "runtime/switches.h"
#include "screen/accept.h"
#include "screen/picture.h"
#include "tests/app/procedure_fixture.h"
#include "values/money.h"
#include "values/values.h"

namespace tolveca::test {
namespace {

namespace b = platform::bios;
using platform::kShiftAlt;
using platform::kShiftCtrl;

constexpr uint16_t kAltL = 0x2600, kAltX = 0x2D00;

class InvoiceHeader : public ProcedureTest {
 protected:
  void SetUp() override {
    ProcedureTest::SetUp();
    for (FileDescriptor* f : {&INV_FILE, &CUS_FILE}) OPEN_FILE(*f);
    add_customer(5, "Zenith Supply", "1 Main St", "Springfield", "IL", 62701);
    add_customer(9, "Able Tools", "9 Elm Rd", "Shelbyville", "KY", 40065);
  }
  void add_customer(int32_t no, const char* name, const char* address, const char* city, const char* state,
                    int zip) {
    clear(&CUS, decl::CUS, 0);
    CUS.CUSTOMER_NO = no;
    CUS.NAME = name;
    CUS.ADDRESS1 = address;
    CUS.CITY = city;
    CUS.STATE = state;
    CUS.ZIP = zip;
    ASSERT_EQ(ADD(CUS_FILE), 0);
  }
  void add_invoice(int32_t no, int32_t customer, const char* comment) {
    clear(&INV, decl::INV, 0);
    INV.INVOICE_NO = no;
    INV.CUSTOMER_NO = customer;
    INV.INVOICE_DATE = 40000;
    INV.COMMENT = comment;
    ASSERT_EQ(ADD(INV_FILE), 0);
  }
  // The invoice read by number into the INV buffer, with its customer in CUS, as the entry form
  // hands it over.
  void read_invoice(int32_t no) {
    INV.INVOICE_NO = no;
    ASSERT_EQ(GET(INV_INVNOKEY), 0);
    clear(&CUS, decl::CUS, 0);
    CUS.CUSTOMER_NO = INV.CUSTOMER_NO;
    GET(CUS_CUSNOKEY);
  }
  // Every invoice on file in number order: number, customer, date, comment, subtotal.
  std::vector<std::string> invoices() {
    std::vector<std::string> v;
    InvRecord kept = INV;
    clear(&INV, decl::INV, 0);
    SET(INV_INVNOKEY, INV_INVNOKEY);
    while (NEXT(INV_FILE) == 0)
      v.push_back(std::to_string(INV.INVOICE_NO) + " " + std::to_string(INV.CUSTOMER_NO) + " " +
                  std::to_string(INV.INVOICE_DATE) + " " + INV.COMMENT.trimmed() + " " +
                  std::to_string(INV.SUB_TOTAL));
    INV = kept;
    return v;
  }
  // Line items of an invoice: `count` lines of stock items 1, 2, ...
  void add_lines(int32_t invoice, int count) {
    OPEN_FILE(ITM_FILE);
    for (int i = 1; i <= count; ++i) {
      clear(&ITM, decl::ITM, 0);
      ITM.INVOICE_NO = invoice;
      ITM.ITEM_NO = i;
      ITM.QUANTITY = int16_t(i);
      ASSERT_EQ(ADD(ITM_FILE), 0);
    }
  }
  // The invoice number of every line on file, in record order.
  std::vector<int32_t> line_invoices() {
    std::vector<int32_t> v;
    ItmRecord kept = ITM;
    SET(ITM_FILE);
    while (NEXT(ITM_FILE) == 0) v.push_back(ITM.INVOICE_NO);
    ITM = kept;
    return v;
  }
  void run_form(uint16_t last_key) {
    SETKEYCODE(last_key);
    F21_INVOICE();
  }
  // Notes the procedure in control when the program next waits for a key.
  void note_procedure(std::vector<std::string>* seen) {
    look([seen] { seen->push_back(CURRENT_PROCEDURE.trimmed()); });
  }
};

TEST_F(InvoiceHeader, InsertNumbersTheInvoiceAndPrimesTodayAndTheCustomerShownBefore) {
  struct Case {
    int32_t shown_customer;  // in the CUS buffer when the form is called
    std::vector<std::string> want;
  } cases[] = {
      {0, {"1 0 " + std::to_string(TODAY()) + " First 0"}},
      {9, {"1 0 " + std::to_string(TODAY()) + " First 0", "2 9 " + std::to_string(TODAY()) + " Second 0"}},
  };
  const char* comments[] = {"First", "Second"};
  int i = 0;
  for (const Case& c : cases) {
    clear(&CUS, decl::CUS, 0);
    CUS.CUSTOMER_NO = c.shown_customer;
    clear(&INV, decl::INV, 0);
    std::vector<std::string> shown;
    snapshot(&shown);
    key(b::kTab);
    key(b::kTab);
    type(comments[i++]);
    key(b::kCtrlEnter);
    run_form(key::kIns);
    EXPECT_EQ(console_->pending(), 0u);
    EXPECT_EQ(invoices(), c.want);
    // The new number and the customer show at once, on the header's places of the entry form.
    EXPECT_EQ(at(shown, 3, 17, 10), FORMAT(int32_t(i), "n_10"));
    EXPECT_EQ(at(shown, 3, 43, 10), c.shown_customer == 9 ? "Able Tools" : "          ");
    EXPECT_EQ(INV.INVOICE_NO, i);  // the stored header is in the buffer
  }
}

TEST_F(InvoiceHeader, AnAddedInvoiceKeepsTheTaxRateInForceWhenItWasAdded) {
  auto rate_on_file = [this](int32_t no) {
    InvRecord kept = INV;
    clear(&INV, decl::INV, 0);
    INV.INVOICE_NO = no;
    EXPECT_EQ(GET(INV_INVNOKEY), 0);
    int64_t rate = units(INV.TAX_RATE);
    INV = kept;
    return rate;
  };
  auto add_one = [this] {
    clear(&INV, decl::INV, 0);
    key(b::kCtrlEnter);
    run_form(key::kIns);
  };
  add_one();  // no [Invoicing] section: no tax
  switches().ini = {"[Invoicing]", "TaxRate=19"};
  add_one();
  // The rate changes: the invoice added before keeps its own, also when its header is changed.
  switches().ini = {"[Invoicing]", "TaxRate=7.5"};
  read_invoice(2);
  key(b::kTab);
  key(b::kTab);
  type("Changed");
  key(b::kCtrlEnter);
  run_form(key::kEnter);
  add_one();
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_EQ(rate_on_file(1), 0);
  EXPECT_EQ(rate_on_file(2), 1900);
  EXPECT_EQ(rate_on_file(3), 750);
  EXPECT_NE(invoices()[1].find(" Changed "), std::string::npos) << invoices()[1];  // stored with PUT
}

TEST_F(InvoiceHeader, AbandonedInsertLeavesAsManyInvoicesAsBefore) {
  add_invoice(1, 5, "Kept");
  struct Case {
    std::vector<std::pair<uint16_t, uint8_t>> keys;
  } cases[] = {
      {{{b::kEsc, 0}}},                                   // Esc on the customer number
      {{{b::kTab, 0}, {b::kTab, 0}, {b::kEsc, kShiftCtrl}}},  // Ctrl+Esc on the comment
  };
  for (const Case& c : cases) {
    for (auto [word, shift] : c.keys) key(word, shift);
    clear(&INV, decl::INV, 0);
    run_form(key::kIns);
    EXPECT_EQ(console_->pending(), 0u);
    EXPECT_EQ(invoices(), (std::vector<std::string>{"1 5 40000 Kept 0"}));
    EXPECT_EQ(open_window_count(), 0);
  }
}

TEST_F(InvoiceHeader, CustomerRuleLooksUpTypedNumbersAndOpensTheBrowseForUnknownOnes) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint16_t, uint8_t>> edit;  // keys on the customer number field
    std::string text;                                // then typed
    bool browse;                                     // the customer browse opens (left by eXit)
    int32_t stored;
    std::string name_shown;  // after the field is left
  } cases[] = {
      {"an existing number shows its customer", {}, "9", false, 9, "Able Tools"},
      {"erasing the number clears the customer", {{b::kDel, 0}}, "", false, 0, "          "},
      {"an unknown number opens the browse", {}, "77", true, 0, "          "},
      {"0 typed is unknown too", {}, "0", true, 0, "          "},
      {"an unchanged number looks nothing up", {}, "", false, 5, "Zenith Sup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    add_invoice(1, 5, "Old");
    read_invoice(1);
    for (auto [word, shift] : c.edit) key(word, shift);
    type(c.text);
    key(b::kEnter);
    std::vector<std::string> seen, shown;
    note_procedure(&seen);
    if (c.browse) {
      key(kAltX, kShiftAlt);  // the browse's eXit: no customer is picked
      note_procedure(&seen);
    }
    snapshot(&shown);
    key(b::kCtrlEnter);
    run_form(key::kEnter);
    EXPECT_EQ(console_->pending(), 0u);
    std::vector<std::string> want_seen = {c.browse ? "Q5B_CUSTOMER" : "F21_INVOICE"};
    if (c.browse) want_seen.push_back("F21_INVOICE");
    EXPECT_EQ(seen, want_seen);
    EXPECT_EQ(at(shown, 3, 43, 10), c.name_shown);
    EXPECT_EQ(invoices(), (std::vector<std::string>{"1 " + std::to_string(c.stored) + " 40000 Old 0"}));
    INV.INVOICE_NO = 1;
    ASSERT_EQ(GET(INV_INVNOKEY), 0);
    ASSERT_EQ(DELETE(INV_FILE), 0);
  }
}

// Ctrl+Enter straight from the customer number stores the header with the number typed there,
// looked up as leaving the field would look it up (not the invoice's old customer).
TEST_F(InvoiceHeader, CtrlEnterOnTheCustomerNumberTakesTheNumberTyped) {
  struct Case {
    const char* what;
    std::string text;
    bool browse;  // the customer browse opens (left by eXit)
    int32_t stored;
  } cases[] = {
      {"an existing number", "9", false, 9},
      {"an unknown number opens the browse first", "77", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    add_invoice(1, 5, "Old");
    read_invoice(1);
    type(c.text);
    std::vector<std::string> seen;
    key(b::kCtrlEnter);
    if (c.browse) {
      note_procedure(&seen);
      key(kAltX, kShiftAlt);
    }
    run_form(key::kEnter);
    EXPECT_EQ(console_->pending(), 0u);
    EXPECT_EQ(seen, c.browse ? std::vector<std::string>{"Q5B_CUSTOMER"} : std::vector<std::string>{});
    EXPECT_EQ(invoices(), (std::vector<std::string>{"1 " + std::to_string(c.stored) + " 40000 Old 0"}));
    EXPECT_EQ(CUS.CUSTOMER_NO, c.stored);
    INV.INVOICE_NO = 1;
    ASSERT_EQ(GET(INV_INVNOKEY), 0);
    ASSERT_EQ(DELETE(INV_FILE), 0);
  }
}

TEST_F(InvoiceHeader, AltLAlwaysOpensTheBrowseAndAPickedCustomerIsTaken) {
  add_invoice(1, 5, "Old");
  read_invoice(1);
  std::vector<std::string> seen, shown;
  key(kAltL, kShiftAlt);  // on a valid number
  note_procedure(&seen);
  key(b::kEnter);  // the browse lists by name: Able Tools (9) is highlighted first
  snapshot(&shown);
  key(b::kCtrlEnter);
  run_form(key::kEnter);
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_EQ(seen, (std::vector<std::string>{"Q5B_CUSTOMER"}));
  EXPECT_EQ(at(shown, 3, 43, 31), "Able Tools                     ");
  EXPECT_EQ(at(shown, 4, 43, 8), "9 Elm Rd");
  EXPECT_EQ(at(shown, 5, 43, 11), "Shelbyville");
  EXPECT_EQ(at(shown, 5, 66, 8), "KY 40065");
  EXPECT_EQ(invoices(), (std::vector<std::string>{"1 9 40000 Old 0"}));
  EXPECT_EQ(SELECT_MODE, 0);
}

TEST_F(InvoiceHeader, DeleteShowsTheHeaderDisabledAndWaitsForEnterOrEsc) {
  struct Case {
    uint16_t word;
    uint8_t shift;
    bool deleted;
  } cases[] = {
      {b::kEsc, 0, false},
      {b::kEsc, kShiftCtrl, false},
      {b::kEnter, 0, true},
      {b::kCtrlEnter, 0, true},
  };
  add_invoice(1, 5, "One");
  for (const Case& c : cases) {
    add_invoice(2, 9, "Two");
    read_invoice(2);
    std::vector<std::string> shown;
    uint8_t field_colour = 0;
    look([&] { field_colour = attr(4, 17); });
    snapshot(&shown);
    type("x");  // ignored
    key(c.word, c.shift);
    run_form(key::kDel);
    EXPECT_EQ(console_->pending(), 0u);
    EXPECT_EQ(field_colour, 38);  // the disabled slot
    EXPECT_EQ(at(shown, 3, 43, 10), "Able Tools");
    std::vector<std::string> want = {"1 5 40000 One 0"};
    if (!c.deleted) want.push_back("2 9 40000 Two 0");
    EXPECT_EQ(invoices(), want);
    if (!c.deleted) {
      read_invoice(2);
      ASSERT_EQ(DELETE(INV_FILE), 0);
    }
  }
}

TEST_F(InvoiceHeader, ChangingTheCommentStoresTheHeaderInPlaceAsTheBufferHoldsIt) {
  add_invoice(1, 5, "One");
  add_invoice(2, 9, "Two");
  read_invoice(2);
  INV.SUB_TOTAL = 13;  // recomputed by the line items, reaches the file with the header
  key(b::kTab);
  key(b::kTab);
  for (int i = 0; i < 3; ++i) key(b::kDel);
  type("Changed");
  key(b::kCtrlEnter);
  run_form(key::kEnter);
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_EQ(invoices(), (std::vector<std::string>{"1 5 40000 One 0", "2 9 40000 Changed 13"}));
  EXPECT_EQ(RECORDS(INV_FILE), 2);
}

TEST_F(InvoiceHeader, EnterOrTabOnTheCommentGoBackWhileAltLThereStores) {
  add_invoice(1, 5, "One");
  struct Case {
    uint16_t word;
    uint8_t shift;
    bool stored;
  } cases[] = {{b::kEnter, 0, false}, {b::kTab, 0, false}, {kAltL, kShiftAlt, true}};
  for (const Case& c : cases) {
    read_invoice(1);
    key(b::kTab);
    key(b::kTab);
    type("X");
    key(c.word, c.shift);
    std::vector<int> selected;
    std::vector<std::string> seen;
    if (!c.stored) {
      look([&] { selected.push_back(SELECTED()); });
      key(b::kEsc);  // on the customer number: cancel
    }
    run_form(key::kEnter);
    EXPECT_EQ(console_->pending(), 0u);
    if (!c.stored) {
      EXPECT_EQ(selected, (std::vector<int>{1}));
    }
    EXPECT_EQ(invoices(), (std::vector<std::string>{c.stored ? "1 5 40000 XOne 0" : "1 5 40000 One 0"}));
  }
}

TEST_F(InvoiceHeader, AStoreErrorNamesTheInvoiceFileAndTheFormClosesByItself) {
  add_invoice(1, 5, "One");
  read_invoice(1);
  INV.COMMENT = "Changed";
  platform::inject_fault(platform::FileOp::kWrite, 1, EACCES, true);
  std::vector<std::string> shown;
  key(b::kCtrlEnter);
  snapshot(&shown);
  key(b::kEnter);
  run_form(key::kEnter);
  platform::clear_faults();
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_EQ(open_window_count(), 0);
  EXPECT_EQ(at(shown, 11, 18, 45), centred("Error attempting to CHANGE Record", 45));
  EXPECT_EQ(at(shown, 12, 18, 45), centred("The file: INV could not be updated", 45));
  EXPECT_EQ(at(shown, 13, 18, 45), centred("Code:5: Access Denied", 45));
  EXPECT_EQ(invoices(), (std::vector<std::string>{"1 5 40000 One 0"}));
}

// A date typed into the header must be a calendar date: one that is not is refused with a beep, the
// date it replaced comes back and the cursor stays in the date field; a calendar date is then taken
// (two-digit years as the program reads them, 27 being 2027).
TEST_F(InvoiceHeader, ADateThatIsNoCalendarDateIsRefusedAndTheCursorStays) {
  set_two_digit_years(TwoDigitYears::kPivot);
  for (const char* bad : {"023027", "130527", "000527"}) {
    SCOPED_TRACE(bad);
    ASSERT_EQ(EMPTY(INV_FILE), 0);
    add_invoice(1, 5, "One");
    read_invoice(1);
    int selected = 0;
    int32_t date_while_refused = 0;
    std::vector<std::string> shown;
    key(b::kTab);
    type(bad);
    key(b::kCtrlEnter);  // refused: nothing is stored
    look([&] {
      selected = SELECTED();
      date_while_refused = INV.INVOICE_DATE;
    });
    snapshot(&shown);
    type("010227");
    key(b::kCtrlEnter);
    console_->clear_tones();
    run_form(key::kEnter);
    EXPECT_EQ(console_->pending(), 0u);
    EXPECT_EQ(selected, 2);
    EXPECT_EQ(date_while_refused, 40000);
    EXPECT_EQ(at(shown, 5, 17, 8), FORMAT(int32_t(40000), "d1"));
    EXPECT_EQ(console_->tones().size(), 1u);
    EXPECT_EQ(invoices(), (std::vector<std::string>{"1 5 " + std::to_string(day_number(2027, 1, 2)) + " One 0"}));
  }
}

// Deleting a header deletes its line items with it, in one transaction that leaves nothing behind.
TEST_F(InvoiceHeader, DeletingAHeaderDeletesItsLineItems) {
  add_invoice(1, 5, "One");
  add_invoice(2, 9, "Two");
  add_lines(1, 1);
  add_lines(2, 4);
  read_invoice(2);
  key(b::kEnter);
  run_form(key::kDel);
  EXPECT_EQ(invoices(), (std::vector<std::string>{"1 5 40000 One 0"}));
  EXPECT_EQ(line_invoices(), (std::vector<int32_t>{1}));
  EXPECT_FALSE(transaction_active());
  std::string tr = transaction_file_path();
  EXPECT_FALSE(std::filesystem::exists(tr)) << tr;
  EXPECT_FALSE(exists("INV.LOG"));
  EXPECT_FALSE(exists("ITM.LOG"));
}

// Lines left under a number by an older file (its header deleted alone) never show under the new
// invoice that takes the number: adding the header removes them, and no other invoice's lines.
TEST_F(InvoiceHeader, ANewHeaderRemovesLinesLeftUnderItsNumber) {
  add_invoice(1, 5, "One");
  add_lines(1, 2);
  add_lines(2, 4);  // invoice 2 is gone, its lines are not
  clear(&INV, decl::INV, 0);
  key(b::kCtrlEnter);
  run_form(key::kIns);
  EXPECT_EQ(invoices().size(), 2u);
  EXPECT_EQ(INV.INVOICE_NO, 2);
  EXPECT_EQ(line_invoices(), (std::vector<int32_t>{1, 1}));
}

}  // namespace
}  // namespace tolveca::test
