// Record file engine benchmark: the IVY file of the application against SQLite doing the same work
// on the same rows, in the same run, in temporary directories side by side on one disk.
//
// Both sides run interleaved, in batches of about 500 operations (ours, then SQLite's, then ours
// again, ...), and each row's ratio is the median of the per-batch ratios (our batch's time over the
// SQLite batch's that follows it), so that a disk whose load drifts during the run moves both sides
// alike. The table shows the summed times beside it.
//
// Rows ("ratio NAME X" is our time over SQLite's):
//   add_stream       200 000 ADDs with both keys after STREAM, closed at the end, against INSERTs in
//                    one transaction with its COMMIT (the CLOSE and the COMMIT are inside the timing,
//                    shared out over the batches)
//   add_commit_del   20 000 ADDs in the commit-after-write mode (every file written is synced before
//                    ADD returns), against autocommit INSERTs with journal_mode=DELETE and
//                    synchronous=FULL (every transaction synced before it returns): the same
//                    durability on both sides
//   add_commit_wal   the same ADDs against autocommit INSERTs with journal_mode=WAL and
//                    synchronous=FULL, a run of its own; beside it fdatasync2: per operation, a
//                    record-sized write and an fdatasync, then a header-sized write and an fdatasync
//                    (what keeps a record's write ordered before its header's), measured in the same
//                    interleaved run ("ratio add_commit_fdatasync2 X")
//   get_random       200 000 GETs by IVY:ITEMKEY in random order, against an indexed point query
//   scan_desckey     SET(IVY:DESCKEY) and NEXT to the end, against ORDER BY over the index
//   build_keys       BUILD of both keys over 1 000 000 records, against CREATE INDEX of both (one
//                    operation each: the median of three interleaved runs)
//
// The SQLite table mirrors the data file: a rowid table (the record number) with a unique index on
// item_no (IVY:ITEMKEY) and an index on description COLLATE NOCASE (IVY:DESCKEY, which is NOCASE
// with duplicates). Reads fetch every column, as a read of the record buffer does.
//
// Usage: bench_engine_bench [--dir DIR] [--scale N]
//   --dir    where the temporary directories go (default $TMPDIR or /tmp)
//   --scale  divides every record count by N, for a quick check of the program itself
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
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
constexpr size_t kBatch = 500;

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

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One row's result: summed times and the per-batch ratios.
struct Row {
  Row(const char* n, size_t c) : name(n), count(c) {}
  const char* name;
  size_t count;
  double ours = 0, ref = 0;
  std::vector<double> ratios, ours_batches;
  void batch(double o, double r) {
    ours_batches.push_back(o);
    ours += o;
    ref += r;
    ratios.push_back(o / r);
  }
  double ratio() const { return median(ratios); }
};

// Runs `n` operations as interleaved batches: ours(from, to) then theirs(from, to), each timed.
// `tail_ours` and `tail_ref` (closing work inside the timing) are shared out over the batches.
void interleave(Row& row, size_t n, const std::function<void(size_t, size_t)>& ours,
                const std::function<void(size_t, size_t)>& theirs,
                const std::function<void()>& tail_ours = {}, const std::function<void()>& tail_ref = {}) {
  std::vector<double> o, r;
  for (size_t from = 0; from < n; from += kBatch) {
    size_t to = std::min(n, from + kBatch);
    auto t0 = Clock::now();
    ours(from, to);
    o.push_back(seconds_since(t0));
    t0 = Clock::now();
    theirs(from, to);
    r.push_back(seconds_since(t0));
  }
  double to_ours = 0, to_ref = 0;
  if (tail_ours) {
    auto t0 = Clock::now();
    tail_ours();
    to_ours = seconds_since(t0);
  }
  if (tail_ref) {
    auto t0 = Clock::now();
    tail_ref();
    to_ref = seconds_since(t0);
  }
  for (size_t i = 0; i < o.size(); ++i) row.batch(o[i] + to_ours / o.size(), r[i] + to_ref / r.size());
}

// A fresh directory under `base` (ours_create_open makes it the current one: our engine works in
// the current directory and keeps the path it opened).
std::string enter_fresh_dir(const std::string& base, const char* tag) {
  std::string tmpl = base + "/" + tag + "-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (mkdtemp(buf.data()) == nullptr) fail("mkdtemp", tmpl);
  return buf.data();
}

void leave_dir(const std::string& base, const std::string& dir) {
  std::filesystem::current_path(base);
  std::filesystem::remove_all(dir);
}

void check(int code, const char* what) {
  if (code != 0) fail(what, std::to_string(code) + " " + std::string(ERROR()));
}

