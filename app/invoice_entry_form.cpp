// TOLVECA: the invoice entry form, the program's main form.
//
// One invoice at a time on a full screen: a one-line list of invoice numbers, run by the list driver
// over INV:INVNOKEY in reverse order (the highest number first), the header fields of the invoice
// under its highlight with its customer, and a ten-row list of its line items that the form fills
// itself. Headers are added, changed and deleted through F21_INVOICE, line items through LE_ITEMS,
// both of which edit in place over this form.
//
// Beside that: the invoice's total on row 19 (the exact sum of its lines' amounts, with net and tax
// when the invoice has a tax rate), and Alt+P, which prints the invoice shown or writes its PDF.
#include <cstring>

#include "app/dictionary/dictionary.h"
#include "app/frame.h"
#include "app/invoice_document.h"
#include "app/invoice_printing.h"
#include "app/line_price.h"
#include "app/procedures.h"
#include "app/record_links.h"
#include "engine/errors.h"
#include "engine/queue.h"
#include "engine/statements.h"
#include "platform/console.h"
#include "print/invoice_document.h"
#include "screen/accept.h"
#include "screen/builder.h"
#include "screen/list_driver.h"
#include "screen/picture.h"
#include "screen/window.h"
#include "values/money.h"
#include "values/value_type.h"
#include "values/values.h"

