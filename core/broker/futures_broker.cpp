#include "core/broker/futures_broker.h"

#include <cassert>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include "core/broker/broker_texts.h"
#include "core/broker/fees.h"
#include "core/broker/funds.h"
#include "core/broker/login_gate.h"
#include "core/broker/position_math.h"
#include "core/option_value.h"
#include "core/trading_day.h"
#include "kplib/symbol.h"

namespace kplib::core {
namespace {

constexpr double kStartingBalance = 10'000'000;
constexpr std::int32_t kMaxUnitId = 99;

}  // namespace

void FinishCommand(UserCommand& command, std::string error) {
  assert(command.status != 2);
  command.error_code = error.empty() ? 0 : texts::kRefused;
  command.error_msg = std::move(error);
  command.status = 2;
}

// The trading-unit file is a record kept beside the trading; a failure to
// write it must not stop an order, so it is told as a notice.
template <class Fn>
void FuturesBroker::Persist(Fn&& write) {
  try {
    write();
  } catch (const std::exception& e) {
    WriteNotice(texts::TradeUnitDbFailed(e.what()));
  }
}

FuturesBroker::FuturesBroker(CoreContext& context, QuoteSource quotes, const std::string& trade_unit_db_path)
    : context_(context),
      quotes_(std::move(quotes)),
      unit_store_(trade_unit_db_path),
      today_(TradingDayOf(context.Now())) {}

bool FuturesBroker::Serves(std::int32_t command_type) {
  switch (command_type) {
    case future::ReqLogin::kCode:
    case future::InsertOrder::kCode:
    case future::CancelOrder::kCode:
    case future::ConfirmSettlementInfo::kCode:
    case future::TransferMoney::kCode:
    case future::QueryMarginRate::kCode:
    case future::SetMarginRate::kCode:
    case future::SetCommissionRate::kCode:
      return true;
    default:
      return false;
  }
}

bool FuturesBroker::Execute(UserCommand& command) {
  if (!Serves(command.type)) return false;
  SettleIfNewDay();
  switch (command.type) {
    case future::ReqLogin::kCode:
      Login(static_cast<future::ReqLogin&>(command));
      break;
    case future::InsertOrder::kCode:
      Insert(static_cast<future::InsertOrder&>(command));
      break;
    case future::CancelOrder::kCode:
      Cancel(static_cast<future::CancelOrder&>(command));
      break;
    case future::ConfirmSettlementInfo::kCode:
      ConfirmSettlement(static_cast<future::ConfirmSettlementInfo&>(command));
      break;
    case future::TransferMoney::kCode:
      Transfer(static_cast<future::TransferMoney&>(command));
      break;
    case future::QueryMarginRate::kCode:
      QueryMarginRate(static_cast<future::QueryMarginRate&>(command));
      break;
    case future::SetMarginRate::kCode:
      SetMarginRate(static_cast<future::SetMarginRate&>(command));
      break;
    case future::SetCommissionRate::kCode:
      SetCommissionRate(static_cast<future::SetCommissionRate&>(command));
      break;
  }
  assert(command.status == 2);
  return true;
}

BookAccount* FuturesBroker::Find(const std::string& user_key) {
  const auto it = accounts_.find(user_key);
  return it == accounts_.end() ? nullptr : &it->second;
}

const future::Rate* FuturesBroker::RateOf(const BookAccount& account, const std::string& instrument_id) const {
  const auto it = account.rates.find(instrument_id);
  return it == account.rates.end() ? nullptr : &it->second;
}

void FuturesBroker::Login(future::ReqLogin& command) {
  if (auto refusal = LoginRefusal(command)) return FinishCommand(command, std::move(*refusal));
  if (command.user_key.empty()) return FinishCommand(command, texts::EmptyAccountKey());
  auto [it, fresh] = accounts_.try_emplace(command.user_key);
  BookAccount& account = it->second;
  if (fresh) {
    account.user_key = command.user_key;
    account.funds.user_key = account.funds.user_id = command.user_key;
    account.funds.currency = "CNY";
    account.funds.pre_balance = kStartingBalance;
    // The local broker starts every account afresh, so unit holdings kept
    // from an earlier session no longer exist.
    Persist([&] { unit_store_.DeleteTradingUnits(account.user_key, 0); });
    if (unit_store_.enabled()) {
      for (std::int32_t unit_id = 1; unit_id <= kMaxUnitId; ++unit_id) account.AddUnit(unit_id);
    }
  }
  // Readiness: the funds record is in the store before the login record.
  WriteFunds(account, true);
  auto login = std::make_shared<future::LoginContent>();
  login->ready_flag_1 = login->ready_flag_2 = true;
  context_.Put(command.user_key, std::move(login));
  WriteNotice(texts::LoggedIn(), command.user_key);
  FinishCommand(command);
}

void FuturesBroker::Transfer(future::TransferMoney& command) {
  BookAccount* account = Find(command.user_key);
  if (!account) return FinishCommand(command, texts::NotLoggedIn(command.user_key));
  if (!std::isfinite(command.amount) || command.amount < 0) {
    return FinishCommand(command, texts::BadAmount(command.amount));
  }
  if (command.is_deposit) {
    account->funds.deposit += command.amount;
  } else {
    RecomputeFunds(*account);
    if (command.amount > account->funds.available) {
      return FinishCommand(command, texts::NotEnoughToWithdraw(command.amount, account->funds.available));
    }
    account->funds.withdraw += command.amount;
  }
  WriteFunds(*account);
  FinishCommand(command);
}

void FuturesBroker::ConfirmSettlement(future::ConfirmSettlementInfo& command) {
  if (!Find(command.user_key)) return FinishCommand(command, texts::NotLoggedIn(command.user_key));
  FinishCommand(command);
}

void FuturesBroker::QueryMarginRate(future::QueryMarginRate& command) {
  BookAccount* account = Find(command.user_key);
  if (!account) return FinishCommand(command, texts::NotLoggedIn(command.user_key));
  const std::string symbol = JoinSymbol(command.exchange_id, command.instrument_id);
  const auto quote = quotes_(symbol);
  if (!quote) return FinishCommand(command, texts::UnknownInstrument(symbol));
  future::Rate& rate = account->rates[command.instrument_id];
  // The second numbers of entries 0 (long) and 1 (short) are the margin as a
  // share of a contract's value at the previous settlement (else the last
  // price); the first numbers stay the account's settings.
  const double price = std::isfinite(quote->pre_settlement) && quote->pre_settlement > 0 ? quote->pre_settlement
                                                                                         : quote->last_price;
  const double value = price * MultipleOf(*quote);
  const double ratio = std::isfinite(value) && value > 0 ? MarginPerLot(*quote, &rate) / value : NAN;
  while (rate.margin_rates.size() < 2) rate.margin_rates.emplace_back(NAN, NAN);
  rate.margin_rates[0].second = rate.margin_rates[1].second = ratio;
  context_.Put(command.user_key + "|" + command.instrument_id, std::make_shared<future::Rate>(rate));
  FinishCommand(command);
}

void FuturesBroker::SetMarginRate(future::SetMarginRate& command) {
  BookAccount* account = Find(command.user_key);
  if (!account) return FinishCommand(command, texts::NotLoggedIn(command.user_key));
  if (!ValidSetting(command.margin)) return FinishCommand(command, texts::BadSetting(command.symbol, command.margin));
  const std::string instrument_id = SplitSymbol(command.symbol).instrument_id;
  future::Rate& rate = account->rates[instrument_id];
  SetMarginSetting(rate, command.margin);
  context_.Put(command.user_key + "|" + instrument_id, std::make_shared<future::Rate>(rate));
  RevalueInstrument(*account, instrument_id);
  WriteFunds(*account);
  FinishCommand(command);
}

void FuturesBroker::SetCommissionRate(future::SetCommissionRate& command) {
  BookAccount* account = Find(command.user_key);
  if (!account) return FinishCommand(command, texts::NotLoggedIn(command.user_key));
  for (double value : command.commissions) {
    if (!ValidSetting(value)) return FinishCommand(command, texts::BadSetting(command.symbol, value));
  }
  const std::string instrument_id = SplitSymbol(command.symbol).instrument_id;
  future::Rate& rate = account->rates[instrument_id];
  SetCommissionSettings(rate, command.commissions);
  context_.Put(command.user_key + "|" + instrument_id, std::make_shared<future::Rate>(rate));
  FinishCommand(command);
}

void FuturesBroker::OnQuote(const std::string& symbol) {
  SettleIfNewDay();
  const auto quote = quotes_(symbol);
  if (!quote) return;
  std::set<BookAccount*, ByAccountKey> touched;
  if (const auto it = resting_.find(symbol); it != resting_.end()) {
    // Fills retire orders from the index, so walk a copy, in arrival order.
    const auto queue = it->second;
    for (const auto& [priority, ref] : queue) {
      BookAccount& account = *ref.first;
      BookOrder& order = account.orders.at(ref.second);
      // A quote that has not moved since the order was placed is not met.
      if (order.arriving && quote->datetime <= order.placed_on) continue;
      const bool arriving = std::exchange(order.arriving, false);
      bool changed = Match(account, order, quote, arriving) > 0;
      if (arriving && order.record.status == future::OrderStatus::ALIVE && NeverRests(order.record)) {
        AfterArrival(account, order);
        changed = true;
      }
      if (changed) {
        WriteOrder(order);
        touched.insert(&account);
      }
    }
  }
  if (const auto it = holders_.find(symbol); it != holders_.end()) {
    // A flat position only takes the last price: the account's money is as it was.
    for (const auto& [account, unit_id] : it->second) {
      if (RevaluePosition(*account, account->positions.at({unit_id, symbol}), quote.get())) touched.insert(account);
    }
  }
  for (BookAccount* account : touched) WriteFunds(*account);
}

std::vector<std::string> FuturesBroker::WatchedSymbols() const {
  std::vector<std::string> symbols;
  symbols.reserve(resting_.size() + holders_.size());
  auto resting = resting_.begin();
  auto held = holders_.begin();
  // Both maps are in symbol order: merge them without repeats.
  while (resting != resting_.end() || held != holders_.end()) {
    if (held == holders_.end() || (resting != resting_.end() && resting->first < held->first)) {
      symbols.push_back((resting++)->first);
    } else {
      if (resting != resting_.end() && resting->first == held->first) ++resting;
      symbols.push_back((held++)->first);
    }
  }
  return symbols;
}

void FuturesBroker::SettleIfNewDay() {
  // Asked at every command, quote and replay step: the day's end is kept.
  const std::int64_t now = context_.Now();
  if (now < today_.end) return;
  const TradingDay day = TradingDayOf(now);
  if (day.date <= today_.date) return;
  const std::int64_t closed_end = today_.end;
  const std::int32_t closed_day = today_.yyyymmdd;
  today_ = day;
  for (auto& [user_key, account] : accounts_) {
    std::vector<BookOrder*> carried;  // in arrival order: ids are running numbers
    const std::set<std::string> alive = account.alive;
    for (const auto& order_id : alive) {
      BookOrder& order = account.orders.at(order_id);
      // No quote of an expired contract will ever meet it. A replayed order
      // that met no quote today was placed at the day's last step: it meets
      // the next day's first quote instead.
      if (ExpiredBy(quotes_(order.symbol).get(), now)) {
        Retire(account, order, texts::kExpiryCancelled);
        WriteOrder(order);
      } else if (order.record.time_condition != future::OrderTimeCondition::GTC && !order.arriving) {
        Retire(account, order, texts::kDayEndCancelled);
        WriteOrder(order);
      } else {
        carried.push_back(&order);
      }
    }
    // Each position is marked at its settlement price, the one its quote
    // shows as pre_settlement in the new day (an expired contract keeps its
    // last price): the balance the day closes with is the next day's
    // pre_balance.
    for (auto& [key, position] : account.positions) {
      const auto quote = quotes_(position.symbol());
      if (!quote || ExpiredBy(quote.get(), now)) {
        RevaluePosition(account, position, quote.get());
        continue;
      }
      auto settled = std::make_shared<md::Instrument>(*quote);
      settled->last_price = SettledBefore(position.symbol(), now, quote->last_price);
      RevaluePosition(account, position, settled.get());
    }
    CloseExpired(account, now, closed_end - 1);
    RecomputeFunds(account);
    if (listener_.on_day_closed) listener_.on_day_closed(account.funds, closed_day);
    // Orders working on are placed again in the new day, below: what they
    // froze is released first, so their lots roll as the rest do.
    for (BookOrder* order : carried) Withdraw(account, *order);
    for (auto& [key, position] : account.positions) {
      const auto quote = quotes_(position.symbol());
      const double multiple = quote ? MultipleOf(*quote) : 1.0;
      for (auto* block : {&position.long_a, &position.short_a}) {
        RollBlock(*block, account.lots[key].Of(*block), position.last_price, multiple);
      }
      Remark(account, position, quote.get());
      WritePosition(position);
    }
    future::Account& funds = account.funds;
    // The options' market value is counted again the next day, at their marks.
    funds.pre_balance = funds.balance - funds.market_value;
    funds.deposit = funds.withdraw = funds.close_profit = funds.commission = funds.premium = 0;
    for (BookOrder* order : carried) Readmit(account, *order);
    WriteFunds(account);
  }
}

bool FuturesBroker::Remark(BookAccount& account, future::Position& position, const md::Instrument* quote,
                           bool* money_moved) const {
  if (money_moved != nullptr) *money_moved = false;
  if (!quote) return false;
  // What a remark can change, without the texts a copy of the whole record
  // would allocate at every quote.
  const double price_before = position.last_price;
  const future::SubPosition long_before = position.long_a;
  const future::SubPosition short_before = position.short_a;
  if (std::isfinite(quote->last_price)) position.last_price = quote->last_price;
  const double multiple = MultipleOf(*quote);
  const future::Rate* rate = RateOf(account, position.instrument_id);
  if (IsOption(*quote)) {
    // The buyer paid the premium and posts no margin; the seller posts it.
    Revalue(position.long_a, position.last_price, multiple, 0);
    Revalue(position.short_a, position.last_price, multiple,
            OptionSellMarginPerLot(*quote, rate, position.last_price, UnderlyingQuote(*quote).get()));
    for (auto* block : {&position.long_a, &position.short_a}) ValueOption(*block, position.last_price, multiple);
  } else {
    const double margin_per_lot = MarginPerLot(*quote, rate);
    for (auto* block : {&position.long_a, &position.short_a}) {
      Revalue(*block, position.last_price, multiple, margin_per_lot);
    }
  }
  const bool moved = !SameBlock(position.long_a, long_before) || !SameBlock(position.short_a, short_before);
  if (money_moved != nullptr) *money_moved = moved;
  return !Same(position.last_price, price_before) || moved;
}

std::shared_ptr<const md::Instrument> FuturesBroker::UnderlyingQuote(const md::Instrument& option) const {
  const std::string& underlying = option.underlying_symbol.key;
  return underlying.empty() ? nullptr : quotes_(underlying);
}

double FuturesBroker::UnderlyingPrice(const md::Instrument& option) const {
  const auto quote = UnderlyingQuote(option);
  return quote ? quote->last_price : NAN;
}

std::shared_ptr<const md::Instrument> FuturesBroker::DayQuote(const std::string& symbol, std::int64_t time) const {
  auto quote = quotes_(symbol);
  const auto day = quote && day_quotes_ ? day_quotes_(symbol, time) : nullptr;
  if (!day || (Same(day->pre_settlement, quote->pre_settlement) && Same(day->upper_limit, quote->upper_limit) &&
               Same(day->lower_limit, quote->lower_limit))) {
    return quote;
  }
  auto merged = std::make_shared<md::Instrument>(*quote);
  merged->pre_settlement = day->pre_settlement;
  merged->upper_limit = day->upper_limit;
  merged->lower_limit = day->lower_limit;
  return merged;
}

double FuturesBroker::SettledBefore(const std::string& symbol, std::int64_t time, double fallback) const {
  const auto quote = DayQuote(symbol, time);
  return quote && std::isfinite(quote->pre_settlement) ? quote->pre_settlement : fallback;
}

double FuturesBroker::ExpirySettlementPrice(const md::Instrument& quote, double last_price) const {
  // A future settles at its last price of the day; an option is exercised
  // into its intrinsic value against its underlying's settlement of its last
  // day, the price the underlying's quote shows as pre_settlement the next
  // day (0 out of the money).
  if (!IsOption(quote)) return last_price;
  const std::string& symbol = quote.underlying_symbol.key;
  const double underlying =
      symbol.empty() ? NAN : SettledBefore(symbol, TradingDayOf(quote.expire_datetime).end, UnderlyingPrice(quote));
  if (!std::isfinite(underlying)) return last_price;
  return OptionExpirySettlement(quote.option_class, quote.strike_price, underlying, quote.price_tick);
}

bool FuturesBroker::RevaluePosition(BookAccount& account, future::Position& position, const md::Instrument* quote) {
  bool money_moved = false;
  if (Remark(account, position, quote, &money_moved)) WritePosition(position);
  return money_moved;
}

void FuturesBroker::RevalueInstrument(BookAccount& account, const std::string& instrument_id) {
  for (auto& [key, position] : account.positions) {
    if (position.instrument_id == instrument_id) RevaluePosition(account, position, quotes_(position.symbol()).get());
  }
}

future::Position& FuturesBroker::PositionOf(BookAccount& account, std::int32_t unit_id, const std::string& symbol) {
  auto [it, fresh] = account.positions.try_emplace({unit_id, symbol});
  future::Position& position = it->second;
  if (fresh) {
    auto [exchange_id, instrument_id] = SplitSymbol(symbol);
    position.user_key = position.investor_id = account.user_key;
    position.exchange_id = std::move(exchange_id);
    position.instrument_id = std::move(instrument_id);
    position.instrument_link = {symbol, context_.InstrumentNode(symbol)};
    position.unit_id = unit_id;
    holders_[symbol].insert({&account, unit_id});
  }
  return position;
}

void FuturesBroker::RecomputeFunds(BookAccount& account) const {
  future::Account& funds = account.funds;
  funds.margin = funds.position_profit = funds.float_profit = funds.market_value = 0;
  for (const auto& [key, position] : account.positions) {
    // An option's money is in the premium and its market value; its blocks
    // hold no position profit.
    for (const auto* block : {&position.long_a, &position.short_a}) {
      funds.margin += block->margin;
      funds.position_profit += block->position_profit;
      funds.float_profit += block->float_profit;
    }
    if (account.options.contains(key.second)) {
      funds.market_value += position.long_a.market_value - position.short_a.market_value;
    }
  }
  funds.frozen_margin = funds.frozen_commission = funds.frozen_premium = 0;
  for (const auto& order_id : account.alive) {
    const BookOrder& order = account.orders.at(order_id);
    funds.frozen_margin += order.margin_per_lot * order.record.volume_left;
    funds.frozen_commission += order.commission_per_lot * order.record.volume_left;
    funds.frozen_premium += order.premium_per_lot * order.record.volume_left;
  }
  CompleteFunds(funds);
}

void FuturesBroker::WriteFunds(BookAccount& account, bool force) {
  RecomputeFunds(account);
  const future::Account& funds = account.funds;
  if (!force && SameFunds(funds, account.written)) return;
  account.written = funds;
  if (account.funds_key.empty()) account.funds_key = account.user_key + "|0|CNY";
  context_.Put(account.funds_key, std::make_shared<future::Account>(funds));
  // A trading unit has no money of its own: its funds record shows the
  // account's funds under the unit's key.
  for (const auto& [unit_id, key] : account.units) {
    auto copy = std::make_shared<future::Account>(funds);
    copy->unit_id = unit_id;
    context_.Put(key, std::move(copy));
  }
}

void FuturesBroker::WritePosition(const future::Position& position) {
  WrittenPosition& written = written_positions_[&position];
  if (written.record && SamePosition(*written.record, position)) return;
  if (written.key.empty()) written.key = position.GetKey();
  auto record = std::make_shared<future::Position>(position);
  written.record = record;
  context_.Put(written.key, std::move(record));
  Persist([&] { unit_store_.SavePosition(position); });
}

void FuturesBroker::WriteOrder(const BookOrder& order) {
  context_.Put(order.record.user_key + "|" + order.record.order_id, std::make_shared<future::Order>(order.record));
  Persist([&] { unit_store_.SaveOrder(order.record); });
}

void FuturesBroker::WriteNotice(const std::string& content, const std::string& user_key) {
  auto notice = std::make_shared<future::Notice>();
  notice->content = content;
  notice->core_text_1 = user_key;
  context_.Put("broker|" + std::to_string(++notice_count_), std::move(notice));
}

}  // namespace kplib::core
