// Database driver benchmark: the dispatcher's statements on the database driver against plain
// libpq statements doing the same work on the same table (the floor), over the Unix socket and
// over TCP (127.0.0.1) of a server the benchmark starts itself (initdb and pg_ctl into a temporary
// directory, as the tests start theirs; fsync off, so that what is measured is the driver and the
// round trips, not the disk).
//
// The IVY file of the application, created through the driver and filled with --records stock
// items (default 20 000; item numbers 10, 20, ... added in a shuffled order, so that record
// numbers and key order differ). Rows:
//   get      GET(IVY:ITEMKEY) of a random stock item. Floor: one prepared SELECT of the row's
//            columns, its row version and record number (what PUT and POSITION need) by the key
//            column "key:itemkey" = $1.
//   scan     SET(IVY:ITEMKEY) and NEXT to the end (33). Floor: the same keyset paging, 64 rows a
//            fetch: a prepared SELECT of the first 64 rows in key order, then of the 64 after the
//            last key read ("key:itemkey" > $1), until a fetch gives fewer than 64.
//   page     A list page of 8 lines: SET(IVY:ITEMKEY, IVY:ITEMKEY) at a random stock item and 8
//            NEXT. Floor: one prepared SELECT of 9 rows from that key on ("key:itemkey" >= $1), the
//            ninth telling whether the eighth is the key's last (the end mark the driver gives).
//   add      ADD of a new stock item, committed on its own (as the program adds outside a
//            transaction). Floor: one prepared INSERT whose record number comes, in the same
//            statement, from the catalogue row of the table (the last deleted number again, else
//            one past the highest given out: a file that reuses deleted records), so that the
//            floor keeps the catalogue as the driver does and a refused row gives out no number.
// Both sides do the whole work: the floor builds its parameters from a record buffer (the key
// columns' bytes as the key files make them, as bytea text) and reads every row it fetches back
// into a record buffer (numbers, packed decimals, blank-padded texts). Before the timing, the
// benchmark checks that both sides read the same records with the same record numbers, and after
// it that the rows the two sides added read back alike, with the same key columns, and that the
// catalogue counts every row.
//
// Ours and the floor alternate in batches of 50 operations (one scan), each going first in every
// other pair of batches; a round (--rounds, default 9) runs --loops operations of each side
// (default 1000) and 3 scans. The table shows the medians over every batch of each side's time per
// operation (per scan) and of the pairs' ratios; "ratio pg_OP_TRANSPORT X" is that median ratio,
// ours over the floor.
//
// Usage: bench_pg_bench [--records N] [--rounds N] [--loops N]
#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "app/dictionary/dictionary.h"
#include "engine/errors.h"
#include "engine/file_operations.h"
#include "engine/statements.h"
#include "pgsql/pg_driver.h"
#include "tests/support/pg_server.h"
#include "values/money.h"

using namespace tolveca;

namespace {

int g_records = 20000, g_rounds = 9, g_loops = 1000;
int32_t g_next_item = 0;  // the next new stock item's number (both sides' ADDs)

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "pg_bench: %s\n", what.c_str());
  std::exit(1);
}

