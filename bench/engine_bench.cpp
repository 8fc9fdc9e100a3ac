// Record file engine benchmark: the IVY file of the application against SQLite doing the same work
// on the same rows, in the same run, in temporary directories side by side on one disk.
//
// Rows (each figure the median of three runs; "ratio NAME X" is our time over SQLite's):
//   add_stream       200 000 ADDs with both keys after STREAM, against INSERTs in one transaction
//   add_commit_del   20 000 ADDs in the commit-after-write mode (a data file sync per write),
//                    against autocommit INSERTs with journal_mode=DELETE and synchronous=FULL
//   add_commit_wal   the same 20 000 ADDs against autocommit INSERTs with journal_mode=WAL
//                    (synchronous=FULL)
//   get_random       200 000 GETs by IVY:ITEMKEY in random order, against an indexed point query
//   scan_desckey     SET(IVY:DESCKEY) and NEXT to the end, against ORDER BY over the index
//   build_keys       BUILD of both keys over 1 000 000 records, against CREATE INDEX of both
//
// The SQLite table mirrors the data file: a rowid table (the record number) with a unique index on
// item_no (IVY:ITEMKEY) and an index on description COLLATE NOCASE (IVY:DESCKEY, which is NOCASE
// with duplicates). Reads fetch every column, as a read of the record buffer does.
//
// Usage: bench_engine_bench [--dir DIR] [--scale N]
//   --dir    where the temporary directories go (default $TMPDIR or /tmp)
//   --scale  divides every record count by N, for a quick check of the program itself
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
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

int g_scale = 1;
size_t add_count() { return 200000 / g_scale; }
size_t commit_count() { return 20000 / g_scale; }
size_t get_count() { return 200000 / g_scale; }
size_t build_count() { return 1000000 / g_scale; }

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "engine_bench: %s: %s\n", what, detail.c_str());
  std::exit(1);
}

// One stock item as both engines store it. The description is mixed-case letters, so that the
// NOCASE order differs from byte order, with some repeats for the duplicates of IVY:DESCKEY.
struct Item {
  int32_t item_no;
  char description[21];
  int64_t cost_cents;
  int16_t mark_up;
  int64_t sell_cents;
  int32_t onhand;
};

std::vector<Item> make_items(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int32_t> numbers(n);
  for (size_t i = 0; i < n; ++i) numbers[i] = int32_t(i + 1);
  std::shuffle(numbers.begin(), numbers.end(), rng);
  std::uniform_int_distribution<int> letter(0, 51), length(8, 20), money(1, 9999999);
  std::vector<Item> items(n);
  for (size_t i = 0; i < n; ++i) {
    Item& it = items[i];
    it.item_no = numbers[i];
    if (i > 0 && rng() % 16 == 0) {
      std::memcpy(it.description, items[rng() % i].description, sizeof it.description);
    } else {
      int len = length(rng);
      for (int c = 0; c < len; ++c) {
        int l = letter(rng);
        it.description[c] = char(l < 26 ? 'a' + l : 'A' + l - 26);
      }
      it.description[len] = 0;
    }
    it.cost_cents = money(rng);
    it.mark_up = int16_t(rng() % 200);
    it.sell_cents = it.cost_cents + it.cost_cents * it.mark_up / 100;
    it.onhand = int32_t(rng() % 100000);
  }
  return items;
}

// The record buffers of the items, made once, so that the timed loops only copy them into IVY.
std::vector<IvyRecord> make_records(const std::vector<Item>& items) {
  std::vector<IvyRecord> out(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& it = items[i];
    IvyRecord& r = out[i];
    r.ITEM_NO = it.item_no;
    r.DESCRIPTION = it.description;
    r.COST = double(it.cost_cents) / 100.0;
    r.MARK_UP = it.mark_up;
    r.SELL_PRICE = double(it.sell_cents) / 100.0;
    r.ONHAND = double(it.onhand);
  }
  return out;
}

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

