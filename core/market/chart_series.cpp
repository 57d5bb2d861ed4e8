#include "core/market/chart_series.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "core/market/noise.h"
#include "core/trading_day.h"

namespace kplib::core {
namespace {

constexpr std::int64_t kUtcOffset = 8 * 3'600 * kNanoPerSecond;
// A series keeps up to this many times its widest chart before old ids go,
// and keeps twice the width after a trim.
constexpr std::int32_t kKeepFactor = 3;
constexpr std::int32_t kTrimToFactor = 2;

template <class T>
std::shared_ptr<LeafNode<T>> NewLeaf(T record, std::int64_t counter) {
  auto leaf = std::make_shared<LeafNode<T>>();
  leaf->value = std::make_shared<T>(std::move(record));
  leaf->change_counter = counter;
  return leaf;
}

void MergeInto(md::KlineData& bar, const md::KlineData& later) {
  // A part without prices (days without a main contract) adds nothing; a bar
  // that had none opens with the later part, as a bar made whole would.
  if (std::isnan(later.open)) return;
  if (std::isnan(bar.open)) {
    bar.open = later.open;
    bar.open_oi = later.open_oi;
    bar.high = later.high;
    bar.low = later.low;
  }
  bar.high = std::max(bar.high, later.high);
  bar.low = std::min(bar.low, later.low);
  bar.close = later.close;
  bar.volume += later.volume;
  bar.close_oi = later.close_oi;
}

template <class Dict>
std::int64_t DatetimeOf(const Dict& dict, std::int32_t id) {
  const auto leaf = dict.Find(id);
  assert(leaf && leaf->Latest());
  return leaf->Latest()->datetime;
}

template <class Dict>
void DropBefore(Dict& dict, std::int32_t first_kept) {
  dict.second.erase(dict.second.begin(), dict.second.lower_bound(first_kept));
  if (!dict.first.empty() && dict.base < first_kept) {
    const std::int64_t end = static_cast<std::int64_t>(dict.base) + static_cast<std::int64_t>(dict.first.size());
    dict.TrimFront(static_cast<std::size_t>(std::max<std::int64_t>(0, end - first_kept)));
  }
}

}  // namespace

struct ChartSeries::Series {
  const CatalogueEntry* entry = nullptr;
  std::int64_t duration = 0;  // ns; 0: ticks
  std::shared_ptr<SeriesEntry> node;
  // The symbol's dictionary of K-line series by duration, which a write marks
  // changed (null for ticks); the tree never replaces it.
  std::shared_ptr<DictNode<std::int64_t, SeriesEntry>> by_duration;
  std::int32_t width = 0;   // of the widest chart on the series
  std::int32_t charts = 0;  // charts on the series; without any it stops growing
  std::int32_t first_id = 0;
  std::int32_t last_id = -1;
  std::int64_t last_tick = 0;   // the newest tick taken in
  std::int64_t bar_index = 0;   // of the newest bar
  md::KlineData bar;            // the newest bar
  const SessionCalendar* sessions = nullptr;  // null: every tick trades
  // A new K-line series' history while it is made: the bar index of each id
  // up to the newest (from first_id on) and the bars made so far, oldest
  // first. Its bars are kept apart until written, so the many short-lived
  // day paths that make them are not interleaved on the heap with the
  // leaves that stay.
  std::vector<std::int64_t> plan;
  std::vector<md::KlineData> made;

