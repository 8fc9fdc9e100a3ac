// The invoicing settings: company details, tax, paper, where PDFs go and the printer, in the
// section [Invoicing] of the program's INI file (the file the runtime switches come from).
//
//   [Invoicing]
//   Company=Quayside Tools Ltd
//   Address=12 Quay Street        one line of the company's address; repeat for each line
//   TaxNumber=VAT No. GB 123 4567 89
//   Footer=Payment within 30 days one line under the invoice; repeat for each line
//   Paper=A4                      A4 or Letter
//   TaxRate=19                    per cent, up to two places; 0 (the default): no tax
//   PdfDirectory=invoices         where PDFs are written (relative to the data directory)
//   Printer=office                the print queue; empty: the system's default queue
//
// Names ignore letter case; blanks around names and values are dropped; lines starting with ";"
// or "#" are comments. The section ends at the next line starting with "[". Texts are UTF-8 (a
// value that is not valid UTF-8 is read as the PC character set). The switch look-up never sees
// these lines as switches: none of the names is a switch name.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "print/invoice_document.h"

namespace tolveca {

inline constexpr const char kInvoicingSection[] = "Invoicing";

struct InvoiceSettings {
  std::string company;
  std::vector<std::string> address;
  std::string tax_number;
  std::vector<std::string> footer;
  print::Paper paper = print::Paper::A4;
  int32_t tax_rate = 0;  // hundredths of a per cent: 1900 is 19 %
  std::string pdf_directory = "invoices";
  std::string printer;

  // What could not be used, one text each ("TaxRate=abc: not a rate in per cent, such as 19 or
  // 7.5"); the setting keeps its default.
  std::vector<std::string> problems;
};

// The settings of the [Invoicing] section of the INI lines.
InvoiceSettings parse_invoice_settings(const std::vector<std::string>& ini_lines);

// The settings of the INI file the runtime read at start-up (switches().ini).
InvoiceSettings invoice_settings();

// A rate in per cent ("19", "19.00", "7.5") as hundredths of a per cent; -1 when the text is not
// one or does not fit INV:TAX_RATE (0 to 999.99).
int32_t parse_tax_rate(const std::string& text);

}  // namespace tolveca
