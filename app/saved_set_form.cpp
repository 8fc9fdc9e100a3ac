// FLAG_FORM: adds, renames or deletes one saved tag-set header, editing its description in a
// one-row window laid exactly over the description on the list line.
//
// The last key code chooses the action (Ins add, Enter or a double click change, Del delete); the
// row ends only on Ctrl+Enter (store) or Ctrl+Esc (cancel). On success an add hands back
// FLAG_ACTION 1 and a delete FLAG_ACTION 3, each with CURRENT_SET; a change hands back nothing.
//
// Members of a set live and die with its header: a delete removes the set's members from FLAG_ITEMS
// with it, in one transaction (all or nothing, a killed program's half rolled back at the next
// start), and a new set starts without members (anything left under its number,
// by an older file or an interrupted removal, is removed when the new header is stored). So a set
// deleted in a visit whose request a later operation overwrote leaves nothing behind that a later
// set with the same number would find among its own.
#include "app/dictionary/dictionary.h"
#include "app/procedures.h"
#include "app/record_links.h"
#include "app/update_form.h"
#include "engine/errors.h"
#include "engine/statements.h"
#include "platform/console.h"
#include "screen/accept.h"
#include "screen/builder.h"
#include "screen/window.h"
#include "values/values.h"

namespace tolveca {
namespace {

// The window's top row and left column (window option 87).
uint8_t g_row = 1, g_col = 1;

WindowHandle build_flag_form(UpdateForm&) {
  ScreenBuilder b;
  // Field by field, as every window the application accepts on.
  b.screen(1, 32).position_from(g_row, g_col).field_mode().colour(112);
  b.at(1, 2).entry("s30", kFieldInsert).colour(8).colour(9).colour(38).use(FLAG_HEADER.DESC);
  return b.build();
}

void prime(UpdateForm&) { FLAG_HEADER.USE_FILE = CURRENT_USE_FILE; }

// Add: over the list's last row, where the new line is about to appear; otherwise over the
// highlighted line.
void place(UpdateForm& form) {
  int row = form.requested() == UpdateAction::kAdd ? LIST_ROW + LIST_ROWS - 1 : LIST_ROW + LIST_CHOICE - 1;
  g_row = uint8_t(row);
  g_col = LIST_COL;
}

// Delete is confirmed with Ctrl+Enter on the row itself, so the row stays enabled: a row without an
// enabled field could not read that key.
void opened(UpdateForm& form) {
  if (form.action() == UpdateAction::kDelete) ENABLE();
}

FileDescriptor* const kFiles[] = {&FLAG_HEADER_FILE, &FLAG_HEADER_FILE, &FLAG_ITEMS_FILE};
constexpr uint16_t kAlerts[] = {key::kCtrlEsc, key::kCtrlEnter};

const UpdateFormRow kRow = {
    .name = "FLAG_FORM",
    .file_label = "Flag_Header",
    .unique_key_label = " fgh:Sys_ID ",
    .file = &FLAG_HEADER_FILE,
    .record = &FLAG_HEADER,
    .declaration = decl::FLAG_HEADER,
    .unique_key = &FGH_K_SYS_ID,
    .number_offset = offsetof(FlagHeaderRecord, SYS_ID),
    .ok_action = true,
    .files = kFiles,
    .alerts = kAlerts,
};

// A new set starts without members: what an older file left under its number goes. A failure is
// not reported: what is left goes when a header with that number is stored again.
void remove_members(int32_t set) {
  (void)remove_saved_set_members(set);
  clear_error();
}

// A set goes with its members, all or nothing.
int remove(UpdateForm&) { return delete_saved_set_with_members(); }

const UpdateFormRoutines kRoutines = {
    .build = build_flag_form, .prime = prime, .place = place, .opened = opened, .remove = remove};

bool operator_gone() { return KEYCODE() == key::kNone && SELECTED() != 0 && platform::console().closed(); }

}  // namespace

void FLAG_FORM() {
  UpdateForm form(kRow, kRoutines);
  if (!form.enter()) return;
  const bool deleting = form.action() == UpdateAction::kDelete;
  for (;;) {
    if (SELECTED() == 0) {
      FLAG_HEADER.LAST_UPD = TODAY();
      form.store();
      switch (form.result()) {
        case UpdateForm::Outcome::kLeave:
          if (form.requested() == UpdateAction::kAdd) {
            FLAG_ACTION = 1;
            CURRENT_SET = FLAG_HEADER.SYS_ID;
            remove_members(CURRENT_SET);
          } else if (deleting) {
            FLAG_ACTION = 3;
            CURRENT_SET = FLAG_HEADER.SYS_ID;
          }
          return;
        case UpdateForm::Outcome::kEdit:
          break;
        case UpdateForm::Outcome::kOnlyLeave:
          // The message has been acknowledged; nothing but cancelling is left, so the form cancels
          // itself now.
          FORM_COMPLETED = 0;
          form.cancel(!deleting);
          return;
      }
    }
    ALERT();
    for (uint16_t k : kAlerts) ALERT(k);
    ACCEPT();
    switch (KEYCODE()) {
      case key::kCtrlEnter:
        SELECT(1);
        SELECT(0);
        FORM_COMPLETED = 1;
        SETKEYCODE(0);
        break;
      case key::kCtrlEsc:
        form.cancel(!deleting);
        FORM_COMPLETED = 0;
        return;
      default:
        if (operator_gone()) {
          form.cancel(!deleting);
          FORM_COMPLETED = 0;
          return;
        }
        break;  // Esc, Enter and the rest: the row stays open
    }
  }
}

}  // namespace tolveca
