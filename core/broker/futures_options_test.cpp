// Options on the local futures broker: premium instead of margin for the
// buyer, premium and margin for the seller, and the funds that follow.

#include <gtest/gtest.h>

#include <cmath>

#include "core/broker/broker_test_support.h"
#include "core/broker/broker_texts.h"
#include "core/broker/fees.h"

namespace kplib::core {
namespace {

using future::Direction;
using future::Offset;
using future::OrderStatus;
using testing::BrokerHarness;
using testing::kCu;

constexpr const char* kCall = "SHFE.cu2201C72000";  // out of the money by 1,995 at 70,005
constexpr const char* kPut = "SHFE.cu2201P72000";   // in the money
constexpr double kMultiple = 5;

// The identity of funds.h, term by term.
void ExpectIdentity(const future::Account& f) {
  EXPECT_EQ(f.pre_balance + f.deposit - f.withdraw + f.close_profit + f.position_profit - f.commission + f.premium +
                f.market_value,
            f.balance);
  EXPECT_EQ(f.balance - f.margin - f.frozen_margin - f.frozen_premium - f.frozen_commission - f.market_value,
            f.available);
}

class FuturesOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.market.AddOption(kCall, kCu, md::OptionClass::CALL, 72000, 2, 1, 10000);
    h.market.AddOption(kPut, kCu, md::OptionClass::PUT, 72000, 2, 1, 10000);
    h.market.Quote(kCall, 300, 310, 100, 100, 305);
    h.market.Quote(kPut, 2000, 2010, 100, 100, 2005);
    h.Login("sim");
  }

  // Checks the option money of the funds and the identity; returns them.
  std::shared_ptr<const future::Account> ExpectFunds(double premium, double market_value, double balance) {
    const auto funds = h.Funds("sim");
    EXPECT_EQ(premium, funds->premium);
    EXPECT_EQ(market_value, funds->market_value);
    EXPECT_EQ(balance, funds->balance);
    ExpectIdentity(*funds);
    return funds;
  }

  BrokerHarness h;
};

TEST_F(FuturesOptionsTest, TheBuyerFreezesThenPaysThePremiumAndPostsNoMargin) {
  const auto order = h.Order("sim", kCall, Direction::BUY, Offset::OPEN, 2, 305);
  ASSERT_EQ(0, order->error_code) << order->error_msg;
  auto funds = h.Funds("sim");
  EXPECT_EQ(2 * 305 * kMultiple, funds->frozen_premium);
  EXPECT_EQ(0, funds->frozen_margin);
  EXPECT_EQ(4, funds->frozen_commission);
  ExpectIdentity(*funds);

  h.Quote(kCall, 300, 305);  // reaches the limit; the mark is now 302.5
  funds = ExpectFunds(-2 * 305 * kMultiple, 2 * 302.5 * kMultiple, 10'000'000 - 3050 - 4 + 3025);
  EXPECT_EQ(0, funds->frozen_premium);
  EXPECT_EQ(0, funds->margin);
  EXPECT_EQ(0, funds->position_profit);
  EXPECT_EQ(10'000'000 - 3050 - 4, funds->available);
  const auto position = h.Position("sim", kCall);
  EXPECT_EQ(0, position->long_a.margin);
  EXPECT_EQ(3025, position->long_a.market_value);
  EXPECT_EQ(-25, position->long_a.float_profit);

  // Selling it back receives the premium; the loss is in the premiums alone.
  const auto close = h.Order("sim", kCall, Direction::SELL, Offset::CLOSETODAY, 2, 300);
  ASSERT_EQ(0, close->error_code) << close->error_msg;
  funds = ExpectFunds(-2 * 5 * kMultiple, 0, 10'000'000 - 50 - 8);
  EXPECT_EQ(0, funds->close_profit);
}

TEST_F(FuturesOptionsTest, TheSellerReceivesThePremiumAndPostsTheCoreMargin) {
  // Out of the money by 1,995 a unit: 305 x 5 + max(10,000 - 1,995 x 5 / 2, 5,000).
  const double call_margin = 305 * kMultiple + 5012.5;
  const auto order = h.Order("sim", kCall, Direction::SELL, Offset::OPEN, 3, 300);
  ASSERT_EQ(0, order->error_code) << order->error_msg;
  auto funds = ExpectFunds(3 * 300 * kMultiple, -3 * 305 * kMultiple, 10'000'000 - 6 + 4500 - 4575);
  EXPECT_EQ(3 * call_margin, funds->margin);
  EXPECT_EQ(0, funds->frozen_premium);

  // The day rolls: the premium is the day's, the market value is counted anew.
  const double balance = funds->balance;
  h.NextTradingDay();
  funds = ExpectFunds(0, -3 * 305 * kMultiple, balance);
  EXPECT_EQ(balance + 4575, funds->pre_balance);

  // Buying to close pays the premium and needs it in available.
  const auto close = h.Order("sim", kCall, Direction::BUY, Offset::CLOSE, 3, 310);
  ASSERT_EQ(0, close->error_code) << close->error_msg;
  funds = ExpectFunds(-3 * 310 * kMultiple, 0, 10'000'000 - 12 + 4500 - 4650);
  EXPECT_EQ(0, funds->margin);
}

