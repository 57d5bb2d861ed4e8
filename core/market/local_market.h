#pragma once

// The local market of the offline core: the built-in catalogue, deterministic
// prices, quotes and chart series, all written through the core's context.
// The core API object owns it, hands it the market-data commands and steps it
// by the clock:
//
//   LocalMarket market(context);
//   market.Start();                                   // "md_session" ready
//   if (market.Handle(*command)) ...                  // 20001-20004, finished at once
//   if (now >= market.NextEventTime()) market.Advance(now);
//
// Live mode ticks every half second of the core clock, whatever the hour; at
// each tick every catalogue instrument moves, and Quote() reads any of them.
// A replay makes the market follow each instrument's trading periods: quotes
// show the last tick inside them, only those ticks trade and make the day
// fields (open, high, low, volume, turnover), series hold only their ticks and
// bars, and NextReplayEvent tells where the replay clock goes next.
// An instrument expires by the market's clock: from its expire_datetime on
// its records say `expired`, its quote stays at its last trading moment and
// the selections that leave expired instruments out leave it out; an expired
// option's quote shows its settlement once its last day has ended (18:00).
// Single-threaded: every call on the core's thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/core_context.h"
#include "core/market/catalogue.h"
#include "core/market/chart_series.h"
#include "core/market/price_generator.h"
#include "core/market/session_calendar.h"
#include "kplib/commands.h"
#include "kplib/md_records.h"

namespace kplib::core {

// What one Advance did.
struct MarketStep {
  bool changed = false;        // the store or the series tree was written
  bool ticked = false;         // a new tick was taken: every instrument moved to `tick_time`
  std::int64_t tick_time = 0;  // the market's current tick
};

class LocalMarket {
 public:
  // `context` must outlive the market. The catalogue's contract months are
  // chosen around the context's current time, which is also the first tick,
  // and reach past `until` (a replay's exclusive end; 0 for none). Contracts
  // beyond the clock's reach are listed as the clock comes to them
  // (ListedAt): until then the market writes, quotes and charts none of them.
  explicit LocalMarket(CoreContext& context, std::int64_t until = 0);
  LocalMarket(const LocalMarket&) = delete;
  LocalMarket& operator=(const LocalMarket&) = delete;

  // Writes the market-data session "md_session" with status 1.
  void Start();

  // Executes and finishes (status 2) a market-data command (types 20001 to
  // 20004) by its type; returns false and leaves any other command untouched.
  bool Handle(UserCommand& command);

  // Writes the static facts of every matching instrument listed at the
  // current tick that the store lacks, each underlying before what links to
  // it; a continuous instrument links the main contract as of `timestamp`
  // (-1: the current tick). Unknown symbols are skipped: the command still
  // succeeds; a named symbol not listed yet fails it (error 1, with the day
  // it is listed from), the others still written.
  void Execute(md::SubscribeObjectInfo& command);
  // The same for the options on each underlying symbol ("" for all options).
  void Execute(md::SubscribeOptionsByUnderlyingSymbol& command);
  // `symbols` is the whole set: new symbols get their quote (with
  // `quote_text`) at once, and every symbol of the set again at each tick
  // that changes it (in a replay, none outside its trading periods); symbols
  // left out stop updating. Unknown symbols, and those not listed yet, are ignored.
  void Execute(md::SubscribeQuote& command);
  // Opens a tick (duration 0) or K-line chart of each symbol. Fails (error 1)
  // on no symbols, an unknown symbol or one not listed yet, a bad duration or a width below 1,
  // writing nothing; widths above kMaxSeriesHistory are cut to it. A long
  // K-line history is made a part per execution: the command is left
  // unfinished, to be executed again, until its series are written.
  void Execute(md::SubscribeChartLatest& command);

  // When the next market event is due (ns since the epoch): the next tick.
  std::int64_t NextEventTime() const;

  // From now on quotes and series follow the trading periods (call before
  // any subscription).
  void FollowSessions();

  // The replay's next event after `now`: the next tick of a symbol with a
  // tick chart; else the last tick of the next bar of the shortest charted
  // duration; else of the next minute of a subscribed quote; all inside
  // the symbols' trading periods; never past the first tick of a trading
  // day of each subscribed symbol nor the day's last tick of any, so each
  // day is visited at every symbol's own open and at its close. Without any subscription, the last tick of each
  // trading day. Always later than `now`.
  std::int64_t NextReplayEvent(std::int64_t now) const;

  // The first replay event after `now` at which `symbol` trades: its first
  // event at or after the symbol's next trading tick from NextReplayEvent(now)
  // on (that event itself for a symbol whose periods the market does not
  // follow, or one the catalogue does not know).
  std::int64_t NextReplayEventOf(const std::string& symbol, std::int64_t now) const;

  // Takes the newest tick due at `now`, if any: writes the subscribed quotes
  // that it changes and extends the charted series (ticks skipped over by a
  // late call reach the series, the quotes only show the newest).
  MarketStep Advance(std::int64_t now);

  // The market's current tick (ns since the epoch).
  std::int64_t TickTime() const { return tick_time_; }

