#include "core/extension/market_maker_strategy.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "core/broker/broker_books.h"
#include "core/clock.h"
#include "core/trading_day.h"
#include "kplib/symbol.h"

namespace kplib::extension {
namespace {

using core::kNanoPerSecond;
using future::Direction;
using future::Offset;

constexpr std::int32_t kNextDay = 240000;  // hhmmss of midnight written as the night's 24:00:00

double TickOf(const md::Instrument& instrument) {
  return std::isfinite(instrument.price_tick) && instrument.price_tick > 0 ? instrument.price_tick : 1.0;
}

// Whole ticks of a price, so prices compare without rounding noise.
std::int64_t Ticks(double price, double tick) { return std::llround(price / tick); }

// The end of a pause of `seconds` from `now`. A pause longer than the clock
// can count lasts for good.
std::int64_t PauseEnd(std::int64_t now, double seconds) {
  constexpr std::int64_t kForever = std::numeric_limits<std::int64_t>::max();
  const double nanoseconds = seconds * static_cast<double>(kNanoPerSecond);
  if (!(nanoseconds < 0x1p62)) return kForever;  // about 146 years, and inf
  const auto length = static_cast<std::int64_t>(nanoseconds);
  return length > kForever - now ? kForever : now + length;
}

std::string Number(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

double CloseProfit(const future::Position* position) {
  if (!position) return 0.0;
  return position->long_a.close_profit + position->long_b.close_profit + position->short_a.close_profit +
         position->short_b.close_profit;
}

// The offset of a quote of `volume` lots: a close when `lots` has enough free
// (taken from `lots`), else an open.
Offset QuoteOffset(const std::string& exchange_id, ClosableLots& lots, std::int32_t volume) {
  Offset offset = Offset::OPEN;
  if (core::SplitsToday(exchange_id)) {
    if (lots.his >= volume) {
      offset = Offset::CLOSE;
    } else if (lots.today >= volume) {
      offset = Offset::CLOSETODAY;
    }
  } else if (lots.his + lots.today >= volume) {
    offset = Offset::CLOSE;
  }
  TakeClose(exchange_id, offset, volume, lots);
  return offset;
}

// The offset and volume of the next order of a hedge of `volume` lots (within
// the limit per order): a close of what `lots` has free (taken from `lots`),
// else an open of it all.
std::pair<Offset, std::int32_t> HedgeOrder(const std::string& exchange_id, ClosableLots& lots,
                                           std::int32_t volume) {
  std::pair<Offset, std::int32_t> order{Offset::OPEN, volume};
  if (core::SplitsToday(exchange_id)) {
    if (lots.his > 0) {
      order = {Offset::CLOSE, std::min(volume, lots.his)};
    } else if (lots.today > 0) {
      order = {Offset::CLOSETODAY, std::min(volume, lots.today)};
    }
  } else if (lots.his + lots.today > 0) {
    order = {Offset::CLOSE, std::min(volume, lots.his + lots.today)};
  }
  TakeClose(exchange_id, order.first, order.second, lots);
  return order;
}

// Whether the settlement that closes the positions of `contract` at its
// expiry has come by `now`: the end of its last trading day.
bool SettledBy(const md::Instrument& contract, std::int64_t now) {
  if (contract.expire_datetime <= 0 || !core::InTradingDays(contract.expire_datetime)) return false;
  return now >= core::TradingDayOf(contract.expire_datetime - 1).end;
}

}  // namespace

std::shared_ptr<MarketMakerStrategy> MarketMakerStrategy::Create(std::shared_ptr<ZvApi> api) {
  return std::make_shared<MarketMakerStrategy>(std::move(api));
}

MarketMakerStrategy::MarketMakerStrategy(std::shared_ptr<ZvApi> api) : api_(std::move(api)) {}

void MarketMakerStrategy::Init(const std::string& account_key) {
  desk_.emplace(api_, account_key);
  slots_.clear();
  for (std::int32_t pair = 0; pair < 2; ++pair) {
    slots_.push_back({pair, Direction::BUY, std::nullopt, {}});
    slots_.push_back({pair, Direction::SELL, std::nullopt, {}});
  }
  running = true;
  status_msg = "启动中: 等待行情";
}

void MarketMakerStrategy::RunOnce() {
  if (!desk_) return;
  FollowOrders();
  FollowHedges();
  if (!running) return CancelQuotes();
  SendOwedHedges();
  const std::shared_ptr<const md::Instrument> book = quote ? quote->latest : nullptr;
  const std::string reason = book ? PauseReason(*book) : "没有行情";
  if (!reason.empty()) {
    status_msg = "暂停: " + reason;
    return CancelQuotes();
  }
  status_msg = kRunningMessage;
  Quote(*book);
}

void MarketMakerStrategy::Stop(const std::string& reason) {
  running = false;
  status_msg = reason.empty() ? "已停止" : "已停止: " + reason;
  if (desk_) CancelQuotes();
}

std::string MarketMakerStrategy::HedgeSymbol(const std::string& hedge_instrument_id,
                                             const std::string& quoted_symbol) {
  if (hedge_instrument_id.empty()) return quoted_symbol;
  if (hedge_instrument_id.find('.') != std::string::npos) return hedge_instrument_id;
  return JoinSymbol(SplitSymbol(quoted_symbol).exchange_id, hedge_instrument_id);
}

std::string MarketMakerStrategy::HedgeRefusal(const md::Instrument& hedge) { return core::UntradableReason(hedge); }

void MarketMakerStrategy::FollowOrders() {
  const std::int64_t now = api_->Now();
  for (Slot& slot : slots_) {
    if (!slot.order) continue;
    WorkingOrder& order = *slot.order;
    if (std::string refusal = OrderDesk::Refusal(order); !refusal.empty()) {
      refusal_ = std::move(refusal);
      refusal_until_ = now + kRefusalPauseNs;
      slot.order.reset();
      continue;
    }
    if (const auto record = desk_->Record(order)) {
      const std::int32_t traded = record->volume_orign - record->volume_left;
      if (traded > order.filled_seen) {
        order.filled_seen = traded;
        if (pause_seconds_when_trade > 0) pause_until_ = PauseEnd(now, pause_seconds_when_trade);
        FollowTrades(slot, *record);
      }
    }
    if (!desk_->Alive(order)) {
      slot.order.reset();
      slot.trades_seen.clear();
    }
  }
}

void MarketMakerStrategy::FollowTrades(Slot& slot, const future::Order& record) {
  for (const auto& link : record.trade_links) {
    if (!slot.trades_seen.insert(link.key).second) continue;
    const std::shared_ptr<const future::Trade> trade = desk_->Trade(link.key);
    if (run_hedge && trade) Hedge(*slot.order, trade->volume, trade->price);
  }
}

bool MarketMakerStrategy::InTimeRanges(std::int64_t now) const {
  const LocalDateTime local = EpochNanoToLocalDateTime(now, 8);
  const std::int32_t hhmmss = local.hour * 10000 + local.minute * 100 + local.second;
  const auto inside = [this](std::int32_t time) {
    auto it = time_ranges.upper_bound(time);
    return it != time_ranges.begin() && std::prev(it)->second;
  };
  return inside(hhmmss) || inside(hhmmss + kNextDay);
}

std::string MarketMakerStrategy::PauseReason(const md::Instrument& book) const {
  const std::int64_t now = api_->Now();
  if (std::string expiry = QuotedExpiry(book); !expiry.empty()) return expiry + Unhedged();
  if (std::string expiry = HedgeExpiry(book); !expiry.empty()) return expiry + Unhedged();
  if (!hedge_refusal_.empty()) return "对冲单被拒绝: " + hedge_refusal_ + Unhedged();
  if (quote_spread <= 0 || quote_volume <= 0) return "未设置做市参数 quote_spread 和 quote_volume";
  if (time_ranges.empty()) return "未设置做市时间段 time_range";
  if (!InTimeRanges(now)) return "当前时间不在做市时间段内";
  if (now < pause_until_) return "成交后暂停 " + Number(pause_seconds_when_trade) + " 秒";
  if (now < refusal_until_) return "报单被拒绝: " + refusal_;
  if (!std::isfinite(book.bid_price1) || !std::isfinite(book.ask_price1)) return "单边市场";
  const double tick = TickOf(book);
  const std::int64_t spread = Ticks(book.ask_price1, tick) - Ticks(book.bid_price1, tick);
  if (spread > spread_limit) {
    return "盘口价差 " + std::to_string(spread) + " 跳超过 spread_limit " + std::to_string(spread_limit) + " 跳";
  }
  for (const double limit : {book.upper_limit, book.lower_limit}) {
    if (!std::isfinite(limit)) continue;
    for (const double price : {book.bid_price1, book.ask_price1}) {
      if (std::llabs(Ticks(limit, tick) - Ticks(price, tick)) < price_limit) return "价格接近涨跌停板";
    }
  }
  const std::shared_ptr<const future::Position> position = desk_->Position(0, book.symbol);
  const std::int64_t net = NetLots(position.get());
  if (std::llabs(net) > net_position_limit) {
    return "净持仓 " + std::to_string(net) + " 手超过 net_position_limit " + std::to_string(net_position_limit) +
           " 手";
  }
  const double close_profit = CloseProfit(position.get());
  if (-close_profit > close_profit_limit) {
    return "当日平仓亏损 " + Number(-close_profit) + " 超过 close_profit_limit " + Number(close_profit_limit);
  }
  return {};
}

bool MarketMakerStrategy::TradesAt(const md::Instrument& contract, std::int64_t time) {
  return !contract.expired && (contract.expire_datetime <= 0 || time < contract.expire_datetime);
}

std::string MarketMakerStrategy::ContractEnd(const md::Instrument& contract, const std::string& quoted) const {
  if (contract.expire_datetime <= 0) return {};
  const std::string expiry = EpochNanoToText(contract.expire_datetime, 8);
  if (contract.expired) return contract.symbol + " 已于 " + expiry + " 到期";
  // A quote alive now may fill at the quoted contract's next quote; the
  // hedge or cancellation handed then meets `contract` at its quote after
  // that. One at or past the expiry would come too late, since an order
  // placed at a day's last step waits for the next day's first quote.
  const std::int64_t fill = api_->NextQuoteStep(quoted, api_->Now());
  if (TradesAt(contract, api_->NextQuoteStep(contract.symbol, fill))) return {};
  return contract.symbol + " 将于 " + expiry + " 到期";
}

std::string MarketMakerStrategy::QuotedExpiry(const md::Instrument& book) const {
  const std::string end = ContractEnd(book, book.symbol);
  if (end.empty()) return end;
  const auto held = [this](const std::string& symbol) {
    return " " + symbol + " " + std::to_string(NetLots(desk_->Position(0, symbol).get())) + " 手";
  };
  std::string text = "做市合约 " + end + ", 不能做市, 持仓" + held(book.symbol);
  if (const std::string hedge = HedgeSymbol(hedge_instrument_id, book.symbol); run_hedge && hedge != book.symbol) {
    text += "," + held(hedge);
  }
  return text;
}

std::string MarketMakerStrategy::HedgeExpiry(const md::Instrument& book) const {
  if (!run_hedge) return {};
  const std::shared_ptr<const md::Instrument> hedge = desk_->Quote(HedgeSymbol(hedge_instrument_id, book.symbol));
  const std::string end = hedge ? ContractEnd(*hedge, book.symbol) : std::string();
  return end.empty() ? end : "对冲合约 " + end + ", 不能对冲";
}

std::string MarketMakerStrategy::Unhedged() const {
  const std::int64_t now = api_->Now();
  const std::shared_ptr<const md::Instrument> book = quote ? quote->latest : nullptr;
  const std::string hedge_symbol = book ? HedgeSymbol(hedge_instrument_id, book->symbol) : std::string();
  const bool two_legs = run_hedge && book && hedge_symbol != book->symbol;
  const auto shown = [](std::int64_t lots) {
    return lots > 0 ? ", 未对冲 " + std::to_string(lots) + " 手" : std::string();
  };
  // The lots a working hedge has left, buys above 0.
  const auto left = [this](const WorkingOrder& hedge) -> std::int64_t {
    const std::shared_ptr<const future::Order> record = desk_->Record(hedge);
    const std::int64_t lots = record ? record->volume_left : hedge.command->volume;
    return hedge.command->direction == Direction::BUY ? lots : -lots;
  };
  // The settlement closed the quoted leg: what the hedge leg holds, and what
  // its hedges still working will add, is exposed; hedges owed against the
  // closed leg are no longer owed.
  if (QuotedLegGoneBy(now)) {
    if (!two_legs) return {};
    std::int64_t held = NetLots(desk_->Position(0, hedge_symbol).get());
    for (const WorkingOrder& hedge : hedges_) {
      if (hedge.symbol() == hedge_symbol && desk_->Alive(hedge)) held += left(hedge);
    }
    return shown(std::llabs(held));
  }
  const auto settled = [this, now](const std::string& symbol) {
    const std::shared_ptr<const md::Instrument> contract = desk_->Quote(symbol);
    return contract && SettledBy(*contract, now);
  };
  // Net lots by hedge symbol: what ended unfilled, and what rests, or is on
  // its way, where no market step is left to fill it. Hedges owed against a
  // leg the settlement closed are no longer owed.
  std::map<std::string, std::int64_t> net;
  for (const auto& [symbol, owed] : owed_) net[symbol] += owed.lots;
  for (const WorkingOrder& hedge : hedges_) {
    const std::shared_ptr<const md::Instrument> contract = desk_->Quote(hedge.symbol());
    if (!contract || !desk_->Alive(hedge) || TradesAt(*contract, api_->NextQuoteStep(hedge.symbol(), now))) continue;
    net[hedge.symbol()] += left(hedge);
  }
  std::int64_t lots = 0;
  for (const auto& [symbol, owed] : net) lots += settled(symbol) ? 0 : std::llabs(owed);
  // A hedge leg the settlement closed leaves the quoted lots it carried
  // exposed: the two legs' net, once the settlement has shown.
  if (two_legs && settled(hedge_symbol)) {
    lots += std::llabs(NetLots(desk_->Position(0, book->symbol).get()) +
                       NetLots(desk_->Position(0, hedge_symbol).get()));
  }
  return shown(lots);
}

void MarketMakerStrategy::Quote(const md::Instrument& book) {
  const double tick = TickOf(book);
  const std::int64_t bid1 = Ticks(book.bid_price1, tick);
  const std::int64_t ask1 = Ticks(book.ask_price1, tick);
  ClosableLots free_short = Free(book.symbol, Direction::BUY);
  ClosableLots free_long = Free(book.symbol, Direction::SELL);
  const std::string exchange_id = SplitSymbol(book.symbol).exchange_id;
  for (Slot& slot : slots_) {
    const std::int32_t spread = slot.pair == 0 ? quote_spread : quote_spread_2;
    const std::int32_t volume = slot.pair == 0 ? quote_volume : quote_volume_2;
    const bool buy = slot.direction == Direction::BUY;
    if (spread <= 0 || volume <= 0) {
      if (slot.order) desk_->Cancel(*slot.order);
      continue;
    }
    // Centred on the middle of the book, and never through it.
    std::int64_t bid = (bid1 + ask1 - spread) / 2;
    bid = std::min(bid, ask1 - 1);
    std::int64_t price = buy ? bid : std::max(bid + spread, bid1 + 1);
    if (buy && bid_min_volume > 0 && book.bid_volume1 < bid_min_volume) --price;
    if (!buy && ask_min_volume > 0 && book.ask_volume1 < ask_min_volume) ++price;

    if (slot.order) {
      const auto record = desk_->Record(*slot.order);
      if (record && Ticks(record->limit_price, tick) != price) desk_->Cancel(*slot.order);
      continue;
    }
    const Offset offset = QuoteOffset(exchange_id, buy ? free_short : free_long, volume);
    slot.order = desk_->Place(book.symbol, 0, slot.direction, offset, volume, TickPrice(price, tick));
  }
}

void MarketMakerStrategy::Hedge(const WorkingOrder& order, std::int32_t lots, double price) {
  const Direction direction = order.command->direction == Direction::BUY ? Direction::SELL : Direction::BUY;
  PlaceHedge(HedgeSymbol(hedge_instrument_id, order.symbol()), direction, lots, price);
}

void MarketMakerStrategy::PlaceHedge(const std::string& symbol, Direction direction, std::int64_t lots,
                                     double price) {
  // A hedge offsets the quoted leg; one that could meet no quote of its own
  // instrument before the settlement closes that leg would only open a
  // position of its own.
  if (QuotedLegGoneBy(api_->NextQuoteStep(symbol, api_->Now()))) return Owe(symbol, direction, lots);
  const std::shared_ptr<const md::Instrument> instrument = desk_->Quote(symbol);
  const double tick = instrument ? TickOf(*instrument) : 1.0;
  const std::int64_t easier =
      direction == Direction::BUY ? hedge_order_max_price_adjust : -std::int64_t{hedge_order_max_price_adjust};
  std::int64_t ticks = Ticks(price, tick) + easier;
  // Beyond a limit price the broker would refuse it.
  if (instrument && std::isfinite(instrument->upper_limit)) {
    ticks = std::min(ticks, Ticks(instrument->upper_limit, tick));
  }
  if (instrument && std::isfinite(instrument->lower_limit)) {
    ticks = std::max(ticks, Ticks(instrument->lower_limit, tick));
  }
  ClosableLots free = Free(symbol, direction);
  const std::string exchange_id = SplitSymbol(symbol).exchange_id;
  const std::int32_t most = desk_->MaxOrderVolume(symbol);
  std::size_t in_flight = std::count_if(hedges_.begin(), hedges_.end(),
                                        [&symbol](const WorkingOrder& hedge) { return hedge.symbol() == symbol; });
  for (; lots > 0 && in_flight < kMaxOrdersInFlight; ++in_flight) {
    const auto within = static_cast<std::int32_t>(std::min<std::int64_t>(lots, most));
    const auto [offset, volume] = HedgeOrder(exchange_id, free, within);
    hedges_.push_back(desk_->Place(symbol, 0, direction, offset, volume, TickPrice(ticks, tick)));
    lots -= volume;
  }
  // The rest waits for room, and goes at a later quote like hedge volume that ended unfilled.
  if (lots > 0) Owe(symbol, direction, lots);
}

bool MarketMakerStrategy::QuotedLegGoneBy(std::int64_t time) const {
  const std::shared_ptr<const md::Instrument> book = quote ? quote->latest : nullptr;
  return book && SettledBy(*book, time);
}

ClosableLots MarketMakerStrategy::Free(const std::string& symbol, Direction direction) const {
  ClosableLots lots = ClosableFor(desk_->Position(0, symbol).get(), direction);
  for (const Slot& slot : slots_) {
    if (slot.order) TakeHanded(*slot.order, symbol, direction, lots);
  }
  for (const WorkingOrder& hedge : hedges_) TakeHanded(hedge, symbol, direction, lots);
  return lots;
}

void MarketMakerStrategy::Owe(const std::string& symbol, Direction direction, std::int64_t lots) {
  OwedHedge& owed = owed_[symbol];
  owed.lots += direction == Direction::BUY ? lots : -lots;
  const std::shared_ptr<const md::Instrument> quote = desk_->Quote(symbol);
  owed.shown = quote ? quote->datetime : 0;
}

void MarketMakerStrategy::FollowHedges() {
  std::erase_if(hedges_, [this](const WorkingOrder& hedge) {
    const auto owe = [this, &hedge](std::int32_t lots) { Owe(hedge.symbol(), hedge.command->direction, lots); };
    if (std::string refusal = OrderDesk::Refusal(hedge); !refusal.empty()) {
      hedge_refusal_ = std::move(refusal);
      owe(hedge.command->volume);  // never sent again: the status counts it
      return true;
    }
    if (desk_->Alive(hedge)) return false;
    const std::shared_ptr<const future::Order> record = desk_->Record(hedge);
    if (record && record->volume_left > 0) owe(record->volume_left);
    return true;
  });
}

void MarketMakerStrategy::SendOwedHedges() {
  if (owed_.empty() || !hedge_refusal_.empty()) return;
  const std::int64_t now = api_->Now();
  for (auto it = owed_.begin(); it != owed_.end();) {
    const std::string symbol = it->first;
    const OwedHedge owed = it->second;
    if (QuotedLegGoneBy(api_->NextQuoteStep(symbol, now))) {
      ++it;
      continue;
    }
    const std::shared_ptr<const md::Instrument> quote = desk_->Quote(symbol);
    // An expired contract shows no next quote: what it owes would wait unseen.
    if (std::string refusal = quote ? HedgeRefusal(*quote) : std::string(); !refusal.empty()) {
      hedge_refusal_ = std::move(refusal);
      return;
    }
    const Direction direction = owed.lots > 0 ? Direction::BUY : Direction::SELL;
    const double best = !quote ? NAN : direction == Direction::BUY ? quote->ask_price1 : quote->bid_price1;
    if (owed.lots != 0 && (quote == nullptr || quote->datetime <= owed.shown || !std::isfinite(best))) {
      ++it;
      continue;
    }
    // Erased first: what finds no room is owed anew.
    it = owed_.erase(it);
    if (owed.lots != 0) PlaceHedge(symbol, direction, std::llabs(owed.lots), best);
  }
}

void MarketMakerStrategy::CancelQuotes() {
  for (Slot& slot : slots_) {
    if (slot.order) desk_->Cancel(*slot.order);
  }
}

}  // namespace kplib::extension
