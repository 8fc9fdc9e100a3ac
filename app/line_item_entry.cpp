// LE_ITEMS: line-item entry; adds, changes or deletes one line item of the invoice in the INV buffer.
//
// Its window is one row over a row of the invoice entry form's item list, with each field over its
// own column there. The stock number field edits the stock buffer; a number that names a stock item
// is copied into the line, one that names none (or Alt+L) opens the inventory browse.
//
// A line keeps the price it was sold at: ITM:SOLD_FOR holds it in cents, set to the price each
// computation of the extended amount used. The edit row shows and computes with it while the line
// names the stock item it was sold as; choosing another stock item takes that item's current price,
// and so does a line stored without one (SOLD_FOR 0) once it is changed. The extended amount is
// computed in exact decimal arithmetic, rounded half up once; one too large for its field is refused
// (a beep, the cursor on the quantity). The invoice subtotal drops the fraction of every partial sum.
#include <cstdint>
#include <cstring>

#include "app/dictionary/dictionary.h"
#include "app/line_price.h"
#include "app/lookup_rule.h"
#include "app/procedures.h"
#include "app/update_form.h"
#include "engine/errors.h"
#include "engine/statements.h"
#include "screen/accept.h"
#include "screen/builder.h"
#include "values/money.h"
#include "values/values.h"

