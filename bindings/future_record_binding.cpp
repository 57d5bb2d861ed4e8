#include <string>

#include "bindings/record_class.h"
#include "bindings/records.h"
#include "kplib/future_record_fields.h"
#include "kplib/future_records.h"

namespace py = pybind11;

namespace DaRar2 {

namespace {

using kplib::future::Account;
using kplib::future::Order;
using kplib::future::Position;
using kplib::future::Trade;

// Follows `latest` for the current state, and for the earlier one too while
// there is no earlier snapshot, so a new order shows no status change.
void AddStatusReader(RecordClass<Order>& cls) {
  cls.def("_get_status", [](const RecordNode<Order>& node, bool prev) -> std::string {
    auto record = prev ? RecordIn(node, Slot::kPrevSnapshot) : nullptr;
    if (record == nullptr) record = RecordIn(node, Slot::kLatest);
    return record ? kplib::StatusText(record->status) : "ALIVE";
  });
}

// The text field a trade answers for `key`; null for any other key, which is
// refused before the record is looked at.
std::string Trade::*TradeTextField(const std::string& key) {
  if (key == "order_id") return &Trade::order_id;
  if (key == "trade_id" || key == "exchange_trade_id") return &Trade::exchange_trade_id;
  if (key == "exchange_id") return &Trade::exchange_id;
  if (key == "instrument_id") return &Trade::instrument_id;
  return nullptr;
}

std::string TradeItem(const RecordNode<Trade>& node, const std::string& key) {
  const auto field = TradeTextField(key);
  if (field == nullptr) throw py::value_error("field not existed.");
  const auto record = RecordIn(node, Slot::kLatest);
  return record ? (*record).*field : std::string();
}

// `trade[key]`: the text fields by name.
void AddItemReader(RecordClass<Trade>& cls) { cls.def("__getitem__", &TradeItem); }

}  // namespace

void RegisterOrder(py::module_& scope) {
  RegisterRecordClass<Order>(scope, "Order", kplib::future::kOrderFields, Slot::kSnapshot, &AddStatusReader);
}

void RegisterTrade(py::module_& scope) {
  RegisterRecordClass<Trade>(scope, "Trade", kplib::future::kTradeFields, Slot::kSnapshot, nullptr, &AddItemReader);
}

void RegisterAccount(py::module_& scope) {
  RegisterRecordClass<Account>(scope, "Account", kplib::future::kAccountFields, Slot::kSnapshot);
}

void RegisterPosition(py::module_& scope) {
  RegisterRecordClass<Position>(scope, "Position", kplib::future::kPositionFields, Slot::kLatest);
}

}  // namespace DaRar2
