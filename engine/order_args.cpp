/*
 * Helpers for order calls: the text for an unknown symbol, an instrument's ids, and the order id
 * taken from an order object or plain text.
 */
#include "engine/order_args.h"

#include <stdexcept>

#include "engine/argument_cast.h"

namespace py = pybind11;

namespace DaRar2 {

std::string UnknownSymbol(const std::string& symbol) {
  return "合约代码 " + ShownText(symbol) + " 不存在, 请检查合约代码是否填写正确.";
}

kplib::SymbolParts InstrumentIds(const kplib::NodePtr<kplib::md::Instrument>& instrument, const std::string& symbol) {
  // A null node and a node without a record take the same path, splitting the symbol.
  const std::shared_ptr<const kplib::md::Instrument> record = instrument ? instrument->latest : nullptr;
  return record ? kplib::SymbolParts{record->exchange_id, record->instrument_id} : kplib::SplitSymbol(symbol);
}

std::string OrderIdArgument(py::object order_or_order_id, const char* order_class) {
  if (order_or_order_id.is_none()) throw std::invalid_argument("撤单失败, 委托或委托单号不能为空.");
  // The class is matched by its exact name, so an instance of a subclass named differently is
  // converted as text instead.
  const std::string class_name = py::str(order_or_order_id.attr("__class__").attr("__name__"));
  const std::string accepts = std::string(order_class) + " 或委托单号 (str)";
  return class_name == order_class
             ? ArgumentAs<std::string>(order_or_order_id.attr("order_id"), "order_or_order_id.order_id", accepts)
             : ArgumentAs<std::string>(order_or_order_id, "order_or_order_id", accepts);
}

}  // namespace DaRar2
