// The invoice entry form's total on row 19 (exact, refreshed as lines change, net and tax with a
// rate) and Alt+P there: the question where the invoice goes, the processing window, the file and
// the tax stored, the message that says where it went or what failed, and the form going on.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/dictionary/dictionary.h"
#include "app/invoice_printing.h"
#include "app/procedures.h"
#include "engine/statements.h"
#include "runtime/switches.h"
#include "screen/accept.h"
#include "tests/app/procedure_fixture.h"
#include "values/money.h"
#include "values/values.h"

namespace tolveca::test {
namespace {

namespace b = platform::bios;
using platform::kShiftAlt;

constexpr uint16_t kAltP = 0x1900;

// The headless console that notes the screen each time the program sends it while the processing
// window shows (the work does not wait for a key, so no mark would see it).
class WatchedConsole : public platform::HeadlessConsole {
 public:
  void flush() override {
    HeadlessConsole::flush();
    if (screen_text().find("Processing Records") != std::string::npos) processing.push_back(row_text(12));
  }
  std::vector<std::string> processing;  // row 13 of each screen sent with the window
};

class InvoiceTotalPrint : public ProcedureTest {
 protected:
  void SetUp() override {
    ProcedureTest::SetUp();
    auto watched = std::make_unique<WatchedConsole>();
    watched_ = watched.get();
    console_ = std::move(watched);
    console_->close();
    platform::set_console(console_.get());
    for (FileDescriptor* f : {&INV_FILE, &CUS_FILE, &ITM_FILE, &IVY_FILE}) OPEN_FILE(*f);
    add_stock(10, "Widget", 250);
    add_stock(20, "Gadget", 10000);
    add_stock(30, "Washer", 150);
  }
  void TearDown() override {
    unsetenv("CUPS_SERVER");
    ProcedureTest::TearDown();
  }
  void add_stock(int32_t no, const std::string& description, int64_t price_cents) {
    clear(&IVY, decl::IVY, 0);
    IVY.ITEM_NO = no;
    IVY.DESCRIPTION = description;
    set_units(IVY.SELL_PRICE, price_cents);
    ASSERT_EQ(ADD(IVY_FILE), 0);
  }
  void add_invoice(int32_t no, int32_t tax_rate_hundredths = 0) {
    clear(&INV, decl::INV, 0);
    INV.INVOICE_NO = no;
    set_units(INV.TAX_RATE, tax_rate_hundredths);
    ASSERT_EQ(ADD(INV_FILE), 0);
  }
  void add_line(int32_t invoice, int32_t item, int16_t quantity, int64_t price_cents, int64_t discount = 0) {
    clear(&ITM, decl::ITM, 0);
    ITM.INVOICE_NO = invoice;
    ITM.ITEM_NO = item;
    ITM.QUANTITY = quantity;
    set_units(ITM.DISCOUNT, discount);
    ITM.SOLD_FOR = int32_t(price_cents);
    set_units(ITM.EXTENDED, extended_cents(quantity, price_cents, discount));
    ASSERT_EQ(ADD(ITM_FILE), 0);
  }
  InvRecord stored(int32_t no) {
    clear(&INV, decl::INV, 0);
    INV.INVOICE_NO = no;
    EXPECT_EQ(GET(INV_INVNOKEY), 0);
    return INV;
  }
  bool run_form() { return until_end([] { TOLVECA(); }) == -1; }
  // The total row as the form shows it: row 19, columns 3 to 76.
  static std::string total_row(const std::vector<std::string>& s) { return at(s, 19, 3, 74); }
  static std::string right(const std::string& text) { return std::string(74 - text.size(), ' ') + text; }
  // The title and the two lines of a window in the question box's style.
  static std::vector<std::string> question(const std::vector<std::string>& s) {
    return {at(s, 11, 25, 30), at(s, 12, 15, 50), at(s, 13, 15, 50)};
  }
  void alt_p() { key(kAltP, kShiftAlt); }
  // A line typed into the edit row: stock number, quantity, discount, then the key that stores it.
  void type_line(std::string_view stock, std::string_view quantity, std::string_view discount, uint16_t store) {
    for (std::string_view field : {stock, quantity, discount}) {
      type(field);
      key(b::kEnter);
    }
    key(store);
  }

