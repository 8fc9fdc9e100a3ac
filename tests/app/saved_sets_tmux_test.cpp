// Saved tag sets end to end in a real terminal (tmux) against the real program: stock items tagged
// in the inventory browse (reached by the invoice form's Stock button), saved as a new set, the
// program left and started again, the set recalled; then the two set files read back with the
// data-file tool, on the record files and on a database alike. A second case: the customer sets on file are never offered by the inventory
// browse, and the customer browse, which the program opens only to pick, cannot reach its Flags.
//
// Every key is followed by a wait for what it shows on the screen.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "screen/picture.h"
#include "tests/support/data_place.h"
#include "tests/support/tmux_session.h"
#include "values/dates.h"

namespace tolveca::test {
namespace {

const std::string kProgram = TOLVECA_BINARY_DIR "/tolveca";
const std::string kDataTool = TOLVECA_BINARY_DIR "/tolveca-data";
const std::string kCheckMark = "\u221A";  // the tag mark (character 251) as the terminal shows it

// Where things are on the screen (rows and columns from 1).
namespace ivy {  // the inventory browse: 18 × 66, centred
constexpr int kFirstLine = 8, kLastLine = 15, kTagCol = 10, kNumberCol = 14, kDescCol = 27;
}
namespace sets {  // the set list: 14 × 48, centred; 6 lines
constexpr int kFirstLine = 8, kLastLine = 13, kDescCol = 20, kDateCol = 51;
}
namespace cus {  // the customer browse: 19 × 74, centred
constexpr int kFirstLine = 8, kLastLine = 15, kButtonRow = 17, kExitCol = 45, kFlagsCol = 63;
}

constexpr int kWaitMs = 10000;

class SavedSetsTmux : public ::testing::TestWithParam<Driver> {
 protected:
  void SetUp() override {
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed: the terminal path is not tested";
    if (run_command("test -x " + kProgram + " && test -x " + kDataTool + " && echo ok").empty())
      GTEST_SKIP() << "build the tolveca and tolveca-data targets first";
    session_ = std::make_unique<TmuxSession>("savedsets", /*mouse=*/false);
    dir_ = session_->dir() + "/data";
    run_command("mkdir -p " + dir_);
    if (!place_.open(GetParam(), dir_)) GTEST_SKIP() << place_.why();
  }
  void TearDown() override {
    // On the database the program and the tool never fell back to record files (the directory
    // goes with the session).
    if (place_.on_database()) {
      EXPECT_EQ(run_command("cd " + dir_ + " && ls | grep -c '[.]DAT$'"), "0\n") << "record files beside the database";
    }
    session_.reset();
  }
  std::string tool() const { return kDataTool + " " + place_.tool_place(); }

  // Adds the CSV rows to `file` (created when missing); the tool's exit code.
  std::string import(const std::string& file, const std::string& csv) {
    std::string name = file + ".csv";
    std::ofstream(dir_ + "/" + name) << csv;
    return run_command(tool() + " import " + file + " " + name + " --create >/dev/null; echo $?");
  }
  std::string dump(const std::string& file, const std::string& key = "") {
    return run_command(tool() + " dump --dates number " + file +
                       (key.empty() ? "" : " --key " + key));
  }
  std::string check(const std::string& file) {
    return run_command(tool() + " check " + file + " >/dev/null 2>&1; echo $?");
  }
  // Five stock items (listed by description: Bolt, Gadget, Nut, Sprocket, Widget) and one invoice,
  // so that the invoice form opens on it and its Stock button can be reached.
  void import_stock_and_invoice() {
    ASSERT_EQ(import("IVY", "ITEM_NO,DESCRIPTION,SELL_PRICE,ONHAND\n10,Widget,2.50,5\n20,Gadget,4.00,3\n"
                            "30,Sprocket,1.25,9\n40,Bolt,0.10,100\n50,Nut,0.05,200\n"),
              "0\n");
    ASSERT_EQ(import("INV", "INVOICE_NO,CUSTOMER_NO,COMMENT\n1,0,Seed\n"), "0\n");
  }

