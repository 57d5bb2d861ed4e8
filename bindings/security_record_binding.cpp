/*
 * Registers the four securities record types as Python classes: each function passes a class name,
 * the record's field table and Slot::kLatest to RegisterRecordClass. Only the order class adds a
 * method of its own, `_get_status`, supplied through the AddStatusReader callback.
 */
#include <string>

#include "bindings/record_class.h"
#include "bindings/records.h"
#include "kplib/security_record_fields.h"
#include "kplib/security_records.h"

namespace py = pybind11;

namespace DaRar2 {

namespace {

using kplib::security::Account;
using kplib::security::Order;
using kplib::security::Position;
using kplib::security::Trade;

// The current status comes from `latest`; without an earlier snapshot the
// earlier status is "ALIVE".
void AddStatusReader(RecordClass<Order>& cls) {
  cls.def("_get_status", [](const RecordNode<Order>& node, bool prev) -> std::string {
    const auto record = RecordIn(node, prev ? Slot::kPrevSnapshot : Slot::kLatest);
    // The test covers both slots: a node whose latest record is absent also reads "ALIVE", and an
    // empty result is not dereferenced.
    return record ? kplib::StatusText(record->status) : "ALIVE";
  });
}

}  // namespace

void RegisterSecurityAccount(py::module_& scope) {
  RegisterRecordClass<Account>(scope, "SecurityAccount", kplib::security::kAccountFields, Slot::kLatest);
}

void RegisterSecurityPosition(py::module_& scope) {
  RegisterRecordClass<Position>(scope, "SecurityPosition", kplib::security::kPositionFields, Slot::kLatest);
}

void RegisterSecuritiesOrder(py::module_& scope) {
  RegisterRecordClass<Order>(scope, "SecuritiesOrder", kplib::security::kOrderFields, Slot::kLatest, &AddStatusReader);
}

void RegisterSecuritiesTrade(py::module_& scope) {
  RegisterRecordClass<Trade>(scope, "SecuritiesTrade", kplib::security::kTradeFields, Slot::kLatest);
}

}  // namespace DaRar2
