#pragma once

// The process clock: the system clock, or the mocked clock. A replay's time
// is not the process's: it is the clock of the core that replays it
// (ZvApi::Now), so a backtest never moves the time of another engine.

#include <atomic>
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

// Held by each open live core for its market, which has shown the clock up
// to its last tick and cannot go back: while one is held a new engine may
// not mock the clock before that tick (MockDateTimeForward). A clock mocked
// back to no earlier than every held tick only makes the markets wait for
// their next one.
class LiveClockHold {
 public:
  // `reached`: the market's tick so far (ns since the epoch).
  explicit LiveClockHold(std::int64_t reached);
  ~LiveClockHold();
  LiveClockHold(const LiveClockHold&) = delete;
  LiveClockHold& operator=(const LiveClockHold&) = delete;

  // The market took the tick of `time`; nothing once released. From any thread.
  void Reached(std::int64_t time);
  // The core closed: its market no longer bounds the clock.
  void Release() { reached_.store(kReleased, std::memory_order_relaxed); }
  // The last tick taken; kReleased once released.
  std::int64_t reached() const { return reached_.load(std::memory_order_relaxed); }
  static constexpr std::int64_t kReleased = INT64_MIN;

 private:
  std::atomic<std::int64_t> reached_;
};

// MockDateTime for a new engine: a time before the last tick of a market a
// LiveClockHold holds throws std::invalid_argument naming both times and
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
