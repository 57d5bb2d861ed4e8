/*
 * Reads an instrument's period texts once into offsets, places them on a trading day as absolute
 * times, and from those finds the open ticks around a time. The constructor fills night_ and day_,
 * and the queries reach them through PeriodsAt or PeriodsOf, which keep the placed periods of two
 * days in kept_. Night offsets count from the midnight that starts the eve's date, day offsets
 * from the date's own midnight. With no readable period NextOpen and LastOpen only round to the
 * tick grid.
 */
#include "core/market/session_calendar.h"

#include <algorithm>
#include <cstdio>

#include "core/calendar.h"
#include "core/market/day_path.h"

namespace kplib::core {
namespace {

constexpr std::int64_t kEveningOpensAt = 18 * 3'600 * kNanoPerSecond;  // a trading day's start, local time

bool ReadOffset(const std::string& text, std::int64_t& out) {
  int h = 0, m = 0, s = 0;
  // Hours have no upper bound, so a night end of "25:00:00" reads as 90,000 seconds.
  if (std::sscanf(text.c_str(), "%d:%d:%d", &h, &m, &s) != 3 || h < 0 || m < 0 || m > 59 || s < 0 || s > 59) {
    return false;
  }
  out = (static_cast<std::int64_t>(h) * 3'600 + m * 60 + s) * kNanoPerSecond;
  return true;
}

void ReadPeriods(const std::vector<md::TradingPeriod>& periods, std::vector<std::pair<std::int64_t, std::int64_t>>& out) {
  for (const md::TradingPeriod& period : periods) {
    std::int64_t start = 0, end = 0;
    // The start must precede the end, so a night end past midnight has to be written as 25:00:00;
    // as 01:00:00 it would come before 21:00:00 and the period would be dropped.
    if (period.size() == 2 && ReadOffset(period[0], start) && ReadOffset(period[1], end) && start < end) {
      out.emplace_back(start, end);
    }
  }
  std::sort(out.begin(), out.end());
}

// Negating before and after FloorDiv turns rounding down into rounding up: with a step of 10, 12
// gives 20 and 20 stays 20.
std::int64_t CeilToTick(std::int64_t time) { return -FloorDiv(-time, kTickInterval) * kTickInterval; }
std::int64_t FloorToTick(std::int64_t time) { return FloorDiv(time, kTickInterval) * kTickInterval; }

}  // namespace

SessionCalendar::SessionCalendar(const md::TradingTime& trading_time) {
  ReadPeriods(trading_time.night, night_);
  ReadPeriods(trading_time.day, day_);
}

const SessionCalendar::Periods& SessionCalendar::PeriodsOf(const TradingDay& day) const {
  for (const Periods& kept : kept_) {
    if (day.start == kept.day.start && day.end == kept.day.end) return kept;
  }
  // The slots are filled in turn, so a returned reference outlives one further fill but not two.
  kept_last_ = (kept_last_ + 1) % kept_.size();
  Periods& periods = kept_[kept_last_];
  periods.day = day;
  periods.spans.clear();
  // For a Monday, day.start is Friday 18:00, so the night periods land on Friday evening and an
  // end of 25:00 on Saturday 01:00.
  const std::int64_t evening_midnight = day.start - kEveningOpensAt;
  const std::int64_t own_midnight = day.end - kEveningOpensAt;
  for (const Span& s : night_) periods.spans.emplace_back(evening_midnight + s.first, evening_midnight + s.second);
  for (const Span& s : day_) periods.spans.emplace_back(own_midnight + s.first, own_midnight + s.second);
  return periods;
}

const SessionCalendar::Periods& SessionCalendar::PeriodsAt(std::int64_t time) const {
  for (const Periods& kept : kept_) {
    if (time >= kept.day.start && time < kept.day.end) return kept;
  }
  return PeriodsOf(TradingDayOf(time));
}

std::vector<std::pair<std::int64_t, std::int64_t>> SessionCalendar::TickSpans(const TradingDay& day) const {
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;
  if (night_.empty() && day_.empty()) return spans;
  for (const Span& p : PeriodsOf(day).spans) {
    // Both bounds round up because the end is exclusive. A night of 21:00 to 25:00 becomes [21600,
    // 50400), two ticks a second from 18:00.
    const std::int64_t first = (CeilToTick(p.first) - day.start) / kTickInterval;
    const std::int64_t end = (CeilToTick(p.second) - day.start) / kTickInterval;
    if (first < end) spans.emplace_back(first, end);
  }
  return spans;
}

std::int64_t SessionCalendar::NextOpen(std::int64_t time) const {
  time = CeilToTick(time);
  if (night_.empty() && day_.empty()) return time;
  // Every period of a trading day lies inside it, so the day of `time` or
  // the one after holds the answer.
  const Periods& today = PeriodsAt(time);
  for (const Span& p : today.spans) {
    if (time < p.second) return std::max(time, CeilToTick(p.first));
  }
  // Computed before PeriodsOf runs, since that call may refill the slot `today` refers to.
  const TradingDay next = NextTradingDay(today.day);
  return std::max(time, CeilToTick(PeriodsOf(next).spans.front().first));
}

std::int64_t SessionCalendar::LastOpen(std::int64_t time) const {
  time = FloorToTick(time);
  if (night_.empty() && day_.empty()) return time;
  const Periods& today = PeriodsAt(time);
  for (auto p = today.spans.rbegin(); p != today.spans.rend(); ++p) {
    // The end itself is closed, so one nanosecond is taken off before rounding: a period ending at
    // 15:00:00 has its last tick at 14:59:59.5.
    if (p->first <= time) return std::min(time, FloorToTick(p->second - 1));
  }
  const TradingDay previous = PreviousTradingDay(today.day);
  return std::min(time, FloorToTick(PeriodsOf(previous).spans.back().second - 1));
}

}  // namespace kplib::core
