/*
 * Takes one record through adding, changing or deleting, with the file's record buffer shared by
 * the screen fields and the file statements. Entry fixes the action and, for a change or delete,
 * holds the record before anything is shown; a numbered add stores an empty placeholder at once
 * and goes on as a change. The loop then alternates between accepting fields and storing, and the
 * posted error code carries a store's outcome to the step that decides whether to leave or go on
 * editing. Entry must have succeeded before the loop runs, and cancelling must come before leaving
 * an unfinished add, or its placeholder stays in the file.
 */
#include "app/update_form.h"

#include <climits>
#include <cstring>

#include "app/dictionary/dictionary.h"
#include "app/procedures.h"
#include "app/sharing.h"
#include "engine/errors.h"
#include "engine/statements.h"
#include "platform/console.h"
#include "screen/accept.h"
#include "screen/window.h"
#include "values/values.h"

namespace tolveca {
namespace {

// The operator has gone (the console closed): no key will ever come again. A completion of the
// window (SELECTED 0) also leaves KEYCODE 0, but it is the operator's doing.
bool operator_gone() { return KEYCODE() == key::kNone && SELECTED() != 0 && platform::console().closed(); }

// Indexed by the value of UpdateAction, so the order must follow the enum. A numbered add that
// fails to store shows the CHANGE text, because its action has become kChange by then.
constexpr std::string_view kStoreFailure[4] = {"", "Error attempting to ADD Record", "Error attempting to CHANGE Record",
                                               "Error attempting to DELETE Record"};

}  // namespace

UpdateAction action_from_key(uint16_t key_code) {
  switch (key_code) {
    case key::kIns:
      return UpdateAction::kAdd;
    case key::kEnter:
    case key::kMouseDouble:
      return UpdateAction::kChange;
    case key::kDel:
      return UpdateAction::kDelete;
    default:
      return UpdateAction::kNone;
  }
}

// The row and the routines are kept by reference, so both must outlive the form.
UpdateForm::UpdateForm(const UpdateFormRow& row, const UpdateFormRoutines& routines)
    : row_(row), routines_(routines), frame_(row.name) {
  action_message = "";
  if (routines_.leaving != nullptr) frame_.on_leave(routines_.leaving);
}

// This body runs before frame_ is destroyed, so the hold is released ahead of the frame's leaving.
// The error state is put back so that the caller still sees the form's last error, not that of
// RELEASE.
UpdateForm::~UpdateForm() {
  if (row_.file->control_block == nullptr) return;
  ErrorState saved = error_state();
  RELEASE(*row_.file);  // nothing when there is no hold, or the store released it
  error_state() = saved;
}

int32_t UpdateForm::number() const {
  // Copied bytewise because the number may lie at an unaligned offset in the record.
  int32_t n;
  std::memcpy(&n, static_cast<const char*>(row_.record) + row_.number_offset, sizeof n);
  return n;
}

void UpdateForm::set_number(int32_t n) {
  std::memcpy(static_cast<char*>(row_.record) + row_.number_offset, &n, sizeof n);
}

bool UpdateForm::enter() {
  if (routines_.build != nullptr) frame_.own_window(routines_.build(*this));
  FORM_COMPLETED = 0;
  for (FileDescriptor* f : row_.files) OPEN_FILE(*f);
  // requested_ keeps what the key asked for; action_ may turn from kAdd to kChange in auto_number.
  requested_ = action_ = action_from_key(KEYCODE());
  if (!row_.action_messages[size_t(action_)].empty())
    action_message = centred(row_.action_messages[size_t(action_)], 30);
  if (action_ == UpdateAction::kDelete) delete_position_ = POSITION(*row_.file);
  // Shared files: the record is held and read again before it primes the form, and stays held
  // until the form stores it or is left.
  if ((action_ == UpdateAction::kChange || action_ == UpdateAction::kDelete) && !hold_current_record(*row_.file))
    return false;
  if (action_ == UpdateAction::kAdd) {
    // Numbering comes before priming because it clears the whole buffer, which would wipe out
    // primed fields.
    if (row_.unique_key != nullptr && !auto_number()) return false;
    if (routines_.prime != nullptr) routines_.prime(*this);
  }
  if (routines_.related != nullptr) routines_.related(*this);
  if (routines_.place != nullptr) routines_.place(*this);
  frame_.open_window();
  if (action_ == UpdateAction::kDelete) DISABLE();
  if (routines_.opened != nullptr) routines_.opened(*this);
  DISPLAY();
  return true;
}

// Takes the highest number in the file plus one: with 41 as the last, the record becomes 42; an
// empty file starts at 1. The number is claimed by adding the placeholder at once, and when
// another record has taken it meanwhile, the search starts again from the file.
bool UpdateForm::auto_number() {
  next_number_ = 0;
  last_failed_number_ = 0;
  for (;;) {
    set_number(INT32_MAX);  // the field's highest value
    SET(*row_.unique_key, *row_.unique_key);
    PREVIOUS(*row_.file);
    if (ERRORCODE() == kRecordNotAvailable) {
      next_number_ = 1;
    } else if (ERRORCODE() != kNoError) {
      set_message_lines("Unable to READ keyed record", "Cannot continue update....", "Error: " + error_code_and_text(" "));
      SHOW_MESSAGE();
      return false;
    } else {
      next_number_ = number() + 1;
    }
    set_number(next_number_);
    if (DUPLICATE(*row_.unique_key) != 0) continue;
    // PREVIOUS left the last record in the buffer; clearing keeps its values out of the
    // placeholder but also wipes the number, which is therefore set again.
    clear(row_.record, row_.declaration, 0);
    set_number(next_number_);
    ADD(*row_.file);
    if (ERRORCODE() == kNoError) {
      placeholder_added_ = true;
      placeholder_position_ = POSITION(*row_.file);
      RESET(*row_.file, placeholder_position_);
      action_ = UpdateAction::kChange;
      return true;
    }
    if (ERRORCODE() == kCreatesDuplicateKey) {
      // If 42 fails and the next search gives 43, the loop goes on; only 42 failing twice running
      // ends it.
      if (number() == last_failed_number_) {
        set_message_lines("When adding a record, an unexplained Duplicate", "error was encountered.", "");
        SHOW_MESSAGE();
        // The same number failing twice means the key cannot take it: trying it again would
        // never end, so the form is left.
        return false;
      }
      last_failed_number_ = number();
      continue;
    }
    if (FILE_ERROR("Record could not be ADDed") == 1) return false;
  }
}

int UpdateForm::store() {
  switch (action_) {
    case UpdateAction::kAdd:
      return ADD(*row_.file);
    case UpdateAction::kChange:
      return PUT(*row_.file);
    case UpdateAction::kDelete:
      // Clearing the error makes result() answer kLeave, so a kept record ends the form just as a
      // deleted one does.
      if (routines_.kept != nullptr && routines_.kept(*this)) {
        FORM_COMPLETED = 0;
        clear_error();
        return kNoError;
      }
      return routines_.remove != nullptr ? routines_.remove(*this) : DELETE(*row_.file);
    case UpdateAction::kNone:
      break;
  }
  // Without this, result() would read an error left by an earlier statement as a failed store.
  clear_error();
  return kNoError;
}

UpdateForm::Outcome UpdateForm::result() {
  // Relies on the error code still posted by store(), so no file statement may come between the
  // two calls.
  int code = ERRORCODE();
  if (code == kNoError) return Outcome::kLeave;
  if (code == kRecordChangedByAnotherStation) {
    show_changed_record(*row_.file);
    SELECT(1);
    return Outcome::kEdit;
  }
  if (code == kCreatesDuplicateKey && (action_ == UpdateAction::kAdd || action_ == UpdateAction::kChange)) {
    if (row_.unique_key != nullptr && !row_.unique_key_label.empty() && DUPLICATE(*row_.unique_key) != 0) {
      std::string third = "[ ";
      third = std::string(without_trailing_blanks(third)) + std::string(row_.unique_key_label);
      third = std::string(without_trailing_blanks(third)) + " ]";
      set_message_lines("This record creates a duplicate key entry", "The unique key field(s) are listed below: ",
                        third);
      SHOW_MESSAGE();
    }
    SELECT(1);
    return Outcome::kEdit;
  }
  set_message_lines(kStoreFailure[size_t(action_)],
                    "The file: " + std::string(row_.file_label) + " could not be updated",
                    "Code:" + error_code_and_text(": "));
  SHOW_MESSAGE();
  return Outcome::kOnlyLeave;
}

bool UpdateForm::cancel(bool forget_current) {
  if (placeholder_added_) {
    // The buffer may hold the operator's edits and another record may be current, so the
    // placeholder is read again by its saved position before DELETE.
    RESET(*row_.file, placeholder_position_);
    NEXT(*row_.file);
    if (FILE_ERROR("Could not READ Record") == 1) {
      FORM_COMPLETED = 0;
      return false;
    }
    DELETE(*row_.file);
    if (FILE_ERROR("Record could not be Deleted") == 1) {
      FORM_COMPLETED = 0;
      return false;
    }
    // Keeps a second cancel from deleting again.
    placeholder_added_ = false;
  }
  if (forget_current) GET(*row_.file, 0);
  return true;
}

bool UpdateForm::confirm_delete() {
  for (;;) {
    switch (ASK()) {
      case key::kEnter:
      case key::kCtrlEnter:
        return true;
      case key::kEsc:
      case key::kCtrlEsc:
        return false;
      default:
        // Other keys are ignored and asked for again; without this test a closed console would
        // keep the loop turning forever.
        if (operator_gone()) return false;
        break;
    }
  }
}

bool UpdateForm::refused() { return routines_.refused != nullptr && routines_.refused(*this); }

void UpdateForm::run() {
  for (;;) {
    if (routines_.related != nullptr) routines_.related(*this);
    DISPLAY();
    // Stores when the window was completed, or when the last field was completed and is still the
    // selected one. Esc on the last field selects the one before it, so going back does not store.
    bool store_now = SELECTED() == 0 || (FIELD() == row_.last_field && SELECTED() == row_.last_field);
    if (action_ == UpdateAction::kDelete) {
      if (!confirm_delete()) return;
      store_now = true;
    }
    if (store_now) {
      store();
      switch (result()) {
        case Outcome::kLeave:
          return;
        case Outcome::kEdit:
          break;
        case Outcome::kOnlyLeave:
          // The next ACCEPT ends with Esc on field 1, which cancels.
          PRESSKEY(key::kEsc);
          SELECT(1);
          break;
      }
      // A failed delete has no fields to edit and returns to the confirmation, where the Esc
      // pressed for kOnlyLeave answers no and ends the loop.
      if (action_ == UpdateAction::kDelete) continue;
    }
    // Drops the keys alerted earlier, so that only the row's own are active for this ACCEPT.
    ALERT();
    for (uint16_t k : row_.alerts) ALERT(k);
    ACCEPT();
    // Ctrl+Esc skips the check, so the operator can abandon the form whatever the field holds.
    if (KEYCODE() != key::kCtrlEsc && refused()) continue;
    switch (KEYCODE()) {
      case key::kCtrlEsc:
        cancel();
        return;
      case key::kCtrlEnter:
        SELECT(1);
        // Leaves SELECTED() at 0, which makes the next pass store.
        SELECT(0);
        break;
      case key::kEsc:
        // Esc steps back one field, from 3 to 2 for instance, and cancels only from the first.
        if (FIELD() <= 1) {
          cancel();
          return;
        }
        SELECT(FIELD() - 1);
        break;
      default:
        if (operator_gone()) {
          cancel();
          return;
        }
        if (routines_.field_rule != nullptr) routines_.field_rule(*this);
        break;
    }
  }
}

}  // namespace tolveca
