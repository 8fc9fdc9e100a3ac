// The records that name other records: an invoice names its customer, a line item its invoice and
// its stock item, a member of a saved set its set. A record that others name is not deleted from
// under them, and an invoice goes with its line items, a saved set with its members.
#pragma once
#include <cstdint>

namespace tolveca {

// Deletes the invoice in the INV buffer (the file's current record) together with its line items,
// all or nothing: one transaction over INV and ITM. Returns the error code, which stays posted; after
// a failure both files are as they were.
int delete_invoice_with_lines();

// Deletes the saved set in the FLAG_HEADER buffer (the file's current record) together with its
// members, all or nothing, as an invoice goes with its lines. Returns the error code, which stays
// posted; after a failure both files are as they were.
int delete_saved_set_with_members();

// Removes the members of saved set `set` from FLAG_ITEMS; the error code of the first delete or read
// that failed.
int remove_saved_set_members(int32_t set);

// Removes the line items filed under an invoice number (the ITM buffer is left cleared). Used when a
// new header takes a number, so that lines left under it by an older file never show as its own.
// Returns the error code of the first delete or read that failed.
int remove_invoice_lines(int32_t invoice_no);

// Delete of the customer in CUS / the stock item in IVY: true when an invoice names the customer / a
// line item names the stock item, after the message window has said so (the file, why, what to do).
// The record buffer and the current record of INV (ITM) are as they were afterwards.
bool customer_kept_for_invoices();
bool stock_item_kept_for_lines();

// At start, before the files are used: a delete (of an invoice, of a saved set) that a killed or
// crashed program left unfinished is rolled back, so that what it deleted is there whole again.
void recover_interrupted_delete();
// Once INV and ITM are open: logs that a finished transaction left behind beside any file of the
// dictionary are removed.
void remove_finished_logs();

}  // namespace tolveca
