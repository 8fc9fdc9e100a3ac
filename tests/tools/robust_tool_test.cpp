// The data-file tool driven from outside as a hostile environment would: killed before its nth
// write, commit, truncation, rename or delete, or given a device error (EIO, ENOSPC) there, over
// import, import --create, pack and build. After each, the program's own repair path (OPEN, then
// CREATE on 2 or BUILD on 46) must leave a file that the tool's check calls sound, with no
// committed row lost, doubled or invented, and no failure may have been reported as success.
//
// The default run tries a spread of the call numbers (a few hundred runs); TOLVECA_FULL_SWEEP=1
// tries every one.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "tests/tools/tool_fixture.h"

namespace tolveca::testing {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using Rows = std::map<int32_t, std::string>;  // customer number -> name

class RobustToolTest : public ToolTest {
 protected:
  // Runs the tool with TOLVECA_DATA_FAULTS set (and the call counts asked for when `count`).
  ToolResult run_with(const std::vector<std::string>& args, const std::string& faults, bool count = false) {
    setenv("TOLVECA_DATA_FAULTS", faults.c_str(), 1);
    if (count) setenv("TOLVECA_DATA_FAULTS_COUNT", "1", 1);
    ToolResult r = run(args);
    unsetenv("TOLVECA_DATA_FAULTS");
    unsetenv("TOLVECA_DATA_FAULTS_COUNT");
    return r;
  }

  // How many calls of `op` the command makes on the intact files.
  int calls_of(const std::vector<std::string>& args, const std::string& op, int exit_code = 0) {
    ToolResult r = run_with(args, op + ":100000000:EIO", true);
    EXPECT_EQ(r.code, exit_code) << r.err;
    std::istringstream in(r.err);
    std::string word, name;
    int n = 0;
    while (in >> word) {
      if (word == "calls" && in >> name >> n && name == op) return n;
    }
    return 0;
  }

  // The repair path of the program: OPEN read/write deny-write; a missing file is created, a file
  // whose keys must be rebuilt is built (closed, as OPEN_FILE does after its exclusive open).
  int repair_as_the_program_does() {
    int r = OPEN(CUS_FILE, 0x22);
    if (r == kFileNotFound) {
      if ((r = CREATE(CUS_FILE)) != 0) return r;
      r = OPEN(CUS_FILE, 0x22);
    } else if (r == kKeyFileMustBeRebuilt) {
      OPEN(CUS_FILE, 0x12);
      if ((r = BUILD(CUS_FILE)) != 0) return r;
      CLOSE(CUS_FILE);
      r = OPEN(CUS_FILE, 0x22);
    }
    CLOSE(CUS_FILE);
    return r;
  }

  // Every row in record order; a number seen twice is noted in `doubled`.
  Rows rows(std::vector<int32_t>* doubled) {
    Rows out;
    if (OPEN(CUS_FILE, 0x40) != 0) return out;
    SET(CUS_FILE);
    while (NEXT(CUS_FILE) == 0)
      if (!out.emplace(int32_t(CUS.CUSTOMER_NO), CUS.NAME.trimmed()).second) doubled->push_back(CUS.CUSTOMER_NO);
    CLOSE(CUS_FILE);
    return out;
  }

  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> f;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (e.path().filename().string()[0] != '.') f[e.path().filename().string()] = read(e.path().string());
    return f;
  }
  void restore(const std::map<std::string, std::string>& files) const {
    for (const auto& e : std::filesystem::directory_iterator(dir_)) std::filesystem::remove_all(e.path());
    for (const auto& [name, data] : files) write(name, data);
  }
};

