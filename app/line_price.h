// The price a line item is sold at: one rule for the edit row, the item list and the printed invoice.
#pragma once
#include <cstdint>

#include "app/dictionary/records.h"

namespace tolveca {

// The price in cents: ITM:SOLD_FOR while the line names the stock item that price was taken for
// (`sold_as`; a stored line's own ITM:ITEM_NO), else the stock item's current IVY:SELL_PRICE. A line
// stored before lines kept their price has SOLD_FOR 0 and takes the current price too.
int64_t price_sold_at(const ItmRecord& line, const IvyRecord& stock, int32_t sold_as);
inline int64_t price_sold_at(const ItmRecord& line, const IvyRecord& stock) {
  return price_sold_at(line, stock, line.ITEM_NO);
}

}  // namespace tolveca