namespace tolveca {
namespace {

// --- the display queues

// INVOICE_QUEUE: the invoice number ("n_10"), a blank and the tag mark.
Str<12> INVOICE_LINE;
constexpr auto kInvoiceLineDeclaration = type_declaration<TypeCode::String, 12>();
QueueDescriptor INVOICE_QUEUE{INVOICE_LINE.text, kInvoiceLineDeclaration, nullptr, sizeof INVOICE_LINE,
                              nullptr, nullptr, 0};

// ITEMS_QUEUE: the shown line and the line item's record position (to read it back).
struct __attribute__((packed)) ItemsEntry {
  Str<76> LINE;
  Str<256> POSITION;
};
constexpr std::array<FieldDecl, 2> kItemsFields{{
    {"LINE", TypeCode::String, 76},
    {"POSITION", TypeCode::String, 256},
}};
constexpr auto kItemsDeclaration = group_declaration<kItemsFields>();
static_assert(declaration::total_size(kItemsFields) == sizeof(ItemsEntry));
ItemsEntry ITEMS_ENTRY;
QueueDescriptor ITEMS_QUEUE{&ITEMS_ENTRY, kItemsDeclaration, nullptr, sizeof ITEMS_ENTRY, nullptr, nullptr, 0};

constexpr std::string_view kItemsHeader =
    " Stock No.        Description          Price       Qty    Dsct   Item Total";

// Field numbers of the layout.
constexpr int kInvoiceList = 1, kItemList = 2, kInsertButton = 11, kChangeButton = 12, kDeleteButton = 13,
              kExitButton = 14, kStockButton = 15, kTotalField = 16;

// Alt+P: print the invoice shown.
constexpr uint16_t kPrintKey = key::kAltLetterBase + ('P' - 'A' + 1);

// The invoice's total, right-aligned on row 19 so that its last digit stands under the item
// list's amounts; the header form leaves that row visible.
Str<74> TOTAL_LINE;

// --- procedure-local state
struct Locals {
  bool buttons_off = false;  // Change and Delete disabled: no invoice could be shown
  bool load_all = false;     // the item list is loaded in full
  uint8_t item_count = 0;    // lines added by the last item load
};
Locals L;

// --- the window

WindowHandle build_window() {
  ScreenBuilder b;
  b.screen(25, 80).field_mode().colour(1).alert(kPrintKey, kPrintKey);
  b.at(1, 1).paint(1, 1).colour(2);
  b.at(1, 22).paint(1, 59).colour(2);
  b.at(8, 2).paint(4, 1).colour(252);
  b.at(24, 1).paint(2, 2).colour(17);
  b.at(24, 80).paint(2, 1).colour(17);
  b.at(25, 3).paint(1, 4).colour(17);
  b.at(25, 74).paint(1, 6).colour(17);
  b.at(1, 2).string("Done in Q5 Templates").colour(2);
  b.at(3, 5).string("Invoice No:").colour(3);
  b.at(3, 30).string("\x11").colour(252);
  b.at(24, 3).string("Page Up and Page Down Through Invoices, Insert Adds New Invoice, Tab to Items").colour(17);
  b.at(25, 7).string("Ctrl + Enter Accepts New Header Info.  Keep Tabbing to Accept Items").colour(17);
  b.repeat(22, 1);
  b.at(2, 1).string("\xDB").colour(4);
  b.at(2, 80).string("\xDB").colour(4);
  b.end();

  // 1, 2: the invoice list and the item list.
  b.at(3, 17).list(1, 12, kFieldAutoLeave).colour(15).colour(60).colour(68).list_queue(INVOICE_QUEUE, 0, 12);
  b.at(9, 3).list(10, 76, kFieldAutoLeave).colour(21).colour(22).colour(68).fixed_entries(1).list_queue(
      ITEMS_QUEUE, 1, 75);
  // 3 to 10: the header, shown only (F21_INVOICE edits it in place).
  auto prompt = [&](uint8_t row, uint8_t col, std::string_view text) {
    b.at(row, col).prompt(text).colour(4).colour(5).colour(40).colour(6).colour(7);
  };
  auto entry = [&](uint8_t row, uint8_t col, std::string_view picture, uint16_t flags) -> ScreenBuilder& {
    return b.at(row, col).entry(picture, flags).colour(8).colour(9).colour(38);
  };
  prompt(4, 4, "Customer No.");
  entry(4, 17, "n_10", 0x0280).use(CUS, &CusRecord::CUSTOMER_NO);
  prompt(5, 3, "Invoice Date:");
  entry(5, 17, "d1", 0x0280).use(INV, &InvRecord::INVOICE_DATE);
  prompt(7, 5, "Comment:");
  entry(7, 14, "s40", 0x0240).use(INV.COMMENT);
  entry(3, 43, "s31", 0x0240).use(CUS.NAME);
  entry(4, 43, "s31", 0x0240).use(CUS.ADDRESS1);
  entry(5, 43, "s22", 0x0240).use(CUS.CITY);
  entry(5, 66, "s2", 0x0240).use(CUS.STATE);
  entry(5, 69, "P#####P", 0x0240).use(CUS, &CusRecord::ZIP);
  // 11 to 15: the buttons.
  auto button = [&](uint8_t col, std::string_view text) -> ScreenBuilder& {
    return b.at(20, col).button(text).raised().colour(17).colour(18).colour(39).colour(19).colour(20);
  };
  button(4, " &Insert ").key(key::kIns);
  button(14, " &Change ").key(key::kEnter);
  button(24, " &Delete ").key(key::kDel);
  button(34, " e&Xit ").key(key::kEsc);
  button(42, " &Stock |");
  // 16: the total, shown only, in the colour of the form's own texts.
  b.at(19, 3).entry("s74", 0x0240).colour(3).colour(3).colour(3).use(TOTAL_LINE);
  return b.build();
}

// The list geometry that the one-line edit procedures place their rows by.
void set_list_geometry(int field) {
  LIST_ROW = uint8_t(FIELD_ROW(field));
  LIST_ROWS = uint8_t(FIELD_HEIGHT(field));
  LIST_COL = uint8_t(FIELD_COL(field));
  LIST_CHOICE = uint8_t(CHOICE(field));
}

// One character at a screen position, in the colour already there.
void put_mark(int row, int col, uint8_t ch) {
  platform::Console& con = platform::console();
  con.put_cell(row - 1, col - 1, ch, con.cell(row - 1, col - 1).attr);
}

// The focus marks beside the two lists: which of them the next ACCEPT works on.
void write_focus_marks() {
  int s = SELECTED();
  if (s == kInvoiceList) {
    put_mark(3, 30, 17);
    put_mark(10, 2, ' ');
  } else if (s == kItemList) {
    put_mark(3, 30, ' ');
    put_mark(10, 2, 16);
  } else if (s >= kInsertButton && s <= kExitButton) {
    put_mark(3, 30, ' ');
    put_mark(10, 2, ' ');
  }
}

// --- related records and the item list

void related_records() {
  GET(ITM_FILE, 0);
  clear(&ITM, decl::ITM, 0);
  ITM.INVOICE_NO = INV.INVOICE_NO;
  if (GET(ITM_ITMINVKEY) != kNoError) clear(&ITM, decl::ITM, 0);
  GET(CUS_FILE, 0);
  clear(&CUS, decl::CUS, 0);
  CUS.CUSTOMER_NO = INV.CUSTOMER_NO;
  if (GET(CUS_CUSNOKEY) != kNoError) clear(&CUS, decl::CUS, 0);
}

void fill_invoice_line() {
  INVOICE_LINE = FORMAT(INV.INVOICE_NO, "n_10") + " " + std::string(TAG_MARK.view());
}

// The price of the line item in the ITM buffer: the one it was sold at, or for a line stored
// without one, its stock item's current price.
std::string sold_price() {
  Decimal<6, 2> price{};  // room for any SOLD_FOR
  set_units(price, price_sold_at(ITM, IVY));
  return field_display(&price, type_of<decltype(price)>(), "n$10.2");
}

std::string item_line() {
  std::string s;
  s += " ";
  s += FORMAT(ITM.ITEM_NO, "n_10");
  s += "   ";
  s += IVY.DESCRIPTION.view();
  s += "   ";
  s += sold_price();
  s += "   ";
  s += FORMAT(int32_t(ITM.QUANTITY), "n_6");
  s += "  ";
  s += FORMAT(ITM.DISCOUNT.value(), "n3.2");
  s += "   ";
  s += field_display(&ITM.EXTENDED, type_of<decltype(ITM.EXTENDED)>(), "n$11.2");
  return s;
}

// --- the total

std::string amount_text(int64_t cents) { return "$" + print::money_text(cents); }

// "Total: $3.00", or with a tax rate "Net: $2.50   Tax 19%: $0.48   Total: $2.98", right-aligned;
// a text too long for the row loses its left end first, so the total always shows.
std::string total_text(const print::InvoiceTotals& t, int32_t tax_rate) {
  std::vector<std::string> parts;
  if (tax_rate != 0) {
    parts.push_back("Net: " + amount_text(t.net));
    parts.push_back("Tax " + print::percent_text(tax_rate) + ": " + amount_text(t.tax));
  }
  parts.push_back("Total: " + amount_text(t.total));
  constexpr size_t width = sizeof TOTAL_LINE.text;
  std::string text;
  for (std::string_view gap : {"   ", " "}) {
    text.clear();
    for (const std::string& p : parts) text += (text.empty() ? "" : std::string(gap)) + p;
    if (text.size() <= width) break;
  }
  if (text.size() > width) text.erase(0, text.size() - width);
  return std::string(width - text.size(), ' ') + text;
}

// The total of the invoice in the INV buffer from its lines on file; blank when they cannot be
// read (no total is better than a wrong one).
void show_total() {
  print::InvoiceTotals totals;
  if (invoice_totals_on_file(&totals) == kNoError) {
    TOTAL_LINE = total_text(totals, int32_t(units(INV.TAX_RATE)));
  } else {
    TOTAL_LINE = "";
  }
  clear_error();
  DISPLAY(kTotalField, kTotalField);
}

// Loads the invoice's line items into ITEMS_QUEUE: the first ten, or all of them with `all`.
void load_items(bool all) {
  L.load_all = all;
  FREE(ITEMS_QUEUE);
  ITEMS_ENTRY.LINE = kItemsHeader;
  ITEMS_ENTRY.POSITION = "";
  ADD(ITEMS_QUEUE);
  GET(ITM_FILE, 0);
  clear(&ITM, decl::ITM, 0);
  ITM.INVOICE_NO = INV.INVOICE_NO;
  SET(ITM_ITMINVKEY, ITM_ITMINVKEY);
  L.item_count = 0;
  for (;;) {
    if (NEXT(ITM_FILE) != kNoError || ITM.INVOICE_NO != INV.INVOICE_NO) break;
    GET(IVY_FILE, 0);
    clear(&IVY, decl::IVY, 0);
    IVY.ITEM_NO = ITM.ITEM_NO;
    if (GET(IVY_ITEMKEY) != kNoError) clear(&IVY, decl::IVY, 0);
    if (!L.load_all && L.item_count >= 10) break;
    ITEMS_ENTRY.LINE = item_line();
    ITEMS_ENTRY.POSITION = POSITION(ITM_FILE);
    ADD(ITEMS_QUEUE);
    ++L.item_count;
  }
  show_total();
  GET(ITM_FILE, 0);
  clear(&ITM, decl::ITM, 0);
  DISPLAY(kItemList, kItemList);
}

// The empty-list question of every list procedure; true for Insert.
bool ask_insert() { return QUESTION_BOX("No Records Exist", "Insert New Records or Exit", "", 1, 2) == 1; }

void call_with_key(void (*procedure)(), uint16_t code) {
  SETKEYCODE(code);
  procedure();
}

// --- the item list (field 2 completed)

void item_entry() {
  uint16_t code = KEYCODE();
  set_list_geometry(kItemList);
  load_items(true);
  if (GET(ITEMS_QUEUE, LIST_CHOICE) == kNoError) {
    RESET(ITM_FILE, ITEMS_ENTRY.POSITION.view());
    NEXT(ITM_FILE);
  }
  if (L.item_count == 0) {
    if (!ask_insert()) {
      SETKEYCODE(key::kNone);
      SELECT(kInvoiceList);
    } else {
      GET(ITM_FILE, 0);
      PRESSKEY(key::kIns);
      call_with_key(LE_ITEMS, key::kIns);
      load_items(true);
      if (L.item_count > 0) SELECT(kItemList);
      SETKEYCODE(key::kNone);
      SELECT(kInvoiceList);
    }
    ENABLE(kItemList, kItemList);
    return;
  }
  DISABLE(kItemList, kItemList);
  switch (code) {
    case key::kEnter:
    case key::kMouseDouble:
      LIST_CHOICE = LIST_ROWS;
      call_with_key(LE_ITEMS, key::kEnter);
      load_items(true);
      SELECT(kItemList);
      break;
    case key::kIns:
      GET(ITM_FILE, 0);
      clear(&ITM, decl::ITM, 0);
      call_with_key(LE_ITEMS, key::kIns);
      load_items(true);
      SELECT(kItemList);
      break;
    case key::kDel:
      LIST_CHOICE = LIST_ROWS;
      call_with_key(LE_ITEMS, key::kDel);
      load_items(true);
      SELECT(kItemList);
      break;
    case key::kEsc:
      load_items(false);
      SELECT(kInvoiceList);
      break;
    default:
      break;
  }
  ENABLE(kItemList, kItemList);
}

// --- events

// Alt+P: the invoice shown to a printer or a PDF file. The form then reads the invoice's related
// records and its item list again, as after a move of the highlight.
void print_shown() {
  if (L.buttons_off) {  // no invoice is shown
    BEEP();
    return;
  }
  print_invoice_shown();
  related_records();
  load_items(L.load_all);
  DISPLAY(kItemList, kTotalField);
}

enum class Next { kGoOn, kLeave, kExit };

Next event() {
  // Alt+P ends ACCEPT on whichever field has the cursor: it is no completion of that field.
  if (KEYCODE() == kPrintKey) {
    print_shown();
    return Next::kGoOn;
  }
  switch (FIELD()) {
    case kInvoiceList:
      switch (KEYCODE()) {
        case key::kIns:
          clear(&INV, decl::INV, 0);
          F21_INVOICE();
          break;
        case key::kDel:
        case key::kEnter:
        case key::kMouseDouble:
          F21_INVOICE();
          break;
        case key::kEsc:
          // Esc is the eXit button's key: on the invoice list it leaves as that button does.
          clear(&INV, decl::INV, 0);
          return Next::kExit;
        default:
          return Next::kGoOn;
      }
      SELECT(kInvoiceList);
      SETKEYCODE(key::kNone);
      SELECT(kInvoiceList);
      return Next::kGoOn;
    case kItemList:
      item_entry();
      return Next::kGoOn;
    case kInsertButton:
      clear(&INV, decl::INV, 0);
      call_with_key(F21_INVOICE, key::kIns);
      SELECT(kInvoiceList);
      return Next::kGoOn;
    case kChangeButton:
      call_with_key(F21_INVOICE, key::kEnter);
      SELECT(kInvoiceList);
      return Next::kGoOn;
    case kDeleteButton:
      call_with_key(F21_INVOICE, key::kDel);
      SELECT(kInvoiceList);
      return Next::kGoOn;
    case kExitButton:
      clear(&INV, decl::INV, 0);
      return Next::kExit;
    case kStockButton:
      Q5B_INVENTORY();
      SELECT(kInvoiceList);
      return Next::kGoOn;
    default:
      // The terminal has gone: no key will come again.
      if (KEYCODE() == key::kNone && platform::console().closed()) return Next::kLeave;
      return Next::kGoOn;
  }
}

// No invoice can be shown; false when the form is to be left.
bool empty_list() {
  clear(&INV, decl::INV, 0);
  TOTAL_LINE = "";
  DISPLAY();
  DISABLE(kChangeButton, kDeleteButton);
  L.buttons_off = true;
  if (!ask_insert()) return false;
  if (RECORDS(INV_FILE) > 0) SELECT(kInsertButton);
  call_with_key(F21_INVOICE, key::kIns);
  std::string position = POSITION(INV_INVNOKEY);
  if (position.find_first_not_of(' ') == std::string::npos) return false;
  ENABLE(kChangeButton, kDeleteButton);
  L.buttons_off = false;
  return true;
}

// The form from its entry to its leaving; true when it was left through eXit.
bool run_form() {
  FREE(ITEMS_QUEUE);
  FREE(INVOICE_QUEUE);
  std::memset(INVOICE_LINE.text, ' ', sizeof INVOICE_LINE.text);
  ITEMS_ENTRY.LINE = "";
  ITEMS_ENTRY.POSITION = "";
  TOTAL_LINE = "";
  L = Locals{};
  WindowHandle window = build_window();
  ProcedureFrame frame("TOLVECA");
  frame.own_window(std::move(window));
  bool list_started = false;
  frame.on_leave([&list_started] {
    FREE(ITEMS_QUEUE);
    if (list_started) list_end();
    FREE(INVOICE_QUEUE);
    INV.SUB_TOTAL = INVOICE_SUBTOTAL;
  });
  recover_interrupted_delete();
  for (FileDescriptor* f : {&INV_FILE, &CUS_FILE, &INV_FILE, &ITM_FILE, &IVY_FILE}) OPEN_FILE(*f);
  remove_finished_logs();

  FREE(INVOICE_QUEUE);
  frame.open_window();
  list_start(kInvoiceList, 0, ListOptions{.track_highlight = true});
  list_started = true;
  DISPLAY();
  list_set_direction(1);
  for (;;) {
    uint8_t request = list_step(INV_FILE, INVOICE_QUEUE, INV_INVNOKEY);
    set_list_geometry(kInvoiceList);
    switch (request) {
      case list_request::kFillLine:
        related_records();
        fill_invoice_line();
        break;
      case list_request::kEvent: {
        write_focus_marks();
        Next next = event();
        if (next == Next::kExit) return true;
        if (next == Next::kLeave) return false;
        // The operator goes into the item list: every line item can be scrolled to there.
        if (SELECTED() == kItemList && !L.load_all) load_items(true);
        break;
      }
      case list_request::kEmpty:
        if (!empty_list()) return false;
        break;
      case list_request::kFilter:
        if (L.buttons_off) {
          ENABLE(kChangeButton, kDeleteButton);
          L.buttons_off = false;
        }
        break;
      case list_request::kGoFirst:
        clear(&INV, decl::INV, 1);
        SET(INV_INVNOKEY, INV_INVNOKEY, 0x7FFFFFFF);
        break;
      case list_request::kGoLast:
        clear(&INV, decl::INV, -1);
        SET(INV_INVNOKEY, INV_INVNOKEY);
        break;
      case list_request::kHighlightMoved:
        related_records();
        INVOICE_SUBTOTAL = INV.SUB_TOTAL;
        load_items(false);
        DISPLAY(kItemList, kTotalField);
        break;
      default:
        break;
    }
  }
}

}  // namespace

void TOLVECA() {
  // eXit also hands the caller a SELECT_MODE of 0.
  if (run_form()) SELECT_MODE = 0;
}

}  // namespace tolveca
