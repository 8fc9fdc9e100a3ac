// The update protocol on a small form over the stock file: actions from the last key code,
// auto-numbering with its placeholder, cancelling, the delete confirmation, storing and its messages.
#include <cerrno>

#include "app/update_form.h"
#include "screen/builder.h"
#include "tests/app/procedure_fixture.h"
#include "values/values.h"

namespace tolveca::test {
namespace {

using platform::bios::kCtrlEnter;
using platform::bios::kDown;
using platform::bios::kEnter;
using platform::bios::kEsc;
using platform::kShiftCtrl;
using platform::bios::kTab;

FileDescriptor* const kFiles[] = {&IVY_FILE, &IVY_FILE};
constexpr uint16_t kAlerts[] = {key::kEsc, key::kCtrlEsc, key::kCtrlEnter};

const UpdateFormRow kRow = {
    .name = "TEST_FORM",
    .file_label = "IVY",
    .unique_key_label = " IVY:Item_No ",
    .file = &IVY_FILE,
    .record = &IVY,
    .declaration = decl::IVY,
    .unique_key = &IVY_ITEMKEY,
    .number_offset = offsetof(IvyRecord, ITEM_NO),
    .last_field = 2,
    .files = kFiles,
    .alerts = kAlerts,
};

// A window of one line in the middle of the screen: the number at (13, 21), the description at
// (13, 34).
WindowHandle build_test_form(UpdateForm&) {
  ScreenBuilder b;
  b.screen(3, 40).centre().field_mode().colour(1);
  b.at(2, 2).entry("n_10", 0x0080).use(IVY, &IvyRecord::ITEM_NO);
  b.at(2, 15).entry("s20", 0x0080).use(IVY.DESCRIPTION);
  return b.build();
}
std::string g_procedure_seen;
void note_procedure(UpdateForm&) { g_procedure_seen = CURRENT_PROCEDURE.trimmed(); }
const UpdateFormRoutines kRoutines = {.build = build_test_form, .opened = note_procedure};

class UpdateProtocol : public ProcedureTest {
 protected:
  void SetUp() override {
    ProcedureTest::SetUp();
    g_procedure_seen.clear();
  }
  void add_items(std::initializer_list<int> numbers) {
    OPEN_FILE(IVY_FILE);
    for (int n : numbers) {
      clear(&IVY, decl::IVY, 0);
      IVY.ITEM_NO = n;
      IVY.DESCRIPTION = "Item " + std::to_string(n);
      ASSERT_EQ(ADD(IVY_FILE), 0);
    }
  }
  // The stock numbers on file, in key order, with their descriptions.
  std::vector<std::string> items() {
    std::vector<std::string> v;
    clear(&IVY, decl::IVY, 0);
    SET(IVY_ITEMKEY, IVY_ITEMKEY);
    while (NEXT(IVY_FILE) == 0) v.push_back(std::to_string(IVY.ITEM_NO) + " " + IVY.DESCRIPTION.trimmed());
    return v;
  }
  void read_item(int n) {
    IVY.ITEM_NO = n;
    ASSERT_EQ(GET(IVY_ITEMKEY), 0);
  }
  void run_form(uint16_t last_key) {
    SETKEYCODE(last_key);
    UpdateForm form(kRow, kRoutines);
    if (form.enter()) form.run();
  }
};

TEST_F(UpdateProtocol, AddOnAnEmptyFileGetsNumberOne) {
  add_items({});
  std::vector<std::string> shown;
  snapshot(&shown);
  key(kTab);
  type("Widget");
  key(kCtrlEnter);
  run_form(key::kIns);
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_EQ(at(shown, 13, 21, 10), "1         ");
  EXPECT_EQ(items(), (std::vector<std::string>{"1 Widget"}));
  EXPECT_EQ(open_window_count(), 0);
  EXPECT_EQ(FORM_COMPLETED, 0);
}

TEST_F(UpdateProtocol, AddNumbersAfterTheHighestWithoutFillingGaps) {
  add_items({1, 2, 5});
  std::vector<std::string> shown;
  snapshot(&shown);
  key(kTab);
  type("Widget");
  key(kCtrlEnter);
  run_form(key::kIns);
  EXPECT_EQ(at(shown, 13, 21, 10), "6         ");
  EXPECT_EQ(items(), (std::vector<std::string>{"1 Item 1", "2 Item 2", "5 Item 5", "6 Widget"}));
}

TEST_F(UpdateProtocol, CancellingAnAddLeavesNoRecordBehind) {
  add_items({1, 2});
  struct Case {
    std::vector<uint16_t> keys;
    uint8_t shift;
  } cases[] = {
      {{kEsc}, 0},               // Esc on the first field
      {{kTab, kEsc}, kShiftCtrl},  // Ctrl+Esc on a later field
  };
  for (const Case& c : cases) {
    for (size_t i = 0; i < c.keys.size(); ++i) key(c.keys[i], i + 1 == c.keys.size() ? c.shift : 0);
    run_form(key::kIns);
    EXPECT_EQ(console_->pending(), 0u);
    EXPECT_EQ(items(), (std::vector<std::string>{"1 Item 1", "2 Item 2"}));
    EXPECT_EQ(POINTER(IVY_FILE), 0);  // the current record is forgotten
  }
}

TEST_F(UpdateProtocol, EscOnALaterFieldStepsBackOneField) {
  add_items({1});
  read_item(1);
  std::vector<std::string> back;
  key(kTab);
  key(kEsc);
  look([&] { back.push_back(std::to_string(SELECTED())); });
  key(kEsc);
  run_form(key::kEnter);
  EXPECT_EQ(back, (std::vector<std::string>{"1"}));
  EXPECT_EQ(console_->pending(), 0u);
}

TEST_F(UpdateProtocol, DeleteWaitsForEnterOrEscAndIgnoresEverythingElse) {
  add_items({1, 2});
  read_item(2);
  type("x");
  key(kTab);
  key(kDown);
  key(kEsc);
  run_form(key::kDel);
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_EQ(items(), (std::vector<std::string>{"1 Item 1", "2 Item 2"}));
  read_item(2);
  type("x");
  key(kEnter);
  run_form(key::kDel);
  EXPECT_EQ(items(), (std::vector<std::string>{"1 Item 1"}));
}

TEST_F(UpdateProtocol, ADuplicateNumberOnChangeShowsTheKeyAndKeepsEditing) {
  add_items({1, 2});
  read_item(2);
  IVY.ITEM_NO = 1;  // the operator has typed the number of another item
  std::vector<std::string> shown, after;
  key(kCtrlEnter);
  snapshot(&shown);
  key(kEnter);
  look([&] { after = {std::to_string(open_window_count()), std::to_string(SELECTED())}; });
  key(kEsc, kShiftCtrl);
  run_form(key::kEnter);
  EXPECT_EQ(message(shown), (std::vector<std::string>{centred("This record creates a duplicate key entry", 45),
                                                      centred("The unique key field(s) are listed below:", 45),
                                                      centred("[ IVY:Item_No ]", 45)}));
  EXPECT_EQ(after, (std::vector<std::string>{"1", "1"}));  // back on the form, on field 1
  EXPECT_EQ(items(), (std::vector<std::string>{"1 Item 1", "2 Item 2"}));
}

TEST_F(UpdateProtocol, AnyOtherStoreErrorIsShownAndTheFormClosesByItself) {
  add_items({1});
  read_item(1);
  IVY.DESCRIPTION = "Changed";
  platform::inject_fault(platform::FileOp::kWrite, 1, EACCES, true);
  std::vector<std::string> shown;
  key(kCtrlEnter);
  snapshot(&shown);
  key(kEnter);
  run_form(key::kEnter);
  platform::clear_faults();
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_EQ(open_window_count(), 0);
  EXPECT_EQ(message(shown), (std::vector<std::string>{centred("Error attempting to CHANGE Record", 45),
                                                      centred("The file: IVY could not be updated", 45),
                                                      centred("Code:5: Access Denied", 45)}));
  EXPECT_EQ(items(), (std::vector<std::string>{"1 Item 1"}));
}

TEST_F(UpdateProtocol, AReadErrorWhileNumberingLeavesBeforeTheWindowOpens) {
  add_items({1, 2});
  CLOSE(IVY_FILE);
  OPEN(IVY_FILE);  // nothing read yet (OPEN_FILE's look at the top of the key would have cached it)
  platform::inject_fault(platform::FileOp::kRead, 1, EACCES, true);
  std::vector<std::string> shown;
  snapshot(&shown);
  key(kEnter);
  run_form(key::kIns);
  platform::clear_faults();
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_EQ(message(shown)[0], centred("Unable to READ keyed record", 45));
  EXPECT_EQ(message(shown)[1], centred("Cannot continue update....", 45));
  EXPECT_NE(message(shown)[2].find("Error: 5 Access Denied"), std::string::npos) << message(shown)[2];
  EXPECT_EQ(g_procedure_seen, "");  // the window never opened
  EXPECT_EQ(items(), (std::vector<std::string>{"1 Item 1", "2 Item 2"}));
}

// A placeholder that can never be added: the member file numbered by its date through the
// set/number/date key, where every empty member collides with the one already on file on the
// set/number key. The first failure is retried silently; the same number failing again is shown
// once and the form is left, since every further try would fail the same way.
TEST_F(UpdateProtocol, ThePlaceholderFailingTwiceOnTheSameNumberIsShownOnceAndLeaves) {
  FileDescriptor* const files[] = {&FLAG_ITEMS_FILE};
  const UpdateFormRow row = {
      .name = "TEST_FORM",
      .file_label = "Flag_Items",
      .unique_key_label = " fgi:Date ",
      .file = &FLAG_ITEMS_FILE,
      .record = &FLAG_ITEMS,
      .declaration = decl::FLAG_ITEMS,
      .unique_key = &FGI_K_LONG_DATE,
      .number_offset = offsetof(FlagItemsRecord, Date_),
      .last_field = 1,
      .files = files,
      .alerts = {},
  };
  OPEN_FILE(FLAG_ITEMS_FILE);
  clear(&FLAG_ITEMS, decl::FLAG_ITEMS, 0);
  FLAG_ITEMS.Date_ = 5;
  ASSERT_EQ(ADD(FLAG_ITEMS_FILE), 0);
  clear(&FLAG_ITEMS, decl::FLAG_ITEMS, 0);
  std::vector<std::string> shown;
  bool waited_again = false;
  snapshot(&shown);
  key(kEnter);
  look([&] { waited_again = true; });
  const UpdateFormRoutines routines = {.opened = note_procedure};
  SETKEYCODE(key::kIns);
  UpdateForm form(row, routines);
  EXPECT_FALSE(form.enter());
  EXPECT_FALSE(waited_again);  // one message, acknowledged once
  EXPECT_EQ(message(shown), (std::vector<std::string>{centred("When adding a record, an unexplained Duplicate", 45),
                                                      centred("error was encountered.", 45), std::string(45, ' ')}));
  EXPECT_EQ(g_procedure_seen, "");  // the window never opened
  EXPECT_EQ(RECORDS(FLAG_ITEMS_FILE), 1);
}

TEST_F(UpdateProtocol, TheCallersGlobalsAreBackOnEveryWayOut) {
  add_items({1});
  CURRENT_PROCEDURE = "CALLER";
  SELECT_MODE = 1;
  key(kEsc);
  run_form(key::kIns);
  EXPECT_EQ(g_procedure_seen, "TEST_FORM");
  EXPECT_EQ(CURRENT_PROCEDURE.trimmed(), "CALLER");
  EXPECT_EQ(SELECT_MODE, 1);
  // A HALT that unwinds the program leaves the same way.
  int code = until_end([&] {
    SETKEYCODE(key::kNone);
    UpdateForm form(kRow, kRoutines);
    form.enter();
    HALT(3);
  });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(CURRENT_PROCEDURE.trimmed(), "CALLER");
  EXPECT_EQ(open_window_count(), 0);
}

}  // namespace
}  // namespace tolveca::test
