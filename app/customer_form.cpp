// F_CUSTOMER: the form on which one customer is added, changed or deleted, on the update protocol
// of app/update_form.h. The customer number has no field: a new customer is numbered by the
// protocol (an empty placeholder record at once) and the form then edits that record in place.
//
// The form has buttons, so it runs its own loop: OK requests the completion of the window and the
// next pass stores; Esc anywhere presses Cancel; Cancel removes a placeholder and leaves.
#include <cstddef>
#include <string>

#include "app/dictionary/dictionary.h"
#include "app/procedures.h"
#include "app/record_links.h"
#include "app/update_form.h"
#include "platform/console.h"
#include "screen/accept.h"
#include "screen/builder.h"
#include "screen/window.h"

namespace tolveca {
namespace {

// Field numbers in screen order.
constexpr int kMessageField = 1;
constexpr int kNameField = 4;  // CUS:NAME, filled from first and last name while blank
constexpr int kOkButton = 13;
constexpr int kCancelButton = 14;

constexpr uint8_t kFullBlock = 219;
constexpr uint8_t kLowerHalfBlock = 220;

// The prompted entry fields 2 to 12: prompt and its column, the field's row, picture and variable.
struct EntryRow {
  uint8_t row;
  const char* prompt;
  uint8_t prompt_col;
  const char* picture;
  void (*use)(ScreenBuilder&);
};

constexpr uint8_t kEntryCol = 36;

const EntryRow kEntries[] = {
    {5, "First Name:", 24, "s15", [](ScreenBuilder& b) { b.use(CUS.FIRST); }},
    {6, "Last Name", 26, "s20", [](ScreenBuilder& b) { b.use(CUS.LAST); }},
    {7, "Company/Full Name:", 17, "s31", [](ScreenBuilder& b) { b.use(CUS.NAME); }},
    {8, "Address:", 27, "s31", [](ScreenBuilder& b) { b.use(CUS.ADDRESS1); }},
    {9, "Additional:", 24, "s31", [](ScreenBuilder& b) { b.use(CUS.ADDRESS2); }},
    {10, "City", 31, "s22", [](ScreenBuilder& b) { b.use(CUS.CITY); }},
    {11, "State", 30, "s2", [](ScreenBuilder& b) { b.use(CUS.STATE); }},
    {12, "Zip", 32, "P#####P", [](ScreenBuilder& b) { b.use(CUS, &CusRecord::ZIP); }},
    {13, "Zip Plus:", 26, "p####p", [](ScreenBuilder& b) { b.use(CUS, &CusRecord::ZIP_PLUS); }},
    {14, "Area Code", 26, "P(###)PB", [](ScreenBuilder& b) { b.use(CUS, &CusRecord::AREA_CODE); }},
    {15, "Phone No:", 26, "P###-####P", [](ScreenBuilder& b) { b.use(CUS, &CusRecord::PHONE_NO); }},
};

// 19 x 76, centred, shadow, opening effect 98, field by field, colour 112, framed in blocks.
WindowHandle build_customer_form(UpdateForm& form) {
  ScreenBuilder b;
  b.screen(19, 76).centre().shadow().effect(0x98).field_mode().colour(112);
  b.at(1, 1).string(std::string(76, char(kFullBlock))).colour(113);
  b.at(2, 1).repeat(17, 1);
  b.at(2, 1).string(std::string(1, char(kFullBlock))).colour(113);
  b.at(2, 76).string(std::string(1, char(kFullBlock))).colour(113);
  b.end();
  b.at(19, 1)
      .string(char(kFullBlock) + std::string(74, char(kLowerHalfBlock)) + char(kFullBlock))
      .colour(113);
  b.at(3, 24).entry("s30", kFieldSkip).colour(8).colour(9).colour(38).use(form.action_message);
  for (const EntryRow& e : kEntries) {
    b.at(e.row, e.prompt_col).prompt(e.prompt).colour(4).colour(5).colour(40).colour(6).colour(7);
    b.at(e.row, kEntryCol).entry(e.picture, kFieldInsert).colour(8).colour(9).colour(38);
    e.use(b);
  }
  b.at(17, 22).button(" &Ok ", kFieldRequired).colour(17).colour(18).colour(39).colour(19).colour(20);
  b.at(17, 42).button(" &Cancel ").colour(17).colour(18).colour(39).colour(19).colour(20).key(key::kEsc);
  return b.build();
}

// Delete: the protocol has disabled every field; only the message, OK and Cancel come back.
void enable_delete_fields(UpdateForm& form) {
  if (form.action() != UpdateAction::kDelete) return;
  ENABLE(kOkButton, kOkButton);
  ENABLE(kCancelButton, kCancelButton);
  ENABLE(kMessageField, kMessageField);
}

FileDescriptor* const kFiles[] = {&CUS_FILE, &CUS_FILE};  // as the file and as the file of its key

const UpdateFormRow kRow = {
    .name = "F_CUSTOMER",
    .file_label = "CUS",
    .unique_key_label = " CUS:Customer_No ",
    .file = &CUS_FILE,
    .record = &CUS,
    .declaration = decl::CUS,
    .unique_key = &CUS_CUSNOKEY,
    .number_offset = offsetof(CusRecord, CUSTOMER_NO),
    .last_field = 0,
    .action_messages = {"", text::RECORD_WILL_BE_ADDED.view(), text::RECORD_WILL_BE_CHANGED.view(),
                        text::SELECT_OK_TO_DELETE.view()},
    .ok_action = true,
    .files = kFiles,
    .alerts = {},
};

// A customer that an invoice names stays.
bool named_by_invoice(UpdateForm&) { return customer_kept_for_invoices(); }

const UpdateFormRoutines kRoutines = {
    .build = build_customer_form, .opened = enable_delete_fields, .kept = named_by_invoice};

bool blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// Reaching Company/Full Name while it is blank fills it with "first last", so a name typed there
// is never overwritten.
void name_rule() {
  if (SELECTED() != kNameField || !blank(CUS.NAME.view())) return;
  CUS.NAME = CUS.FIRST.trimmed() + " " + CUS.LAST.trimmed();
  DISPLAY(kNameField, kNameField);
}

// No key will come any more (the console has gone): ACCEPT ends at once with nothing done. A
// completed window (SELECTED 0) also ends with FIELD and KEYCODE 0, but that is the operator's OK.
bool operator_gone() {
  return FIELD() == 0 && SELECTED() != 0 && KEYCODE() == key::kNone && platform::console().closed();
}

// Cancel: the placeholder of an add is removed; a record shown for delete stays current.
void cancel(UpdateForm& form) {
  form.cancel(form.action() != UpdateAction::kDelete);
  FORM_COMPLETED = 0;
}

}  // namespace

void F_CUSTOMER() {
  UpdateForm form(kRow, kRoutines);
  if (!form.enter()) return;
  for (;;) {
    name_rule();
    if (SELECTED() == 0) {
      form.store();
      switch (form.result()) {
        case UpdateForm::Outcome::kLeave:
          return;
        case UpdateForm::Outcome::kEdit:  // back on the first field
          break;
        case UpdateForm::Outcome::kOnlyLeave:
          DISABLE();
          ENABLE(kCancelButton, kCancelButton);
          SELECT(kCancelButton);
          break;
      }
      DISPLAY();
      continue;  // the next pass begins as every pass does
    }
    ACCEPT();
    if (KEYCODE() == key::kEsc && FIELD() != kCancelButton && FIELD() != 0) {
      SELECT(kCancelButton);
      PRESSKEY(key::kEnter);
    }
    if (FIELD() == kOkButton) {
      SELECT(kMessageField);
      SELECT(0);
      FORM_COMPLETED = 1;
      SETKEYCODE(key::kNone);
    } else if (FIELD() == kCancelButton || operator_gone()) {
      cancel(form);
      return;
    }
  }
}

}  // namespace tolveca
