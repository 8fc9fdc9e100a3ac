// An invoice out of the program: the invoice in the INV buffer made into a PDF and written to a
// file or sent to a print queue, with the sentence that tells the operator where it went.
#pragma once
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

// Builds the invoice's document (build_invoice_document), draws its PDF and writes it as
// DIRECTORY/NUMBER.pdf (the directory made when missing) or sends it to the queue. Returns true
// with `message` "Invoice 1005 written to invoices/1005.pdf" or "Invoice 1005 sent to printer
// office" ("... sent to the default printer"); false with `message` saying what failed ("Invoice
// 1005: not printed: lp: No default destination."). `doc` receives the document (its totals give
// the tax to store). The INV buffer keeps the invoice; INV:TAX_AMOUNT is not written here
// (store_invoice_tax does that).
bool send_invoice(const InvoiceSettings& settings, const InvoiceOutput& output, print::InvoiceDocument* doc,
                  std::string* message);

}  // namespace tolveca
