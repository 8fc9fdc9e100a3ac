// Copies of short runs of bytes: record numbers, key positions, the entries of narrow queues.
//
// A run of 4 to 32 bytes is copied by two loads and two stores that overlap in the middle, without
// a call and without the processor's string instructions that an inlined copy of unknown length
// starts (their start-up costs more than such a copy); longer and shorter runs go to memcpy.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tolveca {

namespace byte_copy_detail {
[[gnu::noinline]] void copy_other(void* to, const void* from, size_t n);
}  // namespace byte_copy_detail

// n from 4 to 32.
inline void copy_4_to_32(void* to, const void* from, size_t n) {
  auto* d = static_cast<uint8_t*>(to);
  auto* f = static_cast<const uint8_t*>(from);
  if (n >= 8 && n <= 16) {
    uint64_t a, b;
    std::memcpy(&a, f, 8);
    std::memcpy(&b, f + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n > 16) {
    uint64_t a[2], b[2];
    std::memcpy(a, f, 16);
    std::memcpy(b, f + n - 16, 16);
    std::memcpy(d, a, 16);
    std::memcpy(d + n - 16, b, 16);
  } else {
    uint32_t a, b;
    std::memcpy(&a, f, 4);
    std::memcpy(&b, f + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  }
}

// The same with n given less 8 (`tail`, wrapping below zero for 4 to 7 bytes), for a caller that
// keeps that figure with the size. A body of its own: parting the cases on the tail spares GET by
// position a subtraction, and the form above is the cheaper one where n itself is at hand.
inline void copy_4_to_32_tail(void* to, const void* from, uint32_t tail) {
  auto* d = static_cast<uint8_t*>(to);
  auto* f = static_cast<const uint8_t*>(from);
  if (tail <= 8) {
    uint64_t a, b;
    std::memcpy(&a, f, 8);
    std::memcpy(&b, f + tail, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + tail, &b, 8);
  } else if (tail <= 24) {
    uint64_t a[2], b[2];
    std::memcpy(a, f, 16);
    std::memcpy(b, f + (tail - 8), 16);
    std::memcpy(d, a, 16);
    std::memcpy(d + (tail - 8), b, 16);
  } else {
    const uint32_t last = tail + 4u;  // n less 4
    uint32_t a, b;
    std::memcpy(&a, f, 4);
    std::memcpy(&b, f + last, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + last, &b, 4);
  }
}

// Any n (0 included, when `from` may then be null).
inline void copy_short(void* to, const void* from, size_t n) {
  if (n - 4u <= 28u) copy_4_to_32(to, from, n);
  else if (n != 0) byte_copy_detail::copy_other(to, from, n);
}

}  // namespace tolveca
