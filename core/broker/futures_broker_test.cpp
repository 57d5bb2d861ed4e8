/*
 * Drives the broker through a test harness that holds a simulated market and a context recording
 * writes in order. A command is built, run to its end, and then judged by its error code and by
 * the records it left, such as funds, positions, rates and notices. Nearly every test first logs
 * in the account "sim", since orders and transfers are refused without it. Expected amounts are
 * worked out by hand from the opening 10,000,000, the harness's quotes and the rates a test sets,
 * so changing one of those shifts the figures after it.
 */
#include "core/broker/futures_broker.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/broker/broker_test_support.h"
#include "core/broker/broker_texts.h"

namespace kplib::core {
namespace {

using future::Direction;
using future::Offset;
using testing::BrokerHarness;
using testing::kCu;
using testing::kM;

TEST(FuturesBrokerLoginTest, SimulatedKindsLogInAndLiveKindsAreRefusedNamingTheirAddress) {
  // One login attempt and its expected outcome. `named` is text the refusal must contain; `kind`
  // only labels failure output and is not sent to the broker.
  struct Case {
    const char* kind;
    std::int32_t backend;
    const char* broker_id;
    const char* td_url;
    const char* front;
    bool accepted;
    const char* named;
  };
  // The last row shares backend 3 with the first and differs in broker_id, so the backend alone
  // does not make an account local. It gives neither td_url nor front, hence the placeholder text
  // for the address.
  const Case kCases[] = {
      {"ZvSim", 3, "ZvSim", "", "", true, ""},
      {"ZvJx", 2, "Jx模拟", "wss://sim.example/trade", "", true, ""},
      {"ZvAccount", 2, "ABroker", "tcp://10.0.0.1:41205", "", false, "tcp://10.0.0.1:41205"},
      {"ZvCtp", 0, "9999", "", "tcp://180.168.146.187:10130", false, "tcp://180.168.146.187:10130"},
      {"ZvRohon", 4, "RohonDemo", "", "tcp://rohon.example:4600", false, "tcp://rohon.example:4600"},
      {"ZvSim kind with another broker", 3, "Elsewhere", "", "", false, "(未指定地址)"},
  };
  for (const auto& c : kCases) {
    // A new harness per case, because the cases share the key "acc": records left by an accepted
    // login would break the checks that a refused one writes none.
    BrokerHarness h;
    auto login = std::make_shared<future::ReqLogin>();
    login->user_key = login->user_name = "acc";
    login->backend = c.backend;
    login->broker_id = c.broker_id;
    login->td_url = c.td_url;
    if (*c.front != '\0') login->front_addresses.push_back(c.front);
    // Execute returns true for a refused login as well: the return value says only that the code
    // is served, while the outcome is in error_code.
    ASSERT_TRUE(h.broker->Execute(*login));
    EXPECT_EQ(2, login->status) << c.kind;
    const auto ready = h.context.Get<future::LoginContent>("acc");
    if (c.accepted) {
      EXPECT_EQ(0, login->error_code) << c.kind;
      ASSERT_TRUE(ready) << c.kind;
      EXPECT_TRUE(ready->ready_flag_1 && ready->ready_flag_2) << c.kind;
    } else {
      EXPECT_NE(0, login->error_code) << c.kind;
      EXPECT_NE(std::string::npos, login->error_msg.find(c.named)) << c.kind << ": " << login->error_msg;
      EXPECT_FALSE(ready) << c.kind;
      EXPECT_FALSE(h.Funds("acc")) << c.kind;
    }
  }
}

TEST(FuturesBrokerLoginTest, FundsRecordComesBeforeTheLoginRecordAndStartsAtTenMillion) {
  BrokerHarness h;
  h.Login("sim");
  const long funds_at = h.context.FirstWrite<future::Account>("sim|0|CNY");
  const long login_at = h.context.FirstWrite<future::LoginContent>("sim");
  ASSERT_GE(funds_at, 0);
  ASSERT_GE(login_at, 0);
  // Whoever reacts to the login record can then read the funds at once.
  EXPECT_LT(funds_at, login_at);

  const auto funds = h.Funds("sim");
  EXPECT_EQ("sim", funds->user_key);
  EXPECT_EQ("CNY", funds->currency);
  EXPECT_EQ(10'000'000, funds->pre_balance);
  EXPECT_EQ(10'000'000, funds->balance);
  EXPECT_EQ(10'000'000, funds->available);
  EXPECT_EQ(0, funds->risk_ratio);
  ASSERT_EQ(1u, h.context.All<future::Notice>().size());
  EXPECT_EQ("已登录本地模拟交易.", h.context.All<future::Notice>()[0]->content);
}

TEST(FuturesBrokerLoginTest, CommandsOfAnAccountThatNeverLoggedInAreRefused) {
  BrokerHarness h;
  auto transfer = std::make_shared<future::TransferMoney>();
  transfer->user_key = "ghost";
  transfer->amount = 1;
  h.Run(transfer);
  EXPECT_EQ(texts::NotLoggedIn("ghost"), transfer->error_msg);

  const auto order = h.Order("ghost", kCu, Direction::BUY, Offset::OPEN, 1, 70010);
  EXPECT_NE(0, order->error_code);
  // An order refused this early gets neither an id nor a record, so error_code is the only trace
  // of it.
  EXPECT_TRUE(order->order_id.empty());
  EXPECT_TRUE(h.context.All<future::Order>().empty());
}

TEST(FuturesBrokerLoginTest, CommandsOutsideTheFuturesSetAreLeftUntouched) {
  BrokerHarness h;
  auto quotes = std::make_shared<md::SubscribeQuote>();
  EXPECT_FALSE(h.broker->Execute(*quotes));
  EXPECT_EQ(0, quotes->status);
  EXPECT_FALSE(FuturesBroker::Serves(10002));
}

TEST(FuturesBrokerFundsTest, TransfersMoveMoneyAndWithdrawalsStopAtAvailable) {
  BrokerHarness h;
  h.Login("sim");
  auto deposit = std::make_shared<future::TransferMoney>();
  deposit->user_key = "sim";
  deposit->amount = 10'000'000;
  deposit->is_deposit = true;
  h.Run(deposit);
  EXPECT_EQ(0, deposit->error_code);
  EXPECT_EQ(20'000'000, h.Funds("sim")->balance);
  EXPECT_EQ(10'000'000, h.Funds("sim")->deposit);

  auto too_much = std::make_shared<future::TransferMoney>();
  too_much->user_key = "sim";
  // One more than the balance. Nothing is held or frozen here, so available equals the balance of
  // 20,000,000. Leaving is_deposit unset makes the transfer a withdrawal.
  too_much->amount = 20'000'001;
  h.Run(too_much);
  EXPECT_NE(0, too_much->error_code);
  EXPECT_EQ(20'000'000, h.Funds("sim")->balance);

  auto all = std::make_shared<future::TransferMoney>();
  all->user_key = "sim";
  // Exactly the available amount, the upper edge of what may be withdrawn.
  all->amount = 20'000'000;
  h.Run(all);
  EXPECT_EQ(0, all->error_code);
  EXPECT_EQ(0, h.Funds("sim")->balance);
  EXPECT_EQ(0, h.Funds("sim")->available);

  auto nan = std::make_shared<future::TransferMoney>();
  nan->user_key = "sim";
  // NaN compares false with any number, so a range check written as a plain comparison would let
  // it through into the balance.
  nan->amount = NAN;
  nan->is_deposit = true;
  h.Run(nan);
  EXPECT_NE(0, nan->error_code);
}

TEST(FuturesBrokerFundsTest, PositionsAreRewrittenOnlyWhenTheyChange) {
  BrokerHarness h;
  h.Login("sim");
  const std::string key = std::string("sim|0|") + kCu;
  // Counts the writes recorded up to the moment of the call, so a rewrite with identical content
  // still shows up, which comparing the records would miss.
  const auto writes_of_position = [&] {
    long n = 0;
    for (const auto& [type, written] : h.context.writes) n += type == kTypePosition<future::Position> && written == key;
    return n;
  };
  h.Order("sim", kCu, Direction::BUY, Offset::OPEN, 1);
  ASSERT_EQ(1, h.Position("sim", kCu)->long_a.volume_today);
  const long after_fill = writes_of_position();

  h.Quote(kCu, 70000, 70010);  // the same last price
  EXPECT_EQ(after_fill, writes_of_position());
  // The last price lies midway between bid and ask: 70020 and 70030 give 70025, up from 70005, so
  // exactly one write is due.
  h.Quote(kCu, 70020, 70030);
  EXPECT_EQ(after_fill + 1, writes_of_position());
  EXPECT_EQ(70025, h.Position("sim", kCu)->last_price);

  // The first close rolls today's lot into history; a second one with no
  // price between finds nothing to change.
  h.NextTradingDay();
  EXPECT_EQ(1, h.Position("sim", kCu)->long_a.volume_his);
  const long after_roll = writes_of_position();
  EXPECT_GT(after_roll, after_fill + 1);
  h.NextTradingDay();
  EXPECT_EQ(after_roll, writes_of_position());
}

TEST(FuturesBrokerFundsTest, SettlementConfirmationSucceedsForALoggedInAccount) {
  BrokerHarness h;
  h.Login("sim");
  auto confirm = std::make_shared<future::ConfirmSettlementInfo>();
  confirm->user_key = "sim";
  h.Run(confirm);
  EXPECT_EQ(0, confirm->error_code);
}

// Logs in "sim" before each test. GoogleTest builds a new fixture object per test, so rates set in
// one do not reach the next.
class FuturesBrokerRateTest : public ::testing::Test {
 protected:
  void SetUp() override { h.Login("sim"); }

