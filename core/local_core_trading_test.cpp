/*
 * Sends logins, orders and cancels to a core and checks the records the simulated broker writes in
 * answer. Each test logs in first, then takes a quote, because order prices are derived from the
 * current bid and ask. Sync runs the core until a command is finished, after which the order,
 * position and account nodes can be read by their composed keys. Commands report failure in
 * error_code, while the order record carries the same outcome as a status and message.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/local_core_test_support.h"

namespace kplib::core {
namespace {

using future::Direction;
using future::Offset;
using future::OrderStatus;
using testing::kCopper;
using testing::kSoyMeal;

// Logins, orders and the broker's reactions to the market, through the
// core's step as the accounts and the engine drive it.
class LocalCoreTradingTest : public testing::LocalCoreTest {
 protected:
  // The assertion inside leaves only this helper: a refused login is reported as a fatal failure,
  // but the calling test goes on.
  void LogIn(const std::string& key) {
    const auto login = Sync(SimLogin(key));
    ASSERT_EQ(0, login->error_code) << login->error_msg;
  }

  // Subscribes only when the instrument has no quote yet, so repeated calls for a symbol do not
  // send another request.
  std::shared_ptr<const md::Instrument> QuoteOf(const std::string& symbol) {
    if (!Node<md::Instrument>(symbol) || !Node<md::Instrument>(symbol)->latest->quote_text.size()) {
      Sync(Quotes({symbol}));
    }
    return Node<md::Instrument>(symbol)->latest;
  }

  // Uses the order id held by the command, so it is meant for commands that have been sent. Gives
  // null when there is no such node.
  std::shared_ptr<const future::Order> OrderRecord(const std::string& key,
                                                   const std::shared_ptr<future::InsertOrder>& command) const {
    const auto node = Node<future::Order>(key + "|" + command->order_id);
    return node ? node->latest : nullptr;
  }

  // The middle part of the key is the unit, and 0 is the one whose records these tests trade on.
  std::shared_ptr<const future::Position> Position(const std::string& key, const std::string& symbol) const {
    const auto node = Node<future::Position>(key + "|0|" + symbol);
    return node ? node->latest : nullptr;
  }
};

TEST_F(LocalCoreTradingTest, SimLoginGivesTheFundsRecordThenTheLoginRecordWithBothFlags) {
  std::vector<std::string> applied;
  const auto funds = core->GetNodeDb()->CreateView<future::Account>();
  funds->AddUpdateCallback("order", [&](NodePtr<future::Account> node) {
    // Skips erased nodes and the funds of other units, which would add entries and spoil the order
    // compared below.
    if (node->latest && node->latest->unit_id == 0) applied.push_back("funds");
  });
  const auto logins = core->GetNodeDb()->CreateView<future::LoginContent>();
  logins->AddUpdateCallback("order", [&](NodePtr<future::LoginContent>) { applied.push_back("login"); });

  LogIn("sim");
  // Both callbacks push into one list, so this proves the order of the updates across two views:
  // anyone who sees the login can already find the funds.
  EXPECT_EQ((std::vector<std::string>{"funds", "login"}), applied);
  const auto login = Node<future::LoginContent>("sim");
  ASSERT_TRUE(login && login->snapshot);
  EXPECT_TRUE(login->snapshot->ready_flag_1);
  EXPECT_TRUE(login->snapshot->ready_flag_2);
  const auto account = Node<future::Account>("sim|0|CNY");
  ASSERT_TRUE(account && account->snapshot);
  EXPECT_EQ(10'000'000, account->snapshot->balance);
  // No trading-unit file: no unit has funds of its own.
  EXPECT_FALSE(Node<future::Account>("sim|1|CNY"));
}

TEST_F(LocalCoreTradingTest, WithATradingUnitFileEveryUnitHasFundsFromTheLogin) {
  // The process id keeps test processes running side by side out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("darar2-core-units-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Replaces the core that SetUp made without a file path.
  core = MakeCore((dir / "trade_unit.db").string());
  ASSERT_TRUE(core->GetTradeUnitDb());
  LogIn("sim");
  for (const char* key : {"sim|1|CNY", "sim|7|CNY", "sim|99|CNY"}) {
    const auto funds = Node<future::Account>(key);
    ASSERT_TRUE(funds && funds->snapshot) << key;
    EXPECT_EQ(10'000'000, funds->snapshot->available) << key;
  }
  core->GetTradeUnitDb()->DeleteTradingUnits("sim", 0);
  // The core goes before the directory does, so that it no longer holds the file. The reset in
  // TearDown then finds an empty pointer, which is harmless.
  core.reset();
  std::filesystem::remove_all(dir);
}

TEST_F(LocalCoreTradingTest, CrossingLimitOrderFillsAndTheNextTicksRevalueThePosition) {
  LogIn("sim");
  const auto quote = QuoteOf(kSoyMeal);
  // The order is for one lot, so one lot on offer is enough to fill it completely.
  ASSERT_GE(quote->ask_volume1, 1);
  // A buy at the ask price crosses at once and does not rest.
  const auto order = Sync(Order("sim", kSoyMeal, Direction::BUY, Offset::OPEN, 1, quote->ask_price1));
  ASSERT_EQ(0, order->error_code) << order->error_msg;
  const auto record = OrderRecord("sim", order);
  ASSERT_TRUE(record);
  EXPECT_EQ(OrderStatus::FINISHED, record->status);
  EXPECT_EQ(0, record->volume_left);
  ASSERT_TRUE(Position("sim", kSoyMeal));
  EXPECT_EQ(1, Position("sim", kSoyMeal)->long_a.volume_today);

  // The broker hears the ticks of the symbols it holds.
  for (int tick = 0; tick < 3; ++tick) {
    testing::LocalCoreTest::ClockToNextTick();
    core->RunOnce(0);
    // Instrument and position are compared after the same step: the revaluation may not lag a tick
    // behind the quote.
    EXPECT_EQ(Node<md::Instrument>(kSoyMeal)->latest->last_price, Position("sim", kSoyMeal)->last_price);
  }
}

TEST_F(LocalCoreTradingTest, NonCrossingLimitOrderRestsAndIsCancelled) {
  LogIn("sim");
  const auto quote = QuoteOf(kCopper);
  // Ten price ticks under the bid a buy cannot match, and the check below makes sure the price is
  // still above the lower limit.
  const double price = quote->bid_price1 - 10 * quote->price_tick;
  ASSERT_GT(price, quote->lower_limit);
  const auto order = Sync(Order("sim", kCopper, Direction::BUY, Offset::OPEN, 1, price));
  ASSERT_EQ(0, order->error_code) << order->error_msg;
  EXPECT_EQ(OrderStatus::ALIVE, OrderRecord("sim", order)->status);
  // A resting order ties up margin, which the cancel must release in full.
  EXPECT_GT(Node<future::Account>("sim|0|CNY")->latest->frozen_margin, 0);

  auto cancel = std::make_shared<future::CancelOrder>();
  cancel->user_key = "sim";
  cancel->order_id = order->order_id;
  Sync(cancel);
  EXPECT_EQ(0, cancel->error_code) << cancel->error_msg;
  const auto node = Node<future::Order>("sim|" + order->order_id);
  EXPECT_EQ(OrderStatus::FINISHED, node->snapshot->status);
  // The previous snapshot is still alive, so the cancel took effect in the last step that Sync
  // ran.
  EXPECT_EQ(OrderStatus::ALIVE, node->prev_snapshot->status);
  EXPECT_EQ(0, Node<future::Account>("sim|0|CNY")->snapshot->frozen_margin);
}

TEST_F(LocalCoreTradingTest, ClosingMoreThanThePositionAndCloseTodayOutsideShfeAndIneAreRefused) {
  LogIn("sim");
  const auto quote = QuoteOf(kSoyMeal);
  Sync(Order("sim", kSoyMeal, Direction::BUY, Offset::OPEN, 1, quote->ask_price1));

  struct Case {
    const char* what;
    Offset offset;
    std::int32_t volume;
  };
  // One lot is held. The first case fails on volume, 2 against 1; the second asks for a volume
  // that is held, so only its offset can be the reason for the refusal.
  for (const Case& c : {Case{"more than held", Offset::CLOSE, 2}, Case{"close today on DCE", Offset::CLOSETODAY, 1}}) {
    const auto order = Sync(Order("sim", kSoyMeal, Direction::SELL, c.offset, c.volume, quote->bid_price1));
    EXPECT_NE(0, order->error_code) << c.what;
    const auto record = OrderRecord("sim", order);
    // A refused order still leaves a record, finished and with the command's error text, so users
    // of the records learn of it too.
    ASSERT_TRUE(record) << c.what;
    EXPECT_EQ(OrderStatus::FINISHED, record->status) << c.what;
    EXPECT_EQ(order->error_msg, record->last_msg) << c.what;
  }
  // Neither refusal may have touched the holding.
  EXPECT_EQ(1, Position("sim", kSoyMeal)->long_a.volume_today);
}

}  // namespace
}  // namespace kplib::core
