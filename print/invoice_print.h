// Drawing an invoice: as a PDF (real, searchable text in one font that holds every character of
// the PC character set, found through fontconfig), as plain text, and sending a PDF to a print
// queue of the system's print service.
#pragma once
#include <string>

#include "print/invoice_document.h"

namespace tolveca::print {

// The PDF of the invoice: company block, customer, number and date, one row per line item, net,
// tax and total, footer; as many pages as the lines need, the column heads on each, every page
// numbered "Page n of m". False with `error` filled when no suitable font is installed or cairo
// fails; `pdf` then holds nothing.
bool render_invoice_pdf(const InvoiceDocument& doc, std::string* pdf, std::string* error);

// The same invoice as plain text for a terminal or a line printer: UTF-8, lines of at most 78
// columns, each ended by a line feed.
std::string render_invoice_text(const InvoiceDocument& doc);

// The font the PDF is drawn in ("DejaVu Sans" and its file), or why there is none.
struct PdfFontInfo {
  bool found = false;
  std::string family;
  std::string file;
  std::string problem;
};
PdfFontInfo pdf_font_info();

// Writes `bytes` to `path` whole or not at all: into a temporary file beside it, synced, then
// renamed over the name. False with `error` ("invoices/1005.pdf: No space left on device").
bool write_file_whole(const std::string& path, const std::string& bytes, std::string* error);

// A print queue name as the print service allows it: 1 to 127 printable characters, none of them
// a blank, "/", "#" or "\", and not starting with "-".
bool valid_queue_name(const std::string& queue);

// Sends the PDF file at `path` to `queue` (empty: the service's default queue) with `lp`, started
// directly with its arguments (no shell). On success `message` holds what lp said ("request id is
// office-3 (1 file(s))"); on failure it says why ("no printer: lp: No default destination.").
bool send_to_queue(const std::string& path, const std::string& queue, const std::string& title,
                   std::string* message);

}  // namespace tolveca::print
