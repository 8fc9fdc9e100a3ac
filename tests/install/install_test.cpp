// The tree that cmake --install makes under a prefix, as a user meets it: every file in its place,
// each program's --help and --version, and the installed program started from an empty directory in
// a real terminal, finding its style file in the installed share directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "tests/install/stage.h"

namespace tolveca::test {
namespace {

namespace fs = std::filesystem;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(InstalledTree, HoldsEveryFileInItsPlaceAndNothingElse) {
  std::set<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(kPrefix))
    if (e.is_regular_file()) found.insert(fs::relative(e.path(), kPrefix).string());
  EXPECT_EQ(found, installed_files());
  for (const std::string& p : kPrograms)
    EXPECT_NE(fs::status(kPrefix + "/bin/" + p).permissions() & fs::perms::others_exec, fs::perms::none) << p;
  // The README names the version that the programs print.
  EXPECT_NE(read_text(kPrefix + "/share/doc/tolveca/README.md").find(std::string("version ") + TOLVECA_EXPECTED_VERSION),
            std::string::npos);
  EXPECT_NE(read_text(kPrefix + "/share/doc/tolveca/LICENSE").find("Copyright (c) 2027 the tolveca authors"),
            std::string::npos);
}

// Each installed program with --help, --version and a wrong option, from an empty directory.
TEST(InstalledPrograms, HelpAndVersionPrintAndEndWithoutTouchingAFile) {
  const std::string version = TOLVECA_EXPECTED_VERSION;
  struct Case {
    std::string program, arguments;
    int code;
    std::string out_start, err_start;  // what standard output and standard error begin with
  } cases[] = {
      {"tolveca", "--help", 0, "usage: tolveca [-C DIR | --data DIR] [SWITCH=VALUE ...]\n", ""},
      {"tolveca", "-h VNTSTOP=OFF", 0, "usage: tolveca ", ""},
      {"tolveca", "--version", 0, "tolveca " + version + "\nCopyright (c) the tolveca authors.", ""},
      {"tolveca-data", "--help", 0, "usage: tolveca-data [-C DIR | --data DIR] COMMAND", ""},
      {"tolveca-data", "--version", 0, "tolveca-data " + version + "\n", ""},
      {"tolveca-data", "-C . --version", 0, "tolveca-data " + version + "\n", ""},
      {"tolveca-keys", "--help", 0, "usage: tolveca-keys ", ""},
      {"tolveca-keys", "--version", 0, "tolveca-keys " + version + "\n", ""},
      {"tolveca-print", "--help", 0, "usage: tolveca-print [-C DIR | --data DIR]", ""},
      {"tolveca-print", "--version", 0, "tolveca-print " + version + "\n", ""},
      {"tolveca", "--colour", 1, "", "tolveca: unknown option '--colour'\n"},
      {"tolveca", "-C missing", 1, "", "tolveca: cannot use the data directory missing: No such file"},
      {"tolveca-keys", "-C .", 1, "", "tolveca-keys: unknown option '-C'\n"},
  };
  EmptyDirectory dir("options");
  for (const Case& c : cases) {
    std::string at = c.program + " " + c.arguments;
    std::string out = kStage + "/options.out", err = kStage + "/options.err";
    std::string rc = run_command("cd " + dir.path() + " && " + kPrefix + "/bin/" + c.program + " " + c.arguments +
                                 " >" + out + " 2>" + err + " </dev/null; echo $?");
    EXPECT_EQ(rc, std::to_string(c.code) + "\n") << at;
    std::string o = read_text(out), e = read_text(err);
    EXPECT_EQ(o.substr(0, c.out_start.size()), c.out_start) << at << "\n" << o;
    EXPECT_EQ(e.substr(0, c.err_start.size()), c.err_start) << at << "\n" << e;
    if (c.out_start.empty()) {
      EXPECT_EQ(o, "") << at;
    }
    if (c.err_start.empty()) {
      EXPECT_EQ(e, "") << at;
    }
    EXPECT_TRUE(dir.entries().empty()) << at << " left " << ::testing::PrintToString(dir.entries());
  }
}

// The SGR colours a screen attribute shows in: BIOS colour order becomes ANSI order.
Shown sgr_of(int attribute) {
  auto ansi = [](int c) { return ((c & 1) << 2) | (c & 2) | ((c & 4) >> 2); };
  int fg = attribute & 15, bg = (attribute >> 4) & 15;
  Shown s;
  s.fg = (fg & 8 ? 90 : 30) + ansi(fg & 7);
  s.bg = (bg & 8 ? 100 : 40) + ansi(bg & 7);
  return s;
}

// The colour attribute that the installed style file gives colour index n (n itself when unnamed).
int installed_attribute(int n) {
  std::ifstream in(kPrefix + "/share/tolveca/Q5TMPL.STY");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '!' || line[0] == '*') continue;
    int index = 0, attribute = 0;
    if (std::sscanf(line.c_str(), "%d,%d", &index, &attribute) == 2 && index == n) return attribute;
  }
  return n;
}

class InstalledProgramInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed: the terminal path is not tested";
    session_ = std::make_unique<TmuxSession>("installed", /*mouse=*/false);
    dir_ = std::make_unique<EmptyDirectory>("start");
  }
  void TearDown() override { session_.reset(); }

  // Starts the installed program from the empty directory; PATH holds no style file, and the
  // program's bin directory has none either.
  void start(const std::string& arguments) {
    ASSERT_FALSE(fs::exists(kPrefix + "/bin/Q5TMPL.STY"));
    session_->start("cd " + dir_->path() + " && PATH=/usr/bin:/bin " + kPrefix + "/bin/tolveca " + arguments +
                    "; echo $? > " + session_->dir() + "/rc; sleep 60");
  }
  std::string screen(const std::string& flags = "") { return session_->tmux("capture-pane -p " + flags + " -t :0"); }
  bool wait_screen(const std::string& text) {
    return TmuxSession::wait_until([&] { return screen().find(text) != std::string::npos; }, 5000);
  }
  std::string rc() {
    std::string path = session_->dir() + "/rc";
    TmuxSession::wait_until([&] { return !lines_of(path).empty(); }, 5000);
    std::vector<std::string> l = lines_of(path);
    return l.empty() ? "" : l[0];
  }
  // The cells of the screen from the first character of `text` on. tmux sends a colour only where it
  // changes, so the whole screen is decoded at once: a line starts in the colours the last one left.
  std::vector<Shown> cells_at(const std::string& text) {
    std::vector<Shown> cells = decode_line(screen("-e"));
    std::string glyphs;
    for (const Shown& c : cells) glyphs += c.glyph.size() == 1 ? c.glyph : "?";
    size_t at = glyphs.find(text);
    if (at == std::string::npos) return {};
    return std::vector<Shown>(cells.begin() + long(at), cells.end());
  }

  std::unique_ptr<TmuxSession> session_;
  std::unique_ptr<EmptyDirectory> dir_;
};

TEST_F(InstalledProgramInTmux, ShowsTheFirstScreenInTheInstalledColoursAndAltXEndsIt) {
  start("");
  ASSERT_TRUE(wait_screen("No Records Exist")) << screen();
  // The title bar is colour 2 and the labels colour 3: each as the installed style file says.
  for (auto [text, colour] : {std::pair<std::string, int>{"Done in Q5 Templates", 2}, {"Invoice No:", 3}}) {
    std::vector<Shown> cells = cells_at(text);
    ASSERT_FALSE(cells.empty()) << text << "\n" << screen();
    Shown want = sgr_of(installed_attribute(colour));
    ASSERT_NE(installed_attribute(colour), colour) << "the style file must change colour " << colour;
    EXPECT_EQ(cells[0].fg, want.fg) << text;
    EXPECT_EQ(cells[0].bg, want.bg) << text;
  }
  session_->tmux("send-keys -t :0 M-x");
  EXPECT_EQ(rc(), "0") << screen();
  std::vector<std::string> entries = dir_->entries();
  std::set<std::string> files(entries.begin(), entries.end());
  for (const char* f : {"CUS.DAT", "CUS.K01", "INV.DAT", "ITM.DAT", "IVY.DAT", "IVY.K02"})
    EXPECT_EQ(files.count(f), 1u) << f << " in " << ::testing::PrintToString(files);
}

TEST_F(InstalledProgramInTmux, DataOptionWorksOnTheFilesOfThatDirectory) {
  fs::create_directory(dir_->path() + "/books");
  start("--data books VNTSTOP=OFF");
  ASSERT_TRUE(wait_screen("No Records Exist")) << screen();
  session_->tmux("send-keys -t :0 M-x");
  EXPECT_EQ(rc(), "0") << screen();
  EXPECT_EQ(dir_->entries(), std::vector<std::string>{"books"});
  EXPECT_TRUE(fs::exists(dir_->path() + "/books/CUS.DAT"));
  EXPECT_TRUE(fs::exists(dir_->path() + "/books/IVY.K01"));
}

}  // namespace
}  // namespace tolveca::test
