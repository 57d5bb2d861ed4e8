#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "bindings/record_class.h"
#include "bindings/records.h"
#include "kplib/md_record_fields.h"
#include "kplib/md_records.h"
#include "support/common.h"
#include "support/field_mapping.h"

namespace py = pybind11;

namespace DaRar2 {

namespace {

using kplib::md::Instrument;
using kplib::md::OptionClass;
using kplib::md::OptionExerciseType;
using kplib::md::TradingPeriod;

using Quote = RecordNode<Instrument>;

std::shared_ptr<const Instrument> Snapshot(const Quote& quote) { return RecordIn(quote, Slot::kSnapshot); }

double Seconds(std::int64_t epoch_nano) { return static_cast<double>(epoch_nano) / 1e9; }

// Each period as [start, end]; texts after the second are not shown, and a
// period stored with fewer shows what it has.
py::list Periods(const std::vector<TradingPeriod>& periods) {
  py::list list;
  for (const TradingPeriod& period : periods) {
    py::list shown;
    for (std::size_t i = 0; i < period.size() && i < 2; ++i) shown.append(py::cast(period[i]));
    list.append(shown);
  }
  return list;
}

// The symbol of the underlying linked from `record`, read from the slot
// `slot` of the underlying's node; "" without a link, node or record.
std::string UnderlyingSymbol(const std::shared_ptr<const Instrument>& record, Slot slot) {
  if (record == nullptr) return "";
  const auto underlying = RecordIn(record->underlying_symbol.node, slot);
  return underlying ? underlying->symbol : "";
}

}  // namespace

void RegisterQuote(py::module_& scope) {
  RecordClass<Instrument> cls(scope, "Quote");
  AddFields(cls, kplib::md::kInstrumentFields);
  // The static facts below are read from `snapshot`, the underlying's symbol
  // from the underlying's own snapshot.
  cls.def_property_readonly(
      "underlying_symbol",
      [](const Quote& quote) { return UnderlyingSymbol(Snapshot(quote), Slot::kSnapshot); }, "主力合约.");
  cls.def_property_readonly(
      "expire_datetime",
      [](const Quote& quote) {
        const auto record = Snapshot(quote);
        return record ? Seconds(record->expire_datetime) : 0.0;
      },
      "最后交易时间.");
  cls.def_property_readonly("trading_time", [](const Quote& quote) {
    py::dict times;
    if (const auto record = Snapshot(quote)) {
      times["day"] = Periods(record->trading_time.day);
      times["night"] = Periods(record->trading_time.night);
    }
    return times;
  });
  cls.def_property_readonly("datetime", [](const Quote& quote) {
    const auto record = RecordIn(quote, Slot::kLatest);
    return EpochNanoToHumanTime(record ? record->datetime : 0);
  });
  cls.def_property_readonly("ins_class", [](const Quote& quote) -> std::string {
    const auto record = Snapshot(quote);
    return record ? g_ins_class.TextOf(record->ins_class) : "";
  });
  cls.def_property_readonly("last_exercise_datetime", [](const Quote& quote) {
    const auto record = Snapshot(quote);
    return record ? Seconds(record->last_exercise_datetime) : std::numeric_limits<double>::quiet_NaN();
  });
  cls.def_property_readonly("option_class", [](const Quote& quote) -> std::string {
    const auto record = Snapshot(quote);
    return record && record->option_class == OptionClass::PUT ? "PUT" : "CALL";
  });
  cls.def_property_readonly("exercise_type", [](const Quote& quote) -> std::string {
    const auto record = Snapshot(quote);
    return record && record->exercise_type == OptionExerciseType::E ? "E" : "A";
  });
  // Takes the link from the chosen snapshot but the underlying's symbol from
  // its current record, unlike the property.
  cls.def("_get_underlying_symbol", [](const Quote& quote, bool prev) {
    return UnderlyingSymbol(RecordIn(quote, SnapshotSlot(prev)), Slot::kLatest);
  });
  cls.def("_get_datetime", [](const Quote& quote, bool prev) {
    const auto record = RecordIn(quote, SnapshotSlot(prev));
    return EpochNanoToHumanTime(record ? record->datetime : 0);
  });
  AddRepr(cls, Slot::kLatest);
}

}  // namespace DaRar2
