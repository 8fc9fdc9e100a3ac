/*
 * Turns the invoice in the INV buffer into PDF bytes in memory and delivers them to a directory or
 * a print queue. send_invoice builds the document, draws it and then delivers it, stopping at the
 * first step that fails with the reason in the message. Both deliveries go through
 * write_file_whole, the printer's by way of a temporary file that print_pdf removes.
 */
#include "app/invoice_output.h"

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "app/dictionary/dictionary.h"
#include "app/invoice_document.h"
#include "engine/errors.h"
#include "print/invoice_print.h"

namespace tolveca {
namespace {

// Writes the PDF to a private temporary file, sends it, and removes the file again.
bool print_pdf(const std::string& pdf, const std::string& queue, const std::string& title, std::string* said) {
  std::error_code ec;
  // With ec the lookup does not throw: on failure it gives an empty path, and the file is then
  // made in the working directory.
  std::string tmp = (std::filesystem::temp_directory_path(ec) / "tolveca-print-XXXXXX").string();
  // mkstemp writes the chosen name over the X's, so it needs a writable buffer ending in a null.
  std::vector<char> path(tmp.begin(), tmp.end());
  path.push_back('\0');
  int fd = mkstemp(path.data());
  if (fd < 0) {
    *said = "not printed: no temporary file for the job";
    return false;
  }
  ::close(fd);
  std::string error;
  bool ok = print::write_file_whole(path.data(), pdf, &error);
  if (!ok) *said = "not printed: " + error;
  if (ok) ok = print::send_to_queue(path.data(), queue, title, said);
  ::unlink(path.data());
  return ok;
}

}  // namespace

std::string invoice_pdf_file(const InvoiceSettings& settings, const InvoiceOutput& output, int32_t number) {
  std::string dir = !output.where.empty() ? output.where : settings.pdf_directory;
  // Keeps a parent directory in the path: invoice 1005 gives "./1005.pdf", whose parent "."
  // create_directories can take.
  if (dir.empty()) dir = ".";
  return (std::filesystem::path(dir) / (std::to_string(number) + ".pdf")).string();
}

std::string invoice_queue(const InvoiceSettings& settings, const InvoiceOutput& output) {
  return !output.where.empty() ? output.where : settings.printer;
}

InvoiceSent send_invoice(const InvoiceSettings& settings, const InvoiceOutput& output, print::InvoiceDocument* doc,
                         std::string* message) {
  const std::string name = "Invoice " + std::to_string(INV.INVOICE_NO);
  if (int e = build_invoice_document(settings, doc); e != kNoError) {
    *message = name + ": its lines cannot be read: error " + std::to_string(e) + ": " + std::string(error_message(e));
    return InvoiceSent::kLinesUnreadable;
  }
  std::string pdf, error;
  if (!print::render_invoice_pdf(*doc, &pdf, &error)) {
    *message = name + ": " + error;
    return InvoiceSent::kNotSent;
  }
  if (output.destination == InvoiceDestination::Printer) {
    const std::string queue = invoice_queue(settings, output);
    std::string said;
    if (!print_pdf(pdf, queue, name, &said)) {
      *message = name + ": " + said;
      return InvoiceSent::kNotSent;
    }
    *message = name + " sent to " + (queue.empty() ? std::string("the default printer") : "printer " + queue);
    return InvoiceSent::kDone;
  }
  const std::string file = invoice_pdf_file(settings, output, doc->invoice_no);
  std::error_code ec;
  // ec is not looked at: if the directory is still missing, the write below fails and its error
  // becomes the message.
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  if (!print::write_file_whole(file, pdf, &error)) {
    *message = name + ": " + error;
    return InvoiceSent::kNotSent;
  }
  *message = name + " written to " + file;
  return InvoiceSent::kDone;
}

}  // namespace tolveca
