// The saved tag-set form called directly, as the list calls it: the last key code chooses the
// action, LIST_ROW, LIST_ROWS, LIST_COL and LIST_CHOICE place the edit row, the FLAG_HEADER buffer
// holds the highlighted set. Checked: where the row opens, numbering, what is stored and handed
// back, cancelling, and the messages of a failed store.
#include <cerrno>

#include "platform/clock.h"
#include "tests/app/procedure_fixture.h"
#include "values/values.h"

namespace tolveca::test {
namespace {

namespace b = platform::bios;
using platform::kShiftCtrl;

class FlagForm : public ProcedureTest {
 protected:
  void SetUp() override {
    ProcedureTest::SetUp();
    platform::set_local_time_source([] {
      platform::LocalDateTime t;
      t.year = 2024, t.month = 3, t.day = 15;
      return t;
    });
    today_ = TODAY();
    OPEN_FILE(FLAG_HEADER_FILE);
    OPEN_FILE(FLAG_ITEMS_FILE);
    // A list whose first line is screen row 8 at column 19, six rows, the third line highlighted.
    LIST_ROW = 8, LIST_ROWS = 6, LIST_COL = 19, LIST_CHOICE = 3;
    CURRENT_USE_FILE = "IVY";
  }
  void TearDown() override {
    platform::set_local_time_source({});
    ProcedureTest::TearDown();
  }
  void add_set(int32_t id, std::string_view desc) {
    clear(&FLAG_HEADER, decl::FLAG_HEADER, 0);
    FLAG_HEADER.SYS_ID = id;
    FLAG_HEADER.LAST_UPD = 1000;
    FLAG_HEADER.USE_FILE = "IVY";
    FLAG_HEADER.DESC = desc;
    ASSERT_EQ(ADD(FLAG_HEADER_FILE), 0);
  }
  void read_set(int32_t id) {
    FLAG_HEADER.SYS_ID = id;
    ASSERT_EQ(GET(FGH_K_SYS_ID), 0);
  }
  // "id date file desc" of every header, by number.
  std::vector<std::string> headers() {
    std::vector<std::string> v;
    clear(&FLAG_HEADER, decl::FLAG_HEADER, -1);
    SET(FGH_K_SYS_ID, FGH_K_SYS_ID);
    while (NEXT(FLAG_HEADER_FILE) == 0)
      v.push_back(std::to_string(FLAG_HEADER.SYS_ID) + " " + std::to_string(FLAG_HEADER.LAST_UPD) + " " +
                  FLAG_HEADER.USE_FILE.trimmed() + " " + FLAG_HEADER.DESC.trimmed());
    return v;
  }
  void run_form(uint16_t last_key) {
    SETKEYCODE(last_key);
    FLAG_FORM();
    EXPECT_EQ(console_->pending(), 0u) << "keys left unread";
    EXPECT_EQ(open_window_count(), 0);
  }
  std::string day(int32_t d) const { return std::to_string(d == 0 ? today_ : d); }

