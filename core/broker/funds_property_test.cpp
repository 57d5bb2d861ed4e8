// The funds identity and the money trail, checked after every step of a long
// random sequence of orders, cancellations, quotes, transfers, settings and
// trading days (fixed seed, so a failure repeats).

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>

#include "core/broker/broker_test_support.h"
#include "core/broker/funds.h"

namespace kplib::core {
namespace {

using future::Direction;
using future::Offset;
using future::OrderStatus;
using future::OrderTimeCondition;
using future::OrderVolumeCondition;
using testing::BrokerHarness;

constexpr const char* kCall = "SHFE.cu2201C70000";

// Drives one account through random steps while keeping its own totals of money moved, so the
// broker's funds can be checked against figures it did not compute.
class FundsPropertyTest : public ::testing::Test {
 protected:
  // The mid is the centre of the random price walk; quotes stand one tick either side of it.
  struct Book {
    double tick;
    double mid;
  };

  void SetUp() override {
    h.market.AddOption(kCall, testing::kCu, md::OptionClass::CALL, 70000, 2, 1, 10000);
    h.Login("sim");
    books_ = {{testing::kCu, {10, 70000}}, {testing::kM, {1, 3000}}, {testing::kSc, {0.1, 500}}, {kCall, {1, 300}}};
    // Requote draws from the shared generator, so these opening quotes are already part of the
    // repeatable sequence.
    for (const auto& [symbol, book] : books_) Requote(symbol, 50, 50);
  }

  template <class T>
  T Pick(std::initializer_list<T> choices) {
    // A choice listed twice is twice as likely: OPEN appears twice among five offsets, so it comes
    // up 40% of the time.
    std::uniform_int_distribution<std::size_t> index(0, choices.size() - 1);
    return *(choices.begin() + index(random_));
  }
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  const std::string& AnySymbol() {
    auto it = books_.begin();
    std::advance(it, Between(0, static_cast<int>(books_.size()) - 1));
    return it->first;
  }

  void Requote(const std::string& symbol, int bid_volume, int ask_volume) {
    const Book& book = books_.at(symbol);
    // One quote in twenty has NaN as its bid, so a one-sided market is covered too.
    const bool no_bid = Between(0, 19) == 0;
    h.market.Quote(symbol, no_bid ? NAN : book.mid - book.tick, book.mid + book.tick, bid_volume, ask_volume,
                   book.mid);
    h.broker->OnQuote(symbol);
  }

  void MoveMarket() {
    const std::string& symbol = AnySymbol();
    Book& book = books_.at(symbol);
    book.mid += Between(-3, 3) * book.tick;
    Requote(symbol, Between(0, 20), Between(0, 20));
  }

  void PlaceOrder() {
    const std::string& symbol = AnySymbol();
    const Book& book = books_.at(symbol);
    const auto direction = Pick({Direction::BUY, Direction::SELL});
    const auto offset = Pick({Offset::OPEN, Offset::OPEN, Offset::CLOSE, Offset::CLOSETODAY, Offset::CLOSEYESTERDAY});
    const int volume = Between(0, 6);
    // One order in four has no price. The rest lie within three ticks of the mid: with copper at
    // 70000 and an ask of 70010, a buy at 70030 reaches the ask and one at 69970 stays below it.
    const double price = Between(0, 3) == 0 ? NAN : book.mid + Between(-3, 3) * book.tick;
    const auto time = Pick({OrderTimeCondition::GFD, OrderTimeCondition::GFD, OrderTimeCondition::IOC,
                            OrderTimeCondition::GTC});
    const auto condition = Pick({OrderVolumeCondition::ANY, OrderVolumeCondition::MIN, OrderVolumeCondition::ALL});
    const auto order = h.Order("sim", symbol, direction, offset, volume, price, time, condition);
    if (!order->order_id.empty()) order_ids_.push_back(order->order_id);
  }

  void CancelOne() {
    if (order_ids_.empty()) return;
    // Ids are never removed from the list, so the pick may be an order that is already filled or
    // cancelled. The invariants must hold after such a request as well.
    h.Cancel("sim", order_ids_[static_cast<std::size_t>(Between(0, static_cast<int>(order_ids_.size()) - 1))]);
  }

