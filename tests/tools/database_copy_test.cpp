// The data-file tool and the database: copy --to and --from with the record files coming back byte
// for byte, dump, import and check on the tables (--database), and the refusals (a password in the
// connection, tables or files that are there already). Each test starts its own server (the
// package postgresql) and is skipped, saying why, where it cannot.
//
// TOLVECA_FULL_COPY=1 makes the directory of the round trip 100 000 invoices instead of 3 000.
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pgsql/pg_session.h"
#include "tests/support/pg_server.h"
#include "tests/tools/tool_fixture.h"
#include "values/field_types.h"

namespace tolveca::testing {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The stored name of each file and its key files.
const std::map<std::string, std::vector<std::string>> kStoredFiles = {
    {"CUS", {"CUS.DAT", "CUS.K01", "CUS.K02"}},
    {"FLAG_HEADER", {"FLAG_HEA.DAT", "FLAG_HEA.K01", "FLAG_HEA.K02"}},
    {"INV", {"INV.DAT", "INV.K01", "INV.K02"}},
    {"ITM", {"ITM.DAT", "ITM.K01", "ITM.K02"}},
    {"IVY", {"IVY.DAT", "IVY.K01", "IVY.K02"}},
    {"FLAG_ITEMS", {"FLAG_ITE.DAT", "FLAG_ITE.K01", "FLAG_ITE.K02", "FLAG_ITE.K03"}},
};

class DatabaseCopyTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    std::string why;
    server_ = shared_pg_server(&why);
    if (server_ == nullptr) GTEST_SKIP() << "no PostgreSQL server for the test: " << why;
#ifndef TOLVECA_PGSQL
    GTEST_SKIP() << "this build has no database driver";
#endif
    static int serial = 0;
    database_ = "copy" + std::to_string(getpid()) + "_" + std::to_string(++serial);
    pgsql::PgSession admin;
    std::string error;
    ASSERT_TRUE(admin.connect(server_->socket_connection(), &error)) << error;
    ASSERT_TRUE(admin.run("CREATE DATABASE " + database_).ok);
    ASSERT_TRUE(session_.connect(connection(), &error)) << error;
  }

  std::string connection() const { return server_->socket_connection() + " dbname=" + database_; }
  std::string column(const std::string& sql) {
    pgsql::PgResult r = session_.run(sql);
    if (!r.ok || r.rows.empty() || !r.rows[0][0]) return "(" + r.error + ")";
    return *r.rows[0][0];
  }

  // A directory as the application leaves one: customers and stock items reserved blank and
  // filled in (ADD, then PUT), invoices with one to four lines, some deleted with their lines, some
  // numbers given out again after deletes, and saved sets.
  void make_directory(int invoices) {
    uint32_t seed = 12345;
    auto random = [&](uint32_t below) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 8) % below;
    };
    for (FileDescriptor* f : all_files()) {
      ASSERT_EQ(CREATE(*f), 0) << f->name_text();
      ASSERT_EQ(OPEN(*f, 0x12), 0) << f->name_text();
      ASSERT_EQ(STREAM(*f), 0) << f->name_text();  // committed at CLOSE: the same bytes, sooner
    }
    const int customers = 50 + invoices / 20, items = 40 + invoices / 100;
    for (int i = 1; i <= customers; ++i) {
      clear_dictionary();
      CUS.CUSTOMER_NO = i;
      ASSERT_EQ(ADD(CUS_FILE), 0);
      CUS.NAME = "Customer " + std::to_string(random(100000));
      CUS.CITY = i % 3 ? "Portsmouth" : "Southampton";
      CUS.ZIP = double(random(99999));
      if (i % 4 != 0) {
        ASSERT_EQ(PUT(CUS_FILE), 0);  // the rest stay as reserved: status 0x01
      }
    }
    for (int i = 1; i <= items; ++i) {
      clear_dictionary();
      IVY.ITEM_NO = i * 10;
      IVY.DESCRIPTION = "Item " + std::to_string(random(1000));  // duplicates in IVY:DESCKEY
      IVY.COST = random(100000) / 100.0;
      IVY.SELL_PRICE = random(100000) / 100.0;
      IVY.MARK_UP = static_cast<int16_t>(random(200));
      ASSERT_EQ(ADD(IVY_FILE), 0);
    }
    for (int i = 1; i <= invoices; ++i) {
      clear_dictionary();
      INV.INVOICE_NO = 1000 + i;
      ASSERT_EQ(ADD(INV_FILE), 0);
      INV.CUSTOMER_NO = static_cast<int32_t>(1 + random(customers));
      INV.INVOICE_DATE = static_cast<int32_t>(82000 + random(3000));
      INV.COMMENT = i % 7 ? "" : "Net 30";
      INV.TAX_RATE = i % 2 ? 19.0 : 0.0;
      ASSERT_EQ(PUT(INV_FILE), 0);
      for (uint32_t l = 0, lines = 1 + random(4); l < lines; ++l) {
        clear_dictionary();
        ITM.INVOICE_NO = 1000 + i;
        ITM.ITEM_NO = static_cast<int32_t>(10 * (1 + random(items)));
        ITM.QUANTITY = static_cast<int16_t>(1 + random(20));
        ITM.SOLD_FOR = static_cast<int32_t>(random(10000));
        ITM.EXTENDED = random(1000000) / 100.0;
        ASSERT_EQ(ADD(ITM_FILE), 0);
      }
      // Now and then an invoice goes with its lines, and the next ones take its slots.
      if (i % 97 == 0) delete_invoice(1000 + i - 5);
    }
    // And some that nothing takes again.
    for (int i = 3; i <= invoices; i += 150) delete_invoice(1000 + i);
    // Customers and stock items that nothing names are deleted as the browses delete them.
    for (int i = 1; i <= 12; ++i) {
      clear_dictionary();
      CUS.CUSTOMER_NO = customers + i;
      CUS.NAME = "Gone " + std::to_string(i);
      ASSERT_EQ(ADD(CUS_FILE), 0);
      IVY.ITEM_NO = (items + i) * 10;
      IVY.DESCRIPTION = "Gone";
      ASSERT_EQ(ADD(IVY_FILE), 0);
    }
    for (int i = 1; i <= 12; i += 2) {
      CUS.CUSTOMER_NO = customers + i;
      ASSERT_EQ(GET(CUS_CUSNOKEY), 0);
      ASSERT_EQ(DELETE(CUS_FILE), 0);
      IVY.ITEM_NO = (items + i) * 10;
      ASSERT_EQ(GET(IVY_ITEMKEY), 0);
      ASSERT_EQ(DELETE(IVY_FILE), 0);
    }
    for (int s = 1; s <= 3; ++s) {
      clear_dictionary();
      FLAG_HEADER.SYS_ID = s;
      FLAG_HEADER.LAST_UPD = 82500 + s;
      FLAG_HEADER.USE_FILE = s == 2 ? "IVY" : "CUS";
      FLAG_HEADER.DESC = "Set " + std::to_string(s);
      ASSERT_EQ(ADD(FLAG_HEADER_FILE), 0);
      for (int m = 1; m <= 4; ++m) {
        clear_dictionary();
        FLAG_ITEMS.FGH_SYS_ID = s;
        FLAG_ITEMS.Long_ = m * s;
        ASSERT_EQ(ADD(FLAG_ITEMS_FILE), 0);
      }
    }
    close_all();
  }
  void delete_invoice(int32_t number) {
    INV.INVOICE_NO = number;
    if (GET(INV_INVNOKEY) != 0) return;  // gone already
    ITM.INVOICE_NO = number;
    while (GET(ITM_ITMINVKEY) == 0) ASSERT_EQ(DELETE(ITM_FILE), 0);
    ASSERT_EQ(DELETE(INV_FILE), 0);
  }

  // Every data file of `b` is that of `a` byte for byte; so are the key files unless
  // `data_only`, where every key walks the same records in the same order instead.
  void expect_same(const std::string& a, const std::string& b, bool data_only) {
    for (const auto& [file, names] : kStoredFiles) {
      for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const bool is_data = name.ends_with(".DAT");
        ASSERT_TRUE(std::filesystem::exists(b + "/" + name));
        if (data_only && !is_data) continue;
        int code = -1;
        shell("cmp -s '" + a + "/" + name + "' '" + b + "/" + name + "'", &code);
        EXPECT_EQ(code, 0) << "differs: " << shell("cmp -l '" + a + "/" + name + "' '" + b + "/" + name + "' | head -5");
      }
      if (!data_only) continue;
      FileDescriptor* f = find_file(file);
      ASSERT_NE(f, nullptr);
      for (KeyDescriptor* k : f->keys()) {
        std::vector<std::string> key = {"dump", file, "--key", std::string(k->name_text())};
        std::vector<std::string> in_a = {"-C", a}, in_b = {"-C", b};
        in_a.insert(in_a.end(), key.begin(), key.end());
        in_b.insert(in_b.end(), key.begin(), key.end());
        ToolResult x = run(in_a), y = run(in_b);
        ASSERT_EQ(x.code, 0) << x.err;
        EXPECT_EQ(x.out, y.out) << k->name_text();
      }
    }
  }

  PgTestServer* server_ = nullptr;
  std::string database_;
  pgsql::PgSession session_;
};

