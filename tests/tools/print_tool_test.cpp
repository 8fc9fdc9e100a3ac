// tolveca-print on invoices on file: each PDF read back with pdftotext and pdfinfo and compared
// with the records, the selection of invoices, the plain text, the tax stored, and the failures a
// script must be able to tell apart; the same invoices from the tables of a database.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <fstream>

#include "app/dictionary/dictionary.h"
#include "engine/statements.h"
#include "tests/support/command.h"
#include "tests/support/pg_server.h"
#include "tests/tools/tool_fixture.h"
#include "values/dates.h"
#include "values/money.h"
#include "values/descriptor.h"

namespace tolveca::testing {
namespace {

class PrintToolTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    if (run_command({"pdftotext", "-v"}).code != 0) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    tool_ = TOLVECA_BINARY_DIR "/tolveca-print";
    for (FileDescriptor* f : {&CUS_FILE, &INV_FILE, &ITM_FILE, &IVY_FILE}) {
      ASSERT_EQ(CREATE(*f), 0);
      ASSERT_EQ(OPEN(*f, 0x22), 0);
    }
    write("TOLVECA.INI",
          "VNTSTOP=OFF\n[Invoicing]\nCompany=Quayside Tools Ltd\nAddress=12 Quay Street\n"
          "TaxNumber=VAT No. GB 123\nFooter=Payment within 30 days\n");
  }

  // Adds a record: the buffer cleared, then filled by `fill`.
  template <class Record, class Fill>
  static void add(Record& buffer, std::span<const uint8_t> declaration, Fill fill) {
    clear(&buffer, declaration, 0);
    fill(buffer);
    ASSERT_EQ(ADD(file_of(buffer)), 0);
  }
  void customer(int32_t no, const std::string& name, const std::string& city = "") {
    add(CUS, decl::CUS, [&](CusRecord& c) { c.CUSTOMER_NO = no, c.NAME = name, c.CITY = city; });
  }
  void stock(int32_t no, const std::string& desc, int64_t price_cents) {
    add(IVY, decl::IVY, [&](IvyRecord& s) { s.ITEM_NO = no, s.DESCRIPTION = desc, set_units(s.SELL_PRICE, price_cents); });
  }
  void reprice(int32_t no, int64_t price_cents) {
    IVY.ITEM_NO = no;
    ASSERT_EQ(GET(IVY_ITEMKEY), 0);
    set_units(IVY.SELL_PRICE, price_cents);
    ASSERT_EQ(PUT(IVY_FILE), 0);
  }
  void invoice(int32_t no, int32_t customer_no, int32_t date, int32_t rate_hundredths = 0) {
    add(INV, decl::INV, [&](InvRecord& i) {
      i.INVOICE_NO = no, i.CUSTOMER_NO = customer_no, i.INVOICE_DATE = date, set_units(i.TAX_RATE, rate_hundredths);
    });
  }
  // A line as the line-item form stores it: the extended amount from the price it was sold at
  // (the stock price for SOLD_FOR 0), quantity × price less quantity × price × discount, stored
  // into the DECIMAL rounded half up.
  void item(int32_t invoice_no, int32_t stock_no, int16_t qty, double discount, int32_t sold_for_cents) {
    double price = sold_for_cents / 100.0;
    if (sold_for_cents == 0) {
      IVY.ITEM_NO = stock_no;
      ASSERT_EQ(GET(IVY_ITEMKEY), 0);
      price = IVY.SELL_PRICE.value();
    }
    add(ITM, decl::ITM, [&](ItmRecord& l) {
      l.INVOICE_NO = invoice_no, l.ITEM_NO = stock_no, l.QUANTITY = qty, l.DISCOUNT = discount;
      l.SOLD_FOR = sold_for_cents;
      l.EXTENDED = discount == 0 ? qty * price : qty * price - qty * price * discount;
    });
  }
  // The INV record of an invoice as stored.
  InvRecord stored(int32_t no) {
    if (OPEN(INV_FILE, 0x40) != 0) ADD_FAILURE() << "INV";
    clear(&INV, decl::INV, 0);
    INV.INVOICE_NO = no;
    EXPECT_EQ(GET(INV_INVNOKEY), 0);
    InvRecord r = INV;
    CLOSE(INV_FILE);
    return r;
  }
  std::string pdf(int32_t no) { return pdf_text(dir_ + "/invoices/" + std::to_string(no) + ".pdf"); }
};

