// The inventory edit line on the headless console with a real stock file: where the row is placed
// over the browse's list, numbering of new items, storing after On Hand or by Ctrl+Enter, Esc
// stepping back and abandoning, the delete confirmation, the duplicate message and bad input.
#include <string>
#include <vector>

#include "app/procedures.h"
#include "tests/app/procedure_fixture.h"
#include "values/values.h"

namespace tolveca::test {
namespace {

using platform::kShiftCtrl;
using platform::bios::kCtrlEnter;
using platform::bios::kDown;
using platform::bios::kEnter;
using platform::bios::kEsc;
using platform::bios::kTab;

// The browse's list: first line on screen row 5, ten rows, column 10, third line highlighted.
constexpr int kListRow = 5, kListRows = 10, kListCol = 10, kChoice = 3;
constexpr int kAddRow = kListRow + kListRows - 1;  // 14
constexpr int kChangeRow = kListRow + kChoice - 1;  // 7
// Screen columns of the four fields (window columns 5, 18, 41 and 54).
constexpr int kNumberCol = kListCol + 4, kDescCol = kListCol + 17, kPriceCol = kListCol + 40, kOnHandCol = kListCol + 53;

class InventoryForm : public ProcedureTest {
 protected:
  void SetUp() override {
    ProcedureTest::SetUp();
    LIST_ROW = kListRow;
    LIST_ROWS = kListRows;
    LIST_COL = kListCol;
    LIST_CHOICE = kChoice;
  }
  void add_items(int from, int to) {
    OPEN_FILE(IVY_FILE);
    for (int n = from; n <= to; ++n) {
      clear(&IVY, decl::IVY, 0);
      IVY.ITEM_NO = n;
      IVY.DESCRIPTION = "Item " + std::to_string(n);
      IVY.COST = 2.5;
      IVY.MARK_UP = 40;
      IVY.SELL_PRICE = 3.5;
      IVY.ONHAND = 10;
      ASSERT_EQ(ADD(IVY_FILE), 0);
    }
  }
  // Every item in number order: "number|description|sell price|on hand|cost|mark-up".
  std::vector<std::string> items() {
    std::vector<std::string> v;
    clear(&IVY, decl::IVY, 0);
    SET(IVY_ITEMKEY, IVY_ITEMKEY);
    while (NEXT(IVY_FILE) == 0) {
      char price[32], cost[32];
      std::snprintf(price, sizeof price, "%.2f", IVY.SELL_PRICE.value());
      std::snprintf(cost, sizeof cost, "%.2f", IVY.COST.value());
      v.push_back(std::to_string(IVY.ITEM_NO) + "|" + IVY.DESCRIPTION.trimmed() + "|" + price + "|" +
                  std::to_string(int(IVY.ONHAND.value())) + "|" + cost + "|" + std::to_string(IVY.MARK_UP));
    }
    EXPECT_EQ(RECORDS(IVY_FILE), int32_t(v.size()));
    return v;
  }
  void read_item(int n) {
    IVY.ITEM_NO = n;
    ASSERT_EQ(GET(IVY_ITEMKEY), 0);
  }
  void run_form(uint16_t last_key) {
    CURRENT_PROCEDURE = "Q5B_INVENTORY";
    SELECT_MODE = 2;
    FORM_COMPLETED = 1;
    SETKEYCODE(last_key);
    F21_INVENTORY();
    EXPECT_EQ(console_->pending(), 0u) << "keys left over";
    EXPECT_EQ(open_window_count(), 0);
    EXPECT_EQ(FORM_COMPLETED, 0);  // never set by this form
    EXPECT_EQ(CURRENT_PROCEDURE.trimmed(), "Q5B_INVENTORY");
    EXPECT_EQ(SELECT_MODE, 2);
  }
  // The four fields of the row on screen.
  std::vector<std::string> row_fields(const std::vector<std::string>& s, int row) {
    return {at(s, row, kNumberCol, 10), at(s, row, kDescCol, 20), at(s, row, kPriceCol, 10), at(s, row, kOnHandCol, 4)};
  }
};

TEST_F(InventoryForm, AddGoesOnTheListsLastRowAndStoresAfterOnHand) {
  struct Case {
    int on_file;  // items 1 to on_file afterwards
    std::string number_shown;
  } cases[] = {{0, "1         "}, {7, "8         "}};  // being edited, the number stands at the left
  for (const Case& c : cases) {
    SCOPED_TRACE(c.on_file);
    if (c.on_file > 0) add_items(2, c.on_file);  // item 1 is the one the first case added
    std::vector<std::string> shown;
    std::string procedure;
    snapshot(&shown);
    look([&] { procedure = CURRENT_PROCEDURE.trimmed(); });
    key(kEnter);
    type("Bolt");
    key(kEnter);
    type("1.25");
    key(kEnter);
    type("40");
    key(kEnter);
    run_form(key::kIns);
    EXPECT_EQ(row_fields(shown, kAddRow),
              (std::vector<std::string>{c.number_shown, std::string(20, ' '), "     $0.00", "   0"}));
    EXPECT_EQ(procedure, "F21_INVENTORY");
    std::vector<std::string> v = items();
    ASSERT_EQ(v.size(), size_t(c.on_file + 1));
    EXPECT_EQ(v.back(), std::to_string(c.on_file + 1) + "|Bolt|1.25|40|0.00|0");
  }
}

TEST_F(InventoryForm, ChangeEditsTheHighlightedLineAndTouchesNothingElse) {
  add_items(1, 2);
  read_item(2);
  std::vector<std::string> shown;
  snapshot(&shown);
  key(kEnter);
  type("Nut");  // overwrite typing mode: "Item 2" becomes "Nutm 2"
  key(kEnter);
  type("7");
  key(kCtrlEnter);
  run_form(key::kEnter);
  EXPECT_EQ(row_fields(shown, kChangeRow),
            (std::vector<std::string>{"2         ", "Item 2              ", "     $3.50", "  10"}));
  EXPECT_EQ(items(), (std::vector<std::string>{"1|Item 1|3.50|10|2.50|40", "2|Nutm 2|7.00|10|2.50|40"}));
}

TEST_F(InventoryForm, EscStepsBackAndOnStockNumberAbandonsTheAdd) {
  add_items(1, 2);
  std::vector<int> selected;
  key(kEnter);
  key(kEnter);
  type("9.99");
  key(kEsc);
  look([&] { selected.push_back(SELECTED()); });
  key(kEsc);
  look([&] { selected.push_back(SELECTED()); });
  key(kEsc);
  run_form(key::kIns);
  EXPECT_EQ(selected, (std::vector<int>{2, 1}));
  EXPECT_EQ(POINTER(IVY_FILE), 0);  // the current record is forgotten
  EXPECT_EQ(items(), (std::vector<std::string>{"1|Item 1|3.50|10|2.50|40", "2|Item 2|3.50|10|2.50|40"}));

  // Ctrl+Esc abandons from any field.
  key(kTab);
  type("Washer");
  key(kEsc, kShiftCtrl);
  run_form(key::kIns);
  EXPECT_EQ(items().size(), 2u);
}

TEST_F(InventoryForm, DeleteWaitsForEnterOrEscAndIgnoresEverythingElse) {
  add_items(1, 3);
  read_item(2);
  std::vector<std::string> shown;
  snapshot(&shown);
  type("x5");
  key(kTab);
  key(kDown);
  key(kEsc);
  run_form(key::kDel);
  EXPECT_EQ(row_fields(shown, kChangeRow),
            (std::vector<std::string>{"         2", "Item 2              ", "     $3.50", "  10"}));
  EXPECT_EQ(items().size(), 3u);

  struct Case {
    uint16_t word;
    int item, left;
  } confirms[] = {{kEnter, 2, 2}, {kCtrlEnter, 3, 1}};
  for (const Case& c : confirms) {
    read_item(c.item);
    key(kTab);
    key(c.word);
    run_form(key::kDel);
    EXPECT_EQ(items().size(), size_t(c.left));
  }
  EXPECT_EQ(items(), (std::vector<std::string>{"1|Item 1|3.50|10|2.50|40"}));
}

// A stock item that a line item names is not deleted: the message window says why and what to do.
TEST_F(InventoryForm, AStockItemThatALineNamesIsNotDeleted) {
  add_items(1, 2);
  OPEN_FILE(ITM_FILE);
  clear(&ITM, decl::ITM, 0);
  ITM.INVOICE_NO = 7;
  ITM.ITEM_NO = 2;
  ASSERT_EQ(ADD(ITM_FILE), 0);
  // The line buffer and its current record are what a caller had (the inventory browse opened from
  // a line being edited): they stay.
  ASSERT_EQ(GET(ITM_FILE, 1), 0);
  ITM.QUANTITY = 5;
  std::vector<std::string> shown;
  read_item(2);
  key(kEnter);
  snapshot(&shown);
  key(kEnter);  // acknowledges the message
  run_form(key::kDel);
  auto line = [&](int r) { return at(shown, r, 18, 45); };
  EXPECT_EQ(line(11), centred("This stock item cannot be deleted:", 45));
  EXPECT_EQ(line(12), centred("line items in the file ITM name it", 45));
  EXPECT_EQ(line(13), centred("Delete those line items first", 45));
  EXPECT_EQ(items().size(), 2u);
  EXPECT_EQ(ITM.QUANTITY, 5);
  EXPECT_EQ(POINTER(ITM_FILE), 1);
  EXPECT_EQ(FORM_COMPLETED, 0);
  // Item 1, which no line names, is deleted as before.
  read_item(1);
  key(kEnter);
  run_form(key::kDel);
  EXPECT_EQ(items(), (std::vector<std::string>{"2|Item 2|3.50|10|2.50|40"}));
}

TEST_F(InventoryForm, AStockNumberAlreadyUsedShowsTheKeyAndKeepsTheRowOpen) {
  add_items(1, 2);
  read_item(2);
  std::vector<std::string> shown;
  int selected = -1, windows = -1;
  type("1");
  key(kCtrlEnter);
  snapshot(&shown);
  key(kEnter);  // acknowledges the message
  look([&] {
    selected = SELECTED();
    windows = open_window_count();
  });
  key(kEsc);
  run_form(key::kEnter);
  auto line = [&](int r) { return at(shown, r, 18, 45); };
  EXPECT_EQ(line(11), centred("This record creates a duplicate key entry", 45));
  EXPECT_EQ(line(12), centred("The unique key field(s) are listed below:", 45));
  EXPECT_EQ(line(13), centred("[ IVY:Item_No ]", 45));
  EXPECT_EQ(selected, 1);
  EXPECT_EQ(windows, 1);
  EXPECT_EQ(items(), (std::vector<std::string>{"1|Item 1|3.50|10|2.50|40", "2|Item 2|3.50|10|2.50|40"}));
}

TEST_F(InventoryForm, BadNumbersAreRefusedAndLoseNothing) {
  add_items(1, 1);
  read_item(1);
  int selected_after_refusal = 0;
  key(kEnter);
  key(kEnter);
  type("abc1234567.89");  // letters find no cell; the amount is too large for the picture
  key(kEnter);            // refused: a beep, and the price keeps the cursor
  look([&] { selected_after_refusal = SELECTED(); });
  for (int i = 0; i < 10; ++i) key(platform::bios::kBackspace);
  type("4.25");
  key(kEnter);
  type("12345");  // On Hand takes the five digits its field holds
  key(kEnter);
  run_form(key::kEnter);
  EXPECT_FALSE(console_->tones().empty()) << "the operator hears that the amount was refused";
  EXPECT_EQ(selected_after_refusal, 3) << "the price keeps the cursor";
  EXPECT_EQ(items(), (std::vector<std::string>{"1|Item 1|4.25|12345|2.50|40"}));
}

TEST_F(InventoryForm, TheRowStaysOnTheScreenWithoutAListAround) {
  add_items(1, 1);
  read_item(1);
  LIST_ROW = LIST_ROWS = LIST_COL = LIST_CHOICE = 0;
  std::vector<std::string> shown;
  snapshot(&shown);
  key(kEsc);
  run_form(key::kEnter);
  EXPECT_EQ(at(shown, 1, 5, 10), "1         ");
}

}  // namespace
}  // namespace tolveca::test
