/*
 * Settles a number field after entry by a keyed read or a browse, and returns the number now
 * shown, for the caller to pass back as `shown` next time.
 */
#include "app/lookup_rule.h"

#include <string_view>

#include "app/dictionary/dictionary.h"
#include "engine/errors.h"
#include "engine/statements.h"
#include "screen/accept.h"

namespace tolveca {

int32_t run_lookup_rule(const LookupRule& rule, int32_t shown) {
  bool typed = last_entry_text().find_first_not_of(' ') != std::string_view::npos;
  bool alt_l = KEYCODE() == key::kAltL;
  // A field that showed 0 starts blank: typing 0 into it is a change too.
  bool changed = rule.number() != shown || (shown == 0 && typed);
  if (!changed && !alt_l) return shown;
  bool found = GET(*rule.key) == kNoError;
  if (found && !alt_l) rule.take();
  if (alt_l || (!found && typed)) {
    SELECT_MODE = rule.select_mode;
    rule.browse();
    // The browse answers through SELECT_MODE: left nonzero, its number is taken; zero leaves the
    // form's record alone.
    if (SELECT_MODE != 0) {
      rule.take();
      SELECT_MODE = 0;
    }
  }
  if (rule.number() == 0) rule.forget();
  rule.show();
  return rule.number();
}

}  // namespace tolveca
