// F21_INVOICE: the invoice header update form.
//
// Its window covers the whole screen over the invoice entry form, with holes through which that
// form stays visible, and its fields at exactly the places where that form shows the header: the
// operator seems to type into the main form. The Customer No. field edits the customer buffer; a
// number that names a customer is copied into the invoice, one that names none (or Alt+L) opens the
// customer browse to pick one.
//
// A typed date must be on the calendar; one that is not is refused and the date before it comes
// back. Deleting a header deletes its line items with it in one transaction (app/record_links.h), and
// a new header first removes any lines an older file left under its number. A new header takes the
// tax rate of the settings ([Invoicing] TaxRate) into INV:TAX_RATE.
#include <cstddef>

#include "app/dictionary/dictionary.h"
#include "app/lookup_rule.h"
#include "app/procedures.h"
#include "app/record_links.h"
#include "app/update_form.h"
#include "engine/errors.h"
#include "engine/statements.h"
#include "screen/accept.h"
#include "screen/builder.h"
#include "runtime/invoice_settings.h"
#include "screen/picture.h"
#include "values/money.h"
#include "values/values.h"

namespace tolveca {
namespace {

constexpr int kCustomerField = 1, kDateField = 2;

// Where the operator's customer number stood when field 1 was last shown: the rule runs only when
// it was changed by typing.
int32_t g_shown_customer = 0;
// The invoice date as it stood before the last ACCEPT: a typed date that is no calendar date is
// refused and this one put back.
int32_t g_date_before = 0;
constexpr std::string_view kDatePicture = "d1";

struct Rect {
  uint8_t row, col, rows, cols;
};
// The holes through which the invoice entry form stays visible.
constexpr Rect kHoles[] = {
    {1, 1, 2, 80},  {3, 1, 1, 4},   {3, 16, 4, 1},  {3, 27, 4, 16}, {3, 74, 7, 7},   {4, 1, 1, 3},
    {5, 1, 21, 2},  {5, 25, 2, 2},  {5, 65, 5, 1},  {5, 68, 5, 1},  {6, 3, 1, 13},   {6, 17, 1, 8},
    {6, 43, 1, 22}, {6, 66, 4, 2},  {6, 69, 4, 5},  {7, 3, 3, 2},   {7, 13, 3, 1},   {7, 54, 3, 11},
    {8, 5, 2, 8},   {8, 14, 2, 40}, {10, 79, 16, 2}, {19, 3, 1, 76}, {20, 3, 6, 51}, {20, 74, 6, 5},
    {23, 54, 3, 20},
};
constexpr Rect kBlanks[] = {{20, 59, 1, 2}, {20, 70, 1, 4}, {22, 54, 1, 4}, {22, 63, 1, 2}};

WindowHandle build_window(UpdateForm&) {
  ScreenBuilder b;
  b.screen(25, 80).field_mode().colour(1);
  for (const Rect& r : kHoles) b.at(r.row, r.col).paint(r.rows, r.cols).keep();
  for (const Rect& r : kBlanks) b.at(r.row, r.col).paint(r.rows, r.cols).colour(3);
  auto prompt = [&](uint8_t row, uint8_t col, std::string_view text) {
    b.at(row, col).prompt(text).colour(4).colour(5).colour(40).colour(6).colour(7);
  };
  auto entry = [&](uint8_t row, uint8_t col, std::string_view picture, uint16_t flags) -> ScreenBuilder& {
    return b.at(row, col).entry(picture, flags).colour(8).colour(9).colour(38);
  };
  prompt(4, 4, "Customer No.");
  entry(4, 17, "n_10", 0x0080).use(CUS, &CusRecord::CUSTOMER_NO);
  prompt(5, 3, "Invoice Date:");
  entry(5, 17, kDatePicture, 0x0080).use(INV, &InvRecord::INVOICE_DATE);
  prompt(7, 5, "Comment:");
  entry(7, 14, "s40", 0x0040).use(INV.COMMENT);
  prompt(3, 5, "Invoice No:");
  entry(3, 17, "n_10", 0x0280).use(INV, &InvRecord::INVOICE_NO);
  entry(3, 43, "s31", 0x0240).use(CUS.NAME);
  entry(4, 43, "s31", 0x0240).use(CUS.ADDRESS1);
  entry(5, 43, "s22", 0x0240).use(CUS.CITY);
  entry(5, 66, "s2", 0x0240).use(CUS.STATE);
  entry(5, 69, "P#####P", 0x0240).use(CUS, &CusRecord::ZIP);
  return b.build();
}

// The invoice's customer into the customer buffer (cleared when there is none).
void show_customer() {
  GET(CUS_FILE, 0);
  clear(&CUS, decl::CUS, 0);
  CUS.CUSTOMER_NO = INV.CUSTOMER_NO;
  if (GET(CUS_CUSNOKEY) != kNoError) clear(&CUS, decl::CUS, 0);
}

void prime(UpdateForm&) {
  // Lines left under the new number (by an older file that deleted headers alone, or an import)
  // are none of this invoice's.
  if (remove_invoice_lines(INV.INVOICE_NO) != kNoError) FILE_ERROR("Record could not be Deleted");
  // A new invoice starts with the customer the entry form was showing.
  INV.CUSTOMER_NO = CUS.CUSTOMER_NO;
  INV.INVOICE_DATE = TODAY();
  // It keeps the tax rate in force today, so that printing it again later gives the same total.
  set_units(INV.TAX_RATE, invoice_settings().tax_rate);
}

// A date typed into field 2 must be a calendar date: the picture stores 0 or -1 for one that is not
// (13/05/27, 2/30/27), which the form does not take. A field left blank is no date, as before.
bool date_refused(UpdateForm& form) {
  if (FIELD() != kDateField || form.action() == UpdateAction::kDelete) return false;
  int32_t d = INV.INVOICE_DATE;
  if (d >= kFirstDayNumber && d <= kLastDayNumber) return false;
  if (last_entry_text().find_first_of("0123456789") == std::string_view::npos) return false;
  INV.INVOICE_DATE = g_date_before;
  BEEP();
  SELECT(kDateField);
  return true;
}

const LookupRule kCustomerRule = {
    .key = &CUS_CUSNOKEY,
    .number = [] { return int32_t(CUS.CUSTOMER_NO); },
    .take = [] { INV.CUSTOMER_NO = CUS.CUSTOMER_NO; },
    .forget = [] { CUS.CUSTOMER_NO = INV.CUSTOMER_NO = 0; },
    .select_mode = 1,
    .browse = Q5B_CUSTOMER,
    .show = show_customer,
};

void customer_rule(UpdateForm&) {
  if (FIELD() != kCustomerField) return;
  g_shown_customer = run_lookup_rule(kCustomerRule, g_shown_customer);
}

void related(UpdateForm& form) {
  if (!form.frame().window_open()) {
    show_customer();
  } else {
    // Ctrl+Enter on the customer number completes the header: the number typed there is looked up
    // first, as leaving the field would, instead of being put back to the invoice's old customer.
    // (Ctrl+Enter ends ACCEPT on the field, which stays selected, and the completion it requests
    // clears KEYCODE.)
    if (FIELD() == kCustomerField && SELECTED() == kCustomerField && KEYCODE() == key::kNone &&
        form.action() != UpdateAction::kDelete) {
      customer_rule(form);
      SETKEYCODE(key::kNone);  // a browse it opened leaves its own last key (its eXit is Esc)
    }
    if (CUS.CUSTOMER_NO != INV.CUSTOMER_NO) show_customer();
  }
  g_shown_customer = CUS.CUSTOMER_NO;
  g_date_before = INV.INVOICE_DATE;
}

int remove(UpdateForm&) { return delete_invoice_with_lines(); }

FileDescriptor* const kFiles[] = {&INV_FILE, &CUS_FILE, &INV_FILE};
constexpr uint16_t kAlerts[] = {key::kEsc, key::kCtrlEsc, key::kCtrlEnter, key::kAltL};

const UpdateFormRow kRow = {
    .name = "F21_INVOICE",
    .file_label = "INV",
    .unique_key_label = " INV:Invoice_No ",
    .file = &INV_FILE,
    .record = &INV,
    .declaration = decl::INV,
    .unique_key = &INV_INVNOKEY,
    .number_offset = offsetof(InvRecord, INVOICE_NO),
    .last_field = 3,
    .files = kFiles,
    .alerts = kAlerts,
};

const UpdateFormRoutines kRoutines = {
    .build = build_window,
    .prime = prime,
    .related = related,
    .field_rule = customer_rule,
    .refused = date_refused,
    .remove = remove,
};

}  // namespace

void F21_INVOICE() {
  UpdateForm form(kRow, kRoutines);
  if (form.enter()) form.run();
}

}  // namespace tolveca
