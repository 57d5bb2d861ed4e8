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

// The trading days the core reckons with: those the 64-bit clock holds
// (1677-09-21 to 2262-04-11), less some weeks at either end so that the days
// next to them, and every time the market reads around them, fit as well.
// Nothing trades before the first or after the last.
inline constexpr std::int64_t kFirstTradingDate = -106'711;  // Monday 1677-11-01
inline constexpr std::int64_t kLastTradingDate = 106'709;    // Friday 2262-02-28
// The start of the first of them (its evening before) and the end of the last.
inline constexpr std::int64_t kEarliestTradingTime = (kFirstTradingDate - 3) * kNanoPerDay + 10 * 3'600 * kNanoPerSecond;
inline constexpr std::int64_t kLatestTradingTime = kLastTradingDate * kNanoPerDay + 10 * 3'600 * kNanoPerSecond;

// Whether `time` lies in those trading days: [kEarliestTradingTime, kLatestTradingTime).
inline bool InTradingDays(std::int64_t time) { return time >= kEarliestTradingTime && time < kLatestTradingTime; }

struct TradingDay {
  std::int64_t date = 0;      // the trading date, in days since 1970-01-01 (UTC+8 calendar)
  std::int64_t start = 0;     // ns since the epoch, inclusive
  std::int64_t end = 0;       // ns since the epoch, exclusive
  std::int32_t yyyymmdd = 0;  // the trading date as a number, e.g. 20220105
};

// The trading day that `time` (ns since the epoch) belongs to; `time` within
// a few weeks of InTradingDays.
TradingDay TradingDayOf(std::int64_t time);

// The trading day of a weekday `date` (days since 1970-01-01), within a few
// weeks of the first and last trading dates.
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
