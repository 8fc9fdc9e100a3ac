// How the program ends, seen from outside: the probe program runs each scenario through
// run_program; exit codes, what it writes, the report file and the screen as it ends.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Outcome {
  int code = -1;
  std::string out;  // standard output and standard error together
};

std::string g_dir;

Outcome probe(const std::string& args, const std::string& env = "") {
  std::string cmd = "cd " + g_dir + " && " + env + " " TOLVECA_BINARY_DIR "/runtime_probe " + args + " 2>&1";
  Outcome o;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return o;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) o.out.append(buf, n);
  int status = pclose(p);
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  return o;
}

std::string report_file() {
  std::ifstream in(g_dir + "/ERRORINF.$$$", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ProgramEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    g_dir = "/tmp/tolveca-runtime-end-" + std::to_string(getpid());
    std::system(("rm -rf " + g_dir + " && mkdir -p " + g_dir).c_str());
  }
  void TearDown() override { std::system(("rm -rf " + g_dir).c_str()); }
};

TEST_F(ProgramEnd, ExitCodesAndOutputOfEachWayOut) {
  struct Case {
    const char* args;
    const char* env;
    int code;
    const char* out;  // the whole output
  } cases[] = {
      {"normal", "", 0, "init\nmain\ninit end\nreturned 0\n"},
      // HALT unwinds to the program's frame: the bracketing initialiser finishes, the message is
      // written by the exit procedure, nothing for an empty message.
      {"halt46", "", 46, "init\ninit end\nreturned 46\n"},
      {"halt_message", "", 47, "init\nCannot open CUSinit end\nreturned 47\n"},
      // A second HALT inside the exit procedures does not run them again.
      {"halt_in_exit", "", 9, "init\nexit procedure\n"},
      {"old_dos", "", 1, "This Program Requires MS-DOS Version 3.3 Or Greater.\n\rreturned 1\n"},
      // STOP: Esc chooses Continue; "h" chooses Halt, exit code 0 without going back.
      {"stop", "PROBE_KEYS='~'", 0, "init\ncontinued\ninit end\nreturned 0\n"},
      {"stop", "PROBE_KEYS=h", 0, "init\ninit end\nreturned 0\n"},
      // Continue Anyway after a long division by zero; the quotient is 0.
      {"divide", "PROBE_KEYS=c", 0, "init\ncontinued 0\ninit end\nreturned 0\n"},
      {"divide", "PROBE_KEYS=s", 255, "init\n"},
      // The destructive index check cannot continue: "c" is refused, the operator leaves.
      {"index", "PROBE_KEYS=c", 255, "init\n"},
      {"fatal", "PROBE_KEYS='~'", 255, "init\n"},
  };
  for (const Case& c : cases) {
    Outcome o = probe(c.args, c.env);
    EXPECT_EQ(o.code, c.code) << c.args << " " << c.env << "\n" << o.out;
    EXPECT_EQ(o.out, c.out) << c.args << " " << c.env;
  }
}

