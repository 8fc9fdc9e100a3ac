// The invoice document drawn as PDF and as text, read back with a PDF reader of its own
// (pdftotext, pdfinfo and pdffonts of poppler-utils).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/cp437.h"
#include "print/invoice_cells.h"
#include "print/invoice_print.h"
#include "tests/support/command.h"

namespace tolveca::print {
namespace {

using tolveca::testing::pdf_info;
using tolveca::testing::pdf_text;
using tolveca::testing::run_command;

// Money is in cents and disc is a whole percent. The amount is taken as passed, not worked out
// from the other values: 3 at 250 less 10% is 750 - 75, so the caller has to pass 675.
InvoiceLine line(int32_t stock, std::string desc, int32_t qty, int64_t price, int32_t disc, int64_t amount) {
  return {stock, std::move(desc), qty, price, disc, amount};
}

InvoiceDocument sample() {
  InvoiceDocument d;
  d.company_name = "Quayside Tools Ltd";
  d.company_address = {"12 Quay Street", "Portsmouth PO1 2AB"};
  d.tax_number = "VAT No. GB 123 4567 89";
  d.customer = {"Acme Corp", "1 Main Street", "Springfield, IL 62701"};
  d.invoice_no = 1005;
  d.date = "January 5, 1997";
  d.lines = {line(101, "Widget", 2, 150, 0, 300), line(102, "Gasket", 3, 250, 10, 675)};
  d.tax_rate = 1900;
  d.totals = invoice_totals(d.lines, d.tax_rate);
  d.footer = {"Payment within 30 days", "Bank: Quayside Bank"};
  return d;
}

class PdfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so the test body does not run and dir_ stays empty.
    // TearDown still runs after a skip.
    if (run_command({"pdftotext", "-v"}).code != 0) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    // mkdtemp replaces the six X in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tolveca-print-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // An empty dir_ means that SetUp never made a directory. The overload with an error code keeps
    // a failed removal from throwing out of TearDown.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  // Writes the document's PDF and gives its path.
  std::string write(const InvoiceDocument& doc, const std::string& name = "invoice.pdf") {
    std::string pdf, error;
    // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void. After a
    // failure the path is still returned, and the checks that read it fail as well.
    EXPECT_TRUE(render_invoice_pdf(doc, &pdf, &error)) << error;
    std::string path = dir_ + "/" + name;
    EXPECT_TRUE(write_file_whole(path, pdf, &error)) << error;
    return path;
  }
  std::string dir_;
};

// The search goes on one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Tax is net * rate / 10000 in cents: 50 * 1900 / 10000 = 9.5 becomes 10, while -9.5 becomes -9.
// The tax is taken once on the summed net, not line by line.
TEST(InvoiceTotals, TaxIsRoundedHalfUpToTheCentOnTheExactNet) {
  struct Case {
    std::vector<int64_t> amounts;
    int32_t rate;
    int64_t net, tax, total;
  } cases[] = {
      {{150, 150}, 0, 300, 0, 300},       // two lines of 1.50: 3.00, not the whole-number 2
      {{750, 675}, 0, 1425, 0, 1425},
      {{50}, 1900, 50, 10, 60},           // 0.095 goes up to 0.10
      {{250}, 1900, 250, 48, 298},        // 0.475 goes up to 0.48
      {{1075}, 1900, 1075, 204, 1279},    // 2.0425 goes down to 2.04
      {{-50}, 1900, -50, -9, -59},        // -0.095: half up is toward the positive side
      {{100000}, 725, 100000, 7250, 107250},
      {{}, 1900, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<InvoiceLine> lines;
    for (int64_t a : c.amounts) lines.push_back(line(1, "x", 1, a, 0, a));
    InvoiceTotals t = invoice_totals(lines, c.rate);
    EXPECT_EQ(t.net, c.net) << c.rate;
    EXPECT_EQ(t.tax, c.tax) << c.net << " at " << c.rate;
    EXPECT_EQ(t.total, c.total) << c.net << " at " << c.rate;
  }
}

TEST(InvoiceTotals, MoneyAndPercentTexts) {
  EXPECT_EQ(money_text(0), "0.00");
  EXPECT_EQ(money_text(5), "0.05");
  EXPECT_EQ(money_text(-99), "-0.99");
  EXPECT_EQ(money_text(123456), "1,234.56");
  EXPECT_EQ(money_text(999999999), "9,999,999.99");
  // The smallest 64-bit value has no positive counterpart in its own type, so a formatter that
  // simply negates the amount would overflow here.
  EXPECT_EQ(money_text(INT64_MIN), "-92,233,720,368,547,758.08");
  EXPECT_EQ(percent_text(1900), "19%");
  // Trailing zeros of the fraction are dropped, but a zero directly after the point stays, as in
  // 0.05%.
  EXPECT_EQ(percent_text(750), "7.5%");
  EXPECT_EQ(percent_text(1925), "19.25%");
  EXPECT_EQ(percent_text(5), "0.05%");
}

// The expected rows have single blanks between columns, so they rely on pdf_text giving them that
// way. A discount of 0 prints nothing: the Widget row goes straight from price to amount.
TEST_F(PdfTest, ReadsBackAsTheInvoiceWithItsTotals) {
  std::string path = write(sample());
  std::string text = pdf_text(path);
  for (const char* want : {"Quayside Tools Ltd", "INVOICE", "12 Quay Street", "VAT No. GB 123 4567 89",
                           "Invoice No. 1005", "Date: January 5, 1997", "Bill to:", "Acme Corp",
                           "Springfield, IL 62701", "Stock No. Description Qty Price Disc. Amount",
                           "101 Widget 2 1.50 3.00", "102 Gasket 3 2.50 10% 6.75", "Net 9.75",
                           "Tax 19% 1.85", "Total 11.60", "Payment within 30 days", "Page 1 of 1"})
    EXPECT_NE(text.find(want), std::string::npos) << want << " in\n" << text;
  EXPECT_EQ(pdf_info(path, "Pages"), "1");
  EXPECT_EQ(pdf_info(path, "Title"), "Invoice 1005");
  // A4 in points. sample() sets no paper, so this also pins the default size.
  EXPECT_NE(pdf_info(path, "Page size").find("595.28 x 841.89"), std::string::npos);
}

TEST_F(PdfTest, WithoutATaxRateThereIsNoTaxLine) {
  InvoiceDocument d = sample();
  d.tax_rate = 0;
  d.totals = invoice_totals(d.lines, 0);
  std::string text = pdf_text(write(d));
  EXPECT_NE(text.find("Total 9.75"), std::string::npos) << text;
  // The search covers the whole page and respects case, so sample() must not contain "Tax" or
  // "Net" in its own texts. "VAT No." does not match.
  EXPECT_EQ(text.find("Tax"), std::string::npos) << text;
  EXPECT_EQ(text.find("Net"), std::string::npos) << text;
}

TEST_F(PdfTest, ManyLinesGoOverSeveralPagesWithTheHeadsOnEach) {
  for (int lines : {40, 200}) {
    InvoiceDocument d = sample();
    d.lines.clear();
    // Number, description, quantity and amount all depend on i, so each row is unique and a row
    // lost or repeated at a page break shows up in the counts below.
    for (int i = 1; i <= lines; ++i) d.lines.push_back(line(1000 + i, "Part " + std::to_string(i), i, 100, 0, 100 * i));
    d.totals = invoice_totals(d.lines, d.tax_rate);
    std::string path = write(d, std::to_string(lines) + ".pdf");
    int pages = std::atoi(pdf_info(path, "Pages").c_str());
    EXPECT_GE(pages, 2) << lines;
    std::string text = pdf_text(path);
    // pdftotext ends each page with a form feed, which gives a page count independent of pdfinfo.
    EXPECT_EQ(count(text, "\f"), static_cast<size_t>(pages)) << lines;
    EXPECT_EQ(count(text, "Stock No. Description Qty Price Disc. Amount"), static_cast<size_t>(pages)) << lines;
    for (int p = 1; p <= pages; ++p)
      EXPECT_EQ(count(text, "Page " + std::to_string(p) + " of " + std::to_string(pages)), 1u) << p;
    EXPECT_EQ(count(text, "Invoice No. 1005 (continued)"), static_cast<size_t>(pages - 1));
    for (int i = 1; i <= lines; ++i) {
      // The newlines at both ends tie the match to a whole row. For i = 12 it is "1012 Part 12 12
      // 1.00 12.00".
      std::string row = "\n" + std::to_string(1000 + i) + " Part " + std::to_string(i) + " " + std::to_string(i) +
                        " 1.00 " + money_text(100 * i) + "\n";
      EXPECT_EQ(count(text, row), 1u) << row;
    }
    // The totals come after the last line, once.
    EXPECT_EQ(count(text, "Total " + money_text(d.totals.total)), 1u);
    // The count just before proves that the total is there. Without it a missing total would pass,
    // since npos is greater than any position.
    EXPECT_GT(text.find("Total " + money_text(d.totals.total)), text.find("\n" + std::to_string(1000 + lines) + " Part"));
    // The footer is on every page.
    EXPECT_EQ(count(text, "Payment within 30 days"), static_cast<size_t>(pages));
  }
}

TEST_F(PdfTest, EveryCharacterOfThePcCharacterSetIsRealText) {
  // Descriptions of 20 characters each holding the CP437 codes 1 to 254 (255 is a no-break space).
  InvoiceDocument d = sample();
  d.lines.clear();
  std::string wanted;
  for (int from = 1; from < 255; from += 20) {
    std::string cp;
    // A blank, code 32, is replaced by '!' so that each description is one unbroken run to search
    // for. The last line starts at 241 and holds only the 14 codes up to 254.
    for (int c = from; c < from + 20 && c < 255; ++c) cp += c == ' ' ? '!' : static_cast<char>(c);
    std::string utf8 = platform::cp437_to_utf8(cp);
    d.lines.push_back(line(from, utf8, 1, 100, 0, 100));
  }
  d.totals = invoice_totals(d.lines, 0);
  std::string path = write(d);
  std::string text = run_command({"pdftotext", "-raw", path, "-"}).out;
  for (const InvoiceLine& l : d.lines) EXPECT_NE(text.find(l.description), std::string::npos) << l.description;
  // Every font is embedded and has its map back to Unicode.
  std::string fonts = run_command({"pdffonts", path}).out;
  size_t rows = 0;
  // Starts at the end of the dashed rule under the pdffonts heading, then takes one row per font.
  // If there is no rule, the loop does not run and the row count below fails.
  for (size_t at = fonts.find('\n', fonts.find("---")); at != std::string::npos && at + 1 < fonts.size();
       at = fonts.find('\n', at + 1)) {
    std::string row = fonts.substr(at + 1, fonts.find('\n', at + 1) - at - 1);
    if (row.empty()) continue;
    ++rows;
    // The three columns are emb, sub and uni: embedded, subset, and mapped to Unicode.
    EXPECT_NE(row.find("yes yes yes"), std::string::npos) << row;
  }
  EXPECT_GE(rows, 1u) << fonts;
  EXPECT_TRUE(pdf_font_info().found);
}

TEST_F(PdfTest, ABlankCustomerAndTheLongestValuesStillMakeAnInvoice) {
  InvoiceDocument d = sample();
  d.customer.clear();
  d.company_address.clear();
  d.tax_number.clear();
  d.date.clear();
  d.footer.clear();
  d.lines = {line(2147483647, "WWWWWWWWWWWWWWWWWWWW", 32767, 9999999, 99, 327663276)};
  // The tax is 327663276 * 99999 / 10000, rounded to 3276599994 cents, which is beyond 32 bits.
  d.totals = invoice_totals(d.lines, 99999);
  d.tax_rate = 99999;
  // Letter is 8.5 by 11 inches, 612 by 792 points at 72 to the inch.
  d.paper = Paper::Letter;
  std::string path = write(d);
  std::string text = pdf_text(path);
  EXPECT_NE(text.find("2147483647 WWWWWWWWWWWWWWWWWWWW 32767 99,999.99 99% 3,276,632.76"), std::string::npos) << text;
  // The "Bill to:" heading stays even without a customer, whereas an empty date takes its label
  // away with it.
  EXPECT_NE(text.find("Bill to:"), std::string::npos);
  EXPECT_EQ(text.find("Date:"), std::string::npos);
  EXPECT_NE(text.find("Tax 999.99% " + money_text(d.totals.tax)), std::string::npos) << text;
  EXPECT_NE(pdf_info(path, "Page size").find("612 x 792"), std::string::npos);
}

TEST(InvoiceText, PlainTextHoldsTheSameInvoiceInColumns) {
  std::string text = render_invoice_text(sample());
  for (const char* want : {"Quayside Tools Ltd", "INVOICE", "Invoice No. 1005", "Date: January 5, 1997", "Acme Corp",
                           "Stock No.", "Payment within 30 days"})
    EXPECT_NE(text.find(want), std::string::npos) << want;
  // Compared blank for blank: the wide gap before 3.00 is the empty discount column.
  EXPECT_NE(text.find("       101  Widget                     2          1.50                    3.00\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Tax 19%              1.85\n"), std::string::npos) << text;
  // No line is wider than 78 columns, multi-byte characters counted once.
  InvoiceDocument d = sample();
  // Code B2 is a shade block that takes three bytes in UTF-8, so the description is 60 bytes but
  // 20 columns. A width counted in bytes would go wrong here.
  d.lines[0].description = platform::cp437_to_utf8(std::string(20, '\xB2'));
  size_t start = 0;
  std::string wide = render_invoice_text(d);
  for (size_t end = wide.find('\n'); end != std::string::npos; start = end + 1, end = wide.find('\n', start))
    EXPECT_LE(utf8_length(wide.substr(start, end - start)), 78u) << wide.substr(start, end - start);
}

TEST(PrintQueue, QueueNamesAreCheckedBeforeAnythingRuns) {
  for (const char* good : {"office", "Office_2", "lp-3.floor"}) EXPECT_TRUE(valid_queue_name(good)) << good;
  // A leading hyphen could be read as an option by a print command, though "lp-3.floor" shows that
  // one inside the name is fine.
  for (const char* bad : {"", "-d", "my printer", "a/b", "a#b", "a\\b", "tab\there"}) EXPECT_FALSE(valid_queue_name(bad)) << bad;
  std::string message;
  // Both the file and the queue name are bad. The message has to be about the name, which shows
  // that it is checked first.
  EXPECT_FALSE(send_to_queue("/nonexistent.pdf", "-o x", "t", &message));
  EXPECT_NE(message.find("is no print queue name"), std::string::npos) << message;
}

TEST(WriteFileWhole, AFailedWriteLeavesNoFileAndSaysWhy) {
  std::string error;
  EXPECT_FALSE(write_file_whole("/nonexistent-directory/1005.pdf", "x", &error));
  // The message is the path, a colon and the system's own text for the error.
  EXPECT_NE(error.find("/nonexistent-directory/1005.pdf: No such file or directory"), std::string::npos) << error;
}

}  // namespace
}  // namespace tolveca::print
