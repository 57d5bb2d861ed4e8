#pragma once

// The open interest each trading day of one instrument opens with, which the
// day before closes at. It moves as trading moves it: from one day's opening
// to the next by at most a third of the lots the day trades after its opening
// auction, towards a level that follows how actively the contract trades
// (ActivityOn) with a slow drift. A contract's levels are walked once from
// its listing, twelve months before its delivery month, to the day after its
// last trading day, and kept; before the listing it holds the listing's
// level and after its last day the level it closed with. So a day's level is
// a look-up once walked, and walking a contract costs the volume of each day
// up to the one asked (some 290 days at most, a few microseconds each). An
// instrument without delivery (an index) drifts in closed form, by far less
// a day than the lots it trades; one without open interest (a stock) has 0.

#include <cstdint>
#include <functional>
#include <vector>

#include "core/market/price_model.h"
#include "core/trading_day.h"

namespace kplib::core {

class OpenInterestLevels {
 public:
  // The lots the path of `day` shows traded after its opening auction
  // (DayPath::TradedAfterOpening, with the ticks that count).
  using TradedOn = std::function<std::int64_t(const TradingDay& day)>;

  // The open interest `day` opens with. `model` and `traded` must be the
  // same at every call on one object: the levels walked are kept.
  std::int32_t At(const PriceModel& model, const TradingDay& day, const TradedOn& traded);

 private:
  std::int64_t first_ = 0;            // trading day number of levels_[0]
  std::vector<std::int32_t> levels_;  // from first_ on, as far as walked
};

}  // namespace kplib::core
