// The program end to end in a real terminal (tmux) where it stops, is asked to end or is killed:
// Ctrl+Z and fg under an interactive shell, SIGTERM, Ctrl+C, Ctrl+\ and a hang-up in the middle of
// adding an invoice, a SIGKILL there and the next start, and a settings file that is a FIFO.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/tmux_session.h"

namespace tolveca::test {
namespace {

const std::string kProgram = TOLVECA_BINARY_DIR "/tolveca";
const std::string kDataTool = TOLVECA_BINARY_DIR "/tolveca-data";
const std::string kNoInvoices = "INV:INVOICE_NO,INV:CUSTOMER_NO,INV:INVOICE_DATE,INV:SUB_TOTAL,INV:TAX_RATE,"
                                "INV:TAX_AMOUNT,INV:COMMENT,INV:STATUS,INV:PAYMENT\n";

class ProgramEndTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed: the terminal path is not tested";
    if (run_command("test -x " + kProgram + " && test -x " + kDataTool + " && echo ok").empty())
      GTEST_SKIP() << "build the tolveca and tolveca-data targets first";
    session_ = std::make_unique<TmuxSession>("program-end", /*mouse=*/false);
    dir_ = session_->dir() + "/data";
    run_command("mkdir -p " + dir_);
  }
  void TearDown() override { session_.reset(); }

  // Starts the program in window `name` (the session's first window when there is none yet); its
  // exit code goes to rc.<name>, its standard error to err.<name>.
  void start(const std::string& name) {
    std::string files = session_->dir() + "/";
    run_command("rm -f " + files + "rc." + name);
    std::string cmd = "cd " + dir_ + " && " + kProgram + " 2>" + files + "err." + name + "; echo $? > " + files +
                      "rc." + name + "; sleep 60";
    if (session_->tmux("has-session").find("error") != std::string::npos) {
      session_->start(cmd);
      session_->tmux("rename-window " + name);
    } else {
      session_->tmux("new-window -d -n " + name + " '" + cmd + "'");
    }
  }
  static std::string target(const std::string& name) { return ":" + name; }
  std::string screen(const std::string& name = "first") { return session_->tmux("capture-pane -p -t " + target(name)); }
  bool wait_screen(const std::string& text, const std::string& name = "first") {
    return TmuxSession::wait_until([&] { return screen(name).find(text) != std::string::npos; }, 5000);
  }
  void keys(const std::string& names, const std::string& name = "first") {
    session_->tmux("send-keys -t " + target(name) + " " + names);
  }
  std::string rc(const std::string& name) {
    std::string path = session_->dir() + "/rc." + name;
    TmuxSession::wait_until([&] { return !lines_of(path).empty(); }, 5000);
    std::vector<std::string> l = lines_of(path);
    return l.empty() ? "" : l[0];
  }
  // The program's process id in window `name`.
  std::string pid(const std::string& name = "first") {
    std::string pane = session_->tmux("display -p -t " + target(name) + " '#{pane_pid}'");
    std::string p = run_command("pgrep -P " + pane.substr(0, pane.find('\n')) + " -x tolveca");
    return p.substr(0, p.find('\n'));
  }
  std::string dump(const std::string& file) { return run_command(kDataTool + " -C " + dir_ + " dump " + file); }
  std::string check(const std::string& file) {
    return run_command(kDataTool + " -C " + dir_ + " check " + file + " >/dev/null 2>&1; echo $?");
  }
  // Insert on the empty invoice list: the header form opens on the reserved invoice 1.
  void reserve_an_invoice(const std::string& name = "first") {
    ASSERT_TRUE(wait_screen("No Records Exist", name)) << screen(name);
    keys("Enter", name);
    ASSERT_TRUE(TmuxSession::wait_until([&] { return dump("INV").find("\n1,0,") != std::string::npos; }, 5000))
        << dump("INV");
  }

  std::unique_ptr<TmuxSession> session_;
  std::string dir_;
};