TEST_F(DatabaseCopyTest, ADirectoryCopiedIntoTheDatabaseAndBackIsTheSameByteForByte) {
  if (IsSkipped()) return;
  const bool full = std::getenv("TOLVECA_FULL_COPY") != nullptr;
  const int invoices = full ? 100000 : 3000;
  make_directory(invoices);
  const DataHeader inv = header("INV.DAT");
  ASSERT_GT(inv.deleted, 0u);
  ASSERT_GT(header("ITM.DAT").deleted, 0u);
  const std::string kept = std::to_string(inv.records - inv.deleted);
  const auto started = std::chrono::steady_clock::now();
  ToolResult in = run({"copy", "--to", connection()});
  const auto copied_in = std::chrono::steady_clock::now();
  ASSERT_EQ(in.code, 0) << in.err << in.out;
  EXPECT_TRUE(contains(in.out, "INV: " + kept + " records copied into the database")) << in.out;
  // The tables as other programs see them: every invoice, and the numbers the next ADD takes.
  EXPECT_EQ(column("SELECT count(*) FROM inv"), kept);
  EXPECT_EQ(column("SELECT records FROM tolveca_tables WHERE table_name = 'itm'"),
            std::to_string(header("ITM.DAT").records));
  EXPECT_EQ(column("SELECT cardinality(deleted_chain) FROM tolveca_tables WHERE table_name = 'itm'"),
            std::to_string(header("ITM.DAT").deleted));
  std::filesystem::create_directory(dir_ + "/back");
  ToolResult out = run({"-C", dir_ + "/back", "copy", "--from", connection()});
  const auto copied_out = std::chrono::steady_clock::now();
  ASSERT_EQ(out.code, 0) << out.err << out.out;
  if (full) {
    using seconds = std::chrono::duration<double>;
    std::printf("copy --to %.1f s, copy --from %.1f s\n", seconds(copied_in - started).count(),
                seconds(copied_out - copied_in).count());
  }
  // The data files are the same to the byte; the keys, grown by ADD and DELETE in the original,
  // are built anew: the same entries in the same order.
  expect_same(dir_, dir_ + "/back", /*data_only=*/true);
  ToolResult check = run({"-C", dir_ + "/back", "check", "--all"});
  EXPECT_EQ(check.code, 0) << check.out << check.err;

  // A directory whose keys were built (build, or the key repair) comes back whole, key files too.
  for (const auto& [file, names] : kStoredFiles) ASSERT_EQ(run({"build", file}).code, 0) << file;
  ASSERT_EQ(run({"copy", "--to", connection(), "--force"}).code, 0);
  ToolResult again = run({"-C", dir_ + "/back", "copy", "--from", connection(), "--force"});
  ASSERT_EQ(again.code, 0) << again.err;
  expect_same(dir_, dir_ + "/back", /*data_only=*/false);
}

