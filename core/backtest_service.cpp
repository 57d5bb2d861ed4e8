#include "core/backtest_service.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/calendar.h"
#include "core/clock.h"
#include "core/market/catalogue.h"
#include "core/market/product_table.h"
#include "core/market/session_calendar.h"
#include "core/trading_day.h"

namespace kplib::md {
namespace {

using core::kNanoPerSecond;

// A bound as the caller gave it.
struct Given {
  std::int64_t time;
  Bound kind;

  bool is_date() const { return kind == Bound::kDate; }
  // The date a date bound names, in days since 1970-01-01.
  std::int64_t date() const { return core::FloorDiv(time, core::kNanoPerDay); }
};

// The trading day a date names: a weekend date names the next trading day
// as a start (`on_or_before` false) and the one before as an end, so neither
// bound takes in a day outside the range.
core::TradingDay TradingDayNamed(std::int64_t date, bool on_or_before) {
  // Noon of the date at UTC+8 lies in the date's trading day (a weekend's in Monday's).
  const core::TradingDay day = core::TradingDayOf(date * core::kNanoPerDay + 4 * 3'600 * kNanoPerSecond);
  return on_or_before && day.date > date ? core::PreviousTradingDay(day) : day;
}

std::string DateText(std::int64_t date) { return EpochNanoToText(date * core::kNanoPerDay, 0).substr(0, 10); }

std::string TimeText(std::int64_t time) { return EpochNanoToText(time, 8); }

// A bound as the caller gave it: a date as the date, a time as the time,
// with its zone: the caller may have given it in another.
std::string BoundText(const Given& bound) {
  return bound.is_date() ? DateText(bound.date()) : "UTC+8 " + TimeText(bound.time);
}

// The trading day a bound names as the start (`as_end` false) or the end; the
// bound must lie in core::InTradingDays.
std::int64_t TradingDateOf(const Given& bound, bool as_end) {
  return bound.is_date() ? TradingDayNamed(bound.date(), as_end).date : core::TradingDayOf(bound.time).date;
}

// A bound compared by its trading day, and that day where its text shows
// another date (an evening time, a weekend date).
std::string BoundAndDayText(const Given& bound, bool as_end) {
  const std::string day = DateText(TradingDateOf(bound, as_end));
  const std::string date = bound.is_date() ? DateText(bound.date()) : TimeText(bound.time).substr(0, 10);
  return date == day ? BoundText(bound) : BoundText(bound) + " (交易日 " + day + ")";
}

// The sessions of every kind the market's instruments follow (options follow
// their underlying's). Made per call: a calendar is not thread-safe.
std::vector<core::SessionCalendar> EverySession() {
  std::vector<core::Hours> kinds;
  for (const core::ProductSpec& product : core::FutureProducts()) {
    if (std::find(kinds.begin(), kinds.end(), product.hours) == kinds.end()) kinds.push_back(product.hours);
  }
  if (!core::Stocks().empty()) kinds.push_back(core::Hours::kStock);
  std::vector<core::SessionCalendar> calendars;
  calendars.reserve(kinds.size());
  for (const core::Hours kind : kinds) calendars.emplace_back(core::TradingTimeOf(kind));
  return calendars;
}

// The first and the last moment in [from, until] at which some instrument
// trades; none when nothing trades then.
struct Traded {
  std::int64_t first = 0;
  std::int64_t last = 0;
};
std::optional<Traded> TradedWithin(std::int64_t from, std::int64_t until) {
  std::optional<Traded> traded;
  for (const core::SessionCalendar& sessions : EverySession()) {
    const std::int64_t first = sessions.NextOpen(from);
    if (first > until) continue;
    const std::int64_t last = sessions.LastOpen(until);
    if (!traded) traded = Traded{first, last};
    traded->first = std::min(traded->first, first);
    traded->last = std::max(traded->last, last);
  }
  return traded;
}

// Whether a date and a time make the range, to be compared by the trading
// days they name (where the market knows trading days).
bool ByTradingDays(const Given& start, const Given& end) {
  return start.kind != end.kind && core::InTradingDays(start.time) && core::InTradingDays(end.time);
}

// Whether the range runs backwards: two times compare as times, two dates as
// dates, a date and a time by their trading days, so a start time within the
// day that an end date names is not after it, and a start in an evening is
// after an end date naming that day.
bool EndsBeforeStart(const Given& start, const Given& end) {
  if (start.kind == end.kind) return start.is_date() ? end.date() < start.date() : end.time < start.time;
  if (!ByTradingDays(start, end)) return end.time < start.time;
  return TradingDateOf(end, true) < TradingDateOf(start, false);
}

// A bound of a replay the local market cannot compute.
std::invalid_argument Uncovered(const char* which, const Given& bound, const char* name) {
  return std::invalid_argument(std::string("回测") + which + "时间 " + BoundText(bound) + " 超出本地行情可计算的范围 (UTC+8 " +
                               TimeText(core::Catalogue::EarliestClock()) + " 至 " +
                               TimeText(core::Catalogue::LatestClock()) + "), 请检查 " + name + ".");
}

}  // namespace

std::shared_ptr<BackTestService> BackTestService::Create(std::int64_t start_ns, std::int64_t end_ns, Bound start_kind,
                                                         Bound end_kind) {
  const Given start{start_ns, start_kind};
  const Given end{end_ns, end_kind};
  if (EndsBeforeStart(start, end)) {
    const bool by_days = ByTradingDays(start, end);
    throw std::invalid_argument("回测结束时间 " + (by_days ? BoundAndDayText(end, true) : BoundText(end)) +
                                " 早于开始时间 " + (by_days ? BoundAndDayText(start, false) : BoundText(start)) +
                                ", 请检查 start_dt 和 end_dt.");
  }
  // The replay's trading days, its next events and closes, and the months of
  // the catalogue made for it must all be times the market can compute.
  if (!core::InTradingDays(start_ns)) throw Uncovered("开始", start, "start_dt");
  if (!core::InTradingDays(end_ns)) throw Uncovered("结束", end, "end_dt");
  auto service = std::make_shared<BackTestService>(start_ns, end_ns, start_kind, end_kind);
  if (!service->trades_) {
    throw std::invalid_argument("回测区间 " + BoundText(start) + " 至 " + BoundText(end) +
                                " 内没有交易日, 请检查 start_dt 和 end_dt.");
  }
  if (!core::Catalogue::Covers(service->start_)) throw Uncovered("开始", start, "start_dt");
  if (!core::Catalogue::Covers(service->end_)) throw Uncovered("结束", end, "end_dt");
  if (!core::Catalogue::Covers(service->start_, service->end_)) {
    throw std::invalid_argument("回测区间 " + BoundText(start) + " 至 " + BoundText(end) +
                                " 超过本地行情可覆盖的长度 (约 95 年), 请检查 start_dt 和 end_dt.");
  }
  return service;
}

BackTestService::BackTestService(std::int64_t start_ns, std::int64_t end_ns, Bound start_kind, Bound end_kind)
    : start_(start_ns), end_(end_ns), now_(start_ns) {
  if (start_kind == Bound::kDate) start_ = TradingDayNamed(Given{start_ns, start_kind}.date(), false).start;
  if (end_kind == Bound::kDate) end_ = TradingDayNamed(Given{end_ns, end_kind}.date(), true).end;
  if (end_ < start_) end_ = start_;
  last_day_ = core::TradingDayOf(end_ - 1);
  if (const auto traded = TradedWithin(start_, end_)) {
    trades_ = true;
    // A start after its day's last session stands for the next day's start:
    // nothing of that day is replayed, so it is not settled either.
    const core::TradingDay first_day = core::TradingDayOf(traded->first);
    if (first_day.start > start_) start_ = first_day.start;
    last_day_ = core::TradingDayOf(traded->last);
    last_traded_ = traded->last;
  }
  now_.store(start_, std::memory_order_relaxed);
}

BackTestService::~BackTestService() { Detach(); }

std::int64_t BackTestService::LastClose() const { return last_day_.end; }

int BackTestService::GetStatus() const { return status_; }

void BackTestService::UpdateDateTime() {
  if (status_ != 2 || finishing_ || !attached_ || (busy_ && busy_())) return;
  const std::int64_t now = Now();
  const std::int64_t next = next_(now);
  if (next <= end_) {
    now_.store(next, std::memory_order_relaxed);
    return;
  }
  // The last day that trades within the range is settled whatever the
  // script subscribed: when none of its events fell in that day, the clock
  // first stops at the day's last trading moment, so the day begins, and
  // then goes to its close (18:00 belongs to the next day).
  if (core::TradingDayOf(now).date < last_day_.date) {
    now_.store(last_traded_, std::memory_order_relaxed);
    return;
  }
  now_.store(std::max(now, last_day_.end), std::memory_order_relaxed);
  finishing_ = true;
}

void BackTestService::Attach(NextEvent next, Busy busy) {
  if (attached_) {
    throw std::runtime_error("该 ZvBacktest 正用于另一个未关闭的 ZvApi, 一个回测对象同时只能用于一个 ZvApi.");
  }
  attached_ = true;
  next_ = std::move(next);
  busy_ = std::move(busy);
  now_.store(start_, std::memory_order_relaxed);
  status_ = 2;
  finishing_ = false;
}

void BackTestService::Detach() {
  attached_ = false;
  // They read the core, which may go once detached.
  next_ = nullptr;
  busy_ = nullptr;
  status_at_ = nullptr;
}

void BackTestService::ServeStatus(StatusAt status) { status_at_ = std::move(status); }

std::string BackTestService::TradingStatus(const std::string& symbol) const {
  return status_at_ ? status_at_(symbol, Now()) : std::string();
}

void BackTestService::Abandon() {
  Detach();
  status_ = 1;
  finishing_ = false;
}

void BackTestService::Finish() {
  status_ = 3;
  finishing_ = false;
}

}  // namespace kplib::md
