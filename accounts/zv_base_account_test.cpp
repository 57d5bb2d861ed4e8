/*
 * Checks how an account turns a read call into records, using a fake core whose store the tests
 * fill by hand. No test logs in: where an account key and a core are needed, they are set
 * directly, and test and account share that core, so a record put by one is visible to the other.
 * Reads that take a unit resolve it first and then go to a view cached under a key such as
 * "alice|7", while direct lookups read one table by key. Addresses are compared as well as
 * contents, since sharing a view or node is part of the contract.
 */
#include "accounts/zv_base_account.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <stdexcept>

#include "accounts/fake_zv_api_test_support.h"
#include "accounts/zv_jx.h"
#include "accounts/zv_jx_stock.h"
#include "accounts/zv_sim.h"
#include "kplib/record_key.h"

namespace DaRar2 {
namespace {

namespace future = kplib::future;
namespace security = kplib::security;
using testing::FakeZvApi;

// These texts are compared whole, so a changed character, space or full stop in the account code's
// message fails the test.
constexpr char kRangeText[] = "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型.";
constexpr char kSimText[] = "本地模拟账户 ZvSim 暂不支持交易单元功能.";
constexpr char kOffText[] = "交易单元功能未启用, 请在初始化账户实例时指定默认交易单元.";

std::shared_ptr<future::Order> Order(const std::string& user_key, const std::string& order_id, int unit = 0) {
  auto order = std::make_shared<future::Order>();
  order->user_key = user_key;
  order->order_id = order_id;
  order->unit_id = unit;
  return order;
}

std::shared_ptr<future::Trade> Trade(const std::string& user_key, const std::string& trade_id, int unit = 0) {
  auto trade = std::make_shared<future::Trade>();
  trade->user_key = user_key;
  trade->exchange_trade_id = trade_id;
  trade->unit_id = unit;
  return trade;
}

// Splits at the first dot: "SHFE.cu2201" gives "SHFE" and "cu2201". Without a dot, find returns
// npos, npos + 1 wraps to 0, and both fields get the whole symbol.
std::shared_ptr<future::Position> Position(const std::string& user_key, const std::string& symbol, int unit = 0) {
  auto position = std::make_shared<future::Position>();
  position->user_key = user_key;
  position->exchange_id = symbol.substr(0, symbol.find('.'));
  position->instrument_id = symbol.substr(symbol.find('.') + 1);
  position->unit_id = unit;
  // A nonzero volume marks a stored record, so a test can tell it from a made-up position, whose
  // volumes are zero.
  position->long_a.volume_today = 3;
  return position;
}

std::shared_ptr<future::Account> Funds(const std::string& user_key, int unit = 0) {
  auto funds = std::make_shared<future::Account>();
  funds->user_key = user_key;
  funds->unit_id = unit;
  funds->balance = 123.0;
  return funds;
}

class BaseAccountTest : public ::testing::Test {
 protected:
  // A ZvJx logged in on the fake core as "alice", with the given default unit.
  std::shared_ptr<ZvJx> Alice(int default_unit = 0) {
    // ZvJx leaves its account key empty until Login, so the key and the core are filled in here
    // instead.
    auto account = std::make_shared<ZvJx>(default_unit);
    account->account_key = "alice";
    account->api = core_;
    return account;
  }

  void PutOrder(const std::shared_ptr<future::Order>& order) { core_->Put(kplib::OwnKey(*order), order); }
  void PutTrade(const std::shared_ptr<future::Trade>& trade) {
    // Has to match the key that GetTrade looks up, as in "alice|t1".
    core_->Put(trade->user_key + "|" + trade->exchange_trade_id, trade);
  }
  // The unit is part of this key, as in "alice|0|SHFE.cu2201", unlike the keys of orders and
  // trades.
  void PutPosition(const std::shared_ptr<future::Position>& position) { core_->Put(position->GetKey(), position); }

