// An invoice out of the program: the invoice in the INV buffer made into a PDF and written to a
// file or sent to a print queue, with the sentence that tells the operator where it went.
#pragma once
#include <cstdint>
#include <string>

#include "print/invoice_document.h"
#include "runtime/invoice_settings.h"

namespace tolveca {

enum class InvoiceDestination { PdfFile, Printer };

struct InvoiceOutput {
  InvoiceDestination destination = InvoiceDestination::PdfFile;
  // PdfFile: the directory (empty: the settings' PdfDirectory); Printer: the queue (empty: the
  // settings' Printer, else the system's default queue).
  std::string where;
};

// Where send_invoice puts invoice `number`: the PDF file's path ("invoices/1005.pdf"), or the print
// queue (empty: the system's default queue).
std::string invoice_pdf_file(const InvoiceSettings& settings, const InvoiceOutput& output, int32_t number);
std::string invoice_queue(const InvoiceSettings& settings, const InvoiceOutput& output);

// What became of an invoice sent.
enum class InvoiceSent {
  kDone,
  kLinesUnreadable,  // an engine error while its lines were read: nothing went out
  kNotSent,          // no PDF could be made or written, or the print service did not take it
};

// Builds the invoice's document (build_invoice_document), draws its PDF and writes it as
// DIRECTORY/NUMBER.pdf (the directory made when missing) or sends it to the queue. `message` says
// where it went: "Invoice 1005 written to invoices/1005.pdf", "Invoice 1005 sent to printer office"
// ("... sent to the default printer"); or what failed: "Invoice 1005: not printed: lp: No default
// destination.", "Invoice 1005: its lines cannot be read: error 36: Invalid Data File". `doc`
// receives the document (its totals give the tax to store). The INV buffer keeps the invoice;
// INV:TAX_AMOUNT is not written here (store_invoice_tax does that).
InvoiceSent send_invoice(const InvoiceSettings& settings, const InvoiceOutput& output, print::InvoiceDocument* doc,
                         std::string* message);

}  // namespace tolveca