bool has(const std::string& text, const std::string& want) { return text.find(want) != std::string::npos; }

TEST_F(PrintToolTest, TheExamplesPrintTheirExactTotals) {
  customer(1, "Acme Corp", "Springfield");
  stock(101, "Widget", 150);
  stock(102, "Gasket", 250);
  stock(103, "Pump", 10000);
  invoice(1001, 1, day_number(2026, 3, 9));
  item(1001, 101, 1, 0, 150);
  item(1001, 101, 1, 0, 150);
  invoice(1002, 1, day_number(2026, 3, 10));
  item(1002, 102, 3, 0.10, 250);
  invoice(1003, 1, day_number(2026, 3, 11));
  item(1003, 103, 1, 0.99, 10000);
  ToolResult r = run({"1001-1003"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Invoice 1001 written to invoices/1001.pdf\nInvoice 1002 written to invoices/1002.pdf\n"
            "Invoice 1003 written to invoices/1003.pdf\n");
  std::string a = pdf(1001), b = pdf(1002), c = pdf(1003);
  EXPECT_EQ(std::count(a.begin(), a.end(), '\n') > 0, true);
  EXPECT_TRUE(has(a, "\n101 Widget 1 1.50 1.50\n101 Widget 1 1.50 1.50\n")) << a;
  EXPECT_TRUE(has(a, "Total 3.00")) << a;  // not the whole-number subtotal 2
  EXPECT_TRUE(has(b, "\n102 Gasket 3 2.50 10% 6.75\n")) << b;
  EXPECT_TRUE(has(b, "Total 6.75")) << b;
  EXPECT_TRUE(has(c, "\n103 Pump 1 100.00 99% 1.00\n")) << c;
  EXPECT_TRUE(has(c, "Total 1.00")) << c;
  for (const std::string* t : {&a, &b, &c}) {
    EXPECT_TRUE(has(*t, "Quayside Tools Ltd")) << *t;
    EXPECT_TRUE(has(*t, "Acme Corp\nSpringfield\n")) << *t;
    EXPECT_TRUE(has(*t, "Payment within 30 days")) << *t;
  }
  EXPECT_TRUE(has(a, "Date: March 9, 2026")) << a;
  EXPECT_TRUE(has(c, "Invoice No. 1003")) << c;
}

TEST_F(PrintToolTest, TaxAtTheInvoicesRateIsRoundedHalfUpAndStored) {
  customer(1, "Acme Corp");
  stock(101, "Widget", 250);
  invoice(1005, 1, day_number(2026, 1, 5), 1900);  // 19 %
  item(1005, 101, 1, 0, 250);                       // 2.50 × 19 % = 0.475 → 0.48
  invoice(1006, 1, day_number(2026, 1, 6), 0);
  item(1006, 101, 1, 0, 250);
  ToolResult r = run({"1005-1006"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string t = pdf(1005);
  EXPECT_TRUE(has(t, "Net 2.50\nTax 19% 0.48\nTotal 2.98")) << t;
  EXPECT_FALSE(has(pdf(1006), "Tax"));
  EXPECT_EQ(stored(1005).TAX_AMOUNT, 48);
  EXPECT_EQ(stored(1006).TAX_AMOUNT, 0);
  EXPECT_EQ(units(stored(1005).TAX_RATE), 1900);  // the rate stays the invoice's own
}

TEST_F(PrintToolTest, TheSoldPriceIsPrintedAfterTheStockPriceChanged) {
  customer(1, "Acme Corp");
  stock(101, "Widget", 1344);
  stock(102, "Old line", 500);
  invoice(1007, 1, day_number(2026, 2, 1));
  item(1007, 101, 2, 0, 1344);  // sold at 13.44
  item(1007, 102, 1, 0, 0);     // stored before prices were kept: the stock price
  reprice(101, 1599);
  reprice(102, 700);
  ToolResult r = run({"1007"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string t = pdf(1007);
  EXPECT_TRUE(has(t, "\n101 Widget 2 13.44 26.88\n")) << t;
  EXPECT_FALSE(has(t, "15.99")) << t;
  EXPECT_TRUE(has(t, "\n102 Old line 1 7.00 5.00\n")) << t;  // its amount is what was stored
  EXPECT_TRUE(has(t, "Total 31.88")) << t;
}

TEST_F(PrintToolTest, FortyLinesGoOverPagesWithEveryLineOnce) {
  customer(1, "Acme Corp");
  for (int i = 1; i <= 40; ++i) stock(100 + i, "Part " + std::to_string(i), 100 + i);
  invoice(1010, 1, day_number(2026, 4, 1));
  for (int i = 1; i <= 40; ++i) item(1010, 100 + i, static_cast<int16_t>(i), 0, 100 + i);
  ToolResult r = run({"1010"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string path = dir_ + "/invoices/1010.pdf";
  int pages = std::atoi(pdf_info(path, "Pages").c_str());
  EXPECT_GE(pages, 2);
  std::string t = pdf_text(path);
  int64_t total = 0;
  for (int i = 1; i <= 40; ++i) {
    int64_t amount = int64_t{i} * (100 + i);
    total += amount;
    char row[96];
    std::snprintf(row, sizeof row, "\n%d Part %d %d %d.%02d %lld.%02lld\n", 100 + i, i, i, (100 + i) / 100, (100 + i) % 100,
                  static_cast<long long>(amount / 100), static_cast<long long>(amount % 100));
    size_t at = t.find(row);
    EXPECT_NE(at, std::string::npos) << row;
    if (at != std::string::npos) {
      EXPECT_EQ(t.find(row, at + 1), std::string::npos) << row;
    }
  }
  size_t heads = 0;
  for (size_t at = t.find("Stock No. Description Qty Price Disc. Amount"); at != std::string::npos;
       at = t.find("Stock No. Description Qty Price Disc. Amount", at + 1))
    ++heads;
  EXPECT_EQ(heads, static_cast<size_t>(pages));
  EXPECT_TRUE(has(t, "Page " + std::to_string(pages) + " of " + std::to_string(pages)));
  EXPECT_EQ(total, 104140);  // 100 × (1 + … + 40) + (1² + … + 40²)
  EXPECT_TRUE(has(t, "Total 1,041.40")) << t;
}

TEST_F(PrintToolTest, BlankOrMissingCustomerAndTheLongestDescription) {
  customer(2, "");  // every field blank
  stock(101, "WWWWWWWWWWWWWWWWWWWW", 9999999);
  invoice(1020, 2, 0);
  item(1020, 101, 1, 0, 9999999);
  invoice(1021, 99, day_number(2026, 5, 1));  // no such customer
  ToolResult r = run({"1020-1021"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string t = pdf(1020);
  EXPECT_TRUE(has(t, "\n101 WWWWWWWWWWWWWWWWWWWW 1 99,999.99 99,999.99\n")) << t;
  EXPECT_TRUE(has(t, "Bill to:")) << t;
  EXPECT_FALSE(has(t, "Date:")) << t;
  std::string u = pdf(1021);
  EXPECT_TRUE(has(u, "Bill to:")) << u;
  EXPECT_TRUE(has(u, "Total 0.00")) << u;
}

TEST_F(PrintToolTest, InvoicesOfADateRangeAndPlainText) {
  customer(1, "Acme Corp");
  stock(101, "Widget", 150);
  invoice(1030, 1, day_number(2026, 6, 1));
  item(1030, 101, 1, 0, 150);
  invoice(1031, 1, day_number(2026, 6, 15));
  item(1031, 101, 2, 0, 150);
  invoice(1032, 1, day_number(2026, 7, 1));
  ToolResult r = run({"--dates", "2026-06-01", "2026-06-30", "--text"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Invoice No. 1030")) << r.out;
  EXPECT_TRUE(has(r.out, "\fQuayside Tools Ltd")) << r.out;
  EXPECT_TRUE(has(r.out, "Invoice No. 1031")) << r.out;
  EXPECT_FALSE(has(r.out, "Invoice No. 1032")) << r.out;
  EXPECT_TRUE(has(r.out, "Date: June 15, 2026")) << r.out;
  EXPECT_FALSE(exists("invoices"));

  r = run({"--dates", "2026-07-01", "2026-07-01", "--dir", "out"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Invoice 1032 written to out/1032.pdf\n");
  EXPECT_TRUE(has(pdf_text(dir_ + "/out/1032.pdf"), "Invoice No. 1032"));
}

TEST_F(PrintToolTest, FailuresAreToldApartByTheirExitCodes) {
  customer(1, "Acme Corp");
  invoice(1040, 1, day_number(2026, 1, 1));
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{}, 1, "name the invoices"},
      {{"12x"}, 1, "'12x' is no invoice number or range"},
      {{"9-1"}, 1, "the first number is above the last"},
      {{"1040", "--text", "--pdf"}, 1, "give one of"},
      {{"--dates", "2026-13-01", "2026-12-31"}, 1, "YYYY-MM-DD"},
      {{"1040", "--printer", "a/b"}, 1, "\"a/b\" is no print queue name"},
      {{"1041"}, 3, "no invoice numbered 1041"},
      {{"2000-3000"}, 3, "no invoice numbered in that range"},
      {{"1040", "--ini", "MISSING.INI"}, 1, "the settings file 'MISSING.INI' cannot be read"},
  };
  for (const Case& c : cases) {
    ToolResult r = run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_TRUE(has(r.err, c.err)) << r.err;
  }
  write("BAD.INI", "[Invoicing]\nTaxRate=abc\nPaper=A5\nColour=red\n");
  ToolResult r = run({"1040", "--ini", "BAD.INI"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.err, "TaxRate=abc: not a rate in per cent")) << r.err;
  EXPECT_TRUE(has(r.err, "Paper=A5: not a paper size (A4 or Letter)")) << r.err;
  EXPECT_TRUE(has(r.err, "Colour=red: no such setting in [Invoicing]")) << r.err;

  // Lines that cannot be read (ITM cut short within its last record, which OPEN reports as needing
  // the key repair) are an engine error on every path, the PDF and the printer among them, and
  // nothing goes out.
  for (FileDescriptor* f : {&INV_FILE, &ITM_FILE, &IVY_FILE}) ASSERT_EQ(OPEN(*f, 0x22), 0);
  stock(101, "Widget", 250);
  item(1040, 101, 1, 0, 250);
  item(1040, 101, 2, 0, 250);
  close_all();
  std::filesystem::resize_file(dir_ + "/ITM.DAT", std::filesystem::file_size(dir_ + "/ITM.DAT") - 20);
  env_ = {{"CUPS_SERVER", dir_ + "/no-such-cups.sock"}};
  for (std::vector<std::string> args : {std::vector<std::string>{"1040"}, {"1040", "--printer", "office"},
                                        {"1040", "--text"}}) {
    r = run(args);
    EXPECT_EQ(r.code, 2) << args.back() << ": " << r.err;
    EXPECT_TRUE(has(r.err, "ITM: error 46: Key File Must Be Rebuilt")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/invoices/1040.pdf"));
    if (args.back() == "--text") {
      EXPECT_EQ(r.out, "");
    }
  }
  env_.clear();

  std::filesystem::remove(dir_ + "/ITM.DAT");
  r = run({"1040"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(has(r.err, "ITM: error 2: File Not Found")) << r.err;
}

// On a database: the invoices of its tables print as those of the files do, by the program's own
// setting (DATABASE in the environment, Connection= in TOLVECA.INI) or by --database, and the tax
// goes into the table; a server that cannot be reached, and a password where ps shows it, end the
// tool with their exit codes and without the secret.
TEST_F(PrintToolTest, InvoicesOnADatabasePrintByTheProgramsSetting) {
#ifndef TOLVECA_PGSQL
  GTEST_SKIP() << "this build has no database driver";
#else
  PgTestServer server;
  if (!server.start()) GTEST_SKIP() << "no PostgreSQL server for the test: " << server.why();
  const std::string conn = server.socket_connection();
  const std::string data_tool = TOLVECA_BINARY_DIR "/tolveca-data";
  customer(1, "Acme Corp", "Springfield");
  stock(101, "Widget", 250);
  invoice(1005, 1, day_number(2026, 1, 5), 1900);  // 19 %
  item(1005, 101, 3, 0.10, 250);                    // 6.75, tax 1.2825 → 1.28
  close_all();
  CommandResult copied = run_command({data_tool, "-C", dir_, "copy", "--to", conn});
  ASSERT_EQ(copied.code, 0) << copied.err;
  // Nothing left of the record files: whatever prints comes from the tables.
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    const std::string ext = e.path().extension().string();
    if (ext == ".DAT" || ext.rfind(".K", 0) == 0) std::filesystem::remove(e.path());
  }
  const std::string ini = "VNTSTOP=OFF\n[Invoicing]\nCompany=Quayside Tools Ltd\n";
  write("TOLVECA.INI", ini);

  env_ = {{"DATABASE", conn}};
  ToolResult r = run({"1005"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Invoice 1005 written to invoices/1005.pdf\n");
  std::string t = pdf(1005);
  EXPECT_TRUE(has(t, "Quayside Tools Ltd")) << t;
  EXPECT_TRUE(has(t, "Acme Corp\nSpringfield\n")) << t;
  EXPECT_TRUE(has(t, "\n101 Widget 3 2.50 10% 6.75\n")) << t;
  EXPECT_TRUE(has(t, "Net 6.75\nTax 19% 1.28\nTotal 8.03")) << t;
  CommandResult inv = run_command({data_tool, "--database", conn, "dump", "--dates", "number", "INV"});
  EXPECT_TRUE(has(inv.out, "\n1005,1," + std::to_string(day_number(2026, 1, 5)) + ",0,19.00,128,")) << inv.out;
  env_.clear();

  // The settings file's section, and --database: the same invoice as text.
  write("TOLVECA.INI", ini + "[Database]\nConnection=" + conn + "\n");
  r = run({"1005", "--text"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Widget")) << r.out;
  write("TOLVECA.INI", ini);
  r = run({"--database", conn, "1005", "--text"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Widget")) << r.out;
  EXPECT_FALSE(exists("INV.DAT"));
  // Without the setting the tool is on the record files, which are gone.
  r = run({"1005", "--text"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(has(r.err, "error 2: File Not Found")) << r.err;

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{"--database", "host=127.0.0.1 port=1 dbname=x connect_timeout=5", "1005"}, 2,
       "tolveca-print: cannot reach the database server (host=127.0.0.1 port=1 dbname=x"},
      {{"--database", "host=127.0.0.1 port=1 password=Sesame42", "1005"}, 1, "holds a password"},
      {{"1005", "--database"}, 1, "--database needs a connection string"},
      {{"--database=", "1005"}, 1, "--database needs a connection string"},
  };
  for (const Case& c : cases) {
    r = run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_TRUE(has(r.err, c.err)) << r.err;
    EXPECT_FALSE(has(r.err, "Sesame42")) << r.err;
  }
#endif
}

TEST_F(PrintToolTest, WithNoPrintServiceThePrinterFailsReadably) {
  customer(1, "Acme Corp");
  invoice(1050, 1, day_number(2026, 1, 1));
  // A print service that is not there: lp cannot reach it.
  env_ = {{"CUPS_SERVER", dir_ + "/no-such-cups.sock"}};
  ToolResult r = run({"1050", "--printer", "office"});
  EXPECT_EQ(r.code, 4) << r.out << r.err;
  EXPECT_TRUE(has(r.err, "Invoice 1050: not printed: ")) << r.err;
  EXPECT_EQ(r.out, "");
  // Without lp at all.
  env_ = {{"PATH", dir_}};
  r = run({"1050", "--printer"});
  EXPECT_EQ(r.code, 4);
  EXPECT_TRUE(has(r.err, "Invoice 1050: no print service: the command lp is not installed")) << r.err;
}

TEST_F(PrintToolTest, AnInvoiceStillPrintsWhileTheProgramHoldsTheFiles) {
  customer(1, "Acme Corp");
  stock(101, "Widget", 250);
  invoice(1060, 1, day_number(2026, 1, 1), 1900);
  item(1060, 101, 1, 0, 250);
  keep_open_ = true;  // opened read/write deny-write, as the program holds them
  ToolResult r = run({"1060"});
  keep_open_ = false;
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "INV is in use by another program: INV:TAX_AMOUNT is not stored")) << r.err;
  EXPECT_TRUE(has(pdf(1060), "Tax 19% 0.48"));
  close_all();
  EXPECT_EQ(stored(1060).TAX_AMOUNT, 0);
}


// A print service of the test's own: cupsd in a directory of its own, listening on a socket there,
// with one queue "PDF" on the cups-pdf virtual printer. cups-pdf reads its settings only from
// /etc/cups, so the service runs in a mount namespace of its own in which the test's settings
// (output into the test's directory) are bound over that file; the machine's file is untouched.
class CupsService {
 public:
  explicit CupsService(std::string dir) : dir_(std::move(dir)) {}
  ~CupsService() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  std::string socket() const { return dir_ + "/cups.sock"; }
  std::string out() const { return dir_ + "/out"; }

  // Starts the service and adds the queue; false with `why` when it cannot.
  bool start(std::string* why) {
    const char* needed[] = {"/usr/sbin/cupsd", "/usr/sbin/lpadmin", "/usr/lib/cups/backend/cups-pdf",
                            "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd", "/etc/cups/cups-pdf.conf"};
    for (const char* n : needed)
      if (!std::filesystem::exists(n)) return *why = std::string(n) + " is not installed", false;
    if (geteuid() != 0) return *why = "the print service needs root to run its cups-pdf backend", false;
    for (const char* sub : {"root", "spool", "cache", "state", "log", "out", "tmp"})
      std::filesystem::create_directories(dir_ + "/" + sub);
    std::filesystem::permissions(dir_, std::filesystem::perms(0755));
    std::filesystem::permissions(dir_ + "/root", std::filesystem::perms(0755));
    std::filesystem::permissions(dir_ + "/tmp", std::filesystem::perms(01777));
    put("root/cupsd.conf", "Listen " + socket() +
                               "\nLogLevel info\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                               "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                               "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n"
                               "  </Limit>\n</Policy>\n");
    put("root/cups-files.conf", "ServerRoot " + dir_ + "/root\nRequestRoot " + dir_ + "/spool\nTempDir " + dir_ +
                                    "/tmp\nCacheDir " + dir_ + "/cache\nStateDir " + dir_ + "/state\nAccessLog " +
                                    dir_ + "/log/access_log\nErrorLog " + dir_ + "/log/error_log\nPageLog " + dir_ +
                                    "/log/page_log\nSandboxing Relaxed\nSystemGroup root\n");
    put("root/cups-pdf.conf", "Out " + out() + "\nAnonDirName " + out() + "\nLog " + dir_ + "/log\nGrp root\n");
    const std::string conf = dir_ + "/root/cupsd.conf", files = dir_ + "/root/cups-files.conf",
                      pdf_conf = dir_ + "/root/cups-pdf.conf", log = dir_ + "/log/cupsd.out";
    pid_ = fork();
    if (pid_ == 0) {
      if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount(pdf_conf.c_str(), "/etc/cups/cups-pdf.conf", nullptr, MS_BIND, nullptr) != 0)
        _exit(90);
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) dup2(fd, 1), dup2(fd, 2);
      execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
      _exit(91);
    }
    for (int i = 0; i < 100 && !std::filesystem::exists(socket()); ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return *why = WIFEXITED(status) && WEXITSTATUS(status) == 90
                          ? "no mount namespace for the print service (unshare or mount refused)"
                          : "cupsd ended at once: " + read_file(log),
               false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!std::filesystem::exists(socket())) return *why = "cupsd made no socket within 10 s", false;
    // The PDF reaches cups-pdf as PostScript; poppler's converter keeps its text as text (the
    // default one, Ghostscript's, turns it into outlines that no reader can read back).
    CommandResult r = admin({"lpadmin", "-p", "PDF", "-E", "-v", "cups-pdf:/", "-P",
                             "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd", "-o", "pdftops-renderer-default=pdftops"});
    if (r.code != 0) return *why = "lpadmin could not add the queue: " + r.err, false;
    return true;
  }
  std::string log() const { return read_file(dir_ + "/log/error_log"); }
  CommandResult admin(const std::vector<std::string>& argv) { return run_command(argv, {{"CUPS_SERVER", socket()}}); }

  // The PDF the virtual printer wrote, once the queue has finished its jobs (waited for up to
  // 60 s); empty when none came.
  std::string wait_for_output() {
    for (int i = 0; i < 600; ++i) {
      CommandResult active = admin({"lpstat", "-o", "PDF"});
      if (active.code == 0 && active.out.empty())
        for (const auto& e : std::filesystem::directory_iterator(out()))
          if (e.path().extension() == ".pdf") return e.path().string();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
  }

 private:
  void put(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }
  static std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
  pid_t pid_ = -1;
};

TEST_F(PrintToolTest, PrintsThroughARealPrintQueue) {
  customer(1, "Acme Corp", "Springfield");
  stock(101, "Widget", 150);
  stock(102, "Gasket", 250);
  invoice(1070, 1, day_number(2026, 8, 3), 1900);
  item(1070, 101, 2, 0, 150);
  item(1070, 102, 3, 0.10, 250);
  // The service's filters run as its own user: the way to its directory must be open to it.
  std::filesystem::permissions(dir_, std::filesystem::perms(0755));
  CupsService cups(dir_ + "/cups");
  std::string why;
  if (!cups.start(&why)) GTEST_SKIP() << "no print service could be started: " << why;
  env_ = {{"CUPS_SERVER", cups.socket()}};

  // No queue named and no default queue: a readable refusal, nothing printed.
  ToolResult r = run({"1070", "--printer"});
  EXPECT_EQ(r.code, 4) << r.out << r.err;
  EXPECT_TRUE(has(r.err, "Invoice 1070: not printed: lp: ")) << r.err;

  // The queue of the settings.
  write("TOLVECA.INI", "[Invoicing]\nCompany=Quayside Tools Ltd\nPrinter=PDF\n");
  r = run({"1070", "--printer"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Invoice 1070 sent to printer PDF\n");
  std::string printed = cups.wait_for_output();
  ASSERT_FALSE(printed.empty()) << "the virtual printer wrote nothing; the service's log:\n" << cups.log();
  std::string t = pdf_text(printed);
  for (const char* want : {"Quayside Tools Ltd", "Invoice No. 1070", "Date: August 3, 2026", "Acme Corp",
                           "\n101 Widget 2 1.50 3.00\n", "\n102 Gasket 3 2.50 10% 6.75\n", "Net 9.75",
                           "Tax 19% 1.85", "Total 11.60", "Page 1 of 1"})
    EXPECT_TRUE(has(t, want)) << want << " in\n" << t;
  EXPECT_EQ(stored(1070).TAX_AMOUNT, 185);
}

}  // namespace
}  // namespace tolveca::testing
