// F21_INVENTORY: the one-row edit line of a stock item, laid over a line of the inventory browse's
// list, on the update protocol of app/update_form.h. It shows and stores stock number, description,
// sell price and quantity on hand as typed; it computes nothing and never touches cost or mark-up.
#include <algorithm>
#include <cstddef>

#include "app/dictionary/dictionary.h"
#include "app/procedures.h"
#include "app/record_links.h"
#include "app/update_form.h"
#include "screen/accept.h"
#include "screen/builder.h"

namespace tolveca {
namespace {

constexpr int kOnHandField = 4;  // the last enterable field
constexpr uint8_t kWidth = 58;
constexpr int kScreenRows = 25, kScreenCols = 80;

// The window's top row and left column, read when the window opens.
uint8_t g_top = 1;
uint8_t g_left = 1;

WindowHandle build_inventory_row(UpdateForm&) {
  ScreenBuilder b;
  b.screen(1, kWidth).position_from(g_top, g_left).field_mode().colour(1);
  // The row starts at the list's first column, which shows the line from its tag mark on (the
  // list skips the line's two leading blanks): each field lies over its own column of the line.
  b.at(1, 5).entry("n_10", kFieldOverwrite).colour(8).colour(9).colour(38).use(IVY, &IvyRecord::ITEM_NO);
  b.at(1, 18).entry("s20", kFieldOverwrite).colour(8).colour(9).colour(38).use(IVY.DESCRIPTION);
  b.at(1, 41).entry("n$10.2", kFieldOverwrite).colour(8).colour(9).colour(38).use(IVY, &IvyRecord::SELL_PRICE);
  // On Hand takes the five digits IVY:ONHAND holds, over the list's five-digit column.
  b.at(1, 53).entry("n_5", kFieldOverwrite).colour(8).colour(9).colour(38).use(IVY, &IvyRecord::ONHAND);
  return b.build();
}

// A new item goes on the list's last row, an existing one over its highlighted line. The row is
// kept on the screen even when the list geometry was never set, so that it can always be reached.
void place_row(UpdateForm& form) {
  int row = form.requested() == UpdateAction::kAdd ? LIST_ROW + LIST_ROWS - 1 : LIST_ROW + LIST_CHOICE - 1;
  g_top = uint8_t(std::clamp(row, 1, kScreenRows));
  g_left = uint8_t(std::clamp(int(LIST_COL), 1, kScreenCols - kWidth + 1));
}

// Completing On Hand forwards stores the item: the next pass finds FIELD and SELECTED both on the
// last field.
void on_hand_completes(UpdateForm&) {
  if (FIELD() != kOnHandField) return;
  switch (KEYCODE()) {
    case key::kEnter:
    case key::kTab:
    case key::kDown:
      SELECT(kOnHandField);
      break;
    default:
      break;
  }
}

FileDescriptor* const kFiles[] = {&IVY_FILE, &IVY_FILE};
constexpr uint16_t kAlerts[] = {key::kEsc, key::kCtrlEsc, key::kCtrlEnter};

const UpdateFormRow kRow = {
    .name = "F21_INVENTORY",
    .file_label = "IVY",
    .unique_key_label = " IVY:Item_No ",
    .file = &IVY_FILE,
    .record = &IVY,
    .declaration = decl::IVY,
    .unique_key = &IVY_ITEMKEY,
    .number_offset = offsetof(IvyRecord, ITEM_NO),
    .last_field = kOnHandField,
    .files = kFiles,
    .alerts = kAlerts,
};

// A stock item that a line item names stays.
bool named_by_line(UpdateForm&) { return stock_item_kept_for_lines(); }

const UpdateFormRoutines kRoutines = {
    .build = build_inventory_row, .place = place_row, .field_rule = on_hand_completes, .kept = named_by_line};

}  // namespace

void F21_INVENTORY() {
  UpdateForm form(kRow, kRoutines);
  if (form.enter()) form.run();
}

}  // namespace tolveca
