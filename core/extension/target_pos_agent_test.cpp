#include "core/extension/target_pos_agent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/extension/strategy_test_support.h"

namespace kplib::extension {
namespace {

using future::Direction;
using future::Offset;
using future::OrderStatus;
using testing::kAccount;

constexpr const char* kCopper = core::testing::kCopper;    // SHFE: today's lots close apart
constexpr const char* kSoyMeal = core::testing::kSoyMeal;  // DCE: CLOSE takes history first

class TargetPosAgentTest : public testing::StrategyTest {
 protected:
  std::shared_ptr<TargetPosAgent> MakeAgent(const std::string& symbol, const std::string& mode = "ACTIVE",
                                            const std::string& priority = "今昨,开",
                                            TargetPosAgent::PriceFunction price = {}) {
    Subscribe({kCopper, kSoyMeal});
    return TargetPosAgent::Create(core, kAccount, symbol, 0, mode, priority, std::move(price));
  }

  // Steps until the net position is `target` with no order of the agent
  // alive; the agent's step results must all be 0.
  void Reach(TargetPosAgent& agent, const std::string& symbol, std::int64_t target, int steps = 60) {
    for (int i = 0; i < steps; ++i) {
      if (NetLots(PositionOf(symbol).get()) == target && AliveOrders().empty()) return;
      Step([&] { ASSERT_EQ(0, agent.RunOnce()) << agent.message(); });
    }
    FAIL() << "net " << NetLots(PositionOf(symbol).get()) << " instead of " << target;
  }

  // Long 3 of history and 2 of today in `symbol`.
  void HoldHistoryAndToday(const std::string& symbol) {
    Subscribe({kCopper, kSoyMeal});
    Trade(symbol, Direction::BUY, Offset::OPEN, 3);
    // The next trading day starts at 18:00: today's lots become history.
    MockDateTime(StringToEpochNano("2021-12-15", "21:00:00", 8, 0));
    Step([] {});
    Trade(symbol, Direction::BUY, Offset::OPEN, 2);
    const auto position = PositionOf(symbol);
    ASSERT_EQ(3, position->long_a.volume_his);
    ASSERT_EQ(2, position->long_a.volume_today);
  }

