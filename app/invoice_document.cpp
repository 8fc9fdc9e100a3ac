#include "app/invoice_document.h"

#include "app/dictionary/dictionary.h"
#include "engine/errors.h"
#include "engine/statements.h"
#include "platform/cp437.h"
#include "screen/picture.h"
#include "values/dates.h"
#include "values/money.h"
#include "values/values.h"

namespace tolveca {
namespace {

template <size_t N>
std::string utf8(const Str<N>& s) {
  return platform::cp437_to_utf8(s.trimmed());
}

// The record buffers the document is read through, put back on every way out.
struct KeptBuffers {
  CusRecord cus = CUS;
  ItmRecord itm = ITM;
  IvyRecord ivy = IVY;
  ~KeptBuffers() {
    CUS = cus;
    ITM = itm;
    IVY = ivy;
  }
};

// The customer's name and address, blank lines left out: name, contact, the two address lines,
// then city, state and ZIP (ZIP+4 when it has one).
std::vector<std::string> customer_lines(const CusRecord& c) {
  std::vector<std::string> lines;
  auto add = [&lines](std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    if (!s.empty()) lines.push_back(std::move(s));
  };
  add(utf8(c.NAME));
  std::string contact = utf8(c.FIRST);
  if (!contact.empty() && !c.LAST.trimmed().empty()) contact += ' ';
  add(contact + utf8(c.LAST));
  add(utf8(c.ADDRESS1));
  add(utf8(c.ADDRESS2));
  std::string place = utf8(c.CITY);
  std::string state = utf8(c.STATE);
  if (!state.empty()) place += (place.empty() ? "" : ", ") + state;
  if (int64_t zip = units(c.ZIP); zip != 0) {
    place += (place.empty() ? "" : " ") + FORMAT(static_cast<int32_t>(zip), "P#####P");
    if (int64_t plus = units(c.ZIP_PLUS); plus != 0) place += "-" + FORMAT(static_cast<int32_t>(plus), "P####P");
  }
  add(place);
  return lines;
}

// The date written out with its four-digit year ("January 5, 1997"), by the picture of the long
// date, whose month names follow the runtime's month switches; empty for no date.
std::string written_date(int32_t day) {
  if (date_of(day).year == 0) return {};
  // The picture keeps a blank for the day's leading zero ("July  1, 2025"): one blank between words.
  std::string out;
  for (char c : FORMAT(day, "@D4"))
    if (c != ' ' || (!out.empty() && out.back() != ' ')) out += c;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return platform::cp437_to_utf8(out);
}

// Calls `each` with every line item of the invoice in the INV buffer, its stock item in the IVY
// buffer; returns 0 or the engine's error.
template <class Each>
int for_each_line(Each each) {
  GET(ITM_FILE, 0);
  clear(&ITM, decl::ITM, 0);
  ITM.INVOICE_NO = INV.INVOICE_NO;
  if (int r = SET(ITM_ITMINVKEY, ITM_ITMINVKEY); r != kNoError) return r;
  for (;;) {
    int r = NEXT(ITM_FILE);
    if (r == kRecordNotAvailable) return kNoError;
    if (r != kNoError) return r;
    if (ITM.INVOICE_NO != INV.INVOICE_NO) return kNoError;
    GET(IVY_FILE, 0);
    clear(&IVY, decl::IVY, 0);
    IVY.ITEM_NO = ITM.ITEM_NO;
    if (GET(IVY_ITEMKEY) != kNoError) clear(&IVY, decl::IVY, 0);
    each();
  }
}

int read_lines(std::vector<print::InvoiceLine>* lines) {
  return for_each_line([lines] {
    print::InvoiceLine l;
    l.stock_no = ITM.ITEM_NO;
    l.description = utf8(IVY.DESCRIPTION);
    l.quantity = ITM.QUANTITY;
    l.price = price_sold_at(ITM, IVY);
    l.discount = static_cast<int32_t>(units(ITM.DISCOUNT));
    l.amount = units(ITM.EXTENDED);
    lines->push_back(std::move(l));
  });
}

}  // namespace

int build_invoice_document(const InvoiceSettings& settings, print::InvoiceDocument* doc) {
  KeptBuffers kept;
  *doc = print::InvoiceDocument{};
  doc->company_name = settings.company;
  doc->company_address = settings.address;
  doc->tax_number = settings.tax_number;
  doc->footer = settings.footer;
  doc->paper = settings.paper;

  doc->invoice_no = INV.INVOICE_NO;
  doc->date = written_date(INV.INVOICE_DATE);
  doc->comment = utf8(INV.COMMENT);
  doc->tax_rate = static_cast<int32_t>(units(INV.TAX_RATE));

  GET(CUS_FILE, 0);
  clear(&CUS, decl::CUS, 0);
  CUS.CUSTOMER_NO = INV.CUSTOMER_NO;
  if (INV.CUSTOMER_NO != 0 && GET(CUS_CUSNOKEY) == kNoError) doc->customer = customer_lines(CUS);

  int r = read_lines(&doc->lines);
  doc->totals = print::invoice_totals(doc->lines, doc->tax_rate);
  return r;
}

int invoice_totals_on_file(print::InvoiceTotals* totals) {
  KeptBuffers kept;
  std::vector<print::InvoiceLine> lines;
  int r = read_lines(&lines);
  *totals = print::invoice_totals(lines, static_cast<int32_t>(units(INV.TAX_RATE)));
  return r;
}

int store_invoice_tax(const print::InvoiceDocument& doc) {
  clear(&INV, decl::INV, 0);
  INV.INVOICE_NO = doc.invoice_no;
  if (int r = GET(INV_INVNOKEY); r != kNoError) return r;
  const int32_t tax = static_cast<int32_t>(doc.totals.tax);
  if (INV.TAX_AMOUNT == tax) return kNoError;
  INV.TAX_AMOUNT = tax;
  return PUT(INV_FILE);
}

}  // namespace tolveca
