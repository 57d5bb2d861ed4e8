/*
 * Exposes the engine to Python as ZvApi. Most methods are bound straight to engine members;
 * lambdas step in where a result must become a pandas frame or an argument needs its own
 * conversion. wait_update bypasses pybind11's dispatcher: a plain C function parses the call, runs
 * the engine once and turns C++ exceptions into Python ones, and AddWaitUpdate attaches it to the
 * finished class. Lookups that return one item or the whole collection are pairs of overloads
 * under one name.
 */
#include "bindings/api_binding.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "bindings/api_caster.h"
#include "bindings/fast_call.h"
#include "bindings/mappings.h"
#include "bindings/secret_arguments.h"
#include "bindings/sequence_argument.h"
#include "engine/api_impl.h"
#include "engine/kline_wrapper.h"
#include "engine/tick_wrapper.h"
#include "engine/window_subscription.h"
#include "extensions/trading_status.h"

// The mapping results are the engine's own maps, registered as mapping
// classes; the casters in mappings.h keep the container conversions below
// from turning them into dicts.
#include <pybind11/stl.h>

namespace py = pybind11;

namespace DaRar2 {

namespace {

constexpr std::int32_t ktrading_unit_unset = 0;

// Has static storage because it serves as a template argument of SequenceArgument; it matches the
// argument name given to get_quote_list.
constexpr char kSymbols[] = "symbols";

// Used both in the error text and in the docstring, so the two cannot drift apart.
constexpr char kWaitUpdateSignature[] = "(self: darar2.ZvApi, deadline: float = 0.0) -> bool";

// The message pybind11 gives arguments that fit no overload.
PyObject* IncompatibleWaitUpdateArguments() {
  // The temporary string lives until the end of this statement, and Python builds its own text
  // from it before that.
  PyErr_SetString(PyExc_TypeError,
                  (std::string("wait_update(): incompatible function arguments. The following argument types are "
                               "supported:\n    1. ") +
                   kWaitUpdateSignature)
                      .c_str());
  // A null result with an error set is how a C function raises in CPython, so callers return this
  // value unchanged.
  return nullptr;
}

// wait_update(self, deadline=0.0). A backtest calls it twice a bar, so it
// takes CPython's fast calling convention (bindings/fast_call.h); the
// signature, the conversions (any number as the deadline) and the errors
// are pybind11's.
PyObject* WaitUpdate(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // `nargs` counts positional arguments only; keyword values follow them in `args`, and `kwnames`
  // is null when there are none. For api.wait_update(deadline=5), `args` holds the api and 5,
  // `nargs` is 1 and `nkw` is 1.
  const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  // At least one positional argument is needed, the object itself. With that, a total of two
  // leaves room for one keyword at most, so a deadline given both by position and by name adds up
  // to three and is refused here.
  if (nargs < 1 || nargs + nkw > 2) return IncompatibleWaitUpdateArguments();
  PyObject* deadline_arg = nargs == 2 ? args[1] : nullptr;
  if (nkw == 1) {
    const int is_deadline = PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), "deadline");
    if (is_deadline != 0) return IncompatibleWaitUpdateArguments();
    // The only keyword value sits right after the positional ones. `nargs` is 1 at this point, so
    // this reads args[1].
    deadline_arg = args[nargs];
  }
  double deadline = 0.0;
  if (deadline_arg != nullptr) {
    deadline = PyFloat_AsDouble(deadline_arg);
    // -1.0 is both a valid deadline and the failure mark of PyFloat_AsDouble, so only a pending
    // Python error tells them apart. A deadline of -1 goes through; None or "5" does not.
    if (deadline == -1.0 && PyErr_Occurred()) {
      // Drops the conversion error, including one raised by the object's own __float__, in favour
      // of the signature message.
      PyErr_Clear();
      return IncompatibleWaitUpdateArguments();
    }
  }
  try {
    // release() hands the new reference to the caller; without it the temporary would drop the
    // reference on return. `args[0]` is only borrowed and must not be released.
    return py::bool_(SelfOf<ZvPythonApi>(args[0]).RunOnce(deadline)).release().ptr();
  } catch (...) {
    // Takes no exception as an argument, so it has to run inside the handler while the exception
    // is still current. Letting a C++ exception pass into CPython's C frames would be undefined.
    return RaiseTranslated();
  }
}

