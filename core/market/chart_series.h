#pragma once

// The chart subscriptions of the local market in the core's series tree: a
// tick series per symbol (tick_series[symbol]) and a K-line series per symbol
// and bar duration (kline_series[symbol][duration_ns]). Ids of a series are
// consecutive; a new series gets enough history at once to fill its width,
// then grows with the market's ticks, the newest bar being revised in place
// while it is open. Every node a write touches takes the context's
// SeriesCounter(). Old ids beyond three times the largest width of a
// series' charts are trimmed. Live, every half second is a tick; once the
// series follow their instruments' trading periods (the replay), only ticks
// inside the periods exist, and bars only where a period meets them. Nothing
// exists before the earliest trading time (kEarliestTradingTime): the first
// bar starts there, and a new series reaching back beyond it starts at a
// later id than 0. A contract's series end with its trading: from its expiry
// on they take in no tick after the one its quote shows last, and a series
// opened later holds the history up to it. A new K-line series' history is made a part at a time
// (FillMore) and written whole once made, so a step stays short however many
// days a history covers, and a reader meets the whole history or none.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/core_context.h"
#include "core/market/catalogue.h"
#include "core/market/price_generator.h"
#include "core/market/session_calendar.h"
#include "kplib/series.h"

namespace kplib::core {

// The most entries written at once and kept per series, whatever a chart asks for.
inline constexpr std::int32_t kMaxSeriesHistory = 20'000;
// The market time whose bars a step makes of the histories still being made:
// some 64 day paths of the price model, a few milliseconds.
inline constexpr std::int64_t kFillSpanPerStep = 64 * kNanoPerDay;

class ChartSeries {
 public:
  // Both must outlive the object.
  ChartSeries(CoreContext& context, PriceGenerator& generator);
  ~ChartSeries();
  ChartSeries(const ChartSeries&) = delete;
  ChartSeries& operator=(const ChartSeries&) = delete;

  // Whether `duration` (ns) is a valid bar length: 0 for ticks, whole
  // seconds up to a day, or whole days.
  static bool ValidDuration(std::int64_t duration);

  // The trading periods of an instrument; null keeps every tick.
  using CalendarOf = PriceGenerator::CalendarOf;
  // From now on series opened follow the periods `calendars` gives.
  void FollowSessions(CalendarOf calendars) { calendars_ = std::move(calendars); }

  // The open charts, by series: symbol and duration (0: ticks).
  std::vector<std::pair<const CatalogueEntry*, std::int64_t>> OpenSeries() const;

  // Bar index of `time` and start of bar `index` for bars of `duration` ns;
  // no bar starts before kEarliestTradingTime (the first is cut there).
  static std::int64_t BarIndexAt(std::int64_t duration, std::int64_t time);
  static std::int64_t BarStartOf(std::int64_t duration, std::int64_t index);

  // Opens (or, for a known `chart_id`, replaces) a chart of `entry` with
  // `view_width` (> 0) entries and `duration` (ValidDuration), as of the tick
  // at `tick_time`. Writes the series and its history when it is new (a
  // K-line history longer than a part: its first part, and FillMore the
  // rest), older history when the chart is wider than what the series holds.
  void Subscribe(const std::string& chart_id, const CatalogueEntry& entry, std::int64_t duration,
                 std::int32_t view_width, std::int64_t tick_time);

  // Brings every charted series up to the tick at `tick_time`; returns true
  // when it wrote anything. A history still being made waits for FillMore.
  bool Advance(std::int64_t tick_time);

  // Whether the history of chart `chart_id`'s series is still being made.
  bool Filling(const std::string& chart_id) const;
  // Makes the next part of the histories still being made (about
  // kFillSpanPerStep of market time); a history made whole is written and
  // brought up to the tick at `tick_time`. Returns true when it wrote anything.
  bool FillMore(std::int64_t tick_time);

 private:
  struct Series;
  using SeriesKey = std::pair<std::string, std::int64_t>;  // symbol, duration (0: ticks)

  std::unique_ptr<Series> Open(const CatalogueEntry& entry, std::int64_t duration);
  // Writes a tick series' history at once; plans a K-line series' history,
  // which FillMore makes.
  void Start(Series& series, std::int64_t tick_time);
  // Makes bars of `series`' planned history while `budget` (ns of market
  // time) lasts, one bar at least, and takes what they cover from it; writes
  // the history once whole and returns true then.
  bool MakeHistory(Series& series, std::int64_t& budget);
  // Fills `at` back from its last entry (a tick time or a bar index) with the
  // entries before it, as far as they exist; returns the first index filled.
  std::int32_t WalkBack(const Series& series, std::vector<std::int64_t>& at) const;
  void Widen(Series& series);
  void Extend(Series& series, std::int64_t tick_time);
  void Trim(Series& series);
  void Touch(Series& series);

  std::int64_t BarIndexOf(const Series& series, std::int64_t time) const;
  // Whether the tick at `at` (a time), or the bar `at` (an index), exists:
  // nothing does before the earliest trading time.
  bool Exists(const Series& series, std::int64_t at) const;
  // Steps over the ticks and bars that exist: with trading periods only
  // those inside them.
  std::int64_t LastTrading(const Series& series, std::int64_t time) const;
  std::int64_t NextTick(const Series& series, std::int64_t time) const;
  std::int64_t PreviousTick(const Series& series, std::int64_t time) const;
  std::int64_t NextBar(const Series& series, std::int64_t index) const;
  std::int64_t PreviousBar(const Series& series, std::int64_t index) const;

  std::int64_t BarStartAt(const Series& series, std::int64_t index) const;
  md::KlineData Bar(const Series& series, std::int64_t index, std::int64_t tick_time);

  CoreContext& context_;
  PriceGenerator& generator_;
  CalendarOf calendars_;
  std::map<SeriesKey, std::unique_ptr<Series>> series_;
  std::map<std::string, std::pair<SeriesKey, std::int32_t>> charts_;  // chart id: series, width
};

}  // namespace kplib::core