TEST_F(FuturesOptionsTest, OptionBuysNeedTheirPremiumInAvailable) {
  const auto order = h.Order("sim", kPut, Direction::BUY, Offset::OPEN, 1000, 2010);
  EXPECT_EQ(texts::NotEnoughFunds(1000 * (2010 * kMultiple + 2), 10'000'000), order->error_msg);
  EXPECT_EQ(OrderStatus::FINISHED, h.OrderRecord("sim", order->order_id)->status);
}

TEST(OptionSellMarginTest, CoversTheUnderlyingMarginLessHalfTheOutOfTheMoneyAmount) {
  md::Instrument option;
  option.volume_multiple = 10;
  option.margin = 999;  // what the quote shows one lot sold needs: not the rule's M
  option.strike_price = 3000;
  md::Instrument underlying;
  underlying.margin = 3000;
  struct Case {
    const char* name;
    md::OptionClass option_class;
    double price;
    double underlying;
    double margin;
  };
  const Case kCases[] = {
      {"call in the money", md::OptionClass::CALL, 150, 3100, 1500 + 3000},
      {"call out of the money", md::OptionClass::CALL, 40, 2900, 400 + 3000 - 500},
      {"call far out takes half the margin", md::OptionClass::CALL, 1, 2000, 10 + 1500},
      {"put out of the money", md::OptionClass::PUT, 40, 3100, 400 + 3000 - 500},
      {"put in the money", md::OptionClass::PUT, 150, 2900, 1500 + 3000},
      {"underlying unknown", md::OptionClass::PUT, 40, NAN, 400 + 3000},
      {"option price unknown", md::OptionClass::CALL, NAN, 3100, 3000},
  };
  for (const auto& c : kCases) {
    option.option_class = c.option_class;
    underlying.last_price = c.underlying;
    EXPECT_DOUBLE_EQ(c.margin, OptionSellMarginPerLot(option, nullptr, c.price, &underlying)) << c.name;
  }
  EXPECT_DOUBLE_EQ(400, OptionSellMarginPerLot(option, nullptr, 40, nullptr)) << "no underlying quote";
  future::Rate rate;
  SetMarginSetting(rate, 4000);
  option.option_class = md::OptionClass::CALL;
  underlying.last_price = 3000;
  EXPECT_DOUBLE_EQ(4000, OptionSellMarginPerLot(option, &rate, 0, &underlying)) << "the account's setting";
}

TEST_F(FuturesOptionsTest, ExpiryClosesBoughtAndWrittenOptionsAtTheirIntrinsicValueThroughThePremium) {
  h.Order("sim", kCall, Direction::BUY, Offset::OPEN, 2, 310);  // pays 2 x 310 x 5, commission 4
  h.Order("sim", kPut, Direction::SELL, Offset::OPEN, 1, 2000);  // receives 2000 x 5, commission 2
  h.market.Quote(kCall, 320, 330, 100, 100, 325);
  h.market.Quote(kPut, 1980, 1990, 100, 100, 1985);
  h.broker->OnQuote(kCall);
  h.broker->OnQuote(kPut);
  for (const char* option : {kCall, kPut}) h.market.SetExpiry(option, h.context.now + 1);
  h.NextTradingDay();
  // Exercised against the underlying's 70,005, not at their last prices: the
  // call out of the money is worth 0, the put 1,995.
  const auto funds = h.Funds("sim");
  const double balance = 10'000'000 + 2 * (0 - 310) * kMultiple + (2000 - 1995) * kMultiple - 6;
  EXPECT_EQ(balance, funds->pre_balance);
  EXPECT_EQ(balance, funds->balance);
  EXPECT_EQ(0, funds->margin);
  EXPECT_EQ(0, funds->market_value);
  ExpectIdentity(*funds);
  for (const char* option : {kCall, kPut}) {
    const auto position = h.Position("sim", option);
    EXPECT_EQ(0, position->long_a.volume_his + position->short_a.volume_his);
    EXPECT_EQ(0, position->long_a.position_profit + position->short_a.position_profit);
  }
}

}  // namespace
}  // namespace kplib::core
