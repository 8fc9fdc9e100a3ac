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

bool transaction_left_behind() {
  std::string path = transaction_file_path();
  return !path.empty() && platform::dos_find_first(path) == platform::DosError::kOk;
}

}  // namespace

int remove_invoice_lines(int32_t invoice_no) {
  OPEN_FILE(ITM_FILE);
  clear(&ITM, decl::ITM, 0);
  ITM.INVOICE_NO = invoice_no;
  SET(ITM_ITMINVKEY, ITM_ITMINVKEY);
  int r = kNoError;
  for (;;) {
    r = NEXT(ITM_FILE);
    if (r != kNoError || ITM.INVOICE_NO != invoice_no) break;
    if ((r = DELETE(ITM_FILE)) != kNoError) break;
  }
  if (r == kRecordNotAvailable || r == kNoError) {
    r = kNoError;
    clear_error();
  }
  clear(&ITM, decl::ITM, 0);
  return r;
}

int delete_invoice_with_lines() {
  OPEN_FILE(ITM_FILE);
  LOGOUT(INV_FILE);
  LOGOUT(ITM_FILE);
  // The lines first: a header is never gone while lines of it are left.
  int r = remove_invoice_lines(INV.INVOICE_NO);
  if (r == kNoError) r = DELETE(INV_FILE);
  if (r != kNoError) {
    ErrorState failed = error_state();
    ROLLBACK(INV_FILE);
    error_state() = failed;
    return r;
  }
  return COMMIT(INV_FILE);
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
  // The rollback runs through an open file of this program; an invoice delete never writes CUS.
  OPEN_FILE(CUS_FILE);
  ROLLBACK(CUS_FILE);
  clear_error();
}

void remove_finished_logs() {
  // With the data files held for writing, no other program is in a transaction on them: a log
  // beside one whose transaction file is gone belongs to a transaction that reached its commit.
  if (transaction_left_behind()) return;
  for (FileDescriptor* file : {&INV_FILE, &ITM_FILE}) {
    ErrorState saved = error_state();
    std::string log = platform::dos_with_extension(NAME(*file), "LOG");
    error_state() = saved;
    if (platform::dos_find_first(log) == platform::DosError::kOk) platform::dos_delete(log);
  }
}

}  // namespace tolveca
