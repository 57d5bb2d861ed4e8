/*
 * Keeps a position block's volumes, costs and average prices in step with the runs of lots behind
 * it. Opening appends to today's runs, closing takes lots from the front of the history or today's
 * runs, and the day roll merges both into history. Each of these changes volumes and costs first
 * and derives the average prices last. The block and its BlockLots must therefore be passed
 * together and changed through these functions, or the sums no longer match the runs.
 */
#include "core/broker/position_math.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace kplib::core {
namespace {

double Sign(const future::SubPosition& block) { return block.direction == future::Direction::BUY ? 1.0 : -1.0; }

// Derives the average prices from the costs, so volumes and costs must be up to date before the
// call. 2 lots at 100 and 1 at 110 with multiple 5 cost 1550 over 15 units, about 103.33. An empty
// block has its costs set to 0 as well, which avoids a division by zero and drops any rounding
// left by closes.
void SetPrices(future::SubPosition& block, double multiple) {
  const double units = Lots(block) * multiple;
  if (units == 0) {
    block.open_cost = block.position_cost = 0;
    block.open_price = block.position_price = 0;
    return;
  }
  block.open_price = block.open_cost / units;
  block.position_price = block.position_cost / units;
}

// Appends a run, joining it to the last one when their prices are equal.
void Append(std::deque<LotRun>& runs, const LotRun& run) {
  // Both prices must match: lots opened at 100 but settled at 95 stay apart from lots still at
  // 100, because their closes book different profits.
  if (!runs.empty() && runs.back().open_price == run.open_price &&
      runs.back().position_price == run.position_price) {
    runs.back().volume += run.volume;
    return;
  }
  runs.push_back(run);
}

// Takes the `lots` oldest lots of `runs` out of the block's costs; adds the
// sum of their position prices to `position_sum`.
void TakeOldest(future::SubPosition& block, std::deque<LotRun>& runs, std::int32_t lots, double multiple,
                double& position_sum) {
  while (lots > 0) {
    // The caller must not ask for more lots than the runs hold; the loop has no other stop when
    // they run out.
    assert(!runs.empty());
    LotRun& run = runs.front();
    // A run may be taken in part: 5 lots from runs of 4 at 120 and 2 at 130 empty the first, leave
    // 1 in the second and add 610 to position_sum.
    const std::int32_t taken = std::min(lots, run.volume);
    block.open_cost -= run.open_price * taken * multiple;
    block.position_cost -= run.position_price * taken * multiple;
    position_sum += run.position_price * taken;
    lots -= taken;
    run.volume -= taken;
    if (run.volume == 0) runs.pop_front();
  }
}

}  // namespace

std::int32_t Lots(const future::SubPosition& block) { return block.volume_his + block.volume_today; }

void OpenLots(future::SubPosition& block, BlockLots& runs, std::int32_t lots, double price, double multiple) {
  assert(lots > 0);
  // A lot opened today has not been settled yet, so its position price starts as its open price.
  Append(runs.today, {price, price, lots});
  block.volume_today += lots;
  block.open_cost += price * lots * multiple;
  block.position_cost += price * lots * multiple;
  SetPrices(block, multiple);
}

double CloseLots(future::SubPosition& block, BlockLots& runs, std::int32_t his, std::int32_t today, double price,
                 double multiple) {
  assert(his >= 0 && today >= 0 && his <= block.volume_his && today <= block.volume_today);
  const std::int32_t lots = his + today;
  if (lots == 0) return 0;
  double position_sum = 0;
  TakeOldest(block, runs.his, his, multiple, position_sum);
  TakeOldest(block, runs.today, today, multiple, position_sum);
  // For a short block the sign turns a lower close into a gain: 1 lot at 3000 closed at 2990 with
  // multiple 10 gives -1 * (2990 - 3000) * 10 = 100.
  const double profit = Sign(block) * (price * lots - position_sum) * multiple;
  block.volume_his -= his;
  block.volume_today -= today;
  // volume_yd stays put while enough history lots remain and is then capped by them, so it never
  // exceeds volume_his after a close.
  block.volume_yd = std::min(block.volume_yd, block.volume_his);
  block.close_profit += profit;
  SetPrices(block, multiple);
  return profit;
}

LotSplit OldestSplit(const future::SubPosition& block, const BlockLots& runs, std::int32_t lots) {
  LotSplit split;
  // With 5 history lots, 2 of them held by name, closing 4 takes 3 from history and 1 from today.
  // The clamp gives 0 if the named holds exceed the history lots.
  split.his = std::clamp(block.volume_his - runs.held_his, 0, lots);
  split.today = lots - split.his;
  assert(split.today <= block.volume_today - runs.held_today);
  return split;
}

void ShowHeld(future::SubPosition& block, const BlockLots& runs) {
  const LotSplit oldest = OldestSplit(block, runs, runs.held_oldest);
  block.volume_frozen_his = runs.held_his + oldest.his;
  block.volume_frozen_today = runs.held_today + oldest.today;
}

void Revalue(future::SubPosition& block, double mark, double multiple, double margin_per_lot) {
  const std::int32_t held = Lots(block);
  block.margin = held * margin_per_lot;
  if (std::isnan(mark) || held == 0) {
    block.float_profit = block.position_profit = 0;
    return;
  }
  const double value = mark * held * multiple;
  block.float_profit = Sign(block) * (value - block.open_cost);
  block.position_profit = Sign(block) * (value - block.position_cost);
}

void ValueOption(future::SubPosition& block, double mark, double multiple) {
  block.market_value = std::isnan(mark) ? 0.0 : Lots(block) * mark * multiple;
  // An option's gain is in its market value against the premium paid.
  block.position_profit = 0;
}

void RollBlock(future::SubPosition& block, BlockLots& runs, double settle, double multiple) {
  std::deque<LotRun> his;
  // History goes first so the merged queue stays oldest first, which later closes rely on.
  for (auto* day : {&runs.his, &runs.today}) {
    for (LotRun run : *day) {
      if (!std::isnan(settle)) run.position_price = settle;
      Append(his, run);
    }
  }
  runs.his = std::move(his);
  runs.today.clear();
  block.volume_his += block.volume_today;
  block.volume_today = 0;
  block.volume_yd = block.volume_his;
  runs.held_his += runs.held_today;
  runs.held_today = 0;
  // Must follow the volume changes, since the split of held_oldest reads volume_his. With no lots
  // left in today, those holds now show as frozen history.
  ShowHeld(block, runs);
  block.close_profit = 0;
  // The day's sums are made again from the runs, so no rounding of the
  // day's closes is carried on.
  block.open_cost = block.position_cost = 0;
  for (const LotRun& run : runs.his) {
    block.open_cost += run.open_price * run.volume * multiple;
    block.position_cost += run.position_price * run.volume * multiple;
  }
  SetPrices(block, multiple);
}

}  // namespace kplib::core
