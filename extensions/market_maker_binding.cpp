/*
 * Exposes the market maker to Python through pybind11, with Chinese help texts. The constructor,
 * both status properties and cancel bind C++ members directly, while keyword settings pass through
 * a lambda. A type caster specialised ahead of the registration replaces pybind11's default one
 * for the class.
 */
#include "extensions/market_maker_binding.h"

#include <string>

#include "bindings/unmade.h"
#include "extensions/market_maker.h"

namespace DaRar2 {
// A named array, because a string literal cannot be a template argument.
inline constexpr char kMakeMarketMaker[] = "make it with ZvMarketMaker(api, symbol)";
}  // namespace DaRar2

// Must stay ahead of the registration below: a specialisation declared after the caster's first
// use is ill-formed.
template <>
class pybind11::detail::type_caster<DaRar2::ZvMarketMaker>
    : public DaRar2::RefusingUnmadeValue<DaRar2::ZvMarketMaker, DaRar2::kMakeMarketMaker> {};

namespace py = pybind11;

namespace DaRar2 {

namespace {

constexpr char kInitDoc[] = R"(Zv期货做市商策略模板.

创建后做市策略即注册到 ZvApi, 此后每次 wait_update 都会运行它; 释放本对象不会停止策略, 请用 cancel 停止.
做市模块只支持单账户.

Args:
    api (ZvApi): ZvApi 实例

    symbol (str): 做市合约代码, 如 "SHFE.cu2201"
)";

constexpr char kStatusDoc[] = R"(当前做市策略的运行状态.

* "NOT_RUNNING": 未运行 (已停止)
* "RUNNING": 正在做市
* "PAUSE": 暂停做市, 原因可能是: 成交后暂停 (pause_seconds_when_trade), 单边市场, 盘口价差大于 spread_limit,
  价格接近涨跌停板 (price_limit), 净持仓超过 net_position_limit, 当日平仓亏损超过 close_profit_limit,
  当前时间不在做市时间段 time_range 内; 具体原因见 status_msg
)";

constexpr char kStatusMsgDoc[] = "获取当前做市策略的运行状态信息.";

// The 30 seconds repeat ZvMarketMaker::kStopWaitNs, so change both together.
constexpr char kCancelDoc[] = R"(停止做市商策略的运行.

撤销做市报单, 并等待 (最长 30 秒) 直到没有存活的委托单.

Args:
    reason (str): 停止原因, 显示在 status_msg 中
)";

// The defaults of net_position_limit (100) and close_profit_limit (10000) repeat what the
// ZvMarketMaker constructor writes. In the time_range example, 091000 is stored as a start and
// 101000 as an end; later calls add to the same table.
constexpr char kSetDoc[] = R"(设置做市报价参数.

只接受关键字参数, 未列出的参数名被忽略. 参数类型错误时抛出异常, 本次调用中排在它之前的参数已生效.

Args:
    quote_spread (int): 报价价差, 单位为最小变动价位, 必填

    quote_volume (int): 每边报价手数, 必填, 不能超过合约每笔限价单的最大下单手数 (max_limit_order_volume)

    quote_spread_2 (int): 第二组报价价差, 默认 0 (不报)

    quote_volume_2 (int): 第二组报价手数, 默认 0 (不报), 不能超过合约每笔限价单的最大下单手数

    min_position_volume (int): 最小持仓量限制, 默认 0

    bid_min_volume (int): 买一量小于该值时买报价后退一档, 0 表示不启用, 默认 0

    ask_min_volume (int): 卖一量小于该值时卖报价后退一档, 0 表示不启用, 默认 0

    use_quote_command (bool): 是否使用交易所做市报价指令, 默认 False

    spread_limit (int): 盘口价差超过该跳数时暂停报价, 默认 100

    price_limit (int): 买一或卖一价距涨跌停板小于该跳数时暂停报价, 默认 1

    time_range (list): 做市时间段, 每项为 (开始, 结束) 两个 6 位时间文本, 必填,
        如 [("091000", "101000"), ("103500", "112500"), ("210000", "250000")] (跨零点的夜盘小时数大于 24);
        多次设置时各次的时间段都保留

    net_position_limit (int): 净持仓超过该手数时暂停报价, 默认 100

    close_profit_limit (float): 当日平仓亏损超过该值时暂停报价, 默认 10000

    pause_seconds_when_trade (float): 报价成交后撤销全部报价并暂停的秒数, 0 表示成交后不撤单, 默认 0

    run_hedge (bool): 报价成交后是否发送对冲单, 默认 False

    hedge_instrument_id (str): 对冲合约, 不设置时为做市合约

    hedge_order_max_price_adjust (int): 对冲单相对报价成交价的调整跳数, 0 为成交价, 正数更易成交, 负数更难成交
)";

}  // namespace

// Python's cancel is Stop and its set_market_maker is SetMarketMakerConfig. Taking only py::kwargs
// makes pybind11 raise TypeError for a positional setting.
void BindingZvMarketMaker(py::module_& m) {
  Class<ZvMarketMaker>(m, "ZvMarketMaker")
      .def(py::init<py::object, const std::string&>(), py::arg("api"), py::arg("symbol"), kInitDoc)
      .def_property_readonly("status", &ZvMarketMaker::GetStatus, kStatusDoc)
      .def_property_readonly("status_msg", &ZvMarketMaker::GetStatusMsg, kStatusMsgDoc)
      .def("cancel", &ZvMarketMaker::Stop, py::arg("reason") = "", kCancelDoc)
      .def(
          "set_market_maker", [](ZvMarketMaker& self, const py::kwargs& settings) { self.SetMarketMakerConfig(settings); },
          kSetDoc);
}

}  // namespace DaRar2