  int32_t today_ = 0;
};

TEST_F(FlagForm, TheRowOpensOverTheLineItEditsAndStoresOnCtrlEnter) {
  struct Case {
    std::string what;
    uint16_t last_key;
    int row;                        // screen row of the edit row
    std::vector<std::string> after; // the headers afterwards
    uint8_t action;                 // FLAG_ACTION handed back (5: untouched)
  } cases[] = {
      {"add", key::kIns, 13, {"1 1000 IVY Bolts", "2 1000 IVY Nuts", "3 0 IVY New"}, 1},
      {"change", key::kEnter, 10, {"1 1000 IVY Bolts", "2 0 IVY NewNuts"}, 5},
      {"double click", key::kMouseDouble, 10, {"1 1000 IVY Bolts", "2 0 IVY NewNuts"}, 5},
      {"delete", key::kDel, 10, {"1 1000 IVY Bolts"}, 3},
      {"no action", key::kNone, 10, {"1 1000 IVY Bolts", "2 1000 IVY Nuts"}, 5},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EMPTY(FLAG_HEADER_FILE);
    add_set(1, "Bolts");
    add_set(2, "Nuts");
    for (std::string& h : c.after) {
      size_t at = h.find(" 0 ");
      if (at != std::string::npos) h.replace(at, 3, " " + day(0) + " ");
    }
    read_set(2);
    FLAG_ACTION = 5;
    CURRENT_SET = 0;
    CURRENT_PROCEDURE = "FLAG_BRW";
    std::vector<std::string> shown;
    int top = 0, left = 0, mode = -1;
    std::string procedure;
    look([&] {
      top = current_window()->top, left = current_window()->left;
      mode = current_window()->accept_mode;
      procedure = CURRENT_PROCEDURE.trimmed();
    });
    type("New");
    snapshot(&shown);
    key(b::kCtrlEnter, kShiftCtrl);
    run_form(c.last_key);
    EXPECT_EQ(top, c.row);
    EXPECT_EQ(left, 19);
    EXPECT_EQ(mode, 1);  // field by field
    EXPECT_EQ(at(shown, c.row, 20, 10), c.last_key == key::kIns ? "New       " : "NewNuts   ");
    EXPECT_EQ(procedure, "FLAG_FORM");
    EXPECT_EQ(CURRENT_PROCEDURE.trimmed(), "FLAG_BRW");
    EXPECT_EQ(FORM_COMPLETED, 1);
    EXPECT_EQ(headers(), c.after);
    EXPECT_EQ(FLAG_ACTION, c.action);
    EXPECT_EQ(CURRENT_SET, c.action == 1 ? 3 : c.action == 3 ? 2 : 0);
  }
}

TEST_F(FlagForm, NewSetsAreNumberedAfterTheHighestAndACancelledAddLeavesNothing) {
  SETKEYCODE(0);
  type("First");
  key(b::kCtrlEnter, kShiftCtrl);
  run_form(key::kIns);
  EXPECT_EQ(headers(), (std::vector<std::string>{"1 " + day(0) + " IVY First"}));
  add_set(5, "Fifth");
  FLAG_ACTION = 0;
  CURRENT_SET = 0;
  struct Case {
    std::vector<std::pair<uint16_t, uint8_t>> keys;
  } cancels[] = {{{{b::kEsc, kShiftCtrl}}}, {{{b::kEsc, 0}, {b::kEnter, 0}, {b::kTab, 0}, {b::kEsc, kShiftCtrl}}}};
  for (const Case& c : cancels) {
    type("Gone");
    for (auto [word, shift] : c.keys) key(word, shift);
    run_form(key::kIns);
    EXPECT_EQ(FORM_COMPLETED, 0);
    EXPECT_EQ(RECORDS(FLAG_HEADER_FILE), 2);
    EXPECT_EQ(POINTER(FLAG_HEADER_FILE), 0);  // the current record is forgotten
    EXPECT_EQ(FLAG_ACTION, 0);
    EXPECT_EQ(CURRENT_SET, 0);
  }
  type("Sixth");
  key(b::kCtrlEnter, kShiftCtrl);
  run_form(key::kIns);
  EXPECT_EQ(CURRENT_SET, 6);
  EXPECT_EQ(headers(), (std::vector<std::string>{"1 " + day(0) + " IVY First", "5 1000 IVY Fifth",
                                                 "6 " + day(0) + " IVY Sixth"}));
}

TEST_F(FlagForm, ACancelledDeleteKeepsTheSetAndItsCurrentRecord) {
  add_set(1, "Bolts");
  read_set(1);
  int32_t record = POINTER(FLAG_HEADER_FILE);
  key(b::kEsc);
  key(b::kEnter);
  key(b::kEsc, kShiftCtrl);
  run_form(key::kDel);
  EXPECT_EQ(headers(), (std::vector<std::string>{"1 1000 IVY Bolts"}));
  read_set(1);
  EXPECT_EQ(POINTER(FLAG_HEADER_FILE), record);
}

TEST_F(FlagForm, AFailedStoreIsReportedAndTheFormCancelsItselfHandingNothingBack) {
  // The file whose first write fails: a change is committed by its journal entry; a delete runs in
  // a transaction, written in place under its log.
  struct Case {
    uint16_t last_key;
    std::string first_line;
    const char* failing_file;
  } cases[] = {{key::kEnter, "Error attempting to CHANGE Record", "FLAG_HEA.J00"},
               {key::kDel, "Error attempting to DELETE Record", "FLAG_HEA.DAT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line);
    EMPTY(FLAG_HEADER_FILE);
    add_set(1, "Bolts");
    read_set(1);
    FLAG_ACTION = 6;
    CURRENT_SET = 9;
    std::vector<std::string> shown;
    type("x");
    key(b::kCtrlEnter, kShiftCtrl);
    look([] { platform::clear_faults(); });
    snapshot(&shown);
    key(b::kEnter);
    // A delete's transaction log is written still (a log that cannot be started stops the program)
    // and rolls the delete back.
    platform::inject_fault(platform::FileOp::kWrite, 1, EACCES, false, dir_ + "/" + c.failing_file);
    run_form(c.last_key);
    platform::clear_faults();
    EXPECT_EQ(at(shown, 11, 18, 45), centred(c.first_line, 45));
    EXPECT_EQ(at(shown, 12, 18, 45), centred("The file: Flag_Header could not be updated", 45));
    EXPECT_EQ(at(shown, 13, 18, 45), centred("Code:5: Access Denied", 45));
    EXPECT_EQ(FORM_COMPLETED, 0);
    EXPECT_EQ(FLAG_ACTION, 6);
    EXPECT_EQ(CURRENT_SET, 9);
    EXPECT_EQ(headers(), (std::vector<std::string>{"1 1000 IVY Bolts"}));
  }
}

}  // namespace
}  // namespace tolveca::test
