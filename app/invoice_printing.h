// Printing from the invoice entry form (Alt+P): the invoice shown goes to a printer queue or to a
// PDF file, as the operator chooses.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tolveca {

// Asks where the invoice in the INV buffer goes (a window in the question box's style: Printer,
// PDF File or Cancel; Esc cancels), makes it while the processing window shows, stores its tax in
// INV:TAX_AMOUNT and says in the message window where it went ("Invoice 1005 written to
// invoices/1005.pdf", "Invoice 1005 sent to printer office") or what failed. Afterwards the INV
// buffer holds the invoice as stored (with its tax), the ITM, CUS and IVY buffers are as they were;
// the current records of ITM, CUS and IVY are not.
void print_invoice_shown();

// A text as lines of at most `width` characters for the message window: broken at blanks, a word
// longer than a line after its last "/" that fits (a path), else where the line is full.
std::vector<std::string> message_lines_of(std::string_view text, size_t width);

}  // namespace tolveca