void check(bool ok, const char* what) {
  if (!ok) fail(std::string(what) + " (error " + std::to_string(ERRORCODE()) + " " + std::string(ERROR()) + ")");
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void fill_item(IvyRecord& r, int32_t item) {
  std::memset(&r, 0, sizeof r);
  r.ITEM_NO = item;
  char text[24];
  std::snprintf(text, sizeof text, "Item %d", item);
  r.DESCRIPTION = text;
  set_units(r.COST, item % 100000 + 1);
  r.MARK_UP = static_cast<int16_t>(item % 100);
  set_units(r.SELL_PRICE, item % 100000 * 2 + 3);
  set_units(r.ONHAND, item % 1000);
}

// What the program holds after a read: the record's bytes and its record number.
struct Read {
  IvyRecord record;
  int64_t record_number;
  bool operator==(const Read& o) const {
    return record_number == o.record_number && std::memcmp(&record, &o.record, sizeof record) == 0;
  }
};

// FNV-1a over the reads of a scan or page, to compare both sides' reads.
struct Digest {
  uint64_t h = 14695981039346656037ull;
  long count = 0;
  void add(const Read& r) {
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    for (size_t i = 0; i < sizeof r; ++i) h = (h ^ p[i]) * 1099511628211ull;
    ++count;
  }
  bool operator==(const Digest& o) const { return h == o.h && count == o.count; }
};

// ---- Ours: the dispatcher's statements ------------------------------------------------------------

Read ours_current() { return Read{IVY, POINTER(IVY_FILE)}; }

Read ours_get(int32_t item) {
  IVY.ITEM_NO = item;
  check(GET(IVY_ITEMKEY) == 0, "GET failed");
  return ours_current();
}

Digest ours_scan() {
  Digest d;
  check(SET(IVY_ITEMKEY) == 0, "SET failed");
  int r;
  while ((r = NEXT(IVY_FILE)) == 0) d.add(ours_current());
  check(r == kRecordNotAvailable, "NEXT failed");
  return d;
}

Digest ours_page(int32_t item) {
  Digest d;
  IVY.ITEM_NO = item;
  check(SET(IVY_ITEMKEY, IVY_ITEMKEY) == 0, "SET failed");
  for (int i = 0; i < 8; ++i) {
    check(NEXT(IVY_FILE) == 0, "NEXT of a page failed");
    d.add(ours_current());
  }
  return d;
}

void ours_add(int32_t item) {
  fill_item(IVY, item);
  check(ADD(IVY_FILE) == 0, "ADD failed");
}

// ---- The floor: plain libpq -------------------------------------------------------------------------

// The row's columns as both sides read them: the record's fields, the row version, the record
// number.
constexpr const char* kColumns =
    "\"item_no\", \"description\", \"cost\", \"mark_up\", \"sell_price\", \"onhand\", \"row_version\", "
    "\"record_number\"";

struct Floor {
  PGconn* conn = nullptr;
  int64_t row_version = 0;  // kept for a PUT, as the driver keeps it

  void connect(const std::string& connection) {
    conn = PQconnectdb(connection.c_str());
    if (PQstatus(conn) != CONNECTION_OK) fail(std::string("floor: ") + PQerrorMessage(conn));
    PQsetClientEncoding(conn, "UTF8");
    const std::string rows = std::string("SELECT ") + kColumns;
    prepare("get", rows + " FROM \"ivy\" WHERE \"key:itemkey\" = $1::bytea");
    prepare("scan_first", rows + ", \"key:itemkey\" FROM \"ivy\" WHERE \"key:itemkey\" IS NOT NULL"
                                 " ORDER BY \"key:itemkey\" LIMIT 64");
    prepare("scan_after", rows + ", \"key:itemkey\" FROM \"ivy\" WHERE \"key:itemkey\" > $1::bytea"
                                 " ORDER BY \"key:itemkey\" LIMIT 64");
    prepare("page", rows + " FROM \"ivy\" WHERE \"key:itemkey\" >= $1::bytea ORDER BY \"key:itemkey\" LIMIT 9");
    // The record number: the last deleted one taken off the chain, else the count of numbers given
    // out counted up; the catalogue row locked until the commit, as any numbering must.
    prepare("add",
            "WITH \"old\" AS (SELECT \"records\", \"deleted_chain\" AS \"chain\" FROM \"tolveca_tables\""
            " WHERE \"table_name\" = 'ivy' FOR UPDATE),"
            " \"given\" AS (UPDATE \"tolveca_tables\" SET"
            " \"records\" = \"old\".\"records\" + (cardinality(\"chain\") = 0)::int,"
            " \"deleted_chain\" = \"chain\"[1:cardinality(\"chain\") - 1] FROM \"old\""
            " WHERE \"table_name\" = 'ivy'"
            " RETURNING coalesce(\"chain\"[cardinality(\"chain\")], \"old\".\"records\" + 1) AS \"number\")"
            " INSERT INTO \"ivy\" (\"record_number\", \"item_no\", \"description\", \"cost\", \"mark_up\","
            " \"sell_price\", \"onhand\", \"key:itemkey\", \"key:desckey\")"
            " SELECT \"number\", $1::integer, $2::text, $3::numeric, $4::smallint, $5::numeric, $6::numeric,"
            " $7::bytea, $8::bytea FROM \"given\" RETURNING \"record_number\"");
  }
  void disconnect() {
    PQfinish(conn);
    conn = nullptr;
  }
  void prepare(const char* name, const std::string& sql) {
    PGresult* r = PQprepare(conn, name, sql.c_str(), 0, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) fail(std::string("floor: ") + name + ": " + PQerrorMessage(conn));
    PQclear(r);
  }
  PGresult* run(const char* name, int n, const char* const* values) {
    PGresult* r = PQexecPrepared(conn, name, n, values, nullptr, nullptr, 0);
    ExecStatusType s = PQresultStatus(r);
    if (s != PGRES_TUPLES_OK && s != PGRES_COMMAND_OK) fail(std::string("floor: ") + name + ": " + PQerrorMessage(conn));
    return r;
  }
};

// A key column's value: the key files' bytes as bytea text.
void hex_of(const uint8_t* bytes, size_t n, char* out) {
  static const char kHex[] = "0123456789abcdef";
  *out++ = '\\';
  *out++ = 'x';
  for (size_t i = 0; i < n; ++i) {
    *out++ = kHex[bytes[i] >> 4];
    *out++ = kHex[bytes[i] & 15];
  }
  *out = '\0';
}

// IVY:ITEMKEY's bytes: the LONG big-endian, its sign bit turned over.
void item_key(int32_t item, char* out) {
  auto u = static_cast<uint32_t>(item) ^ 0x80000000u;
  const uint8_t bytes[4] = {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
  hex_of(bytes, 4, out);
}

// IVY:DESCKEY's bytes: the description in upper case (the stock items' descriptions are ASCII).
void description_key(const Str<20>& text, char* out) {
  uint8_t bytes[20];
  for (size_t i = 0; i < 20; ++i) bytes[i] = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(text.text[i])));
  hex_of(bytes, 20, out);
}

