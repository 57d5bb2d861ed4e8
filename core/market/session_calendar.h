#pragma once

// The trading periods of an instrument as times: on every trading day of the
// local market (weekdays), the night periods run on the evening before the
// day (counted from the midnight that starts that evening's date, so a night
// end of "25:00:00" is 01:00 the morning after) and the day periods on the
// day's own date, all at UTC+8. The replay moves through these times only.
// Times are on the market's tick grid (every half second). Not thread-safe:
// it keeps the periods of the last two trading days it looked at, since a
// replay asks about the same day, and the next day's open, many times in a row.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/trading_day.h"
#include "kplib/md_records.h"

namespace kplib::core {

class SessionCalendar {
 public:
  // Periods are "HH:MM:SS" texts; unreadable ones are left out. Without any
  // period every time counts as open.
  explicit SessionCalendar(const md::TradingTime& trading_time);

  // The first tick at or after `time` that lies in a period.
  std::int64_t NextOpen(std::int64_t time) const;
  // The last tick at or before `time` that lies in a period.
  std::int64_t LastOpen(std::int64_t time) const;

  // The ticks of `day` that lie in a period, as runs [first, end) of tick
  // indexes counted from the day's start, in time order; none without any
  // period (every tick counts).
  std::vector<std::pair<std::int64_t, std::int64_t>> TickSpans(const TradingDay& day) const;

 private:
  using Span = std::pair<std::int64_t, std::int64_t>;  // [start, end), ns
  // The periods of one trading day, as times in time order.
  struct Periods {
    TradingDay day{0, 0, 0, 0};  // empty span: nothing kept
    std::vector<Span> spans;
  };

  // The periods of the trading day that holds `time`, or of `day`; valid
  // until the second call after.
  const Periods& PeriodsAt(std::int64_t time) const;
  const Periods& PeriodsOf(const TradingDay& day) const;

  std::vector<Span> night_;  // offsets from the midnight before the evening
  std::vector<Span> day_;    // offsets from the day's own midnight
  // The two days looked at last: a replay step asks about today and the
  // next day's open in turn.
  mutable std::array<Periods, 2> kept_;
  mutable std::size_t kept_last_ = 0;  // the slot filled last
};

}  // namespace kplib::core
