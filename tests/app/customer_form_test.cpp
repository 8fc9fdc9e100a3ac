// The customer form on the headless console with a real customer file: the window as the operator
// sees it, numbering of new customers, the name rule, OK and Cancel (and Esc as Cancel), the delete
// mode and the messages of a failed store.
#include <cerrno>
#include <string>
#include <vector>

#include "app/procedures.h"
#include "tests/app/procedure_fixture.h"
#include "values/values.h"

namespace tolveca::test {
namespace {

using platform::kShiftAlt;
using platform::bios::kDel;
using platform::bios::kDown;
using platform::bios::kEnter;
using platform::bios::kEsc;
using platform::bios::kTab;
using platform::bios::kUp;

// The window is centred: its row r and column c are screen row r + 3 and column c + 1.
constexpr int kTop = 4, kLeft = 2;
int row_of(int r) { return kTop + r - 1; }
int col_of(int c) { return kLeft + c - 1; }

constexpr uint16_t kAltO = 0x1800;  // Alt+O presses OK, Alt+C Cancel
constexpr uint16_t kAltC = 0x2E00;

class CustomerForm : public ProcedureTest {
 protected:
  struct Customer {
    int number;
    std::string first, last, name;
  };
  void add_customers(const std::vector<Customer>& v) {
    OPEN_FILE(CUS_FILE);
    for (const Customer& c : v) {
      clear(&CUS, decl::CUS, 0);
      CUS.CUSTOMER_NO = c.number;
      CUS.FIRST = c.first;
      CUS.LAST = c.last;
      CUS.NAME = c.name;
      ASSERT_EQ(ADD(CUS_FILE), 0);
    }
  }
  // Every customer on file in number order: "number|first|last|name". Blank numbers are not keyed,
  // so the file's record count is checked as well.
  std::vector<std::string> customers() {
    std::vector<std::string> v;
    clear(&CUS, decl::CUS, 0);
    SET(CUS_CUSNOKEY, CUS_CUSNOKEY);
    while (NEXT(CUS_FILE) == 0)
      v.push_back(std::to_string(CUS.CUSTOMER_NO) + "|" + CUS.FIRST.trimmed() + "|" + CUS.LAST.trimmed() + "|" +
                  CUS.NAME.trimmed());
    EXPECT_EQ(RECORDS(CUS_FILE), int32_t(v.size()));
    return v;
  }
  void read_customer(int n) {
    CUS.CUSTOMER_NO = n;
    ASSERT_EQ(GET(CUS_CUSNOKEY), 0);
  }
  void run_form(uint16_t last_key) {
    SETKEYCODE(last_key);
    F_CUSTOMER();
    EXPECT_EQ(console_->pending(), 0u) << "keys left over";
    EXPECT_EQ(open_window_count(), 0);
  }
  void press(uint16_t word, uint8_t shift = 0) { key(word, shift); }
};

TEST_F(CustomerForm, TheWindowShowsTheRecordAsLaidOut) {
  add_customers({{4, "Ann", "Lee", "Lee Trading"}});
  read_customer(4);
  CUS.ADDRESS1 = "12 High St";
  CUS.CITY = "Springfield";
  CUS.STATE = "IL";
  CUS.ZIP = 62701;
  CUS.ZIP_PLUS = 42;
  CUS.AREA_CODE = 217;
  CUS.PHONE_NO = 5551234;
  ASSERT_EQ(PUT(CUS_FILE), 0);
  std::vector<std::string> s;
  std::vector<int> colours;
  snapshot(&s);
  look([&] {  // without a style file colour n shows as attribute n
    colours = {attr(row_of(1), col_of(1)), attr(row_of(19), col_of(40)), attr(row_of(10), col_of(76)),
               attr(row_of(2), col_of(2))};
  });
  press(kEsc);
  run_form(key::kEnter);
  EXPECT_EQ(colours, (std::vector<int>{113, 113, 113, 112}));  // frame and window

  const std::string full(1, char(219));
  EXPECT_EQ(at(s, row_of(1), col_of(1), 76), std::string(76, char(219)));
  EXPECT_EQ(at(s, row_of(19), col_of(1), 76), full + std::string(74, char(220)) + full);
  for (int r = 2; r <= 18; ++r) {
    EXPECT_EQ(at(s, row_of(r), col_of(1), 1), full) << r;
    EXPECT_EQ(at(s, row_of(r), col_of(76), 1), full) << r;
  }
  EXPECT_EQ(attr(row_of(1), col_of(1)), 0x07) << "closed again";
  EXPECT_EQ(at(s, row_of(3), col_of(24), 30), centred("Record will be changed", 30));
  // Prompt and value of every entry field, on their rows.
  struct Line {
    int row, prompt_col;
    std::string prompt, value;
  } lines[] = {
      {5, 24, "First Name:", "Ann"},          {6, 26, "Last Name", "Lee"},
      {7, 17, "Company/Full Name:", "Lee Trading"}, {8, 27, "Address:", "12 High St"},
      {9, 24, "Additional:", ""},             {10, 31, "City", "Springfield"},
      {11, 30, "State", "IL"},                {12, 32, "Zip", "62701"},
      {13, 26, "Zip Plus:", "0042"},          {14, 26, "Area Code", "(217)"},
      {15, 26, "Phone No:", "555-1234"},
  };
  for (const Line& l : lines) {
    EXPECT_EQ(at(s, row_of(l.row), col_of(l.prompt_col), l.prompt.size()), l.prompt);
    EXPECT_EQ(at(s, row_of(l.row), col_of(36), l.value.size() + 1), l.value + " ") << l.prompt;
  }
  EXPECT_EQ(at(s, row_of(17), col_of(22), 4), " Ok ");
  EXPECT_EQ(at(s, row_of(17), col_of(42), 8), " Cancel ");
}

TEST_F(CustomerForm, AddNumbersAfterTheHighestAndStoresOnOk) {
  add_customers({});
  CURRENT_PROCEDURE = "CALLER";
  SELECT_MODE = 1;
  std::vector<std::string> at_start, at_name;
  snapshot(&at_start);
  type("Ann");
  press(kEnter);
  type("Lee");
  press(kEnter);
  look([&] { at_name = rows(); });
  press(kEnter);
  type("1 Main St");
  press(kAltO, kShiftAlt);
  run_form(key::kIns);
  EXPECT_EQ(at(at_start, row_of(3), col_of(24), 30), centred("Record will be added", 30));
  EXPECT_EQ(at(at_name, row_of(7), col_of(36), 8), "Ann Lee ");
  EXPECT_EQ(customers(), (std::vector<std::string>{"1|Ann|Lee|Ann Lee"}));
  read_customer(1);
  EXPECT_EQ(CUS.ADDRESS1.trimmed(), "1 Main St");
  EXPECT_EQ(FORM_COMPLETED, 1);
  EXPECT_EQ(CURRENT_PROCEDURE.trimmed(), "CALLER");
  EXPECT_EQ(SELECT_MODE, 1);

  // Highest plus one: the gap at 3 and 4 is not filled.
  add_customers({{2, "B", "B", "B"}, {5, "C", "C", "C"}});
  type("Dee");
  press(kAltO, kShiftAlt);
  run_form(key::kIns);
  EXPECT_EQ(customers(), (std::vector<std::string>{"1|Ann|Lee|Ann Lee", "2|B|B|B", "5|C|C|C", "6|Dee||"}));
}

TEST_F(CustomerForm, TheNameIsFilledOnlyWhileItIsBlank) {
  add_customers({{1, "Ann", "Lee", "Acme Ltd"}});
  // A company name already there stays as it is.
  read_customer(1);
  press(kEnter);
  press(kEnter);
  press(kAltO, kShiftAlt);
  run_form(key::kEnter);
  // Filled once on the way in; going back and changing the first name leaves it alone.
  type("Bob");
  press(kEnter);
  type("Ray");
  press(kEnter);
  press(kUp);
  press(kUp);
  for (int i = 0; i < 3; ++i) press(kDel);
  type("Tom");
  press(kEnter);
  press(kEnter);
  press(kAltO, kShiftAlt);
  run_form(key::kIns);
  // No first or last name: the name stays blank and the customer is stored all the same, whether
  // Company/Full Name was passed over or never reached.
  press(kEnter);
  press(kEnter);
  press(kEnter);
  press(kAltO, kShiftAlt);
  run_form(key::kIns);
  press(kAltO, kShiftAlt);
  run_form(key::kIns);
  EXPECT_EQ(customers(), (std::vector<std::string>{"1|Ann|Lee|Acme Ltd", "2|Tom|Ray|Bob Ray", "3|||", "4|||"}));
}

TEST_F(CustomerForm, CancelAndEscLeaveTheFileAsItWas) {
  add_customers({{1, "Ann", "Lee", "Ann Lee"}});
  struct Case {
    const char* what;
    uint16_t last_key;
    std::vector<uint16_t> keys;
  } cases[] = {
      {"Esc on the first field of an add", key::kIns, {kEsc}},
      {"Esc on a later field of an add", key::kIns, {kEnter, kEnter, kEnter, kEsc}},
      {"Cancel by its hot letter", key::kIns, {kAltC}},
      {"Esc on the OK button", key::kIns, {kTab, kTab, kTab, kTab, kTab, kTab, kTab, kTab, kTab, kTab, kTab, kEsc}},
      {"Esc on a change", key::kEnter, {kEnter, kEsc}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.last_key == key::kEnter) read_customer(1);
    type("Zed");
    for (uint16_t k : c.keys) press(k, k == kAltC ? kShiftAlt : 0);
    FORM_COMPLETED = 1;
    run_form(c.last_key);
    EXPECT_EQ(FORM_COMPLETED, 0);
    EXPECT_EQ(POINTER(CUS_FILE), 0);  // the current record is forgotten
    EXPECT_EQ(customers(), (std::vector<std::string>{"1|Ann|Lee|Ann Lee"}));
  }
}

TEST_F(CustomerForm, DeleteReachesOnlyOkAndCancel) {
  add_customers({{1, "Ann", "Lee", "Ann Lee"}, {2, "Bob", "Ray", "Bob Ray"}});
  read_customer(2);
  std::vector<std::string> shown;
  std::vector<int> selected;
  snapshot(&shown);
  type("xyz");
  press(kTab);
  look([&] { selected.push_back(SELECTED()); });
  press(kTab);
  look([&] { selected.push_back(SELECTED()); });
  press(kDown);
  press(kEnter, 0);  // Enter on Cancel
  run_form(key::kDel);
  EXPECT_EQ(at(shown, row_of(3), col_of(24), 30), centred("Select OK to delete", 30));
  EXPECT_EQ(at(shown, row_of(5), col_of(36), 4), "Bob ");
  EXPECT_EQ(selected, (std::vector<int>{14, 13}));
  EXPECT_EQ(FORM_COMPLETED, 0);
  EXPECT_EQ(customers(), (std::vector<std::string>{"1|Ann|Lee|Ann Lee", "2|Bob|Ray|Bob Ray"}));

  read_customer(2);
  press(kEsc);
  run_form(key::kDel);
  EXPECT_EQ(FORM_COMPLETED, 0);
  EXPECT_EQ(customers().size(), 2u);

  read_customer(2);
  press(kEnter);  // OK has the cursor
  run_form(key::kDel);
  EXPECT_EQ(FORM_COMPLETED, 1);
  EXPECT_EQ(customers(), (std::vector<std::string>{"1|Ann|Lee|Ann Lee"}));
}

TEST_F(CustomerForm, ADuplicateNumberOnChangeShowsTheKeyAndKeepsEditing) {
  add_customers({{1, "Ann", "Lee", "Ann Lee"}, {2, "Bob", "Ray", "Bob Ray"}});
  read_customer(2);
  CUS.CUSTOMER_NO = 1;  // handed over with the number of another customer
  std::vector<std::string> shown;
  int selected = -1, windows = -1;
  press(kAltO, kShiftAlt);
  snapshot(&shown);
  press(kEnter);  // acknowledges the message
  look([&] {
    selected = SELECTED();
    windows = open_window_count();
  });
  press(kEsc);
  run_form(key::kEnter);
  EXPECT_EQ(message(shown), (std::vector<std::string>{centred("This record creates a duplicate key entry", 45),
                                                      centred("The unique key field(s) are listed below:", 45),
                                                      centred("[ CUS:Customer_No ]", 45)}));
  EXPECT_EQ(selected, 2);  // field 1 shows the message only: the cursor is on the first name
  EXPECT_EQ(windows, 1);
  EXPECT_EQ(FORM_COMPLETED, 0);
  EXPECT_EQ(customers(), (std::vector<std::string>{"1|Ann|Lee|Ann Lee", "2|Bob|Ray|Bob Ray"}));
}

TEST_F(CustomerForm, AnyOtherStoreErrorLeavesOnlyCancel) {
  add_customers({{1, "Ann", "Lee", "Ann Lee"}});
  read_customer(1);
  std::vector<std::string> shown;
  std::vector<int> selected;
  type("Zed");
  press(kAltO, kShiftAlt);
  snapshot(&shown);
  press(kEnter);
  look([&] { selected.push_back(SELECTED()); });
  press(kTab);
  type("f");  // hot letters of fields that are disabled do nothing
  press(kAltO, kShiftAlt);
  look([&] { selected.push_back(SELECTED()); });
  press(kEnter);
  platform::inject_fault(platform::FileOp::kWrite, 1, EACCES, true);
  run_form(key::kEnter);
  platform::clear_faults();
  EXPECT_EQ(message(shown), (std::vector<std::string>{centred("Error attempting to CHANGE Record", 45),
                                                      centred("The file: CUS could not be updated", 45),
                                                      centred("Code:5: Access Denied", 45)}));
  EXPECT_EQ(selected, (std::vector<int>{14, 14}));
  EXPECT_EQ(FORM_COMPLETED, 0);
  EXPECT_EQ(customers(), (std::vector<std::string>{"1|Ann|Lee|Ann Lee"}));
}

TEST_F(CustomerForm, DigitPatternsTakeDigitsOnly) {
  add_customers({{1, "Ann", "Lee", "Ann Lee"}});
  read_customer(1);
  for (int i = 0; i < 6; ++i) press(kEnter);  // to the state
  type("ILL");                                 // two letters fit
  press(kEnter);
  type("6a2-7x01");  // letters and the dash are refused by the digit cells
  press(kEnter);
  press(kEnter);
  type("(217)");
  press(kEnter);
  type("555-12349");  // the literal is passed over; the ninth digit finds no cell
  press(kEnter);
  press(kAltO, kShiftAlt);
  run_form(key::kEnter);
  read_customer(1);
  EXPECT_EQ(CUS.STATE.trimmed(), "IL");
  EXPECT_EQ(CUS.ZIP.value(), 62701);
  EXPECT_EQ(CUS.AREA_CODE.value(), 217);
  EXPECT_EQ(CUS.PHONE_NO.value(), 5551234);
  EXPECT_EQ(CUS.NAME.trimmed(), "Ann Lee");
}

TEST_F(CustomerForm, TheOperatorGoingAwayCancels) {
  add_customers({{1, "Ann", "Lee", "Ann Lee"}});
  type("Zed");  // then the script ends: no key will come again
  run_form(key::kIns);
  EXPECT_EQ(FORM_COMPLETED, 0);
  EXPECT_EQ(customers(), (std::vector<std::string>{"1|Ann|Lee|Ann Lee"}));
}

}  // namespace
}  // namespace tolveca::test
