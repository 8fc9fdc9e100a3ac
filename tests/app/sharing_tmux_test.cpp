// Four operators on one set of files, each program in its own tmux window with sharing on and
// driven by its own script at the same time: invoices added with line items, a line changed and
// one deleted in each, each invoice for a customer added in the customer browse, and stock items
// added in the inventory browse. Afterwards the data-file tool finds every file sound, every invoice that a
// script saw stored is on file exactly once with exactly its lines, no line belongs to a missing
// invoice, and no program showed the STOP window or a failed update. Both run on the record files
// (every program with SHARING=ON) and on a database (where the programs share without it).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/data_place.h"
#include "tests/support/tmux_session.h"

namespace tolveca::test {
namespace {

const std::string kProgram = TOLVECA_BINARY_DIR "/tolveca";
const std::string kDataTool = TOLVECA_BINARY_DIR "/tolveca-data";
constexpr int kOperators = 4;

// Texts that must never appear: the STOP window, a failed store, an unexplained duplicate.
const char* const kFailures[] = {"Application Halted By STOP Command", "Error attempting to", "unexplained Duplicate",
                                 "in use at another station"};

class Operator {
 public:
  Operator(TmuxSession& session, int number) : name_("op" + std::to_string(number)), session_(session) {}

  std::string screen() const { return session_.tmux("capture-pane -p -t :" + name_); }
  // Waits for `text` on the screen, noting any failure text seen meanwhile.
  bool wait(const std::string& text, bool present = true) {
    return TmuxSession::wait_until(
        [&] {
          std::string s = screen();
          for (const char* f : kFailures)
            if (s.find(f) != std::string::npos) failures.insert(f + std::string(": ") + s);
          return (s.find(text) != std::string::npos) == present;
        },
        10000);
  }
  void keys(const std::string& names) {
    session_.tmux("send-keys -t :" + name_ + " " + names);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  void text(const std::string& t) {
    session_.tmux("send-keys -t :" + name_ + " -l '" + t + "'");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }

  // A line item added from the invoice list: stock number, quantity, no discount, stored by Tab.
  bool add_line(const std::string& stock_no, const std::string& quantity, const std::string& amount) {
    keys("Tab IC");
    text(stock_no);
    keys("Enter");
    text(quantity);
    keys("Enter Enter Tab");
    return wait(amount);
  }

  // One round: an invoice with two lines, the first line's quantity changed, the second deleted.
  // True when every step was seen done on the screen.
  bool round(int i) {
    const std::string comment = name_ + "-" + std::to_string(i);
    // The header names a new customer, added in the customer browse and picked there.
    const std::string first = name_, last = "c" + std::to_string(i);
    keys("IC M-l");
    if (!wait("Company/Full Name")) return false;
    keys("IC");
    text(first);
    keys("Enter");
    text(last);
    keys("Enter M-o");  // past the last name, which fills the full name; Ok stores
    if (!wait(first + " " + last)) return false;
    keys("Enter");  // Select: the new customer, highlighted
    if (!wait("Company/Full Name", false)) return false;
    customers_done.push_back(first + " " + last);
    keys("Tab Tab");
    text(comment);
    keys("C-j");
    if (!wait(comment)) return false;
    if (!add_line("10", "2", "$5.00") || !add_line("20", "1", "$4.00")) return false;  // 2 × 2.50, 1 × 4.00
    keys("C-PPage Enter Tab");
    text("5");
    keys("C-j");  // the first line now 5 × 2.50
    if (!wait("$12.50")) return false;
    keys("C-NPage DC Enter");
    if (!wait("$4.00", false)) return false;
    keys("Escape");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    done.push_back(comment);
    // A stock item added in the inventory browse, stored after On Hand.
    const std::string stock = name_ + "-s" + std::to_string(i);
    keys("M-s");
    if (!wait("Description:")) return false;
    keys("IC Enter");
    text(stock);
    keys("Enter");
    text("1.00");
    keys("Enter");
    text("3");
    keys("Enter");
    if (!wait(stock)) return false;
    keys("M-x");
    if (!wait("Description:", false)) return false;
    stock_done.push_back(stock);
    return true;
  }

  std::string name_;
  std::vector<std::string> done;        // invoices stored, by comment
  std::vector<std::string> stock_done;  // stock items stored, by description
  std::vector<std::string> customers_done;  // customers stored, by name
  std::set<std::string> failures;

 private:
  TmuxSession& session_;
};

std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream l(line);
    while (std::getline(l, cell, ',')) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// The dumped records counted by the text of column `by`; each record's number (column 0) goes to
// `numbers`, and a number met twice fails the test.
std::map<std::string, int> count_records(const std::string& dump, size_t by, std::set<std::string>* numbers) {
  std::map<std::string, int> count;
  for (const auto& row : csv_rows(dump)) {
    if (row.size() <= by) {
      ADD_FAILURE() << "a short row in the dump";
      continue;
    }
    ++count[row[by]];
    EXPECT_TRUE(numbers->insert(row[0]).second) << "number " << row[0] << " twice";
  }
  return count;
}

bool tools_present() {
  return tmux_installed() && !run_command("test -x " + kProgram + " && test -x " + kDataTool + " && echo ok").empty();
}

class SharingTmux : public ::testing::TestWithParam<Driver> {
 protected:
  void SetUp() override {
    if (!tools_present()) GTEST_SKIP() << "needs tmux and the tolveca and tolveca-data targets built";
  }
  // Where the files are, once start_operators has made the session's data directory.
  bool open_place(const std::string& dir) { return place_.open(GetParam(), dir); }
  // The data tool on the test's files.
  std::string tool() const { return kDataTool + " " + place_.tool_place(); }
  std::string check(const char* file) const {
    return run_command(tool() + " check " + file + " >/dev/null 2>&1; echo $?");
  }
  void start_operators(TmuxSession& session, const std::string& dir, int count,
                       std::vector<std::unique_ptr<Operator>>* operators);