  void MoveMoney() {
    auto transfer = std::make_shared<future::TransferMoney>();
    transfer->user_key = "sim";
    transfer->is_deposit = Between(0, 1) == 0;
    transfer->amount = Between(0, 3'000'000);
    h.Run(transfer);
    // A refused withdrawal must leave the trail unchanged. These totals run over the whole test,
    // while the funds' deposit and withdraw start again from 0 each trading day.
    if (transfer->error_code == 0) (transfer->is_deposit ? deposits_ : withdrawals_) += transfer->amount;
  }

  void ChangeRates() {
    const std::string& symbol = AnySymbol();
    if (Between(0, 1) == 0) {
      auto margin = std::make_shared<future::SetMarginRate>();
      margin->user_key = "sim";
      margin->symbol = symbol;
      // NaN clears the margin setting here, whereas a NaN commission below keeps the one already
      // set.
      margin->margin = Between(0, 2) == 0 ? NAN : Between(1000, 60000);
      h.Run(margin);
    } else {
      auto commission = std::make_shared<future::SetCommissionRate>();
      commission->user_key = "sim";
      commission->symbol = symbol;
      for (double& c : commission->commissions) c = Between(0, 1) == 0 ? NAN : Between(0, 30);
      h.Run(commission);
    }
  }

  void CheckInvariants(int step) {
    const auto funds = h.Funds("sim");
    ASSERT_TRUE(funds);
    // The identity, exactly as documented.
    EXPECT_EQ(funds->pre_balance + funds->deposit - funds->withdraw + funds->close_profit + funds->position_profit -
                  funds->commission + funds->premium + funds->market_value,
              funds->balance)
        << step;
    // The comparison is exact, so the terms must stay in the order CompleteFunds uses; regrouping
    // floating-point sums can change the last bits.
    EXPECT_EQ(funds->balance - funds->margin - funds->frozen_margin - funds->frozen_premium -
                  funds->frozen_commission - funds->market_value,
              funds->available)
        << step;
    if (funds->balance > 0) {
      EXPECT_EQ(funds->margin / funds->balance, funds->risk_ratio) << step;
    }

    // The money trail: what came in, what trades paid and received, and what
    // the positions are worth at their marks.
    double expected = 10'000'000 + deposits_ - withdrawals_;
    std::map<std::string, std::int64_t> net_lots;
    // Trades of every day count, not just today's, because the trail starts from the first
    // balance. Buying 2 lots at 70000 with a multiple of 5 and a commission of 10 takes 700010;
    // marked at 70100 the lots add back 701000, leaving a gain of 990.
    for (const auto& trade : h.context.All<future::Trade>()) {
      const std::string symbol = trade->exchange_id + "." + trade->instrument_id;
      const double multiple = h.market.Get(symbol)->volume_multiple;
      const double sign = trade->direction == Direction::BUY ? -1 : 1;
      expected += sign * trade->price * trade->volume * multiple - trade->commission;
      net_lots[symbol] += (trade->direction == Direction::BUY ? 1 : -1) * trade->volume;
    }
    // The trail counts options as the rest: paid and received at their trades,
    // worth their marks; their value is the funds' market value instead of
    // position profit.
    double margin = 0;
    double position_profit = 0;
    double market_value = 0;
    for (const auto& position : h.context.All<future::Position>()) {
      const std::string symbol = position->symbol();
      const double multiple = h.market.Get(symbol)->volume_multiple;
      const bool option = symbol == kCall;
      if (option) {
        market_value += position->long_a.market_value - position->short_a.market_value;
        EXPECT_EQ(0, position->long_a.margin) << step;
      }
      const std::int32_t longs = position->long_a.volume_his + position->long_a.volume_today;
      const std::int32_t shorts = position->short_a.volume_his + position->short_a.volume_today;
      // Lots from earlier days and today's lots are frozen separately, so each kind is held to its
      // own limit; a combined check could hide an excess in one of them.
      for (const auto* block : {&position->long_a, &position->short_a}) {
        EXPECT_GE(block->volume_his, 0) << step;
        EXPECT_GE(block->volume_today, 0) << step;
        EXPECT_GE(block->volume_frozen_his, 0) << step;
        EXPECT_GE(block->volume_frozen_today, 0) << step;
        EXPECT_LE(block->volume_frozen_his, block->volume_his) << step;
        EXPECT_LE(block->volume_frozen_today, block->volume_today) << step;
        margin += block->margin;
        // The funds sum position profit over all blocks, options included, so leaving options out
        // here also proves that theirs adds nothing.
        if (!option) position_profit += block->position_profit;
      }
      EXPECT_EQ(net_lots[symbol], longs - shorts) << step << " " << symbol;
      // A flat position is skipped because 0 times a NaN last price would make the whole expected
      // balance NaN.
      if (longs + shorts > 0) expected += (longs - shorts) * position->last_price * multiple;
    }
    // The trail adds the same money in a different order from the broker, so rounding differs and
    // a small tolerance is needed.
    EXPECT_NEAR(expected, funds->balance, 1e-4) << step;
    EXPECT_NEAR(margin, funds->margin, 1e-6) << step;
    EXPECT_NEAR(position_profit, funds->position_profit, 1e-4) << step;
    EXPECT_NEAR(market_value, funds->market_value, 1e-6) << step;

    std::map<std::string, std::int32_t> traded;
    for (const auto& trade : h.context.All<future::Trade>()) traded[trade->order_id] += trade->volume;
    bool open_orders_alive = false;
    bool option_buys_alive = false;
    for (const auto& order : h.context.All<future::Order>()) {
      EXPECT_GE(order->volume_left, 0) << step;
      // An order for 5 lots with 2 left must have trades of 3. One without trades reads as 0 from
      // the map, and a cancelled one keeps its unfilled lots in volume_left.
      EXPECT_EQ(order->volume_orign - order->volume_left, traded[order->order_id]) << step << " " << order->order_id;
      if (order->status == OrderStatus::ALIVE && order->offset == Offset::OPEN) open_orders_alive = true;
      if (order->status == OrderStatus::ALIVE && order->direction == Direction::BUY &&
          order->exchange_id + "." + order->instrument_id == kCall) {
        option_buys_alive = true;
      }
    }
    if (!option_buys_alive) {
      EXPECT_EQ(0, funds->frozen_premium) << step;
    }
    // With no opening order alive both figures must be exactly 0, so a live closing order may
    // freeze neither margin nor commission. While one is alive, the amounts are not checked here.
    if (!open_orders_alive) {
      EXPECT_EQ(0, funds->frozen_margin) << step;
      EXPECT_EQ(0, funds->frozen_commission) << step;
    }
  }

