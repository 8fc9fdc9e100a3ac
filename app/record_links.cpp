#include "app/record_links.h"

#include <string>
#include <string_view>

#include "app/dictionary/dictionary.h"
#include "app/procedures.h"
#include "engine/errors.h"
#include "engine/statements.h"
#include "engine/transaction.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "values/values.h"

namespace tolveca {
namespace {

// Whether a record of `file` holds `number` in `field`, read by `key` (whose one component is that
// field); the buffer and the current record are put back afterwards.
template <class Record>
bool named_by(FileDescriptor& file, Record& buffer, KeyDescriptor& key, int32_t Record::*field, int32_t number) {
  OPEN_FILE(file);
  Record kept = buffer;
  int32_t current = POINTER(file);
  buffer.*field = number;
  bool named = GET(key) == kNoError;
  GET(file, current);  // 0: no current record, as before
  buffer = kept;
  clear_error();
  return named;
}

// The record stays when `named`: the message window says what stays, why, and what to do.
bool kept(bool named, std::string_view what, std::string_view why, std::string_view to_do) {
  if (!named) return false;
  set_message_lines(what, why, to_do);
  SHOW_MESSAGE();
  return true;
}

// Deletes every record of `file` that holds `number` in `field`, read by `key` (whose first
// component is that field); the buffer is left cleared. The error code of the first delete or read
// that failed.
template <class Record, class Declaration>
int remove_filed_under(FileDescriptor& file, Record& buffer, const Declaration& declaration, KeyDescriptor& key,
                       int32_t Record::*field, int32_t number) {
  OPEN_FILE(file);
  clear(&buffer, declaration, 0);
  buffer.*field = number;
  SET(key, key);
  int r = kNoError;
  for (;;) {
    r = NEXT(file);
    if (r != kNoError || buffer.*field != number) break;
    if ((r = DELETE(file)) != kNoError) break;
  }
  if (r == kRecordNotAvailable || r == kNoError) {
    r = kNoError;
    clear_error();
  }
  clear(&buffer, declaration, 0);
  return r;
}

bool transaction_left_behind() {
  std::string path = transaction_file_path();
  return !path.empty() && platform::dos_find_first(path) == platform::DosError::kOk;
}

}  // namespace

int remove_invoice_lines(int32_t invoice_no) {
  return remove_filed_under(ITM_FILE, ITM, decl::ITM, ITM_ITMINVKEY, &ItmRecord::INVOICE_NO, invoice_no);
}

namespace {

// Deletes the current record of `head` after the records that belong to it (removed by
// `remove_members`), in one transaction over both files.
int delete_with_members(FileDescriptor& head, FileDescriptor& members, int (*remove_members)()) {
  OPEN_FILE(members);
  LOGOUT(head);
  LOGOUT(members);
  // The members first: a head is never gone while members of it are left.
  int r = remove_members();
  if (r == kNoError) r = DELETE(head);
  if (r != kNoError) {
    ErrorState failed = error_state();
    ROLLBACK(head);
    error_state() = failed;
    return r;
  }
  return COMMIT(head);
}

}  // namespace

int delete_invoice_with_lines() {
  return delete_with_members(INV_FILE, ITM_FILE, [] { return remove_invoice_lines(INV.INVOICE_NO); });
}

int remove_saved_set_members(int32_t set) {
  return remove_filed_under(FLAG_ITEMS_FILE, FLAG_ITEMS, decl::FLAG_ITEMS, FGI_K_FGH, &FlagItemsRecord::FGH_SYS_ID, set);
}

int delete_saved_set_with_members() {
  return delete_with_members(FLAG_HEADER_FILE, FLAG_ITEMS_FILE,
                             [] { return remove_saved_set_members(FLAG_HEADER.SYS_ID); });
}

bool customer_kept_for_invoices() {
  // The invoice would lose its customer's name and address.
  return kept(named_by(INV_FILE, INV, INV_INVCUSKEY, &InvRecord::CUSTOMER_NO, CUS.CUSTOMER_NO),
              "This customer cannot be deleted:", "invoices in the file INV name it", "Delete those invoices first");
}

bool stock_item_kept_for_lines() {
  // The line would lose its description.
  return kept(named_by(ITM_FILE, ITM, ITM_ITMNOKEY, &ItmRecord::ITEM_NO, IVY.ITEM_NO),
              "This stock item cannot be deleted:", "line items in the file ITM name it",
              "Delete those line items first");
}

void recover_interrupted_delete() {
  if (!transaction_left_behind()) return;
  // The rollback runs through an open file of this program; no delete with members writes CUS.
  OPEN_FILE(CUS_FILE);
  ROLLBACK(CUS_FILE);
  clear_error();
}

void remove_finished_logs() {
  // With the data files held for writing, no other program is in a transaction on them (one that
  // shares them would have its transaction file, of the same name, in place): a log beside one
  // whose transaction file is gone belongs to a transaction that reached its commit.
  if (transaction_left_behind()) return;
  for (FileDescriptor* file : all_files()) {
    // NAME gives the path as declared (FLAG_ITEMS.DAT); the log is beside the file as the host
    // has it (FLAG_ITE.DAT).
    ErrorState saved = error_state();
    platform::DosPath data;
    bool named = platform::dos_host_path(NAME(*file), "DAT", &data) == platform::DosError::kOk;
    error_state() = saved;
    std::string log = platform::dos_with_extension(data.host, "LOG");
    if (named && platform::dos_find_first(log) == platform::DosError::kOk) platform::dos_delete(log);
  }
}

}  // namespace tolveca