  DataPlace place_;
};

// The data directory with a customer, two stock items and one invoice ("seed"), and `count`
// programs sharing the files, windows op1, op2, ..., each showing the seed invoice: on the record
// files with SHARING=ON, on a database as they start.
void SharingTmux::start_operators(TmuxSession& session, const std::string& dir, int count,
                                  std::vector<std::unique_ptr<Operator>>* operators) {
  run_command("mkdir -p " + dir);
  if (!open_place(dir)) GTEST_SKIP() << place_.why();
  std::ofstream(dir + "/cus.csv") << "CUSTOMER_NO,NAME\n5,Zenith Supply\n";
  std::ofstream(dir + "/ivy.csv") << "ITEM_NO,DESCRIPTION,SELL_PRICE\n10,Widget,2.50\n20,Gadget,4.00\n";
  std::ofstream(dir + "/inv.csv") << "INVOICE_NO,CUSTOMER_NO,COMMENT\n1,5,seed\n";
  for (const char* f : {"CUS cus.csv", "IVY ivy.csv", "INV inv.csv"})
    ASSERT_EQ(run_command(tool() + " import " + f + " --create >/dev/null; echo $?"), "0\n") << f;
  session.start("sleep 600");  // window 0, the session's anchor
  for (int k = 1; k <= count; ++k) {
    std::string name = "op" + std::to_string(k);
    const std::string program = place_.on_database() ? place_.program_env() + " " + kProgram : kProgram + " SHARING=ON";
    std::string cmd = "cd " + dir + " && " + program + "; echo $? > " + session.dir() + "/rc." + name +
                      "; sleep 120";
    session.tmux("new-window -d -n " + name + " '" + cmd + "'");
    operators->push_back(std::make_unique<Operator>(session, k));
  }
  for (auto& op : *operators) ASSERT_TRUE(op->wait("seed")) << op->screen();
}

INSTANTIATE_TEST_SUITE_P(Drivers, SharingTmux, ::testing::Values(Driver::kRecordFiles, Driver::kDatabase),
                         driver_name);

TEST_P(SharingTmux, FourOperatorsAtOnceLoseAndDoubleNothing) {
  const char* env = std::getenv("TOLVECA_SHARING_ROUNDS");
  const int rounds = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 6;
  TmuxSession session("sharing", /*mouse=*/false);
  const std::string dir = session.dir() + "/data";
  std::vector<std::unique_ptr<Operator>> operators;
  start_operators(session, dir, kOperators, &operators);
  if (HasFatalFailure() || IsSkipped()) return;

  std::vector<std::thread> scripts;
  for (auto& op : operators)
    scripts.emplace_back([&, o = op.get()] {
      for (int i = 1; i <= rounds; ++i)
        if (!o->round(i)) break;
      o->keys("Escape");
    });
  for (std::thread& t : scripts) t.join();

  for (auto& op : operators) {
    EXPECT_EQ(op->done.size(), size_t(rounds)) << op->name_ << " stopped at\n" << op->screen();
    for (const std::string& f : op->failures) ADD_FAILURE() << op->name_ << " showed " << f;
    std::vector<std::string> rc = lines_of(session.dir() + "/rc." + op->name_);
    TmuxSession::wait_until([&] { return !(rc = lines_of(session.dir() + "/rc." + op->name_)).empty(); }, 5000);
    EXPECT_EQ(rc.empty() ? "" : rc[0], "0") << op->name_;
  }

  for (const char* f : {"INV", "ITM", "CUS", "IVY"}) EXPECT_EQ(check(f), "0\n") << f;
  // Every invoice, stock item and customer that a script saw stored is on file once, with a number
  // of its own, and nothing else is (but what was imported).
  std::set<std::string> numbers;  // of the invoices
  struct Stored {
    const char* file;
    size_t column;  // the text the scripts typed
    std::vector<std::string> Operator::*done;
    size_t imported;
    std::set<std::string>* numbers;
  };
  std::set<std::string> item_numbers, customer_numbers;
  for (const Stored& f : {Stored{"INV", 6, &Operator::done, 1, &numbers},
                          Stored{"IVY", 1, &Operator::stock_done, 2, &item_numbers},
                          Stored{"CUS", 1, &Operator::customers_done, 1, &customer_numbers}}) {
    SCOPED_TRACE(f.file);
    std::set<std::string> done;
    for (auto& op : operators) done.insert(((*op).*f.done).begin(), ((*op).*f.done).end());
    std::map<std::string, int> on_file =
        count_records(run_command(tool() + " dump " + f.file), f.column, f.numbers);
    for (const std::string& d : done) EXPECT_EQ(on_file[d], 1) << d;
    EXPECT_EQ(on_file.size(), done.size() + f.imported);
  }
  // Every line under an invoice on file, as changed, and one line an invoice.
  std::map<std::string, int> lines_of_invoice;
  for (const auto& row : csv_rows(run_command(tool() + " dump ITM"))) {
    ASSERT_GE(row.size(), 6u);
    EXPECT_TRUE(numbers.count(row[0])) << "a line of the missing invoice " << row[0];
    EXPECT_EQ(row[1] + "," + row[2], "10,5") << "the line as changed";
    ++lines_of_invoice[row[0]];
  }
  EXPECT_EQ(lines_of_invoice.size(), numbers.size() - 1) << "every invoice but the seed has its line";
  for (const auto& [invoice, n] : lines_of_invoice) EXPECT_EQ(n, 1) << invoice;
}

// A program killed (SIGKILL) while its header form holds an invoice: the other program, told that
// the invoice is in use while the first runs, takes the hold over once it is gone and stores.
TEST_P(SharingTmux, AHoldOfAKilledProgramIsTakenOver) {
  TmuxSession session("sharing-kill", /*mouse=*/false);
  const std::string dir = session.dir() + "/data";
  std::vector<std::unique_ptr<Operator>> operators;
  start_operators(session, dir, 2, &operators);
  if (HasFatalFailure() || IsSkipped()) return;
  Operator& first = *operators[0];
  Operator& second = *operators[1];
  first.keys("Enter");  // Change: the header form holds the seed invoice
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  second.keys("Enter");
  ASSERT_TRUE(TmuxSession::wait_until(
      [&] { return second.screen().find("This record is in use at another station") != std::string::npos; }, 5000))
      << second.screen();
  second.keys("Enter");  // Ok: back at the invoice list
  std::string pane = session.tmux("display -p -t :op1 '#{pane_pid}'");
  std::string pid = run_command("pgrep -P " + pane.substr(0, pane.find('\n')) + " -x tolveca");
  ASSERT_FALSE(pid.empty());
  run_command("kill -KILL " + pid);
  ASSERT_TRUE(TmuxSession::wait_until([&] { return !lines_of(session.dir() + "/rc.op1").empty(); }, 5000));
  second.keys("Enter");  // the hold of the killed program is taken over at once
  second.keys("Tab Tab");
  second.text("taken ");
  second.keys("C-j");
  ASSERT_TRUE(second.wait("taken seed")) << second.screen();
  EXPECT_EQ(second.screen().find("in use at another station"), std::string::npos) << second.screen();
  second.keys("Escape");
  std::string inv = run_command(tool() + " dump INV");
  EXPECT_NE(inv.find(",taken seed,"), std::string::npos) << inv;
  for (const char* f : {"INV", "ITM", "CUS", "IVY"}) EXPECT_EQ(check(f), "0\n") << f;
}

}  // namespace
}  // namespace tolveca::test
