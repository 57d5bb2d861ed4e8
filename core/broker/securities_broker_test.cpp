/*
 * Checks the fee and cents arithmetic directly, and the securities simulator through a harness
 * that holds a fake context, a fake market and one logged-in account. A test sends a command
 * through Run, moves the market with Quote or the clock with NextTradingDay, then reads back the
 * records the simulator wrote to the context. Expected money is worked out by hand or summed in
 * whole cents, so figures are mostly compared for exact equality. The last test trades at random
 * and rebuilds cash, shares and fees from the stored trades after each step.
 */
#include "core/broker/securities_broker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/broker/broker_test_support.h"
#include "core/broker/stock_fees.h"

namespace kplib::core {
namespace {

using security::Direction;
using security::OrderStatus;

// Serves as user key and as the first part of the store keys the helpers read, such as this key
// followed by "|CNY" for the funds.
constexpr const char* kKey = "frank-sim-securities";
constexpr const char* kBank = "SSE.600000";  // limits 9.00 to 11.00, quoted 9.99 / 10.00, last 9.99
constexpr double kCash = 10'000'000;

// A securities simulator on a fake context and market, one account logged in.
struct StockHarness {
  // The market is filled and quoted before the login, so a test can trade from its first line. The
  // future is there to show that a symbol the market knows is still refused when it is not a
  // stock. The login is checked with EXPECT because gtest's fatal ASSERT cannot be used in a
  // constructor.
  StockHarness() {
    market.AddStock(kBank, 9.00, 11.00);
    market.Add({"SHFE.cu2201", 5, 10000, 5, 60000, 80000});
    market.Quote(kBank, 9.99, 10.00, 10000, 10000, 9.99);
    market.Quote("SHFE.cu2201", 70000, 70010);
    broker = std::make_unique<SecuritiesBroker>(context, market.Source());
    EXPECT_EQ(0, Login(kKey)->error_code);
  }

  // Relies on Execute finishing a command before it returns: status is 2 for a refusal as well as
  // for a success. The error code is left to the caller, so the same helper serves tests that
  // expect a refusal.
  template <class C>
  std::shared_ptr<C> Run(std::shared_ptr<C> command) {
    EXPECT_TRUE(broker->Execute(*command));
    EXPECT_EQ(2, command->status);
    return command;
  }

  // The default arguments make a login the simulator accepts; tests of refused logins change them.
  std::shared_ptr<security::ReqLogin> Login(const std::string& key, std::int32_t backend = 1,
                                            const std::string& broker_id = "Jx股票模拟",
                                            const std::string& td_url = "wss://securities.example/trade") {
    auto login = std::make_shared<security::ReqLogin>();
    login->user_key = login->user_name = login->password = key;
    login->backend = backend;
    login->broker_id = broker_id;
    login->td_url = td_url;
    return Run(login);
  }

  // A limit order with a price, a market order without.
  std::shared_ptr<security::InsertOrder> Order(Direction direction, std::int32_t volume, double price = NAN,
                                               const std::string& symbol = kBank, const std::string& key = kKey) {
    auto order = std::make_shared<security::InsertOrder>();
    order->user_key = key;
    // The symbol must contain a dot. Without one, npos + 1 wraps to 0 and both exchange and
    // instrument would become the whole string.
    const auto dot = symbol.find('.');
    order->exchange_id = symbol.substr(0, dot);
    order->instrument_id = symbol.substr(dot + 1);
    order->direction = direction;
    // NaN stands for "no price" because no real limit can equal it; a 0 would hide a mistaken
    // price. It stays in limit_price for a market order.
    order->price_type = std::isnan(price) ? security::PriceType::ANY : security::PriceType::LIMIT;
    order->limit_price = price;
    order->volume = volume;
    return Run(order);
  }

