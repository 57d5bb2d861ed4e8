/*
 * Follows blocks through opens, closes and day rolls and checks the runs of lots as well as the
 * block's totals. The runs show which lots a close took and which prices the rest kept, something
 * the averages alone could hide. Most expected profits are written out lot by lot, so a close
 * booked at the average price would fail.
 */
#include "core/broker/position_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

namespace kplib::core {
namespace {

using future::Direction;

// One block's lots as (open price, position price, volume), oldest first.
using Runs = std::vector<std::tuple<double, double, std::int32_t>>;

// Turns runs into tuples, which compare and print without an equality operator on LotRun.
Runs Listed(const std::deque<LotRun>& runs) {
  Runs listed;
  for (const LotRun& run : runs) listed.emplace_back(run.open_price, run.position_price, run.volume);
  return listed;
}

TEST(PositionMathTest, ACloseTakesTheOldestLotsOfItsDayAndBooksTheirOwnProfit) {
  constexpr double kMultiple = 5;
  future::SubPosition block{Direction::BUY, 0};
  BlockLots lots;
  OpenLots(block, lots, 2, 100, kMultiple);
  OpenLots(block, lots, 1, 110, kMultiple);
  // After this roll the history lots differ in open price but share the position price 105, so
  // they remain two runs.
  RollBlock(block, lots, 105, kMultiple);  // history: 2 @ 100, 1 @ 110, all settled at 105
  OpenLots(block, lots, 1, 120, kMultiple);
  OpenLots(block, lots, 3, 120, kMultiple);  // one run of 4
  OpenLots(block, lots, 1, 130, kMultiple);
  EXPECT_EQ(Runs({{100, 105, 2}, {110, 105, 1}}), Listed(lots.his));
  EXPECT_EQ(Runs({{120, 120, 4}, {130, 130, 1}}), Listed(lots.today));

  // 2 history lots against the settlement, 5 of today's against 4 @ 120 and 1 @ 130.
  EXPECT_DOUBLE_EQ(2 * (140 - 105) * kMultiple, CloseLots(block, lots, 2, 0, 140, kMultiple));
  // This close makes a gain and a loss in one call: (4 * 5 - 5) * 5 = 75. Together with the 350
  // from the history lots, close_profit is 425.
  EXPECT_DOUBLE_EQ((4 * (125 - 120) + (125 - 130)) * kMultiple, CloseLots(block, lots, 0, 5, 125, kMultiple));
  EXPECT_DOUBLE_EQ((2 * 35 + 15) * kMultiple, block.close_profit);
  EXPECT_EQ(Runs({{110, 105, 1}}), Listed(lots.his));
  EXPECT_TRUE(lots.today.empty());
  EXPECT_EQ(1, block.volume_his);
  EXPECT_EQ(0, block.volume_today);
  EXPECT_EQ(110, block.open_price);
  EXPECT_EQ(105, block.position_price);
  // One lot opened at 110 and settled at 105 is left, so a mark of 104 gives a float profit of -30
  // but a position profit of -5.
  Revalue(block, 104, kMultiple, 0);
  EXPECT_DOUBLE_EQ((104 - 110) * kMultiple, block.float_profit);
  EXPECT_DOUBLE_EQ((104 - 105) * kMultiple, block.position_profit);
}

TEST(PositionMathTest, AShortBlockProfitsWhenItsLotsCloseLower) {
  future::SubPosition block{Direction::SELL, 0};
  BlockLots lots;
  OpenLots(block, lots, 1, 3000, 10);
  OpenLots(block, lots, 1, 3020, 10);
  // The lot sold at 3000 goes first and earns 100; the average then moves to 3020, the price of
  // the lot that is left.
  EXPECT_DOUBLE_EQ((3000 - 2990) * 10, CloseLots(block, lots, 0, 1, 2990, 10));
  EXPECT_EQ(3020, block.open_price);
  EXPECT_EQ(3020, block.position_price);
}

TEST(PositionMathTest, ASettlementMovesPositionPricesOnlyAndJoinsEqualRuns) {
  future::SubPosition block{Direction::BUY, 0};
  BlockLots lots;
  OpenLots(block, lots, 1, 100, 1);
  RollBlock(block, lots, 90, 1);
  OpenLots(block, lots, 2, 100, 1);
  // Stands for a working close that names today's lots. The roll turns the hold into a history
  // one, which the frozen volume below confirms.
  lots.held_today = 1;
  // A non-zero profit set by hand makes the reset in the next roll visible.
  block.close_profit = 7;
  RollBlock(block, lots, 95, 1);
  // Opened on two days at one price and settled at one price: one run.
  EXPECT_EQ(Runs({{100, 95, 3}}), Listed(lots.his));
  EXPECT_EQ(3, block.volume_his);
  EXPECT_EQ(3, block.volume_yd);
  EXPECT_EQ(1, block.volume_frozen_his);
  EXPECT_EQ(0, block.close_profit);
  EXPECT_EQ(100, block.open_price);
  EXPECT_EQ(95, block.position_price);
  // No settlement price: each lot keeps the position price it had.
  OpenLots(block, lots, 1, 97, 1);
  // The kept prices average (3 * 95 + 97) / 4 = 95.5, so the lot from 97 is not pulled to the
  // older settlement.
  RollBlock(block, lots, NAN, 1);
  EXPECT_EQ(Runs({{100, 95, 3}, {97, 97, 1}}), Listed(lots.his));
  EXPECT_DOUBLE_EQ((3 * 95 + 97) / 4.0, block.position_price);
}

TEST(PositionMathTest, AHugePositionAtFewPricesKeepsFewRunsAndAClosePaysForTheRunsItTakes) {
  future::SubPosition block{Direction::BUY, 0};
  BlockLots lots;
  // 100,000 opens at two prices join into two runs of 50,000,000 lots each.
  for (int i = 0; i < 100'000; ++i) OpenLots(block, lots, 1'000, i < 50'000 ? 100 : 101, 10);
  EXPECT_EQ(2u, lots.today.size());
  EXPECT_EQ(100'000'000, block.volume_today);
  // The close crosses the run boundary by one lot: 50,000,000 lots gain 2 each and one lot gains
  // 1, times the multiple of 10.
  EXPECT_DOUBLE_EQ(50'000'000 * (102 - 100) * 10.0 + (102 - 101) * 10.0,
                   CloseLots(block, lots, 0, 50'000'001, 102, 10));
  EXPECT_EQ(Runs({{101, 101, 49'999'999}}), Listed(lots.today));
  EXPECT_EQ(101, block.open_price);
}

}  // namespace
}  // namespace kplib::core
