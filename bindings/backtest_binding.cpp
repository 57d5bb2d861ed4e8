#include "bindings/backtest_binding.h"

#include <pybind11/chrono.h>

#include "extensions/backtest.h"

namespace py = pybind11;

namespace DaRar2 {

namespace {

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

  // pybind11's date-time conversion: a datetime as local time (its time zone
  // ignored), a date as local midnight, a time on 1 January 1970.
  Class<BackTest>(m, "ZvBacktest")
      .def(py::init<BackTest::TimePoint, BackTest::TimePoint>(), py::arg("start_dt"), py::arg("end_dt"),
           kBacktestDoc);
}

}  // namespace DaRar2
