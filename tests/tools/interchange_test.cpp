// The data-file tool's data for other tools: dates and times as ISO 8601, the spreadsheet CSV
// forms (another delimiter, the decimal comma), the SQLite export with the README's report, and the
// round trips through each of them back to the same files.
#include <algorithm>
#include <cstdio>
#include <map>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/tool_fixture.h"

namespace tolveca::testing {
namespace {

// Drives the tolveca-data command as a user would and compares its output, exit codes and files
// with literal text or with files built a second way. Tests that need stored data call seed(),
// which imports one CSV per file into the test's directory; the round-trip tests then dump or
// export that data, import the result into a fresh subdirectory and hand both directories to
// expect_same_files(). Python's json, csv and sqlite3 modules serve as independent readers. The
// exit codes expected here are 0 for success, 1 for arguments that cannot be used, 2 for a file
// that cannot be used and 3 for rejected input.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The six files' seed rows: dates valid, absent and out of range, texts with the CSV's special
// characters and letters outside ASCII, negative and zero decimals.
const std::vector<std::pair<std::string, std::string>> kSeed = {
    {"CUS",
     "CUSTOMER_NO,NAME,ADDRESS1,ADDRESS2,CITY,STATE,ZIP,PHONE_NO,FIRST,LAST\n"
     "1,\"Müller, \"\"Hans\"\"\",Hauptstr. 1,\"two\nlines\",Köln,NW,50667,2211234,Hans,Müller\n"
     "2,Able Tools,1 Main St,,Boston,MA,2134,5551234,A,B\n"
     "3,Zenith; Supply,,,Springfield,IL,62701,0,,\n"},
    {"INV",
     "INVOICE_NO,CUSTOMER_NO,INVOICE_DATE,SUB_TOTAL,TAX_RATE,TAX_AMOUNT,COMMENT\n"
     "1001,1,2027-01-15,100,7.25,7,First\n"
     "1002,2,1801-01-01,0,0,0,\n"
     "1003,3,,5,19.00,1,no date\n"
     "1004,0,2099-12-31,0,0.5,0,last day\n"
     "1005,2,-1,0,0,0,a stored number that is no date\n"},
    {"ITM",
     "INVOICE_NO,ITEM_NO,QUANTITY,DISCOUNT,SOLD_FOR,EXTENDED\n"
     "1001,10,3,0.10,250,6.75\n"
     "1001,20,1,0,400,4.00\n"
     "1002,10,-2,0,250,-5.00\n"
     "1003,20,7,0.05,400,26.60\n"
     "1005,10,1,0,250,1234567.89\n"},
    {"IVY",
     "ITEM_NO,DESCRIPTION,COST,MARK_UP,SELL_PRICE,ONHAND\n"
     "10,Widget,1.25,100,2.50,40\n"
     "20,\"Gadget, large\",3.10,29,4.00,0\n"},
    {"FLAG_HEADER",
     "SYS_ID,LAST_UPD,USE_FILE,DESC\n"
     "1,2026-12-24,CUS,Christmas\n"
     "2,,IVY,undated\n"},
    {"FLAG_ITEMS", "FGH_SYS_ID,_Long,_Date\n1,1,0\n1,2,0\n2,10,0\n"},
};

// The stored name of each file.
const std::map<std::string, std::string> kStored = {{"CUS", "CUS"},
                                                    {"INV", "INV"},
                                                    {"ITM", "ITM"},
                                                    {"IVY", "IVY"},
                                                    {"FLAG_HEADER", "FLAG_HEA"},
                                                    {"FLAG_ITEMS", "FLAG_ITE"}};

// Adds the seed import and the file comparison to the tool fixture. The ASSERT macros in these
// helpers return from the helper alone, so the calling test carries on after such a failure, with
// the failure recorded.
class InterchangeTest : public ToolTest {
 protected:
  // Imports kSeed in its order. The CSV files are written into dir_ whatever `sub` is; they are
  // named by their full path because -C points the tool at the directory that receives the data
  // files.
  void seed(const std::string& sub = "") {
    for (const auto& [file, csv] : kSeed) {
      write(file + ".seed.csv", csv);
      ToolResult r = run({"-C", dir_ + "/" + sub, "import", file, dir_ + "/" + file + ".seed.csv", "--create"});
      ASSERT_EQ(r.code, 0) << file << r.err;
    }
  }
  // Every data and key file of `a` and `b` the same, byte for byte, but the time and date of the
  // last header write (header offsets 75 to 82) in the data files.
  void expect_same_files(const std::string& a, const std::string& b) {
    // Counts the files present on both sides. Two directories that both lack a file agree on its
    // absence, so without this count two empty directories would pass.
    size_t compared = 0;
    for (const auto& [file, stored] : kStored) {
      // Tries all three key extensions for each file, though only FLAG_ITEMS has three keys; the
      // other five have two, which gives 5 × 2 + 3 = 13 key files.
      for (const char* ext : {".DAT", ".K01", ".K02", ".K03"}) {
        const std::string name = stored + ext;
        // The error_code-free exists() throws on a file system error, but a plain absence is just
        // false. A file on one side only fails here and is then skipped, since there is nothing to
        // compare it with.
        const bool in_a = std::filesystem::exists(a + "/" + name), in_b = std::filesystem::exists(b + "/" + name);
        EXPECT_EQ(in_a, in_b) << name;
        if (!in_a || !in_b) continue;
        ++compared;
        std::string x = read(a + "/" + name), y = read(b + "/" + name);
        ASSERT_EQ(x.size(), y.size()) << name;
        if (std::string(ext) == ".DAT") {
          // The blanking below writes up to offset 82, so a shorter file must stop the helper
          // before the iterators run past the end.
          ASSERT_GE(x.size(), 85u);
          // std::fill stops before its end iterator: 75 to 83 clears the eight bytes 75 to 82.
          // Both copies are cleared, so that two imports made at different moments still compare
          // equal.
          std::fill(x.begin() + 75, x.begin() + 83, '\0');
          std::fill(y.begin() + 75, y.begin() + 83, '\0');
        }
        // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps the binary contents out of the
        // failure message.
        EXPECT_TRUE(x == y) << name << " differs between " << a << " and " << b;
      }
    }
    // Six data files and thirteen key files.
    EXPECT_EQ(compared, 19u);
  }
  // Makes one level of directory below dir_ and returns its full path, usable for -C as well as
  // for expect_same_files(). A directory that already exists is kept with its contents, so each
  // round trip needs a name of its own.
  std::string sub(const std::string& name) {
    std::filesystem::create_directory(dir_ + "/" + name);
    return dir_ + "/" + name;
  }
};

TEST_F(InterchangeTest, DatesDumpAsIsoAndComeBackInEitherForm) {
  seed();
  ToolResult r = run({"dump", "INV"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The seed has seven columns and the record nine: the two empty fields at the end are STATUS and
  // PAYMENT, which the import left blank.
  EXPECT_TRUE(contains(r.out, "\n1001,1,2027-01-15,100,7.25,7,First,,\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "\n1002,2,1801-01-01,")) << r.out;
  EXPECT_TRUE(contains(r.out, "\n1003,3,,5,19.00,")) << r.out;
  EXPECT_TRUE(contains(r.out, "\n1004,0,2099-12-31,")) << r.out;
  EXPECT_TRUE(contains(r.out, "\n1005,2,-1,")) << r.out;
  r = run({"dump", "FLAG_HEADER"});
  // The dump heads each column with the file's prefix, FGH here, while the seed names the fields
  // without it. The import takes both, as the round trips below rely on.
  EXPECT_EQ(r.out, "FGH:SYS_ID,FGH:LAST_UPD,FGH:USE_FILE,FGH:DESC\n1,2026-12-24,CUS,Christmas\n2,,IVY,undated\n");

  // --dates number: the day numbers as stored (December 31, 2099 is 109211; 0 is no date).
  r = run({"dump", "INV", "--dates", "number"});
  // 1801-01-01, the earliest date accepted, is day number 4.
  EXPECT_TRUE(contains(r.out, "\n1002,2,4,")) << r.out;
  EXPECT_TRUE(contains(r.out, "\n1003,3,0,")) << r.out;
  EXPECT_TRUE(contains(r.out, "\n1004,0,109211,")) << r.out;
  // _Date is never shown as a date by the program: a number either way.
  EXPECT_EQ(run({"dump", "FLAG_ITEMS"}).out, run({"dump", "FLAG_ITEMS", "--dates=number"}).out);

  // JSON: a date is a string, no date null, a number that is no date a number.
  r = run({"dump", "INV", "--format", "json"});
  EXPECT_TRUE(contains(r.out, "\"INV:INVOICE_DATE\": \"2027-01-15\"")) << r.out;
  EXPECT_TRUE(contains(r.out, "\"INV:INVOICE_DATE\": null")) << r.out;
  EXPECT_TRUE(contains(r.out, "\"INV:INVOICE_DATE\": -1")) << r.out;
  // json.load reads the whole output, so a fault anywhere in it fails the test, not only one in
  // the first record that is printed. The newline expected below comes from Python's print.
  const std::string parsed =
      shell("cd " + dir_ +
            " && " TOLVECA_BINARY_DIR
            "/tolveca-data dump INV --format json | "
            "python3 -c 'import json,sys; print(json.load(sys.stdin)[0][\"INV:INVOICE_DATE\"])'");
  EXPECT_EQ(parsed, "2027-01-15\n");
}

// Checks that a bad value costs its own row and no other, and that the message names the line, the
// field and the cause.
TEST_F(InterchangeTest, BadDatesAndDecimalSeparatorsAreRejectedByLineWithTheReason) {
  struct Case {
    const char* header;
    const char* value;
    // Matched as a part of the message, so some cases give only its beginning.
    const char* why;
  };
  const Case cases[] = {
      {"INVOICE_DATE", "01/15/2027", "'01/15/2027' not a date (dates are written 2027-01-15, or as day numbers)"},
      {"INVOICE_DATE", "2027-02-30", "'2027-02-30' no such date (dates run from 1801-01-01 to 2099-12-31)"},
      {"INVOICE_DATE", "1800-12-31", "'1800-12-31' no such date"},
      {"INVOICE_DATE", "2027-1-5", "'2027-1-5' not a date"},
      {"INVOICE_DATE", "tomorrow", "'tomorrow' not a date"},
      {"TAX_RATE", "\"7,25\"", "'7,25' not a number (a decimal comma needs --decimal-comma)"},
  };
  for (const Case& c : cases) {
    write("bad.csv", std::string("INVOICE_NO,") + c.header + "\n1,0\n2," + c.value + "\n");
    ToolResult r = run({"import", "INV", "bad.csv", "--create"});
    EXPECT_EQ(r.code, 3) << c.value;
    EXPECT_TRUE(contains(r.err, std::string("line 3: INV:") + c.header + ": " + c.why)) << r.err;
    // One newline means one message: the good row is not complained of and the bad one is reported
    // once.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "INV: 1 record added, 1 row rejected\n");
    // Removes the data file so that the record added in this round does not remain for the next
    // --create.
    std::filesystem::remove(dir_ + "/INV.DAT");
  }
  // With --decimal-comma the point is the wrong separator.
  write("bad.csv", "INVOICE_NO;TAX_RATE\n1;7.25\n");
  ToolResult r = run({"import", "INV", "bad.csv", "--create", "--delimiter", ";", "--decimal-comma"});
  EXPECT_EQ(r.code, 3);
  EXPECT_TRUE(
      contains(r.err, "line 2: INV:TAX_RATE: '7.25' not a number (with --decimal-comma the decimal separator is ',')"))
      << r.err;
  // A file separated by semicolons read without the switch says what to give.
  r = run({"import", "INV", "bad.csv"});
  EXPECT_EQ(r.code, 3);
  EXPECT_TRUE(
      contains(r.err, "line 1: no field 'INVOICE_NO;TAX_RATE' in INV (fields separated by ';'? give --delimiter)"))
      << r.err;
  // Option values that cannot be.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"dump", "INV", "--dates", "iso8601"},
                                             {"dump", "INV", "--delimiter", "ab"},
                                             {"dump", "INV", "--delimiter", "\""},
                                             {"dump", "INV", "--format", "json", "--decimal-comma"},
                                             {"import", "INV", "bad.csv", "--dates", "number"}}) {
    // The last case matters to the round trips below: --dates belongs to the dump, and the import
    // refuses it because it recognises both date forms from the value itself.
    EXPECT_EQ(run(args).code, 1) << args[2];
  }
}

TEST_F(InterchangeTest, AEuropeanSpreadsheetsCsvImports) {
  // Byte order mark, CR LF, semicolons, decimal commas, quoted separators and quotes, another column
  // order, UTF-8 names and an empty last line.
  write("sheet.csv",
        "\xEF\xBB\xBF"
        "SELL_PRICE;DESCRIPTION;ITEM_NO;COST\r\n"
        "\"2,50\";\"Größe; \"\"XL\"\"\";10;1,25\r\n"
        "4;Äpfel, rot;20;\"3,10\"\r\n"
        "\r\n");
  // Exit code 0 also covers the blank last line, which must not count as a row, and the byte order
  // mark, which must not become part of the name SELL_PRICE.
  ToolResult r = run({"import", "IVY", "sheet.csv", "--create", "--delimiter", ";", "--decimal-comma"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = run({"dump", "IVY", "--delimiter", ";", "--decimal-comma"});
  // The dump returns to the record's own field order. MARK_UP and ONHAND, missing from the sheet,
  // come out as 0, and the price 4 as 4,00. Only the text with a semicolon and quotes is quoted;
  // the comma in the other one is not a separator here.
  EXPECT_EQ(r.out,
            "IVY:ITEM_NO;IVY:DESCRIPTION;IVY:COST;IVY:MARK_UP;IVY:SELL_PRICE;IVY:ONHAND\n"
            "10;\"Größe; \"\"XL\"\"\";1,25;0;2,50;0\n"
            "20;Äpfel, rot;3,10;0;4,00;0\n");
  // The same file read by Python's csv module with the semicolon.
  write("out.csv", r.out);
  // Index 1 of the rows is the first record after the heading, and row[1] its description. The
  // doubled quotes must come back as single ones.
  EXPECT_EQ(shell("python3 -c 'import csv; print([row[1] for row in csv.reader(open(\"" + dir_ +
                  "/out.csv\", encoding=\"utf-8\"), delimiter=\";\")][1])'"),
            "Größe; \"XL\"\n");
}

// Takes the seed through CSV in four styles, each into an empty directory of its own. Because the
// files must match byte for byte, the order of the records has to survive as well as their values.
TEST_F(InterchangeTest, DumpAndImportGiveTheSameFilesInEveryForm) {
  seed();
  const std::vector<std::vector<std::string>> styles = {
      {}, {"--dates", "number"}, {"--delimiter", ";", "--decimal-comma"}, {"--delimiter", "tab", "--dates=number"}};
  int n = 0;
  for (const std::vector<std::string>& style : styles) {
    const std::string target = sub("again" + std::to_string(n++));
    for (const auto& [file, csv] : kSeed) {
      std::vector<std::string> dump = {"dump", file};
      dump.insert(dump.end(), style.begin(), style.end());
      ToolResult d = run(dump);
      ASSERT_EQ(d.code, 0) << d.err;
      write(file + ".csv", d.out);
      std::vector<std::string> import = {"-C", target, "import", file, dir_ + "/" + file + ".csv", "--create"};
      // Passes the delimiter and decimal switches on, since the import cannot read the text
      // without them, and drops the date switch with its value, which it would reject.
      for (const std::string& s : style)
        if (s != "--dates" && s != "number" && s != "--dates=number") import.push_back(s);
      ToolResult i = run(import);
      ASSERT_EQ(i.code, 0) << file << " " << i.err << d.out;
    }
    // Run once per style, after all six files are in: with any of them missing, the count of
    // nineteen would fail.
    expect_same_files(dir_, target);
  }
}

TEST_F(InterchangeTest, TheSqliteExportHoldsEveryValueAndReadsBackToTheSameFiles) {
  seed();
  ToolResult r = run({"export", "--sqlite", "report.db"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "INV: 5 rows in inv\n")) << r.out;

  // The column types chosen, the keys as indexes and the two views.
  const std::string schema = shell(
      "python3 -c 'import sqlite3,sys; db=sqlite3.connect(sys.argv[1]);"
      "print(\"|\".join(c[1]+\" \"+c[2] for c in db.execute(\"pragma table_info(inv)\")));"
      "print(\"|\".join(sorted(r[0] for r in db.execute(\"select name from sqlite_master where "
      "type=\\\"index\\\"\"))));"
      "print(\"|\".join(sorted(r[0] for r in db.execute(\"select name from sqlite_master where type=\\\"view\\\"\"))));"
      "print(db.execute(\"select typeof(invoice_date), typeof(tax_rate), typeof(comment) from inv where "
      "invoice_no=1001\").fetchone())' " +
      dir_ + "/report.db");
  // The thirteen indexes match the thirteen key files. TAX_RATE is NUMERIC, under which SQLite
  // keeps 7.25 as a real but turns 19.00 into the integer 19; the import below must therefore make
  // 19.00 of a plain 19.
  EXPECT_EQ(schema,
            "invoice_no INTEGER|customer_no INTEGER|invoice_date TEXT|sub_total INTEGER|tax_rate NUMERIC|"
            "tax_amount INTEGER|comment TEXT|status TEXT|payment TEXT\n"
            "cus_cusnamekey|cus_cusnokey|fgh_k_sys_id|fgh_k_use_file|fgi_k_fgh|fgi_k_long|fgi_k_long_date|"
            "inv_invcuskey|inv_invnokey|itm_itminvkey|itm_itmnokey|ivy_desckey|ivy_itemkey\n"
            "invoices_with_customers|line_items_with_stock\n"
            "('text', 'real', 'text')\n");

  // Every table read back with Python's sqlite3 module, written as CSV and imported: the same files.
  write("back.py",
        "import csv, sqlite3, sys\n"
        "db = sqlite3.connect(sys.argv[1])\n"
        "for table in sys.argv[3:]:\n"
        "    cur = db.execute('select * from \"%s\" order by rowid' % table)\n"
        "    with open('%s/%s.csv' % (sys.argv[2], table), 'w', newline='', encoding='utf-8') as f:\n"
        "        w = csv.writer(f)\n"
        "        w.writerow([d[0] for d in cur.description])\n"
        "        for row in cur:\n"
        "            w.writerow(['' if v is None else v for v in row])\n");
  // Starts as a failure, so the check below passes only if shell() has stored an exit status of 0.
  int code = -1;
  // The script takes the database, the output directory and then the table names. It reads by
  // rowid to keep the record order, and writes NULL, an absent date, as an empty field.
  shell("python3 " + dir_ + "/back.py " + dir_ + "/report.db " + dir_ + " cus inv itm ivy flag_header flag_items",
        &code);
  ASSERT_EQ(code, 0);
  const std::string target = sub("from-sql");
  for (const auto& [file, csv] : kSeed) {
    // The script named each CSV after its table, which is the file's name in lower case. The cast
    // to unsigned char is needed because tolower is undefined for negative values.
    std::string table = file;
    for (char& c : table)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ToolResult i = run({"-C", target, "import", file, dir_ + "/" + table + ".csv", "--create"});
    // On failure the CSV itself is added to the message, as it was made by the script and is not
    // among the literals here.
    ASSERT_EQ(i.code, 0) << file << i.err << read(table + ".csv");
  }
  expect_same_files(dir_, target);

  // An existing file that is no database is not replaced; a database is.
  write("notes.db", "my notes\n");
  r = run({"export", "--sqlite", "notes.db"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(contains(r.err, "notes.db exists and is not an SQLite database; it is not replaced")) << r.err;
  EXPECT_EQ(read("notes.db"), "my notes\n");
  // report.db is still there from the first export, so this run has to replace it.
  EXPECT_EQ(run({"export", "--sqlite", "report.db"}).code, 0);
  EXPECT_EQ(run({"export"}).code, 1);
}

// The README's example report, run against seeded invoices.
TEST_F(InterchangeTest, TheReadmesSalesPerCustomerExampleGivesTheTotals) {
  // Takes the query out of the README itself, so an edit there that breaks the example fails this
  // test.
  std::string readme = read(TOLVECA_SOURCE_DIR "/README.md");
  const std::string begin = "<!-- begin: sales per customer -->", end = "<!-- end: sales per customer -->";
  size_t b = readme.find(begin), e = readme.find(end);
  // Without both markers in this order, the subtraction below would wrap around to a huge length.
  ASSERT_TRUE(b != std::string::npos && e != std::string::npos && b < e);
  std::string example = readme.substr(b, e - b);
  const std::string call = "sqlite3 invoices.db \"";
  size_t q = example.find(call);
  ASSERT_NE(q, std::string::npos) << example;
  // The query ends at the next double quote, so the README's SQL cannot contain one.
  size_t close = example.find('"', q + call.size());
  ASSERT_NE(close, std::string::npos);
  const std::string sql = example.substr(q + call.size(), close - q - call.size());
  EXPECT_TRUE(contains(example, "tolveca-data export --sqlite invoices.db")) << example;

  // Three customers, invoices with lines at amounts whose sum in binary fractions is not exact.
  std::ostringstream cus, inv, itm;
  // Customer 3 gets no invoice, and the report is expected to leave him out.
  cus << "CUSTOMER_NO,NAME\n1,Able Tools\n2,Zenith Supply\n3,Nobody Bought\n";
  inv << "INVOICE_NO,CUSTOMER_NO,INVOICE_DATE\n";
  itm << "INVOICE_NO,ITEM_NO,QUANTITY,EXTENDED\n";
  std::map<int, long> cents;
  std::map<int, int> invoices;
  for (int n = 1; n <= 30; ++n) {
    // Even invoice numbers go to customer 1 and odd ones to customer 2, fifteen each.
    int customer = 1 + n % 2;
    // n % 28 + 1 stays within 1 to 28, always a day of January: invoice 27 falls on the 28th and
    // invoice 28 on the 1st. The zero in front of a single digit is needed for the ISO form.
    inv << n << "," << customer << ",2027-01-" << (n % 28 + 1 < 10 ? "0" : "") << n % 28 + 1 << "\n";
    ++invoices[customer];
    // One to four lines by invoice number, never none, so each invoice counts in a total that is
    // joined with the lines.
    for (int line = 1; line <= n % 4 + 1; ++line) {
      long amount = 10 * n + line * 7 + (n * line) % 100;  // in cents: 0.17, 0.27, ...
      // Written from whole cents without floating point: 106 gives 1, the point, a padding zero
      // and 6, so 1.06.
      itm << n << "," << line << ",1," << amount / 100 << "." << (amount % 100 < 10 ? "0" : "") << amount % 100 << "\n";
      // The expected totals are added up in whole cents and are exact, whatever the database does
      // with the fractions.
      cents[customer] += amount;
    }
  }
  write("cus.csv", cus.str());
  write("inv.csv", inv.str());
  write("itm.csv", itm.str());
  for (const char* f : {"CUS", "INV", "ITM"}) {
    std::string csv = std::string(f) == "CUS" ? "cus.csv" : std::string(f) == "INV" ? "inv.csv" : "itm.csv";
    ASSERT_EQ(run({"import", f, csv, "--create"}).code, 0) << f;
  }
  ASSERT_EQ(run({"export", "--sqlite", "invoices.db"}).code, 0);
  // Passed through a file, the query needs no shell quoting inside the Python command.
  write("example.sql", sql);
  // Runs the query with Python's sqlite3 module and joins the columns with "|", so the sqlite3
  // command named in the README need not be installed.
  const std::string out = shell(
      "python3 -c 'import sqlite3,sys; db=sqlite3.connect(sys.argv[1]);"
      "[print(\"|\".join(str(v) for v in row)) for row in db.execute(open(sys.argv[2]).read())]' " +
      dir_ + "/invoices.db " + dir_ + "/example.sql");
  std::string expected;
  // Largest sales first.
  std::vector<std::pair<long, int>> order;
  // The total is negated so that an ascending sort puts the largest first; equal totals would fall
  // in order of customer number.
  for (const auto& [customer, c] : cents)
    order.push_back({-c, customer});
  std::sort(order.begin(), order.end());
  // Indexed by customer number, hence the empty entry at 0.
  const char* names[] = {"", "Able Tools", "Zenith Supply"};
  for (const auto& [neg, customer] : order) {
    char total[32];
    // Undoes the negation before splitting into units and cents; %02ld keeps a leading zero in the
    // cents.
    std::snprintf(total, sizeof total, "%ld.%02ld", -neg / 100, -neg % 100);
    expected += std::to_string(customer) + "|" + names[customer] + "|" + std::to_string(invoices[customer]) + "|" +
                total + "\n";
  }
  // Compares the order of the rows too. The data gives 2|Zenith Supply|15|85.68 and then 1|Able
  // Tools|15|62.25.
  EXPECT_EQ(out, expected) << sql;
}

}  // namespace
}  // namespace tolveca::testing
