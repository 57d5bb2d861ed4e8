#pragma once

// Arithmetic of one position block (a side of a futures position) and of the
// lots it holds. A block keeps its cost bases: open_cost (open prices) and
// position_cost (open prices, or the settlement price for lots carried over a
// trading day), both as price x lots x multiplier, the sums of its lots'.
// Lots are kept as a broker's statement keeps them, in runs of one price,
// oldest first: a close takes out the lots it closes and books their own
// profit, and the lots left keep their own prices.

#include <cstdint>
#include <deque>

#include "kplib/future_records.h"

namespace kplib::core {

// Lots of a block opened at one price and held since, as one run.
struct LotRun {
  double open_price = 0;      // the trade's price
  double position_price = 0;  // the open price; the last settlement once carried over a day
  std::int32_t volume = 0;
};

// The lots of a block, oldest first: those carried from earlier trading days
// (its history lots, volume_his in all) and today's (volume_today). Runs of
// equal prices next to each other are one, so a position of many lots at few
// prices costs few entries.
struct BlockLots {
  std::deque<LotRun> his;
  std::deque<LotRun> today;
  // Lots working close orders hold back: those an offset names the day of,
  // and those closes take oldest first when they fill.
  std::int32_t held_his = 0;
  std::int32_t held_today = 0;
  std::int32_t held_oldest = 0;
};

// Lots held: history plus today.
std::int32_t Lots(const future::SubPosition& block);

// Adds `lots` bought (long block) or sold (short block) today at `price`.
void OpenLots(future::SubPosition& block, BlockLots& runs, std::int32_t lots, double price, double multiple);

// Takes out the `his` oldest history lots and the `today` oldest of today's
// at `price` and returns the profit made on them, each lot against its own
// position price (a history lot's last settlement, a today's lot's open
// price); it is added to the block's close_profit. Costs the runs it takes.
// The caller has checked that the block holds them.
double CloseLots(future::SubPosition& block, BlockLots& runs, std::int32_t his, std::int32_t today, double price,
                 double multiple);

// How `lots` closed oldest first split into history and today's lots: the
// oldest history lots not held by a close naming them go first, then
// today's. The caller has checked that the block holds them.
struct LotSplit {
  std::int32_t his = 0;
  std::int32_t today = 0;
};
LotSplit OldestSplit(const future::SubPosition& block, const BlockLots& runs, std::int32_t lots);

// Shows the lots held back as the block's frozen history and today's lots,
// those held oldest first counted from the oldest lots not named.
void ShowHeld(future::SubPosition& block, const BlockLots& runs);

// Float and position profit at the mark price (NaN: no price yet, both 0)
// and the margin of the lots held.
void Revalue(future::SubPosition& block, double mark, double multiple, double margin_per_lot);

// An option block's market value: its lots at the mark (0 without a mark).
// It has no position profit: that is 0.
void ValueOption(future::SubPosition& block, double mark, double multiple);

// A new trading day: today's lots (and those held naming today) become history,
// every lot's position price becomes `settle` (kept when NaN) while its open
// price stays the trade's, the day's close profit starts again from 0.
void RollBlock(future::SubPosition& block, BlockLots& runs, double settle, double multiple);

}  // namespace kplib::core
