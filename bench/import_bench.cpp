// Import benchmark: `tolveca-data import` of a CSV file into each application file, against the
// sqlite3 shell's `.import` of the same CSV into a table with the same indexes, in the same run.
//
// For each file the benchmark writes one CSV of N rows (--rows, default 1 000 000) whose key fields
// are unique where the key is, in an order that is not the key order. Each round runs ours (the
// tool, creating the file) and theirs (the shell, the table and its indexes created first, the rows
// in one transaction, synchronous=FULL as the shell has it), each in a directory emptied before,
// each going first in every other round. Both are whole programs started by the benchmark, so each
// time holds the start, the reading of the CSV and the commits to disk. The figure is the median
// over the rounds; "ratio import_FILE X" is our time over theirs.
//
// Usage: bench_import_bench [--dir DIR] [--rows N] [--rounds N] [--durable-rows]
//   --dir           where the temporary directories go (default $TMPDIR or /tmp)
//   --durable-rows  ours row by row, as `import --durable-rows` (slow: give fewer rows)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_import_bench: %s\n", what.c_str());
  std::exit(1);
}

// One application file: its CSV header, a row, and the same table and indexes in SQLite.
struct FileCase {
  const char* name;     // declared name, as the tool takes it
  const char* header;   // CSV header line
  std::function<std::string(uint32_t no, uint32_t n)> row;  // the row of number `no` of 1 to n
  const char* schema;   // CREATE TABLE t and its indexes
};

// A number from 1 to n for row i, every one once, not in row order.
uint32_t scattered(uint32_t i, uint32_t n) { return uint32_t((uint64_t(i) * 2654435761u) % n) + 1; }

std::string text(const char* stem, uint32_t v) { return std::string(stem) + " " + std::to_string(v); }
std::string num(uint64_t v) { return std::to_string(v); }

// The fields of one CSV row.
std::string csv(std::initializer_list<std::string> fields) {
  std::string out;
  for (const std::string& f : fields) out += (out.empty() ? "" : ",") + f;
  return out;
}

const std::vector<FileCase>& cases() {
  static const std::vector<FileCase> all = {
      {"CUS", "CUSTOMER_NO,NAME,CITY,STATE,ZIP",
       [](uint32_t no, uint32_t n) { return csv({num(no), text("Customer", (no * 7919u) % n), "Springfield", "NY", num(10000 + no % 89999)}); },
       "CREATE TABLE t(customer_no INTEGER, name TEXT, city TEXT, state TEXT, zip INTEGER);"
       "CREATE UNIQUE INDEX t1 ON t(customer_no);"
       "CREATE INDEX t2 ON t(name COLLATE NOCASE);"},
      {"IVY", "ITEM_NO,DESCRIPTION,COST,MARK_UP,SELL_PRICE,ONHAND",
       [](uint32_t no, uint32_t n) { return csv({num(no), text("Part", (no * 104729u) % n), "12.50", "20", "15.00", num(no % 900)}); },
       "CREATE TABLE t(item_no INTEGER, description TEXT, cost REAL, mark_up INTEGER, sell_price REAL,"
       " onhand INTEGER);"
       "CREATE UNIQUE INDEX t1 ON t(item_no);"
       "CREATE INDEX t2 ON t(description COLLATE NOCASE);"},
      {"INV", "INVOICE_NO,CUSTOMER_NO,INVOICE_DATE,SUB_TOTAL,COMMENT",
       [](uint32_t no, uint32_t) { return csv({num(no), num(1 + no % 100000), num(82000 + no % 3000), num(no % 50000), "as agreed"}); },
       "CREATE TABLE t(invoice_no INTEGER, customer_no INTEGER, invoice_date INTEGER, sub_total INTEGER,"
       " comment TEXT);"
       "CREATE UNIQUE INDEX t1 ON t(invoice_no);"
       "CREATE INDEX t2 ON t(customer_no);"},
      {"ITM", "INVOICE_NO,ITEM_NO,QUANTITY,SOLD_FOR",
       [](uint32_t no, uint32_t) { return csv({num(1 + no / 4), num(1 + (no * 31u) % 100000), num(1 + no % 20), num(no % 9000)}); },
       "CREATE TABLE t(invoice_no INTEGER, item_no INTEGER, quantity INTEGER, sold_for INTEGER);"
       "CREATE INDEX t1 ON t(invoice_no);"
       "CREATE INDEX t2 ON t(item_no);"},
      {"FLAG_HEADER", "SYS_ID,LAST_UPD,USE_FILE,DESC",
       [](uint32_t no, uint32_t n) { return csv({num(no), num(82000 + no % 3000), no % 2 ? "CUS" : "IVY", text("Set", (no * 7u) % n)}); },
       "CREATE TABLE t(sys_id INTEGER, last_upd INTEGER, use_file TEXT, desc TEXT);"
       "CREATE UNIQUE INDEX t1 ON t(sys_id);"
       "CREATE INDEX t2 ON t(use_file COLLATE NOCASE, desc COLLATE NOCASE, last_upd);"},
      {"FLAG_ITEMS", "FGH_SYS_ID,_Long,_Date",
       [](uint32_t no, uint32_t) { return csv({num(1 + no / 100), num(no), num(82000 + no % 3000)}); },
       "CREATE TABLE t(fgh_sys_id INTEGER, long INTEGER, date INTEGER);"
       "CREATE INDEX t1 ON t(fgh_sys_id);"
       "CREATE UNIQUE INDEX t2 ON t(fgh_sys_id, long);"
       "CREATE UNIQUE INDEX t3 ON t(fgh_sys_id, long, date);"},
  };
  return all;
}

