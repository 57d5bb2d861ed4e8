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

// The tick of an instrument that shows nothing at `time`: a continuous
// instrument on a day without a main contract.
md::TickData NoTick(std::int64_t time, const TradingDay& day) {
  md::TickData tick;
  tick.datetime = time;
  tick.trading_day = day.yyyymmdd;
  return tick;
}

}  // namespace

// A replay settles each day at its last counted price, so a day's limits
// stand on the day before's path, whose limits stood on the day before it.
// The chain is followed this many days back, from a day standing on its own
// price: the paths keep well inside their limits on all but a rare day, so
// the chains from any start have met long before.
constexpr int kSettlementChain = 5;

PriceGenerator::PriceGenerator(const Catalogue& catalogue)
    : catalogue_(catalogue),
      days_(catalogue.entries().size()),
      open_interest_(catalogue.entries().size()),
      entries_(catalogue.entries().size()) {
  for (const auto& [symbol, entry] : catalogue.entries()) {
    if (entry.model.index >= 0) entries_[static_cast<std::size_t>(entry.model.index)] = &entry;
  }
}

const CatalogueEntry* PriceGenerator::Source(const CatalogueEntry& entry, const TradingDay& day) const {
  if (entry.model.kind != PathKind::kFollowMain) return &entry;
  return catalogue_.MainContract(entry.model.product_key, day.start);
}

void PriceGenerator::FollowSessions(CalendarOf calendars) {
  calendars_ = std::move(calendars);
  // Paths made so far count every tick, and so do the lots their open
  // interest was walked with.
  std::vector<ModelDays> fresh(days_.size());
  days_.swap(fresh);
  std::vector<OpenInterestLevels> levels(open_interest_.size());
  open_interest_.swap(levels);
}

PriceGenerator::ModelDays& PriceGenerator::DaysOf(const PriceModel& model) {
  assert(model.index >= 0 && static_cast<std::size_t>(model.index) < days_.size());
  return days_[static_cast<std::size_t>(model.index)];
}

std::int64_t PriceGenerator::FirstCounted(const CatalogueEntry& entry, std::int64_t time) const {
  const SessionCalendar* sessions = calendars_ ? calendars_(entry) : nullptr;
  return sessions ? sessions->NextOpen(time) : time;
}

DayPath::TickSpans PriceGenerator::Counted(const CatalogueEntry& entry, const TradingDay& day) const {
  const SessionCalendar* sessions = calendars_ ? calendars_(entry) : nullptr;
  return sessions ? sessions->TickSpans(day) : DayPath::TickSpans{};
}

const CatalogueEntry& PriceGenerator::UnderlyingOf(const CatalogueEntry& option) const {
  const CatalogueEntry* underlying = entries_[static_cast<std::size_t>(option.model.underlying->index)];
  assert(underlying != nullptr);
  return *underlying;
}

std::int64_t PriceGenerator::PreSettlementOf(const CatalogueEntry& source, const TradingDay& day) const {
  // Live, the model's price at the day's start is the settlement already,
  // but for what settles at the close before.
  if (!calendars_ && !source.model.settles_at_close) return 0;
  TradingDay from = day;
  for (int i = 0; i < kSettlementChain; ++i) from = PreviousTradingDay(from);
  std::int64_t settlement = 0;
  for (TradingDay d = from; d.date != day.date; d = NextTradingDay(d)) {
    DayPath::Basis basis = BasisOf(source, d);
    basis.pre_settlement = settlement;
    settlement = DayPath::LastPrice(source.model, d, Counted(source, d), basis);
  }
  return settlement;
}

DayPath::Basis PriceGenerator::BasisOf(const CatalogueEntry& source, const TradingDay& day) const {
  DayPath::Basis basis;
  if (source.model.kind == PathKind::kOption) basis.underlying_settlement = PreSettlementOf(UnderlyingOf(source), day);
  return basis;
}

