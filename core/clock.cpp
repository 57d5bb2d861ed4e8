/*
 * Supplies the process time, from the system clock or from a mocked start that advances with the
 * steady clock, and converts between epoch nanoseconds and calendar text. Both ways of mocking end
 * in the same catalogue range check; a new engine's mock first compares its time with every
 * registered LiveClockHold under the holds mutex. Holds register on construction and leave on
 * destruction, while their ticks move through an atomic without that mutex. The conversions take
 * the UTC offset as an argument and use no time zone data.
 */
#include "core/clock.h"

#include "core/calendar.h"
#include "core/market/catalogue.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace kplib {
namespace {

using core::CivilFromDays;
using core::DaysFromCivil;
using core::FloorDiv;

// A mocked clock is an offset from the steady clock: it starts at the mocked
// time and runs on at the steady clock's pace.
std::atomic<bool> g_mocked{false};
// Both origins are stored before g_mocked is set with release and read after it is loaded with
// acquire, so a reader that sees the mock on finds them set.
std::atomic<std::int64_t> g_mock_origin{0};
std::atomic<std::int64_t> g_steady_origin{0};

// The holds of the open live cores; a new engine reads them on its own thread.
std::mutex g_holds_mutex;
// Not owned: each hold takes its own pointer out in its destructor, and since holds cannot be
// copied the address stays valid while listed.
std::vector<const LiveClockHold*> g_holds;

std::int64_t SteadyNano() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr std::int64_t kNanoPerSecond = 1'000'000'000;
constexpr std::int64_t kNanoPerDay = 86'400 * kNanoPerSecond;

}  // namespace

