// The program end to end in a real terminal (tmux): an invoice with a customer and stock items
// picked from the browses, line items added, changed and deleted, paging, leaving, and the files read
// back with the data-file tool; a second program in the same directory; a kill in the middle of
// storing a line item. The invoices, the browses and the checks that read the files run on the
// record files and on a database alike (InvoicingOnEitherDriver).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/data_place.h"
#include "tests/support/tmux_session.h"
#include "values/dates.h"

namespace tolveca::test {
namespace {

const std::string kProgram = TOLVECA_BINARY_DIR "/tolveca";
const std::string kDataTool = TOLVECA_BINARY_DIR "/tolveca-data";

class InvoicingTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed: the terminal path is not tested";
    if (run_command("test -x " + kProgram + " && test -x " + kDataTool + " && echo ok").empty())
      GTEST_SKIP() << "build the tolveca and tolveca-data targets first";
    session_ = std::make_unique<TmuxSession>("invoicing", /*mouse=*/false);
    dir_ = session_->dir() + "/data";
    run_command("mkdir -p " + dir_);
    if (!place_.open(driver(), dir_)) GTEST_SKIP() << place_.why();
  }
  void TearDown() override {
    // On the database the program and the tool never fell back to record files (the directory
    // goes with the session).
    if (place_.on_database()) {
      EXPECT_EQ(run_command("cd " + dir_ + " && ls | grep -c '[.]DAT$'"), "0\n") << "record files beside the database";
    }
    session_.reset();
  }
  virtual Driver driver() const { return Driver::kRecordFiles; }
  // The data tool on the files of the test: "tolveca-data -C DIR [--database CONN]".
  std::string tool() const { return kDataTool + " " + place_.tool_place(); }

