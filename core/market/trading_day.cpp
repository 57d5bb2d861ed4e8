/*
 * Converts between times, calendar dates, trading days and running trading-day numbers by
 * arithmetic alone, with no stored state. Dates are days since 1970-01-01 and times are UTC
 * nanoseconds. TradingDayOf picks the date a time belongs to and TradingDayAt builds the day
 * around it. Weekdays are the only trading dates, and holidays are not considered.
 */
#include "core/market/trading_day.h"

#include <cassert>

#include "core/market/noise.h"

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

}  // namespace

// Years are counted from March, which puts the leap day last. For 1970-01-01, y is 1969, era 4,
// yoe 369 and doy 306, so doe is 135,080 and the result 584,388 + 135,080 - 719,468 = 0.
std::int64_t DaysFromCivil(int year, int month, int day) {
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (month + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
  const std::int64_t z = days + 719'468;
  const std::int64_t era = FloorDiv(z, 146'097);
  const std::int64_t doe = z - era * 146'097;
  // The corrections take out leap days before dividing. On the last day of an era, doe 146,096
  // gives 145,999 / 365 = 399, where plain division would give 400.
  const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

int WeekdayOf(std::int64_t date) {
  const std::int64_t shifted = date + 4;  // 1970-01-01 was a Thursday
  return static_cast<int>(shifted - FloorDiv(shifted, 7) * 7);
}

// The date must be a weekday. Monday starts at Friday 18:00, exactly where Friday ends, so trading
// days leave no gaps and weekend times belong to Monday.
TradingDay TradingDayAt(std::int64_t date) {
  assert(!IsWeekend(date));
  TradingDay day;
  day.date = date;
  day.start = PreviousWeekday(date) * kNanoPerDay + kDayOpensAt - kUtcOffset;
  day.end = date * kNanoPerDay + kDayOpensAt - kUtcOffset;
  int y = 0, m = 0, d = 0;
  CivilFromDays(date, y, m, d);
  day.yyyymmdd = y * 10'000 + m * 100 + d;
  return day;
}

TradingDay TradingDayOf(std::int64_t time) {
  const std::int64_t local = time + kUtcOffset;
  std::int64_t date = FloorDiv(local, kNanoPerDay);
  // From 18:00 on, a time counts for the next date: Friday 19:00 moves to Saturday and then, as a
  // weekend, to Monday.
  if (local - date * kNanoPerDay >= kDayOpensAt) ++date;
  if (IsWeekend(date)) date = NextWeekday(date);
  return TradingDayAt(date);
}

TradingDay PreviousTradingDay(const TradingDay& day) { return TradingDayAt(PreviousWeekday(day.date)); }

TradingDay NextTradingDay(const TradingDay& day) { return TradingDayAt(NextWeekday(day.date)); }

// Weekdays get consecutive numbers across weekends: Friday 1970-01-02 is 4 and Monday 1970-01-05
// is 5. DateOfTradingDayNumber is the inverse.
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