// Runs argv with stdin from `input` (empty: /dev/null), stdout to /dev/null; false unless it exits 0.
bool run(const std::vector<std::string>& argv, const std::string& input) {
  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double seconds_of(const std::function<bool()>& work, const char* what) {
  auto t0 = std::chrono::steady_clock::now();
  if (!work()) fail(std::string(what) + " failed");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void empty_directory(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  uint32_t rows = 1000000;
  int rounds = 3;
  bool durable_rows = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(a + " needs a value");
      return argv[++i];
    };
    if (a == "--dir") base = value();
    else if (a == "--rows") rows = uint32_t(std::max(1l, std::atol(value().c_str())));
    else if (a == "--rounds") rounds = std::max(1, std::atoi(value().c_str()));
    else if (a == "--durable-rows") durable_rows = true;
    else fail("unknown option " + a + " (--dir DIR --rows N --rounds N --durable-rows)");
  }
  const std::string tool = TOLVECA_DATA_TOOL, shell = "/usr/bin/sqlite3";
  if (access(shell.c_str(), X_OK) != 0) fail(shell + " is missing (Debian package sqlite3)");
  const fs::path root = fs::path(base) / ("tolveca-import-bench-" + std::to_string(getpid()));
  fs::create_directories(root);

  std::printf("import of %u rows, %d rounds%s\n", rows, rounds, durable_rows ? ", ours row by row" : "");
  std::printf("%-20s %12s %12s %10s %8s\n", "row", "ours s", "sqlite s", "rows/s", "ratio");
  for (const FileCase& c : cases()) {
    const fs::path csv = root / (std::string(c.name) + ".csv");
    {
      std::ofstream out(csv, std::ios::binary);
      out << c.header << "\n";
      for (uint32_t i = 0; i < rows; ++i) out << c.row(scattered(i, rows), rows) << "\n";
      if (!out) fail("cannot write " + csv.string());
    }
    const fs::path script = root / "import.sql";
    {
      std::ofstream out(script, std::ios::binary);
      out << c.schema << "\n.mode csv\n.import --skip 1 " << csv.string() << " t\n";
    }
    const fs::path ours_dir = root / "ours", theirs_dir = root / "theirs";
    std::vector<double> ours, theirs, ratios;
    for (int r = 0; r < rounds; ++r) {
      double o = 0, t = 0;
      auto run_ours = [&] {
        empty_directory(ours_dir);
        std::vector<std::string> args = {tool, "-C", ours_dir.string(), "import", c.name, csv.string(), "--create"};
        if (durable_rows) args.push_back("--durable-rows");
        o = seconds_of([&] { return run(args, ""); }, "tolveca-data import");
      };
      auto run_theirs = [&] {
        empty_directory(theirs_dir);
        t = seconds_of([&] { return run({shell, (theirs_dir / "t.db").string()}, script.string()); }, "sqlite3 .import");
      };
      if (r % 2 == 0) {
        run_ours();
        run_theirs();
      } else {
        run_theirs();
        run_ours();
      }
      ours.push_back(o);
      theirs.push_back(t);
      ratios.push_back(o / t);
    }
    const double mo = median(ours);
    std::printf("%-20s %12.3f %12.3f %10.0f %8.2f\n", (std::string("import_") + c.name).c_str(), mo,
                median(theirs), rows / mo, median(ratios));
    std::printf("ratio import_%s %.3f\n", c.name, median(ratios));
    std::fflush(stdout);
    fs::remove(csv);
  }
  fs::remove_all(root);
  return 0;
}
