#include "bindings/backtest_binding.h"

#include <datetime.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "core/clock.h"
#include "engine/argument_cast.h"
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
  std::string day_type;  // the type of a date's day number that is no int, refused by name
  std::string offset_type;  // the type of a zone's offset that is no timedelta, refused by name
};

// How far an aware datetime's zone is ahead of UTC, in microseconds; none for
// a naive one (no tzinfo, or one that gives no offset). A subclass may
// override utcoffset(): for what is no timedelta, none with its type's name
// in `offset_type`.
std::optional<std::int64_t> UtcOffsetMicros(pybind11::handle datetime, std::string& offset_type) {
  const pybind11::object offset = datetime.attr("utcoffset")();
  if (offset.is_none()) return std::nullopt;
  if (!PyDelta_Check(offset.ptr())) {
    offset_type = TypeNameOf(offset);
    return std::nullopt;
  }
  return (PyDateTime_DELTA_GET_DAYS(offset.ptr()) * std::int64_t{86'400} +
          PyDateTime_DELTA_GET_SECONDS(offset.ptr())) *
             1'000'000 +
         PyDateTime_DELTA_GET_MICROSECONDS(offset.ptr());
}

// The seconds from 1970 to the midnight of the day whose number is `ordinal`
// (a date's toordinal()), held at the ends of 64 bits: such a day lies
// beyond the replay clock all the same, which ReplayTime refuses by name.
// For an `ordinal` that is no int, 0 with its type's name in `day_type`.
std::int64_t MidnightSeconds(const pybind11::handle& ordinal, std::string& day_type) {
  if (!PyIndex_Check(ordinal.ptr())) {
    day_type = TypeNameOf(ordinal);
    return 0;
  }
  const auto index = pybind11::reinterpret_steal<pybind11::object>(PyNumber_Index(ordinal.ptr()));
  if (!index) throw pybind11::error_already_set();
  int overflow = 0;
  const long long day = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (day == -1 && PyErr_Occurred() != nullptr) throw pybind11::error_already_set();
  std::int64_t days = 0;
  std::int64_t seconds = 0;
  if (overflow != 0 || __builtin_sub_overflow(day, kOrdinalOf1970, &days) ||
      __builtin_mul_overflow(days, std::int64_t{86'400}, &seconds)) {
    return overflow < 0 || day < 0 ? std::numeric_limits<std::int64_t>::min()
                                   : std::numeric_limits<std::int64_t>::max();
  }
  return seconds;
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
                        ? DaRar2::MidnightSeconds(src.attr("toordinal")(), value.day_type)
                        : std::mktime(&cal);
    if (value.kind == kplib::md::Bound::kTime && PyDateTime_Check(src.ptr())) {
      if (const std::optional<std::int64_t> offset = DaRar2::UtcOffsetMicros(src, value.offset_type)) {
        // Its wall time read at UTC, less the zone's lead; the microseconds
        // kept within [0, 1 s).
        const std::int64_t micros = value.micros - *offset % 1'000'000;
        const std::int64_t carry = micros < 0 ? -1 : micros >= 1'000'000 ? 1 : 0;
        const std::int64_t midnight = DaRar2::MidnightSeconds(src.attr("toordinal")(), value.day_type);
        const std::int64_t wall = cal.tm_hour * 3'600 + cal.tm_min * 60 + cal.tm_sec - *offset / 1'000'000 + carry;
        // A day number at the ends of 64 bits stays there, for ReplayTime to refuse.
        if (__builtin_add_overflow(midnight, wall, &value.seconds)) value.seconds = midnight;
        value.micros = micros - carry * 1'000'000;
      }
    }
    value.text = DaRar2::EscapedStr(py::str(src));
    return true;
  }
};

}  // namespace pybind11::detail

namespace DaRar2 {

namespace {

constexpr std::int64_t kNanoPerSecond = 1'000'000'000;

// The bound as nanoseconds since the epoch; ValueError naming it when 64
// bits of nanoseconds cannot hold it, TypeError when its day number is no int.
BackTest::TimePoint ReplayTime(const ReplayBound& bound, const char* name) {
  if (!bound.day_type.empty()) {
    throw py::type_error(std::string(name) + " " + bound.text + " 的 toordinal() 应返回 int, 收到 " +
                         bound.day_type + ", 请传入 date 或 datetime.");
  }
  if (!bound.offset_type.empty()) {
    throw py::type_error(std::string(name) + " " + bound.text + " 的 utcoffset() 应返回 timedelta 或 None, 收到 " +
                         bound.offset_type + ".");
  }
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