long g_sink = 0;  // keeps the reads from being optimised away

struct Times {
  double add_stream = 0, add_commit = 0, add_commit_wal = 0, get_random = 0, scan = 0, build = 0;
};

// A fresh directory under `base`, made the current one (our engine works in the current directory).
std::string enter_fresh_dir(const std::string& base, const char* tag) {
  std::string tmpl = base + "/" + tag + "-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (mkdtemp(buf.data()) == nullptr) fail("mkdtemp", tmpl);
  std::filesystem::current_path(buf.data());
  return buf.data();
}

void leave_dir(const std::string& base, const std::string& dir) {
  std::filesystem::current_path(base);
  std::filesystem::remove_all(dir);
}

void check(int code, const char* what) {
  if (code != 0) fail(what, std::to_string(code) + " " + std::string(ERROR()));
}

// ---- Our engine ---------------------------------------------------------------------------------

void ours_create_open() {
  clear_dictionary();
  check(CREATE(IVY_FILE), "CREATE");
  check(OPEN(IVY_FILE, 0x22), "OPEN");
}

Times run_ours(const std::string& base, const std::vector<IvyRecord>& items,
               const std::vector<int32_t>& probes, const std::vector<IvyRecord>& big) {
  Times t;
  {
    std::string dir = enter_fresh_dir(base, "ours-add");
    ours_create_open();
    check(STREAM(IVY_FILE), "STREAM");
    auto t0 = Clock::now();
    for (size_t i = 0; i < add_count(); ++i) {
      IVY = items[i];
      if (ADD(IVY_FILE) != 0) fail("ADD", std::string(ERROR()));
    }
    t.add_stream = seconds_since(t0);
    if (RECORDS(IVY_FILE) != int32_t(add_count())) fail("RECORDS", "count after ADD");

    t0 = Clock::now();
    for (int32_t item_no : probes) {
      IVY.ITEM_NO = item_no;
      if (GET(IVY_ITEMKEY) != 0) fail("GET", std::string(ERROR()));
      g_sink += IVY.MARK_UP;
    }
    t.get_random = seconds_since(t0);
    if (IVY.ITEM_NO != probes.back()) fail("GET", "wrong record");

    t0 = Clock::now();
    check(SET(IVY_DESCKEY), "SET");
    size_t seen = 0;
    while (NEXT(IVY_FILE) == 0) {
      g_sink += IVY.ITEM_NO;
      ++seen;
    }
    t.scan = seconds_since(t0);
    if (ERRORCODE() != 33 || seen != add_count()) fail("NEXT", "scan did not see every record");
    check(CLOSE(IVY_FILE), "CLOSE");
    leave_dir(base, dir);
  }
  {
    // OPEN leaves the file in the commit-after-write mode.
    std::string dir = enter_fresh_dir(base, "ours-commit");
    ours_create_open();
    auto t0 = Clock::now();
    for (size_t i = 0; i < commit_count(); ++i) {
      IVY = items[i];
      if (ADD(IVY_FILE) != 0) fail("ADD", std::string(ERROR()));
    }
    t.add_commit = t.add_commit_wal = seconds_since(t0);
    check(CLOSE(IVY_FILE), "CLOSE");
    leave_dir(base, dir);
  }
  {
    std::string dir = enter_fresh_dir(base, "ours-build");
    ours_create_open();
    check(STREAM(IVY_FILE), "STREAM");
    for (const IvyRecord& r : big) {
      IVY = r;
      if (APPEND(IVY_FILE) != 0) fail("APPEND", std::string(ERROR()));
    }
    auto t0 = Clock::now();
    check(BUILD(IVY_FILE), "BUILD");
    t.build = seconds_since(t0);
    if (RECORDS(IVY_ITEMKEY) != int32_t(big.size()) || RECORDS(IVY_DESCKEY) != int32_t(big.size()))
      fail("BUILD", "entry count");
    check(CLOSE(IVY_FILE), "CLOSE");
    leave_dir(base, dir);
  }
  return t;
}

