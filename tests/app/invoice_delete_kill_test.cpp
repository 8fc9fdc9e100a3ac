// An invoice delete killed at any moment: after the program's start-up repair the invoice is there
// with all its line items, or neither is. A child process deletes invoice 2 (four line items) through
// the header form and is killed just before its n-th write, truncation or delete (or has its n-th
// commit fail, which stops it), for every n
// until the delete completes; the parent then starts as the program does (recovery, OPEN_FILE with
// its key repair, the logs of a finished transaction removed) and reads the files.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "app/dictionary/dictionary.h"
#include "app/procedures.h"
#include "app/record_links.h"
#include "engine/statements.h"
#include "engine/transaction.h"
#include "platform/fault_injection.h"
#include "screen/accept.h"
#include "tests/app/procedure_fixture.h"

namespace tolveca::test {
namespace {

using platform::FileOp;

const char* const kFiles[] = {"INV.DAT", "INV.K01", "INV.K02", "ITM.DAT", "ITM.K01", "ITM.K02"};

class InvoiceDeleteKill : public ProcedureTest {
 protected:
  std::map<std::string, std::string> snapshot_files() {
    std::map<std::string, std::string> m;
    for (const char* f : kFiles) {
      std::ifstream in(dir_ + "/" + f, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      m[f] = ss.str();
    }
    return m;
  }
  void restore(const std::map<std::string, std::string>& m) {
    for (const auto& [name, bytes] : m) std::ofstream(dir_ + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
    std::filesystem::remove(transaction_file_path());
    for (const char* log : {"INV.LOG", "ITM.LOG"}) std::filesystem::remove(dir_ + "/" + log);
  }
  // Invoices on file (number order) and, per invoice, its line items (in the order of its key).
  std::string state() {
    std::ostringstream out;
    clear(&INV, decl::INV, 0);
    SET(INV_INVNOKEY, INV_INVNOKEY);
    while (NEXT(INV_FILE) == 0) out << "inv " << INV.INVOICE_NO << ";";
    clear(&ITM, decl::ITM, 0);
    SET(ITM_ITMINVKEY, ITM_ITMINVKEY);
    while (NEXT(ITM_FILE) == 0) out << " " << ITM.INVOICE_NO << "/" << ITM.ITEM_NO;
    out << " | records " << RECORDS(INV_FILE) << " " << RECORDS(ITM_FILE);
    return out.str();
  }
  // The program's start: a delete left unfinished is rolled back, then the files are opened (and
  // repaired when they must be), and logs of a finished transaction go.
  void start_as_the_program() {
    recover_interrupted_delete();
    for (FileDescriptor* f : {&INV_FILE, &CUS_FILE, &ITM_FILE}) OPEN_FILE(*f);
    remove_finished_logs();
  }
  void close_files() {
    for (FileDescriptor* f : {&INV_FILE, &CUS_FILE, &ITM_FILE}) CLOSE(*f);
  }
};

TEST_F(InvoiceDeleteKill, KilledAtEveryStepTheInvoiceIsWholeOrGone) {
  for (FileDescriptor* f : {&INV_FILE, &CUS_FILE, &ITM_FILE}) OPEN_FILE(*f);
  for (int32_t no : {1, 2}) {
    clear(&INV, decl::INV, 0);
    INV.INVOICE_NO = no;
    ASSERT_EQ(ADD(INV_FILE), 0);
  }
  for (auto [invoice, item] : {std::pair{1, 7}, {2, 1}, {2, 2}, {2, 3}, {2, 4}}) {
    clear(&ITM, decl::ITM, 0);
    ITM.INVOICE_NO = invoice;
    ITM.ITEM_NO = item;
    ASSERT_EQ(ADD(ITM_FILE), 0);
  }
  const std::string whole = state();
  ASSERT_EQ(whole, "inv 1;inv 2; 1/7 2/1 2/2 2/3 2/4 | records 2 5");
  const std::string gone = "inv 1; 1/7 | records 1 1";
  close_files();
  const auto before = snapshot_files();

  int runs = 0, kills = 0, stops = 0, whole_seen = 0, gone_seen = 0;
  for (FileOp op : {FileOp::kWrite, FileOp::kTruncate, FileOp::kCommit, FileOp::kDelete}) {
    bool completed = false;
    for (int n = 1; !completed && n < 2000; ++n) {
      SCOPED_TRACE(std::string(platform::file_op_name(op)) + " " + std::to_string(n));
      restore(before);
      ++runs;
      pid_t pid = fork();
      if (pid == 0) {
        platform::set_critical_error_handler([](const platform::CriticalError&) {
          raise(SIGKILL);
          return platform::CriticalAction::kFail;
        });
        for (FileDescriptor* f : {&INV_FILE, &CUS_FILE, &ITM_FILE}) OPEN_FILE(*f);
        INV.INVOICE_NO = 2;
        if (GET(INV_INVNOKEY) != 0) _exit(1);
        console_->push_key(platform::bios::kEnter);  // confirms the delete
        platform::inject_fault(op, n, EIO);
        SETKEYCODE(key::kDel);
        F21_INVOICE();
        platform::clear_faults();
        close_files();
        _exit(0);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      // Killed; stopped by itself (a failed commit of the log stops the program with 48, which must
      // not half delete either); or returned: the delete was done, or it failed with its message
      // shown and was undone.
      bool killed = WIFSIGNALED(status), stopped = !killed && WEXITSTATUS(status) == 255;
      bool returned = !killed && !stopped;
      ASSERT_TRUE(!killed || WTERMSIG(status) == SIGKILL);
      ASSERT_TRUE(!returned || WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
      kills += killed;
      stops += stopped;
      start_as_the_program();
      std::string now = state();
      EXPECT_TRUE(now == whole || now == gone) << now;
      // Past the last step of its kind the fault never comes and the delete is done.
      completed = returned && now == gone;
      (now == whole ? whole_seen : gone_seen) += completed ? 0 : 1;
      close_files();
      EXPECT_FALSE(std::filesystem::exists(transaction_file_path()));
      EXPECT_FALSE(exists("INV.LOG"));
      EXPECT_FALSE(exists("ITM.LOG"));
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_TRUE(completed);
  }
  std::cout << "invoice delete runs: " << runs << ", kill points: " << kills << ", stops: " << stops << " (whole again: " << whole_seen
            << ", gone: " << gone_seen << ")\n";
  EXPECT_GT(kills, 20);
  EXPECT_GT(whole_seen, 0);
  EXPECT_GT(gone_seen, 0);
}

}  // namespace
}  // namespace tolveca::test