  // Starts the program in a window of its own; its exit code goes to rc.<name>.
  void start(const std::string& name) {
    std::string cmd = "cd " + dir_ + " && " + place_.program_env() + " " + kProgram + "; echo $? > " + session_->dir() + "/rc." + name +
                      "; sleep 60";
    if (target_.empty()) session_->start(cmd);
    else session_->tmux("new-window -d -n " + name + " '" + cmd + "'");
    target_ = target_.empty() ? ":0" : ":" + name;
  }
  std::string rc(const std::string& name) {
    std::string path = session_->dir() + "/rc." + name;
    TmuxSession::wait_until([&] { return !lines_of(path).empty(); }, kWaitMs);
    std::vector<std::string> l = lines_of(path);
    return l.empty() ? "" : l[0];
  }

  void keys(const std::string& names) { session_->tmux("send-keys -t " + target_ + " " + names); }
  void type(const std::string& text) { session_->tmux("send-keys -t " + target_ + " -l '" + text + "'"); }

  std::string screen() { return session_->tmux("capture-pane -p -t " + target_); }
  bool shows(const std::string& text) { return screen().find(text) != std::string::npos; }
  // The cells of every row, with their colours.
  std::vector<std::vector<Shown>> cells() {
    std::vector<std::vector<Shown>> rows;
    std::string s = session_->tmux("capture-pane -p -e -t " + target_);
    for (size_t at = 0; at < s.size();) {
      size_t end = s.find('\n', at);
      if (end == std::string::npos) end = s.size();
      rows.push_back(decode_line(s.substr(at, end - at)));
      at = end + 1;
    }
    return rows;
  }
  static std::string text_in(const std::vector<std::vector<Shown>>& rows, int row, int col, int n) {
    std::string out;
    if (size_t(row) > rows.size()) return out;
    const std::vector<Shown>& r = rows[size_t(row - 1)];
    for (size_t i = size_t(col - 1); i < r.size() && i < size_t(col - 1 + n); ++i) out += r[i].glyph;
    return out;
  }
  std::string text_at(int row, int col, int n) { return text_in(cells(), row, col, n); }
  static std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  bool cursor_shown() { return session_->tmux("display -p -t " + target_ + " '#{cursor_flag}'") == "1\n"; }
  bool wait(const std::function<bool()>& ready) { return TmuxSession::wait_until(ready, kWaitMs); }
  bool wait_shows(const std::string& text) {
    return wait([&] { return shows(text); });
  }
  bool wait_gone(const std::string& text) {
    return wait([&] { return !shows(text); });
  }

  // The list row under the highlight: the one row of `first`..`last` whose background at `col`
  // differs from the others' (0 when there is none).
  int highlighted_row(int first, int last, int col) {
    std::vector<std::vector<Shown>> rows = cells();
    std::vector<int> bg;
    for (int r = first; r <= last; ++r) {
      bool there = size_t(r) <= rows.size() && size_t(col) <= rows[size_t(r - 1)].size();
      bg.push_back(there ? rows[size_t(r - 1)][size_t(col - 1)].bg : -1);
    }
    for (size_t i = 0; i < bg.size(); ++i) {
      int same = 0;
      for (int b : bg) same += b == bg[i];
      if (same == 1 && bg.size() > 2) return first + int(i);
    }
    return 0;
  }
  int stock_highlight() { return highlighted_row(ivy::kFirstLine, ivy::kLastLine, ivy::kNumberCol); }
  // Moves the inventory browse's highlight to screen row `row`, one Up or Down at a time.
  bool move_stock_highlight(int row) {
    for (int step = 0; step < 10; ++step) {
      int now = stock_highlight();
      if (now == 0) return false;
      if (now == row) return true;
      keys(now < row ? "Down" : "Up");
      int next = now < row ? now + 1 : now - 1;
      if (!wait([&] { return stock_highlight() == next; })) return false;
    }
    return false;
  }

  // The inventory browse's lines as "description" or "description √", top to bottom.
  std::vector<std::string> stock_lines() {
    std::vector<std::vector<Shown>> rows = cells();
    std::vector<std::string> out;
    for (int r = ivy::kFirstLine; r <= ivy::kLastLine; ++r) {
      std::string desc = trimmed(text_in(rows, r, ivy::kDescCol, 20));
      if (desc.empty()) continue;
      std::string mark = text_in(rows, r, ivy::kTagCol, 1);
      out.push_back(mark == kCheckMark ? desc + " " + kCheckMark : mark == " " ? desc : desc + " ?" + mark);
    }
    return out;
  }
  bool wait_stock_lines(const std::vector<std::string>& want) {
    return wait([&] { return stock_lines() == want; });
  }
  // The set list's descriptions, top to bottom.
  std::vector<std::string> set_lines() {
    std::vector<std::vector<Shown>> rows = cells();
    std::vector<std::string> out;
    for (int r = sets::kFirstLine; r <= sets::kLastLine; ++r) {
      std::string desc = trimmed(text_in(rows, r, sets::kDescCol, 30));
      if (!desc.empty()) out.push_back(desc);
    }
    return out;
  }

