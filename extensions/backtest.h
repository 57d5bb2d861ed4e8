#pragma once

// The backtest object behind the Python class ZvBacktest, and the exception
// that ends a backtest. Passing a ZvBacktest to ZvApi makes the engine hand
// the replay service to the core; when the replay has finished, the engine
// prints the reports, closes itself and throws BacktestFinished("回测结束!").

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "core/backtest_service.h"

namespace DaRar2 {

class BackTest {
 public:
  using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

  // The replay of [start, end], made by the core from the two counts of
  // nanoseconds as they are and what each names (a time, or a date counted
  // as its midnight at UTC). Throws what the core throws (an end before the
  // start: std::invalid_argument naming both).
  BackTest(TimePoint start, TimePoint end, kplib::md::Bound start_kind = kplib::md::Bound::kTime,
           kplib::md::Bound end_kind = kplib::md::Bound::kTime);

  // The same replay service on every call; shared with every engine that took it.
  std::shared_ptr<kplib::md::BackTestService> GetService() const { return service_; }

 private:
  std::shared_ptr<kplib::md::BackTestService> service_;
};

class BacktestFinished : public std::exception {
 public:
  explicit BacktestFinished(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace DaRar2
