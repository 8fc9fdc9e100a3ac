// Exact money arithmetic on packed decimals: an amount is a whole number of units of its field's last
// place (1344 for 13.44 in a two-place DECIMAL), so that nothing passes through binary fractions.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tolveca {

// The value of a DECIMAL of `size` bytes as a whole number of its last place. False when a nibble is
// no decimal digit.
bool decimal_units(const uint8_t* bytes, size_t size, int64_t* units);
// Stores a whole number of the last place into a DECIMAL of `size` bytes. False, and nothing stored,
// when the number has more digits than the field holds.
bool store_decimal_units(int64_t units, uint8_t* bytes, size_t size);

// A line's extended amount in cents: quantity × price less quantity × price × discount, with the
// price in cents and the discount in hundredths (10 is ten per cent), computed exactly and rounded
// half up once (halves toward positive infinity, as a DECIMAL store rounds). 3 × 2.50 less 0.10 is
// 675; 62 × 43.87 less 0.25 (2 039.955) is 203996.
int64_t extended_cents(int64_t quantity, int64_t price_cents, int64_t discount_hundredths);

}  // namespace tolveca
