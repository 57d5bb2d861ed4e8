#pragma once

// Arguments the futures and securities order calls read alike.

#include <pybind11/pybind11.h>

#include <string>
#include <utility>

namespace DaRar2 {

// The exchange id (before the first ".") and the instrument id (after it); a
// symbol without "." gives the whole symbol as both.
std::pair<std::string, std::string> SplitSymbol(const std::string& symbol);

// The order id a cancel call names: the `order_id` attribute of an object
// whose class is named `order_class`, else the object itself as text (another
// type fails with the binding's conversion error). Throws std::invalid_argument
// "撤单失败, 委托或委托单号不能为空." for None.
std::string OrderIdArgument(pybind11::object order_or_order_id, const char* order_class);

}  // namespace DaRar2
