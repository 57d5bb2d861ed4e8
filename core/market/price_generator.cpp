#include "core/market/price_generator.h"

#include <algorithm>
#include <cassert>

namespace kplib::core {
namespace {

template <class Paths>
auto FindDay(Paths& paths, const TradingDay& day) {
  return std::find_if(paths.begin(), paths.end(),
                      [&day](const auto& path) { return path && path->day().date == day.date; });
}

}  // namespace

PriceGenerator::PriceGenerator(const Catalogue& catalogue) : catalogue_(catalogue) {}

const CatalogueEntry& PriceGenerator::Source(const CatalogueEntry& entry, const TradingDay& day) const {
  if (entry.model.kind != PathKind::kFollowMain) return entry;
  const CatalogueEntry* main = catalogue_.MainContract(entry.model.product_key, day.start);
  assert(main != nullptr);
  return *main;
}

std::shared_ptr<const DayPath> PriceGenerator::Path(const PriceModel& model, const TradingDay& day) {
  auto& recent = paths_[&model].paths;
  auto it = FindDay(recent, day);
  if (it == recent.end()) {
    // The least recently used goes.
    it = recent.end() - 1;
    *it = std::make_shared<const DayPath>(model, day);
  }
  std::rotate(recent.begin(), it, it + 1);
  return recent.front();
}

double PriceGenerator::CloseOf(const PriceModel& model, const TradingDay& day) {
  ModelDays& days = paths_[&model];
  if (days.close_date != day.date) {
    // Only the last price is wanted, once a day: a path not at hand is built
    // aside rather than kept, so a ticking instrument holds one path.
    const auto kept = FindDay(days.paths, day);
    const std::shared_ptr<const DayPath> path =
        kept != days.paths.end() ? *kept : std::make_shared<const DayPath>(model, day);
    days.close = path->ToPrice(path->PriceAt(path->TickCount() - 1));
    days.close_date = day.date;
  }
  return days.close;
}

double PriceGenerator::OpenOf(const PriceModel& model, const DayPath& path) {
  ModelDays& days = paths_[&model];
  if (days.open_date != path.day().date) {
    days.open = path.ToPrice(path.PriceAt(0));
    days.open_date = path.day().date;
  }
  return days.open;
}

TickState PriceGenerator::TickAt(const CatalogueEntry& entry, std::int64_t time) {
  time = FloorDiv(time, kTickInterval) * kTickInterval;
  const TradingDay day = TradingDayOf(time);
  const PriceModel& model = Source(entry, day).model;
  const std::shared_ptr<const DayPath> path = Path(model, day);
  TickState state;
  state.tick = path->TickAt(path->IndexOf(time));
  state.open = OpenOf(model, *path);
  state.pre_settlement = path->ToPrice(path->PreSettlement());
  state.upper_limit = path->ToPrice(path->UpperLimit());
  state.lower_limit = path->ToPrice(path->LowerLimit());
  state.pre_open_interest = path->PreOpenInterest();
  state.pre_close = CloseOf(model, PreviousTradingDay(day));
  return state;
}

md::TickData PriceGenerator::TickDataAt(const CatalogueEntry& entry, std::int64_t time) {
  time = FloorDiv(time, kTickInterval) * kTickInterval;
  const TradingDay day = TradingDayOf(time);
  const std::shared_ptr<const DayPath> path = Path(Source(entry, day).model, day);
  return path->TickAt(path->IndexOf(time));
}

md::KlineData PriceGenerator::BarOver(const CatalogueEntry& entry, std::int64_t first, std::int64_t last) {
  assert(first <= last);
  md::KlineData bar;
  bar.datetime = first;
  bool opened = false;
  for (TradingDay day = TradingDayOf(first);; day = NextTradingDay(day)) {
    const std::shared_ptr<const DayPath> path = Path(Source(entry, day).model, day);
    const std::int64_t n0 = path->IndexOf(std::max(first, day.start));
    const std::int64_t n1 = path->IndexOf(std::min(last, day.end - kTickInterval));
    const DayPath::Extremes range = path->Range(n0, n1);
    if (!opened) {
      bar.open = path->ToPrice(path->PriceAt(n0));
      bar.open_oi = path->OpenInterestAt(n0);
      bar.high = path->ToPrice(range.high);
      bar.low = path->ToPrice(range.low);
      opened = true;
    } else {
      bar.high = std::max(bar.high, path->ToPrice(range.high));
      bar.low = std::min(bar.low, path->ToPrice(range.low));
    }
    bar.volume += path->VolumeAt(n1) - (n0 == 0 ? 0 : path->VolumeAt(n0 - 1));
    if (last < day.end) {
      bar.close = path->ToPrice(path->PriceAt(n1));
      bar.close_oi = path->OpenInterestAt(n1);
      return bar;
    }
  }
}

}  // namespace kplib::core
