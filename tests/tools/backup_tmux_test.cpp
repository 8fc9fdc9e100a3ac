// A backup taken again and again while the program runs in a real terminal (tmux) and stores line
// items: every archive restores to files that check calls sound, holding each line whole or not at
// all, in the order they were stored.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/tmux_session.h"

namespace tolveca::test {
namespace {

const std::string kProgram = TOLVECA_BINARY_DIR "/tolveca";
const std::string kDataTool = TOLVECA_BINARY_DIR "/tolveca-data";

constexpr const char* kItmHeader = "ITM:INVOICE_NO,ITM:ITEM_NO,ITM:QUANTITY,ITM:DISCOUNT,ITM:SOLD_FOR,ITM:EXTENDED\n";

// The line of quantity k: stock item 10 at 2.50.
std::string line_of(int k) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "1,10,%d,0.00,250,%d.%02d\n", k, k * 250 / 100, k * 250 % 100);
  return buf;
}

class BackupTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed: the terminal path is not tested";
    if (run_command("test -x " + kProgram + " && test -x " + kDataTool + " && echo ok").empty())
      GTEST_SKIP() << "build the tolveca and tolveca-data targets first";
    session_ = std::make_unique<TmuxSession>("backup", /*mouse=*/false);
    dir_ = session_->dir() + "/data";
    run_command("mkdir -p " + dir_ + " " + session_->dir() + "/archives");
  }
  void TearDown() override { session_.reset(); }

  std::string screen() { return session_->tmux("capture-pane -p -t :0"); }
  bool wait_screen(const std::string& text) {
    return TmuxSession::wait_until([&] { return screen().find(text) != std::string::npos; }, 5000);
  }
  void keys(const std::string& names) {
    session_->tmux("send-keys -t :0 " + names);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  void text(const std::string& t) {
    session_->tmux("send-keys -t :0 -l '" + t + "'");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::string tool(const std::string& args) { return run_command(kDataTool + " " + args + " 2>&1"); }

  std::unique_ptr<TmuxSession> session_;
  std::string dir_;
};

TEST_F(BackupTmux, BackupsTakenWhileLineItemsAreStoredRestoreSound) {
  std::ofstream(dir_ + "/cus.csv") << "CUSTOMER_NO,NAME\n5,Zenith Supply\n";
  std::ofstream(dir_ + "/ivy.csv") << "ITEM_NO,DESCRIPTION,SELL_PRICE\n10,Widget,2.50\n";
  ASSERT_EQ(run_command(kDataTool + " -C " + dir_ + " import CUS cus.csv --create >/dev/null; echo $?"), "0\n");
  ASSERT_EQ(run_command(kDataTool + " -C " + dir_ + " import IVY ivy.csv --create >/dev/null; echo $?"), "0\n");
  session_->start("cd " + dir_ + " && " + kProgram + "; echo $? > " + session_->dir() + "/rc; sleep 60");
  ASSERT_TRUE(wait_screen("No Records Exist")) << screen();
  keys("Enter Tab Tab");
  text("Backed up");
  keys("C-j");
  ASSERT_TRUE(wait_screen("Stock No.")) << screen();

  // Backups one after another in a child, each into an archive of its own, until told to stop.
  const std::string archives = session_->dir() + "/archives";
  const std::string stop = session_->dir() + "/stop";
  pid_t child = fork();
  if (child == 0) {
    for (int n = 0; n < 2000 && access(stop.c_str(), F_OK) != 0; ++n) {
      std::string cmd = kDataTool + " -C " + dir_ + " backup " + archives + "/" + std::to_string(n) +
                        ".tar.gz >/dev/null 2>" + archives + "/" + std::to_string(n) + ".err";
      if (std::system(cmd.c_str()) != 0) _exit(1);
    }
    _exit(0);
  }
  constexpr int kLines = 9;  // the invoice line shows nine
  keys("Tab Enter");         // the empty item list asks; Insert
  for (int k = 1; k <= kLines; ++k) {
    // After the first line (added from the empty list's question) the invoices have the focus;
    // after a line added with Insert in the item list, the item list keeps it.
    if (k == 2) keys("Tab IC");
    if (k > 2) keys("IC");
    text("10");
    keys("Enter");
    text(std::to_string(k));
    keys("Enter Enter Tab");  // quantity, no discount, stored by Tab on the stop field
    char amount[32];
    std::snprintf(amount, sizeof amount, "$%d.%02d", k * 250 / 100, k * 250 % 100);
    ASSERT_TRUE(wait_screen(amount)) << k << "\n" << screen();
  }
  std::ofstream(stop) << "stop\n";
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "a backup failed: " << run_command("cat " + archives + "/*.err");
  keys("Escape");
  keys("Escape");
  EXPECT_TRUE(TmuxSession::wait_until([&] { return !lines_of(session_->dir() + "/rc").empty(); }, 5000));

  // Every archive: restored into a directory of its own, sound, its lines a prefix of those stored.
  int archive_count = 0, with_lines = 0, most = 0;
  for (int n = 0;; ++n) {
    const std::string archive = archives + "/" + std::to_string(n) + ".tar.gz";
    if (access(archive.c_str(), F_OK) != 0) break;
    ++archive_count;
    const std::string target = session_->dir() + "/restored" + std::to_string(n);
    run_command("mkdir -p " + target);
    std::string out = tool("-C " + target + " restore " + archive + "; echo rc=$?");
    ASSERT_NE(out.find("rc=0"), std::string::npos) << archive << "\n" << out;
    EXPECT_EQ(out.find("problem"), std::string::npos) << out;
    std::string itm = tool("-C " + target + " dump ITM");
    std::string expected = kItmHeader;
    int lines = 0;
    while (expected.size() < itm.size() && lines < kLines)
      expected += line_of(++lines);
    EXPECT_EQ(itm, expected) << archive;
    if (lines > 0) ++with_lines;
    most = std::max(most, lines);
    EXPECT_EQ(tool("-C " + target + " check --all >/dev/null; echo $?"), "0\n") << archive;
  }
  // The backups ran while the lines were stored, not only before or after.
  EXPECT_GE(archive_count, 5);
  EXPECT_GE(with_lines, 2);
  EXPECT_EQ(tool("-C " + dir_ + " dump ITM"), [] {
    std::string all = kItmHeader;
    for (int k = 1; k <= kLines; ++k)
      all += line_of(k);
    return all;
  }());
  RecordProperty("archives", archive_count);
  RecordProperty("most_lines", most);
}

}  // namespace
}  // namespace tolveca::test
