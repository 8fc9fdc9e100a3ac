// The invoice as a printable document, made from the records: the INV header in its buffer, its
// ITM lines (in "ITM:ITMINVKEY" order, the order of the form's item list), its customer (CUS) and
// the stock items of its lines (IVY), with the company block, footer and paper of the settings.
#pragma once
#include <cstdint>

#include "app/dictionary/records.h"
#include "app/line_price.h"
#include "print/invoice_document.h"
#include "runtime/invoice_settings.h"

namespace tolveca {

// Builds the document of the invoice in the INV buffer. ITM, CUS and IVY must be open; the CUS,
// ITM and IVY buffers are as they were afterwards (the files' current records are not). The tax is
// INV:TAX_RATE's (the rate the invoice was added with), not the settings'. Returns 0, or the
// engine's error code when a line could not be read (the document then holds the lines read).
int build_invoice_document(const InvoiceSettings& settings, print::InvoiceDocument* doc);

// Net, tax and total of the invoice in the INV buffer, exact, from its lines on file (the
// document's totals without the rest of it). Returns 0 or the engine's error code.
int invoice_totals_on_file(print::InvoiceTotals* totals);

// Stores the document's tax into INV:TAX_AMOUNT of its invoice: reads the invoice by
// "INV:INVNOKEY" into the INV buffer, sets the field and PUTs it (INV open for writing); nothing
// is written when the field holds that amount already. Returns 0 or the engine's error code.
int store_invoice_tax(const print::InvoiceDocument& doc);

}  // namespace tolveca