  // Lots traded by the account's orders after `first`, per offset in turn
  // (a leg that the book fills in parts takes several orders).
  std::vector<std::pair<Offset, std::int32_t>> LegsAfter(std::size_t first) const {
    std::vector<std::pair<Offset, std::int32_t>> legs;
    const auto orders = Orders();
    for (std::size_t i = first; i < orders.size(); ++i) {
      const std::int32_t traded = orders[i]->volume_orign - orders[i]->volume_left;
      if (traded == 0) continue;
      if (!legs.empty() && legs.back().first == orders[i]->offset) {
        legs.back().second += traded;
      } else {
        legs.emplace_back(orders[i]->offset, traded);
      }
    }
    return legs;
  }
};

TEST_F(TargetPosAgentTest, ClosesAndOpensInTheOrderOfItsOffsetPriority) {
  struct Case {
    const char* symbol;
    const char* priority;
    std::vector<std::pair<Offset, std::int32_t>> legs;  // lots traded per offset, in order
  };
  const Case cases[] = {
      {kCopper, "今昨,开", {{Offset::CLOSETODAY, 2}, {Offset::CLOSE, 3}, {Offset::OPEN, 1}}},
      {kCopper, "昨今开", {{Offset::CLOSE, 3}, {Offset::CLOSETODAY, 2}, {Offset::OPEN, 1}}},
      // Without 今 the today lots stay and the rest is opened on the other side.
      {kCopper, "昨,开", {{Offset::CLOSE, 3}, {Offset::OPEN, 3}}},
      {kCopper, "开", {{Offset::OPEN, 6}}},
      // Without 开 the agent closes what it may and stops short of the target.
      {kCopper, "今昨", {{Offset::CLOSETODAY, 2}, {Offset::CLOSE, 3}}},
      // DCE has no CLOSETODAY: both kinds of lots close with CLOSE.
      {kSoyMeal, "今,昨,开", {{Offset::CLOSE, 5}, {Offset::OPEN, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.symbol) + " " + c.priority);
    TearDown();
    SetUp();
    HoldHistoryAndToday(c.symbol);
    const std::size_t before = Orders().size();
    auto agent = MakeAgent(c.symbol, "ACTIVE", c.priority);
    agent->SetTargetVolume(-1);
    const bool closes_only = std::string(c.priority).find("开") == std::string::npos;
    Reach(*agent, c.symbol, closes_only ? 0 : -1);
    EXPECT_EQ(c.legs, LegsAfter(before));
  }
}

TEST_F(TargetPosAgentTest, AGroupAfterACommaWaitsForLotsHeldByOtherCloseOrders) {
  Subscribe({kCopper});
  Trade(kCopper, Direction::BUY, Offset::OPEN, 2);
  // A user's close order that rests far from the market holds both lots.
  const auto resting = Sync(Order(kAccount, kCopper, Direction::SELL, Offset::CLOSETODAY, 2, Book(kCopper)->upper_limit));
  ASSERT_EQ(OrderStatus::ALIVE, Node<future::Order>(std::string(kAccount) + "|" + resting->order_id)->latest->status);

  auto waiting = MakeAgent(kCopper, "ACTIVE", "今,开");
  waiting->SetTargetVolume(-1);
  for (int i = 0; i < 3; ++i) Step([&] { EXPECT_EQ(0, waiting->RunOnce()); });
  EXPECT_EQ(1u, AliveOrders().size()) << "the agent placed an order";

  // In one group the held lots are passed over: the rest is opened.
  auto opening = TargetPosAgent::Create(core, kAccount, kCopper, 0, "ACTIVE", "今开", {});
  opening->SetTargetVolume(-1);
  Step([&] { EXPECT_EQ(0, opening->RunOnce()); });
  Step([] {});  // the core takes the order
  const auto orders = Orders();
  EXPECT_EQ(Offset::OPEN, orders.back()->offset);
  EXPECT_EQ(3, orders.back()->volume_orign);
}

TEST_F(TargetPosAgentTest, ALegOverTheLimitPerOrderGoesAtOnceAsOrdersWithinIt) {
  constexpr const char* kIndex = "CFFEX.IF2201";  // 20 lots a limit order; CLOSE takes today's lots
  Subscribe({kIndex});
  auto agent = TargetPosAgent::Create(core, kAccount, kIndex, 0, "ACTIVE", "今,开", {});
  struct Case {
    std::int32_t target;
    std::vector<std::int32_t> first_orders;  // the first leg, placed in one step
    std::vector<std::pair<Offset, std::int32_t>> legs;
  };
  const Case cases[] = {
      {45, {20, 20, 5}, {{Offset::OPEN, 45}}},
      {-30, {20, 20, 5}, {{Offset::CLOSE, 45}, {Offset::OPEN, 30}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::size_t before = Orders().size();
    agent->SetTargetVolume(c.target);
    Step([&] { ASSERT_EQ(0, agent->RunOnce()) << agent->message(); });
    Step([&] { ASSERT_EQ(0, agent->RunOnce()) << agent->message(); });
    std::vector<std::int32_t> first;
    for (std::size_t i = before; i < Orders().size(); ++i) first.push_back(Orders()[i]->volume_orign);
    EXPECT_EQ(c.first_orders, first);
    for (int i = 0; i < 60 && !(NetLots(PositionOf(kIndex).get()) == c.target && AliveOrders().empty()); ++i) {
      Step([&] { ASSERT_EQ(0, agent->RunOnce()) << agent->message(); });
      // The open leg waits until every order of the close leg has ended.
      std::set<Offset> working;
      for (const auto& order : AliveOrders()) working.insert(order->offset);
      ASSERT_LE(working.size(), 1u);
    }
    EXPECT_EQ(c.target, NetLots(PositionOf(kIndex).get()));
    EXPECT_EQ(c.legs, LegsAfter(before));
    for (std::size_t i = before; i < Orders().size(); ++i) EXPECT_LE(Orders()[i]->volume_orign, 20);
  }
}

TEST_F(TargetPosAgentTest, ALegKeepsABoundedNumberOfOrdersInFlightAndSendsMoreAsTheyEnd) {
  constexpr const char* kIndex = "CFFEX.IF2201";  // 20 lots a limit order
  Subscribe({kIndex});
  auto deposit = std::make_shared<future::TransferMoney>();
  deposit->user_key = kAccount;
  deposit->amount = 1e12;
  deposit->is_deposit = true;
  ASSERT_EQ(0, Sync(deposit)->error_code);
  auto agent = TargetPosAgent::Create(core, kAccount, kIndex, 0, "ACTIVE", "今,开", {});
  agent->SetTargetVolume(2'500);  // 125 orders
  Step([&] { ASSERT_EQ(0, agent->RunOnce()) << agent->message(); });
  Step([] {});
  EXPECT_EQ(kMaxOrdersInFlight, Orders().size());
  for (int i = 0; i < 3000 && !(NetLots(PositionOf(kIndex).get()) == 2'500 && AliveOrders().empty()); ++i) {
    Step([&] { ASSERT_EQ(0, agent->RunOnce()) << agent->message(); });
    ASSERT_LE(AliveOrders().size(), kMaxOrdersInFlight);
  }
  EXPECT_EQ(2'500, NetLots(PositionOf(kIndex).get()));
  for (const auto& order : Orders()) EXPECT_LE(order->volume_orign, 20);
}

TEST_F(TargetPosAgentTest, AHugeTargetSendsABoundedNumberOfOrdersAndFailsAtTheFirstRefusal) {
  constexpr const char* kIndex = "CFFEX.IF2201";
  for (const std::int32_t target : {10'000'000, std::numeric_limits<std::int32_t>::max(), -10'000'000}) {
    SCOPED_TRACE(target);
    TearDown();
    SetUp();
    Subscribe({kIndex});
    auto agent = TargetPosAgent::Create(core, kAccount, kIndex, 0, "ACTIVE", "今,开", {});
    agent->SetTargetVolume(target);
    Step([&] { ASSERT_EQ(0, agent->RunOnce()); });
    int result = 0;
    Step([&] { result = agent->RunOnce(); });
    EXPECT_EQ(-1, result);
    EXPECT_EQ(0u, agent->message().rfind("目标持仓下单失败: 可用资金不足", 0)) << agent->message();
    for (int i = 0; i < 3; ++i) Step([&] { EXPECT_EQ(0, agent->RunOnce()); });
    EXPECT_EQ(kMaxOrdersInFlight, Orders().size());
    EXPECT_TRUE(AliveOrders().empty());
  }
}

TEST_F(TargetPosAgentTest, ChasesThePriceWithOneWorkingOrderAndDropsItForANewTarget) {
  auto agent = MakeAgent(kCopper, "PASSIVE");
  agent->SetTargetVolume(50);
  int repriced = 0;
  for (int i = 0; i < 40; ++i) {
    Step([&] { ASSERT_EQ(0, agent->RunOnce()) << agent->message(); });
    const auto alive = AliveOrders();
    ASSERT_LE(alive.size(), 1u);
    if (alive.empty()) continue;
    EXPECT_EQ(Direction::BUY, alive[0]->direction);
    // Placed at the bid of its step, or taken back at the next.
    if (alive[0]->limit_price != Book(kCopper)->bid_price1) ++repriced;
  }
  EXPECT_GT(Orders().size(), 2u) << "the price never moved";
  EXPECT_GT(repriced, 0);

  // The new target takes the working order back at once.
  agent->SetTargetVolume(static_cast<std::int32_t>(NetLots(PositionOf(kCopper).get())));
  Step([&] { EXPECT_EQ(0, agent->RunOnce()); });
  Step([&] { EXPECT_EQ(0, agent->RunOnce()); });
  EXPECT_TRUE(AliveOrders().empty());
}

TEST_F(TargetPosAgentTest, TheSameTargetAgainKeepsTheWorkingOrder) {
  // A bid far below the market: the order works and never goes stale.
  auto agent = MakeAgent(kCopper, "ACTIVE", "今昨,开", [this](Direction) { return Book(kCopper)->lower_limit; });
  for (int i = 0; i < 20; ++i) {
    agent->SetTargetVolume(1);
    Step([&] { ASSERT_EQ(0, agent->RunOnce()) << agent->message(); });
  }
  ASSERT_EQ(1u, Orders().size());
  EXPECT_EQ(OrderStatus::ALIVE, Orders()[0]->status);

  // Another target does start over.
  agent->SetTargetVolume(2);
  for (int i = 0; i < 3; ++i) Step([&] { ASSERT_EQ(0, agent->RunOnce()) << agent->message(); });
  const auto orders = Orders();
  ASSERT_EQ(2u, orders.size());
  EXPECT_EQ(OrderStatus::FINISHED, orders[0]->status);
  EXPECT_EQ(2, orders[1]->volume_orign);
}

TEST_F(TargetPosAgentTest, APriceFunctionIsCalledOnlyFromItsStepAndPricesTheOrder) {
  std::vector<Direction> asked;
  auto agent = MakeAgent(kCopper, "ANY TEXT", "今昨,开", [&](Direction direction) {
    asked.push_back(direction);
    return direction == Direction::BUY ? Book(kCopper)->upper_limit : Book(kCopper)->lower_limit;
  });
  agent->SetTargetVolume(1);
  EXPECT_TRUE(asked.empty());
  Reach(*agent, kCopper, 1);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(Direction::BUY, asked.front());
  EXPECT_EQ(Book(kCopper)->upper_limit, Orders().back()->limit_price);

  agent->SetTargetVolume(0);
  Reach(*agent, kCopper, 0);
  EXPECT_EQ(Direction::SELL, asked.back());
}

TEST_F(TargetPosAgentTest, AFailureIsReportedOnceAndTheAgentRestsUntilTheNextTarget) {
  auto agent = MakeAgent(kCopper);
  agent->SetTargetVolume(100'000);  // far more than the funds allow
  int result = 0;
  for (int i = 0; i < 5 && result == 0; ++i) Step([&] { result = agent->RunOnce(); });
  EXPECT_EQ(-1, result);
  EXPECT_NE(std::string::npos, agent->message().find("目标持仓下单失败: ")) << agent->message();
  const std::size_t orders = Orders().size();
  for (int i = 0; i < 3; ++i) Step([&] { EXPECT_EQ(0, agent->RunOnce()); });
  EXPECT_EQ(orders, Orders().size());

  agent->SetTargetVolume(1);
  Reach(*agent, kCopper, 1);

  // A price function without a price is a failure too.
  auto priced = MakeAgent(kSoyMeal, "ACTIVE", "今昨,开", [](Direction) { return NAN; });
  priced->SetTargetVolume(1);
  Step([&] { EXPECT_EQ(-1, priced->RunOnce()); });
  EXPECT_NE(std::string::npos, priced->message().find("价格函数")) << priced->message();
}

TEST_F(TargetPosAgentTest, ItsWorkEndsWhenTheContractExpiresAndALaterTargetIsRefused) {
  constexpr const char* kExpiring = "SHFE.cu2112";  // last trades at 15:00 on 2021-12-15
  const std::string refused = "目标持仓下单失败: 合约 SHFE.cu2112 已下市, 不能交易.";
  Subscribe({kExpiring});
  auto agent = TargetPosAgent::Create(core, kAccount, kExpiring, 0, "ACTIVE", "今昨,开", {});
  agent->SetTargetVolume(2);
  Reach(*agent, kExpiring, 2);
  // A bid far below the market works on into the expiry; the target stays 3.
  auto waiting = TargetPosAgent::Create(core, kAccount, kExpiring, 0, "ACTIVE", "今昨,开",
                                        [this](Direction) { return Book("SHFE.cu2112")->lower_limit; });
  waiting->SetTargetVolume(3);
  for (int i = 0; i < 2; ++i) Step([&] { ASSERT_EQ(0, waiting->RunOnce()) << waiting->message(); });
  ASSERT_EQ(1u, AliveOrders().size());

  // Through the expiry and that day's settlement: nothing sent, nothing failed.
  const std::size_t orders = Orders().size();
  for (const char* time : {"15:00:30", "17:59:59", "21:00:00", "21:00:30"}) {
    MockDateTime(StringToEpochNano("2021-12-15", time, 8, 0));
    Step([&] {
      EXPECT_EQ(0, agent->RunOnce()) << time << ": " << agent->message();
      EXPECT_EQ(0, waiting->RunOnce()) << time << ": " << waiting->message();
    });
  }
  EXPECT_EQ(orders, Orders().size());
  EXPECT_EQ(0, NetLots(PositionOf(kExpiring).get()));
  EXPECT_TRUE(AliveOrders().empty());

  // 0 is met by the settlement; any other target is refused each time it is
  // set, the same as before the expiry too, so a script that sets its target
  // on every bar learns that the contract is gone.
  waiting->SetTargetVolume(0);
  Step([&] { EXPECT_EQ(0, waiting->RunOnce()); });
  for (const std::int32_t target : {2, 2, 1, -1}) {
    agent->SetTargetVolume(target);
    Step([&] { EXPECT_EQ(-1, agent->RunOnce()); });
    EXPECT_EQ(refused, agent->message());
    Step([&] { EXPECT_EQ(0, agent->RunOnce()); });
  }
  EXPECT_EQ(orders, Orders().size());

  // An agent that never saw the contract trade has no work to end: its first target is refused.
  auto late = TargetPosAgent::Create(core, kAccount, kExpiring, 0, "ACTIVE", "今昨,开", {});
  late->SetTargetVolume(1);
  Step([&] { EXPECT_EQ(-1, late->RunOnce()); });
  EXPECT_EQ(refused, late->message());
  EXPECT_EQ(orders, Orders().size());
}

TEST_F(TargetPosAgentTest, CreateRefusesAModeOrAnOffsetPriorityItCannotFollow) {
  for (const char* priority : {"", ",", "今今", "开,开", "平", "今昨, 开", "ABC"}) {
    EXPECT_THROW(TargetPosAgent::Create(core, kAccount, kCopper, 0, "ACTIVE", priority, {}), std::invalid_argument)
        << priority;
  }
  for (const char* priority : {"今昨,开", "今昨开", "昨开", "今,昨,开", "开", ",今昨,,开,"}) {
    EXPECT_NO_THROW(TargetPosAgent::Create(core, kAccount, kCopper, 0, "PASSIVE", priority, {})) << priority;
  }
  try {
    TargetPosAgent::Create(core, kAccount, kCopper, 0, "LAZY", "今昨,开", {});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("\"LAZY\"")) << e.what();
  }
}

}  // namespace
}  // namespace kplib::extension
