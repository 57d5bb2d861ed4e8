#include "core/extension/market_maker_strategy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "core/extension/strategy_test_support.h"
#include "core/scripting.h"
#include "core/trading_day.h"

namespace kplib::extension {
namespace {

using future::Direction;
using future::Offset;
using testing::kAccount;

constexpr const char* kCopper = core::testing::kCopper;

class MarketMakerStrategyTest : public testing::StrategyTest {
 protected:
  void SetUp() override {
    StrategyTest::SetUp();
    Subscribe({kCopper});
    strategy = MarketMakerStrategy::Create(core);
    strategy->quote = Node<md::Instrument>(kCopper);
    strategy->Init(kAccount);
    strategy->quote_spread = 2;
    strategy->quote_volume = 1;
    strategy->time_ranges = {{0, true}, {480000, false}};  // the whole day and night
  }

  void Steps(int n) {
    for (int i = 0; i < n; ++i) Step([this] { strategy->RunOnce(); });
  }

  // Steps without a new tick, so the book stands still while the strategy's
  // cancels and quotes reach the core.
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      core->RunOnce(0);
      strategy->RunOnce();
    }
  }

  double Tick() const { return Book(kCopper)->price_tick; }

  void StepUntilAFill() {
    for (int i = 0; i < 200 && strategy->status_msg.rfind("暂停: 成交后暂停", 0) != 0; ++i) Steps(1);
    ASSERT_EQ(0u, strategy->status_msg.rfind("暂停: 成交后暂停", 0)) << strategy->status_msg;
  }

  std::shared_ptr<MarketMakerStrategy> strategy;
};

TEST_F(MarketMakerStrategyTest, KeepsABidAndAnAskAroundTheBook) {
  for (int i = 0; i < 20; ++i) {
    Steps(1);
    Settle();
    const auto alive = AliveOrders();
    ASSERT_EQ(2u, alive.size());
    const auto book = Book(kCopper);
    const auto& bid = alive[0]->direction == Direction::BUY ? alive[0] : alive[1];
    const auto& ask = alive[0]->direction == Direction::BUY ? alive[1] : alive[0];
    ASSERT_EQ(Direction::SELL, ask->direction);
    EXPECT_LT(bid->limit_price, ask->limit_price);
    EXPECT_LE(bid->limit_price, book->bid_price1 + 1e-9);
    EXPECT_GE(ask->limit_price, book->ask_price1 - 1e-9);
    EXPECT_EQ(1, bid->volume_orign);
  }
  EXPECT_EQ(MarketMakerStrategy::kRunningMessage, strategy->status_msg);
  EXPECT_TRUE(strategy->running);

  // A second pair quotes too, wider.
  strategy->quote_spread_2 = 6;
  strategy->quote_volume_2 = 2;
  Settle();
  std::size_t second_pair = 0;
  for (const auto& order : AliveOrders()) second_pair += order->volume_orign == 2;
  EXPECT_EQ(2u, second_pair);
}

