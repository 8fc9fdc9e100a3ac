/*
 * Keeps the memcpy call out of line for copy_short's inlined callers.
 */
#include "values/byte_copy.h"

namespace tolveca::byte_copy_detail {

void copy_other(void* to, const void* from, size_t n) { std::memcpy(to, from, n); }

}  // namespace tolveca::byte_copy_detail