  WatchedConsole* watched_ = nullptr;
};

TEST_F(InvoiceTotalPrint, TheTotalIsTheExactSumOfTheLinesWithNetAndTaxUnderARate) {
  add_invoice(1);
  add_invoice(2, 1900);
  add_line(2, 10, 1, 250);  // 2.50 at 19 %: 0.475 of tax, rounded half up
  add_invoice(3);
  add_line(3, 30, 1, 150);  // two lines of 1.50: 3.00, where the whole-number subtotal is 2
  add_line(3, 30, 1, 150);
  std::vector<std::string> third, second, first;
  snapshot(&third);
  key(b::kPgDn);
  snapshot(&second);
  key(b::kPgDn);
  snapshot(&first);
  key(b::kEsc);
  EXPECT_TRUE(run_form());
  EXPECT_EQ(total_row(third), right("Total: $3.00"));
  EXPECT_EQ(total_row(second), right("Net: $2.50   Tax 19%: $0.48   Total: $2.98"));
  EXPECT_EQ(total_row(first), right("Total: $0.00"));
  // The amount stands under the item list's amounts: both end in column 76.
  EXPECT_EQ(at(third, 10, 73, 4), "1.50");
  EXPECT_EQ(at(third, 19, 73, 4), "3.00");
}

TEST_F(InvoiceTotalPrint, TheTotalFollowsEveryLineAddedOrDeleted) {
  add_invoice(1);
  std::vector<std::string> one, two, deleted;
  key(b::kTab);    // the empty item list asks
  key(b::kEnter);  // Insert: 3 × 2.50 less 0.10, stored by Tab past the discount
  type_line("10", "3", ".10", b::kTab);
  snapshot(&one);
  key(b::kTab);  // into the item list again: 1 × 100.00 less 0.99, stored by Ctrl+Enter
  key(b::kIns);
  type_line("20", "1", ".99", b::kCtrlEnter);
  snapshot(&two);
  key(b::kUp);
  key(b::kDel);
  key(b::kEnter);  // the first line goes
  snapshot(&deleted);
  key(b::kEsc);
  key(b::kEsc);
  EXPECT_TRUE(run_form());
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_EQ(at(one, 10, 66, 11), "      $6.75");
  EXPECT_EQ(total_row(one), right("Total: $6.75"));
  EXPECT_EQ(at(two, 11, 66, 11), "      $1.00");
  EXPECT_EQ(total_row(two), right("Total: $7.75"));
  EXPECT_EQ(total_row(deleted), right("Total: $1.00"));
}

TEST_F(InvoiceTotalPrint, AltPWritesThePdfStoresTheTaxAndTheFormGoesOn) {
  switches().ini = {"[Invoicing]", "Company=Quayside Tools Ltd", "PdfDirectory=out/pdf"};
  PROCESS_WINDOW = build_process_window().release();
  add_invoice(1004);
  add_invoice(1005, 1900);
  add_line(1005, 10, 3, 250, 10);
  add_line(1005, 20, 1, 10000, 99);
  std::vector<std::string> asked, told, after;
  std::vector<std::string> procedures;
  key(b::kTab);  // on the item list: Alt+P is no Enter there
  alt_p();
  snapshot(&asked);
  key(b::kTab);  // PDF File
  key(b::kEnter);
  snapshot(&told);
  key(b::kEnter);  // Ok
  snapshot(&after);
  look([&] { procedures.push_back(CURRENT_PROCEDURE.trimmed()); });
  key(b::kEsc);  // the item list back to the invoice list
  key(b::kEsc);
  EXPECT_TRUE(run_form());
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_EQ(question(asked), (std::vector<std::string>{centred("Print Invoice 1005", 30),
                                                       centred("Printer: the system's default queue", 50),
                                                       centred("PDF file: out/pdf/1005.pdf", 50)}));
  EXPECT_EQ(at(asked, 14, 18, 9) + "|" + at(asked, 14, 35, 9) + "|" + at(asked, 14, 52, 9),
            " Printer | PDF File|  Cancel ");
  EXPECT_EQ(message(told), (std::vector<std::string>{centred("Invoice 1005 written to out/pdf/1005.pdf", 45),
                                                     std::string(45, ' '), std::string(45, ' ')}));
  // The processing window showed while the invoice was made, its indicator turning.
  ASSERT_FALSE(watched_->processing.empty());
  EXPECT_NE(watched_->processing.front().find("Processing Records"), std::string::npos);
  EXPECT_NE(PROCESS_SPINNER.view(), " ");
  // The file, and the tax of the printed invoice in INV:TAX_AMOUNT.
  std::ifstream pdf(dir_ + "/out/pdf/1005.pdf", std::ios::binary);
  std::string head(5, '\0');
  pdf.read(head.data(), 5);
  EXPECT_EQ(head, "%PDF-");
  // 6.75 + 1.00 = 7.75; 19 % of it is 1.4725, 1.47 to the cent.
  EXPECT_EQ(stored(1005).TAX_AMOUNT, 147);
  EXPECT_EQ(stored(1004).TAX_AMOUNT, 0);
  // The form as before: the same invoice, its lines, its total, the item list still in use.
  EXPECT_EQ(at(after, 3, 17, 10), "      1005");
  EXPECT_EQ(at(after, 10, 16, 6), "Widget");
  EXPECT_EQ(at(after, 11, 16, 6), "Gadget");
  EXPECT_EQ(total_row(after), right("Net: $7.75   Tax 19%: $1.47   Total: $9.22"));
  EXPECT_EQ(at(after, 10, 2, 1), "\x10");
  EXPECT_EQ(procedures, (std::vector<std::string>{"TOLVECA"}));
  EXPECT_EQ(RECORDS(INV_FILE), 2);
}

TEST_F(InvoiceTotalPrint, CancelOrEscAndAltPOnAButtonPrintNothingAndPressNoButton) {
  switches().ini = {"[Invoicing]", "PdfDirectory=out"};
  add_invoice(7);
  std::vector<std::string> after;
  alt_p();
  key(b::kEsc);  // Esc in the question: nothing
  key(b::kTab);
  key(b::kTab);  // on Insert
  alt_p();
  key(b::kTab);
  key(b::kTab);  // Cancel
  key(b::kEnter);
  snapshot(&after);
  key(b::kEsc);
  EXPECT_TRUE(run_form());
  EXPECT_EQ(console_->pending(), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/out"));
  EXPECT_EQ(RECORDS(INV_FILE), 1);  // Alt+P on Insert added no invoice
  EXPECT_EQ(at(after, 3, 17, 10), "         7");
  EXPECT_EQ(open_window_count(), 0);
}

TEST_F(InvoiceTotalPrint, NoPrinterAndUnusableSettingsAreMessagesAndTheFormGoesOn) {
  setenv("CUPS_SERVER", (dir_ + "/no-such-cups.sock").c_str(), 1);  // no print service to reach
  switches().ini = {"[Invoicing]", "Printer=office"};
  add_invoice(1005);
  add_line(1005, 10, 1, 250);
  std::vector<std::string> told, bad_settings, bad_settings_more, after;
  alt_p();
  key(b::kEnter);  // Printer
  snapshot(&told);
  key(b::kEnter);
  look([&] { switches().ini = {"[Invoicing]", "Paper=A5", "TaxRate=abc"}; });
  alt_p();
  snapshot(&bad_settings);
  key(b::kEnter);
  snapshot(&bad_settings_more);
  key(b::kEnter);
  snapshot(&after);
  key(b::kEsc);
  EXPECT_TRUE(run_form());
  EXPECT_EQ(console_->pending(), 0u);
  // What lp said, or that there is no lp at all.
  const bool have_lp = std::system("command -v lp >/dev/null 2>&1") == 0;
  std::vector<std::string> lines = message(told);
  EXPECT_NE(lines[0].find(have_lp ? "Invoice 1005: not printed: lp:" : "Invoice 1005: no print service:"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1], std::string(45, ' '));
  EXPECT_EQ(stored(1005).TAX_AMOUNT, 0);
  // Settings that cannot be used: every problem told, over two message windows when need be; no
  // question is asked.
  EXPECT_EQ(message(bad_settings), (std::vector<std::string>{
                                       centred("Invoice 1005 not printed: the settings cannot", 45),
                                       centred("be used: Paper=A5: not a paper size (A4 or", 45),
                                       centred("Letter). TaxRate=abc: not a rate in per cent", 45)}));
  EXPECT_EQ(message(bad_settings_more)[0], centred("from 0 to 999.99, such as 19 or 7.5.", 45));
  EXPECT_EQ(total_row(after), right("Total: $2.50"));
  EXPECT_EQ(open_window_count(), 0);
}

TEST(MessageLines, BreakAtBlanksAndLongWordsAfterASlash) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"Invoice 1005 written to invoices/1005.pdf", {"Invoice 1005 written to invoices/1005.pdf"}},
      {"Invoice 1005: not printed: lp: Error - The printer or class does not exist.",
       {"Invoice 1005: not printed: lp: Error - The", "printer or class does not exist."}},
      {"Invoice 7 written to /srv/invoices/of/the/company/in/the/year/2027/7.pdf",
       {"Invoice 7 written to", "/srv/invoices/of/the/company/in/the/year/", "2027/7.pdf"}},
      {std::string(50, 'x'), {std::string(45, 'x'), std::string(5, 'x')}},
      {"  ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(message_lines_of(c.text, 45), c.lines) << c.text;
}

}  // namespace
}  // namespace tolveca::test
