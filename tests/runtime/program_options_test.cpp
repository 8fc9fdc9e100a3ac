// The program's own options (--help, --version, -C DIR / --data DIR) taken out of a command line
// that also carries runtime switches, and what the program does with them before it starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/program_options.h"
#include "runtime/switches.h"

namespace tolveca {
namespace {

// Runs command lines through parse_program_options and checks both halves of the result: the
// options found, and the words left over for the runtime switches. The parse helper builds an argv
// from strings and copies the leftover words into rest. Later tests pass the leftovers to
// load_switches, or the options to answer_program_options, which returns an exit code, or -1 when
// the program is to start. That call can change the current directory of the whole process, so
// those tests use a fixture that restores it.
struct Parsed {
  ProgramOptions options;
  std::vector<std::string> rest;  // what is left for the switches, argv[0] left out
};

Parsed parse(std::vector<std::string> args, bool data_directory_option = true) {
  std::vector<char*> argv{const_cast<char*>("tolveca")};
  // Being static, it also keeps the strings alive after this function returns, when tests still
  // read options.argv(). A deque does not move its elements when it grows at the end, so the
  // pointers already in argv stay valid; a vector of strings could move them.
  static std::deque<std::string> keep;  // the arguments outlive the parse, as argv does
  // No null entry follows the last argument here, unlike in main's argv, so the parser has to stop
  // at argc.
  for (std::string& a : args) argv.push_back(keep.emplace_back(std::move(a)).data());
  Parsed p{parse_program_options(static_cast<int>(argv.size()), argv.data(), data_directory_option), {}};
  for (int i = 1; i < p.options.argc(); ++i) p.rest.emplace_back(p.options.argv()[i]);
  return p;
}

TEST(ProgramOptions, OptionsAreTakenOutAndEverythingElseIsLeftInOrder) {
  // Among the rules the rows fix: a later directory replaces an earlier one (d1, then d2 gives
  // d2), and -- is itself removed and leaves the words after it untouched, even -C. With two
  // unknown options the error names the first, -x.
  struct Case {
    std::vector<std::string> args;
    bool help, version;
    std::string directory, error;
    std::vector<std::string> rest;
  } cases[] = {
      {{}, false, false, "", "", {}},
      {{"--help"}, true, false, "", "", {}},
      {{"-h", "VNTSTOP=OFF"}, true, false, "", "", {"VNTSTOP=OFF"}},
      {{"--version"}, false, true, "", "", {}},
      {{"-C", "/d", "VNTMON=A,B"}, false, false, "/d", "", {"VNTMON=A,B"}},
      {{"VNTMON=A,B", "-C/d", "/ISORT"}, false, false, "/d", "", {"VNTMON=A,B", "/ISORT"}},
      {{"--data", "d1", "--data=d2"}, false, false, "d2", "", {}},
      {{"VNTTMP=/t", "--", "-C", "x"}, false, false, "", "", {"VNTTMP=/t", "-C", "x"}},
      {{"-C"}, false, false, "", "-C needs a directory", {}},
      {{"--data="}, false, false, "", "--data needs a directory", {}},
      {{"--data", ""}, false, false, "", "--data needs a directory", {}},
      {{"--colour"}, false, false, "", "unknown option '--colour'", {}},
      {{"-x", "--bogus"}, false, false, "", "unknown option '-x'", {}},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.args);
    std::string at = ::testing::PrintToString(c.args);
    EXPECT_EQ(p.options.help, c.help) << at;
    EXPECT_EQ(p.options.version, c.version) << at;
    EXPECT_EQ(p.options.data_directory, c.directory) << at;
    EXPECT_EQ(p.options.error, c.error) << at;
    EXPECT_EQ(p.rest, c.rest) << at;
    // The list left over must end in a null pointer, as main's argv does.
    EXPECT_EQ(p.options.argv()[p.options.argc()], nullptr) << at;
  }
}

TEST(ProgramOptions, AProgramWithoutADataDirectoryRefusesC) {
  EXPECT_EQ(parse({"-C", "/d"}, false).options.error, "unknown option '-C'");
  EXPECT_EQ(parse({"--data=/d"}, false).options.error, "unknown option '--data=/d'");
  EXPECT_TRUE(parse({"--version"}, false).options.version);
}

// The switches read from what is left: the directory's words do not become entries of their own.
TEST(ProgramOptions, SwitchLookupSeesOnlyTheSwitches) {
  // A directory option takes the next word whatever it looks like, so /ISORT and VNTTMP=/x are
  // consumed as directories and only VNTMON=A,B is left. The second directory then replaces the
  // first.
  Parsed p = parse({"-C", "/ISORT", "VNTMON=A,B", "--data", "VNTTMP=/x"});
  Switches s;
  s.environment = [](const std::string&) { return std::optional<std::string>(); };
  load_switches(s, p.options.argc(), p.options.argv(), "/nowhere/tolveca");
  EXPECT_EQ(s.lookup("VNTMON"), "A,B");
  EXPECT_FALSE(s.is_set("/ISORT"));
  EXPECT_FALSE(s.is_set("VNTTMP"));
  EXPECT_EQ(p.options.data_directory, "VNTTMP=/x");
}

class AnswerOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::filesystem::current_path();
    std::string templ = (std::filesystem::temp_directory_path() / "options-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so it needs the string's own
    // writable buffer, and templ holds the real path only after this call.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // Leave the directory before it is removed, so the process is not left in one that no longer
    // exists.
    std::filesystem::current_path(saved_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path saved_, dir_;
};

TEST_F(AnswerOptions, HelpVersionAndErrorsEndBeforeTheProgramStarts) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(answer_program_options(parse({"--help"}).options, "tolveca", "usage: tolveca\n"), 0);
  EXPECT_EQ(answer_program_options(parse({"--version"}).options, "tolveca", "usage"), 0);
  EXPECT_EQ(answer_program_options(parse({"-q"}).options, "tolveca", "usage"), kUsageExitCode);
  EXPECT_EQ(answer_program_options(parse({"-C", "missing"}).options, "tolveca", "usage"), kUsageExitCode);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, std::string("usage: tolveca\ntolveca ") + program_version() +
                     "\nCopyright (c) the tolveca authors. Released under the MIT licence.\n");
  // Only the unknown option is followed by the hint about --help; the missing directory gets the
  // system's reason instead.
  EXPECT_EQ(err,
            "tolveca: unknown option '-q'\n(tolveca --help tells how to use it)\n"
            "tolveca: cannot use the data directory missing: No such file or directory\n");
  // The failed -C must leave the current directory as it was, and must not create the missing one.
  EXPECT_EQ(std::filesystem::current_path(), dir_);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(AnswerOptions, TheDataDirectoryIsEnteredAndTheProgramStarts) {
  std::filesystem::create_directory(dir_ / "data");
  // The relative name is resolved against the fixture's directory, and -1 tells the caller to go
  // on.
  EXPECT_EQ(answer_program_options(parse({"--data", "data"}).options, "tolveca", "usage"), -1);
  EXPECT_EQ(std::filesystem::current_path(), dir_ / "data");
  // Without a directory option the current directory stays where the call before left it.
  EXPECT_EQ(answer_program_options(parse({}).options, "tolveca", "usage"), -1);
  EXPECT_EQ(std::filesystem::current_path(), dir_ / "data");
}

}  // namespace
}  // namespace tolveca