  // Acts for the harness's own account only. A refused cancel also comes back finished, with its
  // reason in error_msg.
  std::shared_ptr<security::CancelOrder> Cancel(const std::string& order_id) {
    auto cancel = std::make_shared<security::CancelOrder>();
    cancel->user_key = kKey;
    cancel->order_id = order_id;
    return Run(cancel);
  }

  // Last traded at the bid: a stock's prices lie on the cent tick.
  void Quote(double bid, double ask, std::int32_t bid_volume = 10000, std::int32_t ask_volume = 10000) {
    // The market must change first: OnQuote is given only the symbol, so the simulator has to
    // fetch the new prices from its quote source.
    market.Quote(kBank, bid, ask, bid_volume, ask_volume, bid);
    broker->OnQuote(kBank);
  }

  // Settling depends on the clock crossing 18:00 at UTC+8 into another trading day. Friday 19:00
  // and Saturday 19:00 both belong to Monday, so a single call there would settle nothing. The LL
  // keeps the product in 64 bits, as a day in nanoseconds does not fit in 32.
  void NextTradingDay() {
    context.now += 24LL * 3600 * 1'000'000'000;
    broker->SettleIfNewDay();
  }

  std::shared_ptr<const security::Account> Funds() const { return context.Get<security::Account>(std::string(kKey) + "|CNY"); }
  // Empty until the account has a position record in the stock, so callers that may run before the
  // first buy must test it.
  std::shared_ptr<const security::Position> Position() const {
    return context.Get<security::Position>(std::string(kKey) + "|" + kBank);
  }
  std::shared_ptr<const security::Order> OrderRecord(const std::string& order_id) const {
    return context.Get<security::Order>(std::string(kKey) + "|" + order_id);
  }

