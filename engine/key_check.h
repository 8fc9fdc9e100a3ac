// A checker for key files: walks every page of a key file as it is on disk and verifies the B-tree
// invariants. Used by the tests and by the data tools.
//
// It verifies: the header layout fields agree with the key length; every level from the root down
// is a chain of pages linked left and right in key order, each reached once, with the right parent
// page and an entry count from 1 (0 only for an empty root) to entries per page, unused entry space
// zero; every upper entry's key is the highest key of its child; the leaf entries ascend by key
// bytes and record number; the header's entry count, first and last record numbers and last leaf
// match the leaves; the free page list has no loop and no page of the tree; and every page from 1
// to the highest page in use is either in the tree or on the free list.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/key_file.h"

namespace tolveca {

struct KeyCheckReport {
  std::vector<std::string> problems;  // one line per broken invariant; empty when the file is sound
  uint32_t entries = 0;               // leaf entries found
  uint32_t tree_pages = 0;            // pages reached from the root
  uint32_t free_pages = 0;            // pages on the free list
  bool ok() const { return problems.empty(); }
};

// Checks the key file open in `kcb` (its handle, key length and declared layout), reading the
// header and every page from the file itself, not from the cache. Returns 0 when the walk ran
// (the report says whether the file is sound) or a DOS error code.
[[nodiscard]] int check_key_file(const KeyControlBlock& kcb, KeyCheckReport* report);

}  // namespace tolveca