TEST_F(DatabaseCopyTest, ATableChangedInTheDatabaseComesBackWithItsChangesAndItsNumbers) {
  if (IsSkipped()) return;
  add_customers({{1, "Able"}, {2, "Baker"}, {3, "Carter"}, {4, "Dyer"}});
  delete_customers({2});
  ASSERT_EQ(run({"copy", "--to", connection()}).code, 0);
  // Another program changes a row; the next ADD takes the deleted number 2 again, as the record
  // file would have.
  ASSERT_TRUE(session_.run("UPDATE cus SET city = 'Leeds', row_version = row_version + 1 WHERE customer_no = 3").ok);
  write("more.csv", "CUSTOMER_NO,NAME\n5,Evans\n");
  ToolResult added = run({"--database", connection(), "import", "CUS", dir_ + "/more.csv"});
  ASSERT_EQ(added.code, 0) << added.err;
  EXPECT_EQ(column("SELECT record_number FROM cus WHERE customer_no = 5"), "2");
  std::filesystem::create_directory(dir_ + "/back");
  ToolResult out = run({"-C", dir_ + "/back", "copy", "--from", connection()});
  ASSERT_EQ(out.code, 0) << out.err;
  EXPECT_TRUE(contains(out.out, "CUS: 4 records copied into the directory, 0 deleted (the table changed")) << out.out;
  ToolResult dump = run({"-C", dir_ + "/back", "dump", "CUS", "--format", "json"});
  ASSERT_EQ(dump.code, 0) << dump.err;
  EXPECT_TRUE(contains(dump.out, "\"CUS:CITY\": \"Leeds\"")) << dump.out;
  // Record order is record-number order: Evans took number 2.
  EXPECT_LT(dump.out.find("Able"), dump.out.find("Evans"));
  EXPECT_LT(dump.out.find("Evans"), dump.out.find("Carter"));
  EXPECT_EQ(run({"-C", dir_ + "/back", "check", "CUS"}).code, 0);
  // The changed row keeps the history bit of a changed record (status 0x05), the others 0x01.
  std::string cus = read(dir_ + "/back/CUS.DAT");
  const DataHeader h = header(dir_ + "/back/CUS.DAT");
  EXPECT_EQ(cus[h.first_record + 2 * h.record_size], '\x05');
  EXPECT_EQ(cus[h.first_record + 0 * h.record_size], '\x01');
}

