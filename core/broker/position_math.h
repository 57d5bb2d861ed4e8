#pragma once

// Arithmetic of one position block (a side of a futures position). A block
// keeps its cost bases: open_cost (open prices) and position_cost (open
// prices, or the settlement price for lots carried over a trading day), both
// as price x lots x multiplier. Closing takes cost out at the block's average,
// so history and today lots of one block share one average price.

#include <cstdint>

#include "kplib/future_records.h"

namespace kplib::core {

// Lots held: history plus today.
std::int32_t Lots(const future::SubPosition& block);

// Adds `lots` bought (long block) or sold (short block) today at `price`.
void OpenLots(future::SubPosition& block, std::int32_t lots, double price, double multiple);

// Takes `his` history and `today` lots out at `price` and returns the profit
// made on them against the position price; it is added to the block's
// close_profit. The caller has checked that the block holds them.
double CloseLots(future::SubPosition& block, std::int32_t his, std::int32_t today, double price, double multiple);

// Float and position profit at the mark price (NaN: no price yet, both 0)
// and the margin of the lots held.
void Revalue(future::SubPosition& block, double mark, double multiple, double margin_per_lot);

// An option block's market value: its lots at the mark (0 without a mark).
// It has no position profit: that is 0.
void ValueOption(future::SubPosition& block, double mark, double multiple);

// A new trading day: today's lots (and their frozen part) become history,
// the position price becomes `settle` (ignored when NaN), the day's close
// profit starts again from 0.
void RollBlock(future::SubPosition& block, double settle, double multiple);

}  // namespace kplib::core
