// Several programs on one set of files: the other program is a child process with files of its
// own open; this one runs the procedures on the headless console with sharing on or off.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "app/dictionary/dictionary.h"
#include "app/procedures.h"
#include "app/sharing.h"
#include "tests/app/procedure_fixture.h"
#include "values/values.h"

namespace tolveca::test {
namespace {

using platform::bios::kCtrlEnter;
using platform::bios::kEnter;
using platform::bios::kEsc;

// The other station: runs `first`, says so, waits to be told, runs `then`, says so and ends. It is
// started while this program has no file open, so that it opens every file afresh.
class OtherStation {
 public:
  OtherStation(const std::function<bool()>& first, const std::function<bool()>& then) {
    EXPECT_EQ(pipe(said_), 0);
    EXPECT_EQ(pipe(told_), 0);
    pid_ = fork();
    if (pid_ == 0) {
      char c = first() ? 'y' : 'n';
      (void)!write(said_[1], &c, 1);
      if (read(told_[0], &c, 1) != 1) _exit(1);
      c = then() ? 'y' : 'n';
      (void)!write(said_[1], &c, 1);
      _exit(0);
    }
  }
  ~OtherStation() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // True when the step just done went well.
  bool heard() {
    char c = 0;
    return read(said_[0], &c, 1) == 1 && c == 'y';
  }
  void go_on() { (void)!write(told_[1], "g", 1); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int said_[2]{}, told_[2]{};
};

class Sharing : public ProcedureTest {
 protected:
  void SetUp() override {
    ProcedureTest::SetUp();
    LIST_ROW = 5;
    LIST_ROWS = 10;
    LIST_COL = 10;
    LIST_CHOICE = 1;
  }
  void TearDown() override {
    set_files_shared(false);
    ProcedureTest::TearDown();
  }
  static void close_all() {
    for (FileDescriptor* f : all_files()) CLOSE(*f);
  }
  static std::string centre45(std::string s) { return centred(s, 45); }
  // Record 1 into the buffer, as the list hands it over.
  static void read_first(FileDescriptor& file) {
    OPEN_FILE(file);
    ASSERT_EQ(GET(file, 1), 0);
  }
  static void add_customer(int32_t no, const char* name) {
    clear(&CUS, decl::CUS, 0);
    CUS.CUSTOMER_NO = no;
    CUS.NAME = name;
    CUS.ADDRESS1 = "1 Main St";
    ASSERT_EQ(ADD(CUS_FILE), 0);
  }
};

// One program with sharing on and one with it off: the second is told why and ends with code 5.
TEST_F(Sharing, AProgramOfTheOtherSharingIsRefusedWithTheReason) {
  make_customers(1);
  struct Case {
    int16_t other_mode;
    bool shared_here;
    std::string reason;
  } cases[] = {{0x42, false, "which shares it: start with SHARING=ON too"},
               {0x22, true, "which has it to itself (sharing off)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    close_all();
    OtherStation other([&] { return OPEN(CUS_FILE, c.other_mode) == 0; }, [] { return true; });
    ASSERT_TRUE(other.heard());
    set_files_shared(c.shared_here);
    std::vector<std::string> shown;
    snapshot(&shown);
    key(kEnter);
    EXPECT_EQ(until_end([] { OPEN_FILE(CUS_FILE); }), 5);
    std::vector<std::string> lines = message(shown);
    EXPECT_NE(lines[0].find("CUS.DAT is in use by "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("(pid " + std::to_string(other.pid()) + ")"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], centre45(c.reason));
    EXPECT_EQ(lines[2], centre45("Press OK to return to DOS"));
    EXPECT_EQ(CUS_FILE.control_block, nullptr);
  }
}

// Two operators on the same record of a form: the second is told that it is in use and goes back
// to the list; once the first has stored, the second's form shows the stored values, and its store
// keeps them.
TEST_F(Sharing, TheSecondOperatorOnARecordWaitsAndThenSeesTheStoredValues) {
  struct Case {
    const char* what;
    FileDescriptor* file;
    std::function<void()> make;          // record 1 on file, with sharing off
    std::function<void()> change_there;  // the other operator's change of the buffer
    void (*form)();
    std::function<std::string()> field;  // the changed field of the buffer
  } cases[] = {
      {"stock item", &IVY_FILE,
       [] {
         OPEN_FILE(IVY_FILE);
         clear(&IVY, decl::IVY, 0);
         IVY.ITEM_NO = 1;
         IVY.DESCRIPTION = "Bolt";
         ASSERT_EQ(ADD(IVY_FILE), 0);
       },
       [] { IVY.DESCRIPTION = "Changed there"; }, F21_INVENTORY, [] { return IVY.DESCRIPTION.trimmed(); }},
      {"customer", &CUS_FILE,
       [] {
         OPEN_FILE(CUS_FILE);
         add_customer(1, "Acme");
       },
       [] { CUS.ADDRESS1 = "Changed there"; }, F_CUSTOMER, [] { return CUS.ADDRESS1.trimmed(); }},
      {"invoice", &INV_FILE,
       [] {
         OPEN_FILE(CUS_FILE);
         OPEN_FILE(INV_FILE);
         add_customer(7, "Zenith");
         clear(&INV, decl::INV, 0);
         INV.INVOICE_NO = 1;
         INV.CUSTOMER_NO = 7;
         INV.INVOICE_DATE = 40000;
         INV.COMMENT = "First";
         ASSERT_EQ(ADD(INV_FILE), 0);
       },
       [] { INV.COMMENT = "Changed there"; }, F21_INVOICE, [] { return INV.COMMENT.trimmed(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    close_all();
    FileDescriptor& file = *c.file;
    OtherStation other([&] { return OPEN(file, 0x42) == 0 && HOLD(file) == 0 && GET(file, 1) == 0; },
                       [&] { return c.change_there(), PUT(file) == 0; });
    ASSERT_TRUE(other.heard());
    set_files_shared(true);
    read_first(file);
    const std::string before = c.field();
    // The second operator: told, and back at the list with nothing stored.
    std::vector<std::string> shown;
    snapshot(&shown);
    key(kEnter);
    SETKEYCODE(key::kEnter);
    c.form();
    EXPECT_EQ(message(shown)[0], centre45("This record is in use at another station"));
    EXPECT_EQ(open_window_count(), 0);
    EXPECT_EQ(console_->pending(), 0u);
    // The first stores and ends; the second opens the record again from the list's old copy.
    other.go_on();
    ASSERT_TRUE(other.heard());
    EXPECT_EQ(c.field(), before) << "the list's copy is older than the file";
    std::string shown_in_form;
    look([&] { shown_in_form = c.field(); });
    key(kCtrlEnter);
    SETKEYCODE(key::kEnter);
    c.form();
    EXPECT_EQ(shown_in_form, "Changed there");
    EXPECT_EQ(console_->pending(), 0u);
    read_first(file);
    EXPECT_EQ(c.field(), "Changed there") << "the stored values were not written over";
    close_all();
    set_files_shared(false);
  }
}

// With sharing on, deleting an invoice holds its header and deletes it with its lines in one
// transaction; another program's lines stay.
TEST_F(Sharing, DeletingAHeldInvoiceTakesItsLinesWithIt) {
  set_files_shared(true);
  for (FileDescriptor* f : {&CUS_FILE, &INV_FILE, &ITM_FILE}) OPEN_FILE(*f);
  add_customer(5, "Zenith");
  for (int32_t no : {1, 2}) {
    clear(&INV, decl::INV, 0);
    INV.INVOICE_NO = no;
    INV.CUSTOMER_NO = 5;
    ASSERT_EQ(ADD(INV_FILE), 0);
    for (int16_t i = 1; i <= 2; ++i) {
      clear(&ITM, decl::ITM, 0);
      ITM.INVOICE_NO = no;
      ITM.ITEM_NO = i;
      ASSERT_EQ(ADD(ITM_FILE), 0);
    }
  }
  INV.INVOICE_NO = 2;
  ASSERT_EQ(GET(INV_INVNOKEY), 0);
  key(kEnter);
  SETKEYCODE(key::kDel);
  F21_INVOICE();
  EXPECT_EQ(RECORDS(INV_FILE), 1);
  std::vector<int32_t> lines;
  SET(ITM_FILE);
  while (NEXT(ITM_FILE) == 0) lines.push_back(ITM.INVOICE_NO);
  EXPECT_EQ(lines, (std::vector<int32_t>{1, 1}));
  EXPECT_FALSE(exists("INV.LOG"));
  EXPECT_FALSE(exists("ITM.LOG"));
}

// A store over a change that another station made after the form read the record (a form left
// open without a hold, as a program without sharing would have) is refused with code 89: the form
// says so, shows the new values and goes on; nothing is written over.
TEST_F(Sharing, AStoreOverAnotherStationsChangeShowsTheNewValues) {
  OPEN_FILE(IVY_FILE);
  clear(&IVY, decl::IVY, 0);
  IVY.ITEM_NO = 1;
  IVY.DESCRIPTION = "Bolt";
  ASSERT_EQ(ADD(IVY_FILE), 0);
  close_all();
  OtherStation other([] { return OPEN(IVY_FILE, 0x42) == 0; },
                     [] {
                       IVY.ITEM_NO = 1;
                       if (GET(IVY_ITEMKEY) != 0) return false;
                       IVY.DESCRIPTION = "Changed there";
                       return PUT(IVY_FILE) == 0;
                     });
  ASSERT_TRUE(other.heard());
  ASSERT_EQ(OPEN(IVY_FILE, 0x42), 0);
  IVY.ITEM_NO = 1;
  ASSERT_EQ(GET(IVY_ITEMKEY), 0);
  other.go_on();
  ASSERT_TRUE(other.heard());
  // The form runs without sharing (no hold), so the store meets the other's change.
  std::vector<std::string> shown;
  std::string after_message;
  key(kCtrlEnter);
  snapshot(&shown);
  key(kEnter);
  look([&] { after_message = IVY.DESCRIPTION.trimmed(); });
  key(kEsc);  // on the first field: leave
  SETKEYCODE(key::kEnter);
  F21_INVENTORY();
  EXPECT_EQ(message(shown)[0], centre45("This record was changed at another station"));
  EXPECT_EQ(message(shown)[2], centre45("Code:89: Record Changed By Another Station"));
  EXPECT_EQ(after_message, "Changed there");
  IVY.ITEM_NO = 1;
  ASSERT_EQ(GET(IVY_ITEMKEY), 0);
  EXPECT_EQ(IVY.DESCRIPTION.trimmed(), "Changed there");
}

}  // namespace
}  // namespace tolveca::test
