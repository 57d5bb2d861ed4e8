#pragma once

// Arguments the futures and securities order calls read alike, and the
// errors the engine's calls give for a wrong symbol or text argument.

#include <pybind11/pybind11.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "kplib/content_node.h"
#include "kplib/md_records.h"
#include "kplib/symbol.h"
#include "support/common.h"
#include "support/field_mapping.h"

namespace DaRar2 {

// The message for a symbol that names no instrument.
std::string UnknownSymbol(const std::string& symbol);

// The code whose text in `table` is `text`. Throws std::invalid_argument
// "<what> <name> "<text>" 错误, 请检查 <name> 是否填写正确." when none is.
template <class E>
E CodeOrThrow(const FieldMapping<E>& table, const std::string& text, const char* what, const char* name) {
  const std::optional<E> code = table.CodeOf(text);
  if (!code) {
    throw std::invalid_argument(std::string(what) + " " + name + " \"" + ShownText(text) + "\" 错误, 请检查 " + name +
                                " 是否填写正确.");
  }
  return *code;
}

// The exchange and instrument ids of an order's instrument: the record's own,
// or the symbol's parts for a node that has no record yet.
kplib::SymbolParts InstrumentIds(const kplib::NodePtr<kplib::md::Instrument>& instrument, const std::string& symbol);

// The order id a cancel call names: the `order_id` attribute of an object
// whose class is named `order_class`, else the object itself as text (another
// type fails with the binding's conversion error). Throws std::invalid_argument
// "撤单失败, 委托或委托单号不能为空." for None.
std::string OrderIdArgument(pybind11::object order_or_order_id, const char* order_class);

}  // namespace DaRar2