  // Starts the program in window `name` of the session, with `env` ("NAME=value ...") before it;
  // its exit code goes to rc.<name>.
  void start(const std::string& name, const std::string& env = "") {
    std::string all = place_.program_env() + (env.empty() || place_.program_env().empty() ? "" : " ") + env;
    std::string cmd = "cd " + dir_ + " && " + all + (all.empty() ? "" : " ") + kProgram + "; echo $? > " +
                      session_->dir() + "/rc." + name + "; sleep 60";
    if (name == "first") {
      session_->start(cmd);
    } else {
      session_->tmux("new-window -d -n " + name + " '" + cmd + "'");
    }
  }
  std::string target(const std::string& name) const { return name == "first" ? ":0" : ":" + name; }
  std::string screen(const std::string& name = "first") { return session_->tmux("capture-pane -p -t " + target(name)); }
  bool wait_screen(const std::string& text, const std::string& name = "first") {
    return TmuxSession::wait_until([&] { return screen(name).find(text) != std::string::npos; }, 5000);
  }
  // Sends tmux key names and waits until the program has had time to act on them.
  void keys(const std::string& names, const std::string& name = "first") {
    session_->tmux("send-keys -t " + target(name) + " " + names);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  void text(const std::string& t, const std::string& name = "first") {
    session_->tmux("send-keys -t " + target(name) + " -l '" + t + "'");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Opens the header form with `open` ("Enter Tab Tab": Change, to the comment), types `comment` and
  // stores it with Ctrl+Enter; true once the form shows it.
  bool store_comment(const std::string& open, const std::string& comment) {
    keys(open);
    text(comment);
    keys("C-j");
    return wait_screen(comment);
  }
  std::string rc(const std::string& name) {
    std::string path = session_->dir() + "/rc." + name, out;
    TmuxSession::wait_until([&] { return !lines_of(path).empty(); }, 5000);
    std::vector<std::string> l = lines_of(path);
    return l.empty() ? "" : l[0];
  }
  std::string dump(const std::string& file) {
    return run_command(tool() + " dump --dates number " + file);
  }
  std::string check(const std::string& file) {
    return run_command(tool() + " check " + file + " >/dev/null 2>&1; echo $?");
  }
  // The shared customers and stock items, written with the data-file tool.
  void import_masters() {
    std::ofstream(dir_ + "/cus.csv") << "CUSTOMER_NO,NAME,CITY\n5,Zenith Supply,Springfield\n9,Able Tools,Shelbyville\n";
    std::ofstream(dir_ + "/ivy.csv") << "ITEM_NO,DESCRIPTION,SELL_PRICE\n10,Widget,2.50\n20,Gadget,4.00\n";
    ASSERT_EQ(run_command(tool() + " import CUS cus.csv --create >/dev/null; echo $?"), "0\n");
    ASSERT_EQ(run_command(tool() + " import IVY ivy.csv --create >/dev/null; echo $?"), "0\n");
  }

  std::unique_ptr<TmuxSession> session_;
  std::string dir_;
  DataPlace place_;
};

// The same script and checks on the record files and on a database.
class InvoicingOnEitherDriver : public InvoicingTmux, public ::testing::WithParamInterface<Driver> {
 protected:
  Driver driver() const override { return GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(Drivers, InvoicingOnEitherDriver,
                         ::testing::Values(Driver::kRecordFiles, Driver::kDatabase), driver_name);

TEST_P(InvoicingOnEitherDriver, AnInvoiceFromTheFirstStartToTheFilesOnDisk) {
  import_masters();
  start("first");
  ASSERT_TRUE(wait_screen("No Records Exist")) << screen();
  keys("Enter");  // Insert: the header form
  keys("M-l");    // the customer browse, to pick one
  ASSERT_TRUE(wait_screen("Company/Full Name")) << screen();
  keys("Enter");  // Able Tools comes first by name
  ASSERT_TRUE(wait_screen("Able Tools")) << screen();
  keys("Tab Tab");
  text("First");
  keys("C-j");  // Ctrl+Enter stores the header
  ASSERT_TRUE(wait_screen("Stock No.")) << screen();

  keys("Tab");    // the empty item list asks
  keys("Enter");  // Insert: the edit row
  keys("M-l");    // the inventory browse
  ASSERT_TRUE(wait_screen("Description:")) << screen();
  keys("Enter");  // Gadget comes first by description
  keys("Enter");
  text("3");
  keys("Enter Enter Tab");  // quantity, no discount, stored by Tab on the stop field
  ASSERT_TRUE(wait_screen("$12.00")) << screen();

  keys("Tab IC");  // into the item list again, Insert
  text("10");
  keys("Enter");
  text("2");
  keys("Enter");
  text(".10");
  keys("Enter Tab");
  ASSERT_TRUE(wait_screen("$4.50")) << screen();

  keys("C-PPage Enter Tab");  // change the first line: its quantity
  text("5");
  keys("C-j");
  ASSERT_TRUE(wait_screen("$20.00")) << screen();
  keys("C-NPage DC Enter");  // delete the last line
  ASSERT_TRUE(TmuxSession::wait_until([&] { return screen().find("$4.50") == std::string::npos; }, 3000))
      << screen();

  keys("Escape");  // back on the invoice list (alone: Esc and a sequence after it would read as Alt)
  ASSERT_TRUE(store_comment("IC Tab Tab", "Second")) << screen();  // a second invoice
  keys("PPage");  // up from the highest: nothing above invoice 2
  keys("NPage");
  ASSERT_TRUE(wait_screen("First")) << screen();
  EXPECT_NE(screen().find("Gadget"), std::string::npos) << screen();
  keys("PPage");
  ASSERT_TRUE(wait_screen("Second")) << screen();
  keys("Escape");
  EXPECT_EQ(rc("first"), "0");

  std::string today = std::to_string(TODAY());
  EXPECT_EQ(dump("INV"),
            "INV:INVOICE_NO,INV:CUSTOMER_NO,INV:INVOICE_DATE,INV:SUB_TOTAL,INV:TAX_RATE,INV:TAX_AMOUNT,INV:COMMENT,"
            "INV:STATUS,INV:PAYMENT\n"
            "1,9," + today + ",0,0.00,0,First,,\n"
            "2,9," + today + ",0,0.00,0,Second,,\n");
  EXPECT_EQ(dump("ITM"),
            "ITM:INVOICE_NO,ITM:ITEM_NO,ITM:QUANTITY,ITM:DISCOUNT,ITM:SOLD_FOR,ITM:EXTENDED\n"
            "1,20,5,0.00,400,20.00\n");
  for (const char* f : {"INV", "ITM", "CUS", "IVY"}) EXPECT_EQ(check(f), "0\n") << f;
}

TEST_F(InvoicingTmux, AltPWritesThePdfAndAPrinterThatIsNotThereIsAMessage) {
  if (run_command("command -v pdftotext").empty()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  import_masters();
  std::ofstream(dir_ + "/inv.csv") << "INVOICE_NO,CUSTOMER_NO,INVOICE_DATE,TAX_RATE\n1005,5,2027-01-15,19\n";
  std::ofstream(dir_ + "/itm.csv") << "INVOICE_NO,ITEM_NO,QUANTITY,DISCOUNT,SOLD_FOR,EXTENDED\n"
                                      "1005,10,3,0.10,250,6.75\n1005,20,2,0,400,8.00\n";
  for (const char* f : {"INV", "ITM"}) {
    std::string csv = std::string(f) == "INV" ? "inv.csv" : "itm.csv";
    ASSERT_EQ(run_command(tool() + " import " + f + " " + csv + " --create >/dev/null; echo $?"),
              "0\n");
  }
  std::ofstream(dir_ + "/TOLVECA.INI") << "[Invoicing]\nCompany=Quayside Tools Ltd\nPdfDirectory=invoices\n";
  // No print service can be reached, whatever this machine has: lp fails as it does without one.
  start("first", "CUPS_SERVER=" + dir_ + "/no-such-cups.sock");
  ASSERT_TRUE(wait_screen("Total: $17.55")) << screen();  // 14.75 and 19 % of it, 2.8025 → 2.80

  keys("M-p");
  ASSERT_TRUE(wait_screen("Print Invoice 1005")) << screen();
  EXPECT_NE(screen().find("PDF file: invoices/1005.pdf"), std::string::npos) << screen();
  keys("Tab Enter");  // PDF File
  ASSERT_TRUE(wait_screen("Invoice 1005 written to invoices/1005.pdf")) << screen();
  keys("Enter");  // Ok
  std::string pdf = run_command("pdftotext -layout " + dir_ + "/invoices/1005.pdf - 2>&1");
  for (const char* want : {"Quayside Tools Ltd", "Zenith Supply", "Invoice No. 1005", "January 15, 2027", "Widget",
                           "6.75", "Gadget", "8.00", "14.75", "2.80", "17.55"})
    EXPECT_NE(pdf.find(want), std::string::npos) << want << "\n" << pdf;

  keys("M-p");
  ASSERT_TRUE(wait_screen("Print Invoice 1005")) << screen();
  keys("Enter");  // Printer: the system's default queue, which cannot be reached
  ASSERT_TRUE(wait_screen("Invoice 1005: not printed:")) << screen();
  keys("Enter");
  // The program goes on: the invoice as before, a header still changes, eXit ends it with 0.
  ASSERT_TRUE(TmuxSession::wait_until([&] { return screen().find("not printed") == std::string::npos; }, 3000))
      << screen();
  EXPECT_NE(screen().find("Total: $17.55"), std::string::npos) << screen();
  ASSERT_TRUE(store_comment("Enter Tab Tab", "Printed")) << screen();
  keys("Escape");
  EXPECT_EQ(rc("first"), "0");
  std::string inv = dump("INV");
  EXPECT_NE(inv.find("1005,5,"), std::string::npos) << inv;
  EXPECT_NE(inv.find(",19.00,280,Printed,"), std::string::npos) << inv;  // the tax stored by the PDF
  EXPECT_EQ(check("INV"), "0\n");
}

TEST_F(InvoicingTmux, ASecondProgramFindsTheFilesHeldAndTheFirstLosesNothing) {
  import_masters();
  start("first");
  ASSERT_TRUE(wait_screen("No Records Exist")) << screen();
  ASSERT_TRUE(store_comment("Enter Tab Tab", "Kept")) << screen();

  start("second");
  ASSERT_TRUE(wait_screen("File could not be opened", "second")) << screen("second");
  EXPECT_NE(screen("second").find("Error: 5"), std::string::npos) << screen("second");
  keys("M-h", "second");  // Halt: it could not do its work, so it ends with the error's code
  EXPECT_EQ(rc("second"), "5");

  ASSERT_TRUE(store_comment("IC Tab Tab", "After")) << screen();
  keys("Escape");
  EXPECT_EQ(rc("first"), "0");
  std::string inv = dump("INV");
  EXPECT_NE(inv.find(",Kept,"), std::string::npos) << inv;
  EXPECT_NE(inv.find(",After,"), std::string::npos) << inv;
  EXPECT_EQ(check("INV"), "0\n");
}

TEST_F(InvoicingTmux, KilledWhileStoringALineItemTheFilesAreSoundOrRepairedAtStart) {
  import_masters();
  start("first");
  ASSERT_TRUE(wait_screen("No Records Exist")) << screen();
  keys("Enter Tab Tab");
  text("Killed");
  keys("C-j Tab Enter");  // the header, then the first line item
  text("10");
  keys("Enter");
  text("3");
  keys("Enter Enter");
  std::string pid = run_command("tmux -L " + session_->socket() + " display -p -t :0 '#{pane_pid}'");
  std::string child = run_command("pgrep -P " + pid.substr(0, pid.find('\n')) + " -x tolveca");
  ASSERT_FALSE(child.empty());
  // Tab stores the line; the kill follows at once, while the program writes it.
  session_->tmux("send-keys -t :0 Tab");
  run_command("kill -KILL " + child);
  EXPECT_TRUE(TmuxSession::wait_until([&] { return !lines_of(session_->dir() + "/rc.first").empty(); }, 5000));

  bool sound = check("ITM") == "0\n" && check("INV") == "0\n";
  // Started again: a damaged key file is rebuilt by the program's own repair.
  run_command("rm -f " + session_->dir() + "/rc.again");
  start("again");
  ASSERT_TRUE(TmuxSession::wait_until([&] {
    std::string s = screen("again");
    return s.find("Killed") != std::string::npos || s.find("Key file is invalid") != std::string::npos;
  }, 5000)) << screen("again");
  if (screen("again").find("Key file is invalid") != std::string::npos) {
    EXPECT_FALSE(sound);
    keys("Enter", "again");
    ASSERT_TRUE(wait_screen("Killed", "again")) << screen("again");
  }
  keys("Escape", "again");
  EXPECT_EQ(rc("again"), "0");
  for (const char* f : {"INV", "ITM"}) EXPECT_EQ(check(f), "0\n") << f;
  std::string itm = dump("ITM");
  // The line is there whole or not at all.
  EXPECT_TRUE(itm.find("1,10,3,0.00,250,7.50") != std::string::npos ||
              itm == "ITM:INVOICE_NO,ITM:ITEM_NO,ITM:QUANTITY,ITM:DISCOUNT,ITM:SOLD_FOR,ITM:EXTENDED\n")
      << itm;
}

// Where the terminal's cursor is (0-based column and row).
std::string cursor(TmuxSession& s) { return s.tmux("display -p -t :0 '#{cursor_x},#{cursor_y}'"); }

// Dates in their century: 010227 typed into a new invoice is January 2, 2027; a text that is no
// calendar date is refused, the cursor stays in the date field and nothing of it is stored.
TEST_P(InvoicingOnEitherDriver, TypedDatesFallInTheirCenturyAndImpossibleOnesAreRefused) {
  import_masters();
  start("first");
  ASSERT_TRUE(wait_screen("No Records Exist")) << screen();
  keys("Enter Tab");  // Insert, then the date
  text("010227");
  keys("C-j");
  ASSERT_TRUE(wait_screen(" 1/02/27")) << screen();
  keys("Enter Tab");  // Change, into the date
  text("023027");
  keys("C-j");
  EXPECT_EQ(cursor(*session_), "16,4\n") << "the date field keeps the cursor";
  EXPECT_NE(screen().find(" 1/02/27"), std::string::npos) << screen();
  text("1305");
  keys("Tab");
  EXPECT_EQ(cursor(*session_), "16,4\n");
  keys("C-j");  // the date as it was
  keys("Escape");
  EXPECT_EQ(rc("first"), "0");
  std::string inv = dump("INV");
  EXPECT_NE(inv.find("1,0," + std::to_string(day_number(2027, 1, 2)) + ","), std::string::npos) << inv;
}

// A deleted invoice takes its line items with it; lines left without a header by an older file
// never show under a new invoice; a customer that an invoice names cannot be deleted.
TEST_P(InvoicingOnEitherDriver, DeletedInvoicesLeaveNoLinesAndNamedCustomersStay) {
  import_masters();
  std::ofstream(dir_ + "/inv.csv") << "INVOICE_NO,CUSTOMER_NO,COMMENT\n1,5,One\n2,5,Two\n";
  std::ofstream(dir_ + "/itm.csv") << "INVOICE_NO,ITEM_NO,QUANTITY,EXTENDED\n1,10,1,2.50\n"
                                      "2,10,1,2.50\n2,20,2,8.00\n2,10,3,7.50\n2,20,4,16.00\n"
                                      "3,20,9,36.00\n3,10,9,22.50\n";
  for (const char* f : {"INV inv.csv", "ITM itm.csv"})
    ASSERT_EQ(run_command(tool() + " import " + f + " --create >/dev/null; echo $?"), "0\n");
  start("first");
  ASSERT_TRUE(wait_screen("Two")) << screen();
  EXPECT_NE(screen().find("$16.00"), std::string::npos) << screen();
  keys("DC Enter");  // delete invoice 2
  ASSERT_TRUE(wait_screen("One")) << screen();
  keys("IC");  // invoice 2 again: none of the old lines are its own
  ASSERT_TRUE(TmuxSession::wait_until([&] { return screen().find("$16.00") == std::string::npos; }, 3000));
  keys("C-j");
  keys("IC");  // invoice 3: the lines left under 3 are removed
  keys("C-j");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(screen().find("$36.00"), std::string::npos) << screen();
  EXPECT_EQ(screen().find("$22.50"), std::string::npos) << screen();

  keys("Enter M-l");  // the header form, then the customer browse to pick one
  ASSERT_TRUE(wait_screen("Company/Full Name")) << screen();
  keys("Down DC");    // Zenith Supply (5), named by invoices 1, 2 and 3
  ASSERT_TRUE(wait_screen("Select OK to delete")) << screen();
  keys("Enter");      // OK: refused
  ASSERT_TRUE(wait_screen("This customer cannot be deleted:")) << screen();
  EXPECT_NE(screen().find("invoices in the file INV name it"), std::string::npos) << screen();
  keys("Enter");      // acknowledged
  keys("M-x");        // leaves the browse
  keys("M-Escape");   // cancels the header change
  keys("Escape");
  EXPECT_EQ(rc("first"), "0") << screen();
  EXPECT_EQ(dump("ITM"), "ITM:INVOICE_NO,ITM:ITEM_NO,ITM:QUANTITY,ITM:DISCOUNT,ITM:SOLD_FOR,ITM:EXTENDED\n"
                         "1,10,1,0.00,0,2.50\n");
  std::string inv = dump("INV");
  EXPECT_NE(inv.find("\n2,"), std::string::npos) << inv;
  EXPECT_NE(inv.find("\n3,"), std::string::npos) << inv;
  EXPECT_NE(dump("CUS").find("5,Zenith Supply"), std::string::npos);
  for (const char* f : {"INV", "ITM", "CUS"}) EXPECT_EQ(check(f), "0\n") << f;
}

// A line keeps the price it was sold at: the stock price changed later shows on no old line, and
// opening the line and tabbing through it stores it as it was.
TEST_P(InvoicingOnEitherDriver, AStockPriceChangedLaterLeavesTheSoldLineAsItWas) {
  std::ofstream(dir_ + "/ivy.csv") << "ITEM_NO,DESCRIPTION,SELL_PRICE\n105,Hinge,13.44\n";
  ASSERT_EQ(run_command(tool() + " import IVY ivy.csv --create >/dev/null; echo $?"), "0\n");
  start("first");
  ASSERT_TRUE(wait_screen("No Records Exist")) << screen();
  keys("Enter C-j");  // a new invoice
  ASSERT_TRUE(wait_screen("Stock No.")) << screen();
  keys("Tab Enter");  // the empty item list asks: Insert
  text("105");
  keys("Enter");
  text("3");
  keys("Enter");
  text(".20");
  keys("Enter Tab");
  ASSERT_TRUE(wait_screen("$32.26")) << screen();  // 3 × 13.44 less 20 % = 32.256
  keys("M-s");  // the inventory browse
  ASSERT_TRUE(wait_screen("Description:")) << screen();
  keys("Enter Enter Enter");  // change Hinge: through stock number and description to the price
  text("20.00");
  keys("Enter Enter");  // and On Hand, which stores the item
  ASSERT_TRUE(wait_screen("$20.00")) << screen();
  keys("M-x");  // eXit the browse
  ASSERT_TRUE(wait_screen("$13.44")) << screen();
  EXPECT_NE(screen().find("$32.26"), std::string::npos) << screen();
  EXPECT_EQ(screen().find("$20.00"), std::string::npos) << screen();
  keys("Tab Enter Tab Tab Tab Tab");  // open the line and tab through it
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NE(screen().find("$32.26"), std::string::npos) << screen();
  keys("Escape");  // the invoice list
  keys("Escape");  // eXit
  EXPECT_EQ(rc("first"), "0");
  EXPECT_EQ(dump("ITM"), "ITM:INVOICE_NO,ITM:ITEM_NO,ITM:QUANTITY,ITM:DISCOUNT,ITM:SOLD_FOR,ITM:EXTENDED\n"
                         "1,105,3,0.20,1344,32.26\n");
  EXPECT_NE(dump("IVY").find("105,Hinge,0.00,0,20.00"), std::string::npos) << dump("IVY");
}

}  // namespace
}  // namespace tolveca::test
