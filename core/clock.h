#pragma once

// The core's clock. Every reading of time in the core goes through
// NowAsEpochNano, so a mocked clock or the replay moves everything with it.

#include <atomic>
#include <cstdint>
#include <string>

namespace kplib {

// Current core time in nanoseconds since the Unix epoch: the system clock, or
// the mocked clock, or the replay's clock while a backtest runs.
std::int64_t NowAsEpochNano();

// From now on the clock starts at `epoch_nano` and runs on with the steady
// clock. Throws std::invalid_argument, and leaves the clock as it was, for a
// time whose contract months the local market's catalogue cannot cover
// (core::Catalogue::Covers).
void MockDateTime(std::int64_t epoch_nano);

// While a replay runs the clock reads its time, `*replay_time`, which must
// stay valid until StopReplayClock with the same pointer (a later replay
// takes over; stopping one that was taken over does nothing).
void UseReplayClock(const std::atomic<std::int64_t>* replay_time);
void StopReplayClock(const std::atomic<std::int64_t>* replay_time);

// Midnight (or the given time of day) of a "YYYY/MM/DD" or "YYYY-MM-DD" date at
// `utc_offset_hours` east of UTC, in nanoseconds since the epoch. `time_text`
// may be null ("no second text"): midnight. Throws std::invalid_argument on a
// text that is not a date.
std::int64_t StringToEpochNano(const std::string& date_text, const char* time_text, int utc_offset_hours,
                               int reserved);

struct LocalDateTime {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int64_t nanosecond = 0;  // within the second
};

// Calendar fields of a time at `utc_offset_hours` east of UTC.
LocalDateTime EpochNanoToLocalDateTime(std::int64_t epoch_nano, int utc_offset_hours);

// "YYYY-MM-DD HH:MM:SS" of a time at `utc_offset_hours` east of UTC.
std::string EpochNanoToText(std::int64_t epoch_nano, int utc_offset_hours);

}  // namespace kplib
