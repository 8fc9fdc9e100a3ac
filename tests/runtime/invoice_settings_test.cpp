// The [Invoicing] section of the INI file: company details, tax rate, paper, PDF directory and
// printer, and what happens to values that cannot be used.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/invoice_settings.h"
#include "runtime/switches.h"

namespace tolveca {
namespace {

// Feeds lists of INI lines to parse_invoice_settings and compares the fields and problem texts
// that come back, then tries parse_tax_rate by itself on single values. The lines are literals, so
// no INI file is read. The first test also gives its lines to Switches, because both readers work
// on the same list and must not disturb each other.
TEST(InvoiceSettings, ReadsItsSectionOnlyAndKeepsTheSwitchesWorking) {
  const std::vector<std::string> ini = {
      "VNTSTOP=OFF",
      "Company=Not this one",         // before the section: not a setting of ours
      "[Invoicing]",
      "  company = Quayside Tools Ltd  ",
      "Address=12 Quay Street",
      "; a comment",
      "# another",
      "",
      "ADDRESS=Portsmouth PO1 2AB",
      "TaxNumber=VAT No. GB 123",
      "Footer=Payment within 30 days",
      "Footer=Bank: Quayside Bank",
      "Paper=letter",
      "TaxRate=19",
      "PdfDirectory=out/pdf",
      "Printer=office",
      "[Other]",
      "Company=Nor this one",
  };
  InvoiceSettings s = parse_invoice_settings(ini);
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(s.problems.empty()) << s.problems.front();
  EXPECT_EQ(s.company, "Quayside Tools Ltd");
  // Address and Footer add an entry at each occurrence, in file order, and Address and ADDRESS
  // fill the same list.
  EXPECT_EQ(s.address, (std::vector<std::string>{"12 Quay Street", "Portsmouth PO1 2AB"}));
  EXPECT_EQ(s.tax_number, "VAT No. GB 123");
  EXPECT_EQ(s.footer, (std::vector<std::string>{"Payment within 30 days", "Bank: Quayside Bank"}));
  EXPECT_EQ(s.paper, print::Paper::Letter);
  EXPECT_EQ(s.tax_rate, 1900);
  EXPECT_EQ(s.pdf_directory, "out/pdf");
  EXPECT_EQ(s.printer, "office");

  // The same lines as INI settings: the runtime's switches are found as before, ours never are.
  Switches sw;
  sw.environment = [](const std::string&) { return std::optional<std::string>(); };
  sw.ini = ini;
  EXPECT_EQ(sw.lookup("VNTSTOP"), "OFF");
  EXPECT_EQ(sw.lookup("VNTTMP"), std::nullopt);
}

TEST(InvoiceSettings, DefaultsWithoutASection) {
  InvoiceSettings s = parse_invoice_settings({"VNTSTOP=OFF"});
  EXPECT_TRUE(s.problems.empty());
  EXPECT_EQ(s.company, "");
  EXPECT_EQ(s.paper, print::Paper::A4);
  EXPECT_EQ(s.tax_rate, 0);
  EXPECT_EQ(s.pdf_directory, "invoices");
  EXPECT_EQ(s.printer, "");
}

TEST(InvoiceSettings, UnusableValuesAreNamedAndKeepTheirDefaults) {
  InvoiceSettings s = parse_invoice_settings(
      {"[invoicing]", "TaxRate=nineteen", "Paper=A5", "Printer=my printer", "Colour=red", "just words", "TaxRate=7.5"});
  // This ends the test on a mismatch, since the lines below index problems up to 4. Six lines
  // follow the section name; all but TaxRate=7.5 give a problem, in line order.
  ASSERT_EQ(s.problems.size(), 5u);
  EXPECT_EQ(s.problems[0], "TaxRate=nineteen: not a rate in per cent from 0 to 999.99, such as 19 or 7.5");
  EXPECT_EQ(s.problems[1], "Paper=A5: not a paper size (A4 or Letter)");
  EXPECT_NE(s.problems[2].find("Printer=my printer: not a print queue name"), std::string::npos);
  EXPECT_EQ(s.problems[3], "Colour=red: no such setting in [Invoicing]");
  EXPECT_EQ(s.problems[4], "just words: not a setting (Name=value)");
  EXPECT_EQ(s.paper, print::Paper::A4);
  EXPECT_EQ(s.printer, "");
  // A refused value does not block a later good one: nineteen is reported, then 7.5 sets 750.
  EXPECT_EQ(s.tax_rate, 750);
}

TEST(InvoiceSettings, TaxRatesInPerCent) {
  struct Case {
    const char* text;
    int32_t hundredths;
  } cases[] = {{"0", 0},       {"19", 1900},  {"19.00", 1900}, {"7.5", 750},   {"19.25", 1925}, {"16%", 1600},
               {" 5 ", 500},   {"999.99", 99999}, {"1000", -1}, {"19.255", -1}, {"-5", -1},     {"", -1},
               {"abc", -1},    {"1,5", -1},   {".5", -1},      {"12345", -1}};
  // The result is in hundredths of a per cent, or -1 for a refused text. A single decimal counts
  // as tenths, so 7.5 gives 750; a third decimal or a missing digit before the point is refused.
  for (const Case& c : cases) EXPECT_EQ(parse_tax_rate(c.text), c.hundredths) << c.text;
}

TEST(InvoiceSettings, TextsThatAreNotUtf8AreReadAsThePcCharacterSet) {
  // A lone 0x81 is not valid UTF-8, so that line is converted, while C3 BC is a valid pair and
  // stays as it is.
  InvoiceSettings s = parse_invoice_settings({"[Invoicing]", "Company=M\x81ller", "Footer=M\xC3\xBCller"});
  EXPECT_EQ(s.company, "M\xC3\xBCller");  // CP437 0x81 is ü
  EXPECT_EQ(s.footer.front(), "M\xC3\xBCller");
}

}  // namespace
}  // namespace tolveca