template <class Cls>
void AddWaitUpdate(Cls& cls) {
  // Static, like `def` below: the function object keeps a pointer to the method definition, which
  // in turn points at this text, so both must outlive every use from Python.
  static const std::string doc =
      std::string("wait_update") + kWaitUpdateSignature +
      "\n\n等待业务数据更新: 等到有事件要处理, 处理后有新数据时返回 True, 否则返回 False.\n\n"
      "deadline 是绝对时间, 自 unix epoch 以来的秒数, 如 time.time() + 5 (以引擎时钟计, 设了 _mock_date_time "
      "时是模拟时钟), 最多等到该时刻; 省略或为 0 时不设期限. 已过去的时间 (如 5) 不等待, 立即返回. "
      "回测中不等待, 总返回 True.\n";
  // The flags must agree with WaitUpdate's four parameters, because the cast removes the
  // compiler's check of the signature.
  static PyMethodDef def = {"wait_update", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&WaitUpdate)),
                            METH_FASTCALL | METH_KEYWORDS, doc.c_str()};
  // Created without a self object, so WaitUpdate's unnamed first parameter is unused and the
  // instance arrives as args[0]. A builtin function set on a class does not bind to instances by
  // itself, which is why it is wrapped below.
  py::object function = py::reinterpret_steal<py::object>(PyCFunction_NewEx(&def, nullptr, nullptr));
  if (!function) throw py::error_already_set();
  // Bound as pybind11 binds its own functions, so ZvApi.wait_update(x)
  // reaches the function and x is refused there, as any other method refuses it.
  py::object method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(function.ptr()));
  if (!method) throw py::error_already_set();
  py::setattr(cls, "wait_update", method);
}

}  // namespace

