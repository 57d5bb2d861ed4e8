/*
 * Checks the fill rules on plain values, with no broker or quote source behind them. A table runs
 * PlanFill over crossing, touching, resting and market orders and compares volume and price; a
 * separate test looks at the reached flag, which the table leaves out. The last two tests cover
 * the tick check and the choice of book side. The cases use futures orders, since those carry the
 * volume condition.
 */
#include "core/broker/matching.h"

#include <gtest/gtest.h>

namespace kplib::core {
namespace {

using future::Direction;
using future::OrderVolumeCondition;
using future::PriceType;

// Sets just the fields PlanFill reads. Market orders in these tests pass a limit of 0, which has
// no effect because an ANY price skips the limit check.
future::Order MakeOrder(Direction direction, PriceType type, double limit, std::int32_t left,
                        OrderVolumeCondition condition = OrderVolumeCondition::ANY) {
  future::Order order;
  order.direction = direction;
  order.price_type = type;
  order.limit_price = limit;
  order.volume_left = left;
  order.volume_condition = condition;
  return order;
}

TEST(MatchingTest, PlanFillTable) {
  struct Case {
    const char* name;
    future::Order order;
    BookLevel opposite;
    bool through;
    std::int32_t volume;
    double price;
  };
  // The same ask of 99 against a buy limit of 102 appears twice: with through false the order
  // trades at its own 102, with through true at 99. A market order takes 101 even with through
  // false.
  const Case kCases[] = {
      {"buy crossing takes the ask", MakeOrder(Direction::BUY, PriceType::LIMIT, 102, 5), {101, 10}, true, 5, 101},
      {"buy touching trades", MakeOrder(Direction::BUY, PriceType::LIMIT, 101, 5), {101, 10}, true, 5, 101},
      {"buy below the ask rests", MakeOrder(Direction::BUY, PriceType::LIMIT, 100, 5), {101, 10}, true, 0, NAN},
      {"sell crossing takes the bid", MakeOrder(Direction::SELL, PriceType::LIMIT, 99, 5), {100, 10}, true, 5, 100},
      {"sell above the bid rests", MakeOrder(Direction::SELL, PriceType::LIMIT, 101, 5), {100, 10}, true, 0, NAN},
      {"resting buy trades at its limit", MakeOrder(Direction::BUY, PriceType::LIMIT, 102, 5), {99, 10}, false, 5,
       102},
      {"a remainder through the market takes the ask", MakeOrder(Direction::BUY, PriceType::LIMIT, 102, 5), {99, 3},
       true, 3, 99},
      {"resting sell trades at its limit", MakeOrder(Direction::SELL, PriceType::LIMIT, 98, 5), {101, 10}, false, 5,
       98},
      {"market takes the opposite", MakeOrder(Direction::BUY, PriceType::ANY, 0, 5), {101, 10}, false, 5, 101},
      {"volume capped by the level", MakeOrder(Direction::BUY, PriceType::ANY, 0, 15), {101, 10}, true, 10, 101},
      {"ALL needs the whole volume",
       MakeOrder(Direction::BUY, PriceType::ANY, 0, 15, OrderVolumeCondition::ALL), {101, 10}, true, 0, NAN},
      {"ALL with enough volume",
       MakeOrder(Direction::BUY, PriceType::ANY, 0, 10, OrderVolumeCondition::ALL), {101, 10}, true, 10, 101},
      {"MIN counts as ANY",
       MakeOrder(Direction::BUY, PriceType::ANY, 0, 15, OrderVolumeCondition::MIN), {101, 10}, true, 10, 101},
      {"no opposite price", MakeOrder(Direction::BUY, PriceType::ANY, 0, 5), {NAN, 10}, true, 0, NAN},
      {"no opposite volume left", MakeOrder(Direction::BUY, PriceType::ANY, 0, 5), {101, 0}, true, 0, NAN},
  };
  for (const auto& c : kCases) {
    const Fill fill = PlanFill(c.order, c.opposite, c.through);
    EXPECT_EQ(c.volume, fill.volume) << c.name;
    // The price is compared only when something trades: an empty fill has a NaN price, and NaN
    // equals nothing, itself included.
    if (c.volume > 0) {
      EXPECT_DOUBLE_EQ(c.price, fill.price) << c.name;
    }
  }
}

// Whether the opposite best reached the limit decides how the order meets the
// next quote, also when no volume was left to take.
TEST(MatchingTest, ReachedIsTheLimitAgainstThePriceWhateverTheVolume) {
  // With a limit of 100, an ask of 100 counts as reached even at volume 0, while 101 does not,
  // although through is true there. A missing price reaches nothing.
  const auto buy = MakeOrder(Direction::BUY, PriceType::LIMIT, 100, 5);
  EXPECT_TRUE(PlanFill(buy, {100, 0}, false).reached);
  EXPECT_TRUE(PlanFill(buy, {99, 10}, false).reached);
  EXPECT_FALSE(PlanFill(buy, {101, 10}, true).reached);
  EXPECT_FALSE(PlanFill(buy, {NAN, 10}, true).reached);
  EXPECT_TRUE(PlanFill(MakeOrder(Direction::BUY, PriceType::ANY, 0, 5), {101, 0}, false).reached);
}

TEST(MatchingTest, OnTickAllowsRoundingButNotAFractionOfATick) {
  EXPECT_TRUE(OnTick(70010, 10));
  EXPECT_FALSE(OnTick(70015, 10));
  EXPECT_TRUE(OnTick(0.3, 0.1));  // 2.9999999999999996 steps
  // 500.05 / 0.1 is about 5000.5 steps, half a tick from a whole number and far outside the
  // tolerance of a millionth.
  EXPECT_FALSE(OnTick(500.05, 0.1));
  EXPECT_TRUE(OnTick(1.23, 0));
}

TEST(MatchingTest, OppositeLevelIsTheAskForABuyAndTheBidForASell) {
  md::Instrument quote;
  // The four values differ, so a mix-up of sides or of price and volume would show.
  quote.bid_price1 = 99;
  quote.bid_volume1 = 3;
  quote.ask_price1 = 101;
  quote.ask_volume1 = 7;
  EXPECT_EQ(101, OppositeLevel(quote, Direction::BUY).price);
  EXPECT_EQ(7, OppositeLevel(quote, Direction::BUY).volume);
  EXPECT_EQ(99, OppositeLevel(quote, Direction::SELL).price);
  EXPECT_EQ(3, OppositeLevel(quote, Direction::SELL).volume);
}

}  // namespace
}  // namespace kplib::core
