// Sharing benchmark: the engine's shared mode (deny-none: the header lock around every change,
// exclusive, and around reads, shared, with the header read again each time and the caches kept
// while it shows no other program's change; a GET whose header, seen through a mapping, is the one
// last seen and whose pages and record are cached answers without the lock) against its exclusive
// mode (deny-write: the header and the caches kept in memory), on the IVY file of the application.
//
// Each process opens the file and runs one operation --loops times: ADD of new stock items; PUT
// of its own stock items (each read by IVY:ITEMKEY, then stored with a new mark-up, which is no key
// field); or GET by IVY:ITEMKEY of its own stock items at random. Every write is committed before
// it returns (the commit-after-write mode, the one a shared file has). For PUT and GET the file is
// filled first, untimed. Exclusive mode runs one process (a second could not open the file);
// shared mode 1, 2, 4 and 8 processes on one file, all started together. Each configuration runs
// --rounds times, interleaved; the table shows the median wall time and the throughput.
//
// Lines, per operation: "ratio OP_shared1_over_exclusive X" (time of one shared process over one
// exclusive, same work) and "ratio OP_shared4_throughput_over_shared1 X" (operations a second
// with four processes over one).
//
// Usage: bench_sharing_bench [--dir DIR] [--loops N] [--rounds N] [--op ADD|PUT|GET]
//   --dir     where the temporary directory goes (default $TMPDIR or /tmp)
//   --op      only that operation (default all three)
//   --loops   operations per process (default 2000)
//   --rounds  runs of each configuration (default 3)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/dictionary/dictionary.h"
#include "engine/errors.h"
#include "engine/statements.h"

using namespace tolveca;

namespace {

int g_loops = 2000;

enum class Op { kAdd, kPut, kGet };
const char* const kOpNames[] = {"ADD", "PUT", "GET"};

// The item number of process p's i-th stock item (i from 0).
int32_t item_of(int process, int i) { return process * 1000000 + i + 1; }

// The loop of one process; its exit code is 0 when every operation succeeded.
int work(int16_t mode, int process, Op op) {
  if (OPEN(IVY_FILE, mode) != 0) return 10;
  std::mt19937 random(static_cast<unsigned>(process + 1));
  for (int i = 0; i < g_loops; ++i) {
    clear_dictionary();
    switch (op) {
      case Op::kAdd:
        IVY.ITEM_NO = item_of(process, i);
        IVY.DESCRIPTION = "Item " + std::to_string(IVY.ITEM_NO);
        if (ADD(IVY_FILE) != 0) return 11;
        break;
      case Op::kPut:
        IVY.ITEM_NO = item_of(process, i);
        if (GET(IVY_ITEMKEY) != 0) return 12;
        IVY.MARK_UP = static_cast<int16_t>(i % 100 + 1);
        if (PUT(IVY_FILE) != 0) return 13;
        break;
      case Op::kGet:
        IVY.ITEM_NO = item_of(process, static_cast<int>(random() % static_cast<unsigned>(g_loops)));
        if (GET(IVY_ITEMKEY) != 0) return 14;
        break;
    }
  }
  return CLOSE(IVY_FILE) != 0 ? 15 : 0;
}

// A new file; for PUT and GET it holds every process's stock items already (added under STREAM).
void new_file(Op op, int processes) {
  CLOSE(IVY_FILE);
  REMOVE(IVY_FILE);
  if (CREATE(IVY_FILE) != 0 || OPEN(IVY_FILE, 0x22) != 0) {
    std::fprintf(stderr, "CREATE: %s\n", std::string(ERROR()).c_str());
    std::exit(2);
  }
  STREAM(IVY_FILE);
  for (int p = 0; op != Op::kAdd && p < processes; ++p)
    for (int i = 0; i < g_loops; ++i) {
      clear_dictionary();
      IVY.ITEM_NO = item_of(p, i);
      IVY.DESCRIPTION = "Item " + std::to_string(IVY.ITEM_NO);
      if (ADD(IVY_FILE) != 0) std::exit(2);
    }
  CLOSE(IVY_FILE);
}

// Wall time of `processes` processes running the loop together, in seconds; -1 when one of them
// failed. The PUT GETs its record first; the time counts the whole loop.
double run(int16_t mode, int processes, Op op) {
  new_file(op, processes);
  int start[2];
  if (pipe(start) != 0) std::exit(2);
  std::vector<pid_t> pids;
  for (int p = 0; p < processes; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      close(start[1]);
      char c;
      if (read(start[0], &c, 1) != 0) _exit(20);  // the start: the pipe closes
      _exit(work(mode, p, op));
    }
    pids.push_back(pid);
  }
  close(start[0]);
  auto begin = std::chrono::steady_clock::now();
  close(start[1]);
  bool ok = true;
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "a process ended with %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      ok = false;
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return ok ? seconds : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
  int rounds = 3;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
    else if (std::strcmp(argv[i], "--loops") == 0) g_loops = std::max(1, std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--op") == 0 && std::strlen(argv[i + 1]) > 0) only = argv[i + 1];
    else {
      std::fprintf(stderr, "usage: %s [--dir DIR] [--loops N] [--rounds N] [--op ADD|PUT|GET]\n", argv[0]);
      return 1;
    }
  }
  std::string work_dir = dir + "/tolveca-sharing-bench-" + std::to_string(getpid());
  std::filesystem::create_directories(work_dir);
  std::filesystem::current_path(work_dir);

  struct Row {
    const char* mode;
    int16_t open_mode;
    int processes;
    Op op;
    std::vector<double> times;
  };
  std::vector<Op> ops;
  for (Op op : {Op::kAdd, Op::kPut, Op::kGet})
    if (only.empty() || only == kOpNames[int(op)]) ops.push_back(op);
  if (ops.empty()) {
    std::fprintf(stderr, "%s: no operation %s (ADD, PUT or GET)\n", argv[0], only.c_str());
    return 1;
  }
  std::vector<Row> rows;
  for (Op op : ops) {
    rows.push_back({"exclusive", 0x22, 1, op, {}});
    for (int n : {1, 2, 4, 8}) rows.push_back({"shared", 0x42, n, op, {}});
  }
  for (int r = 0; r < rounds; ++r)
    for (Row& row : rows) {
      double t = run(row.open_mode, row.processes, row.op);
      if (t < 0) return 2;
      row.times.push_back(t);
    }
  CLOSE(IVY_FILE);
  std::filesystem::current_path(dir);
  std::filesystem::remove_all(work_dir);

  std::printf("%-4s %-10s %9s %10s %10s %12s\n", "op", "mode", "processes", "operations", "seconds", "ops/second");
  for (Op op : ops) {
    double exclusive = 0, shared1 = 0, shared1_rate = 0, shared4_rate = 0;
    for (const Row& row : rows) {
      if (row.op != op) continue;
      double t = median(row.times);
      long ops = static_cast<long>(g_loops) * row.processes;
      double rate = ops / t;
      std::printf("%-4s %-10s %9d %10ld %10.3f %12.0f\n", kOpNames[int(op)], row.mode, row.processes, ops, t, rate);
      if (row.open_mode == 0x22) exclusive = t;
      if (row.open_mode == 0x42 && row.processes == 1) shared1 = t, shared1_rate = rate;
      if (row.open_mode == 0x42 && row.processes == 4) shared4_rate = rate;
    }
    std::printf("ratio %s_shared1_over_exclusive %.2f\n", kOpNames[int(op)], shared1 / exclusive);
    std::printf("ratio %s_shared4_throughput_over_shared1 %.2f\n", kOpNames[int(op)], shared4_rate / shared1_rate);
  }
  return 0;
}
