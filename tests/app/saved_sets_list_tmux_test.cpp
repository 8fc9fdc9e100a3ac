// The forms behind the inventory browse in a real terminal (tmux): the edit line of a new stock
// item over the list, and a saved tag set made from the empty set list, then the files they wrote.
#include <chrono>
#include <string>
#include <thread>

#include "app/procedures.h"
#include "tests/app/procedure_fixture.h"
#include "tests/support/tmux_session.h"
#include "values/values.h"

namespace tolveca::test {
namespace {

class FormsInTmux : public ProcedureTest {
 protected:
  void SetUp() override {
    ProcedureTest::SetUp();
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed: the terminal path is not tested";
    session_ = std::make_unique<TmuxSession>("forms", /*mouse=*/false);
  }
  void TearDown() override {
    session_.reset();
    ProcedureTest::TearDown();
  }
  void keys(const std::string& k) { session_->tmux("send-keys " + k); }
  void text(const std::string& t) { session_->tmux("send-keys -l '" + t + "'"); }
  std::vector<std::string> screen() {
    std::vector<std::string> v;
    std::string s = session_->tmux("capture-pane -p");
    for (size_t at = 0; at < s.size();) {
      size_t end = s.find('\n', at);
      if (end == std::string::npos) end = s.size();
      v.push_back(s.substr(at, end - at));
      at = end + 1;
    }
    return v;
  }
  // Screen row `row` (from 1) as characters (UTF-8 decoded to one entry per cell).
  std::vector<std::string> cells(int row) {
    std::vector<std::string> v;
    std::vector<std::string> s = screen();
    if (s.size() < size_t(row)) return v;
    for (const Shown& c : decode_line(s[size_t(row - 1)])) v.push_back(c.glyph);
    return v;
  }
  // The text at a screen row and column, `n` cells.
  std::string at_cells(int row, int col, size_t n) {
    std::vector<std::string> c = cells(row);
    std::string out;
    for (size_t i = size_t(col - 1); i < c.size() && i < size_t(col - 1) + n; ++i) out += c[i];
    return out;
  }
  bool wait_for(const std::function<bool()>& ready) { return TmuxSession::wait_until(ready, 5000); }
  bool wait_text(const std::string& t) {
    return wait_for([&] {
      for (const std::string& l : screen())
        if (l.find(t) != std::string::npos) return true;
      return false;
    });
  }

  std::unique_ptr<TmuxSession> session_;
};

TEST_F(FormsInTmux, ANewItemAndANewSetAreEditedOverTheirLines) {
  session_->start("cd " + dir_ + " && " TOLVECA_BINARY_DIR "/browse_probe inventory; echo rc=$? > " + dir_ +
                  "/rc; sleep 30");
  ASSERT_TRUE(wait_text("No Records Exist")) << session_->tmux("capture-pane -p");
  // Insert: the edit line opens over the list's last line (screen row 15) with stock number 1; the
  // browse's list starts at column 10, so the fields are at columns 12, 25, 48 and 62.
  keys("Enter");
  ASSERT_TRUE(wait_for([&] { return at_cells(15, 12, 10).find('1') != std::string::npos; }))
      << session_->tmux("capture-pane -p");
  keys("Enter");
  text("Widget");
  keys("Enter");
  text("12.5");
  keys("Enter");
  text("7");
  keys("Enter");  // On Hand completed: the item is stored and listed on the first line
  ASSERT_TRUE(wait_for([&] { return at_cells(8, 27, 6) == "Widget"; })) << session_->tmux("capture-pane -p");
  EXPECT_EQ(at_cells(8, 14, 10), "         1");
  EXPECT_EQ(at_cells(8, 50, 10), "    $12.50");

  // Flags: no set at all, so the list asks; Insert opens the description over the list's last line
  // (row 13, column 20) and Ctrl+Enter (Ctrl+J) stores it dated today; the list goes on with it.
  keys("M-f");
  ASSERT_TRUE(wait_text("Procedure Flags Listing"));
  ASSERT_TRUE(wait_text("No Records Exist"));
  keys("Enter");
  text("Spring stock");
  ASSERT_TRUE(wait_for([&] { return at_cells(13, 20, 12) == "Spring stock"; })) << session_->tmux("capture-pane -p");
  keys("Escape");  // Esc leaves the edit row open (and, apart from the next key, is Esc alone)
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  keys("Enter");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(at_cells(13, 20, 12), "Spring stock");
  keys("C-j");
  const std::string today = FORMAT(TODAY(), "D1b");
  ASSERT_TRUE(wait_for([&] { return at_cells(8, 20, 12) == "Spring stock"; })) << session_->tmux("capture-pane -p");
  EXPECT_EQ(at_cells(8, 51, 8), today);
  EXPECT_EQ(at_cells(13, 20, 12), "            ");
  keys("M-x");  // Exit the set list, then the browse
  ASSERT_TRUE(wait_for([&] {
    for (const std::string& l : screen())
      if (l.find("Procedure Flags Listing") != std::string::npos) return false;
    return true;
  }));
  keys("M-x");
  ASSERT_TRUE(wait_for([&] { return !lines_of(dir_ + "/rc").empty(); })) << session_->tmux("capture-pane -p");
  EXPECT_EQ(lines_of(dir_ + "/rc")[0], "rc=0");

  // The files as the program left them.
  OPEN_FILE(IVY_FILE);
  EXPECT_EQ(RECORDS(IVY_FILE), 1);
  IVY.ITEM_NO = 1;
  ASSERT_EQ(GET(IVY_ITEMKEY), 0);
  EXPECT_EQ(IVY.DESCRIPTION.trimmed(), "Widget");
  EXPECT_EQ(IVY.SELL_PRICE.value(), 12.5);
  EXPECT_EQ(int(IVY.ONHAND.value()), 7);
  OPEN_FILE(FLAG_HEADER_FILE);
  EXPECT_EQ(RECORDS(FLAG_HEADER_FILE), 1);
  FLAG_HEADER.SYS_ID = 1;
  ASSERT_EQ(GET(FGH_K_SYS_ID), 0);
  EXPECT_EQ(FLAG_HEADER.USE_FILE.trimmed(), "IVY");
  EXPECT_EQ(FLAG_HEADER.DESC.trimmed(), "Spring stock");
  EXPECT_EQ(FLAG_HEADER.LAST_UPD, TODAY());
}

}  // namespace
}  // namespace tolveca::test
