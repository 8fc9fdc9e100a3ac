// Print benchmark: the time to make the PDF of an invoice of 10 and of 200 lines, in memory (the
// file write is the disk's), and of the same invoices as plain text. The first PDF of a process
// also finds the font through fontconfig; that one-time cost is measured and printed apart.
//
//   bench_print_bench [--rounds N]
//
// Prints a table of the median, fastest and slowest of N rounds (default 50) and one
// "time NAME MS" line per row (the median in milliseconds).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "print/invoice_print.h"

using namespace tolveca::print;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

InvoiceDocument invoice_of(int lines) {
  InvoiceDocument d;
  d.company_name = "Quayside Tools Ltd";
  d.company_address = {"12 Quay Street", "Portsmouth PO1 2AB"};
  d.tax_number = "VAT No. GB 123 4567 89";
  d.customer = {"Acme Corp", "Anna M\xC3\xBCller", "1 Main Street", "Springfield, IL 62701"};
  d.invoice_no = 1005;
  d.date = "January 5, 2026";
  for (int i = 1; i <= lines; ++i)
    d.lines.push_back({1000 + i, "Part number " + std::to_string(i), i % 7 + 1, 1344 + i, i % 3 == 0 ? 10 : 0,
                       (i % 7 + 1) * (1344 + i)});
  d.tax_rate = 1900;
  d.totals = invoice_totals(d.lines, d.tax_rate);
  d.footer = {"Payment within 30 days", "Bank: Quayside Bank, IBAN GB00 HARB 0000 0000 0000 00"};
  return d;
}

struct Row {
  const char* name;
  std::vector<double> ms;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 50;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));

  std::string pdf, error;
  InvoiceDocument small = invoice_of(10), large = invoice_of(200);
  Clock::time_point t = Clock::now();
  if (!render_invoice_pdf(small, &pdf, &error)) {
    std::fprintf(stderr, "print_bench: %s\n", error.c_str());
    return 1;
  }
  const double first = ms_since(t);

  Row rows[] = {{"pdf_10_lines", {}}, {"pdf_200_lines", {}}, {"text_10_lines", {}}, {"text_200_lines", {}}};
  size_t bytes10 = 0, bytes200 = 0;
  for (int r = 0; r < rounds; ++r) {
    t = Clock::now();
    render_invoice_pdf(small, &pdf, &error);
    rows[0].ms.push_back(ms_since(t));
    bytes10 = pdf.size();
    t = Clock::now();
    render_invoice_pdf(large, &pdf, &error);
    rows[1].ms.push_back(ms_since(t));
    bytes200 = pdf.size();
    t = Clock::now();
    std::string text = render_invoice_text(small);
    rows[2].ms.push_back(ms_since(t));
    t = Clock::now();
    text = render_invoice_text(large);
    rows[3].ms.push_back(ms_since(t));
  }

  std::printf("first PDF of the process (font found through fontconfig): %.2f ms\n", first);
  std::printf("PDF sizes: 10 lines %zu bytes, 200 lines %zu bytes; %d rounds\n\n", bytes10, bytes200, rounds);
  std::printf("%-16s %10s %10s %10s\n", "row", "median ms", "min ms", "max ms");
  for (Row& row : rows) {
    std::sort(row.ms.begin(), row.ms.end());
    std::printf("%-16s %10.3f %10.3f %10.3f\n", row.name, row.ms[row.ms.size() / 2], row.ms.front(), row.ms.back());
  }
  std::printf("\n");
  for (Row& row : rows) std::printf("time %s %.3f\n", row.name, row.ms[row.ms.size() / 2]);
  std::printf("time first_pdf %.3f\n", first);
  return 0;
}