// A packed decimal as "-12.30".
template <size_t Size, int Places>
void decimal_text(const Decimal<Size, Places>& d, char* out) {
  int64_t u = units(d);
  const char* sign = u < 0 ? "-" : "";
  uint64_t a = u < 0 ? 0 - static_cast<uint64_t>(u) : static_cast<uint64_t>(u);
  uint64_t scale = 1;
  for (int i = 0; i < Places; ++i) scale *= 10;
  if (Places == 0) std::sprintf(out, "%s%llu", sign, static_cast<unsigned long long>(a));
  else std::sprintf(out, "%s%llu.%0*llu", sign, static_cast<unsigned long long>(a / scale), Places,
                    static_cast<unsigned long long>(a % scale));
}

// "-12.30" into a packed decimal of `places` places.
template <size_t Size, int Places>
void store_decimal(const char* text, Decimal<Size, Places>& d) {
  bool negative = *text == '-';
  if (negative) ++text;
  int64_t v = 0;
  int places = -1;
  for (; *text != '\0'; ++text) {
    if (*text == '.') {
      places = 0;
      continue;
    }
    v = v * 10 + (*text - '0');
    if (places >= 0) ++places;
  }
  for (places = std::max(places, 0); places < Places; ++places) v *= 10;
  set_units(d, negative ? -v : v);
}

// Row i of a result of kColumns into a record buffer, as the program reads it.
Read floor_row(Floor& f, const PGresult* r, int i) {
  Read out;
  std::memset(&out.record, 0, sizeof out.record);
  IvyRecord& rec = out.record;
  rec.ITEM_NO = static_cast<int32_t>(std::strtol(PQgetvalue(r, i, 0), nullptr, 10));
  const char* text = PQgetvalue(r, i, 1);
  size_t n = std::min<size_t>(static_cast<size_t>(PQgetlength(r, i, 1)), sizeof rec.DESCRIPTION.text);
  std::memcpy(rec.DESCRIPTION.text, text, n);
  std::memset(rec.DESCRIPTION.text + n, ' ', sizeof rec.DESCRIPTION.text - n);
  store_decimal(PQgetvalue(r, i, 2), rec.COST);
  rec.MARK_UP = static_cast<int16_t>(std::strtol(PQgetvalue(r, i, 3), nullptr, 10));
  store_decimal(PQgetvalue(r, i, 4), rec.SELL_PRICE);
  store_decimal(PQgetvalue(r, i, 5), rec.ONHAND);
  f.row_version = std::strtoll(PQgetvalue(r, i, 6), nullptr, 10);
  out.record_number = std::strtoll(PQgetvalue(r, i, 7), nullptr, 10);
  return out;
}

Read floor_get(Floor& f, int32_t item) {
  char key[16];
  item_key(item, key);
  const char* values[] = {key};
  PGresult* r = f.run("get", 1, values);
  if (PQntuples(r) != 1) fail("floor: no row for a stock item");
  Read out = floor_row(f, r, 0);
  PQclear(r);
  return out;
}

Digest floor_scan(Floor& f) {
  Digest d;
  std::string last;
  for (bool first = true;; first = false) {
    const char* values[] = {last.c_str()};
    PGresult* r = first ? f.run("scan_first", 0, nullptr) : f.run("scan_after", 1, values);
    int rows = PQntuples(r);
    for (int i = 0; i < rows; ++i) d.add(floor_row(f, r, i));
    if (rows > 0) last.assign(PQgetvalue(r, rows - 1, 8), static_cast<size_t>(PQgetlength(r, rows - 1, 8)));
    PQclear(r);
    if (rows < 64) return d;
  }
}

