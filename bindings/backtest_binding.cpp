#include "bindings/backtest_binding.h"

#include <datetime.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "core/clock.h"
#include "extensions/backtest.h"
#include "extensions/backtest_report.h"

namespace py = pybind11;

namespace DaRar2 {

namespace {

// date(1970, 1, 1).toordinal()
constexpr std::int64_t kOrdinalOf1970 = 719'163;

// A datetime as the moment it names in its time zone (local time when it
// carries none), a date as the date itself (counted as its midnight at UTC, kplib::md::Bound), kept in seconds
// and microseconds so that every year Python allows converts without
// overflow; the bound is checked by name later.
struct ReplayBound {
  std::int64_t seconds = 0;
  std::int64_t micros = 0;
  kplib::md::Bound kind = kplib::md::Bound::kTime;
  std::string text;  // as given, for messages
};

// How far an aware datetime's zone is ahead of UTC, in microseconds; none for
// a naive one (no tzinfo, or one that gives no offset).
std::optional<std::int64_t> UtcOffsetMicros(pybind11::handle datetime) {
  const pybind11::object offset = datetime.attr("utcoffset")();
  if (offset.is_none()) return std::nullopt;
  return (PyDateTime_DELTA_GET_DAYS(offset.ptr()) * std::int64_t{86'400} +
          PyDateTime_DELTA_GET_SECONDS(offset.ptr())) *
             1'000'000 +
         PyDateTime_DELTA_GET_MICROSECONDS(offset.ptr());
}

}  // namespace

}  // namespace DaRar2

namespace pybind11::detail {

template <>
struct type_caster<DaRar2::ReplayBound> {
  PYBIND11_TYPE_CASTER(DaRar2::ReplayBound, const_name("datetime.datetime"));

  bool load(handle src, bool) {
    if (!PyDateTimeAPI) PyDateTime_IMPORT;
    if (!src) return false;
    std::tm cal{};
    cal.tm_isdst = -1;
    value.micros = 0;
    if (PyTime_Check(src.ptr())) {
      // A time alone lies on 1 January 1970.
      cal.tm_mday = 1;
      cal.tm_year = 70;
      cal.tm_hour = PyDateTime_TIME_GET_HOUR(src.ptr());
      cal.tm_min = PyDateTime_TIME_GET_MINUTE(src.ptr());
      cal.tm_sec = PyDateTime_TIME_GET_SECOND(src.ptr());
      value.micros = PyDateTime_TIME_GET_MICROSECOND(src.ptr());
    } else if (!PyDate_Check(src.ptr())) {
      return false;
    } else {
      cal.tm_mday = PyDateTime_GET_DAY(src.ptr());
      cal.tm_mon = PyDateTime_GET_MONTH(src.ptr()) - 1;
      cal.tm_year = PyDateTime_GET_YEAR(src.ptr()) - 1900;
    }
    if (PyDateTime_Check(src.ptr())) {
      cal.tm_hour = PyDateTime_DATE_GET_HOUR(src.ptr());
      cal.tm_min = PyDateTime_DATE_GET_MINUTE(src.ptr());
      cal.tm_sec = PyDateTime_DATE_GET_SECOND(src.ptr());
      value.micros = PyDateTime_DATE_GET_MICROSECOND(src.ptr());
    }
    // A date names a trading day, never a moment of the machine's zone.
    value.kind = PyDate_Check(src.ptr()) && !PyDateTime_Check(src.ptr()) ? kplib::md::Bound::kDate
                                                                          : kplib::md::Bound::kTime;
    value.seconds = value.kind == kplib::md::Bound::kDate
                        ? (src.attr("toordinal")().cast<std::int64_t>() - DaRar2::kOrdinalOf1970) * 86'400
                        : std::mktime(&cal);
    if (value.kind == kplib::md::Bound::kTime && PyDateTime_Check(src.ptr())) {
      if (const std::optional<std::int64_t> offset = DaRar2::UtcOffsetMicros(src)) {
        // Its wall time read at UTC, less the zone's lead; the microseconds
        // kept within [0, 1 s).
        const std::int64_t micros = value.micros - *offset % 1'000'000;
        const std::int64_t carry = micros < 0 ? -1 : micros >= 1'000'000 ? 1 : 0;
        value.seconds = (src.attr("toordinal")().cast<std::int64_t>() - DaRar2::kOrdinalOf1970) * 86'400 +
                        cal.tm_hour * 3'600 + cal.tm_min * 60 + cal.tm_sec - *offset / 1'000'000 + carry;
        value.micros = micros - carry * 1'000'000;
      }
    }
    value.text = py::str(src).cast<std::string>();
    return true;
  }
};

}  // namespace pybind11::detail

namespace DaRar2 {

namespace {

constexpr std::int64_t kNanoPerSecond = 1'000'000'000;

// The bound as nanoseconds since the epoch; ValueError naming it when 64
// bits of nanoseconds cannot hold it.
BackTest::TimePoint ReplayTime(const ReplayBound& bound, const char* name) {
  std::int64_t nanos = 0;
  if (__builtin_mul_overflow(bound.seconds, kNanoPerSecond, &nanos) ||
      __builtin_add_overflow(nanos, bound.micros * 1'000, &nanos)) {
    throw py::value_error(std::string(name) + " " + bound.text +
                          " 超出回测时钟可表示的范围 (UTC 1677-09-21 00:12:44 至 2262-04-11 23:47:16), 请检查回测时间.");
  }
  return BackTest::TimePoint(std::chrono::nanoseconds(nanos));
}

// ValueError naming the bound when the report at the end would miss records
// of the replay.
void CheckReported(const BackTest& test, const ReplayBound& start, const ReplayBound& end) {
  const char* name = BoundBeyondReport(*test.GetService());
  if (name == nullptr) return;
  const ReportSpan span = ReportedSpan();
  throw py::value_error(std::string(name) + " " + (name == std::string("start_dt") ? start : end).text +
                        " 超出回测报告可覆盖的范围 (成交与每个交易日的收盘须在 UTC+8 " +
                        kplib::EpochNanoToText(span.from, 8) + " 至 " + kplib::EpochNanoToText(span.until, 8) +
                        " 之间), 请检查回测时间.");
}

constexpr char kBacktestDoc[] = R"(Zv2 回测类

将该类实例传入 ZvApi 的构造函数, 策略即进入回测模式.

Args:
    start_dt (date/datetime): 回测起始时间, 如果类型为 date 则指的是交易日, 如果为 datetime 则指的是具体时间点

    end_dt (date/datetime): 回测结束时间, 如果类型为 date 则指的是交易日, 如果为 datetime 则指的是具体时间点
)";

}  // namespace

void BindingBacktest(py::module_& m) {
  // Made once per process and never released: the translator may run until
  // the interpreter is gone.
  static const py::handle finished = py::exception<BacktestFinished>(m, "BacktestFinished").release();
  py::register_exception_translator([](std::exception_ptr raised) {
    try {
      if (raised) std::rethrow_exception(raised);
    } catch (const BacktestFinished& e) {
      PyErr_SetString(finished.ptr(), e.what());
    }
  });

  Class<BackTest>(m, "ZvBacktest")
      .def(py::init([](const ReplayBound& start, const ReplayBound& end) {
             const BackTest::TimePoint from = ReplayTime(start, "start_dt");
             BackTest test(from, ReplayTime(end, "end_dt"), start.kind, end.kind);
             CheckReported(test, start, end);
             return test;
           }),
           py::arg("start_dt"), py::arg("end_dt"), kBacktestDoc);
}

}  // namespace DaRar2
