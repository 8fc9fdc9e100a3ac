// Type descriptors: the byte streams that declare a record, a group or a variable, and CLEAR.
//
// Format (all numbers little-endian):
//   codes 1-9, 13, 14        the code byte alone
//   DECIMAL, PIDECIMAL       code, size in bytes (u8), decimal places (u8)
//   STRING, CSTRING, PSTRING code, declared length (u16), NUL-terminated text
//   dimension prefix (23)    code, element count (u16), the element's descriptor
//   GROUP (22)               code, member entries, 0; a member entry is 0x18, its offset from the
//                            start of the group (u16), its name (NUL-terminated), its descriptor
// A GROUP's size is the sum of its members' sizes; a dimensioned item's size is count times the element.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "values/numbers.h"

namespace tolveca {

// Nesting of groups and dimension prefixes deeper than this is refused as malformed.
inline constexpr int kMaxDescriptorDepth = 32;

// One elementary item of a described variable.
struct DescribedItem {
  size_t offset = 0;       // from the start of the variable
  TypeInfo type;
  std::string_view name;   // the innermost member name (empty at top level or for unnamed members)
};

// Checks a descriptor and measures it: `size` gets the bytes of the described variable, `length` the
// bytes of descriptor read. False for a malformed or truncated descriptor (never reads beyond it).
// Bytes after the descriptor are not looked at.
bool measure_descriptor(std::span<const uint8_t> descriptor, size_t* size, size_t* length = nullptr);

// Calls `visit` for every elementary item in storage order of the descriptor (members in their
// order, arrays element by element). The whole descriptor is checked first: when it is malformed
// nothing is visited and the result is false.
bool walk_descriptor(std::span<const uint8_t> descriptor,
                     const std::function<void(const DescribedItem&)>& visit);

// The elementary items of a descriptor, as walk_descriptor yields them.
bool list_items(std::span<const uint8_t> descriptor, std::vector<DescribedItem>* items);

// A member of a GROUP, as a record declaration lists its fields (field number = index + 1).
struct GroupMember {
  size_t offset = 0;
  size_t size = 0;
  std::string_view name;
  std::span<const uint8_t> descriptor;  // the member's own type descriptor
  TypeInfo type;                        // its type; GROUP or dimension prefix for the composite ones
};

// The direct members of a GROUP descriptor. False when the descriptor is malformed or not a GROUP.
bool group_members(std::span<const uint8_t> descriptor, std::vector<GroupMember>* members);

// CLEAR: sets every elementary item of `variable` to zero and blanks (fill 0), highest values
// (fill > 0) or lowest values (fill < 0). A malformed or truncated descriptor returns false and
// leaves the variable untouched.
bool clear(void* variable, std::span<const uint8_t> type_descriptor, int fill);

// CLEAR of one elementary item.
void clear_item(void* item, TypeInfo type, int fill);

}  // namespace tolveca
