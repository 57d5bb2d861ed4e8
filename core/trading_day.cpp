#include "core/trading_day.h"

#include <array>
#include <cassert>
#include <cstddef>

#include "core/calendar.h"

namespace kplib::core {
namespace {

constexpr std::int64_t kUtcOffset = 8 * 3'600 * kNanoPerSecond;
constexpr std::int64_t kDayOpensAt = 18 * 3'600 * kNanoPerSecond;  // local time of day

bool IsWeekend(std::int64_t date) {
  const int w = WeekdayOf(date);
  return w == 0 || w == 6;
}

std::int64_t NextWeekday(std::int64_t date) {
  do {
    ++date;
  } while (IsWeekend(date));
  return date;
}

std::int64_t PreviousWeekday(std::int64_t date) {
  do {
    --date;
  } while (IsWeekend(date));
  return date;
}

// Days this far outside the first and last trading dates still fit.
constexpr std::int64_t kDaysToSpare = 31;

TradingDay MakeTradingDay(std::int64_t date) {
  assert(!IsWeekend(date));
  assert(date >= kFirstTradingDate - kDaysToSpare && date <= kLastTradingDate + kDaysToSpare);
  TradingDay day;
  day.date = date;
  day.start = PreviousWeekday(date) * kNanoPerDay + kDayOpensAt - kUtcOffset;
  day.end = date * kNanoPerDay + kDayOpensAt - kUtcOffset;
  int y = 0, m = 0, d = 0;
  CivilFromDays(date, y, m, d);
  day.yyyymmdd = y * 10'000 + m * 100 + d;
  return day;
}

}  // namespace

// A market, its replay and its brokers ask about today, the day before and
// the day after many times a step: the days made last are kept, one set per
// thread, so the answers cost no calendar arithmetic.
TradingDay TradingDayAt(std::int64_t date) {
  thread_local std::array<TradingDay, 3> recent{};  // an empty slot ends at 0, which no day does
  thread_local std::size_t next_slot = 0;
  for (const TradingDay& day : recent) {
    if (day.date == date && day.end != 0) return day;
  }
  const TradingDay day = MakeTradingDay(date);
  recent[next_slot] = day;
  next_slot = (next_slot + 1) % recent.size();
  return day;
}

TradingDay TradingDayOf(std::int64_t time) {
  thread_local TradingDay last{0, 0, 0, 0};  // empty span: nothing kept
  if (time >= last.start && time < last.end) return last;
  const std::int64_t local = time + kUtcOffset;
  std::int64_t date = FloorDiv(local, kNanoPerDay);
  if (local - date * kNanoPerDay >= kDayOpensAt) ++date;
  if (IsWeekend(date)) date = NextWeekday(date);
  last = TradingDayAt(date);
  return last;
}

TradingDay PreviousTradingDay(const TradingDay& day) { return TradingDayAt(PreviousWeekday(day.date)); }

TradingDay NextTradingDay(const TradingDay& day) { return TradingDayAt(NextWeekday(day.date)); }

std::int64_t TradingDayNumber(std::int64_t date) {
  assert(!IsWeekend(date));
  // 1970-01-01 was a Thursday; count from the Monday before it (date -3).
  const std::int64_t from_monday = date + 3;
  const std::int64_t weeks = FloorDiv(from_monday, 7);
  return weeks * 5 + (from_monday - weeks * 7);
}

std::int64_t DateOfTradingDayNumber(std::int64_t number) {
  const std::int64_t weeks = FloorDiv(number, 5);
  return weeks * 7 + (number - weeks * 5) - 3;
}

}  // namespace kplib::core
