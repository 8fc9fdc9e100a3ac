// The plain-text invoice and the cell texts both renderers share.
#include <algorithm>

#include "print/invoice_cells.h"
#include "print/invoice_print.h"

namespace tolveca::print {

// The index is the column: the same order holds for kColumnHeads, kTextColumn and kRightAligned,
// so a new or moved column must be changed in all of them together.
LineCells cells_of(const InvoiceLine& line) {
  LineCells c;
  c.cell[0] = std::to_string(line.stock_no);
  c.cell[1] = line.description;
  c.cell[2] = std::to_string(line.quantity);
  c.cell[3] = money_text(line.price);
  // The discount is in whole per cent but percent_text takes hundredths, so 5 becomes 500 and
  // prints as "5%". A line without a discount gets an empty cell, not "0%".
  c.cell[4] = line.discount == 0 ? std::string() : percent_text(int64_t{line.discount} * 100);
  c.cell[5] = money_text(line.amount);
  return c;
}

std::vector<TotalRow> total_rows(const InvoiceDocument& doc) {
  // Without a tax rate the net and the total are the same figure, so one row is enough.
  if (doc.tax_rate == 0) return {{"Total", money_text(doc.totals.total), true}};
  return {{"Net", money_text(doc.totals.net), false},
          {"Tax " + percent_text(doc.tax_rate), money_text(doc.totals.tax), false},
          {"Total", money_text(doc.totals.total), true}};
}

std::vector<std::string> heading_lines(const InvoiceDocument& doc) {
  std::vector<std::string> lines{"Invoice No. " + std::to_string(doc.invoice_no)};
  if (!doc.date.empty()) lines.push_back("Date: " + doc.date);
  return lines;
}

// Counts characters by skipping UTF-8 continuation bytes (binary 10xxxxxx): "é" is the two bytes
// C3 A9 and counts as 1. Padding by size() would shift every column after an accented letter.
size_t utf8_length(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

namespace {

constexpr size_t kTextWidth = 78;
// Widths of the table's columns in the plain text, and the gap between them.
constexpr size_t kTextColumn[kColumns] = {10, 20, 6, 12, 6, 14};
// The columns add up to 68 and the five gaps to 10, which gives kTextWidth, 78. Changing a width
// or the gap means balancing this sum again.
constexpr size_t kGap = 2;

std::string padded(const std::string& text, size_t width, bool right) {
  size_t n = utf8_length(text);
  // This return also keeps the unsigned width - n below from wrapping round to a huge number.
  if (n >= width) return text;
  std::string fill(width - n, ' ');
  return right ? fill + text : text + fill;
}

// `left` at the left edge and `right` at the right edge of one line.
std::string both_ends(const std::string& left, const std::string& right) {
  // Compared before subtracting for the same reason; two texts that fill the line still get one
  // blank between them.
  size_t used = utf8_length(left) + utf8_length(right);
  return left + std::string(used < kTextWidth ? kTextWidth - used : 1, ' ') + right + "\n";
}

// Taking the array by reference makes the compiler refuse one that has not exactly kColumns cells.
std::string table_row(const std::string (&cells)[kColumns]) {
  std::string row;
  for (int i = 0; i < kColumns; ++i) {
    if (i > 0) row += std::string(kGap, ' ');
    row += padded(cells[i], kTextColumn[i], kRightAligned[i]);
  }
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row + "\n";
}

}  // namespace

std::string render_invoice_text(const InvoiceDocument& doc) {
  std::string out;
  // Company block on the left, title and heading on the right.
  std::vector<std::string> left{doc.company_name};
  left.insert(left.end(), doc.company_address.begin(), doc.company_address.end());
  if (!doc.tax_number.empty()) left.push_back(doc.tax_number);
  std::vector<std::string> right{kTitle};
  for (std::string& h : heading_lines(doc)) right.push_back(std::move(h));
  // Runs to the longer of the two blocks; the shorter one supplies empty text for its missing
  // lines.
  for (size_t i = 0; i < std::max(left.size(), right.size()); ++i)
    out += both_ends(i < left.size() ? left[i] : "", i < right.size() ? right[i] : "");

  out += "\n";
  out += std::string(kBillTo) + "\n";
  for (const std::string& c : doc.customer) out += "  " + c + "\n";
  if (!doc.comment.empty()) out += "\n" + doc.comment + "\n";
  out += "\n";

  std::string heads[kColumns];
  std::string rules[kColumns];
  for (int i = 0; i < kColumns; ++i) {
    heads[i] = kColumnHeads[i];
    rules[i] = std::string(kTextColumn[i], '-');
  }
  // Heads, rules and items all go through table_row, which is what keeps them aligned.
  out += table_row(heads);
  out += table_row(rules);
  for (const InvoiceLine& line : doc.lines) out += table_row(cells_of(line).cell);
  out += "\n";
  // 60 + 18 is 78, so the amounts end at the right edge of the table.
  for (const TotalRow& t : total_rows(doc)) out += padded(t.label, 60, true) + padded(t.amount, 18, true) + "\n";
  if (!doc.footer.empty()) {
    out += "\n";
    for (const std::string& f : doc.footer) out += f + "\n";
  }
  return out;
}

}  // namespace tolveca::print
