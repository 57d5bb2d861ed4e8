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
    return record ? kplib::security::StatusText(record->status) : "ALIVE";
  });
}

}  // namespace

void RegisterSecurityAccount(py::module_& scope) {
  RecordClass<Account> cls(scope, "SecurityAccount");
  AddFields(cls, kplib::security::kAccountFields);
  AddLen(cls);
  AddRepr(cls, Slot::kLatest);
}

void RegisterSecurityPosition(py::module_& scope) {
  RecordClass<Position> cls(scope, "SecurityPosition");
  AddFields(cls, kplib::security::kPositionFields);
  AddLen(cls);
  AddRepr(cls, Slot::kLatest);
}

void RegisterSecuritiesOrder(py::module_& scope) {
  RecordClass<Order> cls(scope, "SecuritiesOrder");
  AddFields(cls, kplib::security::kOrderFields, &AddStatusReader);
  AddLen(cls);
  AddRepr(cls, Slot::kLatest);
}

void RegisterSecuritiesTrade(py::module_& scope) {
  RecordClass<Trade> cls(scope, "SecuritiesTrade");
  AddFields(cls, kplib::security::kTradeFields);
  AddLen(cls);
  AddRepr(cls, Slot::kLatest);
}

}  // namespace DaRar2