TEST_F(DatabaseCopyTest, DumpImportAndCheckWorkOnTheTables) {
  if (IsSkipped()) return;
  add_customers({{1, "Able"}, {2, "Baker"}, {3, "Carter"}});
  delete_customers({2});
  ASSERT_EQ(run({"copy", "--to", connection()}).code, 0);
  ToolResult files = run({"dump", "CUS"}), table = run({"--database", connection(), "dump", "CUS"});
  ASSERT_EQ(table.code, 0) << table.err;
  EXPECT_EQ(files.out, table.out);
  ToolResult by_name = run({"--database", connection(), "dump", "CUS", "--key", "CUSNAMEKEY", "--format", "json"});
  ASSERT_EQ(by_name.code, 0) << by_name.err;
  EXPECT_LT(by_name.out.find("Able"), by_name.out.find("Carter"));
  // import adds row by row; a duplicate number is refused as on the files.
  write("more.csv", "CUSTOMER_NO,NAME\n7,Grey\n3,Again\n");
  ToolResult added = run({"--database", connection(), "import", "CUS", dir_ + "/more.csv"});
  EXPECT_EQ(added.code, 3) << added.err;
  EXPECT_TRUE(contains(added.err, "line 3: error 40")) << added.err;
  EXPECT_EQ(column("SELECT name FROM cus WHERE customer_no = 7"), "Grey");
  ToolResult ok = run({"--database", connection(), "check", "--all"});
  EXPECT_EQ(ok.code, 0) << ok.out << ok.err;
  EXPECT_TRUE(contains(ok.out, "CUS: 3 records, 0 deleted, 2 keys: ok (database)")) << ok.out;
  EXPECT_TRUE(contains(ok.out, "INV: not present")) << ok.out;
  // A row changed by another program without its key column, and a chain that names a live row.
  ASSERT_TRUE(session_.run("UPDATE cus SET name = 'Zed' WHERE customer_no = 7").ok);
  ASSERT_TRUE(session_.run("UPDATE tolveca_tables SET deleted_chain = '{2,1}' WHERE table_name = 'cus'").ok);
  ToolResult bad = run({"--database", connection(), "check", "CUS"});
  EXPECT_EQ(bad.code, 3) << bad.out << bad.err;
  EXPECT_TRUE(contains(bad.out, "CUS: record 2: its column CUS:CUSNAMEKEY does not match its fields")) << bad.out;
  EXPECT_TRUE(contains(bad.out, "CUS: record 1 is on the deleted chain")) << bad.out;
}

