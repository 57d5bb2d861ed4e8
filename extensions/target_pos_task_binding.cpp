/*
 * Registers the Python class TargetPosTask in a module, with its constructor, its
 * set_target_volume method, argument names, defaults and Chinese help texts. The calls go straight
 * to ZvTargetPosTask, which does all the checking.
 */
#include "extensions/target_pos_task_binding.h"

#include <string>

#include "bindings/unmade.h"
#include "extensions/target_pos_task.h"

namespace DaRar2 {
// A named array with linkage, because a string literal cannot itself be a template argument.
inline constexpr char kMakeTargetPosTask[] = "make it with TargetPosTask(api, symbol)";
}  // namespace DaRar2

// Must stand before the binding code below, which instantiates the caster: a specialization
// declared after that first use is ill-formed.
template <>
class pybind11::detail::type_caster<DaRar2::ZvTargetPosTask>
    : public DaRar2::RefusingUnmadeValue<DaRar2::ZvTargetPosTask, DaRar2::kMakeTargetPosTask> {};

namespace py = pybind11;

namespace DaRar2 {

namespace {

constexpr char kInitDoc[] = R"(Zv2 目标持仓 task, 该 task 可以将指定合约调整到目标头寸.

同一账户, 合约和交易单元的 task 共用一个目标持仓模块, 只有第一个 task 的 price 和 offset_priority 生效.
task 对象被释放后, 目标持仓模块仍会在每次 wait_update 中向最后设置的目标持仓调整.

Args:
    api (ZvApi): ZvApi 实例

    symbol (str): 合约代码, 如 "SHFE.cu2201"

    price (str / Callable): 下单价格, 默认 "ACTIVE"
        * "ACTIVE": 对价下单, 买入用卖一价, 卖出用买一价
        * "PASSIVE": 排队价下单, 买入用买一价, 卖出用卖一价
        * 函数: 以 "BUY" 或 "SELL" 为参数, 返回下单价格, 只在 wait_update 中被调用

    offset_priority (str): 开平仓顺序, 今: 平今仓, 昨: 平昨仓, 开: 开仓, ",": 等待之前的操作完成, 默认 "今昨,开"

    account (ZvAccount/ZvSim/...): 账户实例, 多账户时必须指定

    trading_unit (int): 交易单元, 默认 0
)";

constexpr char kSetTargetDoc[] = R"(设置目标持仓手数.

Args:
    volume (int): 目标净持仓手数, 正数表示多头, 负数表示空头, 0 表示空仓
)";

}  // namespace

void BindingTargetPosTask(py::module_& m) {
  // The default price reaches the constructor as a Python str and so is taken as the mode; passing
  // None gives "ACTIVE" too.
  Class<ZvTargetPosTask>(m, "TargetPosTask")
      .def(py::init<py::object, const std::string&, py::object, const std::string&, py::object, std::int32_t>(),
           py::arg("api"), py::arg("symbol"), py::arg("price") = "ACTIVE", py::arg("offset_priority") = "今昨,开",
           py::arg("account") = py::none(), py::arg("trading_unit") = 0, kInitDoc)
      .def("set_target_volume", &ZvTargetPosTask::SetTargetVolume, py::arg("volume"), kSetTargetDoc);
}

}  // namespace DaRar2
