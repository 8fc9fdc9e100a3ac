// Several processes ADD, PUT and DELETE on one file opened deny-none at the same time. Afterwards no
// record may be lost or doubled, the counts and the deleted chain must be right and every key must
// agree with the records: the tool's check judges the stored file, the engine reads it back.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "tests/tools/tool_fixture.h"

namespace tolveca::testing {
namespace {

constexpr int kProcesses = 4;
constexpr int kOperations = 250;

// One worker: its own customer numbers (so the unique key never refuses it), a random mix of ADD,
// PUT (a new name, which moves the entry in CUS:CUSNAMEKEY) and DELETE, each record re-read through
// the key first and compared with what the worker last wrote. Writes the customers it believes it
// left to `model`. The exit code names the first step that failed.
int worker(int number, int start_fd, const std::string& model) {
  char go;
  if (::read(start_fd, &go, 1) < 0) return 9;
  if (OPEN(CUS_FILE, 0x42) != 0) return 10;
  std::map<int32_t, std::string> mine;
  std::mt19937 rng(number + 1);
  int added = 0;
  for (int i = 0; i < kOperations; ++i) {
    unsigned choice = rng() % 10;
    if (mine.empty() || choice < 5) {
      clear_dictionary();
      int32_t no = (number + 1) * 100000 + ++added;
      std::string name = "P" + std::to_string(number) + " N" + std::to_string(added);
      CUS.CUSTOMER_NO = no;
      CUS.NAME = name;
      CUS.CITY = "City " + std::to_string(i);
      if (ADD(CUS_FILE) != 0) return 11;
      mine[no] = name;
      continue;
    }
    auto it = mine.begin();
    std::advance(it, rng() % mine.size());
    CUS.CUSTOMER_NO = it->first;
    if (GET(CUS_CUSNOKEY) != 0) return 12;
    if (CUS.NAME.trimmed() != it->second) return 13;
    if (choice < 8) {
      std::string name = "P" + std::to_string(number) + " R" + std::to_string(i);
      CUS.NAME = name;
      if (PUT(CUS_FILE) != 0) return 14;
      it->second = name;
    } else {
      if (DELETE(CUS_FILE) != 0) return 15;
      mine.erase(it);
    }
  }
  if (CLOSE(CUS_FILE) != 0) return 16;
  std::ofstream out(model);
  for (const auto& [no, name] : mine) out << no << ' ' << name << '\n';
  return out ? 0 : 17;
}

TEST_F(ToolTest, ProcessesSharingOneFileLoseAndDoubleNothing) {
  ASSERT_EQ(CREATE(CUS_FILE), 0);
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  pid_t pids[kProcesses];
  for (int p = 0; p < kProcesses; ++p) {
    pids[p] = fork();
    ASSERT_GE(pids[p], 0);
    if (pids[p] == 0) {
      close(start[1]);
      _exit(worker(p, start[0], dir_ + "/model-" + std::to_string(p)));
    }
  }
  close(start[0]);
  close(start[1]);  // all workers start at once
  for (int p = 0; p < kProcesses; ++p) {
    int status = 0;
    ASSERT_EQ(waitpid(pids[p], &status, 0), pids[p]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "worker " << p << " status " << status;
  }

  std::map<int32_t, std::string> expected;
  for (int p = 0; p < kProcesses; ++p) {
    std::istringstream in(read("model-" + std::to_string(p)));
    int32_t no;
    std::string name;
    while (in >> no && std::getline(in >> std::ws, name)) expected[no] = name;
  }
  ASSERT_GT(expected.size(), 0u);

  ToolResult r = run({"check", "CUS"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  DataHeader h = header("CUS.DAT");
  EXPECT_EQ(h.records - h.deleted, expected.size());
  EXPECT_TRUE(r.out.find("CUS: " + std::to_string(h.records) + " records, " + std::to_string(h.deleted) +
                         " deleted, 2 keys: ok") != std::string::npos)
      << r.out;

  // Every record once, with the name its worker wrote last, in record order and in both keys.
  ASSERT_EQ(OPEN(CUS_FILE, 0x40), 0);
  EXPECT_EQ(RECORDS(CUS_FILE), static_cast<int32_t>(expected.size()));
  EXPECT_EQ(RECORDS(CUS_CUSNOKEY), static_cast<int32_t>(expected.size()));
  EXPECT_EQ(RECORDS(CUS_CUSNAMEKEY), static_cast<int32_t>(expected.size()));
  std::map<int32_t, std::string> stored;
  ASSERT_EQ(SET(CUS_FILE), 0);
  while (NEXT(CUS_FILE) == 0)
    EXPECT_TRUE(stored.emplace(int32_t(CUS.CUSTOMER_NO), CUS.NAME.trimmed()).second) << "doubled " << int32_t(CUS.CUSTOMER_NO);
  EXPECT_EQ(stored, expected);
  size_t by_name = 0;
  std::string last;
  ASSERT_EQ(SET(CUS_CUSNAMEKEY), 0);
  while (NEXT(CUS_FILE) == 0) {
    std::string name = CUS.NAME.trimmed();
    EXPECT_LE(last, name);
    EXPECT_EQ(expected[int32_t(CUS.CUSTOMER_NO)], name);
    last = name;
    ++by_name;
  }
  EXPECT_EQ(by_name, expected.size());
  CLOSE(CUS_FILE);
}

}  // namespace
}  // namespace tolveca::testing
