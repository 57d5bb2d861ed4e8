#pragma once

// Ticks and bars of any catalogue instrument at any time, from the
// instrument's day paths. The same instrument and time always give the same
// values: the day paths are pure functions of the model, the day and the
// ticks counted, and the cache only saves rebuilding them. Every tick counts
// until the generator follows trading periods (a replay); from then on only
// those inside them trade and make the day fields and the bars.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/market/catalogue.h"
#include "core/market/day_path.h"
#include "core/market/open_interest.h"
#include "core/market/session_calendar.h"
#include "kplib/md_records.h"

namespace kplib::core {

// The moving part of a quote at one tick.
struct TickState {
  md::TickData tick;
  double open = NAN;
  double pre_close = NAN;
  double pre_settlement = NAN;
  double upper_limit = NAN;
  double lower_limit = NAN;
  // Options: the underlying's pre-settlement; NaN otherwise.
  double underlying_pre_settlement = NAN;
  std::int32_t pre_open_interest = 0;
};

class PriceGenerator {
 public:
  // `catalogue` must outlive the generator.
  explicit PriceGenerator(const Catalogue& catalogue);

  // The trading periods of an instrument; null counts every tick.
  using CalendarOf = std::function<const SessionCalendar*(const CatalogueEntry& entry)>;
  // From now on only the ticks inside the periods `calendars` gives count.
  void FollowSessions(CalendarOf calendars);

  // The tick of `entry` at `time`, which is rounded down to the tick grid
  // (every half second). A continuous instrument on a day without a main
  // contract shows no prices (NaN) and no volume; so do its bars.
  TickState TickAt(const CatalogueEntry& entry, std::int64_t time);

  // As TickAt, the series record alone.
  md::TickData TickDataAt(const CatalogueEntry& entry, std::int64_t time);

  // The bar made of the counted ticks from `first` to `last` (tick times,
  // inclusive, first <= last, both counted); its datetime is `first`. A
  // bar may span trading days. It opens at the open interest the counted
  // tick before `first` closed with (the day's opening level at the day's
  // first), so a bar opens where the one before closed.
  md::KlineData BarOver(const CatalogueEntry& entry, std::int64_t first, std::int64_t last);

 private:
  // The day paths of one model, most recently used first. Each model keeps
  // its own few, so the cost of a tick per instrument does not depend on how
  // many instruments tick: every instrument's path of today stays at hand,
  // and a walk over days builds each day once. The paths sit in the model's
  // row of a flat table by the model's index, so a tick of one instrument
  // reads one stretch of memory.
  static constexpr std::size_t kDaysPerModel = 3;
  struct ModelDays {
    std::array<DayPath, kDaysPerModel> paths;
  };

  // The entry whose path `entry` follows on `day`: the main contract for a
  // continuous instrument (null on a day without one), else `entry` itself.
  const CatalogueEntry* Source(const CatalogueEntry& entry, const TradingDay& day) const;
  ModelDays& DaysOf(const PriceModel& model);
  // The path of `source` (a Source) on `day`; valid until the next call for
  // the same model.
  DayPath& Path(ModelDays& days, const CatalogueEntry& source, const TradingDay& day);
  DayPath MakePath(const CatalogueEntry& source, const TradingDay& day);
  // The first tick of `entry` at or after `time` that counts.
  std::int64_t FirstCounted(const CatalogueEntry& entry, std::int64_t time) const;
  // The ticks of `entry` that count on `day`; none: all.
  DayPath::TickSpans Counted(const CatalogueEntry& entry, const TradingDay& day) const;
  // The settlement `source`'s path of `day` stands on, in price ticks (0:
  // its own price, live), and for an option its underlying's.
  DayPath::Basis BasisOf(const CatalogueEntry& source, const TradingDay& day) const;
  std::int64_t PreSettlementOf(const CatalogueEntry& source, const TradingDay& day) const;
  const CatalogueEntry& UnderlyingOf(const CatalogueEntry& option) const;
  // The last price of `source` on `day`, in price ticks.
  std::int64_t CloseOf(ModelDays& days, const CatalogueEntry& source, const TradingDay& day);
  // The open interest `source` opens `day` with.
  std::int32_t OpenInterestOn(const CatalogueEntry& source, const TradingDay& day);

  const Catalogue& catalogue_;
  CalendarOf calendars_;
  std::vector<ModelDays> days_;  // by model index
  std::vector<OpenInterestLevels> open_interest_;  // by model index
  std::vector<const CatalogueEntry*> entries_;  // by model index
};

}  // namespace kplib::core