// Under an interactive shell with job control: typing, Ctrl+Z, fg, 100 times; "fg" sent in the
// same write as Ctrl+Z every other time (typed before the program has stopped) and after the shell
// has said "Stopped" the other times. Each time the program comes back and draws its screen, and
// what was typed in between is all there at the end.
TEST_F(ProgramEndTmux, CtrlZAndFgUnderAnInteractiveShellAlwaysComeBackAndRedraw) {
  std::string log = session_->dir() + "/pane.log";
  session_->start("cd " + dir_ + " && env -i HOME=" + session_->dir() + " TERM=xterm-256color PATH=/usr/bin:/bin " +
                  "bash --norc --noprofile -i");
  session_->tmux("rename-window first");
  session_->tmux("pipe-pane -o -t :first 'cat >> " + log + "'");
  keys("'" + kProgram + "' Enter");
  ASSERT_TRUE(wait_screen("No Records Exist")) << screen();
  keys("Enter");  // the header form, on its customer number
  ASSERT_TRUE(TmuxSession::wait_until([&] { return dump("INV").find("\n1,0,") != std::string::npos; }, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  keys("Tab Tab");  // the comment
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto output = [&] {
    std::ifstream in(log, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  auto stops = [](const std::string& s) {
    size_t n = 0;
    for (size_t at = s.find("Stopped"); at != std::string::npos; at = s.find("Stopped", at + 1)) ++n;
    return n;
  };
  constexpr int kTries = 100;
  constexpr int kTyped = 40;  // INV:COMMENT holds 40 characters
  std::string typed;
  for (int i = 1; i <= kTries; ++i) {
    SCOPED_TRACE(i);
    if (i <= kTyped) {
      typed += char('a' + i % 26);
      keys(std::string("-l ") + typed.back());
      ASSERT_TRUE(wait_screen(typed)) << screen();
    }
    if (i % 2 == 0) {
      keys("C-z f g Enter");
    } else {
      keys("C-z");
      ASSERT_TRUE(TmuxSession::wait_until([&] { return stops(output()) >= size_t(i); }, 5000)) << screen();
      keys("f g Enter");
    }
    bool back = TmuxSession::wait_until([&] {
      std::string s = output();
      size_t last = s.rfind("Stopped");
      return stops(s) >= size_t(i) && s.find("Invoice No:", last) != std::string::npos;
    }, 5000);
    std::string state = run_command("ps -o stat= -p " + pid());
    ASSERT_TRUE(back) << "not drawn again; state " << state << "\n" << screen();
    ASSERT_EQ(state.find('T'), std::string::npos) << state;
  }
  // Continued in the background, it stops again before it touches the shell's screen; fg brings
  // it back.
  std::string program = pid();
  keys("C-z");
  ASSERT_TRUE(TmuxSession::wait_until([&] { return stops(output()) > size_t(kTries); }, 5000)) << screen();
  keys("b g Enter");
  ASSERT_TRUE(wait_screen("tolveca &")) << screen();
  EXPECT_TRUE(TmuxSession::wait_until(
      [&] { return run_command("ps -o stat= -p " + program).find('T') != std::string::npos; }, 5000));
  EXPECT_EQ(output().find("Invoice No:", output().rfind("Stopped")), std::string::npos) << screen();
  keys("f g Enter");
  ASSERT_TRUE(wait_screen("Invoice No:")) << screen();
  keys("C-j");  // stores the header with all that was typed
  ASSERT_TRUE(wait_screen("Stock No.")) << screen();
  keys("Escape");
  ASSERT_TRUE(TmuxSession::wait_until([&] { return pid().empty(); }, 5000)) << screen();
  EXPECT_NE(dump("INV").find("," + typed + ","), std::string::npos) << dump("INV");
}

// SIGTERM, Ctrl+C and Ctrl+\ end the program as a hang-up does: the form being edited is abandoned
// by its own way out, so the invoice reserved for it is removed, the files are sound, and the exit
// code says which signal ended it.
TEST_F(ProgramEndTmux, AnEndSignalAbandonsTheAddAndRemovesTheReservedInvoice) {
  struct Case {
    const char* how;
    const char* keys;  // tmux keys; empty: kill with the signal
    const char* signal;
    const char* rc;
  } cases[] = {
      {"SIGTERM", "", "TERM", "143"},
      {"Ctrl+C", "C-c", "INT", "130"},
      {"Ctrl+\\", "'C-\\'", "QUIT", "131"},
      {"SIGHUP", "", "HUP", "129"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    run_command("rm -f " + dir_ + "/*");
    start(c.signal);
    reserve_an_invoice(c.signal);
    if (*c.keys != 0) keys(c.keys, c.signal);
    else run_command("kill -" + std::string(c.signal) + " " + pid(c.signal));
    EXPECT_EQ(rc(c.signal), c.rc);
    EXPECT_EQ(dump("INV"), kNoInvoices);
    EXPECT_EQ(check("INV"), "0\n");
  }
}

// A program killed outright leaves its reservation; the next start removes it: the list is empty
// again, and the next invoice gets number 1. A second program meanwhile finds the files held,
// ends with the code of that error and removes nothing.
TEST_F(ProgramEndTmux, AReservationLeftByAKilledProgramIsRemovedAtTheNextStart) {
  start("first");
  reserve_an_invoice("first");
  start("second");
  ASSERT_TRUE(wait_screen("File could not be opened", "second")) << screen("second");
  keys("Escape", "second");  // Continue: the program cannot go on all the same
  EXPECT_EQ(rc("second"), "5");
  EXPECT_NE(dump("INV").find("\n1,0,"), std::string::npos);  // the first program's is kept

  run_command("kill -KILL " + pid("first"));
  EXPECT_EQ(rc("first"), "137");
  EXPECT_NE(dump("INV").find("\n1,0,"), std::string::npos);
  start("again");
  ASSERT_TRUE(wait_screen("No Records Exist", "again")) << screen("again");
  EXPECT_EQ(dump("INV"), kNoInvoices);
  keys("Enter", "again");
  ASSERT_TRUE(wait_screen("Invoice No:          1", "again")) << screen("again");
  keys("Escape", "again");  // abandons the new invoice: nothing added, so the program ends
  EXPECT_EQ(rc("again"), "0");
  EXPECT_EQ(dump("INV"), kNoInvoices);
  EXPECT_EQ(check("INV"), "0\n");
}

// A FIFO in place of the settings file would hold the start-up in its open until someone writes to
// it: it is passed over with a line on the standard error, and the program starts.
TEST_F(ProgramEndTmux, ASettingsFileThatIsAFifoIsIgnoredWithALine) {
  run_command("mkfifo " + dir_ + "/TOLVECA.INI");
  start("first");
  bool started = wait_screen("No Records Exist");
  if (!started) run_command("echo >" + dir_ + "/TOLVECA.INI &");  // lets a hung start-up go on
  ASSERT_TRUE(started) << screen();
  keys("Tab Enter");  // Exit
  EXPECT_EQ(rc("first"), "0");
  std::vector<std::string> err = lines_of(session_->dir() + "/err.first");
  ASSERT_EQ(err.size(), 1u);
  EXPECT_EQ(err[0], "tolveca: the settings file " + dir_ + "/TOLVECA.INI is not a regular file: ignored");
}

}  // namespace
}  // namespace tolveca::test
