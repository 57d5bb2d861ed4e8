#pragma once

// Trading days of the local market. A trading day is a weekday (at UTC+8);
// it opens at 18:00 UTC+8 of the weekday before, so evening trading belongs to
// the next trading day and Friday evening to Monday, and it closes at 18:00 of
// its own date.

#include <cstdint>

#include "core/calendar.h"

namespace kplib::core {

inline constexpr std::int64_t kNanoPerSecond = 1'000'000'000;
inline constexpr std::int64_t kNanoPerDay = 86'400 * kNanoPerSecond;

struct TradingDay {
  std::int64_t date = 0;      // the trading date, in days since 1970-01-01 (UTC+8 calendar)
  std::int64_t start = 0;     // ns since the epoch, inclusive
  std::int64_t end = 0;       // ns since the epoch, exclusive
  std::int32_t yyyymmdd = 0;  // the trading date as a number, e.g. 20220105
};

// The trading day that `time` (ns since the epoch) belongs to.
TradingDay TradingDayOf(std::int64_t time);

// The trading day of a weekday `date` (days since 1970-01-01).
TradingDay TradingDayAt(std::int64_t date);

// The trading day before or after `day`.
TradingDay PreviousTradingDay(const TradingDay& day);
TradingDay NextTradingDay(const TradingDay& day);

// Number of weekdays from 1970-01-01 up to `date` (a weekday): consecutive
// trading days have consecutive numbers.
std::int64_t TradingDayNumber(std::int64_t date);

// The weekday date whose TradingDayNumber is `number`.
std::int64_t DateOfTradingDayNumber(std::int64_t number);

}  // namespace kplib::core
