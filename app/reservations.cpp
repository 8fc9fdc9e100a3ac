// The sweep of stale reservations at the first open of an auto-numbered file.
#include "app/reservations.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <span>
#include <vector>

#include "app/dictionary/dictionary.h"
#include "engine/errors.h"
#include "engine/statements.h"
#include "values/values.h"

namespace tolveca {
namespace {

constexpr int16_t kReadOnlyDenyNone = 0x40;

// The records of another file that carry this file's number in a LONG field.
struct Referrers {
  FileDescriptor* file;
  void* record;
  size_t size;
  KeyDescriptor* key;  // by that field
  size_t field;        // its offset in the record
};

struct NumberedFile {
  FileDescriptor* file;
  void* record;
  size_t size;
  std::span<const uint8_t> declaration;
  KeyDescriptor* key;  // unique, by the number
  size_t number;       // offset of the LONG number in the record
  Referrers referrers;
};

const NumberedFile kNumberedFiles[] = {
    {&CUS_FILE, &CUS, sizeof CUS, decl::CUS, &CUS_CUSNOKEY, offsetof(CusRecord, CUSTOMER_NO),
     {&INV_FILE, &INV, sizeof INV, &INV_INVCUSKEY, offsetof(InvRecord, CUSTOMER_NO)}},
    {&FLAG_HEADER_FILE, &FLAG_HEADER, sizeof FLAG_HEADER, decl::FLAG_HEADER, &FGH_K_SYS_ID,
     offsetof(FlagHeaderRecord, SYS_ID),
     {&FLAG_ITEMS_FILE, &FLAG_ITEMS, sizeof FLAG_ITEMS, &FGI_K_FGH, offsetof(FlagItemsRecord, FGH_SYS_ID)}},
    {&INV_FILE, &INV, sizeof INV, decl::INV, &INV_INVNOKEY, offsetof(InvRecord, INVOICE_NO),
     {&ITM_FILE, &ITM, sizeof ITM, &ITM_ITMINVKEY, offsetof(ItmRecord, INVOICE_NO)}},
    {&IVY_FILE, &IVY, sizeof IVY, decl::IVY, &IVY_ITEMKEY, offsetof(IvyRecord, ITEM_NO),
     {&ITM_FILE, &ITM, sizeof ITM, &ITM_ITMNOKEY, offsetof(ItmRecord, ITEM_NO)}},
};

// Whether an open in `mode` keeps every other program from writing the file.
bool denies_writing(int16_t mode) {
  int sharing = mode & 0x70;
  return sharing == 0x10 || sharing == 0x20;
}

void put_long(void* record, size_t offset, int32_t v) { std::memcpy(static_cast<char*>(record) + offset, &v, sizeof v); }
int32_t get_long(const void* record, size_t offset) {
  int32_t v;
  std::memcpy(&v, static_cast<const char*>(record) + offset, sizeof v);
  return v;
}

// A record buffer as it was, put back on every way out.
struct KeepBuffer {
  void* record;
  std::vector<char> bytes;
  KeepBuffer(void* r, size_t size) : record(r), bytes(static_cast<char*>(r), static_cast<char*>(r) + size) {}
  ~KeepBuffer() { std::memcpy(record, bytes.data(), bytes.size()); }
};

// Whether a record of the referring file names `number`; also "yes" when that cannot be told (the
// file cannot be read, or the program is in the middle of using it), so that nothing is removed on
// a guess.
bool may_be_named(const Referrers& r, int32_t number) {
  bool opened_here = false;
  if (r.file->control_block == nullptr) {
    OPEN(*r.file, kReadOnlyDenyNone);
    if (ERRORCODE() == kFileNotFound) return false;  // no such records at all
    if (ERRORCODE() != kNoError) return true;
    opened_here = true;
  } else if (POINTER(*r.file) != 0) {
    return true;  // its current record is someone's: not to be moved
  }
  KeepBuffer keep(r.record, r.size);
  put_long(r.record, r.field, number);
  int found = GET(*r.key);
  GET(*r.file, 0);
  if (opened_here) CLOSE(*r.file);
  return found != kRecordNotFound;
}

void sweep(const NumberedFile& n) {
  KeepBuffer keep(n.record, n.size);
  std::vector<char> blank(n.size);
  clear(blank.data(), n.declaration, 0);
  for (;;) {
    put_long(n.record, n.number, INT32_MAX);
    SET(*n.key, *n.key);
    if (PREVIOUS(*n.file) != kNoError) break;  // an empty file, or nothing to be read
    int32_t number = get_long(n.record, n.number);
    put_long(blank.data(), n.number, number);
    if (std::memcmp(n.record, blank.data(), n.size) != 0) break;
    if (may_be_named(n.referrers, number)) break;
    if (DELETE(*n.file) != kNoError) break;  // left as it was: the next start tries again
  }
  GET(*n.file, 0);
}

}  // namespace

void remove_stale_reservations(FileDescriptor& file, int16_t open_mode) {
  if (!denies_writing(open_mode)) return;
  for (const NumberedFile& n : kNumberedFiles) {
    if (n.file != &file) continue;
    ErrorState saved = error_state();
    sweep(n);
    error_state() = saved;
    return;
  }
}

}  // namespace tolveca
