// Exact money arithmetic on packed decimals: an amount is a whole number of units of its field's last
// place (1344 for 13.44 in a two-place DECIMAL), so that nothing passes through binary fractions.
#pragma once
#include <cstddef>
#include <cstdint>

#include "values/field_types.h"

namespace tolveca {

// The value of a DECIMAL of `size` bytes as a whole number of its last place. False when a nibble is
// no decimal digit.
bool decimal_units(const uint8_t* bytes, size_t size, int64_t* units);
// Stores a whole number of the last place into a DECIMAL of `size` bytes. False, and nothing stored,
// when the number has more digits than the field holds.
bool store_decimal_units(int64_t units, uint8_t* bytes, size_t size);

// numerator / denominator rounded half up (toward positive infinity at a half: 0.125 → 0.13,
// −0.125 → −0.12), the rule of every store into a DECIMAL. The denominator must be positive.
int64_t divide_half_up(int64_t numerator, int64_t denominator);

// A DECIMAL field as a whole number of its last place; 0 when its bytes hold no number.
template <size_t Size, int Places>
int64_t units(const Decimal<Size, Places>& d) {
  int64_t u = 0;
  return decimal_units(d.bytes, Size, &u) ? u : 0;
}
// Stores a whole number of the last place; false, and nothing stored, when it has too many digits.
template <size_t Size, int Places>
bool set_units(Decimal<Size, Places>& d, int64_t units) {
  return store_decimal_units(units, d.bytes, Size);
}

// A line's extended amount in cents: quantity × price less quantity × price × discount, with the
// price in cents and the discount in hundredths (10 is ten per cent), computed exactly and rounded
// half up once (halves toward positive infinity, as a DECIMAL store rounds). 3 × 2.50 less 0.10 is
// 675; 62 × 43.87 less 0.25 (2 039.955) is 203996.
int64_t extended_cents(int64_t quantity, int64_t price_cents, int64_t discount_hundredths);

}  // namespace tolveca