TEST_F(DatabaseCopyTest, RefusesPasswordsOnTheCommandLineAndReplacesOnlyWithForce) {
  if (IsSkipped()) return;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"copy", "--to", connection() + " password=secret"},
        std::vector<std::string>{"--database", "postgresql://tolveca:secret@localhost/x", "dump", "CUS"}}) {
    ToolResult r = run(args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "~/.pgpass")) << r.err;
    EXPECT_FALSE(contains(r.err, "secret")) << r.err;
  }
  ToolResult gone = run({"--database", "host=127.0.0.1 port=1 connect_timeout=5 dbname=nothere", "dump", "CUS"});
  EXPECT_EQ(gone.code, 2) << gone.err;
  EXPECT_TRUE(contains(gone.err, "cannot reach the database server (host=127.0.0.1 port=1 dbname=nothere)")) << gone.err;
  EXPECT_EQ(run({"--database", connection(), "pack", "CUS"}).code, 1);

  add_customers({{1, "Able"}});
  ASSERT_EQ(run({"copy", "--to", connection()}).code, 0);
  ToolResult twice = run({"copy", "--to", connection()});
  EXPECT_EQ(twice.code, 2);
  EXPECT_TRUE(contains(twice.err, "the database has the table CUS already: --force replaces its tables")) << twice.err;
  ToolResult over = run({"copy", "--from", connection()});
  EXPECT_EQ(over.code, 2);
  EXPECT_TRUE(contains(over.err, "--force replaces its files")) << over.err;
  EXPECT_EQ(run({"copy", "--from", connection(), "--force"}).code, 0);
}

// The README's psql query of sales per customer, run on the tables as the copy makes them.
TEST_F(DatabaseCopyTest, TheReadmeSalesPerCustomerQueryGivesExactSums) {
  if (IsSkipped()) return;
  const std::string readme = read(TOLVECA_SOURCE_DIR "/README.md");
  const std::string begin = "<!-- begin: sales per customer in the database -->";
  const std::string end = "<!-- end: sales per customer in the database -->";
  size_t b = readme.find(begin), e = readme.find(end);
  ASSERT_TRUE(b != std::string::npos && e != std::string::npos && b < e);
  const std::string example = readme.substr(b, e - b);
  size_t q = example.find("-c \"");
  ASSERT_NE(q, std::string::npos) << example;
  size_t close = example.find('"', q + 4);
  ASSERT_NE(close, std::string::npos);
  const std::string sql = example.substr(q + 4, close - q - 4);
  write("cus.csv", "CUSTOMER_NO,NAME\n1,Able Tools\n2,Zenith Supply\n3,Nobody Bought\n");
  write("inv.csv", "INVOICE_NO,CUSTOMER_NO,INVOICE_DATE\n1,1,2027-01-02\n2,2,2027-01-03\n3,1,2027-01-04\n4,0,\n");
  write("itm.csv", "INVOICE_NO,ITEM_NO,QUANTITY,EXTENDED\n1,1,1,0.10\n1,2,1,0.20\n2,1,1,1234567.89\n3,1,1,0.70\n4,1,1,5.00\n");
  for (const char* f : {"CUS", "INV", "ITM"}) {
    std::string csv = std::string(f) + ".csv";
    for (char& c : csv) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ToolResult r = run({"import", f, dir_ + "/" + csv, "--create"});
    ASSERT_EQ(r.code, 0) << f << r.err;
  }
  ASSERT_EQ(run({"copy", "--to", connection()}).code, 0);
  pgsql::PgResult r = session_.run(sql);
  ASSERT_TRUE(r.ok) << r.error << "\n" << sql;
  std::vector<std::string> got;
  for (const auto& row : r.rows) {
    std::string line;
    for (const auto& v : row) line += (line.empty() ? "" : "|") + v.value_or("NULL");
    got.push_back(line);
  }
  // Exact decimal sums, largest first; an invoice without a customer is a row of its own.
  EXPECT_EQ(got, (std::vector<std::string>{"2|Zenith Supply|1|1234567.89", "0|NULL|1|5.00", "1|Able Tools|2|1.00"}));
}

}  // namespace
}  // namespace tolveca::testing