// ---- SQLite -------------------------------------------------------------------------------------

void exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string m = message != nullptr ? message : "?";
    sqlite3_free(message);
    fail(sql, m);
  }
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) fail(sql, sqlite3_errmsg(db));
  return s;
}

sqlite3* open_db(const char* journal) {
  sqlite3* db = nullptr;
  if (sqlite3_open("ivy.db", &db) != SQLITE_OK) fail("sqlite3_open", sqlite3_errmsg(db));
  std::string pragma = std::string("PRAGMA journal_mode=") + journal;
  exec(db, pragma.c_str());
  exec(db, "PRAGMA synchronous=FULL");
  exec(db,
       "CREATE TABLE ivy(item_no INTEGER, description TEXT, cost INTEGER, mark_up INTEGER,"
       " sell_price INTEGER, onhand INTEGER)");
  return db;
}

void create_indexes(sqlite3* db) {
  exec(db, "CREATE UNIQUE INDEX ivy_itemkey ON ivy(item_no)");
  exec(db, "CREATE INDEX ivy_desckey ON ivy(description COLLATE NOCASE)");
}

const char* kInsert =
    "INSERT INTO ivy(item_no, description, cost, mark_up, sell_price, onhand) VALUES(?,?,?,?,?,?)";

void insert(sqlite3* db, sqlite3_stmt* s, const Item& it) {
  sqlite3_bind_int(s, 1, it.item_no);
  sqlite3_bind_text(s, 2, it.description, -1, SQLITE_STATIC);
  sqlite3_bind_int64(s, 3, it.cost_cents);
  sqlite3_bind_int(s, 4, it.mark_up);
  sqlite3_bind_int64(s, 5, it.sell_cents);
  sqlite3_bind_int(s, 6, it.onhand);
  if (sqlite3_step(s) != SQLITE_DONE) fail("INSERT", sqlite3_errmsg(db));
  sqlite3_reset(s);
}

void read_row(sqlite3_stmt* s) {
  g_sink += sqlite3_column_int(s, 0);
  g_sink += sqlite3_column_bytes(s, 1) + (sqlite3_column_text(s, 1) != nullptr);
  g_sink += sqlite3_column_int64(s, 2) + sqlite3_column_int(s, 3) + sqlite3_column_int64(s, 4) +
            sqlite3_column_int(s, 5);
}

Times run_sqlite(const std::string& base, const std::vector<Item>& items,
                 const std::vector<int32_t>& probes, const std::vector<Item>& big) {
  Times t;
  {
    std::string dir = enter_fresh_dir(base, "sqlite-add");
    sqlite3* db = open_db("DELETE");
    create_indexes(db);
    sqlite3_stmt* ins = prepare(db, kInsert);
    auto t0 = Clock::now();
    exec(db, "BEGIN");
    for (size_t i = 0; i < add_count(); ++i) insert(db, ins, items[i]);
    exec(db, "COMMIT");
    t.add_stream = seconds_since(t0);
    sqlite3_finalize(ins);

    sqlite3_stmt* get = prepare(
        db, "SELECT item_no, description, cost, mark_up, sell_price, onhand FROM ivy WHERE item_no=?");
    t0 = Clock::now();
    for (int32_t item_no : probes) {
      sqlite3_bind_int(get, 1, item_no);
      if (sqlite3_step(get) != SQLITE_ROW) fail("SELECT", "item not found");
      read_row(get);
      sqlite3_reset(get);
    }
    t.get_random = seconds_since(t0);
    sqlite3_finalize(get);

    sqlite3_stmt* scan = prepare(db,
                                 "SELECT item_no, description, cost, mark_up, sell_price, onhand FROM ivy"
                                 " ORDER BY description COLLATE NOCASE");
    t0 = Clock::now();
    size_t seen = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      read_row(scan);
      ++seen;
    }
    t.scan = seconds_since(t0);
    sqlite3_finalize(scan);
    if (seen != add_count()) fail("ORDER BY", "scan did not see every row");
    sqlite3_close(db);
    leave_dir(base, dir);
  }
  for (const char* journal : {"DELETE", "WAL"}) {
    std::string dir = enter_fresh_dir(base, "sqlite-commit");
    sqlite3* db = open_db(journal);
    create_indexes(db);
    sqlite3_stmt* ins = prepare(db, kInsert);
    auto t0 = Clock::now();
    for (size_t i = 0; i < commit_count(); ++i) insert(db, ins, items[i]);
    double s = seconds_since(t0);
    (std::strcmp(journal, "WAL") == 0 ? t.add_commit_wal : t.add_commit) = s;
    sqlite3_finalize(ins);
    sqlite3_close(db);
    leave_dir(base, dir);
  }
  {
    std::string dir = enter_fresh_dir(base, "sqlite-build");
    sqlite3* db = open_db("DELETE");
    sqlite3_stmt* ins = prepare(db, kInsert);
    exec(db, "BEGIN");
    for (const Item& it : big) insert(db, ins, it);
    exec(db, "COMMIT");
    sqlite3_finalize(ins);
    auto t0 = Clock::now();
    create_indexes(db);
    t.build = seconds_since(t0);
    sqlite3_close(db);
    leave_dir(base, dir);
  }
  return t;
}

