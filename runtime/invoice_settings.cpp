/*
 * Turns the lines of the invoicing section into an InvoiceSettings value. Each name is looked up
 * in a table of rules, whose function either stores the value or gives a reason for refusing it.
 * Refused, unknown and malformed lines become texts in the problems list, and reading goes on with
 * the next line. The tax rate has its own parser, which works in integers throughout.
 */
#include "runtime/invoice_settings.h"

#include "platform/ascii.h"
#include "platform/cp437.h"
#include "print/invoice_print.h"
#include "runtime/ini_section.h"
#include "runtime/switches.h"

namespace tolveca {
namespace {

// The top bits of the first byte give the length of a sequence, and each byte after it must have
// the form 10xxxxxx. A lone 0x81 gives length 0, so the whole text fails.
bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::string text_value(const std::string& v) { return valid_utf8(v) ? v : platform::cp437_to_utf8(v); }

// One setting: its name and what it does with a value; false with `why` when the value is unusable.
struct SettingRule {
  const char* name;
  bool (*apply)(InvoiceSettings& s, const std::string& value, std::string* why);
};

// Address and Footer append, so their lines keep the order of the file; repeating another setting
// replaces its earlier value. A function that returns false must set the reason first.
const SettingRule kRules[] = {
    {"Company", [](InvoiceSettings& s, const std::string& v, std::string*) { return s.company = text_value(v), true; }},
    {"Address", [](InvoiceSettings& s, const std::string& v, std::string*) { return s.address.push_back(text_value(v)), true; }},
    {"TaxNumber", [](InvoiceSettings& s, const std::string& v, std::string*) { return s.tax_number = text_value(v), true; }},
    {"Footer", [](InvoiceSettings& s, const std::string& v, std::string*) { return s.footer.push_back(text_value(v)), true; }},
    {"Paper",
     [](InvoiceSettings& s, const std::string& v, std::string* why) {
       if (equal_nocase(v, "A4")) s.paper = print::Paper::A4;
       else if (equal_nocase(v, "Letter")) s.paper = print::Paper::Letter;
       else return *why = "not a paper size (A4 or Letter)", false;
       return true;
     }},
    {"TaxRate",
     [](InvoiceSettings& s, const std::string& v, std::string* why) {
       int32_t r = parse_tax_rate(v);
       if (r < 0) return *why = "not a rate in per cent from 0 to 999.99, such as 19 or 7.5", false;
       s.tax_rate = r;
       return true;
     }},
    {"PdfDirectory", [](InvoiceSettings& s, const std::string& v, std::string*) { return s.pdf_directory = v, true; }},
    {"Printer",
     [](InvoiceSettings& s, const std::string& v, std::string* why) {
       // An empty value skips the check and clears a name set earlier.
       if (!v.empty() && !print::valid_queue_name(v))
         return *why = "not a print queue name (no blanks, \"/\", \"#\" or \"\\\", not starting with \"-\")", false;
       s.printer = v;
       return true;
     }},
};

}  // namespace

int32_t parse_tax_rate(const std::string& text) {
  std::string t = trim_blanks(text);
  int64_t whole = 0;
  size_t i = 0, digits = 0;
  // At most four digits are taken, which keeps the number small; in "00019" the fifth is left over
  // and the text is refused below.
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9' && digits < 4; ++i, ++digits) whole = whole * 10 + (t[i] - '0');
  if (digits == 0 || whole > 999) return -1;
  int32_t hundredths = 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    for (int place = 0; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, ++place) {
      if (place >= 2) return -1;  // INV:TAX_RATE keeps two places
      // The first place counts tens: "7.5" gives 700 + 50 = 750, "7.05" gives 705.
      hundredths += (t[i] - '0') * (place == 0 ? 10 : 1);
    }
  }
  // Only a "%" directly after the number may follow, so "19%" gives 1900 but "19 %" gives -1.
  if (i < t.size() && t.substr(i) != "%") return -1;
  return static_cast<int32_t>(whole * 100 + hundredths);
}

InvoiceSettings parse_invoice_settings(const std::vector<std::string>& ini_lines) {
  InvoiceSettings s;
  for_each_ini_setting(
      ini_lines, kInvoicingSection,
      [&](const std::string& name, const std::string& value, const std::string& line) {
        const SettingRule* rule = nullptr;
        for (const SettingRule& r : kRules)
          if (equal_nocase(name, r.name)) rule = &r;
        // A refused value leaves what an earlier line set: TaxRate=7 followed by TaxRate=abc keeps
        // 700.
        std::string why;
        if (rule == nullptr)
          s.problems.push_back(line + ": no such setting in [" + kInvoicingSection + "]");
        else if (!rule->apply(s, value, &why))
          s.problems.push_back(line + ": " + why);
      },
      [&](const std::string& line) { s.problems.push_back(line + ": not a setting (Name=value)"); });
  return s;
}

InvoiceSettings invoice_settings() { return parse_invoice_settings(switches().ini); }

}  // namespace tolveca