DayPath PriceGenerator::MakePath(const CatalogueEntry& source, const TradingDay& day) {
  DayPath::Basis basis = BasisOf(source, day);
  basis.pre_settlement = PreSettlementOf(source, day);
  if (source.model.kind == PathKind::kOption) {
    const CatalogueEntry& underlying = UnderlyingOf(source);
    basis.underlying = &Path(DaysOf(underlying.model), underlying, day);
  }
  basis.open_interest = OpenInterestOn(source, day);
  basis.next_open_interest = OpenInterestOn(source, NextTradingDay(day));
  return DayPath(source.model, day, Counted(source, day), basis);
}

std::int32_t PriceGenerator::OpenInterestOn(const CatalogueEntry& source, const TradingDay& day) {
  return open_interest_[static_cast<std::size_t>(source.model.index)].At(source.model, day, [&](const TradingDay& d) {
    return DayPath::TradedAfterOpening(source.model, d, Counted(source, d));
  });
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

std::int64_t PriceGenerator::CloseOf(ModelDays& days, const CatalogueEntry& source, const TradingDay& day) {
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
  const CatalogueEntry* const main = Source(entry, day);
  if (main == nullptr) return TickState{NoTick(time, day)};
  const CatalogueEntry& source = *main;
  ModelDays& days = DaysOf(source.model);
  DayPath& path = Path(days, source, day);
  if (std::isnan(path.PreClose())) {
    // A replay's broker settles each day at its last counted price, which
    // the path stands on already; so does what settles at the close live.
    const std::int64_t close = calendars_ || source.model.settles_at_close
                                   ? path.PreSettlement()
                                   : CloseOf(days, source, PreviousTradingDay(day));
    path.SetPreClose(path.ToPrice(close));
  }
  TickState state;
  state.tick = path.TickAt(path.IndexOf(time));
  state.open = path.Open();
  state.pre_settlement = path.ToPrice(path.PreSettlement());
  state.upper_limit = path.ToPrice(path.UpperLimit());
  state.lower_limit = path.ToPrice(path.LowerLimit());
  state.underlying_pre_settlement = path.UnderlyingPreSettlement();
  state.pre_open_interest = path.PreOpenInterest();
  state.pre_close = path.PreClose();
  return state;
}

md::TickData PriceGenerator::TickDataAt(const CatalogueEntry& entry, std::int64_t time) {
  time = FloorDiv(time, kTickInterval) * kTickInterval;
  const TradingDay day = TradingDayOf(time);
  const CatalogueEntry* const source = Source(entry, day);
  if (source == nullptr) return NoTick(time, day);
  const DayPath& path = Path(DaysOf(source->model), *source, day);
  return path.TickAt(path.IndexOf(time));
}

md::KlineData PriceGenerator::BarOver(const CatalogueEntry& entry, std::int64_t first, std::int64_t last) {
  assert(first <= last);
  md::KlineData bar;
  bar.datetime = first;
  bool opened = false;
  for (TradingDay day = TradingDayOf(first);; day = NextTradingDay(day)) {
    const CatalogueEntry* const source = Source(entry, day);
    if (source == nullptr) {
      // A day without a main contract adds nothing.
      if (last < day.end) return bar;
      continue;
    }
    const DayPath& path = Path(DaysOf(source->model), *source, day);
    const std::int64_t n0 = path.IndexOf(std::max(first, day.start));
    const std::int64_t n1 = path.IndexOf(std::min(last, day.end - kTickInterval));
    const DayPath::Extremes range = path.Range(n0, n1);
    if (range.high < range.low) {
      // No counted tick on this day: it adds nothing.
    } else if (!opened) {
      // The bar opens at its first counted tick: on a day after the first
      // (the first with a main contract) that day's first; its open interest
      // is where the bar before closed, since that tick's lots move it too.
      const std::int64_t opens = first >= day.start ? n0 : path.IndexOf(FirstCounted(*source, day.start));
      bar.open = path.ToPrice(path.PriceAt(opens));
      bar.open_oi = path.OpenInterestAt(opens - 1);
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
