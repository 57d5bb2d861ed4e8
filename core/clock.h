#pragma once

// The process clock: the system clock, or the mocked clock. A replay's time
// is not the process's: it is the clock of the core that replays it
// (ZvApi::Now), so a backtest never moves the time of another engine.

#include <cstdint>
#include <string>

namespace kplib {

// Current time in nanoseconds since the Unix epoch: the system clock, or the
// mocked clock.
std::int64_t NowAsEpochNano();

// From now on the clock starts at `epoch_nano` and runs on with the steady
// clock. Throws std::invalid_argument, and leaves the clock as it was, for a
// time whose contract months the local market's catalogue cannot cover
// (core::Catalogue::Covers).
void MockDateTime(std::int64_t epoch_nano);

// Held by each open live core: its market has ticked up to the clock's time
// and cannot go back, so while one is held a new engine may mock the clock
// forward only (MockDateTimeForward).
class LiveClockHold {
 public:
  LiveClockHold();
  ~LiveClockHold();
  LiveClockHold(const LiveClockHold&) = delete;
  LiveClockHold& operator=(const LiveClockHold&) = delete;
};

// MockDateTime for a new engine: while a LiveClockHold lives, a time before
// the clock's current one throws std::invalid_argument naming both times and
// leaves the clock as it was.
void MockDateTimeForward(std::int64_t epoch_nano);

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