  // From the invoice form: the Stock button opens the inventory browse with every item listed.
  void open_stock_browse(const std::vector<std::string>& lines) {
    keys("M-s");
    ASSERT_TRUE(wait_stock_lines(lines)) << screen();
    ASSERT_TRUE(shows("Description:")) << screen();
  }
  // Leaves the inventory browse (eXit) and then the program from the invoice form (Esc).
  void leave_browse_and_program(const std::string& name) {
    keys("M-x");
    ASSERT_TRUE(wait_gone("Description:")) << screen();
    ASSERT_TRUE(shows("Stock |")) << screen();
    keys("Escape");
    EXPECT_EQ(rc(name), "0") << screen();
  }

  std::unique_ptr<TmuxSession> session_;
  std::string dir_, target_;
  DataPlace place_;
};

INSTANTIATE_TEST_SUITE_P(Drivers, SavedSetsTmux, ::testing::Values(Driver::kRecordFiles, Driver::kDatabase),
                         driver_name);

const std::vector<std::string> kUntagged = {"Bolt", "Gadget", "Nut", "Sprocket", "Widget"};

TEST_P(SavedSetsTmux, TagsSavedAsASetComeBackByRecallAfterTheProgramRestarts) {
  import_stock_and_invoice();
  if (HasFatalFailure()) return;
  const std::string today = std::to_string(TODAY());
  const std::string shown_today = FORMAT(TODAY(), "D1b");
  const std::string header = "FGH:SYS_ID,FGH:LAST_UPD,FGH:USE_FILE,FGH:DESC\n";
  const std::string members = "FGI:FGH_SYS_ID,_Long,_Date\n";

  start("first");
  ASSERT_TRUE(wait_shows("Seed")) << screen();
  open_stock_browse(kUntagged);
  if (HasFatalFailure()) return;
  ASSERT_EQ(stock_highlight(), ivy::kFirstLine) << screen();

  // Space tags Bolt, the Tag button tags Nut, Rev Tags turns the tags over, Space untags Gadget:
  // Sprocket (30) and Widget (10) are left tagged.
  const std::string m = " " + kCheckMark;
  keys("Space");
  ASSERT_TRUE(wait_stock_lines({"Bolt" + m, "Gadget", "Nut", "Sprocket", "Widget"})) << screen();
  ASSERT_TRUE(move_stock_highlight(ivy::kFirstLine + 2)) << screen();
  keys("M-t");
  ASSERT_TRUE(wait_stock_lines({"Bolt" + m, "Gadget", "Nut" + m, "Sprocket", "Widget"})) << screen();
  keys("M-r");
  ASSERT_TRUE(wait_stock_lines({"Bolt", "Gadget" + m, "Nut", "Sprocket" + m, "Widget" + m})) << screen();
  ASSERT_TRUE(move_stock_highlight(ivy::kFirstLine + 1)) << screen();
  keys("Space");
  const std::vector<std::string> saved = {"Bolt", "Gadget", "Nut", "Sprocket" + m, "Widget" + m};
  ASSERT_TRUE(wait_stock_lines(saved)) << screen();

  // Flags: no set yet, so the list asks; Insert puts the description over the list's last line and
  // Ctrl+Enter (Ctrl+J) stores it dated today; eXit hands the new set back and the browse adds the
  // tags to it.
  keys("M-f");
  ASSERT_TRUE(wait_shows("Procedure Flags Listing")) << screen();
  ASSERT_TRUE(wait_shows("No Records Exist")) << screen();
  keys("Enter");
  ASSERT_TRUE(wait_gone("No Records Exist")) << screen();
  type("Spring order");
  ASSERT_TRUE(wait([&] { return text_at(sets::kLastLine, sets::kDescCol, 12) == "Spring order"; })) << screen();
  keys("C-j");
  // The edit row still shows the description until the list is drawn again: the stored set is
  // the first line with today's date.
  ASSERT_TRUE(wait([&] {
    return set_lines() == std::vector<std::string>{"Spring order"} &&
           text_at(sets::kFirstLine, sets::kDescCol, 12) == "Spring order" &&
           text_at(sets::kFirstLine, sets::kDateCol, 8) == shown_today;
  })) << screen();
  keys("M-x");
  ASSERT_TRUE(wait_gone("Procedure Flags Listing")) << screen();
  EXPECT_EQ(stock_lines(), saved) << screen();
  leave_browse_and_program("first");
  if (HasFatalFailure()) return;

  const std::string stored_header = header + "1," + today + ",IVY,Spring order\n";
  const std::string stored_members = members + "1,10,0\n1,30,0\n";
  EXPECT_EQ(dump("FLAG_HEADER", "FGH:K_SYS_ID"), stored_header);
  EXPECT_EQ(dump("FLAG_ITEMS", "FGI:K_LONG"), stored_members);

  // Started again: the browse shows no tags. Bolt is tagged first, so that Recall must replace
  // the tags, not add to them.
  start("again");
  ASSERT_TRUE(wait_shows("Seed")) << screen();
  open_stock_browse(kUntagged);
  if (HasFatalFailure()) return;
  ASSERT_EQ(stock_highlight(), ivy::kFirstLine) << screen();
  keys("Space");
  ASSERT_TRUE(wait_stock_lines({"Bolt" + m, "Gadget", "Nut", "Sprocket", "Widget"})) << screen();
  keys("M-f");
  ASSERT_TRUE(wait([&] { return set_lines() == std::vector<std::string>{"Spring order"}; })) << screen();
  EXPECT_EQ(text_at(sets::kFirstLine, sets::kDateCol, 8), shown_today) << screen();
  keys("M-r");  // Recall
  ASSERT_TRUE(wait_gone("Procedure Flags Listing")) << screen();
  ASSERT_TRUE(wait_stock_lines(saved)) << screen();
  // The tagged filter lists exactly the set's items.
  keys("M-h");
  ASSERT_TRUE(wait_stock_lines({"Sprocket" + m, "Widget" + m})) << screen();
  EXPECT_TRUE(shows(" sHow untagged ")) << screen();
  leave_browse_and_program("again");
  if (HasFatalFailure()) return;

  // Recall read the set and wrote nothing.
  EXPECT_EQ(dump("FLAG_HEADER", "FGH:K_SYS_ID"), stored_header);
  EXPECT_EQ(dump("FLAG_ITEMS", "FGI:K_LONG"), stored_members);
  EXPECT_EQ(check("FLAG_HEADER"), "0\n");
  EXPECT_EQ(check("FLAG_ITEMS"), "0\n");
}

TEST_P(SavedSetsTmux, CustomerSetsAreNeverOfferedByTheInventoryBrowse) {
  import_stock_and_invoice();
  if (HasFatalFailure()) return;
  // Two customer sets whose members carry numbers that are stock numbers too (20 Gadget, 40 Bolt).
  ASSERT_EQ(import("CUS", "CUSTOMER_NO,NAME,CITY\n20,Able Tools,Shelbyville\n40,Zenith Supply,Springfield\n"), "0\n");
  ASSERT_EQ(import("FLAG_HEADER", "SYS_ID,LAST_UPD,USE_FILE,DESC\n3,80000,CUS,Able customers\n"
                                  "7,80001,CUS,Zenith customers\n"),
            "0\n");
  ASSERT_EQ(import("FLAG_ITEMS", "FGH_SYS_ID,_Long,_Date\n3,20,0\n3,40,0\n7,40,0\n"), "0\n");
  const std::string today = std::to_string(TODAY());
  const std::string m = " " + kCheckMark;

  start("first");
  ASSERT_TRUE(wait_shows("Seed")) << screen();

  // The program opens the customer browse only from the invoice header, to pick a customer: there
  // its Flags button is shown disabled and Alt+F does nothing (the Down after it moves the
  // customer list's highlight, so both keys have been read).
  keys("M-c");
  ASSERT_TRUE(wait([&] { return cursor_shown(); })) << screen();
  keys("M-l");
  ASSERT_TRUE(wait_shows("Company/Full Name:")) << screen();
  ASSERT_TRUE(wait_shows("Zenith Supply")) << screen();
  auto customer_highlight = [&] { return highlighted_row(cus::kFirstLine, cus::kLastLine, 20); };
  ASSERT_EQ(customer_highlight(), cus::kFirstLine) << screen();
  {
    std::vector<std::vector<Shown>> rows = cells();
    ASSERT_EQ(text_in(rows, cus::kButtonRow, cus::kFlagsCol, 7), " Flags ");
    ASSERT_EQ(text_in(rows, cus::kButtonRow, cus::kExitCol, 6), " eXit ");
    EXPECT_NE(rows[cus::kButtonRow - 1][cus::kFlagsCol + 1].fg, rows[cus::kButtonRow - 1][cus::kExitCol + 2].fg)
        << "Flags is not shown disabled";
  }
  keys("M-f");
  keys("Down");
  ASSERT_TRUE(wait([&] { return customer_highlight() == cus::kFirstLine + 1; })) << screen();
  EXPECT_FALSE(shows("Procedure Flags Listing")) << screen();
  keys("Enter");  // picks Zenith Supply for the header; Esc then leaves the header unchanged
  ASSERT_TRUE(wait_gone("Company/Full Name:")) << screen();
  ASSERT_TRUE(wait_shows("Zenith Supply")) << screen();
  keys("Escape");
  ASSERT_TRUE(wait([&] { return !cursor_shown() && !shows("Zenith Supply"); })) << screen();

  // The inventory browse: Widget and Bolt tagged. Its Flags finds no stock-item set, and lists
  // neither customer set.
  open_stock_browse(kUntagged);
  if (HasFatalFailure()) return;
  keys("Space");
  ASSERT_TRUE(wait_stock_lines({"Bolt" + m, "Gadget", "Nut", "Sprocket", "Widget"})) << screen();
  ASSERT_TRUE(move_stock_highlight(ivy::kFirstLine + 4)) << screen();
  keys("Space");
  const std::vector<std::string> tagged = {"Bolt" + m, "Gadget", "Nut", "Sprocket", "Widget" + m};
  ASSERT_TRUE(wait_stock_lines(tagged)) << screen();
  keys("M-f");
  ASSERT_TRUE(wait_shows("No Records Exist")) << screen();
  EXPECT_EQ(screen().find("customers"), std::string::npos) << screen();
  // The first stock-item set, added from the question while customer sets exist, ends the list at
  // once, and the browse adds its tags to it.
  keys("Enter");
  ASSERT_TRUE(wait_gone("No Records Exist")) << screen();
  type("Stock set");
  ASSERT_TRUE(wait([&] { return text_at(sets::kLastLine, sets::kDescCol, 9) == "Stock set"; })) << screen();
  keys("C-j");
  ASSERT_TRUE(wait_gone("Procedure Flags Listing")) << screen();
  EXPECT_EQ(stock_lines(), tagged) << screen();

  // Untag all, then Flags again: the one stock-item set, from the first line and from the last
  // (Ctrl+PgDn builds the page backwards, towards the customer sets in the key); Up would move onto
  // a customer set if one were listed, and Recall would then not end the list.
  keys("M-u");
  ASSERT_TRUE(wait_stock_lines(kUntagged)) << screen();
  keys("M-f");
  ASSERT_TRUE(wait([&] { return set_lines() == std::vector<std::string>{"Stock set"}; })) << screen();
  keys("C-NPage");
  keys("Up");
  keys("M-r");
  ASSERT_TRUE(wait_gone("Procedure Flags Listing")) << screen();
  ASSERT_TRUE(wait_stock_lines(tagged)) << screen();
  leave_browse_and_program("first");
  if (HasFatalFailure()) return;

  // The customer sets are as imported; the new set (the highest number plus one) holds exactly the
  // two tagged items, 40 among them although a customer set holds 40 too.
  EXPECT_EQ(dump("FLAG_HEADER", "FGH:K_SYS_ID"),
            "FGH:SYS_ID,FGH:LAST_UPD,FGH:USE_FILE,FGH:DESC\n"
            "3,80000,CUS,Able customers\n"
            "7,80001,CUS,Zenith customers\n"
            "8," + today + ",IVY,Stock set\n");
  EXPECT_EQ(dump("FLAG_ITEMS", "FGI:K_LONG"),
            "FGI:FGH_SYS_ID,_Long,_Date\n3,20,0\n3,40,0\n7,40,0\n8,10,0\n8,40,0\n");
  EXPECT_EQ(check("FLAG_HEADER"), "0\n");
  EXPECT_EQ(check("FLAG_ITEMS"), "0\n");
  // Picking a customer and leaving the header with Esc changed no invoice.
  EXPECT_NE(dump("INV").find("\n1,0,0,"), std::string::npos) << dump("INV");
}

}  // namespace
}  // namespace tolveca::test