Digest floor_page(Floor& f, int32_t item) {
  Digest d;
  char key[16];
  item_key(item, key);
  const char* values[] = {key};
  PGresult* r = f.run("page", 1, values);
  if (PQntuples(r) < 8) fail("floor: a page of fewer than 8 lines");
  for (int i = 0; i < 8; ++i) d.add(floor_row(f, r, i));
  PQclear(r);
  return d;
}

void floor_add(Floor& f, int32_t item) {
  IvyRecord rec;
  fill_item(rec, item);
  char number[16], mark_up[8], cost[24], sell[24], onhand[24], ikey[16], dkey[48];
  std::snprintf(number, sizeof number, "%d", static_cast<int>(rec.ITEM_NO));
  std::snprintf(mark_up, sizeof mark_up, "%d", static_cast<int>(rec.MARK_UP));
  decimal_text(rec.COST, cost);
  decimal_text(rec.SELL_PRICE, sell);
  decimal_text(rec.ONHAND, onhand);
  item_key(rec.ITEM_NO, ikey);
  description_key(rec.DESCRIPTION, dkey);
  std::string description = rec.DESCRIPTION.trimmed();
  const char* values[] = {number, description.c_str(), cost, mark_up, sell, onhand, ikey, dkey};
  PGresult* r = f.run("add", 8, values);
  if (PQntuples(r) != 1) fail("floor: ADD numbered no row");
  f.row_version = 1;
  PQclear(r);
}

// ---- Rounds ------------------------------------------------------------------------------------------

struct Row {
  std::string name;
  std::vector<double> ours, floor, ratios;
};

constexpr int kBatch = 50;  // operations of one side between two turns
constexpr int kScansPerRound = 3;

// `pairs` batches of each side, one after the other: ours first in even pairs, the floor first in
// odd ones; each side's time per operation and the pair's ratio noted.
template <class Ours, class Floor_>
void alternate(Row& row, int pairs, int per_batch, Ours ours, Floor_ floor) {
  for (int p = 0; p < pairs; ++p) {
    double o = 0, f = 0;
    for (int side = 0; side < 2; ++side) {
      bool ours_now = (side == 0) == (p % 2 == 0);
      double t0 = now();
      if (ours_now) ours(p);
      else floor(p);
      (ours_now ? o : f) = (now() - t0) / per_batch;
    }
    row.ours.push_back(o);
    row.floor.push_back(f);
    row.ratios.push_back(o / f);
  }
}

std::vector<int32_t> random_items(std::mt19937& random, int n, int spare) {
  std::vector<int32_t> out(static_cast<size_t>(n));
  // A page starts at least 8 items before the last.
  for (int32_t& item : out) item = static_cast<int32_t>(random() % static_cast<unsigned>(g_records - spare) + 1) * 10;
  return out;
}

void open_ours(const std::string& connection) {
  std::string error;
  if (!pgsql::pg_driver_connect(connection, {"INV:INVOICE_DATE"}, &error)) fail("driver: " + error);
  select_file_driver(&pgsql::pg_file_driver());
}