  BrokerHarness h;
  // The map's sorted order makes an index drawn by AnySymbol name the same symbol on every run.
  std::map<std::string, Book> books_;
  // All choices share this generator, so adding or removing a single draw changes every step after
  // it.
  std::mt19937 random_{20220105};
  std::vector<std::string> order_ids_;
  double deposits_ = 0;
  double withdrawals_ = 0;
};

TEST_F(FundsPropertyTest, IdentityAndMoneyTrailHoldOverARandomSequence) {
  for (int step = 0; step < 2000; ++step) {
    // The shares are 35% quotes, 40% orders, 13% cancellations, 5% transfers, 4% rate changes and
    // 3% new trading days, or about 60 days in 2000 steps.
    const int roll = Between(0, 99);
    if (roll < 35) {
      MoveMarket();
    } else if (roll < 75) {
      PlaceOrder();
    } else if (roll < 88) {
      CancelOne();
    } else if (roll < 93) {
      MoveMoney();
    } else if (roll < 97) {
      ChangeRates();
    } else {
      h.NextTradingDay();
    }
    CheckInvariants(step);
    // A failed ASSERT only leaves CheckInvariants, so the loop has to stop itself; the first bad
    // step is then the one reported.
    if (HasFailure()) break;
  }
  // Guards against an empty pass: if nearly every order were refused, the invariants would hold
  // without testing much.
  EXPECT_GT(h.context.All<future::Trade>().size(), 100u);
}

}  // namespace
}  // namespace kplib::core