void ours_create_open(const std::string& dir) {
  std::filesystem::current_path(dir);
  clear_dictionary();
  check(CREATE(IVY_FILE), "CREATE");
  check(OPEN(IVY_FILE, 0x22), "OPEN");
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

sqlite3* open_db(const std::string& dir, const char* journal) {
  sqlite3* db = nullptr;
  if (sqlite3_open((dir + "/ivy.db").c_str(), &db) != SQLITE_OK) fail("sqlite3_open", sqlite3_errmsg(db));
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


const char* kSelectAll = "SELECT item_no, description, cost, mark_up, sell_price, onhand FROM ivy";

// ---- The workloads ------------------------------------------------------------------------------

struct Data {
  std::vector<Item> items, big;
  std::vector<IvyRecord> item_records, big_records;
  std::vector<int32_t> probes;
};

// add_stream, get_random and scan_desckey on one file and one database.
void run_stream(const std::string& root, const Data& d, Row& add, Row& get, Row& scan) {
  std::string ours_dir = enter_fresh_dir(root, "ours-add"), ref_dir = enter_fresh_dir(root, "sqlite-add");
  ours_create_open(ours_dir);
  sqlite3* db = open_db(ref_dir, "DELETE");
  create_indexes(db);
  sqlite3_stmt* ins = prepare(db, kInsert);
  check(STREAM(IVY_FILE), "STREAM");
  exec(db, "BEGIN");
  interleave(
      add, add_count(),
      [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
          IVY = d.item_records[i];
          if (ADD(IVY_FILE) != 0) fail("ADD", std::string(ERROR()));
        }
      },
      [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) insert(db, ins, d.items[i]);
      },
      [&] { check(CLOSE(IVY_FILE), "CLOSE"); }, [&] { exec(db, "COMMIT"); });
  sqlite3_finalize(ins);
  check(OPEN(IVY_FILE, 0x22), "OPEN");
  if (RECORDS(IVY_FILE) != int32_t(add_count())) fail("RECORDS", "count after ADD");

  sqlite3_stmt* sel = prepare(db, (std::string(kSelectAll) + " WHERE item_no=?").c_str());
  interleave(
      get, d.probes.size(),
      [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
          IVY.ITEM_NO = d.probes[i];
          if (GET(IVY_ITEMKEY) != 0) fail("GET", std::string(ERROR()));
          if (IVY.ITEM_NO != d.probes[i]) fail("GET", "wrong record");
          g_sink += IVY.MARK_UP;
        }
      },
      [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
          sqlite3_bind_int(sel, 1, d.probes[i]);
          if (sqlite3_step(sel) != SQLITE_ROW) fail("SELECT", "item not found");
          read_row(sel);
          sqlite3_reset(sel);
        }
      });
  sqlite3_finalize(sel);

  sqlite3_stmt* order = prepare(db, (std::string(kSelectAll) + " ORDER BY description COLLATE NOCASE").c_str());
  size_t ours_seen = 0, ref_seen = 0;
  interleave(
      scan, add_count(),
      [&](size_t from, size_t to) {
        if (from == 0) check(SET(IVY_DESCKEY), "SET");
        for (size_t i = from; i < to; ++i) {
          if (NEXT(IVY_FILE) != 0) fail("NEXT", std::string(ERROR()));
          g_sink += IVY.ITEM_NO;
          ++ours_seen;
        }
      },
      [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
          if (sqlite3_step(order) != SQLITE_ROW) fail("ORDER BY", "row missing");
          read_row(order);
          ++ref_seen;
        }
      });
  if (NEXT(IVY_FILE) != 33 || sqlite3_step(order) != SQLITE_DONE) fail("scan", "more rows than records");
  if (ours_seen != add_count() || ref_seen != add_count()) fail("scan", "did not see every record");
  sqlite3_finalize(order);
  check(CLOSE(IVY_FILE), "CLOSE");
  sqlite3_close(db);
  leave_dir(root, ours_dir);
  leave_dir(root, ref_dir);
}

// The reference of the two ordered syncs: per operation a record-sized write appended and synced,
// then a header-sized write at the start and synced.
struct TwoSyncs {
  int fd = -1;
  uint64_t end = 512;
  explicit TwoSyncs(const std::string& dir) {
    fd = ::open((dir + "/two-syncs").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) fail("open", dir);
  }
  ~TwoSyncs() { ::close(fd); }
  void op(const IvyRecord& r) {
    uint8_t header[512] = {};
    std::memcpy(header, &end, sizeof end);
    if (pwrite(fd, &r, sizeof r, off_t(end)) != ssize_t(sizeof r) || fdatasync(fd) != 0 ||
        pwrite(fd, header, sizeof header, 0) != ssize_t(sizeof header) || fdatasync(fd) != 0)
      fail("two syncs", std::strerror(errno));
    end += sizeof r;
  }
};

