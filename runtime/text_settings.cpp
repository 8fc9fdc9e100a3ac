#include "runtime/text_settings.h"

#include "values/values.h"

namespace tolveca {

void apply_text_switches(Switches& s) {
  reset_text_tables();

  if (auto v = s.lookup("VNTCASE")) {
    std::vector<std::string> items = split_setting_items(*v);
    items.resize(2);  // missing items are empty, which keeps the default pairs
    set_case_pairs(items[0], items[1]);
  }

  if (auto v = s.lookup("VNTCOLSEQ")) {
    std::vector<std::string> items = split_setting_items(*v);
    if (!items.empty() && set_collating_sequence(items.front()) && !s.is_set("/ISORT"))
      s.record_setting("/ISORT");
  }

  // The value services keep at most 16 digraphs and use them only with a collating sequence.
  if (auto v = s.lookup("VNTDIGRAPH")) set_digraphs(split_setting_items(*v));
}

}  // namespace tolveca