std::int64_t NowAsEpochNano() {
  if (g_mocked.load(std::memory_order_acquire)) {
    // With a mocked origin of 1000 and a steady origin of 400, a steady reading of 450 gives 1050.
    return g_mock_origin.load(std::memory_order_relaxed) + (SteadyNano() - g_steady_origin.load(std::memory_order_relaxed));
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void MockDateTime(std::int64_t epoch_nano) {
  // Checked before the first store, so the throw leaves all three atomics untouched.
  if (!core::Catalogue::Covers(epoch_nano)) {
    throw std::invalid_argument("模拟时钟 " + EpochNanoToText(epoch_nano, 8) + " 超出本地行情可覆盖的范围 (UTC+8 " +
                                EpochNanoToText(core::Catalogue::EarliestClock(), 8) + " 至 " +
                                EpochNanoToText(core::Catalogue::LatestClock(), 8) + "), 请检查 _mock_date_time.");
  }
  g_mock_origin.store(epoch_nano, std::memory_order_relaxed);
  g_steady_origin.store(SteadyNano(), std::memory_order_relaxed);
  g_mocked.store(true, std::memory_order_release);
}

void MockDateTimeForward(std::int64_t epoch_nano) {
  // Held through the MockDateTime call below, so no hold can register between the check and the
  // change of clock.
  std::lock_guard<std::mutex> lock(g_holds_mutex);
  for (const LiveClockHold* hold : g_holds) {
    const std::int64_t reached = hold->reached();
    // A released hold reads INT64_MIN, which no time is below, so it passes without a case of its
    // own. A time equal to the tick passes too.
    if (epoch_nano < reached) {
      throw std::invalid_argument("模拟时钟 " + EpochNanoToText(epoch_nano, 8) + " 早于已打开的实盘引擎的行情时间 " +
                                  EpochNanoToText(reached, 8) +
                                  " (UTC+8): 其行情无法回退, 请先关闭实盘引擎, 或使用不早于它的 _mock_date_time.");
    }
  }
  MockDateTime(epoch_nano);
}

LiveClockHold::LiveClockHold(std::int64_t reached) : reached_(reached) {
  std::lock_guard<std::mutex> lock(g_holds_mutex);
  g_holds.push_back(this);
}

void LiveClockHold::Reached(std::int64_t time) {
  std::int64_t last = reached_.load(std::memory_order_relaxed);
  // A failed exchange reloads `last`, so a Release landing between the load and the exchange ends
  // the loop instead of being overwritten by the tick.
  while (last != kReleased && !reached_.compare_exchange_weak(last, time, std::memory_order_relaxed)) {
  }
}

LiveClockHold::~LiveClockHold() {
  std::lock_guard<std::mutex> lock(g_holds_mutex);
  std::erase(g_holds, this);
}

std::int64_t StringToEpochNano(const std::string& date_text, const char* time_text, int utc_offset_hours,
                               int /*reserved*/) {
  int y = 0, m = 0, d = 0;
  char s1 = 0, s2 = 0;
  int used = 0;
  // %n stores the characters consumed and does not count towards the five conversions; comparing
  // it with the size refuses trailing text such as "2022-01-05x". Mixed separators, as in
  // "2022/01-05", are refused as well.
  if (std::sscanf(date_text.c_str(), "%d%c%d%c%d%n", &y, &s1, &m, &s2, &d, &used) != 5 ||
      static_cast<std::size_t>(used) != date_text.size() || s1 != s2 || (s1 != '/' && s1 != '-') || m < 1 ||
      m > 12 || d < 1 || d > 31) {
    throw std::invalid_argument("not a date: " + date_text);
  }
  int hh = 0, mm = 0, ss = 0;
  if (time_text != nullptr && *time_text != '\0') {
    if (std::sscanf(time_text, "%d:%d:%d", &hh, &mm, &ss) != 3 || hh < 0 || hh > 23 || mm < 0 || mm > 59 ||
        ss < 0 || ss > 60) {
      throw std::invalid_argument(std::string("not a time of day: ") + time_text);
    }
  }
  // The offset is subtracted because local time runs ahead of UTC: midnight of 1970-01-01 at +8 is
  // -28'800 seconds.
  const std::int64_t seconds = DaysFromCivil(y, m, d) * 86'400 +
                               hh * 3'600 + mm * 60 + ss - static_cast<std::int64_t>(utc_offset_hours) * 3'600;
  return seconds * kNanoPerSecond;
}

LocalDateTime EpochNanoToLocalDateTime(std::int64_t epoch_nano, int utc_offset_hours) {
  // Shift in 128-bit-safe steps: whole days first, so times near the int64
  // limits do not overflow when the offset is added.
  const std::int64_t offset = static_cast<std::int64_t>(utc_offset_hours) * 3'600 * kNanoPerSecond;
  // Floor, not truncation: -1 ns belongs to day -1, with in_day one nanosecond short of a full
  // day.
  const std::int64_t days = FloorDiv(epoch_nano, kNanoPerDay);
  // The remainder itself: days * kNanoPerDay leaves 64 bits on the first day.
  std::int64_t in_day = epoch_nano % kNanoPerDay;
  if (in_day < 0) in_day += kNanoPerDay;
  in_day += offset;  // within (-1 day, 2 days)
  // -1, 0 or 1: 20:00 UTC at +8 makes 28 hours, so the date moves on one day and 4 hours remain.
  const std::int64_t day_shift = FloorDiv(in_day, kNanoPerDay);
  in_day -= day_shift * kNanoPerDay;
  LocalDateTime t;
  CivilFromDays(days + day_shift, t.year, t.month, t.day);
  const std::int64_t second_of_day = in_day / kNanoPerSecond;
  t.hour = static_cast<int>(second_of_day / 3'600);
  t.minute = static_cast<int>(second_of_day / 60 % 60);
  t.second = static_cast<int>(second_of_day % 60);
  t.nanosecond = in_day % kNanoPerSecond;
  return t;
}

std::string EpochNanoToText(std::int64_t epoch_nano, int utc_offset_hours) {
  const LocalDateTime t = EpochNanoToLocalDateTime(epoch_nano, utc_offset_hours);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

}  // namespace kplib