  // Members are destroyed in reverse order, so the broker, declared last, goes before the context
  // it keeps a reference to. Keep it last.
  testing::FakeContext context;
  testing::FakeMarket market;
  std::unique_ptr<SecuritiesBroker> broker;
};

// The funds' cash, summed exactly.
Cents Cash(const security::Account& f) {
  // Frozen money is left out: a resting buy lowers available, not cash. Each field is turned into
  // cents before the sum, so no binary rounding builds up.
  return ToCents(f.available_his) + ToCents(f.deposit) - ToCents(f.withdraw) + ToCents(f.sell_balance_today) -
         ToCents(f.sell_fee_today) - ToCents(f.buy_balance_today) - ToCents(f.buy_fee_today);
}

TEST(StockFeeTest, CommissionOnBothSidesWithItsMinimumAndStampDutyOnSellsRoundedHalfUp) {
  struct Case {
    Cents amount;
    bool sell;
    Cents fee;
  };
  // Amounts and fees are in cents. The commission is 0.025 % with a minimum of 500, which applies
  // up to an amount of 2,000,000. Commission and duty are each rounded before they are added:
  // 12,345,678 gives 3,086.42 and 12,345.68, so 3,086 + 12,346 = 15,432.
  const Case kCases[] = {
      {1'000'000, false, 500},     // 2.50 of commission: the minimum applies
      {10'000'000, false, 2'500},
      {10'000'000, true, 12'500},  // 25.00 + 100.00 of stamp duty
      {999'000, true, 1'499},      // 5.00 + 9.99
      {1'234'567, false, 500},
      {12'345'678, true, 15'432},  // 30.86 + 123.46
      {2'586'000, false, 647},     // 6.465 of commission: half a cent goes up
      {2'585'999, false, 646},     // 6.4649975
      {103'500, true, 604},        // 5.00 + 1.035 of stamp duty, half a cent up
      {103'499, true, 603},        // 5.00 + 1.03499
      {2'002'000, false, 501},     // 5.005: just over the minimum, half a cent up
  };
  // The duty depends on the trade's date, so the cases above need a moment when it was still 0.1
  // %.
  const std::int64_t before_halving = StringToEpochNano("2022-01-05", "10:00:00", 8, 0);
  for (const Case& c : kCases) {
    EXPECT_EQ(c.fee, StockFee(c.amount, c.sell, before_halving)) << c.amount << " " << c.sell;
  }
}

// The duty is that of the trade's date at UTC+8: 0.1 % up to 2023-08-27,
// 0.05 % from 2023-08-28, whatever the date is in UTC.
TEST(StockFeeTest, StampDutyIsThatOfTheTradesDateAtUtc8) {
  struct Case {
    const char* date;
    const char* time;
    Cents amount;
    Cents duty;
  };
  // The row at midnight is the one that tells the time zones apart: taken by its UTC date, the
  // trade would still pay 10,000 instead of 5,000.
  const Case kCases[] = {
      {"2016-01-04", "09:30:00", 10'000'000, 10'000},
      {"2023-08-25", "14:59:59", 10'000'000, 10'000},
      {"2023-08-27", "23:59:59", 10'000'000, 10'000},
      {"2023-08-28", "00:00:00", 10'000'000, 5'000},  // 2023-08-27 16:00 in UTC
      {"2023-08-28", "09:30:00", 10'000'000, 5'000},
      {"2026-12-18", "10:00:00", 10'000'000, 5'000},
      {"2023-08-25", "10:00:00", 103'500, 104},  // 103.5 cents: half a cent up
      {"2023-08-28", "10:00:00", 103'500, 52},   // 51.75 cents
      {"2023-08-28", "10:00:00", 103'000, 52},   // 51.5 cents: half a cent up
  };
  for (const Case& c : kCases) {
    const std::int64_t at = StringToEpochNano(c.date, c.time, 8, 0);
    EXPECT_EQ(c.duty, StampDuty(c.amount, at)) << c.date << " " << c.time;
    // Ties the parts to the whole: a sell pays commission plus the duty of its date, a buy pays
    // the commission alone on either side of the change.
    EXPECT_EQ(StockCommission(c.amount) + c.duty, StockFee(c.amount, true, at)) << c.date << " " << c.time;
    EXPECT_EQ(StockCommission(c.amount), StockFee(c.amount, false, at)) << c.date << " " << c.time;
  }
}

TEST(CentsTest, MoneyFieldsHoldTheDoubleNearestTheirDecimal) {
  double field = 0;
  for (int i = 0; i < 10; ++i) AddCents(field, 862 * 100);  // ten buys of 100 at 8.62
  EXPECT_EQ(8'620.0, field);                                 // not 8619.999999999998
  // Decimals such as 8.62 have no exact binary form, so the conversion must go to the nearest
  // cent, for negative amounts too. Cutting off a product that falls just below 862 would lose a
  // cent.
  EXPECT_EQ(-29'974, ToCents(-299.74));
  EXPECT_EQ(-299.74, FromCents(-29'974));
  EXPECT_EQ(862, ToCents(8.62));
  // The result is the first argument times the second, divided by the third, so 5 x 1 / 2 = 2.5
  // becomes 3.
  EXPECT_EQ(3, ShareHalfUp(5, 1, 2));   // 2.5 up
  EXPECT_EQ(2, ShareHalfUp(7, 1, 3));   // 2.33 down
  EXPECT_EQ(667, ShareHalfUp(1'000, 2, 3));
  // The product here is about 9.2e27, far beyond 64 bits, while the result fits. A plain 64-bit
  // multiplication would overflow.
  EXPECT_EQ(4'611'686'018'427'387'904, ShareHalfUp(4'611'686'018'427'387'904, 2'000'000'000, 2'000'000'000));
}

TEST(SecuritiesBrokerTest, OnlyTheSimulatedSecuritiesServiceLogsInWithTheCashBeforeTheLoginState) {
  StockHarness h;
  // Compares when each record was first written: whoever sees the login state must find the funds
  // already there.
  EXPECT_LT(h.context.FirstWrite<security::Account>(std::string(kKey) + "|CNY"),
            h.context.FirstWrite<security::LoginContent>(kKey));
  const auto funds = h.Funds();
  ASSERT_TRUE(funds);
  EXPECT_EQ(kCash, funds->available);
  EXPECT_EQ(kCash, funds->asset);
  // The opening asset is set at the first login, which gives profit_rate_today a base other than 0
  // on the first day.
  EXPECT_EQ(kCash, funds->asset_his);
  EXPECT_EQ("CNY", funds->currency);
  const auto ready = h.context.Get<security::LoginContent>(kKey);
  ASSERT_TRUE(ready);
  EXPECT_TRUE(ready->ready_flag_1 && ready->ready_flag_2);

  const auto live = h.Login("broker-user", 0, "9999", "tcp://10.0.0.1:7001");
  EXPECT_NE(std::string::npos, live->error_msg.find("tcp://10.0.0.1:7001")) << live->error_msg;
  // Here the backend and trade address are the accepted ones, so the broker id has to be enough
  // for the refusal.
  EXPECT_NE(0, h.Login("other", 1, "Jx模拟")->error_code);
  EXPECT_FALSE(h.context.Get<security::LoginContent>("broker-user"));
  EXPECT_FALSE(h.context.Get<security::Account>("other|CNY"));
}

TEST(SecuritiesBrokerTest, ABuyFillsAtTheAskAndCostsItsAmountAndFeeOnce) {
  StockHarness h;
  // The limit lies above the ask of 10.00 and the ask volume covers 1,000 shares, so the order
  // fills at once and in full.
  const auto buy = h.Order(Direction::BUY, 1000, 10.05);
  ASSERT_EQ(0, buy->error_code) << buy->error_msg;
  const auto order = h.OrderRecord(buy->order_id);
  ASSERT_TRUE(order);
  EXPECT_EQ(OrderStatus::FINISHED, order->status);
  EXPECT_EQ(0, order->volume_left);
  EXPECT_EQ("全部成交", order->status_msg);

  // Trades are found under their trade id.
  const auto trade = h.context.Get<security::Trade>("00000001");
  ASSERT_TRUE(trade);
  EXPECT_EQ(buy->order_id, trade->order_id);
  EXPECT_EQ("00000001", trade->exchange_trade_id);
  EXPECT_EQ(std::string(kKey) + "|00000001", trade->trade_id);
  EXPECT_EQ(10.00, trade->price);  // the ask, better than the limit
  EXPECT_EQ(1000, trade->volume);
  // 0.025 % of 10,000 is 2.50, so the minimum of 5.00 applies.
  EXPECT_EQ(5.00, trade->fee);

  const auto position = h.Position();
  ASSERT_TRUE(position);
  EXPECT_EQ(1000, position->volume);
  EXPECT_EQ(0, position->volume_his);
  EXPECT_EQ(1000, position->buy_volume_today);
  EXPECT_EQ(10'005, position->cost);
  EXPECT_EQ(9'990, position->market_value);  // at the last price 9.99
  EXPECT_EQ(-15, position->hold_profit);
  // 9,990 of market value, less 0 at the opening, 10,000 of buys and 5 of fees. With no sale today
  // it equals hold_profit.
  EXPECT_EQ(-15, position->profit_today);

  const auto funds = h.Funds();
  EXPECT_EQ(10'000, funds->buy_balance_today);
  EXPECT_EQ(5, funds->buy_fee_today);
  EXPECT_EQ(kCash - 10'005, funds->available);
  EXPECT_EQ(kCash - 10'005 + 9'990, funds->asset);
  EXPECT_EQ(FromCents(Cash(*funds) + ToCents(funds->market_value)), funds->asset);
  EXPECT_EQ(-15, funds->profit_today);
}

TEST(SecuritiesBrokerTest, SharesBoughtTodaySellFromTheNextTradingDayAndPayStampDuty) {
  StockHarness h;
  h.Order(Direction::BUY, 1000, 10.00);
  // The price matches the bid, so the order could trade at once; only the rule on shares bought
  // today stands in its way.
  const auto early = h.Order(Direction::SELL, 1000, 9.99);
  EXPECT_NE(0, early->error_code);
  EXPECT_NE(std::string::npos, early->error_msg.find("可卖 0 股")) << early->error_msg;
  EXPECT_NE(std::string::npos, early->error_msg.find("今日买入的 1000 股")) << early->error_msg;
  EXPECT_EQ(1u, h.context.All<security::Order>().size());  // refused before it was known

  h.NextTradingDay();
  auto position = h.Position();
  EXPECT_EQ(1000, position->volume_his);
  EXPECT_EQ(1000, position->buy_volume_his);
  EXPECT_EQ(0, position->buy_volume_today);
  EXPECT_EQ(10'005, position->cost_his);
  auto funds = h.Funds();
  // The closing cash becomes the new day's opening cash, and the day's buy figures return to 0.
  // Without that reset the purchase would be deducted twice.
  EXPECT_EQ(kCash - 10'005, funds->available_his);
  EXPECT_EQ(0, funds->buy_balance_today);
  // The holdings enter the opening asset at the closing price of 9.99, not at their cost.
  EXPECT_EQ(kCash - 10'005 + 9'990, funds->asset_his);

  const auto sell = h.Order(Direction::SELL, 1000, 9.99);
  ASSERT_EQ(0, sell->error_code) << sell->error_msg;
  const auto trade = h.context.Get<security::Trade>("00000002");
  ASSERT_TRUE(trade);
  EXPECT_EQ(14.99, trade->fee);  // 5.00 + 9.99
  position = h.Position();
  // The sold-out position keeps its record, which still carries the day's realised result.
  EXPECT_EQ(0, position->volume);
  EXPECT_EQ(0, position->cost);
  EXPECT_EQ(-29.99, position->real_profit_today);  // 9,990 - 14.99 - 10,005
  funds = h.Funds();
  // What the shares cost and fetched, and both fees, each once.
  EXPECT_EQ(9'999'970.01, funds->asset);  // 10,000,000 - 10,000 - 5 + 9,990 - 14.99
  // With no shares left the market value is 0, so the asset is the cash alone.
  EXPECT_EQ(FromCents(Cash(*funds)), funds->asset);
  EXPECT_EQ(14.99, funds->sell_fee_today);
}

TEST(SecuritiesBrokerTest, RefusalsComeBeforeTheOrderIsKnown) {
  struct Case {
    const char* name;
    Direction direction;
    std::int32_t volume;
    double price;
    const char* symbol;
    const char* key;
    // A piece of the expected message, so a case fails if the order is refused for some other
    // reason.
    const char* named;
  };
  // The cash case needs exactly 10,000,000 for the shares, all the account has, and fails on the
  // 2,500 of commission. The sell at 8.99 has no shares behind it either, yet must name the price
  // limit, so prices are checked before holdings.
  const Case kCases[] = {
      {"not logged in", Direction::BUY, 100, 10.00, kBank, "nobody", "未登录"},
      {"unknown stock", Direction::BUY, 100, 10.00, "SSE.999999", kKey, "SSE.999999 不存在"},
      {"a future", Direction::BUY, 100, 70010, "SHFE.cu2201", kKey, "SHFE.cu2201 不存在"},
      {"no shares", Direction::BUY, 0, 10.00, kBank, kKey, "委托股数 0"},
      {"odd lot", Direction::BUY, 150, 10.00, kBank, kKey, "100 股的整数倍"},
      {"off the tick", Direction::BUY, 100, 10.005, kBank, kKey, "最小变动价位 0.01"},
      {"above the limit", Direction::BUY, 100, 11.01, kBank, kKey, "涨跌停板"},
      {"below the limit", Direction::SELL, 100, 8.99, kBank, kKey, "涨跌停板"},
      {"not enough cash", Direction::BUY, 1'000'000, 10.00, kBank, kKey, "可用资金不足"},
      {"nothing to sell", Direction::SELL, 100, 10.00, kBank, kKey, "可卖股数不足, 可卖 0 股"},
      {"no direction", Direction{2}, 100, 10.00, kBank, kKey, "买卖方向"},
  };
  for (const Case& c : kCases) {
    StockHarness h;
    // Kept as a pointer: the later comparison is of the record's identity, so writing equal
    // figures again could not pass unnoticed as long as a write stores a new record.
    const auto before = h.Funds();
    const auto command = h.Order(c.direction, c.volume, c.price, c.symbol, c.key);
    EXPECT_NE(0, command->error_code) << c.name;
    EXPECT_NE(std::string::npos, command->error_msg.find(c.named)) << c.name << ": " << command->error_msg;
    EXPECT_TRUE(command->order_id.empty()) << c.name;
    EXPECT_TRUE(h.context.All<security::Order>().empty()) << c.name;
    EXPECT_EQ(before, h.Funds()) << c.name;  // not even rewritten
  }
}

TEST(SecuritiesBrokerTest, ARestingBuyFreezesCashUntilItFillsIsCancelledOrTheDayEnds) {
  StockHarness h;
  // Below the ask of 10.00, so it rests and freezes 500 x 9.90 = 4,950 plus the minimum commission
  // of 5.
  const auto rest = h.Order(Direction::BUY, 500, 9.90);
  auto order = h.OrderRecord(rest->order_id);
  EXPECT_EQ(OrderStatus::ALIVE, order->status);
  EXPECT_EQ("未成交", order->status_msg);
  auto funds = h.Funds();
  EXPECT_EQ(4'950, funds->buy_frozen_balance);
  EXPECT_EQ(5, funds->buy_frozen_fee);
  EXPECT_EQ(kCash - 4'955, funds->available);
  EXPECT_EQ(kCash, funds->asset);

  // The market comes down to it: it trades at its own limit.
  h.Quote(9.80, 9.85);
  order = h.OrderRecord(rest->order_id);
  EXPECT_EQ(OrderStatus::FINISHED, order->status);
  EXPECT_DOUBLE_EQ(9.90, h.context.Get<security::Trade>("00000001")->price);
  funds = h.Funds();
  EXPECT_EQ(0, funds->buy_frozen_balance);
  // Charged at the limit, 500 x 9.90, and not at the ask of 9.85, which would make 4,925.
  EXPECT_EQ(4'950, funds->buy_balance_today);

  const auto cancelled = h.Order(Direction::BUY, 100, 9.00);
  EXPECT_EQ(0, h.Cancel(cancelled->order_id)->error_code);
  EXPECT_EQ("已撤单", h.OrderRecord(cancelled->order_id)->status_msg);
  // A finished order and an unknown one are refused with different messages, and neither cancel
  // may disturb the funds.
  EXPECT_NE(std::string::npos, h.Cancel(cancelled->order_id)->error_msg.find("已完成"));
  EXPECT_NE(std::string::npos, h.Cancel("nope")->error_msg.find("不存在"));
  EXPECT_EQ(0, h.Funds()->buy_frozen_balance);

  const auto overnight = h.Order(Direction::BUY, 100, 9.00);
  h.NextTradingDay();
  order = h.OrderRecord(overnight->order_id);
  EXPECT_EQ(OrderStatus::FINISHED, order->status);
  EXPECT_NE(std::string::npos, order->status_msg.find("交易日结束"));
  EXPECT_EQ(0, h.Funds()->buy_frozen_balance);
}

TEST(SecuritiesBrokerTest, AnOrderFilledInPartsPaysItsCommissionOnce) {
  StockHarness h;
  // Only 300 shares are on offer, which splits the coming order into two fills.
  h.Quote(9.99, 10.00, 10000, 300);
  const auto buy = h.Order(Direction::BUY, 100'000, 10.00);
  EXPECT_EQ(99'700, h.OrderRecord(buy->order_id)->volume_left);
  // 250.00 on the whole 1,000,000, of which the first fill paid the minimum.
  EXPECT_EQ(245, h.Funds()->buy_frozen_fee);
  // The volume now covers the 99,700 shares left. Charged by itself this fill would cost 249.25;
  // it pays 250.00 - 5.00 = 245.00, since the commission is that of the whole order.
  h.Quote(9.99, 10.00, 10000, 100'000);
  EXPECT_EQ(OrderStatus::FINISHED, h.OrderRecord(buy->order_id)->status);
  const auto trades = h.context.All<security::Trade>();
  // Must be fatal, because the next lines index both trades.
  ASSERT_EQ(2u, trades.size());
  EXPECT_EQ(5.00, trades[0]->fee);
  EXPECT_EQ(245.00, trades[1]->fee);
  EXPECT_EQ(250, h.Funds()->buy_fee_today);
  EXPECT_EQ(0, h.Funds()->buy_frozen_fee);
}

TEST(SecuritiesBrokerTest, MarketOrdersTakeTheBestLevelAndSellOrdersHoldTheirShares) {
  StockHarness h;
  h.Quote(9.99, 10.00, 10000, 300);
  // Takes the 300 shares on offer. The other 200 cannot rest, so the order ends at once and
  // volume_left keeps what was not traded.
  const auto market = h.Order(Direction::BUY, 500);
  const auto order = h.OrderRecord(market->order_id);
  EXPECT_EQ(OrderStatus::FINISHED, order->status);
  EXPECT_EQ(200, order->volume_left);
  EXPECT_NE(std::string::npos, order->status_msg.find("已撤单"));
  EXPECT_EQ(300, h.Position()->volume);

  h.NextTradingDay();
  // Above the bid, so it rests and holds 200 of the 300 shares, which leaves 100 for the next
  // sell.
  const auto resting = h.Order(Direction::SELL, 200, 10.50);
  EXPECT_EQ(OrderStatus::ALIVE, h.OrderRecord(resting->order_id)->status);
  const auto second = h.Order(Direction::SELL, 200, 10.50);
  EXPECT_NE(std::string::npos, second->error_msg.find("可卖 100 股")) << second->error_msg;
  h.Cancel(resting->order_id);
  // All 300 can be offered again only if the cancel gave the held 200 back.
  EXPECT_EQ(0, h.Order(Direction::SELL, 300, 10.50)->error_code);
}

// Random trading through fills, cancels, quotes and day ends: after every step
// the funds keep their identity, never spend cash they lack, and match the
// money trail of the trades in the store.
TEST(SecuritiesBrokerTest, FundsKeepTheirIdentityAndTheMoneyTrailOfTheTrades) {
  StockHarness h;
  // A fixed seed repeats the same run with a given standard library, so a failing step number can
  // be traced again.
  std::mt19937 random(20211215);
  double mid = 10.00;
  std::vector<std::string> ids;
  for (int step = 0; step < 2000; ++step) {
    // Of ten values, four buy, two sell, one cancels, two move the quote, and the last ends the
    // day one time in five, or about 40 times over the run. A cancel drawn before any order exists
    // falls through to the quote branch.
    const int action = std::uniform_int_distribution<int>(0, 9)(random);
    // Rounded back to the cent because steps of 0.01 gather binary error, and a price off the tick
    // would be refused.
    const double price = std::round((mid + std::uniform_int_distribution<int>(-5, 5)(random) * 0.01) * 100) / 100;
    if (action <= 3) {
      const auto c = h.Order(Direction::BUY, 100 * std::uniform_int_distribution<int>(1, 300)(random),
                             action == 0 ? NAN : price);
      // An empty id means a refusal. Ids are never removed, so later cancels also hit orders that
      // have already finished.
      if (!c->order_id.empty()) ids.push_back(c->order_id);
    } else if (action <= 5) {
      const auto c =
          h.Order(Direction::SELL, std::uniform_int_distribution<int>(1, 20000)(random), action == 4 ? NAN : price);
      if (!c->order_id.empty()) ids.push_back(c->order_id);
    } else if (action == 6 && !ids.empty()) {
      h.Cancel(ids[std::uniform_int_distribution<std::size_t>(0, ids.size() - 1)(random)]);
    } else if (action <= 8) {
      // With orders at most 0.05 away from mid, this range keeps their prices between 9.05 and
      // 10.95, inside the stock's limits of 9.00 and 11.00.
      mid = std::clamp(mid + std::uniform_int_distribution<int>(-3, 3)(random) * 0.01, 9.10, 10.90);
      h.Quote(mid - 0.01, mid, std::uniform_int_distribution<int>(0, 5000)(random),
              std::uniform_int_distribution<int>(0, 5000)(random));
    } else if (std::uniform_int_distribution<int>(0, 4)(random) == 0) {
      h.NextTradingDay();
    }

    const auto funds = h.Funds();
    // Starts from the first login's cash and covers the trades of all days, since settlement
    // carries past days over in available_his.
    Cents trail = ToCents(kCash);
    std::int64_t shares = 0;
    // Per order: the fees of its fills are the order's commission and the
    // stamp duty of each sell, no more and no less.
    std::map<std::string, std::pair<Cents, Cents>> orders;  // order id -> amount, fees less stamp duty
    for (const auto& trade : h.context.All<security::Trade>()) {
      const bool sell = trade->direction == Direction::SELL;
      const Cents amount = trade->volume * ToCents(trade->price);
      const Cents fee = ToCents(trade->fee);
      ASSERT_EQ(FromCents(fee), trade->fee) << step;
      orders[trade->order_id].first += amount;
      // Duty is charged per fill, at the rate of that fill's date, while the commission belongs to
      // the order. Taking the duty out leaves amounts that can be summed per order.
      orders[trade->order_id].second += fee - (sell ? StampDuty(amount, trade->trade_date_time) : 0);
      trail += sell ? amount - fee : -(amount + fee);
      shares += sell ? -trade->volume : trade->volume;
    }
    // However an order was split, its fills together must pay the commission of its total amount,
    // minimum included.
    for (const auto& [order_id, paid] : orders) ASSERT_EQ(StockCommission(paid.first), paid.second) << order_id;
    const auto position = h.Position();
    ASSERT_EQ(trail, Cash(*funds)) << step;
    // Turning a field into cents and back must give the same double, which shows that it holds a
    // whole number of cents.
    for (const double money : {funds->buy_fee_today, funds->sell_fee_today, funds->buy_frozen_fee,
                               funds->buy_frozen_balance, funds->available, funds->asset, funds->profit_today}) {
      ASSERT_EQ(FromCents(ToCents(money)), money) << step;
    }
    ASSERT_EQ(FromCents(Cash(*funds) + ToCents(funds->market_value)), funds->asset) << step;
    ASSERT_EQ(FromCents(Cash(*funds) - ToCents(funds->buy_frozen_balance) - ToCents(funds->buy_frozen_fee)),
              funds->available)
        << step;
    ASSERT_GE(funds->available, -1e-6) << step;
    ASSERT_EQ(shares, position ? position->volume : 0) << step;
    if (position) {
      ASSERT_GE(position->volume, 0) << step;
      ASSERT_EQ(FromCents(position->volume * ToCents(position->last_price)), position->market_value) << step;
      // Holds because the run trades a single stock; with a second one the funds would carry the
      // sum of both.
      ASSERT_EQ(funds->market_value, position->market_value) << step;
    }
  }
  // Guards against a run in which nearly every order is refused, where the checks above would pass
  // without proving much.
  EXPECT_GT(h.context.All<security::Trade>().size(), 100u);
}

}  // namespace
}  // namespace kplib::core
