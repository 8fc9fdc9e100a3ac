/*
 * Chooses a line's price in cents; a stored price of 0 counts as none.
 */
#include "app/line_price.h"

#include "values/money.h"

namespace tolveca {

int64_t price_sold_at(const ItmRecord& line, const IvyRecord& stock, int32_t sold_as) {
  if (line.SOLD_FOR != 0 && line.ITEM_NO == sold_as) return line.SOLD_FOR;
  return units(stock.SELL_PRICE);
}

}  // namespace tolveca
