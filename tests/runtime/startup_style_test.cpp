// Start-up order of the initialisers with their brackets, and the style file: where it is found
// and what it sets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "platform/headless_console.h"
#include "runtime/halt.h"
#include "runtime/startup.h"
#include "runtime/style_file.h"
#include "runtime/switches.h"
#include "screen/colour_table.h"

namespace tolveca {
namespace {

// Checks how a program starts, runs and ends, and how the colour style file is located and read
// into the colour table. The start-up tests hand run_program a small initialiser table and a main
// procedure, whose plain-function routines append to g_log, so one list shows the whole order of
// calls. The style tests build a private directory tree, move into it, and compare the paths found
// and the colours set. Start-up state, switches, console and colour table are process-wide, so the
// fixtures reset what they touch around each test.
std::vector<std::string> g_log;
void log(const char* s) { g_log.push_back(s); }

TEST(InitialiserOrder, DescendingPriorityTableOrderForEqualOnesUnmarkedSkipped) {
  InitialiserRoutine f = [] {};
  InitialiserEntry table[] = {
      {kInitialiserMarker, 0, f}, {kInitialiserMarker, 2, f}, {0x4321, 30, f},
      {kInitialiserMarker, 32, f}, {kInitialiserMarker, 2, f}, {kInitialiserMarker, 0, f},
  };
  // Entry 3 leads with priority 32. Entries 1 and 4 share priority 2 and keep their table order,
  // as do 0 and 5 with priority 0. Entry 2 has priority 30 but lacks the marker, so it is left
  // out.
  EXPECT_EQ(initialiser_order(table), (std::vector<size_t>{3, 1, 4, 0, 5}));
}

TEST(DosVersion, ThreeThirtyAndLaterAreSupported) {
  // The pairs straddle the limit: 2.99 must fail although its minor number is above 30, and 4.0
  // must pass although its minor number is below it.
  struct Case {
    int major, minor;
    bool ok;
  } cases[] = {{2, 99, false}, {3, 10, false}, {3, 29, false}, {3, 30, true}, {3, 31, true}, {4, 0, true}, {6, 22, true}};
  for (const Case& c : cases) EXPECT_EQ(dos_version_supported(c.major, c.minor), c.ok) << c.major << "." << c.minor;
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    reset_startup();
    reset_program_end();
  }
  void TearDown() override {
    reset_startup();
    reset_program_end();
    platform::set_critical_error_handler({});
    switches().clear();
  }
  // Runs the whole start-up with one argument, the program's name. main_procedure is a plain
  // function pointer, so the lambdas passed in cannot capture and must report through g_log.
  int run(std::span<const InitialiserEntry> table, void (*main_procedure)()) {
    ProgramSetup s;
    s.initialisers = table;
    s.main_procedure = main_procedure;
    s.console = &con_;
    s.program_path = "/tmp/tolveca";
    const char* argv[] = {"tolveca", nullptr};
    return run_program(1, const_cast<char**>(argv), s);
  }
  platform::HeadlessConsole con_;
};

TEST_F(Program, BracketingInitialisersFinishInReverseOrderAfterTheExitProcedures) {
  // Priority 1 puts b before a and c. Each continue_program runs the rest of the program inside
  // the caller's bracket, so "a end" and "b end" come out innermost first. c has no bracket and
  // simply returns before main.
  static const InitialiserEntry table[] = {
      {kInitialiserMarker, 0, [] { log("a"); runtime_initialise(); continue_program(); log("a end"); }},
      {kInitialiserMarker, 1, [] { log("b"); continue_program(); log("b end"); }},
      {kInitialiserMarker, 0, [] { log("c"); runtime_initialise(); }},
  };
  int code = run(table, [] {
    log("main");
    add_exit_procedure([] { log("exit 1"); });
    add_exit_procedure([] { log("exit 2"); });
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(g_log, (std::vector<std::string>{"b", "a", "c", "main", "exit 2", "exit 1", "a end", "b end"}));
}

TEST_F(Program, HaltInTheMainProcedureUnwindsAndTheBracketsFinish) {
  static const InitialiserEntry table[] = {
      {kInitialiserMarker, 0, [] { log("a"); continue_program(); log("a end"); }},
  };
  // HALT must leave the main procedure at once, yet still run the exit procedure and let the
  // bracket log "a end". Its argument, 46, becomes the result of run_program.
  int code = run(table, [] {
    add_exit_procedure([] { log("exit"); });
    HALT(46);
    log("not reached");
  });
  EXPECT_EQ(code, 46);
  EXPECT_EQ(g_log, (std::vector<std::string>{"a", "exit", "a end"}));
}

class StyleFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's trees; rm -rf
    // clears what an earlier process with the same id may have left.
    dir_ = "/tmp/tolveca-style-" + std::to_string(getpid());
    std::system(("rm -rf " + dir_ + " && mkdir -p " + dir_ + "/cwd " + dir_ + "/p1 " + dir_ + "/p2").c_str());
    char buf[4096];
    old_ = getcwd(buf, sizeof buf) ? buf : "/";
    // The search looks in the current directory, so each test starts in an empty one of its own.
    ASSERT_EQ(chdir((dir_ + "/cwd").c_str()), 0);
    reset_colour_table();
  }
  // The old directory is restored before the tree is removed, so the process is not left standing
  // in a deleted directory.
  void TearDown() override {
    (void)!chdir(old_.c_str());
    std::system(("rm -rf " + dir_).c_str());
    reset_colour_table();
  }
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the next call reads it. The directory must already exist.
  void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  std::string dir_, old_;
};

TEST_F(StyleFile, FoundUnderThePathThenTheCurrentDirectoryThenPath) {
  std::string path = dir_ + "/p1:" + dir_ + "/p2";
  // Nowhere: nothing found.
  EXPECT_EQ(find_style_file(kStyleFileName, path), "");
  // Along PATH, in its second directory, the name matched without regard to case.
  write(dir_ + "/p2/q5tmpl.sty", "7,112\n");
  // The result carries the spelling on disk, not the one asked for.
  EXPECT_EQ(find_style_file(kStyleFileName, path), dir_ + "/p2/q5tmpl.sty");
  // The current directory comes before PATH.
  write(dir_ + "/cwd/Q5TMPL.STY", "7,112\n");
  EXPECT_EQ(find_style_file(kStyleFileName, path), "./Q5TMPL.STY");
  // The given path comes first; a DOS path with its drive and backslashes.
  std::string dos = "C:" + dir_ + "/p1/x.sty";
  // Gives a name such as C:\tmp\...\p1\x.sty. To find it, the search must drop the drive, turn the
  // backslashes round and match x.sty to X.STY.
  for (char& c : dos)
    if (c == '/') c = '\\';
  write(dir_ + "/p1/X.STY", "1,2\n");
  EXPECT_EQ(find_style_file(dos, path), dir_ + "/p1/X.STY");
}

TEST_F(StyleFile, TheProgramsDirectoryThenTheInstalledShareDirectoryComeAfterPath) {
  // Files are added from the lowest precedence to the highest and stay in place, so each new one
  // has to win over those already there.
  std::string path = dir_ + "/p1";
  std::string bin = dir_ + "/prefix/bin", share = dir_ + "/prefix/share/tolveca";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(share);
  // Only in the share directory: found there, the name matched without regard to case.
  write(share + "/q5tmpl.sty", "1,23\n");
  EXPECT_EQ(find_style_file(kStyleFileName, path, bin, share), share + "/q5tmpl.sty");
  // Beside the program comes before the share directory, PATH before both.
  write(bin + "/Q5TMPL.STY", "1,31\n");
  EXPECT_EQ(find_style_file(kStyleFileName, path, bin, share), bin + "/Q5TMPL.STY");
  write(dir_ + "/p1/Q5TMPL.STY", "1,47\n");
  EXPECT_EQ(find_style_file(kStyleFileName, path, bin, share), dir_ + "/p1/Q5TMPL.STY");
  // The share directory of an installed program is share/tolveca beside its bin directory.
  EXPECT_EQ(installed_share_directory(bin), share);
  // An empty program directory gives an empty result rather than a path relative to the current
  // directory.
  EXPECT_EQ(installed_share_directory(""), "");
}

TEST_F(StyleFile, LinesCommentsMonochromeColumnAndTheStop) {
  write(dir_ + "/cwd/Q5TMPL.STY",
        "! comment\n* comment\n\n   7,112,15\n300,1\n8,200\n  9 , 33\nno comma here\n10,99\n");
  // Entries 10 and 20 get known values first, so a changed or a kept entry can be told apart after
  // the load.
  set_colour_attribute(10, 10);
  set_colour_attribute(20, 77);
  EXPECT_EQ(load_style_file(kStyleFileName, false), "./Q5TMPL.STY");
  // The comment lines, the blank line and "300,1" all stand before or between good lines, so
  // reading must go on past them. Blanks around the numbers of "9 , 33" do no harm.
  EXPECT_EQ(colour_attribute(7), 112);
  EXPECT_EQ(colour_attribute(8), 200);
  EXPECT_EQ(colour_attribute(9), 33);
  EXPECT_EQ(colour_attribute(10), 10);  // after the line without a comma
  EXPECT_EQ(colour_attribute(20), 77);  // not named: kept
  // With monochrome set, 7 takes its third column, 15, in place of 112; the line for 8 has no
  // third column and still gives 200.
  load_style_file(kStyleFileName, true);
  EXPECT_EQ(colour_attribute(7), 15);
  EXPECT_EQ(colour_attribute(8), 200);
  // Missing: the table stays; an empty name sets the identity.
  std::system(("rm " + dir_ + "/cwd/Q5TMPL.STY").c_str());
  EXPECT_EQ(load_style_file(kStyleFileName, false), "");
  EXPECT_EQ(colour_attribute(7), 15);
  load_style_file("", false);
  EXPECT_EQ(colour_attribute(7), 7);
  EXPECT_EQ(colour_attribute(20), 20);
}

TEST_F(StyleFile, PrepareScreenSetsUpTheDisplay) {
  write(dir_ + "/cwd/Q5TMPL.STY", "7,112,15\n");
  platform::HeadlessConsole con;
  con.set_colour(false);
  // A leftover character in another colour, so that the check of this cell at the end shows the
  // screen was cleared.
  con.put_cell(3, 3, 'x', 0x1F);
  platform::set_console(&con);
  prepare_screen();
  // con is local, so the process-wide pointer to it is taken back before it goes out of scope.
  platform::set_console(nullptr);
  EXPECT_EQ(con.palette_restores(), 1);
  EXPECT_FALSE(con.blink());
  EXPECT_EQ(colour_attribute(7), 15);  // monochrome: the third column
  EXPECT_TRUE(con.mouse_visible());
  EXPECT_EQ(con.mouse_row(), 0);
  EXPECT_EQ(con.mouse_col(), 0);
  EXPECT_EQ(con.cell(3, 3), (platform::Cell{' ', 0x07}));
}

}  // namespace
}  // namespace tolveca
