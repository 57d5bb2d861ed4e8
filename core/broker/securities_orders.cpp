// Order entry, cancellation and fills of the local securities simulator.

#include <algorithm>
#include <cassert>
#include <cmath>

#include "core/broker/broker_books.h"
#include "core/broker/broker_texts.h"
#include "core/broker/cents.h"
#include "core/broker/securities_broker.h"
#include "core/broker/stock_fees.h"
#include "kplib/symbol.h"

namespace kplib::core {
namespace {

using security::Direction;
using security::OrderStatus;
using security::PriceType;

constexpr std::int32_t kLot = 100;

std::string SymbolOf(const security::Order& order) { return JoinSymbol(order.exchange_id, order.instrument_id); }

// A price equal to a limit may differ from it in its last binary digits. The slack grows with the
// price, about 1e-8 at 10.50, and stays at 1e-9 below 1, far less than a cent.
bool OutsideLimits(double price, const md::Instrument& quote) {
  const double slack = 1e-9 * std::max(1.0, std::fabs(price));
  return price > quote.upper_limit + slack || price < quote.lower_limit - slack;
}

}  // namespace

// Returns the text of the first check that fails, or an empty string to accept. The order matters:
// quote may be null until the stock check has passed, and the price checks after it read the
// quote.
std::string SecuritiesBroker::Refusal(StockAccount& account, const security::InsertOrder& c,
                                      const md::Instrument* quote) {
  if (c.direction != Direction::BUY && c.direction != Direction::SELL) {
    return texts::Unsupported("买卖方向", static_cast<std::int32_t>(c.direction));
  }
  if (c.price_type != PriceType::LIMIT && c.price_type != PriceType::ANY) {
    return texts::Unsupported("价格类型", static_cast<std::int32_t>(c.price_type));
  }
  if (c.volume <= 0) return texts::BadShares(c.volume);
  const std::string symbol = JoinSymbol(c.exchange_id, c.instrument_id);
  if (quote == nullptr || quote->ins_class != md::ProductClass::STOCK) return texts::UnknownStock(symbol);
  if (c.price_type == PriceType::LIMIT) {
    if (!std::isfinite(c.limit_price)) return texts::BadPrice(c.limit_price);
    if (!OnTick(c.limit_price, quote->price_tick)) return texts::PriceOffTick(c.limit_price, quote->price_tick);
    if (OutsideLimits(c.limit_price, *quote)) {
      return texts::PriceOutsideLimits(c.limit_price, quote->lower_limit, quote->upper_limit);
    }
  }
  if (c.direction == Direction::BUY) {
    // Only buys are held to whole lots: buying 150 shares is refused, while selling 150 depends
    // just on the shares held.
    if (c.volume % kLot != 0) return texts::OddLot(c.volume);
    // A market buy trades at the best ask at most; without one it is cancelled
    // untraded, so the limit-up price bounds what it could need.
    double price = c.limit_price;
    if (c.price_type == PriceType::ANY) price = std::isfinite(quote->ask_price1) ? quote->ask_price1 : quote->upper_limit;
    const Cents amount = c.volume * ToCents(price);
    // The fee is planned as if the order filled at once. 100 shares at 10.00 make 100,000 cents,
    // whose commission of 25 cents is raised to 500, so 1,005.00 must be available.
    const Cents needed = amount + StockFee(amount, false, context_.Now());
    RecomputeFunds(account);
    if (needed > ToCents(account.funds.available)) {
      return texts::NotEnoughFunds(FromCents(needed), account.funds.available);
    }
    return {};
  }
  std::int32_t sellable = 0;
  std::int32_t bought_today = 0;
  if (const auto it = account.holdings.find(symbol); it != account.holdings.end()) {
    const security::Position& p = it->second.record;
    // Shares bought today are left out. With 1,000 from before, 300 sold today and 200 frozen, 500
    // can be sold. A fill moves its shares from frozen_sell to sell_volume_today, so it leaves
    // this figure as it was.
    sellable = p.volume_his - p.sell_volume_today - it->second.frozen_sell;
    bought_today = p.buy_volume_today;
  }
  if (c.volume > sellable) return texts::NotEnoughShares(std::max(0, sellable), bought_today, c.volume);
  return {};
}

void SecuritiesBroker::Insert(security::InsertOrder& command) {
  StockAccount* account = Find(command.user_key);
  if (!account) return FinishCommand(command, texts::NotLoggedIn(command.user_key));
  const std::string symbol = JoinSymbol(command.exchange_id, command.instrument_id);
  const auto quote = quotes_(symbol);
  // The same quote object serves this check and the match below, so an accepted order is matched
  // against the prices it was checked with.
  if (std::string refusal = Refusal(*account, command, quote.get()); !refusal.empty()) {
    return FinishCommand(command, std::move(refusal));
  }

  const std::string order_id = texts::SequenceId(++account->order_count);
  command.order_id = order_id;
  StockOrder& order = account->orders[order_id];
  // One counter serves every account, so orders of different accounts on one symbol have different
  // keys in resting_.
  order.priority = ++priority_count_;
  security::Order& r = order.record;
  r.user_key = r.user_id = account->user_key;
  r.exchange_id = command.exchange_id;
  r.instrument_id = command.instrument_id;
  r.order_id = order_id;
  r.direction = command.direction;
  r.volume_orign = r.volume_left = command.volume;
  r.price_type = command.price_type;
  r.limit_price = command.limit_price;
  r.insert_date_time = context_.Now();
  r.status = OrderStatus::ALIVE;
  r.core_link_1 = {symbol, context_.InstrumentNode(symbol)};
  // Shares are frozen before matching, because ApplyFill takes each fill out of frozen_sell and
  // Retire gives back what is left.
  if (r.direction == Direction::SELL) HoldingOf(*account, symbol).frozen_sell += r.volume_orign;

  // This must come before Match: a full fill retires the order, and inserting its id afterwards
  // would leave a finished order among the live ones.
  account->alive.insert(order_id);
  Match(*account, order, quote, true);
  if (r.status == OrderStatus::ALIVE) {
    if (r.price_type == PriceType::ANY) {
      Retire(*account, order, texts::kIocRestCancelled);
    } else {
      Rest(order);
    }
  }
  WriteOrder(r);
  WriteFunds(*account);
  FinishCommand(command);
}

void SecuritiesBroker::Cancel(security::CancelOrder& command) {
  StockAccount* account = Find(command.user_key);
  if (!account) return FinishCommand(command, texts::NotLoggedIn(command.user_key));
  const auto it = account->orders.find(command.order_id);
  if (it == account->orders.end()) return FinishCommand(command, texts::UnknownOrder(command.order_id));
  StockOrder& order = it->second;
  if (order.record.status == OrderStatus::FINISHED) {
    return FinishCommand(command, texts::OrderFinished(command.order_id));
  }
  // Earlier fills stand. Cancelling a sell of 500 after 200 traded gives 300 shares back to the
  // holding.
  Retire(*account, order, texts::kCancelled);
  WriteOrder(order.record);
  WriteFunds(*account);
  FinishCommand(command);
}

// Tries one quote and returns whether it traded. The trade and position are written on the way,
// but the order and funds are left to the caller, as Insert does after its call.
bool SecuritiesBroker::Match(StockAccount& account, StockOrder& order,
                             const std::shared_ptr<const md::Instrument>& quote, bool arriving) {
  security::Order& r = order.record;
  const std::string symbol = SymbolOf(r);
  const bool buy = r.direction == Direction::BUY;
  const Fill fill = PlanFill(r, taken_.Level(symbol, quote, buy), arriving || order.through);
  order.through = fill.reached;
  if (fill.volume == 0) return false;
  ApplyFill(account, order, *quote, fill);
  taken_.Took(symbol, buy, fill.volume);
  if (r.volume_left == 0) {
    Retire(account, order, texts::kFilled);
  } else {
    r.status_msg = texts::kPartlyFilled;
  }
  return true;
}

void SecuritiesBroker::ApplyFill(StockAccount& account, StockOrder& order, const md::Instrument& quote,
                                 const Fill& fill) {
  security::Order& r = order.record;
  const bool sell = r.direction == Direction::SELL;
  const Cents amount = fill.volume * ToCents(fill.price);
  order.traded_amount += amount;
  const Cents commission = StockCommission(order.traded_amount);
  // Commission is worked out on the order's total and the part already charged is taken off. Fills
  // of 10,000.00 and then 30,000.00 pay 5.00 each: the first is raised to the minimum, the second
  // brings the order's total to 10.00.
  const Cents fee = commission - order.commission + (sell ? StampDuty(amount, context_.Now()) : 0);
  order.commission = commission;
  StockHolding& holding = HoldingOf(account, SymbolOf(r));
  security::Position& p = holding.record;
  security::Account& funds = account.funds;
  if (sell) {
    assert(fill.volume <= holding.frozen_sell && fill.volume <= p.volume);
    // The shares sold take their part of the average cost, to the cent.
    const Cents cost = ToCents(p.cost);
    // Must be worked out before p.volume shrinks. Selling 100 of 300 shares that cost 1,000.00
    // releases 333.33 and keeps 666.67; selling all that remain releases the whole cost, so no
    // stray cents stay behind.
    const Cents released = ShareHalfUp(cost, fill.volume, p.volume);
    holding.frozen_sell -= fill.volume;
    p.volume -= fill.volume;
    p.cost = FromCents(cost - released);
    p.sell_volume_today += fill.volume;
    AddCents(p.sell_balance_today, amount);
    AddCents(p.sell_fee_today, fee);
    AddCents(p.real_profit_today, amount - fee - released);
    AddCents(funds.sell_balance_today, amount);
    AddCents(funds.sell_fee_today, fee);
  } else {
    p.volume += fill.volume;
    // The buy fee joins the cost, so the profit booked at a later sale is already net of both
    // fees.
    AddCents(p.cost, amount + fee);
    p.buy_volume_today += fill.volume;
    AddCents(p.buy_balance_today, amount);
    AddCents(p.buy_fee_today, fee);
    AddCents(funds.buy_balance_today, amount);
    AddCents(funds.buy_fee_today, fee);
  }
  r.volume_left -= fill.volume;
  if (!std::isfinite(p.last_price)) p.last_price = fill.price;
  Remark(p, &quote);

  auto trade = std::make_shared<security::Trade>();
  const std::string trade_id = texts::SequenceId(++trade_count_);
  trade->user_key = trade->user_id = account.user_key;
  // The record's own id carries the account, while the plain id is the key for both the link in
  // the order and the Put below, and these two must agree.
  trade->trade_id = account.user_key + "|" + trade_id;
  trade->exchange_id = r.exchange_id;
  trade->instrument_id = r.instrument_id;
  trade->order_id = r.order_id;
  trade->exchange_trade_id = trade_id;
  trade->direction = r.direction;
  trade->volume = fill.volume;
  trade->price = fill.price;
  trade->fee = FromCents(fee);
  trade->trade_date_time = context_.Now();
  r.trade_links.insert({trade_id, nullptr});
  context_.Put(trade_id, std::move(trade));
  WritePosition(p);
}

// Ends filled orders, cancelled ones and the rest of a market order alike. volume_left is kept, so
// the record shows what did not trade, and for a sell it tells how many frozen shares to release.
void SecuritiesBroker::Retire(StockAccount& account, StockOrder& order, const char* message) {
  security::Order& r = order.record;
  r.status = OrderStatus::FINISHED;
  r.status_msg = message;
  if (r.direction == Direction::SELL && r.volume_left > 0) {
    StockHolding& holding = account.holdings.at(SymbolOf(r));
    holding.frozen_sell -= r.volume_left;
    assert(holding.frozen_sell >= 0);
  }
  account.alive.erase(r.order_id);
  if (const auto it = resting_.find(SymbolOf(r)); it != resting_.end()) {
    // An order that never rested has no entry here, and erasing a missing key does nothing.
    it->second.erase(order.priority);
    if (it->second.empty()) resting_.erase(it);
  }
}

void SecuritiesBroker::Rest(StockOrder& order) {
  security::Order& r = order.record;
  r.status_msg = r.volume_left == r.volume_orign ? texts::kResting : texts::kPartlyFilled;
  resting_[SymbolOf(r)][order.priority] = {Find(r.user_key), r.order_id};
}

}  // namespace kplib::core
