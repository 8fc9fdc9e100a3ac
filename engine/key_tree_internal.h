// What the key layer (key_layer.cpp) uses of the tree (key_tree.cpp) beyond key_file.h.
// Only engine/ includes it (scripts/check_layers.sh refuses an engine *_internal.h elsewhere).
#pragma once
#include <cstdint>

#include "engine/key_file.h"

namespace tolveca {

// key_search for the first step after SET or RESET, when the entry asked for lies inside the leaf
// of the last position read and the tree has not changed since (a list that pages on from its
// last line): that leaf alone is searched, with the same answer as a search from the root. False
// when the entry may lie outside it; nothing is changed then.
bool search_position_leaf(KeyControlBlock& k, const uint8_t* key, uint32_t record, KeySearch* result,
                          uint32_t* page_out, uint16_t* index_out);

}  // namespace tolveca
