/*
 * Checks the trading-unit database on its own and behind the broker. The first tests hand made-up
 * records to a store and read them back, in one case through a fresh store on the same file. The
 * later ones drive a BrokerHarness on such a file and look at its records, its funds or the rows
 * it left. Each test gets a directory of its own, so none sees another's rows.
 */
#include "core/broker/trade_unit_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "core/broker/broker_test_support.h"

namespace kplib::core {
namespace {

using future::Direction;
using future::Offset;
using testing::BrokerHarness;
using testing::kCu;
using testing::kM;

class TradeUnitStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests run side by side out of each other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("darar2-units-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "trade_unit.db").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The symbol must hold a dot: DCE.m2205 gives exchange DCE and instrument m2205. Only today's
  // long lots are set, so a long_today of 0 makes a position without lots.
  static future::Position MakePosition(const std::string& user_key, std::int32_t unit, const std::string& symbol,
                                       std::int32_t long_today) {
    future::Position p;
    p.user_key = user_key;
    p.unit_id = unit;
    const auto dot = symbol.find('.');
    p.exchange_id = symbol.substr(0, dot);
    p.instrument_id = symbol.substr(dot + 1);
    p.long_a.volume_today = long_today;
    p.long_a.open_price = 100;
    return p;
  }

  static future::Order MakeOrder(const std::string& user_key, std::int32_t unit, const std::string& order_id) {
    future::Order o;
    o.user_key = user_key;
    o.unit_id = unit;
    o.order_id = order_id;
    o.exchange_id = "DCE";
    o.instrument_id = "m2205";
    o.volume_orign = o.volume_left = 2;
    o.last_msg = "未成交";
    return o;
  }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(TradeUnitStoreTest, KeepsUnitsPerAccountAndDeletesOneUnitOrAll) {
  // Pasted into the SQL text, this key would end the string and drop the table. Bound as a value
  // it is just another account key, so its rows must come back like the plain key's.
  const std::string hostile = "x'); DROP TABLE unit_position; --";
  {
    TradeUnitStore store(path_);
    ASSERT_TRUE(store.enabled());
    for (const std::string& user : {std::string("alice"), hostile}) {
      for (std::int32_t unit : {0, 1, 2, 10}) {
        // Each unit gets one lot more than its number, which ties the 11 lots read back later to
        // unit 10.
        store.SavePosition(MakePosition(user, unit, "DCE.m2205", unit + 1));
        store.SaveOrder(MakeOrder(user, unit, "0000000" + std::to_string(unit)));
      }
    }
  }
  TradeUnitStore store(path_);  // the rows outlive the object that wrote them
  for (const std::string& user : {std::string("alice"), hostile}) {
    const auto positions = store.Positions(user);
    ASSERT_EQ(3u, positions.size()) << user;  // unit 0 is never written
    EXPECT_EQ(1, positions[0].unit_id);
    EXPECT_EQ(2, positions[1].unit_id);
    // Unit 10 comes after 2 because units sort as numbers; as text it would come before.
    EXPECT_EQ(10, positions[2].unit_id);
    EXPECT_EQ(11, positions[2].long_today);
    EXPECT_EQ("DCE.m2205", positions[2].symbol);
    EXPECT_EQ(3u, store.Orders(user).size()) << user;
  }

  store.DeleteTradingUnits(hostile, 2);
  EXPECT_EQ(2u, store.Positions(hostile).size());
  EXPECT_EQ(2u, store.Orders(hostile).size());
  EXPECT_EQ(3u, store.Positions("alice").size());

  store.DeleteTradingUnits("alice", 0);
  EXPECT_TRUE(store.Positions("alice").empty());
  EXPECT_TRUE(store.Orders("alice").empty());
  EXPECT_EQ(2u, store.Positions(hostile).size());
}

TEST_F(TradeUnitStoreTest, APositionWithoutLotsLeavesTheFile) {
  TradeUnitStore store(path_);
  store.SavePosition(MakePosition("alice", 3, "DCE.m2205", 2));
  // Same account, unit and symbol, now with no lots: the save must delete the row rather than
  // store zeros.
  store.SavePosition(MakePosition("alice", 3, "DCE.m2205", 0));
  EXPECT_TRUE(store.Positions("alice").empty());
}

TEST_F(TradeUnitStoreTest, WithoutAPathThereIsNoFileAndNothingHappens) {
  TradeUnitStore store("");
  EXPECT_FALSE(store.enabled());
  store.SavePosition(MakePosition("alice", 3, "DCE.m2205", 2));
  store.DeleteTradingUnits("alice", 0);
  EXPECT_TRUE(store.Positions("alice").empty());
}

TEST_F(TradeUnitStoreTest, AFileThatCannotBeOpenedNamesItsPath) {
  // SQLite creates a missing file but not a missing directory, so this open fails.
  const std::string bad = (dir_ / "missing" / "trade_unit.db").string();
  try {
    TradeUnitStore store(bad);
    FAIL() << "opened " << bad;
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find(bad)) << e.what();
  }
}

TEST_F(TradeUnitStoreTest, BrokerKeepsEachUnitsPositionsApartAndInTheFile) {
  BrokerHarness h(path_);
  h.Login("jx", 2, "Jx模拟");
  // This buy trades at once and gives unit 3 two lots, while the next one, for unit 5, stays open.
  const auto in3 = h.Order("jx", kM, Direction::BUY, Offset::OPEN, 2, 3001, future::OrderTimeCondition::INVALID,
                           future::OrderVolumeCondition::ANY, 3);
  h.Order("jx", kCu, Direction::BUY, Offset::OPEN, 1, 69990, future::OrderTimeCondition::INVALID,
          future::OrderVolumeCondition::ANY, 5);
  ASSERT_EQ(0, in3->error_code);
  EXPECT_EQ(3, h.OrderRecord("jx", in3->order_id)->unit_id);
  ASSERT_TRUE(h.Position("jx", kM, 3));
  EXPECT_EQ(2, h.Position("jx", kM, 3)->long_a.volume_today);
  EXPECT_EQ(3, h.Position("jx", kM, 3)->unit_id);
  EXPECT_FALSE(h.Position("jx", kM, 0));

  // Unit 5 holds nothing of m2205 to close.
  EXPECT_NE(0, h.Order("jx", kM, Direction::SELL, Offset::CLOSE, 1, 3000, future::OrderTimeCondition::INVALID,
                       future::OrderVolumeCondition::ANY, 5)
                   ->error_code);

  // A unit's funds record shows the account's funds under the unit's key.
  const auto whole = h.Funds("jx");
  const auto unit3 = h.Funds("jx", 3);
  ASSERT_TRUE(unit3);
  EXPECT_EQ(3, unit3->unit_id);
  EXPECT_EQ(whole->balance, unit3->balance);
  EXPECT_EQ(whole->available, h.Funds("jx", 5)->available);

  // The broker still has the file open, so this reads rows as they are committed, not after it has
  // closed.
  TradeUnitStore file(path_);
  const auto positions = file.Positions("jx");
  ASSERT_EQ(1u, positions.size());
  EXPECT_EQ(3, positions[0].unit_id);
  EXPECT_EQ(kM, positions[0].symbol);
  EXPECT_EQ(2, positions[0].long_today);
  const auto orders = file.Orders("jx");
  // The refused close is recorded too, next to the filled buy of unit 3 and the open buy of unit
  // 5. Rows sort by unit first, so the filled buy leads.
  ASSERT_EQ(3u, orders.size());
  EXPECT_EQ(3, orders[0].unit_id);
  EXPECT_EQ(static_cast<std::int32_t>(future::OrderStatus::FINISHED), orders[0].status);
  EXPECT_EQ(static_cast<std::int32_t>(future::OrderStatus::ALIVE), orders[1].status);

  h.broker->trade_unit_db().DeleteTradingUnits("jx", 5);
  // The delete went through the broker's own store; the other connection must see it on its next
  // query.
  EXPECT_TRUE(file.Orders("jx").size() == 1u && file.Orders("jx")[0].unit_id == 3);
}

TEST_F(TradeUnitStoreTest, WithAFileEveryUnitHasTheAccountsFundsFromTheLogin) {
  BrokerHarness with_file(path_);
  with_file.Login("jx", 2, "Jx模拟");
  const long login_at = with_file.context.FirstWrite<future::LoginContent>("jx");
  for (std::int32_t unit : {1, 42, 99}) {
    const auto funds = with_file.Funds("jx", unit);
    ASSERT_TRUE(funds) << unit;
    EXPECT_EQ(unit, funds->unit_id);
    EXPECT_EQ(10'000'000, funds->available);
    // The unit's funds must be written before the login record, so whoever reacts to the login
    // finds them there.
    EXPECT_LT(with_file.context.FirstWrite<future::Account>("jx|" + std::to_string(unit) + "|CNY"), login_at);
  }
  EXPECT_FALSE(with_file.Funds("jx", 100));

  // Kept current with the account's.
  auto deposit = std::make_shared<future::TransferMoney>();
  deposit->user_key = "jx";
  deposit->amount = 500;
  deposit->is_deposit = true;
  with_file.Run(deposit);
  EXPECT_EQ(with_file.Funds("jx")->balance, with_file.Funds("jx", 42)->balance);
  EXPECT_EQ(10'000'500, with_file.Funds("jx", 42)->balance);

  BrokerHarness without_file;
  without_file.Login("jx", 2, "Jx模拟");
  EXPECT_FALSE(without_file.Funds("jx", 1));
}

TEST_F(TradeUnitStoreTest, ALoginStartsTheAccountsUnitsAfresh) {
  {
    // This broker is gone before the next one opens the file, so what the later one finds comes
    // from the file alone.
    BrokerHarness earlier(path_);
    earlier.Login("jx", 2, "Jx模拟");
    earlier.Login("other", 2, "Jx模拟");
    earlier.Order("jx", kM, Direction::BUY, Offset::OPEN, 2, 3001, future::OrderTimeCondition::INVALID,
                  future::OrderVolumeCondition::ANY, 3);
    earlier.Order("other", kM, Direction::BUY, Offset::OPEN, 1, 3001, future::OrderTimeCondition::INVALID,
                  future::OrderVolumeCondition::ANY, 4);
  }
  BrokerHarness later(path_);
  // Only one account logs in again. Its old rows must go, while those of the other account stay.
  later.Login("jx", 2, "Jx模拟");
  TradeUnitStore file(path_);
  EXPECT_TRUE(file.Positions("jx").empty());
  EXPECT_EQ(1u, file.Positions("other").size());
}

}  // namespace
}  // namespace kplib::core
