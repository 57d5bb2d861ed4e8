#include "core/market/local_market.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/market/noise.h"
#include "core/option_value.h"

namespace kplib::core {
namespace {

std::int64_t OnTickGrid(std::int64_t time) { return FloorDiv(time, kTickInterval) * kTickInterval; }

void Finish(UserCommand& command, std::int32_t error_code, std::string error_msg) {
  command.error_code = error_code;
  command.error_msg = std::move(error_msg);
  command.status = 2;
}

}  // namespace

LocalMarket::LocalMarket(CoreContext& context, std::int64_t until)
    : context_(context),
      catalogue_(context.Now(), until),
      generator_(catalogue_),
      charts_(context, generator_),
      tick_time_(OnTickGrid(context.Now())) {}

void LocalMarket::Start() {
  auto session = std::make_shared<md::Session>();
  session->status = 1;
  context_.Put("md_session", std::move(session));
}

bool LocalMarket::Handle(UserCommand& command) {
  switch (command.type) {
    case md::SubscribeObjectInfo::kCode:
      Execute(static_cast<md::SubscribeObjectInfo&>(command));
      return true;
    case md::SubscribeOptionsByUnderlyingSymbol::kCode:
      Execute(static_cast<md::SubscribeOptionsByUnderlyingSymbol&>(command));
      return true;
    case md::SubscribeQuote::kCode:
      Execute(static_cast<md::SubscribeQuote&>(command));
      return true;
    case md::SubscribeChartLatest::kCode:
      Execute(static_cast<md::SubscribeChartLatest&>(command));
      return true;
    default:
      return false;
  }
}

NodePointer<md::Instrument> LocalMarket::UnderlyingLink(const CatalogueEntry& entry, std::int64_t time) {
  NodePointer<md::Instrument> link;
  link.key = catalogue_.UnderlyingOf(entry, time);
  if (const CatalogueEntry* underlying = catalogue_.Find(link.key)) link.node = EnsureWritten(*underlying, time);
  return link;
}

NodePointer<md::Instrument> LocalMarket::StoredLink(const CatalogueEntry& entry, std::int64_t time) const {
  NodePointer<md::Instrument> link;
  link.key = catalogue_.UnderlyingOf(entry, time);
  if (!link.key.empty()) link.node = context_.InstrumentNode(link.key);
  return link;
}

NodePtr<md::Instrument> LocalMarket::EnsureWritten(const CatalogueEntry& entry, std::int64_t time) {
  const std::string& symbol = entry.facts.symbol;
  NodePtr<md::Instrument> node = context_.InstrumentNode(symbol);
  if (node && node->latest) {
    // Only a continuous instrument's link moves, when the main contract rolls.
    if (entry.model.kind != PathKind::kFollowMain ||
        node->latest->underlying_symbol.key == catalogue_.UnderlyingOf(entry, time)) {
      return node;
    }
    auto record = std::make_shared<md::Instrument>(*node->latest);
    record->underlying_symbol = UnderlyingLink(entry, time);
    context_.Put(symbol, std::move(record));
    return context_.InstrumentNode(symbol);
  }
  auto record = std::make_shared<md::Instrument>(entry.facts);
  record->underlying_symbol = UnderlyingLink(entry, time);
  record->expired = ExpiredAt(entry.facts, tick_time_);
  if (entry.facts.expire_datetime > 0 && !record->expired) expiring_.emplace(entry.facts.expire_datetime, &entry);
  context_.Put(symbol, std::move(record));
  return context_.InstrumentNode(symbol);
}

bool LocalMarket::WriteExpiries() {
  bool wrote = false;
  while (!expiring_.empty() && expiring_.begin()->first <= tick_time_) {
    const std::string& symbol = expiring_.begin()->second->facts.symbol;
    expiring_.erase(expiring_.begin());
    // A subscribed quote took the flag with its tick already.
    const NodePtr<md::Instrument> node = context_.InstrumentNode(symbol);
    if (!node || !node->latest || node->latest->expired) continue;
    auto record = std::make_shared<md::Instrument>(*node->latest);
    record->expired = true;
    context_.Put(symbol, std::move(record));
    wrote = true;
  }
  return wrote;
}

void LocalMarket::Execute(md::SubscribeObjectInfo& command) {
  const std::int64_t time = command.timestamp >= 0 ? command.timestamp : tick_time_;
  for (const CatalogueEntry* entry : catalogue_.Select(command, tick_time_)) EnsureWritten(*entry, time);
  for (const std::string& symbol : command.symbols) {
    if (std::string refusal = catalogue_.UnlistedText(symbol, tick_time_); !refusal.empty()) {
      return Finish(command, 1, std::move(refusal));
    }
  }
  Finish(command, 0, {});
}

void LocalMarket::Execute(md::SubscribeOptionsByUnderlyingSymbol& command) {
  const std::int64_t time = command.timestamp >= 0 ? command.timestamp : tick_time_;
  for (const std::string& underlying : command.underlying_symbols) {
    for (const CatalogueEntry* entry : catalogue_.OptionsOf(underlying)) EnsureWritten(*entry, time);
  }
  Finish(command, 0, {});
}

std::shared_ptr<md::Instrument> LocalMarket::MakeQuote(const CatalogueEntry& entry,
                                                       NodePointer<md::Instrument> underlying,
                                                       std::int64_t shows) const {
  auto q = std::make_shared<md::Instrument>(entry.facts);
  q->underlying_symbol = std::move(underlying);
  // Readers only test that the text is there, so it is the symbol, not a
  // formatted quote that nothing reads; a refilled quote keeps it.
  q->quote_text = q->symbol;
  FillQuote(entry, shows, *q);
  return q;
}

void LocalMarket::FillQuote(const CatalogueEntry& entry, std::int64_t shows, md::Instrument& quote) const {
  // A continuous quote is the quote of the contract its link names, never
  // that of the main of the day `shows` lies in; without one it shows nothing.
  const CatalogueEntry* source =
      entry.model.kind == PathKind::kFollowMain ? catalogue_.Find(quote.underlying_symbol.key) : &entry;
  const TickState state = source != nullptr ? generator_.TickAt(*source, shows) : TickState{};
  const md::TickData& t = state.tick;
  md::Instrument* const q = &quote;
  q->datetime = t.datetime;
  q->ask_price1 = t.ask_price1;
  q->ask_price2 = t.ask_price2;
  q->ask_price3 = t.ask_price3;
  q->ask_price4 = t.ask_price4;
  q->ask_price5 = t.ask_price5;
  q->ask_volume1 = t.ask_volume1;
  q->ask_volume2 = t.ask_volume2;
  q->ask_volume3 = t.ask_volume3;
  q->ask_volume4 = t.ask_volume4;
  q->ask_volume5 = t.ask_volume5;
  q->bid_price1 = t.bid_price1;
  q->bid_price2 = t.bid_price2;
  q->bid_price3 = t.bid_price3;
  q->bid_price4 = t.bid_price4;
  q->bid_price5 = t.bid_price5;
  q->bid_volume1 = t.bid_volume1;
  q->bid_volume2 = t.bid_volume2;
  q->bid_volume3 = t.bid_volume3;
  q->bid_volume4 = t.bid_volume4;
  q->bid_volume5 = t.bid_volume5;
  q->last_price = t.last_price;
  q->highest = t.highest;
  q->lowest = t.lowest;
  q->amount = t.amount;
  q->volume = static_cast<std::int32_t>(t.volume);
  q->open_interest = static_cast<std::int32_t>(t.open_interest);
  q->pre_open_interest = state.pre_open_interest;
  q->pre_close = state.pre_close;
  q->open = state.open;
  q->upper_limit = state.upper_limit;
  q->lower_limit = state.lower_limit;
  q->average = t.average;
  q->pre_settlement = state.pre_settlement;
  if (entry.model.kind == PathKind::kOption) {
    // What one lot sold needs by the broker's rule, at the settlements the
    // day stands on: it holds for the day. The catalogue's figure is the
    // underlying's margin per contract.
    q->margin = OptionSellMargin(entry.facts.option_class, entry.facts.strike_price, entry.facts.volume_multiple,
                                 entry.facts.margin, state.pre_settlement, state.underlying_pre_settlement);
  }
  q->expired = ExpiredAt(entry.facts, tick_time_);
  q->settlement = ShowsExpirySettlement(entry) ? ExpirySettlement(entry) : NAN;
}

bool LocalMarket::ShowsExpirySettlement(const CatalogueEntry& entry) const {
  // Before the last day is settled its settlement is not known yet: the
  // quote shows what it showed at its last trading moment.
  return entry.model.kind == PathKind::kOption && ExpiredAt(entry.facts, tick_time_) &&
         tick_time_ >= TradingDayOf(entry.facts.expire_datetime).end;
}

double LocalMarket::ExpirySettlement(const CatalogueEntry& option) const {
  const std::int64_t expiry = option.facts.expire_datetime;
  const CatalogueEntry* underlying = catalogue_.Find(catalogue_.UnderlyingOf(option, expiry));
  if (underlying == nullptr) return NAN;
  // The day's fields stand from its start: the next day's previous
  // settlement is the underlying's settlement, as the broker takes it.
  const double price = generator_.TickAt(*underlying, TradingDayOf(expiry).end).pre_settlement;
  return OptionExpirySettlement(option.facts.option_class, option.facts.strike_price, price, option.model.price_tick);
}

void LocalMarket::WriteQuote(const CatalogueEntry& entry, Current& current, std::int64_t shows) {
  // A quote that only this table still holds is out of every reader's reach
  // (the store, snapshots, views, scripts), so it takes the new tick in place:
  // its facts are this entry's already, and a tick writes no 1 KB record and
  // copies no texts. The oldest is tried first: in the usual run it is the
  // free one, so a tick reads one record's counts, not all three.
  const std::size_t slots = current.written.size();
  std::size_t slot = (current.last_slot + 1) % slots;
  std::shared_ptr<md::Instrument> quote;
  for (std::size_t i = 0; i < slots; ++i) {
    const std::size_t k = (current.last_slot + 1 + i) % slots;
    if (current.written[k] && current.written[k].use_count() == 1) {
      quote = current.written[k];
      slot = k;
      break;
    }
  }
  if (quote) {
    // The record was last written three ticks ago and has likely left the
    // cache since: ask for its moving fields now, so they arrive while the
    // tick is computed rather than stall the writes; and for its symbol,
    // which the store's views read to key it.
    const char* const first = reinterpret_cast<const char*>(&quote->datetime);
    const char* const last = reinterpret_cast<const char*>(&quote->pre_settlement);
    for (const char* line = first; line <= last; line += 64) __builtin_prefetch(line, 1);
    __builtin_prefetch(last, 1);
    __builtin_prefetch(&quote->symbol);
    // A link that cannot move is the one the record holds: the store never
    // drops an instrument's node once written.
    if (!current.link_fixed) quote->underlying_symbol = UnderlyingLink(entry, tick_time_);
    FillQuote(entry, shows, *quote);
  } else {
    quote = MakeQuote(entry, UnderlyingLink(entry, tick_time_), shows);
    const CatalogueEntry* underlying = catalogue_.Find(quote->underlying_symbol.key);
    current.link_fixed = entry.model.kind != PathKind::kFollowMain &&
                         (underlying == nullptr || underlying->model.kind != PathKind::kFollowMain);
    current.written[slot] = quote;
  }
  current.last_slot = slot;
  current.tick = tick_time_;
  current.shown = shows;
  current.settled = ShowsExpirySettlement(entry);
  current.quote = quote;
  context_.Put(entry.facts.symbol, std::move(quote));
}

bool LocalMarket::TickQuote(const CatalogueEntry& entry, Current& current) {
  // A quote is a function of the time it shows, its expiry and its
  // underlying link: when none moved (outside the instrument's trading
  // periods), writing it again would only tell readers of a change that did
  // not happen.
  const std::int64_t shows = QuoteTime(entry);
  const bool moved = current.shown != shows || current.quote->expired != ExpiredAt(entry.facts, tick_time_) ||
                     current.settled != ShowsExpirySettlement(entry) ||
                     (!current.link_fixed &&
                      current.quote->underlying_symbol.key != catalogue_.UnderlyingOf(entry, tick_time_));
  if (!moved) {
    current.tick = tick_time_;
    return false;
  }
  WriteQuote(entry, current, shows);
  return true;
}

void LocalMarket::Execute(md::SubscribeQuote& command) {
  std::map<std::string, const CatalogueEntry*> wanted;
  for (const std::string& symbol : command.symbols) {
    const CatalogueEntry* entry = catalogue_.Find(symbol);
    if (entry != nullptr && ListedAt(*entry, tick_time_)) wanted.emplace(symbol, entry);
  }
  for (const auto& [symbol, entry] : wanted) {
    if (quotes_.count(symbol) == 0) WriteQuote(*entry, current_[symbol], QuoteTime(*entry));
  }
  quotes_ = std::move(wanted);
  replay_plan_.stale = true;
  ticking_.clear();
  for (const auto& [symbol, entry] : quotes_) ticking_.emplace_back(entry, &current_[symbol]);
  Finish(command, 0, {});
}

void LocalMarket::Execute(md::SubscribeChartLatest& command) {
  if (command.symbols.empty()) return Finish(command, 1, "chart subscription without a symbol");
  for (const std::string& symbol : command.symbols) {
    if (catalogue_.Find(symbol) == nullptr) return Finish(command, 1, "chart subscription: unknown symbol " + symbol);
    if (std::string refusal = catalogue_.UnlistedText(symbol, tick_time_); !refusal.empty()) {
      return Finish(command, 1, std::move(refusal));
    }
  }
  if (!ChartSeries::ValidDuration(command.duration)) {
    return Finish(command, 1,
                  "chart subscription: bad duration " + std::to_string(command.duration) +
                      " ns (0 for ticks, whole seconds up to a day, or whole days)");
  }
  if (command.view_width < 1) {
    return Finish(command, 1, "chart subscription: bad view_width " + std::to_string(command.view_width));
  }
  const auto chart_of = [&command](const std::string& symbol) { return command.chart_id + "|" + symbol; };
  const auto filling = [&] {
    return std::any_of(command.symbols.begin(), command.symbols.end(),
                       [&](const std::string& symbol) { return charts_.Filling(chart_of(symbol)); });
  };
  if (filling()) {
    // Executed again: the next part of the history.
    charts_.FillMore(tick_time_);
  } else {
    for (const std::string& symbol : command.symbols) {
      charts_.Subscribe(chart_of(symbol), *catalogue_.Find(symbol), command.duration, command.view_width,
                        tick_time_);
    }
  }
  replay_plan_.stale = true;
  if (!filling()) Finish(command, 0, {});
}

std::int64_t LocalMarket::NextEventTime() const { return tick_time_ + kTickInterval; }

void LocalMarket::FollowSessions() {
  follow_sessions_ = true;
  replay_plan_.stale = true;
  const auto calendars = [this](const CatalogueEntry& entry) { return CalendarOf(entry); };
  generator_.FollowSessions(calendars);
  charts_.FollowSessions(calendars);
}

const SessionCalendar* LocalMarket::CalendarOf(const CatalogueEntry& entry) const {
  if (!follow_sessions_) return nullptr;
  auto it = calendars_.find(&entry);
  if (it == calendars_.end()) it = calendars_.emplace(&entry, SessionCalendar(entry.facts.trading_time)).first;
  return &it->second;
}

std::int64_t LocalMarket::QuoteTime(const CatalogueEntry& entry) const {
  if (entry.model.kind == PathKind::kFollowMain) {
    const CatalogueEntry* main = catalogue_.MainContract(entry.model.product_key, tick_time_);
    return main != nullptr ? QuoteTime(*main) : 0;
  }
  const std::int64_t time = ShownAt(entry.facts, tick_time_);
  const SessionCalendar* sessions = CalendarOf(entry);
  return sessions ? sessions->LastOpen(time) : time;
}

std::int64_t LocalMarket::NextReplayEvent(std::int64_t now) const {
  constexpr std::int64_t kQuoteStep = 60 * kNanoPerSecond;
  ReplayPlan& plan = replay_plan_;
  if (plan.stale) {
    plan = ReplayPlan{};
    plan.stale = false;
    for (const auto& [entry, duration] : charts_.OpenSeries()) {
      plan.calendars.push_back(CalendarOf(*entry));
      if (plan.shortest < 0 || duration < plan.shortest) plan.shortest = duration;
    }
    for (const auto& [symbol, entry] : quotes_) plan.calendars.push_back(CalendarOf(*entry));
    if (plan.shortest < 0) plan.shortest = kQuoteStep;
  }
  const TradingDay today = TradingDayOf(now);
  if (plan.calendars.empty()) {
    // The last tick of each trading day, so every day settles in turn.
    const std::int64_t close = today.end - kTickInterval;
    return close > now ? close : NextTradingDay(today).end - kTickInterval;
  }

  // Every trading day is visited at each symbol's first tick (its own
  // open), so an order placed at the close meets its market's open, and at
  // its last tick of any symbol (its close), so it settles, whatever the
  // durations of the series.
  if (plan.day != today.date) {
    plan.day = today.date;
    plan.opens.clear();
    plan.close = INT64_MIN;
    plan.next_open = INT64_MAX;
    for (const SessionCalendar* sessions : plan.calendars) {
      plan.opens.push_back(sessions->NextOpen(today.start));
      plan.close = std::max(plan.close, sessions->LastOpen(today.end - kTickInterval));
      plan.next_open = std::min(plan.next_open, sessions->NextOpen(today.end));
    }
  }
  std::int64_t next = plan.next_open;
  for (const std::int64_t open : plan.opens) {
    if (open > now) next = std::min(next, open);
  }
  if (plan.close > now) next = std::min(next, plan.close);
  const std::int64_t shortest = plan.shortest;
  for (const SessionCalendar* sessions : plan.calendars) {
    if (shortest == 0) {
      next = std::min(next, sessions->NextOpen(now + kTickInterval));
      continue;
    }
    // The last tick of the bar holding `now`, or of the next bar that trades.
    const std::int64_t index = ChartSeries::BarIndexAt(shortest, now);
    const std::int64_t bar_last = sessions->LastOpen(ChartSeries::BarStartOf(shortest, index + 1) - kTickInterval);
    if (bar_last > now) {
      next = std::min(next, bar_last);
      continue;
    }
    const std::int64_t opens = sessions->NextOpen(ChartSeries::BarStartOf(shortest, index + 1));
    const std::int64_t later = ChartSeries::BarIndexAt(shortest, opens);
    next = std::min(next, sessions->LastOpen(ChartSeries::BarStartOf(shortest, later + 1) - kTickInterval));
  }
  return next;
}

std::int64_t LocalMarket::NextReplayEventOf(const std::string& symbol, std::int64_t now) const {
  const std::int64_t next = NextReplayEvent(now);
  const CatalogueEntry* entry = catalogue_.Find(symbol);
  const SessionCalendar* sessions = entry != nullptr ? CalendarOf(*entry) : nullptr;
  if (sessions == nullptr) return next;
  const std::int64_t opens = sessions->NextOpen(next);
  return opens == next ? next : NextReplayEvent(opens - kTickInterval);
}

MarketStep LocalMarket::Advance(std::int64_t now) {
  MarketStep step;
  step.tick_time = tick_time_;
  if (now < NextEventTime()) return step;
  tick_time_ = OnTickGrid(now);
  step.tick_time = tick_time_;
  step.ticked = true;
  // A tick of a quote first reads its catalogue entry (model and symbol) and
  // its row here, which with hundreds of quotes have left the cache since the
  // last tick: they are asked for a quote ahead, so they arrive while the
  // quote before is computed.
  const std::size_t count = ticking_.size();
  bool wrote = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (i + 1 < count) {
      const auto& [entry, current] = ticking_[i + 1];
      __builtin_prefetch(&entry->model);
      __builtin_prefetch(&entry->facts.symbol);
      __builtin_prefetch(current);
    }
    if (TickQuote(*ticking_[i].first, *ticking_[i].second)) wrote = true;
  }
  const bool expiries = WriteExpiries();
  const bool charted = charts_.Advance(tick_time_);
  step.changed = charted || expiries || wrote;
  return step;
}

std::shared_ptr<const md::Instrument> LocalMarket::DayQuote(const std::string& symbol, std::int64_t time) const {
  const CatalogueEntry* entry = catalogue_.Find(symbol);
  if (entry == nullptr) return nullptr;
  const TradingDay day = TradingDayOf(time);
  const SessionCalendar* sessions = CalendarOf(*entry);
  const std::int64_t first = sessions ? sessions->NextOpen(day.start) : day.start;
  return MakeQuote(*entry, StoredLink(*entry, first), first);
}

std::shared_ptr<const md::Instrument> LocalMarket::Quote(const std::string& symbol) const {
  if (const auto it = current_.find(symbol); it != current_.end() && it->second.tick == tick_time_) {
    return it->second.quote;
  }
  const CatalogueEntry* entry = catalogue_.Find(symbol);
  if (entry == nullptr || !ListedAt(*entry, tick_time_)) return nullptr;
  std::shared_ptr<const md::Instrument> quote = MakeQuote(*entry, StoredLink(*entry, tick_time_), QuoteTime(*entry));
  Current& current = current_[symbol];
  current.tick = tick_time_;
  current.quote = quote;
  return quote;
}

}  // namespace kplib::core