  // Expects success, so a setting that should be refused has to be sent without this helper. NaN
  // is accepted and clears the setting.
  void SetMargin(const std::string& symbol, double margin) {
    auto command = std::make_shared<future::SetMarginRate>();
    command->user_key = "sim";
    command->symbol = symbol;
    command->margin = margin;
    h.Run(command);
    EXPECT_EQ(0, command->error_code) << command->error_msg;
  }

  // The amounts are per lot, in the order open, close, close today; a NaN entry leaves the stored
  // one as it was.
  void SetCommissions(const std::string& symbol, std::vector<double> commissions) {
    auto command = std::make_shared<future::SetCommissionRate>();
    command->user_key = "sim";
    command->symbol = symbol;
    command->commissions = std::move(commissions);
    h.Run(command);
    EXPECT_EQ(0, command->error_code) << command->error_msg;
  }

  // Rate records are keyed by the bare instrument id, while the setting commands take the symbol.
  // Null when no rate was written.
  std::shared_ptr<const future::Rate> Rate(const std::string& instrument_id) const {
    return h.context.Get<future::Rate>("sim|" + instrument_id);
  }

  BrokerHarness h;
};

TEST_F(FuturesBrokerRateTest, MarginSettingIsWrittenBeforeFinishingAndAppliesToPositions) {
  h.Order("sim", kCu, Direction::BUY, Offset::OPEN, 2, 70010);
  EXPECT_EQ(20000, h.Funds("sim")->margin);

  // No quote or order follows, so the setting itself must revalue the open position: 2 lots x
  // 12,000 = 24,000.
  SetMargin(kCu, 12000);
  ASSERT_TRUE(Rate("cu2201"));
  ASSERT_EQ(1u, Rate("cu2201")->margin_rates.size());
  EXPECT_EQ(12000, Rate("cu2201")->margin_rates[0].first);
  EXPECT_EQ(24000, h.Funds("sim")->margin);
  EXPECT_EQ(24000, h.Position("sim", kCu)->long_a.margin);

  SetMargin(kCu, NAN);  // not set: back to the instrument's own margin
  EXPECT_EQ(20000, h.Funds("sim")->margin);
}

TEST_F(FuturesBrokerRateTest, CommissionSettingsKeepEntriesThatAreNotGiven) {
  SetCommissions(kCu, {7, 7, 7});
  // Only the open entry is given, so {7, 7, 7} becomes {3, 7, 7}.
  SetCommissions(kCu, {3, NAN, NAN});
  const auto rate = Rate("cu2201");
  ASSERT_EQ(3u, rate->commission_rates.size());
  EXPECT_EQ(3, rate->commission_rates[0].first);
  EXPECT_EQ(7, rate->commission_rates[1].first);
  EXPECT_EQ(7, rate->commission_rates[2].first);
}

TEST_F(FuturesBrokerRateTest, CommissionIsChargedByOffset) {
  SetCommissions(kCu, {1, 2, 4});
  SetCommissions(kM, {10, 20, 40});
  h.Order("sim", kCu, Direction::BUY, Offset::OPEN, 3, 70010);
  EXPECT_EQ(3, h.Funds("sim")->commission);
  // Closes one of the three lots opened today: 3 x 1 to open plus 1 x 4 to close today makes 7.
  h.Order("sim", kCu, Direction::SELL, Offset::CLOSETODAY, 1, 70000);
  EXPECT_EQ(3 + 4, h.Funds("sim")->commission);
  h.NextTradingDay();
  h.Order("sim", kCu, Direction::SELL, Offset::CLOSE, 2, 70000);
  // The new day starts its commission from zero, and the two lots left are now history, so each
  // pays the close rate of 2.
  EXPECT_EQ(2 * 2, h.Funds("sim")->commission);

  // Elsewhere CLOSE may close today's lots; those pay the close-today rate.
  h.Order("sim", kM, Direction::SELL, Offset::OPEN, 1, 3000);
  h.Order("sim", kM, Direction::BUY, Offset::CLOSE, 1, 3001);
  // The running 4 of the day, plus 10 to open and 40 to close the same lot today; the plain close
  // rate of 20 is not used.
  EXPECT_EQ(4 + 10 + 40, h.Funds("sim")->commission);
}

TEST_F(FuturesBrokerRateTest, NegativeOrInfiniteSettingsAreRefusedAndChangeNothing) {
  // NaN is absent because it means "not given" and is accepted.
  const double kBad[] = {-1.0, INFINITY};
  for (double bad : kBad) {
    auto margin = std::make_shared<future::SetMarginRate>();
    margin->user_key = "sim";
    margin->symbol = kCu;
    margin->margin = bad;
    h.Run(margin);
    EXPECT_NE(0, margin->error_code);
    auto commission = std::make_shared<future::SetCommissionRate>();
    commission->user_key = "sim";
    commission->symbol = kCu;
    // The bad value sits between two entries that are not given, so checking the first entry alone
    // would miss it.
    commission->commissions = {NAN, bad, NAN};
    h.Run(commission);
    EXPECT_NE(0, commission->error_code);
  }
  EXPECT_FALSE(Rate("cu2201"));
}

TEST_F(FuturesBrokerRateTest, MarginRateQueryWritesTheRatesUnderUserKeyAndInstrument) {
  h.market.Quote(kCu, 70000, 70010);
  auto query = std::make_shared<future::QueryMarginRate>();
  query->user_key = "sim";
  query->exchange_id = "SHFE";
  query->instrument_id = "cu2201";
  h.Run(query);
  ASSERT_EQ(0, query->error_code) << query->error_msg;
  const auto rate = Rate("cu2201");
  ASSERT_TRUE(rate);
  // The query writes ratios of contract value in `second`, here 10000 / 350025, about 0.02857,
  // whereas a margin set by command is an amount per lot in `first`.
  ASSERT_EQ(2u, rate->margin_rates.size());
  // 10000 per contract on 5 t at 70005.
  EXPECT_NEAR(10000.0 / (70005 * 5), rate->margin_rates[0].second, 1e-12);
  EXPECT_NEAR(10000.0 / (70005 * 5), rate->margin_rates[1].second, 1e-12);
  // NaN is unequal even to itself, so an equality check could not test this.
  EXPECT_TRUE(std::isnan(rate->margin_rates[0].first));

  auto unknown = std::make_shared<future::QueryMarginRate>();
  unknown->user_key = "sim";
  unknown->exchange_id = "SHFE";
  unknown->instrument_id = "zz9999";
  h.Run(unknown);
  EXPECT_EQ(texts::UnknownInstrument("SHFE.zz9999"), unknown->error_msg);
}

}  // namespace
}  // namespace kplib::core
