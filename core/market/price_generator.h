#pragma once

// Ticks and bars of any catalogue instrument at any time, from the
// instrument's day paths. The same instrument and time always give the same
// values: the day paths are pure functions of the model and the day, and the
// cache only saves rebuilding them.

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>

#include "core/market/catalogue.h"
#include "core/market/day_path.h"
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
  std::int32_t pre_open_interest = 0;
};

class PriceGenerator {
 public:
  // `catalogue` must outlive the generator.
  explicit PriceGenerator(const Catalogue& catalogue);

  // The tick of `entry` at `time`, which is rounded down to the tick grid
  // (every half second).
  TickState TickAt(const CatalogueEntry& entry, std::int64_t time);

  // As TickAt, the series record alone.
  md::TickData TickDataAt(const CatalogueEntry& entry, std::int64_t time);

  // The bar made of the ticks from `first` to `last` (tick times, inclusive,
  // first <= last); its datetime is `first`. A bar may span trading days.
  md::KlineData BarOver(const CatalogueEntry& entry, std::int64_t first, std::int64_t last);

 private:
  using Key = std::pair<const PriceModel*, std::int64_t>;  // model, trading date
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  struct Cached {
    std::shared_ptr<const DayPath> path;
    std::list<Key>::iterator age;
  };

  // The entry whose path `entry` follows on `day`: the main contract for a
  // continuous instrument, else `entry` itself.
  const CatalogueEntry& Source(const CatalogueEntry& entry, const TradingDay& day) const;
  // Valid until the next call.
  std::shared_ptr<const DayPath> Path(const PriceModel& model, const TradingDay& day);

  const Catalogue& catalogue_;
  std::unordered_map<Key, Cached, KeyHash> paths_;
  std::list<Key> ages_;  // most recently used first
};

}  // namespace kplib::core
