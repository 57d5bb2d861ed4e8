#include "core/market/open_interest.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

#include "core/calendar.h"
#include "core/market/day_path.h"
#include "core/market/noise.h"

namespace kplib::core {
namespace {

constexpr std::int32_t kListedMonths = 12;  // before the delivery month
// Open interest moves by one lot at most for this many traded after the
// opening: most trades pass positions on rather than open or close them.
constexpr std::int64_t kTradedPerLotMoved = 3;
// Holders leave a contract ahead of its quiet months: the level a day heads
// for is that of the less active of the day and this many days on.
constexpr std::int64_t kLeadDays = 14;
// The level's drift: a tenth either way, its values this many trading days apart.
constexpr double kDrift = 0.1;
constexpr std::int64_t kDriftSpacing = 10;
// An index drifts a twentieth either way over a year of trading days: its
// level moves 0.13 % a day at most, which even the quietest index trades
// twenty times over after its opening on its quietest replayed day.
constexpr double kIndexDrift = 0.05;
constexpr double kIndexPeriod = 250;

std::int64_t FirstWeekdayOfMonth(std::int32_t month_index) {
  std::int64_t date = DaysFromCivil(month_index / 12, month_index % 12 + 1, 1);
  while (WeekdayOf(date) == 0 || WeekdayOf(date) == 6) ++date;
  return date;
}

// The level a contract heads for on the day numbered `number`.
std::int32_t Target(const PriceModel& model, std::int64_t number) {
  const std::int64_t date = DateOfTradingDayNumber(number);
  const double activity = std::min(ActivityOn(model, date), ActivityOn(model, date + kLeadDays));
  const double drift = 1 + kDrift * ValueNoise(Mix(model.symbol_seed ^ 0x6f69), number, kDriftSpacing);
  return static_cast<std::int32_t>(std::llround(model.open_interest * activity * drift));
}

// The last trading time of a contract; 0 when it has none.
std::int64_t LastTradingTime(const PriceModel& model) {
  if (model.delivery_month < 0) return 0;
  return model.kind == PathKind::kOption ? model.expire_time : model.delivery_time;
}

}  // namespace

std::int32_t OpenInterestLevels::At(const PriceModel& model, const TradingDay& day, const TradedOn& traded) {
  if (model.open_interest <= 0) return 0;
  const std::int64_t number = TradingDayNumber(day.date);
  const std::int64_t last_time = LastTradingTime(model);
  if (last_time == 0) {
    const double phase = 2 * std::numbers::pi * Uniform(model.symbol_seed, 0x6f69);
    const double wave = std::sin(2 * std::numbers::pi * static_cast<double>(number) / kIndexPeriod + phase);
    return static_cast<std::int32_t>(std::llround(model.open_interest * (1 + kIndexDrift * wave)));
  }
  const std::int64_t listed = std::max(TradingDayNumber(FirstWeekdayOfMonth(model.delivery_month - kListedMonths)),
                                       TradingDayNumber(kFirstTradingDate));
  const std::int64_t after_last =
      std::min(TradingDayNumber(TradingDayOf(last_time).date) + 1, TradingDayNumber(kLastTradingDate));
  const std::int64_t wanted = std::clamp(number, listed, std::max(listed, after_last));
  if (levels_.empty()) {
    first_ = listed;
    levels_.push_back(Target(model, listed));
  }
  assert(first_ == listed);
  while (first_ + static_cast<std::int64_t>(levels_.size()) <= wanted) {
    const std::int64_t walked = first_ + static_cast<std::int64_t>(levels_.size()) - 1;
    const std::int64_t room = traded(TradingDayAt(DateOfTradingDayNumber(walked))) / kTradedPerLotMoved;
    const std::int32_t level = levels_.back();
    const std::int64_t step = std::clamp<std::int64_t>(Target(model, walked + 1) - level, -room, room);
    levels_.push_back(static_cast<std::int32_t>(level + step));
  }
  return levels_[static_cast<std::size_t>(wanted - first_)];
}

}  // namespace kplib::core
