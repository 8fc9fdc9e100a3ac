// The texts of an invoice's table and totals, shared by the PDF and the plain text.
#pragma once
#include <string>
#include <vector>

#include "print/invoice_document.h"

namespace tolveca::print {

inline constexpr int kColumns = 6;
// Column heads, in the order of the cells.
inline constexpr const char* kColumnHeads[kColumns] = {"Stock No.", "Description", "Qty", "Price", "Disc.", "Amount"};
// Whether a column is set right-aligned (numbers) or left-aligned (the description).
inline constexpr bool kRightAligned[kColumns] = {true, false, true, true, true, true};

struct LineCells {
  std::string cell[kColumns];
};
LineCells cells_of(const InvoiceLine& line);

// The rows under the table: "Total" alone without a tax rate, else "Net", "Tax 19%" and "Total".
struct TotalRow {
  std::string label;
  std::string amount;
  bool bold = false;
};
std::vector<TotalRow> total_rows(const InvoiceDocument& doc);

// The heading lines at the right of the first page: "Invoice No. 1005", "Date: January 5, 1997".
std::vector<std::string> heading_lines(const InvoiceDocument& doc);

inline constexpr const char kTitle[] = "INVOICE";
inline constexpr const char kBillTo[] = "Bill to:";

// Number of characters (code points) of a UTF-8 text.
size_t utf8_length(const std::string& text);

}  // namespace tolveca::print
