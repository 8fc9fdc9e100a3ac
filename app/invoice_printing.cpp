// Alt+P on the invoice entry form. The operator chooses in a window of the question box's style:
// Printer (the queue of the settings, else the system's default), PDF File (NUMBER.pdf in the
// settings' PDF directory) or Cancel. The invoice is made while the processing window shows, its
// tax is stored in INV:TAX_AMOUNT as tolveca-print stores it, and the message window says where it
// went or what failed. Nothing here ends the program: a missing printer or print service is a
// message like any other.
#include "app/invoice_printing.h"

#include "app/dictionary/dictionary.h"
#include "app/invoice_document.h"
#include "app/invoice_output.h"
#include "app/procedures.h"
#include "engine/errors.h"
#include "platform/console.h"
#include "runtime/invoice_settings.h"
#include "screen/accept.h"
#include "screen/builder.h"
#include "screen/window.h"
#include "screen/window_handle.h"

namespace tolveca {
namespace {

constexpr size_t kMessageWidth = 45;  // a line of MESSAGE_LINES
constexpr int kPrinterButton = 1, kPdfButton = 2, kCancelButton = 3;

WindowHandle build_destination_window() {
  ScreenBuilder b;
  question_box_frame(b);
  // Esc cancels, as the Cancel button does.
  b.alert(key::kEsc, key::kEsc);
  auto button = [&](uint8_t col, std::string_view label) {
    b.at(6, col).button(centred(label, 10)).raised().colour(17).colour(18).colour(24).colour(19).colour(20);
  };
  button(6, "&Printer");
  button(23, "PDF &File");
  button(40, "&Cancel");
  return b.build();
}

// The button the operator pressed; kCancelButton for Esc or when the operator has gone.
int ask_destination(const InvoiceSettings& settings, const std::string& name) {
  accept_install();
  WindowHandle box = build_destination_window();
  box.keep_colour_table();
  box.open();
  const std::string queue = invoice_queue(settings, {InvoiceDestination::Printer, ""});
  const std::string file = invoice_pdf_file(settings, {InvoiceDestination::PdfFile, ""}, INV.INVOICE_NO);
  SETSTRING(box.get(), 1, centred("Print " + name, 30));
  SETSTRING(box.get(), 2, centred("Printer: " + (queue.empty() ? "the system's default queue" : queue), 50));
  SETSTRING(box.get(), 3, centred("PDF file: " + file, 50));
  DISPLAY();
  for (;;) {
    ACCEPT();
    if (KEYCODE() == key::kEsc) return kCancelButton;
    if (FIELD() >= kPrinterButton && FIELD() <= kCancelButton) return FIELD();
    if (KEYCODE() == key::kNone && platform::console().closed()) return kCancelButton;
  }
}

// The processing window while the invoice is made, when the program has built it.
class ProcessingShown {
 public:
  ProcessingShown() {
    if (PROCESS_WINDOW == nullptr) return;
    OPEN(PROCESS_WINDOW);
    step();
  }
  ~ProcessingShown() {
    if (PROCESS_WINDOW != nullptr) CLOSE(PROCESS_WINDOW);
  }
  ProcessingShown(const ProcessingShown&) = delete;
  ProcessingShown& operator=(const ProcessingShown&) = delete;
  // Turns the indicator and sends the screen: the work that follows does not wait for a key.
  void step() {
    if (PROCESS_WINDOW == nullptr) return;
    PROCESS_STEP();
    platform::console().flush();
  }
};

// The text in the message window, three lines at a time.
void show_text(const std::string& text) {
  std::vector<std::string> lines = message_lines_of(text, kMessageWidth);
  for (size_t i = 0; i < lines.size(); i += 3) {
    auto line = [&](size_t k) { return i + k < lines.size() ? lines[i + k] : std::string(); };
    set_message_lines(line(0), line(1), line(2));
    SHOW_MESSAGE();
  }
}

// Sends the invoice in the INV buffer and stores its tax; what the operator is to read.
std::string send_and_store(const InvoiceSettings& settings, InvoiceDestination destination) {
  std::string message;
  ProcessingShown shown;
  print::InvoiceDocument doc;
  const InvRecord kept = INV;
  if (send_invoice(settings, {destination, ""}, &doc, &message) != InvoiceSent::kDone) return message;
  shown.step();
  if (int e = store_invoice_tax(doc); e != kNoError) {
    INV = kept;
    return message + "; INV:TAX_AMOUNT was not stored: error " + std::to_string(e) + ": " +
           std::string(error_message(e));
  }
  // The buffer as the form had it, with the tax stored.
  const int32_t tax = INV.TAX_AMOUNT;
  INV = kept;
  INV.TAX_AMOUNT = tax;
  return message;
}

}  // namespace

std::vector<std::string> message_lines_of(std::string_view text, size_t width) {
  std::vector<std::string> lines;
  std::string line;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    size_t end = text.find(' ', i);
    std::string_view word = text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    i += word.size();
    const size_t room = line.empty() ? width : width - std::min(width, line.size() + 1);
    if (word.size() <= room) {
      if (!line.empty()) line += ' ';
      line += word;
      continue;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    line.clear();
    // A word longer than a line: broken after its last "/" that fits, else where the line is full.
    while (word.size() > width) {
      size_t cut = word.substr(0, width).rfind('/');
      cut = cut == std::string_view::npos || cut == 0 ? width : cut + 1;
      lines.emplace_back(word.substr(0, cut));
      word.remove_prefix(cut);
    }
    line = word;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

void print_invoice_shown() {
  const std::string name = "Invoice " + std::to_string(INV.INVOICE_NO);
  const InvoiceSettings settings = invoice_settings();
  if (!settings.problems.empty()) {
    std::string text = name + " not printed: the settings cannot be used:";
    for (const std::string& p : settings.problems) text += " " + p + ".";
    show_text(text);
    return;
  }
  int choice = ask_destination(settings, name);
  if (choice == kCancelButton) return;
  show_text(send_and_store(settings, choice == kPrinterButton ? InvoiceDestination::Printer
                                                              : InvoiceDestination::PdfFile));
}

}  // namespace tolveca
