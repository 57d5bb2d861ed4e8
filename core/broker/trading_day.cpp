/*
 * Shifts a moment into UTC+8 and past the evening cut, counts whole days, then moves weekends to
 * Monday.
 */
#include "core/broker/trading_day.h"

#include "core/clock.h"

namespace kplib::core {
namespace {

constexpr std::int64_t kNanoPerHour = 3'600'000'000'000;
constexpr std::int64_t kNanoPerDay = 24 * kNanoPerHour;

// Rounds down, so moments before 1970 fall on negative days.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::int64_t TradingDayOf(std::int64_t epoch_nano) {
  std::int64_t day = FloorDiv(epoch_nano + 8 * kNanoPerHour + 6 * kNanoPerHour, kNanoPerDay);
  // 1970-01-01 was a Thursday: weekday 0 is Thursday, 2 Saturday, 3 Sunday.
  const std::int64_t weekday = ((day % 7) + 7) % 7;
  // Friday 18:00 at UTC+8 has become Saturday by the shift above, so it moves two days to Monday.
  if (weekday == 2) day += 2;
  if (weekday == 3) day += 1;
  return day;
}

std::int32_t TradingDayNumber(std::int64_t trading_day) {
  const LocalDateTime t = EpochNanoToLocalDateTime(trading_day * kNanoPerDay, 0);
  return t.year * 10000 + t.month * 100 + t.day;
}

}  // namespace kplib::core