TEST_F(RobustToolTest, KilledOrFailingAtEveryWritingCallTheFilesStayRepairable) {
  const bool full = std::getenv("TOLVECA_FULL_SWEEP") != nullptr;
  // Forty customers, every fourth deleted: imports reuse the deleted slots, pack has work to do.
  std::vector<std::pair<int32_t, std::string>> base;
  for (int i = 1; i <= 40; ++i) base.push_back({i, "Base " + std::to_string(i)});
  add_customers(base);
  std::vector<int32_t> gone;
  for (int i = 4; i <= 40; i += 4) gone.push_back(i);
  delete_customers(gone);
  Rows committed;
  for (const auto& [no, name] : base)
    if (no % 4 != 0) committed[no] = name;
  std::string csv = "CUSTOMER_NO,NAME\n";
  Rows imported;
  for (int i = 101; i <= 112; ++i) {
    csv += std::to_string(i) + ",New " + std::to_string(i) + "\n";
    imported[i] = "New " + std::to_string(i);
  }
  write("new.csv", csv);
  const auto with_file = snapshot();
  std::map<std::string, std::string> without_file = {{"new.csv", csv}};

  struct Command {
    std::vector<std::string> args;
    const std::map<std::string, std::string>* start;
    const Rows* kept;      // rows that must all be there afterwards
    const Rows* optional;  // rows that may be there
  };
  const Rows none;
  const Command commands[] = {
      {{"import", "CUS", "new.csv"}, &with_file, &committed, &imported},
      {{"import", "CUS", "new.csv", "--create"}, &without_file, &none, &imported},
      {{"pack", "CUS"}, &with_file, &committed, &none},
      {{"build", "CUS"}, &with_file, &committed, &none},
  };
  const char* const ops[] = {"write", "commit", "truncate", "rename", "delete"};
  const char* const faults[] = {"kill", "EIO", "ENOSPC"};

  int runs = 0, kills = 0, errors = 0, needed_repair = 0;
  for (const Command& c : commands) {
    for (const char* op : ops) {
      restore(*c.start);
      const int calls = calls_of(c.args, op);
      const int stride = full ? 1 : std::max(1, calls / 6);
      for (const char* fault : faults) {
        for (int n = 1; n <= calls; n += (n == 1 ? 1 : stride)) {
          SCOPED_TRACE(c.args[0] + (c.args.size() > 3 ? " --create" : "") + " " + op + " " +
                       std::to_string(n) + " " + fault);
          restore(*c.start);
          ToolResult r = run_with(c.args, std::string(op) + ":" + std::to_string(n) + ":" + fault);
          ++runs;
          if (std::string(fault) == "kill") {
            EXPECT_EQ(r.code, -1) << r.out << r.err;
            ++kills;
          } else {
            // A device error is never passed off as success, and it names its cause.
            EXPECT_EQ(r.code, 2) << r.out << r.err;
            EXPECT_TRUE(contains(r.err, "error ")) << r.err;
            ++errors;
          }
          int open_code = OPEN(CUS_FILE, 0x22);
          CLOSE(CUS_FILE);
          needed_repair += open_code != 0;
          EXPECT_EQ(repair_as_the_program_does(), 0) << ERROR();
          ToolResult check = run({"check", "CUS"});
          EXPECT_EQ(check.code, 0) << check.out << check.err;
          std::vector<int32_t> doubled;
          Rows now = rows(&doubled);
          EXPECT_TRUE(doubled.empty());
          for (const auto& [no, name] : *c.kept) EXPECT_EQ(now.count(no) ? now[no] : "(lost)", name) << no;
          for (const auto& [no, name] : now)
            EXPECT_TRUE(c.kept->count(no) || (c.optional->count(no) && c.optional->at(no) == name))
                << "invented " << no << " " << name;
          if (::testing::Test::HasFailure()) return;
        }
      }
    }
  }
  std::cout << "tool runs: " << runs << " (killed " << kills << ", device errors " << errors
            << "); repaired at the next open: " << needed_repair << "; damaged after repair: 0\n";
}

