#pragma once

// The replay of a backtest: a clock that runs from the start of the range to
// its end over the local market, one market event at a time. It never reads
// the wall clock and never sleeps.
//
//   auto replay = BackTestService::Create(start_ns, end_ns);
//   options.backtest_service = replay;           // the core attaches to it
//   while (replay->GetStatus() != 3) { core->RunOnce(0) ... replay->UpdateDateTime(); }
//
// Statuses: 1 not ready (no core attached yet), 2 running, 3 finished. A
// bound is a point in time, or a date (Bound::kDate) that stands for a
// trading day: the start for the opening of that day's trading (the evening
// before), the end for its close; a weekend date stands for the next trading
// day as a start and for the last one before it as an end. A start after the last session
// of its trading day stands for the next day's start. The last day is the
// last trading day with a session of any instrument within the range,
// whatever the script subscribed: once the next event lies beyond the end,
// the clock goes to that day's close (through the day's last trading moment
// when no event fell in it), so the last day settles like the others, and
// the core finishes the replay in its next step. The clock stays where it is
// while the core still holds commands handed to it, so they run at the time
// they were handed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/trading_day.h"

namespace kplib::md {

// What a bound of a range names. A time is its count of nanoseconds; a date
// is counted as its midnight at UTC, whatever zone the caller's clock keeps,
// so that no time of day is ever taken for a date.
enum class Bound { kTime, kDate };

class BackTestService {
 public:
  // The market's next event after a time; later than that time.
  using NextEvent = std::function<std::int64_t(std::int64_t now)>;
  // The trading status of a symbol at a time ("" for an unknown symbol).
  using StatusAt = std::function<std::string(const std::string& symbol, std::int64_t time)>;
  // True while the core holds commands it has not executed yet.
  using Busy = std::function<bool()>;

  // Throws std::invalid_argument naming both bounds (a date as a date, a
  // time as a time) when the range runs backwards (two times compare as
  // times, two dates as dates; a date and a time compare by the trading days
  // they name), or when no instrument of the market trades within the range,
  // and naming the bound when the replay would compute times the local
  // market cannot (its catalogue must cover both bounds,
  // core::Catalogue::Covers).
  static std::shared_ptr<BackTestService> Create(std::int64_t start_ns, std::int64_t end_ns,
                                                 Bound start_kind = Bound::kTime, Bound end_kind = Bound::kTime);

  BackTestService(std::int64_t start_ns, std::int64_t end_ns, Bound start_kind = Bound::kTime,
                  Bound end_kind = Bound::kTime);
  virtual ~BackTestService();
  BackTestService(const BackTestService&) = delete;
  BackTestService& operator=(const BackTestService&) = delete;

  // 1 not ready, 2 running, 3 finished.
  virtual int GetStatus() const;
  // Moves the clock to the next market event, or, past the end, to the
  // close of the last day (the replay then ends at the core's next step).
  // Does nothing unless running with a core attached, nor while the core
  // is busy.
  virtual void UpdateDateTime();

  // The replay time (ns since the epoch).
  std::int64_t Now() const { return now_.load(std::memory_order_relaxed); }
  // The trading status of `symbol` at the replay time, by its exchange's
  // timetable: "AUCTIONORDERING", "CONTINOUS" or "NOTRADING". "" for a
  // symbol the market lacks, and while no core replays.
  std::string TradingStatus(const std::string& symbol) const;
  // The range as replayed, dates turned into trading days.
  std::int64_t start() const { return start_; }
  std::int64_t end() const { return end_; }
  // The close of the last day: the last trading day with a session of any
  // instrument within the range.
  std::int64_t LastClose() const;

  // For the core that replays: its clock is this replay's Now. Attach
  // starts the replay from the start (again, for a service used before),
  // asks `next` for every event and `busy` (when given) whether the clock
  // may move; it throws std::runtime_error while another core is attached,
  // whose replay it would restart. Detach lets the core go.
  void Attach(NextEvent next, Busy busy = {});
  void Detach();
  // For the attached core: where TradingStatus reads (until Detach).
  void ServeStatus(StatusAt status);
  // For a core whose construction failed after Attach: Detach, and back to
  // not ready, keeping nothing of that core.
  void Abandon();
  // True once the clock went past the last event; Finish then ends the replay.
  bool finishing() const { return finishing_; }
  void Finish();

 private:
  std::int64_t start_;
  std::int64_t end_;
  core::TradingDay last_day_;
  std::int64_t last_traded_ = 0;  // the last moment of the range an instrument trades
  bool trades_ = false;           // whether any instrument trades within the range
  std::atomic<std::int64_t> now_;
  int status_ = 1;
  bool finishing_ = false;
  bool attached_ = false;
  NextEvent next_;
  StatusAt status_at_;
  Busy busy_;
};

}  // namespace kplib::md