  // GoogleTest builds a new fixture for each test, so records never carry over from one test to
  // the next.
  std::shared_ptr<FakeZvApi> core_ = std::make_shared<FakeZvApi>();
};

// The range check comes first, so 100 gives the range text even for ZvSim, which takes no units.
// After that, 0 resolves to the default or stays 0, and only a nonzero unit in range can meet the
// other two texts: 3 gives kSimText on sim and kOffText on an account without a default.
TEST_F(BaseAccountTest, ResolvesUnitsInTheWrittenOrderOfChecks) {
  ZvJx without_units;
  ZvJx with_units(7);
  ZvSim sim;
  struct Case {
    const ZvBaseAccount* account;
    int unit;
    std::optional<int> resolved;  // nullopt: fails with `message`
    const char* message;
  };
  const Case cases[] = {
      {&without_units, -1, std::nullopt, kRangeText}, {&with_units, 100, std::nullopt, kRangeText},
      {&sim, 100, std::nullopt, kRangeText},          {&without_units, 0, 0, ""},
      {&with_units, 0, 7, ""},                         {&with_units, 99, 99, ""},
      {&with_units, 3, 3, ""},                         {&sim, 0, 0, ""},
      {&sim, 3, std::nullopt, kSimText},               {&without_units, 3, std::nullopt, kOffText},
  };
  for (const Case& c : cases) {
    try {
      const int resolved = c.account->GetCurrentUnitID(c.unit);
      // An empty optional never equals an int, so a call that returns where a throw was expected
      // fails here.
      EXPECT_EQ(c.resolved, resolved) << c.unit;
    } catch (const std::invalid_argument& e) {
      EXPECT_FALSE(c.resolved) << c.unit;
      EXPECT_STREQ(c.message, e.what()) << c.unit;
    }
  }
}

TEST_F(BaseAccountTest, ResolvedUnitsShareOneCachedView) {
  auto alice = Alice(7);
  // Both maps are empty, so equal contents would prove nothing; addresses do. Unit 0 resolves to
  // the default 7 and hits the same view, while 3 adds a second one.
  const auto* seven = &alice->GetOrders(0);
  EXPECT_EQ(seven, &alice->GetOrders(7));
  EXPECT_NE(seven, &alice->GetOrders(3));
  EXPECT_EQ(2u, alice->order_views.size());
  EXPECT_EQ(1u, alice->order_views.count("alice|7"));
  // The unit is rejected before a view is made, so a bad call leaves no entry in the cache.
  EXPECT_THROW(alice->GetTrades(100), std::invalid_argument);
  EXPECT_TRUE(alice->trade_views.empty());
}

// The account has no default, so 0 stays 0. For orders and trades that means no filter by unit,
// though still only alice's records. For positions 0 is a unit of its own, so rb2205 in unit 5 is
// left out.
TEST_F(BaseAccountTest, UnitZeroListsOrdersAndTradesOfEveryUnitButOnlyPositionsOfUnitZero) {
  auto alice = Alice();
  PutOrder(Order("alice", "1", 0));
  PutOrder(Order("alice", "2", 5));
  PutOrder(Order("bob", "3", 0));
  PutTrade(Trade("alice", "t1", 0));
  PutTrade(Trade("alice", "t2", 5));
  PutTrade(Trade("bob", "t3", 0));
  PutPosition(Position("alice", "SHFE.cu2201", 0));
  PutPosition(Position("alice", "SHFE.rb2205", 5));
  PutPosition(Position("bob", "SHFE.au2206", 0));

  const auto& orders = alice->GetOrders(0);
  const auto& trades = alice->GetTrades(0);
  const auto& positions = alice->GetPositions(0);
  // The view's keys are bare order ids without the account prefix, and comparing the full list
  // also shows that bob's "3" is absent.
  EXPECT_EQ((std::vector<std::string>{"1", "2"}), [&] {
    std::vector<std::string> keys;
    for (const auto& [key, node] : orders) keys.push_back(key);
    return keys;
  }());
  ASSERT_EQ(2u, trades.size());
  EXPECT_EQ(1u, trades.count("t1"));
  EXPECT_EQ(1u, trades.count("t2"));
  ASSERT_EQ(1u, positions.size());
  EXPECT_EQ("SHFE.cu2201", positions.begin()->first);

  // The maps are the views' own: later records show in them.
  PutOrder(Order("alice", "4", 9));
  // The reference was taken before this put, yet its size grows from 2 to 3 without a new
  // GetOrders call.
  EXPECT_EQ(3u, orders.size());
}

// With default 5, GetOrders(0) means unit 5 and drops the order in unit 0, which an account
// without a default would list.
TEST_F(BaseAccountTest, AUnitSelectsItsOwnRecords) {
  auto alice = Alice(5);
  PutOrder(Order("alice", "1", 0));
  PutOrder(Order("alice", "2", 5));
  PutPosition(Position("alice", "SHFE.cu2201", 0));
  PutPosition(Position("alice", "SHFE.rb2205", 5));
  ASSERT_EQ(1u, alice->GetOrders(0).size());
  EXPECT_EQ("2", alice->GetOrders(0).begin()->first);
  ASSERT_EQ(1u, alice->GetPositions(5).size());
  EXPECT_EQ("SHFE.rb2205", alice->GetPositions(5).begin()->first);
}

TEST_F(BaseAccountTest, FundsAreMissingUntilTheRecordArrives) {
  auto alice = Alice();
  // A miss returns null but still caches the view, which picks up the record once it arrives.
  EXPECT_EQ(nullptr, alice->GetAccount(0));  // no funds record yet
  EXPECT_EQ(1u, alice->account_views.count("alice|0|CNY"));
  // Stored first to show that another account's funds do not satisfy alice's view.
  core_->Put("bob|0|CNY", Funds("bob"));
  core_->Put("alice|0|CNY", Funds("alice"));
  const auto node = alice->GetAccount(0);
  ASSERT_TRUE(node && node->latest);
  EXPECT_EQ("alice", node->latest->user_key);
  // The view hands out the store's own node rather than a copy, and the second read reuses the
  // view, so the count stays 1.
  EXPECT_EQ(node, core_->GetNodeDb()->Find<future::Account>("alice|0|CNY"));
  EXPECT_EQ(1u, alice->account_views.size());
}

// Each futures read of a securities account says what the account is and
// the call to use, though the store holds futures records under its key.
TEST_F(BaseAccountTest, ASecuritiesAccountRefusesEveryFuturesReadNamingTheCallToUse) {
  auto stock = std::make_shared<ZvJxStock>();
  stock->account_key = "alice-sim-securities";
  stock->api = core_;
  core_->Put("alice-sim-securities|0|CNY", Funds("alice-sim-securities"));
  PutOrder(Order("alice-sim-securities", "1"));
  PutTrade(Trade("alice-sim-securities", "t1"));
  PutPosition(Position("alice-sim-securities", "SHFE.cu2201"));
  // Wrapping the reads in lambdas delays each call until the loop runs it inside the try block.
  const struct {
    std::function<void()> read;
    const char* text;
  } cases[] = {
      {[&] { stock->GetAccount(0); }, "没有期货资金记录, 请用 _get_stock_account 查询其资金."},
      {[&] { stock->GetPosition("SHFE.cu2201", 0); }, "没有期货持仓记录, 请用 _get_stock_position 查询其持仓."},
      {[&] { stock->GetPositions(0); }, "没有期货持仓记录, 请用 _get_stock_position 查询其持仓."},
      {[&] { stock->GetOrder("1"); }, "没有期货委托记录, 请用 _get_stock_order 查询其委托."},
      {[&] { stock->GetOrders(0); }, "没有期货委托记录, 请用 _get_stock_order 查询其委托."},
      {[&] { stock->GetTrade("t1"); }, "没有期货成交记录, 请用 _get_stock_trade 查询其成交."},
      {[&] { stock->GetTrades(0); }, "没有期货成交记录, 请用 _get_stock_trade 查询其成交."},
  };
  for (const auto& c : cases) {
    try {
      c.read();
      // Reached only when the read returned instead of throwing.
      ADD_FAILURE() << "read: " << c.text;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string("账户 alice-sim-securities 是证券账户 (ZvJxStock), ") + c.text, e.what());
    }
  }
  // The refusal comes before the cache is touched, so no order, position or funds view is left
  // behind.
  EXPECT_TRUE(stock->order_views.empty() && stock->position_views.empty() && stock->account_views.empty());
}

TEST_F(BaseAccountTest, AMissingPositionIsMadeUpAndStored) {
  auto alice = Alice();
  auto instrument = std::make_shared<kplib::md::Instrument>();
  instrument->symbol = "SHFE.cu2201";
  // The instrument has to be in the store for the made-up position's link to resolve to a node.
  core_->Put("SHFE.cu2201", instrument);
  // Taken before the position exists, so the check further down shows a new record reaching a view
  // already handed out.
  const auto& positions = alice->GetPositions(0);

  const auto node = alice->GetPosition("SHFE.cu2201", 0);
  ASSERT_TRUE(node && node->latest);
  const future::Position& position = *node->latest;
  EXPECT_EQ("alice", position.user_key);
  EXPECT_EQ("alice", position.investor_id);
  EXPECT_EQ("SHFE", position.exchange_id);
  EXPECT_EQ("cu2201", position.instrument_id);
  EXPECT_EQ(0, position.unit_id);
  // NaN is unequal even to itself, hence isnan rather than an equality check.
  EXPECT_TRUE(std::isnan(position.last_price));
  EXPECT_EQ(0, position.long_a.volume_today + position.long_b.volume_his + position.short_a.volume_yd);
  EXPECT_EQ(future::Direction::SELL, position.short_b.direction);
  EXPECT_EQ(2, position.short_b.kind);
  EXPECT_EQ("SHFE.cu2201", position.instrument_link.key);
  EXPECT_EQ(core_->GetNodeDb()->Find<kplib::md::Instrument>("SHFE.cu2201"), position.instrument_link.node);

  EXPECT_EQ(node, core_->GetNodeDb()->Find<future::Position>("alice|0|SHFE.cu2201"));
  EXPECT_EQ(node, positions.at("SHFE.cu2201"));
  // A second call finds the stored node and does not make another position.
  EXPECT_EQ(node, alice->GetPosition("SHFE.cu2201", 0));
  EXPECT_EQ(1u, alice->position_views.count("alice|0|SHFE.cu2201"));
}

// A volume of 3 proves that the stored record came back, since a made-up one would hold 0. Bob's
// position in the same symbol must not be picked.
TEST_F(BaseAccountTest, AStoredPositionIsReturnedAsItIs) {
  auto alice = Alice();
  PutPosition(Position("bob", "SHFE.cu2201"));
  PutPosition(Position("alice", "SHFE.cu2201"));
  const auto node = alice->GetPosition("SHFE.cu2201", 0);
  EXPECT_EQ(node, core_->GetNodeDb()->Find<future::Position>("alice|0|SHFE.cu2201"));
  EXPECT_EQ(3, node->latest->long_a.volume_today);
}

// GeneratePosition splits like the Position helper, so "cu2201" becomes both exchange and
// instrument. No instrument is stored, so the link has no node, yet GetPosition still returns a
// record.
TEST_F(BaseAccountTest, APositionOfASymbolWithoutDotUsesItTwice) {
  auto alice = Alice();
  const auto position = alice->GeneratePosition("cu2201", 0);
  EXPECT_EQ("cu2201", position->exchange_id);
  EXPECT_EQ("cu2201", position->instrument_id);
  EXPECT_FALSE(position->instrument_link.node);
  const auto node = alice->GetPosition("cu2201", 0);
  ASSERT_TRUE(node && node->latest);
  EXPECT_EQ("cu2201", node->latest->instrument_id);
}

// GetOrder, GetTrade, GetStockOrder and GetStockPosition put the account key before the id, so
// bob's s2 is not found for alice. GetStockTrade uses its argument as the whole key: "st1" misses
// and "alice|st1" hits.
TEST_F(BaseAccountTest, DirectLookupsReadOneTableByKey) {
  auto alice = Alice();
  PutOrder(Order("alice", "1"));
  PutTrade(Trade("alice", "t1"));
  auto stock_order = std::make_shared<security::Order>();
  stock_order->user_key = "alice";
  stock_order->order_id = "s1";
  core_->Put("alice|s1", stock_order);
  core_->Put("bob|s2", std::make_shared<security::Order>());
  core_->Put("alice|st1", std::make_shared<security::Trade>());
  core_->Put("alice|SSE.600000", std::make_shared<security::Position>());
  core_->Put("alice|CNY", std::make_shared<security::Account>());

  EXPECT_TRUE(alice->GetOrder("1"));
  EXPECT_FALSE(alice->GetOrder("2"));
  EXPECT_TRUE(alice->GetTrade("t1"));
  EXPECT_FALSE(alice->GetTrade("t2"));
  EXPECT_TRUE(alice->GetStockOrder("s1"));
  EXPECT_FALSE(alice->GetStockOrder("s2"));
  EXPECT_FALSE(alice->GetStockTrade("st1"));
  EXPECT_TRUE(alice->GetStockTrade("alice|st1"));
  EXPECT_TRUE(alice->GetStockPosition("SSE.600000"));
  EXPECT_TRUE(alice->GetStockAccount());
  // The securities tables are the store's whole tables, every account's.
  EXPECT_EQ(2u, alice->GetStockOrders().size());
  // Equal addresses prove that this is the table itself and not a filtered copy.
  EXPECT_EQ(&core_->GetNodeDb()->Table<security::Trade>(), &alice->GetStockTrades());
  EXPECT_EQ(1u, alice->GetStockPositions().size());
}

}  // namespace
}  // namespace DaRar2
