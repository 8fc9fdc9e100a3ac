/*
 * Adds up an invoice in whole cents and writes amounts and rates as text. The tax is taken once
 * from the summed net, not line by line, and the text is made with integer arithmetic alone, so no
 * floating-point rounding enters.
 */
#include "print/invoice_document.h"
#include "values/money.h"

namespace tolveca::print {

InvoiceTotals invoice_totals(const std::vector<InvoiceLine>& lines, int32_t tax_rate) {
  InvoiceTotals t;
  for (const InvoiceLine& l : lines) t.net += l.amount;
  // cents × hundredths of a per cent / 10000 is cents of tax.
  t.tax = tax_rate == 0 ? 0 : divide_half_up(t.net * tax_rate, 10000);
  // For example, a net of 1999 at a rate of 825 gives 164.9175, so 165 cents of tax and a total of
  // 2164.
  t.total = t.net + t.tax;
  return t;
}

std::string money_text(int64_t cents) {
  const bool negative = cents < 0;
  // Negating as unsigned gives the right magnitude even for the smallest int64_t, which has no
  // positive counterpart.
  uint64_t m = negative ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  std::string whole = std::to_string(m / 100);
  // Works from the right: "1234567" becomes "1234,567", then "1,234,567". Stopping at 0 keeps a
  // comma off the front of "123".
  for (int i = static_cast<int>(whole.size()) - 3; i > 0; i -= 3) whole.insert(static_cast<size_t>(i), ",");
  unsigned frac = static_cast<unsigned>(m % 100);
  std::string out = negative ? "-" : "";
  out += whole;
  out += '.';
  out += static_cast<char>('0' + frac / 10);
  out += static_cast<char>('0' + frac % 10);
  return out;
}

std::string percent_text(int64_t hundredths) {
  const bool negative = hundredths < 0;
  uint64_t m = negative ? 0 - static_cast<uint64_t>(hundredths) : static_cast<uint64_t>(hundredths);
  std::string out = (negative ? "-" : "") + std::to_string(m / 100);
  unsigned frac = static_cast<unsigned>(m % 100);
  // Drops needless zeros: 800 gives "8%", 850 "8.5%", 805 "8.05%".
  if (frac != 0) {
    out += '.';
    out += static_cast<char>('0' + frac / 10);
    if (frac % 10 != 0) out += static_cast<char>('0' + frac % 10);
  }
  return out + "%";
}

}  // namespace tolveca::print
