/*
 * Serves simulated securities accounts: logins, orders and cancels come in through Execute, market
 * data through OnQuote. Both settle a finished trading day before anything else, so the new day's
 * events never mix with the old day's sums. A quote first matches the resting orders of its
 * symbol, then revalues the holdings, and last writes the funds of the accounts it touched. Funds
 * are not adjusted step by step but recomputed from the day's opening cash, its flows, the
 * holdings and the live orders. Money is summed in cents and stored back as doubles.
 */
#include "core/broker/securities_broker.h"

#include <cassert>
#include <cmath>
#include <cstdio>

#include "core/broker/broker_books.h"
#include "core/broker/broker_texts.h"
#include "core/broker/funds.h"
#include "core/broker/login_gate.h"
#include "core/broker/stock_fees.h"
#include "core/trading_day.h"
#include "kplib/symbol.h"

namespace kplib::core {
namespace {

constexpr double kStartingCash = 10'000'000;

// A quotient that is 0 where its base is.
double Rate(Cents value, Cents base) {
  return base > 0 ? static_cast<double>(value) / static_cast<double>(base) : 0.0;
}

// The last price of the trading day before `today`: a quote of `today`
// tells it as its previous close, an older one is the latest it was.
double ClosingPrice(const md::Instrument* quote, std::int64_t today, double marked) {
  // Without a quote, or when the chosen price is not finite, the price the position was last
  // marked at stands in, so a missing quote does not wipe out its value.
  if (quote == nullptr) return marked;
  const double price = TradingDayOf(quote->datetime).date >= today ? quote->pre_close : quote->last_price;
  return std::isfinite(price) ? price : marked;
}

}  // namespace

// Starting on the current trading day means no settlement runs until the clock reaches a later
// one.
SecuritiesBroker::SecuritiesBroker(CoreContext& context, QuoteSource quotes)
    : context_(context), quotes_(std::move(quotes)), trading_day_(TradingDayOf(context.Now()).date) {}

bool SecuritiesBroker::Serves(std::int32_t command_type) {
  return command_type == security::ReqLogin::kCode || command_type == security::InsertOrder::kCode ||
         command_type == security::CancelOrder::kCode;
}

bool SecuritiesBroker::Execute(UserCommand& command) {
  // A command of another type is turned down before the day check, so it changes nothing here and
  // the caller can pass it on.
  if (!Serves(command.type)) return false;
  SettleIfNewDay();
  switch (command.type) {
    case security::ReqLogin::kCode:
      Login(static_cast<security::ReqLogin&>(command));
      break;
    case security::InsertOrder::kCode:
      Insert(static_cast<security::InsertOrder&>(command));
      break;
    case security::CancelOrder::kCode:
      Cancel(static_cast<security::CancelOrder&>(command));
      break;
  }
  // Whichever handler ran must have finished the command, refusals included.
  assert(command.status == 2);
  return true;
}

SecuritiesBroker::StockAccount* SecuritiesBroker::Find(const std::string& user_key) {
  const auto it = accounts_.find(user_key);
  return it == accounts_.end() ? nullptr : &it->second;
}

void SecuritiesBroker::Login(security::ReqLogin& command) {
  // Both refusals come before the account is created, so a refused login leaves no entry behind.
  if (auto refusal = LoginRefusal(command)) return FinishCommand(command, std::move(*refusal));
  if (command.user_key.empty()) return FinishCommand(command, texts::EmptyAccountKey());
  // Logging in again finds the existing account and keeps its cash, holdings and orders; the
  // starting cash is given just once per key.
  auto [it, fresh] = accounts_.try_emplace(command.user_key);
  StockAccount& account = it->second;
  if (fresh) {
    account.user_key = command.user_key;
    security::Account& funds = account.funds;
    funds.core_text_1 = funds.user_id = command.user_key;
    funds.currency = "CNY";
    // Only the opening figures are set here. WriteFunds below derives available and asset from
    // them.
    funds.available_his = funds.asset_his = kStartingCash;
  }
  // Readiness: the funds record is in the store before the login record.
  WriteFunds(account, true);
  auto login = std::make_shared<security::LoginContent>();
  login->ready_flag_1 = login->ready_flag_2 = true;
  context_.Put(command.user_key, std::move(login));
  WriteNotice(texts::StockLoggedIn(), command.user_key);
  FinishCommand(command);
}

void SecuritiesBroker::OnQuote(const std::string& symbol) {
  SettleIfNewDay();
  const auto quote = quotes_(symbol);
  if (!quote) return;
  std::set<std::string> touched;  // account keys, so funds are written in key order
  if (const auto it = resting_.find(symbol); it != resting_.end()) {
    // Fills retire orders from the index, so walk a copy, in arrival order.
    const auto queue = it->second;
    // Each entry refers to its order by account and order id. The false marks the order as a
    // resting one, not one just arriving.
    for (const auto& [priority, ref] : queue) {
      StockAccount& account = *ref.first;
      StockOrder& order = account.orders.at(ref.second);
      if (Match(account, order, quote, false)) {
        WriteOrder(order.record);
        touched.insert(account.user_key);
      }
    }
  }
  for (auto& [user_key, account] : accounts_) {
    const auto held = account.holdings.find(symbol);
    // An account that neither holds the symbol nor had a fill in it is left out of the funds pass.
    if (held == account.holdings.end()) continue;
    security::Position& position = held->second.record;
    const double before = position.last_price;
    Remark(position, quote.get());
    // A quote that repeats the last price moves no valuation, so the position is not written
    // again.
    if (!Same(before, position.last_price)) WritePosition(position);
    touched.insert(user_key);
  }
  for (const std::string& user_key : touched) WriteFunds(accounts_.at(user_key));
}

// Quotes are needed for symbols with resting orders and for held ones; the set merges symbols
// found in both or in several accounts and returns them sorted.
std::vector<std::string> SecuritiesBroker::WatchedSymbols() const {
  std::set<std::string> symbols;
  for (const auto& [symbol, queue] : resting_) symbols.insert(symbol);
  for (const auto& [user_key, account] : accounts_) {
    for (const auto& [symbol, holding] : account.holdings) symbols.insert(symbol);
  }
  return {symbols.begin(), symbols.end()};
}

void SecuritiesBroker::SettleIfNewDay() {
  const std::int64_t today = TradingDayOf(context_.Now()).date;
  // An equal or earlier day does nothing, so repeated calls settle once, and a clock that steps
  // back does not settle again. If several days have passed, they are settled in a single step.
  if (today <= trading_day_) return;
  trading_day_ = today;
  for (auto& [user_key, account] : accounts_) {
    // Retiring an order may change the alive set, so the loop walks a copy.
    const std::set<std::string> alive = account.alive;
    for (const auto& order_id : alive) {
      StockOrder& order = account.orders.at(order_id);
      Retire(account, order, texts::kDayEndCancelled);
      WriteOrder(order.record);
    }
    for (auto& [symbol, holding] : account.holdings) {
      security::Position& p = holding.record;
      // The day opens at the close before it: the move from there to the
      // new day's first price is the new day's.
      p.last_price = ClosingPrice(quotes_(symbol).get(), today, p.last_price);
      // This first Remark values the old day at its close while today's sums still stand. Clearing
      // them earlier would leave today's realized profit out of the total that is carried into
      // history below.
      Remark(p, nullptr);
      p.volume_his = p.volume;
      p.buy_volume_his += p.buy_volume_today;
      AddCents(p.buy_balance_his, ToCents(p.buy_balance_today));
      AddCents(p.buy_fee_his, ToCents(p.buy_fee_today));
      p.sell_volume_his += p.sell_volume_today;
      AddCents(p.sell_balance_his, ToCents(p.sell_balance_today));
      AddCents(p.sell_fee_his, ToCents(p.sell_fee_today));
      p.buy_volume_today = p.sell_volume_today = 0;
      p.buy_balance_today = p.buy_fee_today = p.sell_balance_today = p.sell_fee_today = 0;
      // The closing figures become the base that the new day is measured from.
      p.cost_his = p.cost;
      p.market_value_his = p.market_value;
      p.real_profit_total_his = p.real_profit_total;
      p.real_profit_today = 0;
      // With today's sums at 0 and market_value equal to market_value_his, this second pass brings
      // today's profit and its rate to 0.
      Remark(p, nullptr);
      WritePosition(p);
    }
    RecomputeFunds(account);
    security::Account& funds = account.funds;
    // available_his has to take in the day's flows before they are cleared. Clearing them first
    // would lose the day's trades from cash, and not clearing them would count them twice from
    // tomorrow on.
    funds.available_his = funds.available;
    funds.asset_his = funds.asset;
    funds.deposit = funds.withdraw = 0;
    funds.buy_balance_today = funds.buy_fee_today = funds.sell_balance_today = funds.sell_fee_today = 0;
    WriteFunds(account);
  }
}

// Recomputes a position's valuation from its volumes and sums, so it can be called repeatedly
// without drift. A null quote, or one without a finite price, keeps the last price. If that is not
// finite either, the market value is 0.
void SecuritiesBroker::Remark(security::Position& p, const md::Instrument* quote) {
  if (quote != nullptr && std::isfinite(quote->last_price)) p.last_price = quote->last_price;
  const Cents market_value = std::isfinite(p.last_price) ? p.volume * ToCents(p.last_price) : 0;
  const Cents bought_today = ToCents(p.buy_balance_today) + ToCents(p.buy_fee_today);
  // Today's profit is the change in value plus sales less purchases, fees included. With 100
  // shares carried at 10.00, 100 bought at 10.20 for a fee of 5 and a last price of 10.50, it is
  // 2100 - 1000 - 1020 - 5 = 75.
  const Cents profit_today = market_value - ToCents(p.market_value_his) + ToCents(p.sell_balance_today) -
                             ToCents(p.sell_fee_today) - bought_today;
  const Cents hold_profit = market_value - ToCents(p.cost);
  const Cents real_profit_total = ToCents(p.real_profit_total_his) + ToCents(p.real_profit_today);
  const Cents profit_total = real_profit_total + hold_profit;
  p.market_value = FromCents(market_value);
  p.hold_profit = FromCents(hold_profit);
  p.profit_today = FromCents(profit_today);
  p.float_profit_today = FromCents(profit_today - ToCents(p.real_profit_today));
  // The base is what was at stake today, the opening value plus purchases: in the example above 75
  // / 2025, about 3.7%. The total rate below divides by the cost of purchases on all days instead.
  p.profit_rate_today = Rate(profit_today, ToCents(p.market_value_his) + bought_today);
  p.real_profit_total = FromCents(real_profit_total);
  p.profit_total = FromCents(profit_total);
  p.profit_rate_total = Rate(profit_total, ToCents(p.buy_balance_his) + ToCents(p.buy_fee_his) + bought_today);
}

// Finds the account's holding of the symbol or creates it. The identity fields and create_date are
// filled in at creation and left alone afterwards.
SecuritiesBroker::StockHolding& SecuritiesBroker::HoldingOf(StockAccount& account, const std::string& symbol) {
  auto [it, fresh] = account.holdings.try_emplace(symbol);
  security::Position& position = it->second.record;
  if (fresh) {
    SymbolParts parts = SplitSymbol(symbol);
    position.user_key = position.user_id = account.user_key;
    position.exchange_id = std::move(parts.exchange_id);
    position.instrument_id = std::move(parts.instrument_id);
    position.create_date = std::to_string(TradingDayAt(trading_day_).yyyymmdd);
  }
  return it->second;
}

// Rebuilds the funds from scratch, so positions must have been revalued before the call. The
// opening balances and the day's flows are inputs and are not changed.
void SecuritiesBroker::RecomputeFunds(StockAccount& account) const {
  security::Account& f = account.funds;
  Cents market_value = 0, cost = 0, hold_profit = 0, float_profit_today = 0, real_profit_today = 0, profit_today = 0;
  for (const auto& [symbol, holding] : account.holdings) {
    const security::Position& p = holding.record;
    market_value += ToCents(p.market_value);
    cost += ToCents(p.cost);
    hold_profit += ToCents(p.hold_profit);
    float_profit_today += ToCents(p.float_profit_today);
    real_profit_today += ToCents(p.real_profit_today);
    profit_today += ToCents(p.profit_today);
  }
  Cents frozen_balance = 0, frozen_fee = 0;
  for (const auto& order_id : account.alive) {
    const StockOrder& order = account.orders.at(order_id);
    const security::Order& r = order.record;
    // Sells tie up shares, not cash, so they freeze nothing here.
    if (r.direction != security::Direction::BUY) continue;
    // A resting buy trades at its limit: the rest costs no more than this.
    const Cents amount = r.volume_left * ToCents(r.limit_price);
    frozen_balance += amount;
    // The fee is worked out on the whole order, traded part plus rest, less the commission the
    // order already carries, so a partly filled order freezes just the part still to come.
    frozen_fee += StockCommission(order.traded_amount + amount) - order.commission;
  }
  const Cents cash = ToCents(f.available_his) + ToCents(f.deposit) - ToCents(f.withdraw) +
                     ToCents(f.sell_balance_today) - ToCents(f.sell_fee_today) - ToCents(f.buy_balance_today) -
                     ToCents(f.buy_fee_today);
  f.market_value = FromCents(market_value);
  f.cost = FromCents(cost);
  f.hold_profit = FromCents(hold_profit);
  f.float_profit_today = FromCents(float_profit_today);
  f.real_profit_today = FromCents(real_profit_today);
  f.profit_today = FromCents(profit_today);
  f.buy_frozen_balance = FromCents(frozen_balance);
  f.buy_frozen_fee = FromCents(frozen_fee);
  // Frozen money lowers available but not asset: with 10,000 in cash, a resting buy of 100 shares
  // at 10.00 leaves 9,000 less the fee available, while asset stays at 10,000 plus market value.
  f.available = FromCents(cash - frozen_balance - frozen_fee);
  f.drawable = f.available;
  f.asset = FromCents(cash + market_value);
  f.profit_rate_today = Rate(profit_today, ToCents(f.asset_his));
}

void SecuritiesBroker::WriteFunds(StockAccount& account, bool force) {
  RecomputeFunds(account);
  // The comparison is with the record last put, so quotes that leave the funds unchanged cause no
  // write.
  if (!force && account.written && SameStockFunds(*account.written, account.funds)) return;
  // The record is a fresh copy that is also kept in written. Later recomputations work on
  // account.funds and cannot alter it.
  auto record = std::make_shared<security::Account>(account.funds);
  account.written = record;
  context_.Put(account.user_key + "|CNY", std::move(record));
}

void SecuritiesBroker::WritePosition(const security::Position& position) {
  // Puts a copy, so further changes to the holding do not reach the stored record until the next
  // write.
  context_.Put(position.user_key + "|" + JoinSymbol(position.exchange_id, position.instrument_id),
               std::make_shared<security::Position>(position));
}

void SecuritiesBroker::WriteOrder(const security::Order& order) {
  context_.Put(order.user_key + "|" + order.order_id, std::make_shared<security::Order>(order));
}

void SecuritiesBroker::WriteNotice(const std::string& content, const std::string& user_key) {
  auto notice = std::make_shared<future::Notice>();
  notice->content = content;
  notice->core_text_1 = user_key;
  // The counter goes up before use, so notices get distinct keys, starting with securities|1, and
  // do not replace one another.
  context_.Put("securities|" + std::to_string(++notice_count_), std::move(notice));
}

}  // namespace kplib::core
