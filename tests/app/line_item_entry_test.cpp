// The line-item form on its own over real files: the extended amount, the subtotal, the stock rule
// with the inventory browse, where its row is placed, storing keys and a store error.
#include <cerrno>

#include "app/dictionary/dictionary.h"
#include "app/procedures.h"
#include "engine/statements.h"
#include "screen/accept.h"
#include "tests/app/procedure_fixture.h"
#include "values/values.h"

namespace tolveca::test {
namespace {

namespace b = platform::bios;
using platform::kShiftAlt;
using platform::kShiftCtrl;

constexpr uint16_t kAltL = 0x2600, kAltX = 0x2D00;
constexpr int kRow = 18;  // the item list's bottom row, where every edit row of the entry form lies

class LineItems : public ProcedureTest {
 protected:
  void SetUp() override {
    ProcedureTest::SetUp();
    for (FileDescriptor* f : {&ITM_FILE, &INV_FILE, &IVY_FILE}) OPEN_FILE(*f);
    add_stock(10, "Widget", 2.50);
    add_stock(20, "Gadget", 100.00);
    add_stock(30, "Bolt", 1.50);
    clear(&INV, decl::INV, 0);
    INV.INVOICE_NO = 1;
    // The geometry of the entry form's item list: rows 9 to 18 at column 3.
    LIST_ROW = 9;
    LIST_ROWS = 10;
    LIST_COL = 3;
    LIST_CHOICE = 10;
  }
  void add_stock(int32_t no, const char* description, double price) {
    clear(&IVY, decl::IVY, 0);
    IVY.ITEM_NO = no;
    IVY.DESCRIPTION = description;
    IVY.SELL_PRICE = price;
    ASSERT_EQ(ADD(IVY_FILE), 0);
  }
  void add_line(int32_t invoice, int32_t item, int16_t quantity, double discount, double extended) {
    clear(&ITM, decl::ITM, 0);
    ITM.INVOICE_NO = invoice;
    ITM.ITEM_NO = item;
    ITM.QUANTITY = quantity;
    ITM.DISCOUNT = discount;
    ITM.EXTENDED = extended;
    ASSERT_EQ(ADD(ITM_FILE), 0);
  }
  // Every line on file in record order: invoice, stock number, quantity, discount, extended.
  std::vector<std::string> lines() {
    std::vector<std::string> v;
    ItmRecord kept = ITM;
    SET(ITM_FILE);
    while (NEXT(ITM_FILE) == 0) {
      char text[80];
      std::snprintf(text, sizeof text, "%d %d %d %.2f %.2f", ITM.INVOICE_NO, ITM.ITEM_NO, ITM.QUANTITY,
                    ITM.DISCOUNT.value(), ITM.EXTENDED.value());
      v.push_back(text);
    }
    ITM = kept;
    return v;
  }
  // The line with record number n in the ITM buffer, as the entry form hands it over.
  void read_line(int32_t n) { ASSERT_EQ(GET(ITM_FILE, n), 0); }
  void run_form(uint16_t last_key) {
    SETKEYCODE(last_key);
    LE_ITEMS();
  }
  void note_procedure(std::vector<std::string>* seen) {
    look([seen] { seen->push_back(CURRENT_PROCEDURE.trimmed()); });
  }
  // ITM:SOLD_FOR of the line with record number n.
  int32_t sold_for(int32_t n) {
    EXPECT_EQ(GET(ITM_FILE, n), 0);
    return ITM.SOLD_FOR;
  }
  // Opens line n and tabs through stock number, quantity and discount to the stop field, where one
  // more Tab stores it; the screen as the row opened.
  std::vector<std::string> tab_through(int32_t n) {
    std::vector<std::string> shown;
    read_line(n);
    snapshot(&shown);
    for (int i = 0; i < 4; ++i) key(b::kTab);
    run_form(key::kEnter);
    return shown;
  }
  // Opens line n, types over its quantity and stores it with Ctrl+Enter.
  void change_quantity(int32_t n, const std::string& quantity) {
    read_line(n);
    key(b::kTab);
    type(quantity);
    key(b::kCtrlEnter);
    run_form(key::kEnter);
  }
  // Types a new line: stock number, quantity, discount, each with Enter; the cursor is then on the
  // stop field.
  void type_line(const std::string& stock, const std::string& quantity, const std::string& discount) {
    type(stock);
    key(b::kEnter);
    type(quantity);
    key(b::kEnter);
    type(discount);
    key(b::kEnter);
  }
};

TEST_F(LineItems, TheExtendedAmountIsQuantityTimesPriceLessTheDiscountRoundedHalfUp) {
  struct Case {
    std::string stock, quantity, discount;
    std::string line;    // stored
    std::string shown;   // the amount at the stop field
  } cases[] = {
      {"10", "3", "", "1 10 3 0.00 7.50", "      $7.50"},
      {"10", "3", ".10", "1 10 3 0.10 6.75", "      $6.75"},
      {"20", "1", ".99", "1 20 1 0.99 1.00", "      $1.00"},
      {"30", "7", ".15", "1 30 7 0.15 8.93", "      $8.93"},  // 8.925 goes up
  };
  std::vector<std::string> want;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> shown;
    type_line(c.stock, c.quantity, c.discount);
    snapshot(&shown);
    key(b::kTab);  // Tab on the stop field adds the line
    run_form(key::kIns);
    EXPECT_EQ(console_->pending(), 0u);
    want.push_back(c.line);
    EXPECT_EQ(lines(), want);
    EXPECT_EQ(at(shown, kRow, 68, 11), c.shown);
  }
}

TEST_F(LineItems, TheSubtotalDropsTheFractionOfEveryPartialSum) {
  struct Case {
    std::vector<double> on_file;  // extended amounts of the invoice's lines
    int32_t subtotal;
  } cases[] = {
      {{1.50, 1.50}, 2},  // 1.50 is cut to 1, then 2.50 to 2
      {{7.50, 6.75}, 13},
      {{}, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(EMPTY(ITM_FILE), 0);
    for (double e : c.on_file) add_line(1, 10, 1, 0, e);
    add_line(2, 10, 1, 0, 50.75);  // another invoice's line does not count
    INV.SUB_TOTAL = 999;
    key(b::kEsc);
    run_form(key::kIns);
    EXPECT_EQ(INVOICE_SUBTOTAL, c.subtotal);
    EXPECT_EQ(INV.SUB_TOTAL, c.subtotal);  // in the buffer only
  }
}

TEST_F(LineItems, ChangeStoresTheRecomputedAmountInPlaceAndLeavesTheOtherLines) {
  struct Case {
    bool enter_first;  // the quantity is completed before Ctrl+Enter
  } cases[] = {{true}, {false}};
  for (const Case& c : cases) {
    ASSERT_EQ(EMPTY(ITM_FILE), 0);
    add_line(1, 30, 1, 0, 1.50);
    add_line(1, 10, 3, 0, 7.50);
    read_line(2);
    std::vector<std::string> shown;
    key(b::kTab);
    snapshot(&shown);
    type("4");  // over the 3
    if (c.enter_first) key(b::kEnter);
    key(b::kCtrlEnter);
    run_form(key::kEnter);
    EXPECT_EQ(console_->pending(), 0u);
    EXPECT_EQ(lines(), (std::vector<std::string>{"1 30 1 0.00 1.50", "1 10 4 0.00 10.00"}));
    // The line as it was, over the bottom row of the list.
    EXPECT_EQ(at(shown, kRow, 3, 10), "        10");
    EXPECT_EQ(at(shown, kRow, 16, 20), "Widget              ");
    EXPECT_EQ(at(shown, kRow, 39, 10), "     $2.50");
    EXPECT_EQ(at(shown, kRow, 52, 1), "3");  // being edited
    EXPECT_EQ(INV.SUB_TOTAL, 11);  // 1, then 11
  }
}

TEST_F(LineItems, TheRowLiesAtTheListsBottomForAddAndAtTheChosenRowOtherwise) {
  add_line(1, 10, 3, 0, 7.50);
  struct Case {
    uint16_t last_key;
    uint8_t choice;
    int row;
  } cases[] = {{key::kIns, 4, 18}, {key::kEnter, 4, 12}, {key::kDel, 2, 10}};
  for (const Case& c : cases) {
    LIST_CHOICE = c.choice;
    read_line(1);
    int row = 0;
    look([&] { row = FIELD_ROW(1); });
    key(b::kEsc);
    run_form(c.last_key);
    EXPECT_EQ(row, c.row);
  }
  EXPECT_EQ(lines(), (std::vector<std::string>{"1 10 3 0.00 7.50"}));
}

TEST_F(LineItems, TabbingThroughANewLineEndsOnTheStopFieldAndOneMoreTabAddsIt) {
  std::vector<int> selected;
  for (int i = 0; i < 3; ++i) key(b::kTab);
  look([&] { selected.push_back(SELECTED()); });
  key(b::kTab);
  run_form(key::kIns);
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_EQ(selected, (std::vector<int>{6}));
  EXPECT_EQ(lines(), (std::vector<std::string>{"1 0 0 0.00 0.00"}));
}

TEST_F(LineItems, EnterOnTheStopFieldGoesBackAndEscThereAbandonsTheLine) {
  std::vector<int> selected;
  type_line("10", "2", "");
  key(b::kEnter);
  look([&] { selected.push_back(SELECTED()); });
  key(b::kEsc);  // on the stock number: cancel
  run_form(key::kIns);
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_EQ(selected, (std::vector<int>{1}));
  EXPECT_TRUE(lines().empty());
}

TEST_F(LineItems, AnUnknownStockNumberOrAltLOpensTheInventoryBrowse) {
  struct Case {
    const char* what;
    std::string typed;
    bool alt_l;
    std::pair<uint16_t, uint8_t> in_browse;  // Enter picks the first by description, Alt+X picks none
    std::string line;
    std::string description;  // shown on the row afterwards
  } cases[] = {
      {"unknown, left without a choice", "99", false, {kAltX, kShiftAlt}, "1 0 1 0.00 0.00", "                    "},
      {"unknown, a stock item picked", "99", false, {b::kEnter, 0}, "1 30 1 0.00 1.50", "Bolt                "},
      {"Alt+L on a valid number", "10", true, {b::kEnter, 0}, "1 30 1 0.00 1.50", "Bolt                "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(EMPTY(ITM_FILE), 0);
    LIST_ROW = 9;  // the browse has set the geometry of its own list
    LIST_ROWS = 10;
    LIST_COL = 3;
    type(c.typed);
    if (c.alt_l) key(kAltL, kShiftAlt);
    else key(b::kEnter);
    std::vector<std::string> seen, shown;
    note_procedure(&seen);
    key(c.in_browse.first, c.in_browse.second);
    snapshot(&shown);
    if (c.alt_l) key(b::kEnter);
    type("1");
    key(b::kEnter);
    key(b::kEnter);
    key(b::kTab);
    run_form(key::kIns);
    EXPECT_EQ(console_->pending(), 0u);
    EXPECT_EQ(seen, (std::vector<std::string>{"Q5B_INVENTORY"}));
    EXPECT_EQ(at(shown, kRow, 16, 20), c.description);
    EXPECT_EQ(lines(), (std::vector<std::string>{c.line}));
    EXPECT_EQ(SELECT_MODE, 0);
  }
}

// Ctrl+Enter straight from the stock number stores the line with the stock item typed there and
// its amount, looked up as leaving the field would look it up (not the line's old stock item).
TEST_F(LineItems, CtrlEnterOnTheStockNumberTakesTheNumberTyped) {
  struct Case {
    const char* what;
    std::string typed;
    bool browse;  // the inventory browse opens (left by eXit)
    std::string line;
  } cases[] = {
      {"an existing number", "20", false, "1 20 3 0.00 300.00"},
      {"an unknown number opens the browse first", "99", true, "1 0 3 0.00 0.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(EMPTY(ITM_FILE), 0);
    add_line(1, 10, 3, 0, 7.50);
    read_line(1);
    type(c.typed);  // over the 10
    key(b::kCtrlEnter);
    std::vector<std::string> seen;
    if (c.browse) {
      note_procedure(&seen);
      key(kAltX, kShiftAlt);
    }
    run_form(key::kEnter);
    EXPECT_EQ(console_->pending(), 0u);
    EXPECT_EQ(seen, c.browse ? std::vector<std::string>{"Q5B_INVENTORY"} : std::vector<std::string>{});
    EXPECT_EQ(lines(), (std::vector<std::string>{c.line}));
    EXPECT_EQ(SELECT_MODE, 0);
  }
}

TEST_F(LineItems, DeleteWaitsForEnterAndTheSubtotalForgetsTheLine) {
  add_line(1, 30, 1, 0, 1.50);
  add_line(1, 10, 3, 0, 7.50);
  read_line(1);
  type("x");
  key(b::kEnter);
  run_form(key::kDel);
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_EQ(lines(), (std::vector<std::string>{"1 10 3 0.00 7.50"}));
  EXPECT_EQ(INV.SUB_TOTAL, 7);
}

TEST_F(LineItems, AStoreErrorNamesTheLineFileAndTheFormClosesByItself) {
  add_line(1, 10, 3, 0, 7.50);
  read_line(1);
  platform::inject_fault(platform::FileOp::kWrite, 1, EACCES, true);
  std::vector<std::string> shown;
  key(b::kTab);
  type("5");
  key(b::kCtrlEnter);
  snapshot(&shown);
  key(b::kEnter);
  run_form(key::kEnter);
  platform::clear_faults();
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_EQ(open_window_count(), 0);
  EXPECT_EQ(at(shown, 11, 18, 45), centred("Error attempting to CHANGE Record", 45));
  EXPECT_EQ(at(shown, 12, 18, 45), centred("The file: ITM could not be updated", 45));
  EXPECT_EQ(at(shown, 13, 18, 45), centred("Code:5: Access Denied", 45));
  EXPECT_EQ(lines(), (std::vector<std::string>{"1 10 3 0.00 7.50"}));
}

// 62 × 43.87 less 25 % is 2 039.955 exactly: stored as 2 039.96, its price kept in cents.
TEST_F(LineItems, TheAmountIsComputedInExactDecimalsAndTheLineKeepsItsPrice) {
  add_stock(105, "Hinge", 43.87);
  type_line("105", "62", ".25");
  key(b::kTab);
  run_form(key::kIns);
  EXPECT_EQ(lines(), (std::vector<std::string>{"1 105 62 0.25 2039.96"}));
  EXPECT_EQ(sold_for(1), 4387);
}

// A line keeps the price it was sold at: after the stock price changes, the row shows and computes
// with the line's own price; tabbing through stores it unchanged; a new quantity is computed from
// it; only another stock item takes that item's current price.
TEST_F(LineItems, AStockPriceChangedLaterLeavesSoldLinesAtTheirPrice) {
  type_line("10", "3", "");
  key(b::kTab);
  run_form(key::kIns);
  ASSERT_EQ(sold_for(1), 250);
  IVY.ITEM_NO = 10;
  ASSERT_EQ(GET(IVY_ITEMKEY), 0);
  IVY.SELL_PRICE = 4.00;
  ASSERT_EQ(PUT(IVY_FILE), 0);

  std::vector<std::string> shown = tab_through(1);
  EXPECT_EQ(at(shown, kRow, 39, 10), "     $2.50");
  EXPECT_EQ(lines(), (std::vector<std::string>{"1 10 3 0.00 7.50"}));
  EXPECT_EQ(sold_for(1), 250);

  change_quantity(1, "4");
  EXPECT_EQ(lines(), (std::vector<std::string>{"1 10 4 0.00 10.00"}));  // 4 × 2.50, not 4 × 4.00

  read_line(1);
  type("20");  // another stock item: its price today
  key(b::kCtrlEnter);
  run_form(key::kEnter);
  EXPECT_EQ(lines(), (std::vector<std::string>{"1 20 4 0.00 400.00"}));
  EXPECT_EQ(sold_for(1), 10000);
}

// A line stored without a price of its own (an older file: SOLD_FOR 0) shows the stock price of
// today and keeps its amount until it is changed; then it is computed from that price, which it keeps.
TEST_F(LineItems, ALineWithoutItsOwnPriceKeepsItsAmountUntilChanged) {
  add_line(1, 10, 3, 0, 9.99);
  std::vector<std::string> shown = tab_through(1);
  EXPECT_EQ(at(shown, kRow, 39, 10), "     $2.50");
  EXPECT_EQ(lines(), (std::vector<std::string>{"1 10 3 0.00 9.99"}));
  EXPECT_EQ(sold_for(1), 0);

  change_quantity(1, "2");
  EXPECT_EQ(lines(), (std::vector<std::string>{"1 10 2 0.00 5.00"}));
  EXPECT_EQ(sold_for(1), 250);
}

// A quantity that a SHORT cannot hold is refused in its field; an amount too large for
// ITM:EXTENDED sends the cursor back to the quantity; neither line is stored as another number.
TEST_F(LineItems, AQuantityOrAnAmountTooLargeIsRefusedAndNothingIsStored) {
  int selected = 0;
  type("105");
  add_stock(105, "Hinge", 10000.00);
  key(b::kEnter);
  type("40000");
  key(b::kEnter);  // refused: the quantity keeps the cursor
  look([&] { selected = SELECTED(); });
  for (int i = 0; i < 5; ++i) key(platform::bios::kBackspace);
  type("1000");  // 1 000 × 10 000.00 has ten digits: refused at the amount
  key(b::kEnter);
  key(b::kEnter);
  key(b::kCtrlEnter);
  int back_on = 0;
  look([&] { back_on = SELECTED(); });
  key(b::kEsc, kShiftCtrl);
  console_->clear_tones();
  run_form(key::kIns);
  EXPECT_EQ(selected, 4);
  EXPECT_EQ(back_on, 4);
  EXPECT_GE(console_->tones().size(), 2u);
  EXPECT_TRUE(lines().empty());
}

}  // namespace
}  // namespace tolveca::test