// Every row measured on one transport.
std::vector<Row> measure(const std::string& connection, const char* transport) {
  open_ours(connection);
  check(OPEN(IVY_FILE) == 0, "OPEN failed");
  Floor f;
  f.connect(connection);
  std::mt19937 random(12345);

  // Both sides read the same.
  for (int32_t item : random_items(random, 50, 0)) check(ours_get(item) == floor_get(f, item), "GET reads differ");
  check(ours_scan() == floor_scan(f), "the scans read differently");
  for (int32_t item : random_items(random, 20, 8)) check(ours_page(item) == floor_page(f, item), "pages differ");

  std::vector<Row> rows(4);
  const char* names[] = {"get", "scan", "page", "add"};
  for (size_t i = 0; i < rows.size(); ++i) rows[i].name = std::string("pg_") + names[i] + "_" + transport;
  long sink = 0;
  const int pairs = (g_loops + kBatch - 1) / kBatch, per_round = pairs * kBatch;
  for (int r = 0; r < g_rounds; ++r) {
    std::vector<int32_t> keys = random_items(random, per_round, 0);
    auto batch = [&](int p) { return std::span<const int32_t>(keys).subspan(size_t(p) * kBatch, kBatch); };
    alternate(rows[0], pairs, kBatch, [&](int p) { for (int32_t k : batch(p)) sink += ours_get(k).record_number; },
              [&](int p) { for (int32_t k : batch(p)) sink += floor_get(f, k).record_number; });
    alternate(rows[1], kScansPerRound, 1, [&](int) { sink += ours_scan().count; },
              [&](int) { sink += floor_scan(f).count; });
    keys = random_items(random, per_round, 8);
    alternate(rows[2], pairs, kBatch, [&](int p) { for (int32_t k : batch(p)) sink += long(ours_page(k).h); },
              [&](int p) { for (int32_t k : batch(p)) sink += long(floor_page(f, k).h); });
    alternate(rows[3], pairs, kBatch, [&](int) { for (int i = 0; i < kBatch; ++i) ours_add(g_next_item++); },
              [&](int) { for (int i = 0; i < kBatch; ++i) floor_add(f, g_next_item++); });
  }

  // The rows the two sides added read back alike through either, and the catalogue counts them.
  check(ours_scan() == floor_scan(f), "the scans after ADD read differently");
  for (int32_t item = g_next_item - 2 * kBatch; item < g_next_item; item += 97)
    check(ours_get(item) == floor_get(f, item), "an added row reads differently");
  PGresult* c = PQexec(f.conn,
                       "SELECT (SELECT \"records\" FROM \"tolveca_tables\" WHERE \"table_name\" = 'ivy') ="
                       " (SELECT max(\"record_number\") FROM \"ivy\") AND"
                       " (SELECT count(*) FROM \"ivy\") = (SELECT max(\"record_number\") FROM \"ivy\") AND"
                       " NOT EXISTS (SELECT 1 FROM \"ivy\" WHERE"
                       " \"key:itemkey\" <> int4send(\"item_no\" # (-2147483648)::integer) OR"
                       " \"key:desckey\" <> convert_to(upper(rpad(\"description\", 20)), 'UTF8'))");
  check(PQntuples(c) == 1 && std::strcmp(PQgetvalue(c, 0, 0), "t") == 0,
        "the catalogue does not count every row, or a key column differs from the driver's");
  PQclear(c);
  check(RECORDS(IVY_FILE) == g_next_item - g_records * 10 - 10 + g_records, "RECORDS does not count every row");

  CLOSE(IVY_FILE);
  select_file_driver(nullptr);
  pgsql::pg_driver_disconnect();
  f.disconnect();
  if (sink == 42) std::printf(" ");
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--records" && i + 1 < argc) g_records = std::atoi(argv[++i]);
    else if (a == "--rounds" && i + 1 < argc) g_rounds = std::atoi(argv[++i]);
    else if (a == "--loops" && i + 1 < argc) g_loops = std::atoi(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s [--records N] [--rounds N] [--loops N]\n", argv[0]);
      return 1;
    }
  }
  if (g_records < 16 || g_rounds < 1 || g_loops < 1) fail("--records must be at least 16, --rounds and --loops at least 1");
  testing::PgTestServer server;
  if (!server.start()) fail("no database server: " + server.why());

  // The file, filled through the driver.
  open_ours(server.socket_connection());
  check(CREATE(IVY_FILE) == 0 && OPEN(IVY_FILE) == 0, "cannot create the file");
  std::vector<int32_t> items(static_cast<size_t>(g_records));
  for (int i = 0; i < g_records; ++i) items[static_cast<size_t>(i)] = (i + 1) * 10;
  std::shuffle(items.begin(), items.end(), std::mt19937(7));
  for (int32_t item : items) ours_add(item);
  g_next_item = g_records * 10 + 10;
  CLOSE(IVY_FILE);
  select_file_driver(nullptr);
  pgsql::pg_driver_disconnect();

  std::vector<Row> rows = measure(server.socket_connection(), "socket");
  for (Row& row : measure(server.tcp_connection(), "tcp")) rows.push_back(std::move(row));

  std::printf("%-16s %12s %12s %8s\n", "workload", "ours us", "floor us", "ratio");
  for (const Row& row : rows)
    std::printf("%-16s %12.2f %12.2f %8.2f\n", row.name.c_str(), median(row.ours) * 1e6, median(row.floor) * 1e6,
                median(row.ratios));
  std::printf("(%d records; %d rounds of %d operations a side in batches of %d, %d scans a side)\n", g_records,
              g_rounds, (g_loops + kBatch - 1) / kBatch * kBatch, kBatch, kScansPerRound);
  for (const Row& row : rows) std::printf("ratio %s %.2f\n", row.name.c_str(), median(row.ratios));
  return 0;
}
