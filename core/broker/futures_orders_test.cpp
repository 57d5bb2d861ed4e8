/*
 * Runs the broker through a harness that supplies the quotes, the clock and the store, and checks
 * the orders, trades, positions and funds found there afterwards. A test places orders, moves the
 * quotes or rolls the trading day, then reads the records again, since those read before show the
 * earlier state. The expected figures follow from the harness's contracts: copper with 5 a point,
 * margin 10,000 and commission 5 a lot; meal with 10 a point, 3,000 and 1.5; sc with 1,000 a
 * point, 50,000 and 20. The order of the steps matters, as fills, frozen money and day rolls build
 * on each other.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "core/broker/broker_test_support.h"
#include "core/broker/broker_texts.h"

namespace kplib::core {
namespace {

using future::Direction;
using future::Offset;
using future::OrderStatus;
using future::OrderTimeCondition;
using future::OrderVolumeCondition;
using testing::BrokerHarness;
using testing::kCu;
using testing::kM;
using testing::kSc;

class FuturesOrdersTest : public ::testing::Test {
 protected:
  // Each test starts with one account that holds 10,000,000 and no positions.
  void SetUp() override { h.Login("sim"); }

  // Reads the order's record afresh by the id that the command was given, so it must be called
  // again after a quote, a cancel or a day roll.
  std::shared_ptr<const future::Order> Record(const std::shared_ptr<future::InsertOrder>& command) const {
    return h.OrderRecord("sim", command->order_id);
  }

  // Filters the trades in the store by order id. Trades that close an expired contract carry no
  // order id and are not found this way.
  std::vector<std::shared_ptr<const future::Trade>> TradesOf(const std::string& order_id) const {
    std::vector<std::shared_ptr<const future::Trade>> trades;
    for (const auto& trade : h.context.All<future::Trade>()) {
      if (trade->order_id == order_id) trades.push_back(trade);
    }
    return trades;
  }

  BrokerHarness h;
};

TEST_F(FuturesOrdersTest, CrossingLimitOrderFillsAtTheAskAndIsInTheStoreWhenTheCommandFinishes) {
  const auto order = h.Order("sim", kCu, Direction::BUY, Offset::OPEN, 2, 70020);
  EXPECT_EQ(0, order->error_code) << order->error_msg;
  // The id comes from the broker; without it the lookups below would have nothing to search for.
  ASSERT_FALSE(order->order_id.empty());
  const auto record = Record(order);
  ASSERT_TRUE(record);
  EXPECT_EQ(OrderStatus::FINISHED, record->status);
  EXPECT_EQ(0, record->volume_left);
  EXPECT_EQ(texts::kFilled, record->last_msg);
  EXPECT_EQ(kCu, record->instrument_link.key);
  ASSERT_EQ(1u, TradesOf(order->order_id).size());
  const auto trade = TradesOf(order->order_id)[0];
  EXPECT_EQ(70010, trade->price);  // the ask, better than the limit
  EXPECT_EQ(2, trade->volume);
  // Two lots at an open commission of 5.
  EXPECT_EQ(10, trade->commission);
  // The store holds the trade under the user key and trade id joined by a bar, the same object
  // that the search over all trades returns.
  EXPECT_EQ(trade.get(), h.context.Get<future::Trade>("sim|" + trade->exchange_trade_id).get());

  const auto position = h.Position("sim", kCu);
  ASSERT_TRUE(position);
  EXPECT_EQ(2, position->long_a.volume_today);
  EXPECT_EQ(70010, position->long_a.open_price);
  EXPECT_EQ(kCu, position->instrument_link.key);
  // The link holds the instrument's node as well as its key.
  EXPECT_EQ(h.context.nodes.at(kCu), position->instrument_link.node);
  // Marked at the last price, the middle of 70000 and 70010: 5 x 2 x (70005 - 70010).
  EXPECT_DOUBLE_EQ(-50, position->long_a.position_profit);
  // With a single position the funds show the same profit as its long block.
  EXPECT_DOUBLE_EQ(-50, h.Funds("sim")->position_profit);
}

TEST_F(FuturesOrdersTest, NonCrossingOrderRestsAcrossQuotesAndIsCancelled) {
  // 20 below the ask of 70010, so it cannot trade on arrival.
  const auto order = h.Order("sim", kCu, Direction::BUY, Offset::OPEN, 1, 69990);
  ASSERT_EQ(0, order->error_code);
  EXPECT_EQ(OrderStatus::ALIVE, Record(order)->status);
  EXPECT_EQ(texts::kResting, Record(order)->last_msg);
  // One lot freezes its margin of 10,000 and its open commission of 5.
  EXPECT_EQ(10000 + 5, h.Funds("sim")->frozen_margin + h.Funds("sim")->frozen_commission);

  // The ask comes down to 70000, still 10 above the limit, so the order stays.
  h.Quote(kCu, 69995, 70000);
  EXPECT_EQ(OrderStatus::ALIVE, Record(order)->status);

  const auto cancel = h.Cancel("sim", order->order_id);
  EXPECT_EQ(0, cancel->error_code);
  EXPECT_EQ(OrderStatus::FINISHED, Record(order)->status);
  EXPECT_EQ(texts::kCancelled, Record(order)->last_msg);
  EXPECT_EQ(0, h.Funds("sim")->frozen_margin);
  // The cancel gives back margin and commission in full.
  EXPECT_EQ(10'000'000, h.Funds("sim")->available);

  // The finished order is still known, so the second cancel gets a different message from that for
  // an id never given.
  EXPECT_EQ(texts::OrderFinished(order->order_id), h.Cancel("sim", order->order_id)->error_msg);
  EXPECT_EQ(texts::UnknownOrder("nope"), h.Cancel("sim", "nope")->error_msg);
}

TEST_F(FuturesOrdersTest, WatchesTheSymbolsOfRestingOrdersAndPositionsOnly) {
  EXPECT_TRUE(h.broker->WatchedSymbols().empty());
  const auto resting = h.Order("sim", kM, Direction::BUY, Offset::OPEN, 1, 2990);
  h.Order("sim", kCu, Direction::BUY, Offset::OPEN, 1, 70010);  // fills: a position
  h.Order("sim", kCu, Direction::BUY, Offset::OPEN, 1, 69990);  // rests beside the position
  // Copper is listed once although both a position and a resting order need it.
  EXPECT_EQ((std::vector<std::string>{kM, kCu}), h.broker->WatchedSymbols());
  h.Cancel("sim", resting->order_id);
  // Cancelling the one meal order takes meal off the list; copper stays for its position and its
  // order.
  EXPECT_EQ(std::vector<std::string>{kCu}, h.broker->WatchedSymbols());
  // A refused order leaves nothing to watch.
  h.Order("sim", kSc, Direction::SELL, Offset::CLOSE, 1, 500);
  // The close of sc is refused for want of a position, so it enters no queue and sc does not
  // appear.
  EXPECT_EQ(std::vector<std::string>{kCu}, h.broker->WatchedSymbols());
}

TEST_F(FuturesOrdersTest, RestingOrderFillsAtItsLimitWhenALaterQuoteReachesIt) {
  const auto order = h.Order("sim", kCu, Direction::BUY, Offset::OPEN, 1, 69990);
  h.Quote(kCu, 69970, 69980);
  EXPECT_EQ(OrderStatus::FINISHED, Record(order)->status);
  ASSERT_EQ(1u, TradesOf(order->order_id).size());
  // The order was already waiting when the ask fell to 69980, so it trades at its limit and not at
  // the better ask.
  EXPECT_EQ(69990, TradesOf(order->order_id)[0]->price);
  // What was frozen for the order has turned into the margin of the position: 10,000 for one lot.
  EXPECT_EQ(0, h.Funds("sim")->frozen_margin);
  EXPECT_EQ(10000, h.Funds("sim")->margin);
}

TEST_F(FuturesOrdersTest, ARemainderThroughTheMarketTradesAtEachQuotesAskUpToItsVolume) {
  // The ask shows 3 lots, so 7 of the 10 are left after arrival.
  h.market.Quote(kCu, 70000, 70010, 100, 3);
  const auto order = h.Order("sim", kCu, Direction::BUY, Offset::OPEN, 10, 80000);  // the upper limit
  h.Quote(kCu, 70000, 70020, 100, 4);
  h.Quote(kCu, 70010, 70030, 100, 5);
  std::vector<std::pair<double, std::int32_t>> fills;
  for (const auto& trade : TradesOf(order->order_id)) fills.emplace_back(trade->price, trade->volume);
  // The limit lies above each ask, so the remainder is reached by every quote and trades at that
  // quote's price: 3 + 4 leaves 3 of the 5 shown last.
  const std::vector<std::pair<double, std::int32_t>> expected = {{70010, 3}, {70020, 4}, {70030, 3}};
  EXPECT_EQ(expected, fills);
  EXPECT_EQ(OrderStatus::FINISHED, Record(order)->status);
}

// A remainder that the market left behind rests at its limit again: when the
// market comes back through it, it trades at its own limit.
TEST_F(FuturesOrdersTest, ARemainderTheMarketLeftTradesAtItsLimitWhenReachedAgain) {
  // One lot at the ask, within the limit of 70020: the order fills 1 of 3 on arrival and 2 remain.
  h.market.Quote(kCu, 70000, 70010, 100, 1);
  const auto order = h.Order("sim", kCu, Direction::BUY, Offset::OPEN, 3, 70020);
  h.Quote(kCu, 70020, 70030, 100, 5);
  // The ask of 70030 is above the limit. Nothing fills, and this quote makes the remainder an
  // ordinary resting order.
  EXPECT_EQ(2, Record(order)->volume_left);
  h.Quote(kCu, 69990, 70000, 100, 5);
  std::vector<double> prices;
  for (const auto& trade : TradesOf(order->order_id)) prices.push_back(trade->price);
  // The ask of 70000 comes back through the limit, but the two lots trade at 70020. Had the quote
  // between still reached the order, they would have traded at the ask.
  EXPECT_EQ((std::vector<double>{70010, 70020}), prices);
}

TEST_F(FuturesOrdersTest, RestingOrdersShareTheLevelInArrivalOrderAndFillPartly) {
  const auto first = h.Order("sim", kM, Direction::BUY, Offset::OPEN, 3, 2990);
  const auto second = h.Order("sim", kM, Direction::BUY, Offset::OPEN, 3, 2990);
  h.Quote(kM, 2980, 2985, 100, 4);
  EXPECT_EQ(OrderStatus::FINISHED, Record(first)->status);
  // The level shows 4 lots. The first order takes its 3, so 1 is left for the second, which then
  // lacks 2.
  EXPECT_EQ(2, Record(second)->volume_left);
  EXPECT_EQ(OrderStatus::ALIVE, Record(second)->status);
  EXPECT_EQ(texts::kPartlyFilled, Record(second)->last_msg);
  // The same figures quoted again count as a new level of 4 lots; otherwise nothing would be left
  // for the second order.
  h.Quote(kM, 2980, 2985, 100, 4);
  EXPECT_EQ(OrderStatus::FINISHED, Record(second)->status);
  EXPECT_EQ(6, h.Position("sim", kM)->long_a.volume_today);
}

// Orders that may not rest take what the level offers and finish at once. The table sets the
// wanted volume against the 5 lots shown; condition ALL fills completely or not at all, and a
// market order does not rest even with time condition GFD.
TEST_F(FuturesOrdersTest, ImmediateOrdersFillWhatTheyCanAndCancelTheRest) {
  struct Case {
    const char* name;
    double price;  // NaN: market
    OrderTimeCondition time;
    OrderVolumeCondition condition;
    std::int32_t volume;
    std::int32_t filled;
    const char* last_msg;
  };
  // The ask shows 5 lots at 3001.
  const Case kCases[] = {
      {"market order", NAN, OrderTimeCondition::IOC, OrderVolumeCondition::ANY, 3, 3, texts::kFilled},
      {"market order beyond the level", NAN, OrderTimeCondition::IOC, OrderVolumeCondition::ANY, 8, 5,
       texts::kIocRestCancelled},
      {"FAK", 3001, OrderTimeCondition::IOC, OrderVolumeCondition::ANY, 8, 5, texts::kIocRestCancelled},
      {"FAK not reaching", 3000, OrderTimeCondition::IOC, OrderVolumeCondition::ANY, 2, 0,
       texts::kIocRestCancelled},
      {"FOK short of volume", 3001, OrderTimeCondition::IOC, OrderVolumeCondition::ALL, 8, 0, texts::kFokCancelled},
      {"FOK with enough volume", 3001, OrderTimeCondition::IOC, OrderVolumeCondition::ALL, 5, 5, texts::kFilled},
      {"market order without time condition IOC", NAN, OrderTimeCondition::GFD, OrderVolumeCondition::ANY, 8, 5,
       texts::kIocRestCancelled},
  };
  for (const auto& c : kCases) {
    // A new harness for each case, because lots taken by one order would be missing from the level
    // for the next.
    BrokerHarness fresh;
    fresh.Login("sim");
    fresh.market.Quote(kM, 3000, 3001, 5, 5);
    const auto order = fresh.Order("sim", kM, Direction::BUY, Offset::OPEN, c.volume, c.price, c.time, c.condition);
    // The command succeeds even when nothing fills: the order was accepted and then cancelled,
    // which is no refusal.
    EXPECT_EQ(0, order->error_code) << c.name << ": " << order->error_msg;
    const auto record = fresh.OrderRecord("sim", order->order_id);
    ASSERT_TRUE(record) << c.name;
    EXPECT_EQ(OrderStatus::FINISHED, record->status) << c.name;
    // For 8 wanted and 5 filled, 3 stay on the finished record.
    EXPECT_EQ(c.volume - c.filled, record->volume_left) << c.name;
    EXPECT_EQ(c.last_msg, record->last_msg) << c.name;
    const auto position = fresh.Position("sim", kM);
    // Where nothing filled there may be no position at all, which counts as 0 lots.
    EXPECT_EQ(c.filled, position ? position->long_a.volume_today : 0) << c.name;
    // The cancelled remainder must not keep margin frozen.
    EXPECT_EQ(0, fresh.Funds("sim")->frozen_margin) << c.name;
  }
}

TEST_F(FuturesOrdersTest, MarketOrderWithoutAnOppositePriceIsCancelled) {
  // No ask price and no volume: there is nothing a buy could trade with.
  h.market.Quote(kM, 3000, NAN, 5, 0);
  // Placed without a price, hence a market order.
  const auto order = h.Order("sim", kM, Direction::BUY, Offset::OPEN, 1);
  // Admission does not need an ask; the order is accepted first and cancelled as a remainder
  // afterwards.
  EXPECT_EQ(0, order->error_code);
  EXPECT_EQ(OrderStatus::FINISHED, Record(order)->status);
  EXPECT_EQ(1, Record(order)->volume_left);
}

// These commands fail before the broker gives out an id, so they get an error message but neither
// an id nor a record.
TEST_F(FuturesOrdersTest, RefusalsBeforeTheOrderIsKnownLeaveNoOrder) {
  struct Case {
    const char* name;
    const char* symbol;
    std::int32_t volume;
    double price;
    std::string message;
  };
  const Case kCases[] = {
      {"unknown instrument", "SHFE.zz9999", 1, 100, texts::UnknownInstrument("SHFE.zz9999")},
      {"volume 0", kCu, 0, 70010, texts::BadVolume(0)},
      {"negative volume", kCu, -2, 70010, texts::BadVolume(-2)},
      {"infinite price", kCu, 1, INFINITY, texts::BadPrice(INFINITY)},
      {"unit out of range", kCu, 1, 70010, texts::BadUnit()},
  };
  for (const auto& c : kCases) {
    // 100 is the first number past the range of 0 to 99. The other cases use unit 0, so that their
    // own fault is what is reported.
    const std::int32_t unit = c.message == texts::BadUnit() ? 100 : 0;
    const auto order = h.Order("sim", c.symbol, Direction::BUY, Offset::OPEN, c.volume, c.price,
                               OrderTimeCondition::INVALID, OrderVolumeCondition::ANY, unit);
    EXPECT_NE(0, order->error_code) << c.name;
    EXPECT_EQ(c.message, order->error_msg) << c.name;
    // An empty id is how a client can tell that no order came into being.
    EXPECT_TRUE(order->order_id.empty()) << c.name;
  }
  // Filled in by hand to carry an offset that the broker does not serve; the other fields are
  // valid, so the offset decides the message.
  auto odd = std::make_shared<future::InsertOrder>();
  odd->user_key = "sim";
  odd->exchange_id = "SHFE";
  odd->instrument_id = "cu2201";
  odd->direction = Direction::BUY;
  odd->offset = Offset::OPENANDCLOSE;
  odd->volume = 1;
  odd->price_type = future::PriceType::LIMIT;
  odd->limit_price = 70010;
  h.Run(odd);
  // The message shows the offset's numeric code, 4.
  EXPECT_EQ(texts::Unsupported("开平标志", 4), odd->error_msg);
  // Holds for all the commands of this test, the table's and this one.
  EXPECT_TRUE(h.context.All<future::Order>().empty());
}

// These commands name a known instrument, so each gets an id and a record before Admit or
// ReserveClose turns it down. The record must finish with the same message as the command.
TEST_F(FuturesOrdersTest, RefusalsOfAKnownOrderFinishItWithTheMessage) {
  // Gives the close cases something to count. It also lowers available to 9,993,987: margin 6,000,
  // commission 3 and a loss of 10 from marking two lots half a point below the price paid.
  h.Order("sim", kM, Direction::BUY, Offset::OPEN, 2, 3001);  // 2 lots long on DCE today
  h.market.AddStock("SSE.600519", 1500, 1900);
  for (const auto& [symbol, ins_class] :
       {std::pair{"KQ.i@SHFE.cu", md::ProductClass::INDEX}, std::pair{"KQ.m@SHFE.cu", md::ProductClass::CONT}}) {
    h.market.Add({symbol, 5, 10000, 5, 60000, 80000});
    // The class alone makes these two untradable; it is checked before price and funds.
    h.market.SetClass(symbol, ins_class);
  }
  struct Case {
    const char* name;
    const char* symbol;
    Direction direction;
    Offset offset;
    std::int32_t volume;
    double price;
    std::string message;
  };
  // The tick is checked before the limits, so 80001 and 59999 must lie on copper's tick to get the
  // limits message. 200 lots of sc need 200 x (50,000 + 20) = 10,004,000. A CLOSE on SHFE looks at
  // history lots, hence the word for yesterday in its message, while on DCE it counts both days
  // and names none. Buying to close looks at the short side, where meal has 0 lots.
  const Case kCases[] = {
      {"above the upper limit", kCu, Direction::BUY, Offset::OPEN, 1, 80001,
       texts::PriceOutsideLimits(80001, 60000, 80000)},
      {"below the lower limit", kCu, Direction::SELL, Offset::OPEN, 1, 59999,
       texts::PriceOutsideLimits(59999, 60000, 80000)},
      {"no funds", kSc, Direction::BUY, Offset::OPEN, 200, 500.1, texts::NotEnoughFunds(200 * 50020.0, 9'993'987)},
      {"no position to close", kCu, Direction::SELL, Offset::CLOSE, 1, 70000, texts::NotEnoughPosition("昨", 0, 1)},
      {"closing more than held", kM, Direction::SELL, Offset::CLOSE, 3, 3000, texts::NotEnoughPosition("", 2, 3)},
      {"closing the wrong side", kM, Direction::BUY, Offset::CLOSE, 1, 3001, texts::NotEnoughPosition("", 0, 1)},
      {"CLOSETODAY outside SHFE and INE", kM, Direction::SELL, Offset::CLOSETODAY, 1, 3000,
       texts::CloseTodayNotSupported("DCE")},
      {"a stock", "SSE.600519", Direction::BUY, Offset::OPEN, 1, 1700, texts::SecuritiesNotTraded("SSE.600519")},
      {"a stock sold short", "SSE.600519", Direction::SELL, Offset::OPEN, 1, 1700,
       texts::SecuritiesNotTraded("SSE.600519")},
      {"an index", "KQ.i@SHFE.cu", Direction::BUY, Offset::OPEN, 1, 70000, texts::NotAContract("KQ.i@SHFE.cu")},
      {"a continuous symbol", "KQ.m@SHFE.cu", Direction::SELL, Offset::OPEN, 1, 70000,
       texts::NotAContract("KQ.m@SHFE.cu")},
      {"a price off the tick", kSc, Direction::BUY, Offset::OPEN, 1, 500.05, texts::PriceOffTick(500.05, 0.1)},
  };
  for (const auto& c : kCases) {
    const auto order = h.Order("sim", c.symbol, c.direction, c.offset, c.volume, c.price);
    EXPECT_NE(0, order->error_code) << c.name;
    EXPECT_EQ(c.message, order->error_msg) << c.name;
    // Stops at the first missing id, since the record is looked up by it.
    ASSERT_FALSE(order->order_id.empty()) << c.name;
    const auto record = Record(order);
    ASSERT_TRUE(record) << c.name;
    EXPECT_EQ(OrderStatus::FINISHED, record->status) << c.name;
    EXPECT_EQ(c.message, record->last_msg) << c.name;
    // The full volume stays open on a refused order.
    EXPECT_EQ(c.volume, record->volume_left) << c.name;
  }
  // The refused closes and opens have left the position as it was.
  EXPECT_EQ(2, h.Position("sim", kM)->long_a.volume_today);
  // Nor do the refused opens keep any margin frozen.
  EXPECT_EQ(0, h.Funds("sim")->frozen_margin);
}

TEST_F(FuturesOrdersTest, ShfeClosesTodayWithCloseTodayAndHistoryWithClose) {
  h.Order("sim", kCu, Direction::BUY, Offset::OPEN, 3, 70010);
  // All 3 lots are today's, and on SHFE a plain CLOSE counts history lots: 0 free for the 1 asked.
  EXPECT_EQ(texts::NotEnoughPosition("昨", 0, 1),
            h.Order("sim", kCu, Direction::SELL, Offset::CLOSE, 1, 70000)->error_msg);
  // The same lot can go with CLOSETODAY, which leaves 2.
  EXPECT_EQ(0, h.Order("sim", kCu, Direction::SELL, Offset::CLOSETODAY, 1, 70000)->error_code);
  EXPECT_EQ(2, h.Position("sim", kCu)->long_a.volume_today);

  // The roll turns the 2 remaining lots into history, so the two offsets change roles.
  h.NextTradingDay();
  const auto rolled = h.Position("sim", kCu);
  EXPECT_EQ(0, rolled->long_a.volume_today);
  EXPECT_EQ(2, rolled->long_a.volume_his);
  EXPECT_EQ(2, rolled->long_a.volume_yd);
  // Now it is CLOSETODAY that finds no lots.
  EXPECT_EQ(texts::NotEnoughPosition("今", 0, 1),
            h.Order("sim", kCu, Direction::SELL, Offset::CLOSETODAY, 1, 70000)->error_msg);
  // One new lot of today beside the 2 of history, to show that CLOSE does not count it.
  h.Order("sim", kCu, Direction::BUY, Offset::OPEN, 1, 70010);
  // Three lots are held but 2 of them are history, so a CLOSE of 3 is refused as a whole and takes
  // nothing.
  EXPECT_EQ(texts::NotEnoughPosition("昨", 2, 3),
            h.Order("sim", kCu, Direction::SELL, Offset::CLOSE, 3, 70000)->error_msg);
  EXPECT_EQ(0, h.Order("sim", kCu, Direction::SELL, Offset::CLOSE, 2, 70000)->error_code);
  const auto position = h.Position("sim", kCu);
  // The two history lots are gone and the lot opened today is untouched.
  EXPECT_EQ(0, position->long_a.volume_his);
  EXPECT_EQ(1, position->long_a.volume_today);
}

// Runs the same steps on an exchange where CLOSE is split by day and on one where it is not;
// CLOSEYESTERDAY must behave alike on both.
TEST_F(FuturesOrdersTest, CloseYesterdayTakesOnlyHistoryLotsOnEveryExchange) {
  struct Book {
    const char* symbol;
    double bid;
    double ask;
  };
  const Book books[] = {{kCu, 70000, 70010}, {kM, 3000, 3001}};
  for (const Book& b : books) {
    h.Order("sim", b.symbol, Direction::BUY, Offset::OPEN, 2, b.ask);
    // The lots were opened today, so none of them qualifies before the roll.
    EXPECT_EQ(texts::NotEnoughPosition("昨", 0, 1),
              h.Order("sim", b.symbol, Direction::SELL, Offset::CLOSEYESTERDAY, 1, b.bid)->error_msg)
        << b.symbol;
  }
  h.NextTradingDay();
  for (const Book& b : books) {
    h.Quote(b.symbol, b.bid, b.ask);
    h.Order("sim", b.symbol, Direction::BUY, Offset::OPEN, 1, b.ask);
    // With 2 history lots and 1 of today a plain CLOSE of 3 would pass on DCE. CLOSEYESTERDAY must
    // not fall back on today's lot.
    EXPECT_EQ(texts::NotEnoughPosition("昨", 2, 3),
              h.Order("sim", b.symbol, Direction::SELL, Offset::CLOSEYESTERDAY, 3, b.bid)->error_msg)
        << b.symbol;
    // A resting one freezes history lots only.
    const auto resting = h.Order("sim", b.symbol, Direction::SELL, Offset::CLOSEYESTERDAY, 1, b.ask + 10);
    EXPECT_EQ(1, h.Position("sim", b.symbol)->long_a.volume_frozen_his) << b.symbol;
    EXPECT_EQ(0, h.Position("sim", b.symbol)->long_a.volume_frozen_today) << b.symbol;
    // The held lot has to be given back, or the close of 2 below would find just 1 free.
    h.Cancel("sim", resting->order_id);
    EXPECT_EQ(0, h.Order("sim", b.symbol, Direction::SELL, Offset::CLOSEYESTERDAY, 2, b.bid)->error_code)
        << b.symbol;
    const auto position = h.Position("sim", b.symbol);
    // Both history lots are closed; today's lot is left on either exchange.
    EXPECT_EQ(0, position->long_a.volume_his) << b.symbol;
    EXPECT_EQ(1, position->long_a.volume_today) << b.symbol;
  }
}

TEST_F(FuturesOrdersTest, CloseElsewhereTakesHistoryFirstAndFreezesWhileResting) {
  // Two short lots, which become history at the roll; two more are opened afterwards, so each day
  // has 2.
  h.Order("sim", kM, Direction::SELL, Offset::OPEN, 2, 3000);
  h.NextTradingDay();
  h.Order("sim", kM, Direction::SELL, Offset::OPEN, 2, 3000);

  // Below the ask of 3001, so the buy rests and its 3 lots stay frozen.
  const auto resting = h.Order("sim", kM, Direction::BUY, Offset::CLOSE, 3, 2990);
  ASSERT_EQ(0, resting->error_code);
  auto position = h.Position("sim", kM);
  // Three lots are shown frozen oldest first: both of history, then 1 of today.
  EXPECT_EQ(2, position->short_a.volume_frozen_his);
  EXPECT_EQ(1, position->short_a.volume_frozen_today);
  // Of 4 lots 3 are held back, so 1 is free for the 2 asked.
  EXPECT_EQ(texts::NotEnoughPosition("", 1, 2),
            h.Order("sim", kM, Direction::BUY, Offset::CLOSE, 2, 3001)->error_msg);

  h.Cancel("sim", resting->order_id);
  position = h.Position("sim", kM);
  // The cancel frees the lots of both days.
  EXPECT_EQ(0, position->short_a.volume_frozen_his);
  EXPECT_EQ(0, position->short_a.volume_frozen_today);

  // Crosses the ask and fills at once: 2 history lots and 1 of today, which leaves 1 of today.
  EXPECT_EQ(0, h.Order("sim", kM, Direction::BUY, Offset::CLOSE, 3, 3001)->error_code);
  position = h.Position("sim", kM);
  EXPECT_EQ(0, position->short_a.volume_his);
  EXPECT_EQ(1, position->short_a.volume_today);
}

// Where the offset names no day a close takes the oldest lots held when it
// fills, whatever a close resting before it held back; the lots held back
// show oldest first, and each lot pays its own day's close rate.
TEST_F(FuturesOrdersTest, CloseElsewhereTakesTheOldestLotsWhenItFills) {
  // The three rates differ, so the commission of a trade shows which day's lot it took.
  auto rate = std::make_shared<future::SetCommissionRate>();
  rate->user_key = "sim";
  rate->symbol = kM;
  rate->commissions = {1, 2, 7};  // open, close, close today
  h.Run(rate);
  h.Order("sim", kM, Direction::BUY, Offset::OPEN, 2, 3001);
  h.NextTradingDay();
  // The settlement price that the history lots are valued at from here on; the expected profits
  // are worked from it.
  const double settled = h.Position("sim", kM)->long_a.position_price;
  h.Order("sim", kM, Direction::BUY, Offset::OPEN, 1, 3001);
  const auto resting = h.Order("sim", kM, Direction::SELL, Offset::CLOSE, 2, 3010);
  // The resting close shows as holding both history lots.
  EXPECT_EQ(2, h.Position("sim", kM)->long_a.volume_frozen_his);

  // Sells at the bid of 3000. One lot of the 3 is free, and although the resting close showed both
  // history lots as its own, this fill takes the oldest.
  const auto filled = h.Order("sim", kM, Direction::SELL, Offset::CLOSE, 1, 3000);
  ASSERT_EQ(OrderStatus::FINISHED, Record(filled)->status);
  // 2 is the rate for history lots; a lot of today would have cost 7.
  EXPECT_EQ(2, TradesOf(filled->order_id).at(0)->commission);
  // One lot against the settlement price, at 10 a point.
  EXPECT_DOUBLE_EQ((3000 - settled) * 10, h.Funds("sim")->close_profit);
  auto position = h.Position("sim", kM);
  // Volumes are 1 history and 1 today. The resting close still needs 2 lots, so its hold now shows
  // one on each day.
  EXPECT_EQ(std::make_tuple(1, 1, 1, 1), std::make_tuple(position->long_a.volume_his, position->long_a.volume_today,
                                                         position->long_a.volume_frozen_his,
                                                         position->long_a.volume_frozen_today));

  // A part of the resting close fills: the last history lot.
  h.Quote(kM, 3010, 3011, 1);
  // The bid shows 1 lot, so the resting close for 2 fills by half, again at the history rate.
  EXPECT_EQ(2, TradesOf(resting->order_id).at(0)->commission);
  // Both history lots are now closed, at 3000 and at 3010, each against the settlement price.
  EXPECT_DOUBLE_EQ((3000 + 3010 - 2 * settled) * 10, h.Funds("sim")->close_profit);
  position = h.Position("sim", kM);
  // One lot of today is left and the rest of the resting close holds it.
  EXPECT_EQ(std::make_tuple(0, 1, 0, 1), std::make_tuple(position->long_a.volume_his, position->long_a.volume_today,
                                                         position->long_a.volume_frozen_his,
                                                         position->long_a.volume_frozen_today));
  h.Cancel("sim", resting->order_id);
  position = h.Position("sim", kM);
  // The cancel after a partial fill gives back just what is still held, so the count returns to 0
  // and not below.
  EXPECT_EQ(0, position->long_a.volume_frozen_his + position->long_a.volume_frozen_today);
  EXPECT_EQ(1, position->long_a.volume_today);
  EXPECT_EQ(3001, position->long_a.open_price);
}

TEST_F(FuturesOrdersTest, GoodTillCancelledCloseSurvivesTheDayAndFillsFromHistory) {
  h.Order("sim", kM, Direction::BUY, Offset::OPEN, 2, 3001);
  // Above the market, so it rests with both lots held; GTC carries it over the roll.
  const auto resting = h.Order("sim", kM, Direction::SELL, Offset::CLOSE, 2, 3010, OrderTimeCondition::GTC);
  // The lots were opened today and are shown held as such.
  EXPECT_EQ(2, h.Position("sim", kM)->long_a.volume_frozen_today);
  h.NextTradingDay();
  EXPECT_EQ(OrderStatus::ALIVE, h.OrderRecord("sim", resting->order_id)->status);
  // The order still holds 2 lots, but they are history now and the hold has moved with them.
  EXPECT_EQ(2, h.Position("sim", kM)->long_a.volume_frozen_his);
  // The bid reaches the limit of 3010 and both lots close.
  h.Quote(kM, 3010, 3011);
  EXPECT_EQ(OrderStatus::FINISHED, h.OrderRecord("sim", resting->order_id)->status);
  const auto position = h.Position("sim", kM);
  EXPECT_EQ(0, position->long_a.volume_his + position->long_a.volume_today);
  // A fill after the roll must release the hold too, or it would stay on an empty position.
  EXPECT_EQ(0, position->long_a.volume_frozen_his + position->long_a.volume_frozen_today);
}

TEST_F(FuturesOrdersTest, AnOrderWorkingIntoTheNextDayIsPlacedAgainThere) {
  h.Order("sim", kCu, Direction::BUY, Offset::OPEN, 2, 70010);
  // Today's lots when placed, history ones after the settlement.
  const auto close_today =
      h.Order("sim", kCu, Direction::SELL, Offset::CLOSETODAY, 2, 71000, OrderTimeCondition::GTC);
  // Placed at the margin of its day; the margin raised since needs more than the account has.
  const auto open = h.Order("sim", kSc, Direction::BUY, Offset::OPEN, 150, 499, OrderTimeCondition::GTC);
  // Raises the margin of sc from 50,000 to 70,000 a lot while the order for 150 lots rests.
  auto margin = std::make_shared<future::SetMarginRate>();
  margin->user_key = "sim";
  margin->symbol = kSc;
  margin->margin = 70000;
  h.Run(margin);
  const auto kept = h.Order("sim", kM, Direction::BUY, Offset::OPEN, 1, 2900, OrderTimeCondition::GTC);
  // The new rate is not applied to the working order until it is placed again.
  ASSERT_EQ(OrderStatus::ALIVE, Record(open)->status);

  h.NextTradingDay();
  EXPECT_EQ(OrderStatus::FINISHED, Record(close_today)->status);
  // CLOSETODAY is tied to its day: the 2 lots are history now, so it finds 0 of today.
  EXPECT_EQ(texts::NotEnoughPosition("今", 0, 2), Record(close_today)->last_msg);
  EXPECT_EQ(OrderStatus::FINISHED, Record(open)->status);
  // 150 x (70,000 + 20) = 10,503,000, where the old margin needed 7,503,000. The search from
  // position 0 compares the start of the message and leaves the available amount at its end open.
  EXPECT_EQ(0u, Record(open)->last_msg.rfind("可用资金不足, 需要 10503000.00, ", 0)) << Record(open)->last_msg;
  EXPECT_EQ(OrderStatus::ALIVE, Record(kept)->status);
  // What the refused ones froze is free: only the kept order's money is.
  const auto position = h.Position("sim", kCu);
  EXPECT_EQ(2, position->long_a.volume_his);
  // The refused close has given its lots back and the new day's try holds none.
  EXPECT_EQ(0, position->long_a.volume_frozen_his + position->long_a.volume_frozen_today);
  // One lot of meal: margin 3,000, and 1.5 of commission below.
  EXPECT_EQ(3000, h.Funds("sim")->frozen_margin);
  EXPECT_EQ(1.5, h.Funds("sim")->frozen_commission);
  // The ask comes down to the limit of 2900, which shows that the order kept is really waiting and
  // not just marked alive.
  h.Quote(kM, 2899, 2900);
  EXPECT_EQ(OrderStatus::FINISHED, Record(kept)->status);
  EXPECT_EQ(0, Record(kept)->volume_left);
}

TEST_F(FuturesOrdersTest, TheNewDaysQuoteSettlesPositionsAndChecksCarriedOrders) {
  // The quotes the market will show in the new day: copper settled at 70200,
  // its limits stand around it.
  std::vector<std::int64_t> asked;
  // Replaces the source of a new day's quotes and notes the time of each request, so that the test
  // can check which moment the broker asks about.
  h.broker->SetDayQuotes([&](const std::string& symbol, std::int64_t time) {
    asked.push_back(time);
    // A copy, so that the quote the market shows keeps its own limits and settlement.
    auto day = std::make_shared<md::Instrument>(*h.market.Get(symbol));
    if (symbol == kCu) {
      std::tie(day->pre_settlement, day->lower_limit, day->upper_limit) = std::tuple(70200, 69500, 72000);
    }
    return day;
  });
  h.Order("sim", kCu, Direction::BUY, Offset::OPEN, 1, 70010);  // at the ask, commission 5
  const auto below = h.Order("sim", kCu, Direction::BUY, Offset::OPEN, 1, 69000, OrderTimeCondition::GTC);
  const auto kept = h.Order("sim", kM, Direction::BUY, Offset::OPEN, 1, 2900, OrderTimeCondition::GTC);
  ASSERT_EQ(OrderStatus::ALIVE, Record(below)->status);

  h.NextTradingDay();
  // Without this check the loop below would pass on an empty list.
  EXPECT_FALSE(asked.empty());
  // The clock already stands in the new day, and each request must name that moment.
  for (const std::int64_t time : asked) EXPECT_EQ(h.context.now, time);
  const auto position = h.Position("sim", kCu);
  // The lot is valued from the settlement of 70200 that the new day's quote brings, and no longer
  // from its open price of 70010.
  EXPECT_EQ(70200, position->long_a.position_price);
  // Marked again at the last price the market shows, 70005.
  EXPECT_NEAR(5 * (70005 - 70200), position->long_a.position_profit, 1e-9);
  const auto funds = h.Funds("sim");
  // The old day gains 190 points x 5 = 950 from the settlement and pays 5 of commission, so the
  // new day starts with 10,000,945.
  EXPECT_NEAR(10'000'000 - 5 + 5 * (70200 - 70010), funds->pre_balance, 1e-6);
  EXPECT_EQ(OrderStatus::FINISHED, Record(below)->status);
  // 69000 was allowed under the old lower limit of 60000 and is refused under the new one of
  // 69500.
  EXPECT_EQ(texts::PriceOutsideLimits(69000, 69500, 72000), Record(below)->last_msg);
  EXPECT_EQ(OrderStatus::ALIVE, Record(kept)->status);
  // One lot of meal; the refused copper order keeps nothing frozen.
  EXPECT_EQ(3000, funds->frozen_margin);
}

// The clock passed the day's end while the quotes still show the settled
// day: new orders meet the new day's limits and trade on none of its prices.
TEST_F(FuturesOrdersTest, AnOrderPlacedOverASettledDaysQuoteMeetsTheDayItTradesIn) {
  std::vector<std::int64_t> asked;
  h.broker->SetDayQuotes([&](const std::string& symbol, std::int64_t time) {
    asked.push_back(time);
    auto day = std::make_shared<md::Instrument>(*h.market.Get(symbol));
    if (symbol == kCu) std::tie(day->lower_limit, day->upper_limit) = std::tuple(69500, 72000);
    return day;
  });
  // A quote of the order's own day serves as it is.
  EXPECT_EQ(OrderStatus::ALIVE, Record(h.Order("sim", kCu, Direction::BUY, Offset::OPEN, 1, 69990))->status);
  EXPECT_TRUE(asked.empty());

  // Moves the clock on by 24 hours in nanoseconds without a new quote, so the shown one belongs to
  // a settled day.
  h.context.now += 24LL * 3600 * 1'000'000'000;
  const auto below = h.Order("sim", kCu, Direction::SELL, Offset::OPEN, 1, 69000);
  // The shown quote would allow 69000; the refusal gives the limits of the new day.
  EXPECT_EQ(texts::PriceOutsideLimits(69000, 69500, 72000), below->error_msg);
  // One order, one request, at the present time of the clock.
  EXPECT_EQ(std::vector<std::int64_t>{h.context.now}, asked);
  // The limit equals the ask still shown, so on a quote of its own day this order would fill at
  // once.
  const auto limit = h.Order("sim", kCu, Direction::BUY, Offset::OPEN, 1, 70010);
  const auto market = h.Order("sim", kCu, Direction::BUY, Offset::OPEN, 1);
  for (const auto& order : {limit, market}) {
    EXPECT_EQ(0, order->error_code) << order->error_msg;
    // Even the market order waits here, since the shown prices are not those of its day.
    EXPECT_EQ(OrderStatus::ALIVE, Record(order)->status);
    EXPECT_TRUE(TradesOf(order->order_id).empty());
  }
  // The new day's first quote: both meet it as arriving orders, at its ask.
  h.Quote(kCu, 69990, 70000);
  for (const auto& order : {limit, market}) {
    EXPECT_EQ(OrderStatus::FINISHED, Record(order)->status);
    ASSERT_EQ(1u, TradesOf(order->order_id).size());
    // The limit order trades at the ask of 70000 and not at its limit of 70010: the first quote of
    // the day treats it as newly arrived.
    EXPECT_EQ(70000, TradesOf(order->order_id)[0]->price);
  }
}

TEST_F(FuturesOrdersTest, CloseProfitAndTheDayRollKeepTheBalance) {
  BrokerListener listener;
  std::vector<std::pair<double, std::int32_t>> closed_days;
  int trades = 0;
  // Counts each trade; the order cancelled at the day's end must not add to it.
  listener.on_trade = [&](const future::Trade&) { ++trades; };
  // Keeps the balance and the day number as they are when a day closes, before the new day changes
  // the funds.
  listener.on_day_closed = [&](const future::Account& funds, std::int32_t day) {
    closed_days.emplace_back(funds.balance, day);
  };
  h.broker->SetListener(listener);

  h.Order("sim", kSc, Direction::BUY, Offset::OPEN, 2, 500.1);  // 2 x 1000 at 500.1, commission 40
  h.Quote(kSc, 510, 510.2);                                       // last 510.1
  // 2 x 1,000 x 10 = 20,000. After the commission of 40 the balance is 10,019,960.
  const double profit = 2 * 1000 * (510.1 - 500.1);
  EXPECT_NEAR(profit, h.Funds("sim")->position_profit, 1e-6);
  EXPECT_NEAR(10'000'000 + profit - 40, h.Funds("sim")->balance, 1e-6);

  // Rests above the bid as an order for the day, so the roll must end it.
  const auto resting = h.Order("sim", kSc, Direction::SELL, Offset::CLOSETODAY, 1, 520);
  h.NextTradingDay();
  ASSERT_EQ(1u, closed_days.size());
  // The number is the day that closed, not the one that begins.
  EXPECT_EQ(20220105, closed_days[0].second);
  EXPECT_NEAR(10'000'000 + profit - 40, closed_days[0].first, 1e-6);
  // The day order is gone and the balance carried over as pre_balance.
  EXPECT_EQ(OrderStatus::FINISHED, h.OrderRecord("sim", resting->order_id)->status);
  EXPECT_EQ(texts::kDayEndCancelled, h.OrderRecord("sim", resting->order_id)->last_msg);
  const auto funds = h.Funds("sim");
  EXPECT_NEAR(10'000'000 + profit - 40, funds->pre_balance, 1e-6);
  // The profit has moved into pre_balance, so the new day starts with no profit and no commission,
  // and the balance equals pre_balance.
  EXPECT_EQ(0, funds->position_profit);
  EXPECT_EQ(0, funds->commission);
  EXPECT_EQ(funds->pre_balance, funds->balance);
  // The roll resets position_price to the settlement of 510.1, while open_price stays at 500.1.
  // That is why position_profit begins again at 0 but float_profit still shows 20,000.
  EXPECT_NEAR(510.1, h.Position("sim", kSc)->long_a.position_price, 1e-9);
  EXPECT_NEAR(500.1, h.Position("sim", kSc)->long_a.open_price, 1e-9);
  EXPECT_NEAR(profit, h.Position("sim", kSc)->long_a.float_profit, 1e-6);

  h.Order("sim", kSc, Direction::SELL, Offset::CLOSE, 2, 510);  // at the bid 510
  // Measured from the settlement: 0.1 below it on 2 lots is a loss of 200, although the lots were
  // bought at 500.1.
  EXPECT_NEAR(2 * 1000 * (510 - 510.1), h.Funds("sim")->close_profit, 1e-6);
  EXPECT_EQ(0, h.Funds("sim")->margin);
  // The opening buy and the closing sell.
  EXPECT_EQ(2, trades);
}

// Sequences of trades on SHFE (copper, 5 a point) and DCE (meal, 10 a point),
// each figure worked by hand from the trades: a close books the lots it
// takes, a yesterday's lot against the settlement, a today's lot against its
// open price, the oldest first; the lots left keep their own prices.
TEST_F(FuturesOrdersTest, AClosesProfitIsThatOfTheLotsItTakes) {
  // What a step does. CLOSE and CLOSETODAY are kept apart because SHFE takes different lots for
  // each; a settling step rolls the day.
  enum What { kOpen, kClose, kCloseToday, kSettle };
  // One step and the state expected after it. For a settling step the price is what the day
  // settles at, and lots is not used. The profit adds up within a day and starts at 0 after a
  // settlement.
  struct Step {
    What what;
    std::int32_t lots;
    double price;
    double day_close_profit;  // the funds' after the step
    double open_price;        // of the lots held after the step
    double position_price;
  };
  struct Case {
    const char* name;
    const char* symbol;
    Direction held;
    std::vector<Step> steps;
  };
  // The first case by hand: a lot from 70000 settles at 70100 and one is opened at 70300, so the
  // averages are 70150 by open price and 70200 by position price. CLOSETODAY at 70400 takes the
  // second lot for 100 points. CLOSE at 70050 takes the first at 50 below its settlement, which
  // makes 50 x 5 = 250 for the day. An average price would have given other figures after the
  // first close.
  const Case kCases[] = {
      {"SHFE: CLOSETODAY takes today's lot, CLOSE yesterday's", kCu, Direction::BUY,
       {{kOpen, 1, 70000, 0, 70000, 70000},
        {kSettle, 0, 70100, 0, 70000, 70100},
        {kOpen, 1, 70300, 0, 70150, 70200},
        {kCloseToday, 1, 70400, (70400 - 70300) * 5, 70000, 70100},
        {kClose, 1, 70050, (70400 - 70300 + 70050 - 70100) * 5, 0, 0}}},
      {"SHFE: the day's oldest lots first", kCu, Direction::BUY,
       {{kOpen, 1, 70020, 0, 70020, 70020},
        {kOpen, 1, 70060, 0, 70040, 70040},
        {kOpen, 1, 70160, 0, 70080, 70080},
        {kCloseToday, 1, 70090, (70090 - 70020) * 5, 70110, 70110},
        {kSettle, 0, 70200, 0, 70110, 70200},
        {kClose, 1, 70250, (70250 - 70200) * 5, 70160, 70200}}},
      {"SHFE: a short's lots", kCu, Direction::SELL,
       {{kOpen, 2, 70100, 0, 70100, 70100},
        {kOpen, 1, 70000, 0, (2 * 70100 + 70000) / 3.0, (2 * 70100 + 70000) / 3.0},
        {kCloseToday, 2, 70050, 2 * (70100 - 70050) * 5, 70000, 70000}}},
      {"DCE: CLOSE takes yesterday's lots, then today's", kM, Direction::BUY,
       {{kOpen, 2, 3000, 0, 3000, 3000},
        {kSettle, 0, 3010, 0, 3000, 3010},
        {kOpen, 1, 3020, 0, (2 * 3000 + 3020) / 3.0, (2 * 3010 + 3020) / 3.0},
        {kClose, 3, 3030, (2 * (3030 - 3010) + (3030 - 3020)) * 10, 0, 0}}},
      {"DCE: the oldest of yesterday's lots first", kM, Direction::BUY,
       {{kOpen, 1, 3000, 0, 3000, 3000},
        {kOpen, 1, 3005, 0, 3002.5, 3002.5},
        {kSettle, 0, 3010, 0, 3002.5, 3010},
        {kOpen, 1, 2990, 0, (3000 + 3005 + 2990) / 3.0, (2 * 3010 + 2990) / 3.0},
        {kClose, 1, 3015, (3015 - 3010) * 10, 2997.5, 3000},
        {kClose, 2, 2995, ((3015 - 3010) + (2995 - 3010) + (2995 - 2990)) * 10, 0, 0}}},
      {"DCE: a short's yesterday's lot at the settlement", kM, Direction::SELL,
       {{kOpen, 1, 3000, 0, 3000, 3000},
        {kSettle, 0, 2990, 0, 3000, 2990},
        {kOpen, 1, 2980, 0, 2990, 2985},
        {kClose, 1, 2985, (2990 - 2985) * 10, 2980, 2980}}},
  };
  for (const Case& c : kCases) {
    // Each case has its own broker, so profits and lots of one do not reach the next.
    BrokerHarness harness;
    harness.Login("sim");
    // A long is closed by selling, a short by buying back.
    const Direction closing = c.held == Direction::BUY ? Direction::SELL : Direction::BUY;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      // A book at the step's price on both sides: orders trade there.
      harness.Quote(c.symbol, step.price, step.price);
      switch (step.what) {
        case kSettle:
          // The price was quoted just before, so the roll settles at it.
          harness.NextTradingDay();
          break;
        case kOpen:
          ASSERT_EQ(0, harness.Order("sim", c.symbol, c.held, Offset::OPEN, step.lots, step.price)->error_code);
          break;
        case kClose:
        // Both closes share one branch and differ in the offset. The quote shows the step's price
        // on both sides, so the order crosses and fills at once.
        case kCloseToday: {
          const auto order = harness.Order("sim", c.symbol, closing,
                                           step.what == kClose ? Offset::CLOSE : Offset::CLOSETODAY, step.lots,
                                           step.price);
          ASSERT_EQ(0, order->error_code) << c.name << " " << i << ": " << order->error_msg;
          break;
        }
      }
      const auto funds = harness.Funds("sim");
      const auto position = harness.Position("sim", c.symbol);
      // The reference stays valid because position holds the record until the end of the step.
      const future::SubPosition& block = c.held == Direction::BUY ? position->long_a : position->short_a;
      // The funds and the block must agree, as the account holds nothing else.
      EXPECT_NEAR(step.day_close_profit, funds->close_profit, 1e-6) << c.name << " " << i;
      EXPECT_NEAR(step.day_close_profit, block.close_profit, 1e-6) << c.name << " " << i;
      EXPECT_NEAR(step.open_price, block.open_price, 1e-6) << c.name << " " << i;
      EXPECT_NEAR(step.position_price, block.position_price, 1e-6) << c.name << " " << i;
      // Checked after each step: the parts of the funds add up to the balance, whichever lots a
      // close took.
      EXPECT_NEAR(funds->pre_balance + funds->close_profit + funds->position_profit - funds->commission,
                  funds->balance, 1e-6)
          << c.name << " " << i;
    }
  }
}

// An expired contract ends at the settlement of its last day, not at the moment it expires. The
// orders on it go first to kExpiryCancelled, even those good till cancelled; both sides of the
// position close at the settlement price; another contract's order lives on.
TEST_F(FuturesOrdersTest, TheLastSettlementCancelsTheContractsOrdersAndClosesItsPositionsAtTheSettlementPrice) {
  std::vector<future::Account> closed_days;
  std::vector<future::Trade> trades;
  BrokerListener listener;
  listener.on_trade = [&](const future::Trade& trade) { trades.push_back(trade); };
  listener.on_day_closed = [&](const future::Account& funds, std::int32_t) { closed_days.push_back(funds); };
  h.broker->SetListener(listener);
  h.Order("sim", kCu, Direction::BUY, Offset::OPEN, 2, 70010);  // at the ask, commission 10
  h.Order("sim", kCu, Direction::SELL, Offset::OPEN, 1, 70000);  // at the bid, commission 5
  // Good till cancelled, yet no quote will ever meet them; the close freezes a long lot.
  const auto open = h.Order("sim", kCu, Direction::BUY, Offset::OPEN, 1, 69000, OrderTimeCondition::GTC);
  const auto close = h.Order("sim", kCu, Direction::SELL, Offset::CLOSETODAY, 1, 71000, OrderTimeCondition::GTC);
  // An order on a contract that does not expire, as a counterpart to the two on copper.
  const auto other = h.Order("sim", kM, Direction::BUY, Offset::OPEN, 1, 2900, OrderTimeCondition::GTC);
  h.Quote(kCu, 70100, 70110);  // the last price and settlement price 70105
  // The contract trades until 15:00 of the day.
  const std::int64_t expiry = h.context.now + 5LL * 3600 * 1'000'000'000;
  h.market.SetExpiry(kCu, expiry);
  // One nanosecond past the expiry but still within the trading day.
  h.context.now = expiry + 1;
  // The broker is asked to settle and must do nothing yet.
  h.broker->SettleIfNewDay();
  EXPECT_EQ(OrderStatus::ALIVE, Record(open)->status);  // the day has not ended yet

  // Drops the trades of the two opening orders, so the list holds just those made by the
  // settlement.
  trades.clear();
  h.NextTradingDay();
  for (const auto& order : {open, close}) {
    EXPECT_EQ(OrderStatus::FINISHED, Record(order)->status);
    // The message tells these apart from orders cancelled for the day's end.
    EXPECT_EQ(texts::kExpiryCancelled, Record(order)->last_msg);
  }
  EXPECT_EQ(OrderStatus::ALIVE, Record(other)->status);
  const auto position = h.Position("sim", kCu);
  for (const auto* block : {&position->long_a, &position->short_a}) {
    // The resting close held a long lot; that hold has to be gone along with the lots.
    EXPECT_EQ(0, block->volume_his + block->volume_today + block->volume_frozen_his + block->volume_frozen_today);
    EXPECT_EQ(0, block->margin);
  }
  // One trade a side, with no order and no commission, in the day that settles.
  const std::int64_t day_end = StringToEpochNano("2022-01-05", "18:00:00", 8, 0);
  ASSERT_EQ(2u, trades.size());
  // The long side is closed first, by a sell of 2, then the short side by a buy of 1.
  for (const auto& [trade, direction, lots] : {std::tuple{trades[0], Direction::SELL, 2},
                                               std::tuple{trades[1], Direction::BUY, 1}}) {
    EXPECT_EQ(direction, trade.direction);
    EXPECT_EQ(Offset::CLOSE, trade.offset);
    EXPECT_EQ(lots, trade.volume);
    EXPECT_EQ(70105, trade.price);
    EXPECT_EQ(0, trade.commission);
    EXPECT_EQ("", trade.order_id);
    EXPECT_EQ(day_end - 1, trade.trade_date_time);
    EXPECT_NE(nullptr, h.context.Get<future::Trade>("sim|" + trade.exchange_trade_id));
  }
  ASSERT_EQ(1u, closed_days.size());
  // The long gains 2 x 5 x 95 = 950 and the short loses 5 x 105 = 525, which leaves 425.
  const double profit = 2 * 5 * (70105 - 70010) + 5 * (70000 - 70105);
  EXPECT_NEAR(profit, closed_days[0].close_profit, 1e-6);
  // With both sides closed the profit is realised, so none is left to mark.
  EXPECT_EQ(0, closed_days[0].position_profit);
  EXPECT_EQ(3000, closed_days[0].margin + closed_days[0].frozen_margin);  // the other contract's order
  // 425 less the opening commissions of 10 and 5 gives 10,000,410; the settlement itself charges
  // nothing.
  EXPECT_NEAR(10'000'000 + profit - 15, closed_days[0].balance, 1e-6);
  std::vector<std::string> notices;
  for (const auto& notice : h.context.All<future::Notice>()) notices.push_back(notice->content);
  // One notice for each side, found by its text since other notices may be stored too.
  EXPECT_NE(notices.end(), std::find(notices.begin(), notices.end(), texts::ExpiryClosed("sim", kCu, true, 2, 70105)));
  EXPECT_NE(notices.end(), std::find(notices.begin(), notices.end(), texts::ExpiryClosed("sim", kCu, false, 1, 70105)));
}

TEST_F(FuturesOrdersTest, OpenOrdersNeedMarginAndOpenCommissionInAvailableAndClosesNeedNothing) {
  // The lot to be closed at the end, when available is below zero.
  h.Order("sim", kM, Direction::BUY, Offset::OPEN, 1, 3001);
  // 199 lots of sc need 199 x 50020 = 9,953,980 of the 9,996,998.5 available.
  EXPECT_EQ(0, h.Order("sim", kSc, Direction::BUY, Offset::OPEN, 199, 500.1)->error_code);
  const double available = h.Funds("sim")->available;
  // Less than one more lot of sc needs, so the next order must fail.
  EXPECT_LT(available, 50020);
  // 50,000 of margin and 20 of commission for one lot.
  EXPECT_EQ(texts::NotEnoughFunds(50020, available),
            h.Order("sim", kSc, Direction::BUY, Offset::OPEN, 1, 500.1)->error_msg);

  // The last price becomes 499.55, which is 0.55 below the purchase: a loss of 199 x 1,000 x 0.55
  // = 109,450, more than what was left.
  h.Quote(kSc, 499.5, 499.6);
  EXPECT_LT(h.Funds("sim")->available, 0);
  // A futures close needs neither margin nor premium, so it passes although available is negative.
  EXPECT_EQ(0, h.Order("sim", kM, Direction::SELL, Offset::CLOSE, 1, 3000)->error_code);
}

}  // namespace
}  // namespace kplib::core