// An import in batches of three rows, with a duplicate and a bad row among them, killed at every
// commit: after the repair the file holds the old customers and the rows of the batches before the
// kill, whole, at least those the tool said were in; the deleted slot stays deleted. Without the
// kill it says where each batch ended; --durable-rows adds the same rows one by one, into the
// deleted slot first.
TEST_F(RobustToolTest, ABatchedImportKeepsWholeBatchesAndSaysWhich) {
  add_customers({{1, "Ann"}, {2, "Ben"}, {3, "Cy"}});
  delete_customers({2});
  const std::vector<std::vector<int32_t>> batches = {{101, 102, 103}, {104, 105, 106}, {107, 108}};
  write("x.csv",
        "CUSTOMER_NO,NAME\n"
        "101,N101\n102,N102\n103,N103\n"  // lines 2-4: the first batch
        "101,Again\n"                     // 5: a duplicate of a row of the batch before
        "104,N104\n105,N105\n"            // 6, 7
        "x,Bad\n"                         // 8
        "106,N106\n"                      // 9: the second batch ends here
        "107,N107\n108,N108\n");          // 10, 11
  const auto start = snapshot();
  const std::string err = "line 5: error 40: Creates Duplicate Key\n"
                          "line 8: CUS:CUSTOMER_NO: 'x' not a whole number from -2147483648 to 2147483647\n";

  ToolResult r = run({"import", "CUS", "x.csv", "--batch", "3"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "CUS: 3 records added so far, up to line 4\n"
                   "CUS: 6 records added so far, up to line 9\n"
                   "CUS: 8 records added, 2 rows rejected\n");
  EXPECT_EQ(r.err, err);
  ASSERT_EQ(OPEN(CUS_FILE, 0x40), 0);
  EXPECT_EQ(RECORDS(CUS_FILE), 10);
  EXPECT_EQ(CUS_FILE.control_block->header.deleted, 1u);  // a bulk load appends
  CLOSE(CUS_FILE);
  EXPECT_EQ(run({"check", "CUS"}).code, 0);

  restore(start);
  r = run({"import", "CUS", "x.csv", "--durable-rows"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "CUS: 8 records added, 2 rows rejected\n");
  EXPECT_EQ(r.err, err);
  ASSERT_EQ(OPEN(CUS_FILE, 0x40), 0);
  EXPECT_EQ(RECORDS(CUS_FILE), 10);
  EXPECT_EQ(CUS_FILE.control_block->header.deleted, 0u);
  CLOSE(CUS_FILE);

  restore(start);
  const int calls = calls_of({"import", "CUS", "x.csv", "--batch", "3"}, "commit", 3);
  ASSERT_GT(calls, 3);
  for (int n = 1; n <= calls; ++n) {
    SCOPED_TRACE("killed at commit " + std::to_string(n));
    restore(start);
    r = run_with({"import", "CUS", "x.csv", "--batch", "3"}, "commit:" + std::to_string(n) + ":kill");
    EXPECT_EQ(r.code, -1);
    const size_t said = size_t(std::count(r.out.begin(), r.out.end(), '\n'));  // batches said to be in
    ASSERT_EQ(repair_as_the_program_does(), 0) << ERROR();
    EXPECT_EQ(run({"check", "CUS"}).code, 0);
    std::vector<int32_t> doubled;
    Rows now = rows(&doubled);
    EXPECT_TRUE(doubled.empty());
    EXPECT_EQ(now[1], "Ann");
    EXPECT_EQ(now[3], "Cy");
    EXPECT_EQ(now.count(2), 0u);
    size_t whole = 0;
    for (const auto& batch : batches) {
      size_t in = 0;
      for (int32_t no : batch) in += now.count(no) && now[no] == "N" + std::to_string(no);
      EXPECT_TRUE(in == 0 || in == batch.size()) << in << " rows of a batch";
      if (in == batch.size() && whole == size_t(&batch - batches.data())) ++whole;
    }
    size_t expected = 2;
    for (size_t b = 0; b < whole; ++b) expected += batches[b].size();
    EXPECT_EQ(now.size(), expected) << "rows outside the batches in order";
    EXPECT_GE(whole, said);
    if (::testing::Test::HasFailure()) return;
  }
}

// A failed commit to disk or a failed write of the tool's own output is an error, never success.
TEST_F(RobustToolTest, FailedCommitAndFailedOutputAreReported) {
  add_customers({{1, "Ann"}, {2, "Ben"}});
  write("x.csv", "CUSTOMER_NO\n3\n4\n");
  ToolResult r = run_with({"import", "CUS", "x.csv"}, "commit:2:EIO");
  EXPECT_EQ(r.code, 2) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "CUS: error 5: Access Denied (CUS.")) << r.err;
  EXPECT_TRUE(contains(r.err, ": I/O error)")) << r.err;
  EXPECT_TRUE(contains(r.out, "stopped at line 2")) << r.out;
  // The file is marked for repair, and the repair keeps the rows committed before.
  EXPECT_EQ(OPEN(CUS_FILE, 0x22), kKeyFileMustBeRebuilt);
  EXPECT_EQ(run({"build", "CUS"}).code, 0);
  EXPECT_EQ(run({"check", "CUS"}).code, 0);
  std::vector<int32_t> doubled;
  Rows now = rows(&doubled);
  EXPECT_EQ(now.count(1) + now.count(2), 2u);

  r = run_with({"import", "CUS", "x.csv"}, "write:3:ENOSPC");
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(contains(r.err, ": disk full)")) << r.err;

  // Output that cannot be written.
  pid_t pid = fork();
  if (pid == 0) {
    int full = open("/dev/full", O_WRONLY);
    if (full < 0) _exit(99);
    dup2(full, 1);
    execl(TOLVECA_BINARY_DIR "/tolveca-data", "tolveca-data", "dump", "CUS", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) != 99) {
    EXPECT_EQ(WEXITSTATUS(status), 2);
  }
}

// A key whose leaf chain runs back on itself, or whose entries are out of order, ends dump --key
// with 46 instead of printing forever; check reports it and build repairs it.
TEST_F(RobustToolTest, DumpInKeyOrderStopsOnALoopOrDisorder) {
  std::vector<std::pair<int32_t, std::string>> many;
  for (int i = 1; i <= 60; ++i) many.push_back({i, i % 2 ? "Same" : "Other"});  // CUSNAMEKEY allows duplicates
  add_customers(many);
  ASSERT_EQ(run({"build", "CUS"}).code, 0);  // leaves filled in order: pages 1, 2, ...
  const std::string k02 = read("CUS.K02");
  ASSERT_GT(k02.size(), 4u * 512);
  struct Damage {
    const char* what;
    size_t at;
    std::string bytes;
  };
  // Page 2's right neighbour back to page 1 (a loop); the first entry of page 2 given a name that
  // sorts first (disorder).
  const Damage damages[] = {{"loop", 2 * 512 + 1, u32(1)}, {"disorder", 2 * 512 + 13 + 4, "AAAA"}};
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    write("CUS.K02", k02);
    patch("CUS.K02", d.at, d.bytes);
    ToolResult r = run({"dump", "CUS", "--key", "CUSNAMEKEY"});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "error 46: Key File Must Be Rebuilt")) << r.err;
    EXPECT_LT(r.out.size(), 200u * 80) << "printed more than the file holds";
    EXPECT_EQ(run({"check", "CUS"}).code, 3);
    EXPECT_EQ(run({"build", "CUS"}).code, 0);
    EXPECT_EQ(run({"check", "CUS"}).code, 0);
    r = run({"dump", "CUS", "--key", "CUSNAMEKEY"});
    EXPECT_EQ(r.code, 0);
  }
}

}  // namespace
}  // namespace tolveca::testing