void RegisterZvApi(py::module_& m) {
  // Results returned by reference or pointer under this policy are not copied, and they keep the
  // ZvApi object alive for as long as Python holds them.
  const auto internal = py::return_value_policy::reference_internal;
  Class<ZvPythonApi, std::shared_ptr<ZvPythonApi>> cls(m, "ZvApi");

  // The nine types pair by position with the nine names. The first five are py::object, so
  // pybind11 accepts whatever is passed for account, auth, backtest, web_gui and debug and leaves
  // the checking to the constructor.
  cls.def(py::init<py::object, py::object, py::object, py::object, py::object, bool, std::string, std::int32_t,
                   std::int64_t>(),
          py::arg("account") = py::none(), py::arg("auth") = py::none(), py::arg("backtest") = py::none(),
          py::arg("web_gui") = false, py::arg("debug") = false, py::arg("disable_print") = false,
          py::arg("_md_url") = "", py::arg("_srandom") = 0, py::arg("_mock_date_time") = 0, "创建Zv2 接口实例.");
  // `auth` may be the "user,password" text.
  HideArgumentValues(cls);
  cls.def("close", &ZvPythonApi::Close, "关闭Zv接口实例并释放相应资源");
  AddWaitUpdate(cls);
  // No parameter names: the three forms are positional only, and a second
  // argument that is neither a str nor a list fits none of them.
  cls.def("is_changing", py::overload_cast<py::object, py::str>(&ZvPythonApi::IsChanging),
          "判定 obj 最近是否有更新");
  cls.def("is_changing", py::overload_cast<py::object, py::list>(&ZvPythonApi::IsChanging));
  cls.def("is_changing", py::overload_cast<py::object>(&ZvPythonApi::IsChanging));
  cls.def("get_quote", &ZvPythonApi::GetQuote, py::arg("symbol"), "获取指定合约的盘口行情");
  cls.def(
      "get_quote_list",
      [](ZvPythonApi& engine, const SequenceArgument<std::string, kSymbols>& symbols) {
        return engine.GetQuoteList(symbols.items);
      },
      py::arg("symbols"), "获取指定合约列表的盘口行情.");
  // The frames are new DataFrames over the window's one buffer, whose array
  // keeps this ZvApi object, and so the window, alive.
  cls.def(
      "get_tick_serial",
      [](const std::shared_ptr<ZvPythonApi>& engine, const std::string& symbol, std::int32_t data_length) {
        // The frame's shape is taken from the window and its column list, not from the argument,
        // so it describes the buffer that is handed over. py::cast finds the Python object that
        // already wraps this engine and does not make a second one.
        const auto window = engine->GetTickSerial(symbol, data_length);
        return ZvPythonApi::GetDataFrame("tick", symbol, window->data_length,
                                         static_cast<std::int32_t>(py::len(window->columns)), window->data.get(),
                                         window->columns, py::cast(engine));
      },
      py::arg("symbol") = "", py::arg("data_length") = 200,
      "获取指定合约的 Tick 序列数据, 返回 pandas.DataFrame, 每次 wait_update 时就地更新.");
  cls.def(
      "get_kline_serial",
      [](const std::shared_ptr<ZvPythonApi>& engine, const std::string& symbol, std::int32_t duration_seconds,
         std::int32_t data_length) {
        // The name passed on includes the duration, because one symbol can have several kline
        // windows, for example at 60 and at 300 seconds; ticks need the symbol alone.
        const auto window = engine->GetKlineSerial(symbol, duration_seconds, data_length);
        return ZvPythonApi::GetDataFrame("kline", KlineWindowKey(symbol, duration_seconds), window->data_length,
                                         static_cast<std::int32_t>(py::len(window->columns)), window->data.get(),
                                         window->columns, py::cast(engine));
      },
      py::arg("symbol") = "", py::arg("duration_seconds") = 60, py::arg("data_length") = 200,
      "获取指定合约与周期的 K 线序列数据, 返回 pandas.DataFrame, 每次 wait_update 时就地更新.");
  cls.def("insert_order", &ZvPythonApi::InsertOrder, py::arg("symbol") = "", py::arg("direction") = "",
          py::arg("offset") = "", py::arg("volume") = 0, py::arg("limit_price") = py::none(),
          py::arg("account") = py::none(), py::arg("trading_unit") = ktrading_unit_unset,
          "发送下单指令, 注意: 与 ZvSdk 不同, DaRar2 下单指令会立即发出, 无需等待用户调用 wait_update() 函数");
  cls.def("cancel_order", &ZvPythonApi::CancelOrder, py::arg("order_or_order_id") = py::none(),
          py::arg("account") = py::none(),
          "发送撤单指令, 注意: 与 ZvSdk 不同, DaRar2 撤单指令会立即发出, 无需等待用户调用 wait_update() 函数");
  cls.def("get_account", &ZvPythonApi::GetAccount, py::arg("account") = py::none(),
          py::arg("trading_unit") = ktrading_unit_unset, "获取用户账户资金信息");
  // pybind11 tries overloads in the order of definition, so a positional argument is tried as the
  // symbol before it is tried as the account of the next form. A call without a symbol fits only
  // the next one. get_order and get_trade follow the same order.
  cls.def("get_position", &ZvPythonApi::GetPosition, internal, py::arg("symbol"), py::arg("account") = py::none(),
          py::arg("trading_unit") = ktrading_unit_unset, "获取用户持仓信息");
  cls.def("get_position", &ZvPythonApi::GetPositions, internal, py::arg("account") = py::none(),
          py::arg("trading_unit") = ktrading_unit_unset);
  cls.def("get_order", &ZvPythonApi::GetOrder, internal, py::arg("order_id"), py::arg("account") = py::none(),
          py::arg("trading_unit") = ktrading_unit_unset, "获取用户委托单信息");
  cls.def("get_order", &ZvPythonApi::GetOrders, internal, py::arg("account") = py::none(),
          py::arg("trading_unit") = ktrading_unit_unset);
  cls.def("get_trade", &ZvPythonApi::GetTrade, internal, py::arg("trade_id"), py::arg("account") = py::none(),
          py::arg("trading_unit") = ktrading_unit_unset, "获取用户成交信息");
  cls.def("get_trade", &ZvPythonApi::GetTrades, internal, py::arg("account") = py::none(),
          py::arg("trading_unit") = ktrading_unit_unset);
  cls.def("get_trading_unit", &ZvPythonApi::GetTradingUnits, "查询交易单元信息.");
  cls.def("_delete_trading_unit", &ZvPythonApi::DeleteTradingUnits, py::arg("trading_unit") = 0,
          "删除本地存储的交易节点数据.");
  // The frame is read from the JSON text and does not change afterwards. The
  // text goes in as a stream: pandas 2.1 deprecates a literal JSON string.
  cls.def(
      "query_symbol_info",
      [](const std::shared_ptr<ZvPythonApi>& engine, py::object symbol) {
        const std::string json = engine->QuerySymbolInfo(std::move(symbol));
        // py::str decodes the text as UTF-8 and raises if it is malformed. The imports run on each
        // call, so a missing pandas shows up here and not when this class is registered.
        py::object stream = py::module_::import("io").attr("StringIO")(py::str(json));
        return py::module_::import("pandas").attr("read_json")(stream);
      },
      py::arg("symbol"), "查询合约信息.");
  // None as the default keeps "not given" distinct from False, so `expired` and `has_night` have
  // three states.
  cls.def("query_quotes", &ZvPythonApi::QueryQuotes, py::arg("ins_class") = "", py::arg("exchange_id") = "",
          py::arg("product_id") = "", py::arg("expired") = py::none(), py::arg("has_night") = py::none(),
          "根据相应的参数发送合约服务请求查询，并返回查询结果.");
  cls.def("query_cont_quotes", &ZvPythonApi::QueryContQuotes, py::arg("exchange_id") = "",
          py::arg("product_id") = "", py::arg("has_night") = py::none(),
          "根据填写的参数筛选，返回主力连续合约对应的标的合约列表.");
  // The year, month and strike price have no None state: when left out, they reach the engine as
  // zero.
  cls.def("query_options", &ZvPythonApi::QueryOptions, py::arg("underlying_symbol") = "",
          py::arg("option_class") = "", py::arg("exercise_year") = 0, py::arg("exercise_month") = 0,
          py::arg("strike_price") = 0.0, py::arg("expired") = py::none(), py::arg("has_A") = py::none(),
          "发送合约服务请求查询，查询符合条件的期权列表，并返回查询结果.");
  cls.def("query_all_level_options", &ZvPythonApi::QueryAllLevelOptions, py::arg("underlying_symbol"),
          py::arg("underlying_price"), py::arg("option_class"), py::arg("exercise_year") = 0,
          py::arg("exercise_month") = 0, py::arg("has_A") = py::none(),
          "发送合约服务请求查询，查询符合条件的期权列表，返回全部的实值、平值、虚值期权");
  cls.def("get_trading_status", &ZvPythonApi::GetTradingStatus, py::arg("symbol"), "获取指定合约的交易状态");
  cls.def("get_margin_rates", &ZvPythonApi::GetMarginRates, py::arg("symbol"), py::arg("account") = py::none(),
          "获取指定合约的保证金率");
  cls.def("_insert_stock_order", &ZvPythonApi::InsertStockOrder, py::arg("symbol") = "", py::arg("direction") = "",
          py::arg("volume") = 0, py::arg("limit_price") = py::none(), "股票委托下单");
  cls.def("_cancel_stock_order", &ZvPythonApi::CancelStockOrder, py::arg("order_or_order_id") = py::none());
  cls.def("_get_stock_account", &ZvPythonApi::GetStockAccount, internal);
  // The two forms differ in their number of arguments, so unlike get_position their order does not
  // matter.
  cls.def("_get_stock_position", &ZvPythonApi::GetStockPosition, internal, py::arg("symbol"));
  cls.def("_get_stock_position", &ZvPythonApi::GetStockPositions, internal);
  cls.def("_get_stock_order", &ZvPythonApi::GetStockOrder, internal, py::arg("order_id"));
  cls.def("_get_stock_order", &ZvPythonApi::GetStockOrders, internal);
  cls.def("_get_stock_trade", &ZvPythonApi::GetStockTrade, internal, py::arg("trade_id"));
  cls.def("_get_stock_trade", &ZvPythonApi::GetStockTrades, internal);
}

}  // namespace DaRar2