namespace tolveca {
namespace {

constexpr int kStockField = 1, kQuantityField = 4, kDiscountField = 5, kStopField = 6;

// The window's screen row and column, read when it opens.
uint8_t g_row = 0, g_col = 0;
// The stop field: it only ends the line.
Str<1> g_stop;
// The stock number as field 1 was last shown: the rule runs only when it was changed by typing.
int32_t g_shown_item = 0;
// What the extended amount was last computed from (or loaded with), so that a line is never stored
// with an amount that no longer matches its stock item, quantity and discount.
struct Basis {
  int32_t item;
  int16_t quantity;
  uint8_t discount[2];
  bool operator==(const Basis&) const = default;
};
Basis g_basis{};
// The stock item whose price ITM:SOLD_FOR holds; 0 when the line has none of its own yet.
int32_t g_sold_item = 0;
// The price field 3 shows: the one the line is computed with.
Decimal<5, 2> g_price;

Basis basis_now() {
  Basis b{ITM.ITEM_NO, ITM.QUANTITY, {}};
  std::memcpy(b.discount, ITM.DISCOUNT.bytes, sizeof b.discount);
  return b;
}

// The price in cents that the line is computed with: the one it was sold at while it names that
// stock item, else the stock item's current price.
int64_t price_cents() { return price_sold_at(ITM, IVY, g_sold_item); }

void show_price() { store_decimal_units(price_cents(), g_price.bytes, sizeof g_price.bytes); }

// False when the amount has more digits than ITM:EXTENDED holds: nothing is changed then.
bool compute_extended() {
  int64_t price = price_cents(), discount = 0, amount = 0;
  decimal_units(ITM.DISCOUNT.bytes, sizeof ITM.DISCOUNT.bytes, &discount);
  amount = extended_cents(ITM.QUANTITY, price, discount);
  Decimal<5, 2> extended;
  if (price > INT32_MAX || price < INT32_MIN || !store_decimal_units(amount, extended.bytes, sizeof extended.bytes))
    return false;
  ITM.EXTENDED = extended;
  ITM.SOLD_FOR = int32_t(price);
  g_sold_item = ITM.ITEM_NO;
  g_basis = basis_now();
  show_price();
  return true;
}

// A line whose amount cannot be stored goes back to its quantity.
void compute_or_refuse() {
  if (compute_extended()) return;
  BEEP();
  SELECT(kQuantityField);
}

// INVOICE_SUBTOTAL from the invoice's line items in record-number order, each partial sum cut to a
// whole number. The ITM buffer and the file's current record are left as they were.
void compute_subtotal() {
  ItmRecord kept = ITM;
  int32_t current = POINTER(ITM_FILE);
  INVOICE_SUBTOTAL = 0;
  clear(&ITM, decl::ITM, 0);
  ITM.INVOICE_NO = INV.INVOICE_NO;
  SET(ITM_ITMINVKEY, ITM_ITMINVKEY);
  while (NEXT(ITM_FILE) == kNoError && ITM.INVOICE_NO == INV.INVOICE_NO) {
    // Stored back into the LONG, the sum loses its fraction.
    store_number(double(INVOICE_SUBTOTAL) + ITM.EXTENDED.value(), &INVOICE_SUBTOTAL, scalar(TypeCode::Long));
  }
  GET(ITM_FILE, current);
  ITM = kept;
  clear_error();
}

WindowHandle build_window(UpdateForm&) {
  IVY.ITEM_NO = 0;
  g_stop = "";
  ScreenBuilder b;
  b.screen(1, 76).position_from(g_row, g_col).field_mode().colour(1);
  auto entry = [&](uint8_t col, std::string_view picture, uint16_t flags) -> ScreenBuilder& {
    return b.at(1, col).entry(picture, flags).colour(8).colour(9).colour(38);
  };
  entry(1, "n_10", 0x0080).use(IVY, &IvyRecord::ITEM_NO);
  entry(14, "s20", 0x0280).use(IVY.DESCRIPTION);
  entry(37, "n$10.2", 0x0280).use(g_price);
  entry(50, "n_6", 0x0080).use(ITM, &ItmRecord::QUANTITY);
  entry(59, "n3.2", 0x0080).use(ITM, &ItmRecord::DISCOUNT);
  entry(65, "s1", 0x0040).alert(key::kTab, key::kTab).use(g_stop);
  entry(66, "n$11.2", 0x0280).use(ITM, &ItmRecord::EXTENDED);
  return b.build();
}

// The line's stock item into the stock buffer (cleared when there is none).
void show_stock_item() {
  GET(IVY_FILE, 0);
  clear(&IVY, decl::IVY, 0);
  IVY.ITEM_NO = ITM.ITEM_NO;
  if (GET(IVY_ITEMKEY) != kNoError) clear(&IVY, decl::IVY, 0);
}

void prime(UpdateForm&) {
  clear(&ITM, decl::ITM, 0);
  ITM.INVOICE_NO = INV.INVOICE_NO;
  ITM.ITEM_NO = IVY.ITEM_NO;
}

const LookupRule kStockRule = {
    .key = &IVY_ITEMKEY,
    .number = [] { return int32_t(IVY.ITEM_NO); },
    .take = [] { ITM.ITEM_NO = IVY.ITEM_NO; },
    .forget = [] { IVY.ITEM_NO = ITM.ITEM_NO = 0; },
    .select_mode = 2,
    .browse = Q5B_INVENTORY,
    .show = show_stock_item,
};

void stock_rule() { g_shown_item = run_lookup_rule(kStockRule, g_shown_item); }

void related(UpdateForm& form) {
  if (!form.frame().window_open()) {
    compute_subtotal();
    show_stock_item();
    g_basis = basis_now();
    g_sold_item = ITM.SOLD_FOR != 0 ? ITM.ITEM_NO : 0;
  } else {
    // Ctrl+Enter on the stock number completes the line: the number typed there is looked up first,
    // as leaving the field would, instead of being put back to the line's old stock item.
    // (Ctrl+Enter ends ACCEPT on the field, which stays selected, and the completion it requests
    // clears KEYCODE.)
    if (FIELD() == kStockField && SELECTED() == kStockField && KEYCODE() == key::kNone &&
        form.action() != UpdateAction::kDelete) {
      stock_rule();
      SETKEYCODE(key::kNone);  // a browse it opened leaves its own last key (its eXit is Esc)
    }
    if (IVY.ITEM_NO != ITM.ITEM_NO) show_stock_item();
    if (basis_now() != g_basis && form.action() != UpdateAction::kDelete) compute_or_refuse();
  }
  g_shown_item = IVY.ITEM_NO;
  show_price();
}

void place(UpdateForm& form) {
  int choice = form.requested() == UpdateAction::kAdd ? LIST_ROWS : LIST_CHOICE;
  g_row = uint8_t(LIST_ROW + choice - 1);
  g_col = LIST_COL;
}

void field_rule(UpdateForm&) {
  switch (FIELD()) {
    case kStockField: stock_rule(); break;
    case kQuantityField:
    case kDiscountField:
      if (basis_now() != g_basis) compute_or_refuse();
      break;
    default: break;
  }
  // Reaching the stop field computes the amount of what the row shows, unless nothing changed: a
  // line tabbed through keeps its amount and its price.
  if (SELECTED() == kStopField && basis_now() != g_basis) compute_or_refuse();
}

void leaving() {
  compute_subtotal();
  INV.SUB_TOTAL = INVOICE_SUBTOTAL;
}

FileDescriptor* const kFiles[] = {&ITM_FILE, &INV_FILE, &ITM_FILE, &IVY_FILE};
constexpr uint16_t kAlerts[] = {key::kEsc, key::kCtrlEsc, key::kCtrlEnter, key::kAltL};

const UpdateFormRow kRow = {
    .name = "LE_ITEMS",
    .file_label = "ITM",
    .unique_key_label = "",
    .file = &ITM_FILE,
    .record = &ITM,
    .declaration = decl::ITM,
    .unique_key = nullptr,
    .number_offset = 0,
    .last_field = kStopField,
    .files = kFiles,
    .alerts = kAlerts,
};

const UpdateFormRoutines kRoutines = {
    .build = build_window,
    .prime = prime,
    .related = related,
    .place = place,
    .field_rule = field_rule,
    .leaving = leaving,
};

}  // namespace

void LE_ITEMS() {
  UpdateForm form(kRow, kRoutines);
  if (form.enter()) form.run();
}

}  // namespace tolveca
