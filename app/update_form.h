// The standard update protocol of the forms that add, change or delete one record.
//
// A form supplies its row of the table (file, labels, numbered field and key, last enterable field,
// action messages, whether it has an OK action) and its own routines (layout, priming, related
// records, field rules, leaving steps); UpdateForm does the rest: the action from the last key code
// (Ins add, Enter or a double click change, Del delete, anything else none), auto-numbering with an
// empty placeholder record and its retries, the delete confirmation by single keys, storing with the
// result messages, cancelling (which removes a placeholder) and leaving.
//
//   UpdateForm form(kRow, kRoutines);
//   if (form.enter()) form.run();      // the forms without buttons
//
// The forms with buttons call enter() and then their own loop over store(), result(), cancel().
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/frame.h"
#include "engine/descriptors.h"
#include "values/field_types.h"

namespace tolveca {

class UpdateForm;

enum class UpdateAction : uint8_t { kNone = 0, kAdd = 1, kChange = 2, kDelete = 3 };

// The form's row of the table.
struct UpdateFormRow {
  std::string_view name;                // CURRENT_PROCEDURE while the form runs
  std::string_view file_label;          // "The file: " label " could not be updated"
  std::string_view unique_key_label;    // shown between brackets on a duplicate; empty: none
  FileDescriptor* file = nullptr;       // the file the form updates
  void* record = nullptr;               // its record buffer
  std::span<const uint8_t> declaration; // the buffer's record declaration (for clearing it)
  KeyDescriptor* unique_key = nullptr;  // the numbered field's key; null: no auto-numbering
  size_t number_offset = 0;             // offset of the numbered LONG field in the record
  int last_field = 0;                   // the last enterable field (0: the form has buttons)
  std::array<std::string_view, 4> action_messages{};  // by action; empty: none shown
  bool ok_action = false;               // FORM_COMPLETED is set by an OK
  std::span<FileDescriptor* const> files;  // opened through OPEN_FILE, in this order
  std::span<const uint16_t> alerts;     // keys alerted before each ACCEPT
};

// The form's own routines; any may be null.
struct UpdateFormRoutines {
  WindowHandle (*build)(UpdateForm&) = nullptr;  // the window, built and bound
  void (*prime)(UpdateForm&) = nullptr;           // add: the new record's fields
  void (*related)(UpdateForm&) = nullptr;         // related records: at entry and before each pass
  void (*place)(UpdateForm&) = nullptr;           // before the window opens
  void (*opened)(UpdateForm&) = nullptr;          // after it opened (and after delete disabled it)
  void (*field_rule)(UpdateForm&) = nullptr;      // after any other completion of a field
  void (*leaving)() = nullptr;                    // the form's own leaving steps
  // After each ACCEPT but a cancel: true when the field just completed holds what the form does not
  // take; the form has put the field back, beeped and selected it again.
  bool (*refused)(UpdateForm&) = nullptr;
  // Delete: true when the record must stay because other records name it; the form has told the
  // operator why. Nothing is deleted and the form is left.
  bool (*kept)(UpdateForm&) = nullptr;
  // Delete: the form's own deleting (the record with the records that belong to it), instead of
  // DELETE of the current record; returns the error code, which stays posted.
  int (*remove)(UpdateForm&) = nullptr;
};

class UpdateForm {
 public:
  UpdateForm(const UpdateFormRow& row, const UpdateFormRoutines& routines);
  // Releases a hold that the form still has (shared files).
  ~UpdateForm();
  UpdateForm(const UpdateForm&) = delete;
  UpdateForm& operator=(const UpdateForm&) = delete;

  // Entry: builds the window, saves the globals, opens the files, decides the action, numbers a new
  // record and primes it, looks up related records, opens and displays the window (disabled for
  // delete). False when the form must leave before its window opened.
  bool enter();
  // The event loop of the forms without buttons; returns when the form is to be left.
  void run();
  // The form's own check after an ACCEPT (routine refused): true when the field is to be done again.
  bool refused();

  // --- pieces for the forms' own loops
  // Stores by the action (ADD, PUT or DELETE; nothing for none) and returns the error code. A delete
  // that the form keeps (routine kept) stores nothing, returns 0 and clears FORM_COMPLETED.
  int store();
  enum class Outcome { kLeave, kEdit, kOnlyLeave };
  // What the error of the last store means, with its messages shown: leave (0), go on editing (a
  // duplicate key, field 1 selected) or only leaving is left open.
  Outcome result();
  // Removes the placeholder (if one was added) and forgets the file's current record. False when a
  // file error was reported and the form must leave at once (FORM_COMPLETED is then 0).
  bool cancel(bool forget_current = true);
  // Delete confirmation: reads single keys; true for Enter or Ctrl+Enter, false for Esc or Ctrl+Esc.
  bool confirm_delete();

  UpdateAction action() const { return action_; }
  UpdateAction requested() const { return requested_; }
  bool placeholder_added() const { return placeholder_added_; }
  int32_t number() const;
  void set_number(int32_t n);
  ProcedureFrame& frame() { return frame_; }
  const UpdateFormRow& row() const { return row_; }

  Str<30> action_message;  // bound by forms that show it

 private:
  bool auto_number();

  const UpdateFormRow& row_;
  const UpdateFormRoutines& routines_;
  ProcedureFrame frame_;
  UpdateAction action_ = UpdateAction::kNone;
  UpdateAction requested_ = UpdateAction::kNone;
  int32_t next_number_ = 0;
  int32_t last_failed_number_ = 0;
  bool placeholder_added_ = false;
  std::string placeholder_position_;
  std::string delete_position_;
};

// The action a last key code asks for.
UpdateAction action_from_key(uint16_t key_code);

}  // namespace tolveca
