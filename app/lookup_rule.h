// The rule of a number field that names a record of another file: the invoice header's customer
// number, the line item's stock number. A number typed there (or Alt+L) looks the record up; Alt+L,
// or a typed number that matches no record, opens that file's browse to pick one.
#pragma once
#include <cstdint>

#include "engine/descriptors.h"

namespace tolveca {

struct LookupRule {
  KeyDescriptor* key;         // the other file's number key, read with the number in its buffer
  int32_t (*number)();        // the number in the other file's buffer
  void (*take)();             // the form's record takes that number
  void (*forget)();           // neither record names one (both numbers 0)
  uint8_t select_mode;        // SELECT_MODE the browse is opened with
  void (*browse)();           // the other file's browse
  void (*show)();             // the record the form's record names into the other buffer again
};

// Runs the rule after the field was completed; `shown` is the number the field showed before it.
// Returns the number the field shows now.
int32_t run_lookup_rule(const LookupRule& rule, int32_t shown);

}  // namespace tolveca