  // The quote of any catalogue symbol at the current tick, subscribed or not:
  // static facts, the underlying link (with the store's node when the store
  // holds it) and the tick. Empty for an unknown symbol. The record never
  // changes; a later tick gives a new one. Empty too for a symbol not listed
  // at the current tick.
  std::shared_ptr<const md::Instrument> Quote(const std::string& symbol) const;

  // The quote `symbol` shows at its first tick of the trading day holding
  // `time`, whether or not the market has reached it: the day's previous
  // settlement and limits stand from then on. Empty for an unknown symbol.
  std::shared_ptr<const md::Instrument> DayQuote(const std::string& symbol, std::int64_t time) const;

  const Catalogue& catalogue() const { return catalogue_; }

 private:
  // Makes sure the store holds `entry` (its underlying first); returns its node.
  // The trading periods of `entry`; null while the market does not follow them.
  const SessionCalendar* CalendarOf(const CatalogueEntry& entry) const;
  // The time whose tick a quote of `entry` shows: a continuous instrument's
  // is its main contract's (0 without one).
  std::int64_t QuoteTime(const CatalogueEntry& entry) const;

  NodePtr<md::Instrument> EnsureWritten(const CatalogueEntry& entry, std::int64_t time);
  NodePointer<md::Instrument> UnderlyingLink(const CatalogueEntry& entry, std::int64_t time);
  // The underlying link at `time`, with the store's node when the store
  // holds it; writes nothing.
  NodePointer<md::Instrument> StoredLink(const CatalogueEntry& entry, std::int64_t time) const;
  // `shows`: the time whose tick the quote shows (QuoteTime).
  std::shared_ptr<md::Instrument> MakeQuote(const CatalogueEntry& entry, NodePointer<md::Instrument> underlying,
                                            std::int64_t shows) const;
  // Marks `expired` the stored records of the instruments that expired by the
  // current tick; returns whether it wrote any.
  bool WriteExpiries();
  // Sets what moves in a quote of `entry` (made from its facts) to the tick
  // of `shows`; a continuous quote takes it from the contract its
  // underlying_symbol names (nothing, NaN prices, when it names none).
  void FillQuote(const CatalogueEntry& entry, std::int64_t shows, md::Instrument& quote) const;
  // An expired option's settlement: its intrinsic value against its
  // underlying's settlement price on its last day, which the underlying's
  // quote shows as pre_settlement the next day.
  double ExpirySettlement(const CatalogueEntry& option) const;
  // Whether a quote of `entry` at the current tick shows its expiry
  // settlement: an expired option's, once its last day has ended (18:00).
  bool ShowsExpirySettlement(const CatalogueEntry& entry) const;
  struct Current;
  void WriteQuote(const CatalogueEntry& entry, Current& current, std::int64_t shows);
  // Writes the quote of `entry` at the current tick when it differs from the
  // one written last; returns whether it wrote.
  bool TickQuote(const CatalogueEntry& entry, Current& current);

  CoreContext& context_;
  Catalogue catalogue_;
  mutable PriceGenerator generator_;  // its cache does not change what it computes
  ChartSeries charts_;
  std::int64_t tick_time_ = 0;
  std::map<std::string, const CatalogueEntry*> quotes_;  // subscribed symbols
  // Each symbol's newest quote made and the tick it is of; kept across ticks,
  // so a tick costs no rebuilding of the table.
  // `written` keeps the quotes written to the store lately: the store holds
  // at most two of one symbol (the latest and the snapshot of the step
  // before), so the third is free again by the next tick and is reused.
  struct Current {
    std::int64_t tick = 0;
    std::int64_t shown = 0;  // the time whose tick the quote written last shows
    bool settled = false;    // the quote written last shows an expiry settlement
    std::shared_ptr<const md::Instrument> quote;
    std::array<std::shared_ptr<md::Instrument>, 3> written;
    std::size_t last_slot = 2;  // the slot written last; the one after holds the oldest
    // Neither the instrument nor its underlying follows a main contract, so
    // the underlying link never moves.
    bool link_fixed = false;
  };
  mutable std::unordered_map<std::string, Current> current_;
  // The subscribed entries and their rows of `current_` (whose elements never
  // move), in symbol order, so a tick looks nothing up.
  std::vector<std::pair<const CatalogueEntry*, Current*>> ticking_;
  // The stored instruments not yet expired, by expiry time: a tick looks
  // only at the first.
  std::multimap<std::int64_t, const CatalogueEntry*> expiring_;
  bool follow_sessions_ = false;
  // The calendars' elements never move: the map is only added to.
  mutable std::map<const CatalogueEntry*, SessionCalendar> calendars_;
  // What NextReplayEvent reads of the subscriptions, made again after they
  // change, and the bounds of the trading day it last looked at, made again
  // each day: a replay asks at every step.
  struct ReplayPlan {
    bool stale = true;
    std::vector<const SessionCalendar*> calendars;  // of the charted, then the quoted symbols
    std::int64_t shortest = -1;                     // the shortest charted duration (ns; 0: ticks)
    std::int64_t day = INT64_MIN;                   // the trading date of the bounds
    std::vector<std::int64_t> opens;                // the day's first tick of each symbol
    std::int64_t close = 0;                         // its last of any symbol
    std::int64_t next_open = 0;                     // the next day's first
  };
  mutable ReplayPlan replay_plan_;
};

}  // namespace kplib::core