  bool ticks() const { return duration == 0; }
  bool filling() const { return !plan.empty(); }
  std::int32_t Count() const { return last_id - first_id + 1; }
  std::int32_t Keep() const { return std::min(kMaxSeriesHistory, kKeepFactor * width); }
};

ChartSeries::ChartSeries(CoreContext& context, PriceGenerator& generator)
    : context_(context), generator_(generator) {}

ChartSeries::~ChartSeries() = default;

bool ChartSeries::ValidDuration(std::int64_t duration) {
  if (duration == 0) return true;
  if (duration < 0 || duration % kNanoPerSecond != 0) return false;
  return duration <= kNanoPerDay || duration % kNanoPerDay == 0;
}

// Bars shorter than a day are cut at multiples of their length counted from
// 1970-01-01 00:00 at UTC+8 (so at local midnight when the length divides a
// day); bars of one day or more are runs of whole trading days.
std::int64_t ChartSeries::BarIndexAt(std::int64_t duration, std::int64_t time) {
  if (duration < kNanoPerDay) return FloorDiv(time + kUtcOffset, duration);
  return FloorDiv(TradingDayNumber(TradingDayOf(time).date), duration / kNanoPerDay);
}

// The bar holding the earliest trading time starts with it: nothing before exists.
std::int64_t ChartSeries::BarStartOf(std::int64_t duration, std::int64_t index) {
  if (duration < kNanoPerDay) return std::max(index * duration - kUtcOffset, kEarliestTradingTime);
  const std::int64_t first_day = std::max(index * (duration / kNanoPerDay), TradingDayNumber(kFirstTradingDate));
  return TradingDayAt(DateOfTradingDayNumber(first_day)).start;
}

std::int64_t ChartSeries::BarIndexOf(const Series& series, std::int64_t time) const {
  return BarIndexAt(series.duration, time);
}

std::int64_t ChartSeries::BarStartAt(const Series& series, std::int64_t index) const {
  return BarStartOf(series.duration, index);
}

bool ChartSeries::Exists(const Series& series, std::int64_t at) const {
  return series.ticks() ? at >= kEarliestTradingTime : at >= BarIndexOf(series, kEarliestTradingTime);
}

std::int64_t ChartSeries::LastTrading(const Series& series, std::int64_t time) const {
  return series.sessions ? series.sessions->LastOpen(time) : time;
}

std::int64_t ChartSeries::NextTick(const Series& series, std::int64_t time) const {
  return series.sessions ? series.sessions->NextOpen(time + kTickInterval) : time + kTickInterval;
}

std::int64_t ChartSeries::PreviousTick(const Series& series, std::int64_t time) const {
  return series.sessions ? series.sessions->LastOpen(time - kTickInterval) : time - kTickInterval;
}

std::int64_t ChartSeries::NextBar(const Series& series, std::int64_t index) const {
  if (!series.sessions) return index + 1;
  return BarIndexOf(series, series.sessions->NextOpen(BarStartAt(series, index + 1)));
}

std::int64_t ChartSeries::PreviousBar(const Series& series, std::int64_t index) const {
  if (!series.sessions) return index - 1;
  return BarIndexOf(series, series.sessions->LastOpen(BarStartAt(series, index) - kTickInterval));
}

md::KlineData ChartSeries::Bar(const Series& series, std::int64_t index, std::int64_t tick_time) {
  const std::int64_t start = BarStartAt(series, index);
  const std::int64_t end = BarStartAt(series, index + 1) - kTickInterval;
  if (!series.sessions) return generator_.BarOver(*series.entry, start, std::min(end, tick_time));
  // Only the ticks inside the trading periods make the bar; it keeps its start.
  md::KlineData bar = generator_.BarOver(*series.entry, series.sessions->NextOpen(start),
                                         std::min(series.sessions->LastOpen(end), tick_time));
  bar.datetime = start;
  return bar;
}

std::vector<std::pair<const CatalogueEntry*, std::int64_t>> ChartSeries::OpenSeries() const {
  std::vector<std::pair<const CatalogueEntry*, std::int64_t>> open;
  for (const auto& [key, series] : series_) {
    if (series->charts > 0) open.emplace_back(series->entry, series->duration);
  }
  return open;
}

void ChartSeries::Subscribe(const std::string& chart_id, const CatalogueEntry& entry, std::int64_t duration,
                            std::int32_t view_width, std::int64_t tick_time) {
  assert(view_width > 0 && ValidDuration(duration));
  tick_time = ShownAt(entry.facts, tick_time);
  const SeriesKey key(entry.facts.symbol, duration);
  if (const auto old = charts_.find(chart_id); old != charts_.end()) --series_.at(old->second.first)->charts;
  charts_[chart_id] = {key, std::min(view_width, kMaxSeriesHistory)};

  auto it = series_.find(key);
  if (it == series_.end()) it = series_.emplace(key, Open(entry, duration)).first;
  Series& series = *it->second;
  ++series.charts;
  series.width = 0;
  for (const auto& [id, chart] : charts_) {
    if (chart.first == key) series.width = std::max(series.width, chart.second);
  }
  if (series.last_id < 0) {
    // Also a history still being made starts again, for the new width.
    Start(series, tick_time);
    std::int64_t budget = kFillSpanPerStep;
    if (series.filling() && !MakeHistory(series, budget)) return;
  } else {
    Extend(series, tick_time);
    Widen(series);
  }
  Touch(series);
}

std::unique_ptr<ChartSeries::Series> ChartSeries::Open(const CatalogueEntry& entry, std::int64_t duration) {
  auto series = std::make_unique<Series>();
  series->entry = &entry;
  series->duration = duration;
  if (calendars_) series->sessions = calendars_(entry);
  series->node = std::make_shared<SeriesEntry>();
  SeriesDb& db = context_.Series();
  const std::string& symbol = entry.facts.symbol;
  if (duration == 0) {
    db.tick_series.Set(symbol, series->node);
  } else {
    auto by_duration = db.kline_series.Find(symbol);
    if (!by_duration) {
      by_duration = std::make_shared<DictNode<std::int64_t, SeriesEntry>>();
      db.kline_series.Set(symbol, by_duration);
    }
    by_duration->Set(duration, series->node);
    series->by_duration = std::move(by_duration);
  }
  return series;
}

void ChartSeries::Start(Series& series, std::int64_t tick_time) {
  const std::int32_t width = series.width;
  series.first_id = 0;
  series.last_tick = tick_time;
  // The newest entry first, then back over the ones that exist; written
  // oldest first.
  std::vector<std::int64_t> at(static_cast<std::size_t>(width));
  if (series.ticks()) {
    // At most a few days of ticks: written at once.
    const std::int64_t counter = context_.SeriesCounter();
    series.last_id = width - 1;
    at.back() = LastTrading(series, tick_time);
    series.first_id = WalkBack(series, at);
    for (std::int32_t id = series.first_id; id < width; ++id) {
      series.node->ticks->Set(id, NewLeaf(generator_.TickDataAt(*series.entry, at[id]), counter));
    }
    return;
  }
  series.last_id = -1;  // until the history is written
  series.bar_index = BarIndexOf(series, LastTrading(series, tick_time));
  at.back() = series.bar_index;
  series.first_id = WalkBack(series, at);
  series.plan = std::move(at);
  series.made.clear();
  series.made.reserve(static_cast<std::size_t>(width - series.first_id));
}

bool ChartSeries::MakeHistory(Series& series, std::int64_t& budget) {
  const auto width = static_cast<std::int32_t>(series.plan.size());
  std::int32_t id = series.first_id + static_cast<std::int32_t>(series.made.size());
  do {
    series.made.push_back(Bar(series, series.plan[static_cast<std::size_t>(id)], series.last_tick));
    budget -= series.duration;
  } while (++id < width && budget > 0);
  if (id < width) return false;
  const std::int64_t counter = context_.SeriesCounter();
  for (std::int32_t k = 0; k < static_cast<std::int32_t>(series.made.size()); ++k) {
    series.node->bars->Set(series.first_id + k, NewLeaf(series.made[static_cast<std::size_t>(k)], counter));
  }
  series.bar = series.made.back();
  series.last_id = width - 1;
  std::vector<std::int64_t>().swap(series.plan);
  std::vector<md::KlineData>().swap(series.made);
  return true;
}

std::int32_t ChartSeries::WalkBack(const Series& series, std::vector<std::int64_t>& at) const {
  for (auto id = static_cast<std::int32_t>(at.size()) - 1; id > 0; --id) {
    const std::int64_t previous = series.ticks() ? PreviousTick(series, at[id]) : PreviousBar(series, at[id]);
    // The first bar, cut at the earliest time, may find itself again.
    if (previous >= at[id] || !Exists(series, previous)) return id;
    at[id - 1] = previous;
  }
  return 0;
}

void ChartSeries::Widen(Series& series) {
  const std::int32_t missing = series.width - series.Count();
  if (missing <= 0) return;
  const std::int64_t counter = context_.SeriesCounter();
  std::int32_t added = 0;
  if (series.ticks()) {
    std::int64_t time = DatetimeOf(*series.node->ticks, series.first_id);
    for (; added < missing; ++added) {
      time = PreviousTick(series, time);
      if (!Exists(series, time)) break;
      series.node->ticks->Set(series.first_id - added - 1,
                              NewLeaf(generator_.TickDataAt(*series.entry, time), counter));
    }
  } else {
    // Made first and written after, as a new history is.
    std::vector<md::KlineData> older;
    std::int64_t index = BarIndexOf(series, DatetimeOf(*series.node->bars, series.first_id));
    for (; added < missing; ++added) {
      const std::int64_t previous = PreviousBar(series, index);
      if (previous >= index || !Exists(series, previous)) break;
      index = previous;
      older.push_back(Bar(series, index, series.last_tick));
    }
    for (std::int32_t k = 0; k < added; ++k) {
      series.node->bars->Set(series.first_id - k - 1, NewLeaf(older[static_cast<std::size_t>(k)], counter));
    }
  }
  series.first_id -= added;
}

void ChartSeries::Extend(Series& series, std::int64_t tick_time) {
  if (tick_time <= series.last_tick) return;
  const std::int64_t counter = context_.SeriesCounter();
  const std::int64_t keep = series.Keep();
  if (series.ticks()) {
    // After a long pause only the newest ticks that the series keeps are
    // written. A replay moves a tick at a time, so its pauses are short.
    const std::int64_t from =
        series.sessions ? NextTick(series, series.last_tick)
                        : std::max(series.last_tick + kTickInterval, tick_time - (keep - 1) * kTickInterval);
    for (std::int64_t time = from; time <= tick_time; time = NextTick(series, time)) {
      series.node->ticks->Set(++series.last_id, NewLeaf(generator_.TickDataAt(*series.entry, time), counter));
    }
    series.last_tick = tick_time;
    return;
  }
  const std::int64_t index = BarIndexOf(series, LastTrading(series, tick_time));
  const std::int64_t bar_end = LastTrading(series, BarStartAt(series, series.bar_index + 1) - kTickInterval);
  const std::int64_t from = series.sessions ? NextTick(series, series.last_tick) : series.last_tick + kTickInterval;
  if (from <= std::min(bar_end, tick_time)) {
    MergeInto(series.bar, generator_.BarOver(*series.entry, from, std::min(bar_end, tick_time)));
    const auto leaf = series.node->bars->Find(series.last_id);
    leaf->update = std::make_shared<md::KlineData>(series.bar);
    leaf->change_counter = counter;
  }
  const std::int64_t first_new = series.sessions ? NextBar(series, series.bar_index)
                                                 : std::max(series.bar_index + 1, index - keep + 1);
  for (std::int64_t i = first_new; i <= index; i = NextBar(series, i)) {
    series.bar = Bar(series, i, tick_time);
    series.node->bars->Set(++series.last_id, NewLeaf(series.bar, counter));
  }
  series.bar_index = index;
  series.last_tick = tick_time;
}

void ChartSeries::Trim(Series& series) {
  if (series.Count() <= series.Keep()) return;
  const std::int32_t first_kept = series.last_id - std::min(kMaxSeriesHistory, kTrimToFactor * series.width) + 1;
  if (series.ticks()) {
    DropBefore(*series.node->ticks, first_kept);
  } else {
    DropBefore(*series.node->bars, first_kept);
  }
  series.first_id = first_kept;
}

void ChartSeries::Touch(Series& series) {
  Trim(series);
  const std::int64_t counter = context_.SeriesCounter();
  SeriesEntry& node = *series.node;
  const auto info = node.info->Latest();
  if (!info || info->last_id != series.last_id) {
    auto next = std::make_shared<md::KlineSeriesInfo>();
    next->last_id = series.last_id;
    next->duration = series.duration;
    next->symbol = series.entry->facts.symbol;
    node.info->value = std::move(next);
    node.info->change_counter = counter;
  }
  node.change_counter = counter;
  SeriesDb& db = context_.Series();
  if (series.ticks()) {
    node.ticks->change_counter = counter;
    db.tick_series.change_counter = counter;
  } else {
    node.bars->change_counter = counter;
    series.by_duration->change_counter = counter;
    db.kline_series.change_counter = counter;
  }
  db.change_counter = counter;
}

bool ChartSeries::Advance(std::int64_t tick_time) {
  bool wrote = false;
  for (auto& [key, series] : series_) {
    if (series->charts == 0 || series->filling()) continue;
    const std::int64_t shown = ShownAt(series->entry->facts, tick_time);
    if (shown <= series->last_tick) continue;
    Extend(*series, shown);
    Touch(*series);
    wrote = true;
  }
  return wrote;
}

bool ChartSeries::Filling(const std::string& chart_id) const {
  const auto chart = charts_.find(chart_id);
  return chart != charts_.end() && series_.at(chart->second.first)->filling();
}

bool ChartSeries::FillMore(std::int64_t tick_time) {
  bool wrote = false;
  std::int64_t budget = kFillSpanPerStep;
  for (auto& [key, series] : series_) {
    if (budget <= 0) break;
    if (series->charts == 0 || !series->filling() || !MakeHistory(*series, budget)) continue;
    Extend(*series, ShownAt(series->entry->facts, tick_time));
    Touch(*series);
    wrote = true;
  }
  return wrote;
}

}  // namespace kplib::core