double median3(double a, double b, double c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--dir" && i + 1 < argc) {
      base = argv[++i];
    } else if (a == "--scale" && i + 1 < argc) {
      g_scale = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--dir DIR] [--scale N]\n", argv[0]);
      return 2;
    }
  }
  base = std::filesystem::absolute(base).string();
  std::string origin = std::filesystem::current_path().string();
  std::string root = enter_fresh_dir(base, "tolveca-engine-bench");
  std::filesystem::current_path(origin);

  std::vector<Item> items = make_items(add_count(), 20240601);
  std::vector<Item> big = make_items(build_count(), 977);
  std::vector<int32_t> probes(get_count());
  std::mt19937 rng(4711);
  for (int32_t& p : probes) p = int32_t(rng() % add_count()) + 1;

  std::vector<IvyRecord> item_records = make_records(items), big_records = make_records(big);
  Times ours[3], ref[3];
  for (int run = 0; run < 3; ++run) {
    ours[run] = run_ours(root, item_records, probes, big_records);
    ref[run] = run_sqlite(root, items, probes, big);
  }
  std::filesystem::current_path(origin);
  std::filesystem::remove_all(root);

  struct Row {
    const char* name;
    double Times::*field;
    size_t count;
  } rows[] = {
      {"add_stream", &Times::add_stream, add_count()},
      {"add_commit_del", &Times::add_commit, commit_count()},
      {"add_commit_wal", &Times::add_commit_wal, commit_count()},
      {"get_random", &Times::get_random, get_count()},
      {"scan_desckey", &Times::scan, add_count()},
      {"build_keys", &Times::build, build_count()},
  };
  std::printf("record file engine against SQLite %s, median of 3 runs, in %s\n", sqlite3_libversion(),
              base.c_str());
  std::printf("%-16s %10s %12s %12s %8s\n", "workload", "records", "ours (ms)", "sqlite (ms)", "ratio");
  double ratio[6];
  for (size_t i = 0; i < 6; ++i) {
    const Row& r = rows[i];
    double o = median3(ours[0].*r.field, ours[1].*r.field, ours[2].*r.field);
    double s = median3(ref[0].*r.field, ref[1].*r.field, ref[2].*r.field);
    ratio[i] = o / s;
    std::printf("%-16s %10zu %12.1f %12.1f %8.2f\n", r.name, r.count, o * 1e3, s * 1e3, ratio[i]);
  }
  for (size_t i = 0; i < 6; ++i) std::printf("ratio %s %.2f\n", rows[i].name, ratio[i]);
  std::fprintf(stderr, "(checksum %ld)\n", g_sink);
  return 0;
}
