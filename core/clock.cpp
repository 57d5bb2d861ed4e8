#include "core/clock.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace kplib {
namespace {

// A mocked clock is an offset from the steady clock: it starts at the mocked
// time and runs on at the steady clock's pace.
std::atomic<bool> g_mocked{false};
std::atomic<std::int64_t> g_mock_origin{0};
std::atomic<std::int64_t> g_steady_origin{0};

std::int64_t SteadyNano() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

constexpr std::int64_t kNanoPerSecond = 1'000'000'000;
constexpr std::int64_t kNanoPerDay = 86'400 * kNanoPerSecond;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::int64_t NowAsEpochNano() {
  if (g_mocked.load(std::memory_order_acquire)) {
    return g_mock_origin.load(std::memory_order_relaxed) + (SteadyNano() - g_steady_origin.load(std::memory_order_relaxed));
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void MockDateTime(std::int64_t epoch_nano) {
  g_mock_origin.store(epoch_nano, std::memory_order_relaxed);
  g_steady_origin.store(SteadyNano(), std::memory_order_relaxed);
  g_mocked.store(true, std::memory_order_release);
}

std::int64_t StringToEpochNano(const std::string& date_text, const char* time_text, int utc_offset_hours,
                               int /*reserved*/) {
  int y = 0, m = 0, d = 0;
  char s1 = 0, s2 = 0;
  int used = 0;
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
  const std::int64_t seconds = DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) * 86'400 +
                               hh * 3'600 + mm * 60 + ss - static_cast<std::int64_t>(utc_offset_hours) * 3'600;
  return seconds * kNanoPerSecond;
}

LocalDateTime EpochNanoToLocalDateTime(std::int64_t epoch_nano, int utc_offset_hours) {
  // Shift in 128-bit-safe steps: whole days first, so times near the int64
  // limits do not overflow when the offset is added.
  const std::int64_t offset = static_cast<std::int64_t>(utc_offset_hours) * 3'600 * kNanoPerSecond;
  const std::int64_t days = FloorDiv(epoch_nano, kNanoPerDay);
  std::int64_t in_day = epoch_nano - days * kNanoPerDay + offset;  // within (-1 day, 2 days)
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

}  // namespace kplib