TEST_F(ProgramEnd, FatalStopInsideAnExitProcedureDoesNotRunThemTwice) {
  Outcome o = probe("fatal_in_exit", "PROBE_SCREEN=1");
  EXPECT_EQ(o.code, 255);
  // The exit procedure ran once; the halt screen showed the second stop's fixed text.
  EXPECT_EQ(o.out.find("exit procedure"), o.out.rfind("exit procedure"));
  EXPECT_NE(o.out.find("exit procedure"), std::string::npos);
  EXPECT_NE(o.out.find(" Message: Fatal In Exit"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find(" Code   : 37"), std::string::npos);
}

TEST_F(ProgramEnd, HaltScreenLayout) {
  Outcome o = probe("fatal", "PROBE_SCREEN=1");
  ASSERT_EQ(o.code, 255);
  std::string screen = o.out.substr(o.out.find("SCREEN\n") + 7);
  std::vector<std::string> rows;
  std::stringstream ss(screen);
  for (std::string l; std::getline(ss, l) && l != "END";) rows.push_back(l);
  ASSERT_GE(rows.size(), 18u);
  const std::string block = "\u2588", lower = "\u2584";
  // (25 - 14) div 2 = 5 rows above, 10 columns to the left.
  EXPECT_EQ(rows[4], "");
  std::string top = std::string(10, ' ');
  for (int i = 0; i < 18; ++i) top += block;
  top += " Vantrel Runtime Halt";
  for (int i = 0; i < 56 - 18 - 21; ++i) top += block;
  EXPECT_EQ(rows[5], top);
  auto inner = [&](const std::string& text) {
    std::string s = std::string(10, ' ') + block + text + std::string(54 - text.size(), ' ') + block;
    return s;
  };
  EXPECT_EQ(rows[6], inner(""));
  EXPECT_EQ(rows[7], inner(" Message: Record Not Found"));
  EXPECT_EQ(rows[8], inner(" Code   : 35"));
  EXPECT_EQ(rows[10], inner("DOS"));
  EXPECT_EQ(rows[11], inner(" Message: No error"));
  EXPECT_EQ(rows[12], inner(" Code   : 0"));
  EXPECT_EQ(rows[13], inner("              Press ESC To Terminate."));
  std::string bottom = std::string(10, ' ') + block;
  for (int i = 0; i < 54; ++i) bottom += lower;
  bottom += block;
  EXPECT_EQ(rows[17], bottom);
}

TEST_F(ProgramEnd, SignalsAreDestructiveAndNamedByTheirCause) {
  struct Case {
    const char* args;
    const char* text;
  } cases[] = {
      {"segv", "Using Omitted Parameters, Or Pointer To 0:0"},
      {"stack", "Insufficent Stack To Enter Function"},
      {"fpe", "User Abort, Or Floating Point Exception"},
  };
  for (const Case& c : cases) {
    Outcome o = probe(c.args, "PROBE_SCREEN=1 PROBE_KEYS=c");
    EXPECT_EQ(o.code, 255) << c.args << o.out;
    EXPECT_NE(o.out.find(c.text), std::string::npos) << c.args << o.out;
    EXPECT_NE(o.out.find("The system has detected illegal operations"), std::string::npos) << c.args;
    EXPECT_NE(o.out.find("This is a destructive operation! The file"), std::string::npos) << c.args;
  }
}

TEST_F(ProgramEnd, CheckedHelpersUseTheNonDestructiveWording) {
  Outcome o = probe("divide", "PROBE_SCREEN=1 PROBE_KEYS=s");
  EXPECT_EQ(o.code, 255);
  for (const char* text : {"Processor Exception Reported", "The system has detected suspicious operations",
                           "being attempted by the application.", "Long Integer Being Divided By 0",
                           "This is not a destructive error, but it may",
                           "cause more later, or indicate an existing one", "Shut Down Now |   Continue Anyway |"})
    EXPECT_NE(o.out.find(text), std::string::npos) << text << o.out;
  o = probe("index", "PROBE_SCREEN=1");
  EXPECT_NE(o.out.find("Array Index Out Of Range"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("The system has detected illegal operations"), std::string::npos);
}

TEST_F(ProgramEnd, MemoryTrapOffEndsWithoutAWindowExceptForTheStack) {
  Outcome o = probe("segv VNTMEMTRAP=off", "PROBE_SCREEN=1");
  EXPECT_EQ(o.code, 255);
  EXPECT_EQ(o.out.find("Processor Exception Reported"), std::string::npos) << o.out;
  o = probe("divide VNTMEMTRAP=OFF", "PROBE_SCREEN=1 PROBE_KEYS=c");
  EXPECT_EQ(o.code, 255);
  EXPECT_EQ(o.out.find("continued"), std::string::npos);
  o = probe("stack VNTMEMTRAP=off", "PROBE_SCREEN=1");
  EXPECT_NE(o.out.find("Insufficent Stack To Enter Function"), std::string::npos) << o.out;
}

TEST_F(ProgramEnd, WithoutTheWindowTheReportFileIsWritten) {
  Outcome o = probe("early_divide");
  EXPECT_EQ(o.code, 8);
  EXPECT_EQ(o.out, "Runtime Error - ERRORINF.$$$ Created\r\n");
  std::string r = report_file();
  // SSSS/NNNN:OOOO EEEE, CR LF, the program's path, CR LF, 1A, 0.
  ASSERT_GE(r.size(), 19u + 2 + 4);
  EXPECT_EQ(r[4], '/');
  EXPECT_EQ(r[9], ':');
  EXPECT_EQ(r.substr(14, 7), " 0008\r\n");
  EXPECT_EQ(r.substr(0, 4), r.substr(5, 4));
  std::string path = r.substr(21, r.size() - 21 - 4);
  EXPECT_NE(path.find("runtime_probe"), std::string::npos) << path;
  EXPECT_EQ(r.substr(r.size() - 4), std::string("\r\n\x1a\0", 4));

  // A report file that cannot be created: the message and the exit code all the same.
  std::system(("cd " + g_dir + " && rm -f 'ERRORINF.$$$' && mkdir 'ERRORINF.$$$'").c_str());
  o = probe("early_divide");
  EXPECT_EQ(o.code, 8);
  EXPECT_EQ(o.out, "Runtime Error - ERRORINF.$$$ Created\r\n");
}

}  // namespace
