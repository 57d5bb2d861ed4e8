#include "core/market/price_generator.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <optional>
#include <utility>

namespace kplib::core {
namespace {

template <class Paths>
auto FindDay(Paths& paths, const TradingDay& day) {
  return std::find_if(paths.begin(), paths.end(), [&day](const DayPath& path) { return path.day().date == day.date; });
}

}  // namespace

PriceGenerator::PriceGenerator(const Catalogue& catalogue)
    : catalogue_(catalogue), days_(catalogue.entries().size()) {}

const CatalogueEntry& PriceGenerator::Source(const CatalogueEntry& entry, const TradingDay& day) const {
  if (entry.model.kind != PathKind::kFollowMain) return entry;
  const CatalogueEntry* main = catalogue_.MainContract(entry.model.product_key, day.start);
  assert(main != nullptr);
  return *main;
}

void PriceGenerator::FollowSessions(CalendarOf calendars) {
  calendars_ = std::move(calendars);
  // Paths made so far count every tick.
  std::vector<ModelDays> fresh(days_.size());
  days_.swap(fresh);
}

PriceGenerator::ModelDays& PriceGenerator::DaysOf(const PriceModel& model) {
  assert(model.index >= 0 && static_cast<std::size_t>(model.index) < days_.size());
  return days_[static_cast<std::size_t>(model.index)];
}

DayPath PriceGenerator::MakePath(const CatalogueEntry& source, const TradingDay& day) const {
  const SessionCalendar* sessions = calendars_ ? calendars_(source) : nullptr;
  return sessions ? DayPath(source.model, day, sessions->TickSpans(day)) : DayPath(source.model, day);
}

DayPath& PriceGenerator::Path(ModelDays& days, const CatalogueEntry& source, const TradingDay& day) {
  auto& recent = days.paths;
  auto it = FindDay(recent, day);
  if (it == recent.end()) {
    // The least recently used goes.
    it = recent.end() - 1;
    *it = MakePath(source, day);
  }
  std::rotate(recent.begin(), it, it + 1);
  return recent.front();
}

std::int64_t PriceGenerator::CloseOf(const ModelDays& days, const CatalogueEntry& source, const TradingDay& day) const {
  // Only the last price is wanted, once a day: a path not at hand is built
  // aside rather than kept, so a ticking instrument holds one path.
  const auto kept = FindDay(days.paths, day);
  std::optional<DayPath> aside;
  if (kept == days.paths.end()) aside.emplace(MakePath(source, day));
  return (aside ? *aside : *kept).CloseTicks();
}

TickState PriceGenerator::TickAt(const CatalogueEntry& entry, std::int64_t time) {
  time = FloorDiv(time, kTickInterval) * kTickInterval;
  const TradingDay day = TradingDayOf(time);
  const CatalogueEntry& source = Source(entry, day);
  ModelDays& days = DaysOf(source.model);
  DayPath& path = Path(days, source, day);
  if (std::isnan(path.PreClose())) {
    const std::int64_t close = CloseOf(days, source, PreviousTradingDay(day));
    path.SetPreClose(path.ToPrice(close));
    // A replay's broker settles each day at its last counted price; live,
    // the model's price at the day's start is the settlement already.
    if (calendars_) path.SetPreSettlement(close);
  }
  TickState state;
  state.tick = path.TickAt(path.IndexOf(time));
  state.open = path.Open();
  state.pre_settlement = path.ToPrice(path.PreSettlement());
  state.upper_limit = path.ToPrice(path.UpperLimit());
  state.lower_limit = path.ToPrice(path.LowerLimit());
  state.pre_open_interest = path.PreOpenInterest();
  state.pre_close = path.PreClose();
  return state;
}

md::TickData PriceGenerator::TickDataAt(const CatalogueEntry& entry, std::int64_t time) {
  time = FloorDiv(time, kTickInterval) * kTickInterval;
  const TradingDay day = TradingDayOf(time);
  const CatalogueEntry& source = Source(entry, day);
  const DayPath& path = Path(DaysOf(source.model), source, day);
  return path.TickAt(path.IndexOf(time));
}

md::KlineData PriceGenerator::BarOver(const CatalogueEntry& entry, std::int64_t first, std::int64_t last) {
  assert(first <= last);
  md::KlineData bar;
  bar.datetime = first;
  bool opened = false;
  for (TradingDay day = TradingDayOf(first);; day = NextTradingDay(day)) {
    const CatalogueEntry& source = Source(entry, day);
    const DayPath& path = Path(DaysOf(source.model), source, day);
    const std::int64_t n0 = path.IndexOf(std::max(first, day.start));
    const std::int64_t n1 = path.IndexOf(std::min(last, day.end - kTickInterval));
    const DayPath::Extremes range = path.Range(n0, n1);
    if (range.high < range.low) {
      // No counted tick on this day: it adds nothing.
    } else if (!opened) {
      bar.open = path.ToPrice(path.PriceAt(n0));
      bar.open_oi = path.OpenInterestAt(n0);
      bar.high = path.ToPrice(range.high);
      bar.low = path.ToPrice(range.low);
      opened = true;
    } else {
      bar.high = std::max(bar.high, path.ToPrice(range.high));
      bar.low = std::min(bar.low, path.ToPrice(range.low));
    }
    bar.volume += path.VolumeAt(n1) - (n0 == 0 ? 0 : path.VolumeAt(n0 - 1));
    if (last < day.end) {
      bar.close = path.ToPrice(path.PriceAt(n1));
      bar.close_oi = path.OpenInterestAt(n1);
      return bar;
    }
  }
}

}  // namespace kplib::core