// add_commit_del (journal "DELETE") or add_commit_wal ("WAL", with the two-sync reference).
void run_commit(const std::string& root, const Data& d, const char* journal, Row& row, Row* syncs) {
  std::string ours_dir = enter_fresh_dir(root, "ours-commit"), ref_dir = enter_fresh_dir(root, "sqlite-commit");
  ours_create_open(ours_dir);  // OPEN leaves the file in the commit-after-write mode
  sqlite3* db = open_db(ref_dir, journal);
  create_indexes(db);
  sqlite3_stmt* ins = prepare(db, kInsert);
  std::vector<double> two;
  TwoSyncs reference(ref_dir);
  auto ours = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      IVY = d.item_records[i];
      if (ADD(IVY_FILE) != 0) fail("ADD", std::string(ERROR()));
    }
  };
  interleave(row, commit_count(), ours, [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) insert(db, ins, d.items[i]);
    if (syncs != nullptr) {
      auto t0 = Clock::now();
      for (size_t i = from; i < to; ++i) reference.op(d.item_records[i]);
      two.push_back(seconds_since(t0));
    }
  });
  if (syncs != nullptr) {
    // Our batch against the two-sync batch that ran right after it (the same batch of the row).
    for (size_t i = 0; i < two.size(); ++i) syncs->batch(row.ours_batches[i], two[i]);
  }
  sqlite3_finalize(ins);
  check(CLOSE(IVY_FILE), "CLOSE");
  sqlite3_close(db);
  leave_dir(root, ours_dir);
  leave_dir(root, ref_dir);
}

// build_keys: one BUILD against one CREATE INDEX pair, three times, alternating.
void run_build(const std::string& root, const Data& d, Row& row) {
  for (int run = 0; run < 3; ++run) {
    std::string ours_dir = enter_fresh_dir(root, "ours-build"), ref_dir = enter_fresh_dir(root, "sqlite-build");
    ours_create_open(ours_dir);
    check(STREAM(IVY_FILE), "STREAM");
    for (const IvyRecord& r : d.big_records) {
      IVY = r;
      if (APPEND(IVY_FILE) != 0) fail("APPEND", std::string(ERROR()));
    }
    sqlite3* db = open_db(ref_dir, "DELETE");
    sqlite3_stmt* ins = prepare(db, kInsert);
    exec(db, "BEGIN");
    for (const Item& it : d.big) insert(db, ins, it);
    exec(db, "COMMIT");
    sqlite3_finalize(ins);
    auto t0 = Clock::now();
    check(BUILD(IVY_FILE), "BUILD");
    double o = seconds_since(t0);
    if (RECORDS(IVY_ITEMKEY) != int32_t(d.big.size()) || RECORDS(IVY_DESCKEY) != int32_t(d.big.size()))
      fail("BUILD", "entry count");
    t0 = Clock::now();
    create_indexes(db);
    row.batch(o, seconds_since(t0));
    check(CLOSE(IVY_FILE), "CLOSE");
    sqlite3_close(db);
    leave_dir(root, ours_dir);
    leave_dir(root, ref_dir);
  }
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

  Data d;
  d.items = make_items(add_count(), 20240601);
  d.big = make_items(build_count(), 977);
  d.probes.resize(get_count());
  std::mt19937 rng(4711);
  for (int32_t& p : d.probes) p = int32_t(rng() % add_count()) + 1;
  d.item_records = make_records(d.items);
  d.big_records = make_records(d.big);

  Row add{"add_stream", add_count()}, del{"add_commit_del", commit_count()},
      wal{"add_commit_wal", commit_count()}, two{"add_commit_fdatasync2", commit_count()},
      get{"get_random", get_count()}, scan{"scan_desckey", add_count()}, build{"build_keys", build_count()};
  run_stream(root, d, add, get, scan);
  run_commit(root, d, "DELETE", del, nullptr);
  run_commit(root, d, "WAL", wal, &two);
  run_build(root, d, build);
  std::filesystem::current_path(origin);
  std::filesystem::remove_all(root);

  const Row* rows[] = {&add, &del, &wal, &two, &get, &scan, &build};
  std::printf("record file engine against SQLite %s (synchronous=FULL), batches of %zu interleaved, in %s\n",
              sqlite3_libversion(), kBatch, base.c_str());
  std::printf("%-22s %10s %12s %12s %8s\n", "workload", "records", "ours (ms)", "ref (ms)", "ratio");
  for (const Row* r : rows)
    std::printf("%-22s %10zu %12.1f %12.1f %8.2f\n", r->name, r->count, r->ours * 1e3, r->ref * 1e3, r->ratio());
  std::printf("(ratio: median of the per-batch ratios; add_commit_fdatasync2's reference: a record write\n"
              " and an fdatasync, then a header write and an fdatasync, per operation)\n");
  for (const Row* r : rows) std::printf("ratio %s %.2f\n", r->name, r->ratio());
  std::fprintf(stderr, "(checksum %ld)\n", g_sink);
  return 0;
}
