// The main module initialiser's clearing of the dictionary's globals.
#include "app/dictionary/dictionary.h"
#include "values/values.h"

namespace tolveca {

bool clear_dictionary() {
  bool ok = clear(&MESSAGE_LINES, decl::MESSAGE_LINES, 0);
  // The call stands before `&& ok`, so every buffer is cleared even after an earlier failure,
  // while one failure still makes the result false. Written the other way round, the first failure
  // would skip the rest.
  ok = clear(&CUS, decl::CUS, 0) && ok;
  ok = clear(&FLAG_HEADER, decl::FLAG_HEADER, 0) && ok;
  ok = clear(&INV, decl::INV, 0) && ok;
  ok = clear(&ITM, decl::ITM, 0) && ok;
  ok = clear(&IVY, decl::IVY, 0) && ok;
  ok = clear(&FLAG_ITEMS, decl::FLAG_ITEMS, 0) && ok;
  ok = clear(&TAG_QUEUE_ENTRY, decl::TAG_QUEUE_ENTRY, 0) && ok;
  ok = clear(&CURRENT_PROCEDURE, decl::CURRENT_PROCEDURE, 0) && ok;
  ok = clear(&SHOW_LABEL, decl::SHOW_LABEL, 0) && ok;
  ok = clear(&CURRENT_USE_FILE, decl::CURRENT_USE_FILE, 0) && ok;
  return ok;
}

}  // namespace tolveca
