// A printable invoice: plain data, every text in UTF-8, every amount in cents. The document is made
// from the records by the application and drawn here as a PDF or as plain text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tolveca::print {

enum class Paper { A4, Letter };

struct InvoiceLine {
  int32_t stock_no = 0;
  std::string description;
  int32_t quantity = 0;
  int64_t price = 0;          // the price it was sold at, in cents
  int32_t discount = 0;       // hundredths of the amount (10 is ten per cent)
  int64_t amount = 0;         // the line's extended amount, in cents
};

// Net, tax and total of an invoice, in cents.
struct InvoiceTotals {
  int64_t net = 0;
  int64_t tax = 0;
  int64_t total = 0;
};

struct InvoiceDocument {
  // Seller.
  std::string company_name;
  std::vector<std::string> company_address;  // one line each
  std::string tax_number;                    // tax or VAT number; empty: none shown

  // Buyer: name and address lines, blank lines left out; may be empty.
  std::vector<std::string> customer;

  int32_t invoice_no = 0;
  std::string date;          // written out ("January 5, 1997"); empty: no date
  std::string comment;       // the invoice's comment; empty: none shown

  std::vector<InvoiceLine> lines;
  int32_t tax_rate = 0;      // hundredths of a per cent (1900 is 19 %); 0: no tax line
  InvoiceTotals totals;

  std::vector<std::string> footer;  // payment terms, bank: one line each
  Paper paper = Paper::A4;
};

// The totals of `lines` at `tax_rate` (hundredths of a per cent): the net is the exact sum of the
// amounts, the tax the net × rate rounded half up to the cent, the total their sum.
InvoiceTotals invoice_totals(const std::vector<InvoiceLine>& lines, int32_t tax_rate);

// Money as the invoice shows it: "1,234.56", "-0.99", "0.00".
std::string money_text(int64_t cents);
// A rate or discount in hundredths of a per cent or of a whole as a percentage: 1900 → "19%",
// 750 → "7.5%", 1925 → "19.25%".
std::string percent_text(int64_t hundredths);

}  // namespace tolveca::print
