// OPEN_FILE against files on disk and a second program, SHOW_MESSAGE and FILE_ERROR.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/app/other_program.h"
#include "tests/app/procedure_fixture.h"
#include "values/values.h"

namespace tolveca::test {
namespace {

using platform::bios::kEnter;
using platform::bios::kEsc;

// Each test writes the operator's script before making the call: snapshot() or look() queues a
// capture for the next wait for input, key() or type() queues the answer, and the procedure then
// uses them up in that order. Captures are compared afterwards, because the windows no longer show
// their text by then. Calls expected to end the program run inside until_end(), which turns the
// unwind into an exit code. Files are damaged or replaced through dir_, the test's own directory,
// before the open under test.
class OpenFile : public ProcedureTest {
 protected:
  // Searching backwards from position 0 only matches at the start of the name. Directory order is
  // unspecified, so the names are sorted; tests index the result and compare two listings.
  std::vector<std::string> key_files(const std::string& stem) const {
    std::vector<std::string> v;
    for (auto& e : std::filesystem::directory_iterator(dir_)) {
      std::string n = e.path().filename().string();
      if (n.rfind(stem + ".K", 0) == 0) v.push_back(n);
    }
    std::sort(v.begin(), v.end());
    return v;
  }
  // message() returns 45 columns with their padding, so expected texts need the same width.
  static std::string centre45(std::string s) { return centred(s, 45); }
};

TEST_F(OpenFile, AMissingFileIsCreatedSilentlyAndASecondOpenReturnsAtOnce) {
  OPEN_FILE(CUS_FILE);
  EXPECT_EQ(ERRORCODE(), 0);
  EXPECT_TRUE(exists("CUS.DAT"));
  EXPECT_EQ(key_files("CUS").size(), 2u);
  EXPECT_EQ(open_window_count(), 0);
  EXPECT_EQ(console_->screen_text().find_first_not_of("\n "), std::string::npos);  // nothing shown
  OPEN_FILE(CUS_FILE);  // already open: no message, no window
  EXPECT_EQ(open_window_count(), 0);
  EXPECT_EQ(RECORDS(CUS_FILE), 0);
  // The long name is cut as DOS cuts it.
  OPEN_FILE(FLAG_HEADER_FILE);
  EXPECT_TRUE(exists("FLAG_HEA.DAT"));
}

TEST_F(OpenFile, ADeletedKeyFileIsRebuiltAfterOneMessage) {
  make_customers(3);
  std::vector<std::string> keys = key_files("CUS");
  ASSERT_EQ(keys.size(), 2u);
  // Only a key file goes; CUS.DAT keeps its three records, from which the keys can be rebuilt.
  std::filesystem::remove(dir_ + "/" + keys[1]);
  std::vector<std::string> shown;
  snapshot(&shown);
  key(kEnter);
  OPEN_FILE(CUS_FILE);
  // An Enter left in the script would mean that no message had waited for it.
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_EQ(message(shown), (std::vector<std::string>{centre45("CUS Key file is invalid"), std::string(45, ' '),
                                                      centre45("Press OK to rebuild keyfile")}));
  EXPECT_EQ(at(shown, 15, 37, 7), "  Ok  |");
  EXPECT_EQ(key_files("CUS"), keys);
  EXPECT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(RECORDS(CUS_FILE), 3);
  // A read by key, not in file order, shows that the key leads to the right record after the
  // rebuild.
  CUS.CUSTOMER_NO = 2;
  EXPECT_EQ(GET(CUS_CUSNOKEY), 0);
  EXPECT_EQ(CUS.NAME.trimmed(), "Customer 2");
  EXPECT_EQ(open_window_count(), 0);
  EXPECT_EQ(MESSAGE_LINES.MESSAGE_LINE1.trimmed(), "");
}

TEST_F(OpenFile, AnInvalidKeyOfAFileThatAnotherProgramHoldsEndsWithCode46) {
  make_customers(2);
  std::filesystem::remove(dir_ + "/" + key_files("CUS")[0]);
  // The other station reads the file and lets others do anything.
  OtherProgram other(dir_ + "/CUS.DAT", 0x40);
  ASSERT_TRUE(other.ok());
  std::vector<std::string> first, second;
  // Two messages are expected, so capture and Enter alternate; each capture must precede the key
  // that dismisses its window.
  snapshot(&first);
  key(kEnter);
  snapshot(&second);
  key(kEnter);
  // Copied now because release() sets the pid to -1, and the holder's text is checked after that.
  const pid_t child = other.pid();
  int code = until_end([] { OPEN_FILE(CUS_FILE); });
  // Only after the call: the child must hold the file throughout the open.
  other.release();
  EXPECT_EQ(code, 46);
  EXPECT_EQ(message(first)[0], centre45("CUS Key file is invalid"));
  // The file could not be opened, so the engine names it by its declared name.
  EXPECT_EQ(message(second)[0], centre45("CUS The file cannot be repaired"));
  // The program that has the file is named.
  std::string holder = message(second)[1];
  EXPECT_NE(holder.find("(pid " + std::to_string(child) + ") is using it"), std::string::npos) << holder;
  EXPECT_EQ(message(second)[2], centre45("Press OK to return to DOS"));
}

TEST_F(OpenFile, AFileOfAnotherLayoutEndsWithCode47) {
  OPEN_FILE(ITM_FILE);
  CLOSE(ITM_FILE);
  // The copy is a well-formed data file with ITM's layout under CUS's name, so the open fails on
  // the declaration with 47 and not with the 36 that plain text gives.
  std::filesystem::copy_file(dir_ + "/ITM.DAT", dir_ + "/CUS.DAT");
  std::vector<std::string> shown;
  snapshot(&shown);
  key(kEnter);
  int code = until_end([] { OPEN_FILE(CUS_FILE); });
  EXPECT_EQ(code, 47);
  EXPECT_EQ(message(shown)[0], centre45("Error accessing: CUS"));
  EXPECT_EQ(message(shown)[1], centre45("Code: 47 Invalid Record Declaration"));
  EXPECT_EQ(message(shown)[2], centre45("Press OK to return to DOS"));
}

TEST_F(OpenFile, AnyOtherFailureIsReportedThroughStopAndEndsTheProgramWithItsCode) {
  std::ofstream(dir_ + "/CUS.DAT") << "not a data file at all";
  struct Case {
    std::string key;
  } cases[] = {{"continue"}, {"halt"}};
  // The bad file stays in place, so both answers meet the same error.
  for (const Case& c : cases) {
    std::vector<std::string> shown;
    snapshot(&shown);
    if (c.key == "halt")
      type("h");
    else
      key(kEsc);
    int code = until_end([] { OPEN_FILE(CUS_FILE); });
    EXPECT_EQ(code, 36) << c.key;  // Continue or Halt: the program could not do its work
    std::string all;
    for (auto& r : shown) all += r + "\n";
    EXPECT_NE(all.find("Cause: CUS File could not be opened"), std::string::npos) << all;
    EXPECT_NE(all.find("Error:"), std::string::npos) << all;  // the lines are packed as STOP packs them
    EXPECT_NE(all.find("36 - Invalid Data File"), std::string::npos) << all;
    // The unwind leaves OPEN_FILE midway, so windows are cleared before the next pass.
    close_all_windows();
  }
}

TEST_F(OpenFile, ACreationThatFailsShowsItsMessageThenEndsWithTheErrorCode) {
  // EACCES appears as DOS error 5 in the message, while the exit code comes from the later open.
  platform::inject_fault(platform::FileOp::kCreate, 1, EACCES, true);
  std::vector<std::string> shown;
  snapshot(&shown);
  key(kEnter);
  int code = until_end([] { OPEN_FILE(CUS_FILE); });
  EXPECT_EQ(code, 2);  // the open after the failed creation finds no file
  EXPECT_EQ(message(shown), (std::vector<std::string>{centre45("The creation of CUS"),
                                                      centre45("failed.  The error received was:"),
                                                      centre45("5 - Access Denied")}));
  EXPECT_FALSE(exists("CUS.DAT"));
}

TEST_F(OpenFile, MessageWindowCentresCutsAndUsesRawColours) {
  // Maps both colours the window uses to others; without this, raw and styled attributes would
  // look the same.
  apply_style_text("112,31\n116,30\n", false);
  // One line for each case: outer blanks to trim, 50 characters to cut to 45, and an empty line.
  set_message_lines("   short   ", std::string(50, 'x'), "");
  std::vector<std::string> shown;
  std::vector<uint8_t> attrs;
  // snapshot() keeps only text, so the attributes are read in the same pause, while the window is
  // up.
  look([&] {
    shown = rows();
    attrs = {attr(9, 14), attr(11, 18), attr(10, 14)};
  });
  key(kEnter);
  SHOW_MESSAGE();
  // 9 × 53 centred: rows 9 to 17, columns 14 to 66.
  EXPECT_EQ(at(shown, 9, 14, 3), std::string(1, char(219)) + std::string(2, char(223)));
  EXPECT_EQ(at(shown, 9, 66, 1), std::string(1, char(219)));
  EXPECT_EQ(at(shown, 17, 15, 2), std::string(2, char(220)));
  // The text takes columns 18 to 62, which leaves four of the 53 columns on either side.
  EXPECT_EQ(message(shown), (std::vector<std::string>{centre45("short"), std::string(45, 'x'), std::string(45, ' ')}));
  // (45 - 5) / 2 = 20 blanks come before the five letters.
  EXPECT_EQ(at(shown, 11, 18, 25), std::string(20, ' ') + "short");
  EXPECT_EQ(attrs, (std::vector<uint8_t>{116, 112, 116}));  // the identity, whatever the style says
  EXPECT_EQ(colour_attribute(112), 31);                      // the style is back
  EXPECT_EQ(MESSAGE_LINES.MESSAGE_LINE2.trimmed(), "");
  EXPECT_EQ(open_window_count(), 0);
}

TEST_F(OpenFile, FileErrorReportsTheLastErrorOnlyWhenThereIsOne) {
  // Starts from no error, so that the 0 below comes from that state alone.
  clear_error();
  EXPECT_EQ(FILE_ERROR("Record could not be ADDed"), 0);
  EXPECT_EQ(open_window_count(), 0);
  post_error(35);
  std::vector<std::string> shown;
  snapshot(&shown);
  // Esc continues, and here control returns to the caller with 1, so until_end() is not needed.
  key(kEsc);
  EXPECT_EQ(FILE_ERROR("Record could not be ADDed"), 1);
  std::string all;
  for (auto& r : shown) all += r + "\n";
  EXPECT_NE(all.find("Cause: Record could not be ADDed"), std::string::npos) << all;
  EXPECT_NE(all.find("Error: 35 -"), std::string::npos) << all;  // the lines are packed as STOP packs them
  EXPECT_NE(all.find("Record Not Found"), std::string::npos) << all;
  // Showing the error leaves the code in place for the caller.
  EXPECT_EQ(ERRORCODE(), 35);
}

}  // namespace
}  // namespace tolveca::test