TEST_F(MarketMakerStrategyTest, PausesWithItsReasonAndTakesItsQuotesBack) {
  struct Case {
    const char* name;
    std::function<void(MarketMakerStrategy&)> set;
    const char* message;
  };
  const Case cases[] = {
      {"no volume", [](MarketMakerStrategy& s) { s.quote_volume = 0; }, "暂停: 未设置做市参数"},
      {"no time range", [](MarketMakerStrategy& s) { s.time_ranges.clear(); }, "暂停: 未设置做市时间段"},
      // 10:00 is outside the night session only.
      {"outside the time ranges", [](MarketMakerStrategy& s) { s.time_ranges = {{210000, true}, {250000, false}}; },
       "暂停: 当前时间不在做市时间段内"},
      {"wide market", [](MarketMakerStrategy& s) { s.spread_limit = 0; }, "暂停: 盘口价差 "},
      {"near the limits", [](MarketMakerStrategy& s) { s.price_limit = 1'000'000; }, "暂停: 价格接近涨跌停板"},
      {"net position", [](MarketMakerStrategy& s) { s.net_position_limit = -1; }, "暂停: 净持仓 0 手超过 net_position_limit -1 手"},
      {"closing loss", [](MarketMakerStrategy& s) { s.close_profit_limit = -1; }, "暂停: 当日平仓亏损 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Settle();
    ASSERT_EQ(2u, AliveOrders().size());
    c.set(*strategy);
    Settle();
    EXPECT_EQ(0u, strategy->status_msg.rfind(c.message, 0)) << strategy->status_msg;
    EXPECT_TRUE(AliveOrders().empty());
    EXPECT_TRUE(strategy->running);
  }
}

TEST_F(MarketMakerStrategyTest, TimeRangesPastMidnightAreWrittenWithHoursAbove24) {
  strategy->time_ranges = {{91000, true}, {101000, false}, {210000, true}, {250000, false}};
  const struct {
    const char* time;
    bool quoting;
  } cases[] = {{"10:05:00", true}, {"10:15:00", false}, {"23:00:00", true}, {"00:30:00", true}, {"01:30:00", false}};
  for (const auto& c : cases) {
    MockDateTime(StringToEpochNano("2021-12-16", c.time, 8, 0));
    Steps(1);
    EXPECT_EQ(c.quoting, strategy->status_msg == MarketMakerStrategy::kRunningMessage)
        << c.time << ": " << strategy->status_msg;
  }
}

TEST_F(MarketMakerStrategyTest, AFillPausesTheQuotesAndIsHedgedAtItsTradePriceThroughThePause) {
  strategy->quote_spread = 1;  // at the touch, so the moving market trades a quote soon
  strategy->pause_seconds_when_trade = 3600;
  strategy->run_hedge = true;
  strategy->hedge_order_max_price_adjust = 1;
  StepUntilAFill();
  ASSERT_EQ(0u, strategy->status_msg.rfind("暂停: 成交后暂停 3600 秒", 0)) << strategy->status_msg;

  // The hedge is the last order handed over: opposite to the filled quote,
  // one tick easier than the trade's price.
  Steps(1);
  const auto orders = Orders();
  const auto& hedge = orders.back();
  std::shared_ptr<const future::Order> filled;
  for (const auto& order : orders) {
    if (order != hedge && order->volume_left < order->volume_orign) filled = order;
  }
  ASSERT_TRUE(filled);
  ASSERT_EQ(1u, filled->trade_links.size());
  const auto trade = Node<future::Trade>(filled->trade_links.begin()->key)->latest;
  EXPECT_NE(filled->direction, hedge->direction);
  const double easier = hedge->direction == Direction::BUY ? Tick() : -Tick();
  EXPECT_DOUBLE_EQ(trade->price + easier, hedge->limit_price);

  // The pause takes the quotes back, never the hedge.
  Steps(5);
  const auto now = Node<future::Order>(std::string(kAccount) + "|" + hedge->order_id)->latest;
  EXPECT_TRUE(now->status == future::OrderStatus::ALIVE || now->volume_left == 0) << now->last_msg;
  for (const auto& order : AliveOrders()) EXPECT_EQ(hedge->order_id, order->order_id);
}

TEST_F(MarketMakerStrategyTest, HedgeVolumeLeftUnfilledIsSentAgainAndARefusedHedgePausesForGood) {
  strategy->quote_spread = 1;
  strategy->pause_seconds_when_trade = 3600;
  strategy->run_hedge = true;
  strategy->hedge_order_max_price_adjust = -1000;  // far from the book: it rests
  StepUntilAFill();
  Steps(1);
  const auto hedge = Orders().back();
  ASSERT_EQ(future::OrderStatus::ALIVE, hedge->status);
  const auto cancel_by_hand = [this](const std::string& order_id) {
    auto cancel = std::make_shared<future::CancelOrder>();
    cancel->user_key = kAccount;
    cancel->order_id = order_id;
    ASSERT_EQ(0, Sync(cancel)->error_code);
  };
  cancel_by_hand(hedge->order_id);
  // Seen ended at this quote, sent again at the next one that moved, as far from its best price.
  Steps(1);
  EXPECT_EQ(hedge->order_id, Orders().back()->order_id);
  const std::int64_t shown = Book(kCopper)->datetime;
  for (int i = 0; i < 20 && Orders().back()->order_id == hedge->order_id; ++i) Steps(1);
  const auto again = Orders().back();
  ASSERT_NE(hedge->order_id, again->order_id);
  EXPECT_GT(Book(kCopper)->datetime, shown);
  EXPECT_EQ(hedge->direction, again->direction);
  EXPECT_EQ(hedge->volume_orign, again->volume_orign);
  // 1000 ticks from the best price lie beyond the limit price: the hedge stops there.
  const auto book = Book(kCopper);
  const double best = again->direction == Direction::BUY ? book->ask_price1 : book->bid_price1;
  const double limit = again->direction == Direction::BUY ? book->lower_limit : book->upper_limit;
  ASSERT_LT(std::fabs(best - limit), 1000 * Tick());
  EXPECT_EQ(limit, again->limit_price);

  script::ScriptCommand(future::InsertOrder::kCode, {1, 1, "拒绝对冲"});
  cancel_by_hand(again->order_id);
  Steps(4);
  // The refused volume is left unhedged, and the status says how much.
  const std::string refused = "暂停: 对冲单被拒绝: 拒绝对冲, 未对冲 " + std::to_string(again->volume_orign) + " 手";
  EXPECT_EQ(refused, strategy->status_msg);
  // For good: neither a later step nor the end of the fill pause resumes quoting.
  script::ClearCommandScripts();
  MockDateTime(NowAsEpochNano() + 2 * core::kNanoPerDay);
  Steps(3);
  EXPECT_EQ(refused, strategy->status_msg);
  EXPECT_TRUE(AliveOrders().empty());
}

TEST_F(MarketMakerStrategyTest, AnExpiredHedgeContractPausesQuotingWhileHedgingIsOn) {
  Subscribe({kCopper, "SHFE.cu2112"});  // last trades at 15:00 on 2021-12-15
  strategy->quote_spread = 40;  // wide: no fill, so no hedge, is refused on the way
  strategy->run_hedge = true;
  strategy->hedge_instrument_id = "cu2112";
  MockDateTime(StringToEpochNano("2021-12-15", "14:59:55", 8, 0));
  Settle();
  ASSERT_EQ(MarketMakerStrategy::kRunningMessage, strategy->status_msg);
  ASSERT_EQ(2u, AliveOrders().size());
  // From 14:59:59 a fill at the next tick would be hedged at 15:00: too late.
  MockDateTime(StringToEpochNano("2021-12-15", "14:59:59", 8, 0));
  Settle();
  EXPECT_EQ("暂停: 对冲合约 SHFE.cu2112 将于 2021-12-15 15:00:00 到期, 不能对冲", strategy->status_msg);
  EXPECT_TRUE(AliveOrders().empty());

  const char* paused = "暂停: 对冲合约 SHFE.cu2112 已于 2021-12-15 15:00:00 到期, 不能对冲";
  MockDateTime(StringToEpochNano("2021-12-15", "15:00:00", 8, 0));
  Steps(1);
  EXPECT_EQ(paused, strategy->status_msg);
  Settle();
  EXPECT_TRUE(AliveOrders().empty());
  // Past the settlement it stays paused; without hedging it quotes again.
  MockDateTime(StringToEpochNano("2021-12-16", "10:00:00", 8, 0));
  Steps(2);
  EXPECT_EQ(paused, strategy->status_msg);
  EXPECT_TRUE(AliveOrders().empty());
  strategy->run_hedge = false;
  Settle();
  EXPECT_EQ(MarketMakerStrategy::kRunningMessage, strategy->status_msg);
  EXPECT_EQ(2u, AliveOrders().size());
}

TEST_F(MarketMakerStrategyTest, AtItsQuotedContractsEndItTakesItsQuotesBackAndSendsNothingIntoIt) {
  constexpr const char* kExpiring = "SHFE.cu2112";  // last trades at 15:00 on 2021-12-15
  Subscribe({kCopper, kExpiring});
  strategy->quote = Node<md::Instrument>(kExpiring);
  strategy->quote_spread = 40;  // wide: no fill
  strategy->run_hedge = true;
  strategy->hedge_instrument_id = "cu2201";
  Trade(kExpiring, Direction::BUY, Offset::OPEN, 2);
  Trade(kCopper, Direction::SELL, Offset::OPEN, 2);
  MockDateTime(StringToEpochNano("2021-12-15", "14:59:55", 8, 0));
  Settle();
  ASSERT_EQ(MarketMakerStrategy::kRunningMessage, strategy->status_msg);
  ASSERT_EQ(2u, AliveOrders().size());
  // From 14:59:59 a quote alive at the next tick could not be taken back before 15:00.
  MockDateTime(StringToEpochNano("2021-12-15", "14:59:59", 8, 0));
  Settle();
  const std::string legs = ", 不能做市, 持仓 SHFE.cu2112 2 手, SHFE.cu2201 -2 手";
  EXPECT_EQ("暂停: 做市合约 SHFE.cu2112 将于 2021-12-15 15:00:00 到期" + legs, strategy->status_msg);
  EXPECT_TRUE(AliveOrders().empty());
  const std::size_t orders = Orders().size();

  MockDateTime(StringToEpochNano("2021-12-15", "15:00:00", 8, 0));
  Steps(1);
  EXPECT_EQ("暂停: 做市合约 SHFE.cu2112 已于 2021-12-15 15:00:00 到期" + legs, strategy->status_msg);
  // The settlement closes the quoted leg; the hedge leg stays, exposed, and so does the pause, hedging or not.
  MockDateTime(StringToEpochNano("2021-12-16", "10:00:00", 8, 0));
  Steps(2);
  const std::string ended = "暂停: 做市合约 SHFE.cu2112 已于 2021-12-15 15:00:00 到期, 不能做市, 持仓 SHFE.cu2112 0 手";
  EXPECT_EQ(ended + ", SHFE.cu2201 -2 手, 未对冲 2 手", strategy->status_msg);
  strategy->run_hedge = false;
  Settle();
  EXPECT_EQ(ended, strategy->status_msg);
  EXPECT_EQ(orders, Orders().size());
}

TEST_F(MarketMakerStrategyTest, HedgesRestingWithNoStepLeftBeforeTheirExpiryCountAsUnhedgedAtOnce) {
  Subscribe({kCopper, "SHFE.cu2112"});  // last trades at 15:00 on 2021-12-15
  strategy->quote_spread = 1;
  strategy->pause_seconds_when_trade = 3600;
  strategy->run_hedge = true;
  strategy->hedge_instrument_id = "cu2112";
  strategy->hedge_order_max_price_adjust = -1000;  // far from the book: it rests
  MockDateTime(StringToEpochNano("2021-12-15", "14:50:00", 8, 0));
  StepUntilAFill();
  Steps(1);
  const auto hedge = Orders().back();
  ASSERT_EQ("cu2112", hedge->instrument_id);
  ASSERT_EQ(future::OrderStatus::ALIVE, hedge->status);
  const auto alive = [&] {
    return Node<future::Order>(std::string(kAccount) + "|" + hedge->order_id)->latest->status ==
           future::OrderStatus::ALIVE;
  };
  const std::string closing = "暂停: 对冲合约 SHFE.cu2112 将于 2021-12-15 15:00:00 到期, 不能对冲";
  const std::string unhedged = ", 未对冲 " + std::to_string(hedge->volume_left) + " 手";
  // A tick is left before the expiry at which it may still fill.
  MockDateTime(StringToEpochNano("2021-12-15", "14:59:59", 8, 0));
  Settle();
  EXPECT_EQ(closing, strategy->status_msg);
  // None is: it counts while it still rests.
  MockDateTime(StringToEpochNano("2021-12-15", "14:59:59", 8, 0) + core::kNanoPerSecond / 2);
  Settle();
  EXPECT_EQ(closing + unhedged, strategy->status_msg);
  MockDateTime(StringToEpochNano("2021-12-15", "15:00:00", 8, 0));
  Steps(1);
  EXPECT_TRUE(alive());
  EXPECT_EQ("暂停: 对冲合约 SHFE.cu2112 已于 2021-12-15 15:00:00 到期, 不能对冲" + unhedged, strategy->status_msg);
  // Past the settlement, which cancels it, it is counted once.
  MockDateTime(StringToEpochNano("2021-12-16", "10:00:00", 8, 0));
  Steps(2);
  EXPECT_FALSE(alive());
  EXPECT_EQ("暂停: 对冲合约 SHFE.cu2112 已于 2021-12-15 15:00:00 到期, 不能对冲" + unhedged, strategy->status_msg);
}

TEST_F(MarketMakerStrategyTest, HedgesOfOneStepCloseNoMoreThanIsFreeAndOpenTheRest) {
  constexpr const char* kHedge = "SHFE.cu2202";
  Subscribe({kCopper, kHedge});
  // 3 lots held on each side: hedges of either direction close them first.
  Trade(kHedge, Direction::BUY, Offset::OPEN, 3);
  Trade(kHedge, Direction::SELL, Offset::OPEN, 3);
  // Two pairs at the touch fill together: two hedges of one direction in one step.
  strategy->quote_spread = strategy->quote_spread_2 = 1;
  strategy->quote_volume = strategy->quote_volume_2 = 2;
  strategy->net_position_limit = 1'000;
  strategy->run_hedge = true;
  strategy->hedge_instrument_id = "cu2202";
  strategy->hedge_order_max_price_adjust = -1000;  // they rest, holding what they close
  std::int64_t quoted_lots = 0;
  for (int i = 0; i < 200 && quoted_lots < 12; ++i) {
    Steps(1);
    ASSERT_EQ(std::string::npos, strategy->status_msg.find("对冲单被拒绝")) << strategy->status_msg;
    quoted_lots = 0;
    for (const auto& order : Orders()) {
      if (order->instrument_id == "cu2201") quoted_lots += order->volume_orign - order->volume_left;
    }
  }
  Steps(2);
  ASSERT_GE(quoted_lots, 12) << "the quotes seldom filled";
  // Every quoted lot is hedged; per side no more than the 3 lots closed, the rest opened.
  std::map<std::pair<Direction, bool>, std::int64_t> hedged;  // (direction, close) -> lots
  for (const auto& order : Orders()) {
    if (order->instrument_id != "cu2202" || order->status != future::OrderStatus::ALIVE) continue;
    hedged[{order->direction, order->offset != Offset::OPEN}] += order->volume_orign;
  }
  EXPECT_LE((hedged[{Direction::BUY, true}]), 3);
  EXPECT_LE((hedged[{Direction::SELL, true}]), 3);
  std::int64_t all = 0;
  for (const auto& [key, lots] : hedged) all += lots;
  EXPECT_EQ(quoted_lots, all);
  for (const auto& order : Orders()) EXPECT_EQ(std::string::npos, order->last_msg.find("不足")) << order->last_msg;
}

TEST_F(MarketMakerStrategyTest, HedgesKeepABoundedNumberOfOrdersInFlightAndTheRestGoesAsTheyEnd) {
  constexpr const char* kIndex = "CFFEX.IF2201";  // 20 lots a limit order
  Subscribe({kCopper, kIndex});
  auto deposit = std::make_shared<future::TransferMoney>();
  deposit->user_key = kAccount;
  deposit->amount = 1e13;
  deposit->is_deposit = true;
  ASSERT_EQ(0, Sync(deposit)->error_code);
  strategy->quote_spread = 1;
  strategy->quote_volume = 500;
  strategy->net_position_limit = 1'000'000;
  strategy->close_profit_limit = 1e12;
  strategy->run_hedge = true;
  strategy->hedge_instrument_id = kIndex;
  strategy->hedge_order_max_price_adjust = -1'000'000;  // at the far limit price: they rest
  const auto hedges = [this] {
    std::vector<std::shared_ptr<const future::Order>> alive;
    for (const auto& order : AliveOrders()) {
      if (order->instrument_id == "IF2201") alive.push_back(order);
    }
    return alive;
  };
  // Each trade of a quote is hedged by orders of at most 20 lots: count them until more than 100.
  std::int64_t needed = 0;
  for (int i = 0; i < 3'000 && needed < 150; ++i) {
    Steps(1);
    ASSERT_LE(hedges().size(), kMaxOrdersInFlight);
    needed = 0;
    for (const auto& order : Orders()) {
      if (order->instrument_id != "cu2201") continue;
      for (const auto& link : order->trade_links) needed += (Node<future::Trade>(link.key)->latest->volume + 19) / 20;
    }
  }
  ASSERT_GE(needed, 150) << strategy->status_msg;
  Settle();
  EXPECT_EQ(kMaxOrdersInFlight, hedges().size());
  std::int64_t sent = 0;
  for (const auto& order : Orders()) sent += order->instrument_id == "IF2201" ? order->volume_orign : 0;
  std::int64_t traded = 0;
  for (const auto& order : Orders()) {
    if (order->instrument_id == "cu2201") traded += order->volume_orign - order->volume_left;
  }
  EXPECT_LT(sent, traded);
  EXPECT_EQ(std::string::npos, strategy->status_msg.find("对冲单被拒绝")) << strategy->status_msg;
  // Ten of them end: what is owed, theirs included, takes their room at the next quote, net.
  strategy->quote_volume = 0;
  const auto alive = hedges();
  for (std::size_t i = 0; i < 10; ++i) {
    auto cancel = std::make_shared<future::CancelOrder>();
    cancel->user_key = kAccount;
    cancel->order_id = alive[i]->order_id;
    ASSERT_EQ(0, Sync(cancel)->error_code);
  }
  const std::size_t orders = Orders().size();
  Steps(3);
  ASSERT_LT(hedges().size(), kMaxOrdersInFlight);
  EXPECT_LE(Orders().size(), orders + 10);
  // With room left nothing is owed: the hedges working offset the two legs.
  std::int64_t open = NetLots(PositionOf(kCopper).get()) + NetLots(PositionOf(kIndex).get());
  for (const auto& order : hedges()) open += order->direction == Direction::BUY ? order->volume_left : -order->volume_left;
  EXPECT_EQ(0, open);
}

TEST_F(MarketMakerStrategyTest, OnceItsQuotedLegHasSettledItSendsNothingMore) {
  constexpr const char* kExpiring = "SHFE.cu2112";  // last trades at 15:00 on 2021-12-15
  struct Case {
    const char* name;
    bool jump;  // over the settlement at once, or stepped through 18:00
  } cases[] = {{"jumped", true}, {"stepped", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Subscribe({kCopper, kExpiring});
    strategy->quote = Node<md::Instrument>(kExpiring);
    strategy->quote_spread = 1;
    strategy->pause_seconds_when_trade = 3600;
    strategy->run_hedge = true;
    strategy->hedge_instrument_id = "cu2201";
    strategy->hedge_order_max_price_adjust = -1000;  // it rests until the day's end cancels it
    MockDateTime(StringToEpochNano("2021-12-15", "14:50:00", 8, 0));
    StepUntilAFill();
    Steps(1);
    const auto hedge = Orders().back();
    ASSERT_EQ("cu2201", hedge->instrument_id);
    const std::int64_t quoted = NetLots(PositionOf(kExpiring).get());
    ASSERT_NE(0, quoted);
    const std::size_t orders = Orders().size();
    if (c.jump) {
      MockDateTime(StringToEpochNano("2021-12-15", "21:00:00", 8, 0));
      Steps(4);
    } else {
      MockDateTime(StringToEpochNano("2021-12-15", "17:59:58", 8, 0));
      Steps(10);
      MockDateTime(StringToEpochNano("2021-12-15", "21:00:00", 8, 0));
      Steps(4);
    }
    // The day's end cancelled the hedge, and the settlement closed the quoted leg: the hedge stays owed, unsent.
    EXPECT_EQ(future::OrderStatus::FINISHED,
              Node<future::Order>(std::string(kAccount) + "|" + hedge->order_id)->latest->status);
    EXPECT_EQ(orders, Orders().size());
    EXPECT_EQ(0, NetLots(PositionOf(kExpiring).get()));
    EXPECT_EQ("暂停: 做市合约 SHFE.cu2112 已于 2021-12-15 15:00:00 到期, 不能做市, 持仓 SHFE.cu2112 0 手, SHFE.cu2201 0 手",
              strategy->status_msg);
  }
}

TEST_F(MarketMakerStrategyTest, OnceTheHedgeLegHasSettledTheQuotedLotsItCarriedCountAsUnhedged) {
  constexpr const char* kExpiring = "SHFE.cu2112";  // last trades at 15:00 on 2021-12-15
  Subscribe({kCopper, kExpiring});
  strategy->quote_spread = 1;
  strategy->net_position_limit = 1'000;
  strategy->run_hedge = true;
  strategy->hedge_instrument_id = "cu2112";
  strategy->hedge_order_max_price_adjust = 1000;  // hedges fill at once
  MockDateTime(StringToEpochNano("2021-12-15", "14:40:00", 8, 0));
  for (int i = 0; i < 400 && NetLots(PositionOf(kExpiring).get()) == 0; ++i) Steps(1);
  // Then they rest, far from the book, and fills go on until one rests.
  strategy->hedge_order_max_price_adjust = -1000;
  const auto resting = [this] {
    for (const auto& order : AliveOrders()) {
      if (order->instrument_id == "cu2112") return true;
    }
    return false;
  };
  for (int i = 0; i < 400 && !(resting() && NetLots(PositionOf(kCopper).get()) != 0); ++i) Steps(1);
  strategy->quote_volume = 0;
  Settle();
  const std::int64_t quoted = NetLots(PositionOf(kCopper).get());
  const std::int64_t hedged = NetLots(PositionOf(kExpiring).get());
  ASSERT_NE(0, quoted);
  ASSERT_NE(0, hedged);
  const auto unhedged = [](std::int64_t lots) {
    return lots == 0 ? std::string() : ", 未对冲 " + std::to_string(std::llabs(lots)) + " 手";
  };
  // No step is left for the resting hedges: what the two legs leave open is unhedged.
  MockDateTime(StringToEpochNano("2021-12-15", "14:59:59", 8, 0) + core::kNanoPerSecond / 2);
  Settle();
  EXPECT_EQ("暂停: 对冲合约 SHFE.cu2112 将于 2021-12-15 15:00:00 到期, 不能对冲" + unhedged(quoted + hedged),
            strategy->status_msg);
  // The settlement closed the hedge leg: the quoted lots are what is exposed, jumped or stepped to.
  const std::string expired = "暂停: 对冲合约 SHFE.cu2112 已于 2021-12-15 15:00:00 到期, 不能对冲";
  const struct {
    const char* time;
    bool settled;
  } steps[] = {{"17:59:58", false}, {"17:59:59.5", true}, {"21:00:00", true}};
  for (const auto& step : steps) {
    MockDateTime(StringToEpochNano("2021-12-15", step.time, 8, 0));
    Steps(2);
    EXPECT_EQ(step.settled, NetLots(PositionOf(kExpiring).get()) == 0) << step.time;
    EXPECT_EQ(expired + unhedged(step.settled ? quoted : quoted + hedged), strategy->status_msg) << step.time;
  }
}

TEST_F(MarketMakerStrategyTest, APauseTooLongForTheClockLastsForGood) {
  for (const double seconds : {1e10, 1e300, HUGE_VAL}) {
    SCOPED_TRACE(seconds);
    TearDown();
    SetUp();
    strategy->quote_spread = 1;
    strategy->pause_seconds_when_trade = seconds;
    StepUntilAFill();
    // Ten days later it still pauses.
    MockDateTime(NowAsEpochNano() + 10 * core::kNanoPerDay);
    Steps(3);
    EXPECT_EQ(0u, strategy->status_msg.rfind("暂停: 成交后暂停", 0)) << strategy->status_msg;
    EXPECT_TRUE(AliveOrders().empty());
  }
}

TEST_F(MarketMakerStrategyTest, QuotesLieOnThePriceTick) {
  // Crude oil moves by 0.1, which no double holds exactly.
  constexpr const char* kCrude = "INE.sc2202";
  Subscribe({kCopper, kCrude});
  strategy->quote = Node<md::Instrument>(kCrude);
  for (int i = 0; i < 10; ++i) {
    Steps(1);
    Settle();
    for (const auto& order : AliveOrders()) {
      char text[32];
      std::snprintf(text, sizeof text, "%.1f", order->limit_price);
      EXPECT_EQ(std::strtod(text, nullptr), order->limit_price) << text;
    }
  }
}

TEST(TickPrice, IsTheDoubleNearestTheDecimalPrice) {
  const struct {
    std::int64_t ticks;
    double tick;
    double price;
  } cases[] = {{4604, 0.1, 460.4}, {2302, 0.2, 460.4}, {18617, 0.02, 372.34}, {7, 10.0, 70.0}, {-3, 0.5, -1.5},
               {123457, 0.0001, 12.3457}};
  for (const auto& c : cases) EXPECT_EQ(c.price, TickPrice(c.ticks, c.tick)) << c.ticks << " of " << c.tick;
}

TEST_F(MarketMakerStrategyTest, StopCancelsItsQuotesAndQuotesNoMore) {
  Settle();
  ASSERT_EQ(2u, AliveOrders().size());
  strategy->Stop("收盘");
  EXPECT_FALSE(strategy->running);
  EXPECT_EQ("已停止: 收盘", strategy->status_msg);
  Settle();
  EXPECT_TRUE(AliveOrders().empty());
  const std::size_t orders = Orders().size();
  Steps(3);
  EXPECT_EQ(orders, Orders().size());
}

TEST_F(MarketMakerStrategyTest, StopCancelsQuotesTheCoreAcceptsAfterIt) {
  // The strategy hands its quotes over; the core has not executed them yet.
  strategy->RunOnce();
  ASSERT_TRUE(AliveOrders().empty());
  strategy->Stop("");
  // The core accepts them in its next step, the strategy cancels them in
  // its own, and the core's step after executes the cancellations.
  for (int i = 0; i < 2; ++i) {
    core->RunOnce(0);
    strategy->RunOnce();
  }
  core->RunOnce(0);
  EXPECT_EQ(2u, Orders().size());
  EXPECT_TRUE(AliveOrders().empty());
}

}  // namespace
}  // namespace kplib::extension
