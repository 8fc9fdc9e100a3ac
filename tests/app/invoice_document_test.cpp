// The invoice document made from the records inside the program: the price a line was sold at,
// the buffers a form holds left as they were, the exact totals, and the tax stored.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/invoice_document.h"
#include "app/invoice_output.h"
#include "app/procedures.h"
#include "tests/app/procedure_fixture.h"
#include "values/money.h"

namespace tolveca {
namespace {

TEST(PriceSoldAt, TheKeptPriceWhileTheLineNamesItsStockItemElseTheStockPrice) {
  ItmRecord line{};
  IvyRecord stock{};
  line.ITEM_NO = 101;
  set_units(stock.SELL_PRICE, 1599);
  line.SOLD_FOR = 1344;
  EXPECT_EQ(price_sold_at(line, stock), 1344);
  EXPECT_EQ(price_sold_at(line, stock, 101), 1344);
  // The edit row has switched the line to another stock item: that item's price of today.
  EXPECT_EQ(price_sold_at(line, stock, 0), 1599);
  line.SOLD_FOR = 0;  // a line stored before lines kept their price
  EXPECT_EQ(price_sold_at(line, stock), 1599);
}

class InvoiceDocumentTest : public test::ProcedureTest {
 protected:
  void SetUp() override {
    test::ProcedureTest::SetUp();
    for (FileDescriptor* f : {&CUS_FILE, &INV_FILE, &ITM_FILE, &IVY_FILE}) OPEN_FILE(*f);
    clear(&CUS, decl::CUS, 0);
    CUS.CUSTOMER_NO = 3;
    CUS.NAME = "Acme Corp";
    ASSERT_EQ(ADD(CUS_FILE), 0);
    clear(&IVY, decl::IVY, 0);
    IVY.ITEM_NO = 101;
    IVY.DESCRIPTION = "Widget";
    set_units(IVY.SELL_PRICE, 150);
    ASSERT_EQ(ADD(IVY_FILE), 0);
    for (int32_t extended : {150, 150, 675}) {
      clear(&ITM, decl::ITM, 0);
      ITM.INVOICE_NO = 7;
      ITM.ITEM_NO = 101;
      ITM.QUANTITY = 1;
      set_units(ITM.EXTENDED, extended);
      ASSERT_EQ(ADD(ITM_FILE), 0);
    }
    clear(&INV, decl::INV, 0);
    INV.INVOICE_NO = 7;
    INV.CUSTOMER_NO = 3;
    set_units(INV.TAX_RATE, 1900);
    ASSERT_EQ(ADD(INV_FILE), 0);
  }
};

TEST_F(InvoiceDocumentTest, LeavesTheFormsBuffersAsTheyWereAndTotalsExactly) {
  // What a form might hold while the invoice is made.
  clear(&CUS, decl::CUS, 0);
  CUS.NAME = "held by the form";
  clear(&ITM, decl::ITM, 0);
  ITM.QUANTITY = 42;
  clear(&IVY, decl::IVY, 0);
  IVY.DESCRIPTION = "edited";
  const CusRecord cus = CUS;
  const ItmRecord itm = ITM;
  const IvyRecord ivy = IVY;
  const InvRecord inv = INV;

  InvoiceSettings settings;
  settings.company = "Quayside Tools Ltd";
  print::InvoiceDocument doc;
  ASSERT_EQ(build_invoice_document(settings, &doc), 0);
  EXPECT_EQ(std::memcmp(&CUS, &cus, sizeof cus), 0);
  EXPECT_EQ(std::memcmp(&ITM, &itm, sizeof itm), 0);
  EXPECT_EQ(std::memcmp(&IVY, &ivy, sizeof ivy), 0);
  EXPECT_EQ(std::memcmp(&INV, &inv, sizeof inv), 0);

  EXPECT_EQ(doc.company_name, "Quayside Tools Ltd");
  EXPECT_EQ(doc.customer, std::vector<std::string>{"Acme Corp"});
  ASSERT_EQ(doc.lines.size(), 3u);
  EXPECT_EQ(doc.lines[0].description, "Widget");
  EXPECT_EQ(doc.lines[0].price, 150);
  EXPECT_EQ(doc.totals.net, 975);    // 1.50 + 1.50 + 6.75, not the whole-number subtotal
  EXPECT_EQ(doc.totals.tax, 185);    // 9.75 × 19 % = 1.8525
  EXPECT_EQ(doc.totals.total, 1160);

  print::InvoiceTotals totals;
  ASSERT_EQ(invoice_totals_on_file(&totals), 0);
  EXPECT_EQ(totals.net, 975);
  EXPECT_EQ(totals.tax, 185);
  EXPECT_EQ(std::memcmp(&ITM, &itm, sizeof itm), 0);

  ASSERT_EQ(store_invoice_tax(doc), 0);
  clear(&INV, decl::INV, 0);
  INV.INVOICE_NO = 7;
  ASSERT_EQ(GET(INV_INVNOKEY), 0);
  EXPECT_EQ(INV.TAX_AMOUNT, 185);
}

TEST_F(InvoiceDocumentTest, SendInvoiceSaysWhereItWent) {
  InvoiceSettings settings;
  settings.pdf_directory = "out/pdf";
  print::InvoiceDocument doc;
  std::string message;
  ASSERT_EQ(send_invoice(settings, {InvoiceDestination::PdfFile, ""}, &doc, &message), InvoiceSent::kDone) << message;
  EXPECT_EQ(message, "Invoice 7 written to out/pdf/7.pdf");
  EXPECT_TRUE(std::filesystem::is_regular_file("out/pdf/7.pdf"));
  EXPECT_EQ(doc.totals.tax, 185);
  // A directory that cannot be made: the reason, and no file.
  std::ofstream("blocked") << "a file where the directory would go";
  ASSERT_EQ(send_invoice(settings, {InvoiceDestination::PdfFile, "blocked/pdf"}, &doc, &message),
            InvoiceSent::kNotSent);
  EXPECT_EQ(message, "Invoice 7: blocked/pdf/7.pdf: Not a directory");
  // A queue name that is none is refused before the print service is asked.
  ASSERT_EQ(send_invoice(settings, {InvoiceDestination::Printer, "my printer"}, &doc, &message),
            InvoiceSent::kNotSent);
  EXPECT_EQ(message, "Invoice 7: \"my printer\" is no print queue name");
}

}  // namespace
}  // namespace tolveca
