#pragma once

// Record classes: Python classes over the store node of one record type,
// made from the record's field table (kplib/*_record_fields.h). A row makes
// both the read-only property (over `latest`) and, where it has one, its
// snapshot reader `_get_<name>(prev)` (over `snapshot`, or `prev_snapshot`
// when prev is true), so the two always compute the same value the same way.
//
// Every member copies the slot's pointer before reading, and a missing node,
// record or `self` (a member called through the class with None) gives the
// row's missing-data value instead of an error.

#include <pybind11/pybind11.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "bindings/fast_call.h"
#include "bindings/unmade.h"
#include "kplib/content_node.h"
#include "kplib/record_fields.h"
#include "support/common.h"
#include "support/field_mapping.h"
#include "support/field_serializer.h"

namespace DaRar2 {

// The Python object's holder: the node shared with the store.
template <class R>
using RecordNode = std::shared_ptr<kplib::ContentNode<R>>;

// A class registered with the node's shared pointer as holder; without a
// constructor, a docstring or a per-instance dictionary unless one is added.
template <class R>
using RecordClass = Class<kplib::ContentNode<R>, RecordNode<R>>;

enum class Slot { kLatest, kSnapshot, kPrevSnapshot };

// The slot a snapshot reader reads.
inline Slot SnapshotSlot(bool prev) { return prev ? Slot::kPrevSnapshot : Slot::kSnapshot; }

// A copy of the record in `slot`, which keeps it alive for the read; null
// when the node or the slot is empty.
template <class R>
std::shared_ptr<const R> RecordIn(const RecordNode<R>& node, Slot slot) {
  if (node == nullptr) return nullptr;
  switch (slot) {
    case Slot::kLatest: return node->latest;
    case Slot::kSnapshot: return node->snapshot;
    case Slot::kPrevSnapshot: return node->prev_snapshot;
  }
  return nullptr;
}

// What a property or reader returns when its record is missing.
template <class V>
V MissingValue(kplib::Property property) {
  if constexpr (std::is_same_v<V, double>) {
    return property == kplib::Property::kZero ? 0.0 : std::numeric_limits<double>::quiet_NaN();
  } else if constexpr (std::is_same_v<V, std::string>) {
    return property == kplib::Property::kCny ? "CNY" : "";
  } else {
    return V{};
  }
}

// The program-wide text table of an enum code.
inline const FieldMapping<kplib::md::ProductClass>& TextTable(kplib::md::ProductClass) { return g_ins_class; }
inline const FieldMapping<kplib::md::OptionClass>& TextTable(kplib::md::OptionClass) {
  return g_option_class_mapping;
}
inline const FieldMapping<kplib::md::OptionExerciseType>& TextTable(kplib::md::OptionExerciseType) {
  return g_option_exe_class_mapping;
}
inline const FieldMapping<kplib::future::Direction>& TextTable(kplib::future::Direction) {
  return g_direction_mapping;
}
inline const FieldMapping<kplib::future::Offset>& TextTable(kplib::future::Offset) { return g_offset_mapping; }
inline const FieldMapping<kplib::future::PriceType>& TextTable(kplib::future::PriceType) { return g_price_type; }
inline const FieldMapping<kplib::future::OrderVolumeCondition>& TextTable(kplib::future::OrderVolumeCondition) {
  return g_order_volume_condition;
}
inline const FieldMapping<kplib::future::OrderTimeCondition>& TextTable(kplib::future::OrderTimeCondition) {
  return g_order_time_condition;
}
inline const FieldMapping<kplib::future::OrderStatus>& TextTable(kplib::future::OrderStatus) {
  return g_order_status;
}
inline const FieldMapping<kplib::security::Direction>& TextTable(kplib::security::Direction) {
  return kSecurityDirectionTexts;
}
inline const FieldMapping<kplib::security::PriceType>& TextTable(kplib::security::PriceType) {
  return kSecurityPriceTypeTexts;
}
inline const FieldMapping<kplib::security::OrderStatus>& TextTable(kplib::security::OrderStatus) {
  return kSecurityOrderStatusTexts;
}

// An enum code as its text. The table is only searched, never grown; a code
// it lacks raises RuntimeError at every read.
template <class E>
std::string CodeText(E code, const char* name) {
  const auto& entries = TextTable(code).entries;
  const auto it = entries.find(code);
  if (it == entries.end()) {
    throw std::runtime_error(std::string(name) + ": no text for the code " +
                             std::to_string(static_cast<std::int64_t>(code)));
  }
  return it->second;
}

template <class V>
inline constexpr bool kIsOptional = false;
template <class V>
inline constexpr bool kIsOptional<std::optional<V>> = true;

// The row's value in `record` as Python sees it: enum codes as their texts,
// times as local time text.
template <class R, class Source>
auto ValueOf(const R& record, const Source& source, const char* name) {
  using kplib::Read;
  auto value = Read(record, source);
  using V = decltype(value);
  if constexpr (std::is_enum_v<V>) {
    return CodeText(value, name);
  } else if constexpr (std::is_same_v<V, kplib::EpochTime>) {
    return EpochNanoToHumanTime(value.nanos);
  } else if constexpr (kIsOptional<V>) {
    return value ? CodeText(*value, name) : std::string();
  } else {
    return value;
  }
}

// Registers the row's property and, unless the row has none or its own, its reader.
template <class R, class... Kinds>
void AddField(RecordClass<R>& cls, const kplib::Field<R, Kinds...>& field) {
  std::visit(
      [&](const auto& source) {
        using V = decltype(ValueOf(std::declval<const R&>(), source, field.name));
        const char* name = field.name;
        auto read = [source, name, missing = MissingValue<V>(field.property)](const RecordNode<R>& node,
                                                                              Slot slot) -> V {
          const auto record = RecordIn(node, slot);
          return record ? ValueOf(*record, source, name) : missing;
        };
        // Read on every step of a script: called the fast way, with self's
        // type looked up once, not at every read.
        pybind11::setattr(cls, name, FastProperty(name, [read](pybind11::handle self) {
                            return read(SharedSelfOf<kplib::ContentNode<R>>(self), Slot::kLatest);
                          }, field.doc));
        if (field.reader == kplib::Reader::kWith) {
          cls.def(("_get_" + std::string(name)).c_str(),
                  [read](const RecordNode<R>& node, bool prev) { return read(node, SnapshotSlot(prev)); });
        }
      },
      field.source);
}

// Registers the properties of the table's rows in table order; `own_reader`
// adds the reader of a row whose reader is the class's own.
template <class R, class Row, std::size_t N>
void AddFields(RecordClass<R>& cls, const Row (&rows)[N], void (*own_reader)(RecordClass<R>&) = nullptr) {
  for (const Row& row : rows) {
    if (row.property == kplib::Property::kNoProperty) continue;
    AddField(cls, row);
    if (row.reader == kplib::Reader::kOwn) {
      if (own_reader == nullptr) throw std::logic_error(std::string(row.name) + ": the class has no own reader");
      own_reader(cls);
    }
  }
}

// `__len__`: always 1, so a record view is true even without a record.
template <class R>
void AddLen(RecordClass<R>& cls) {
  cls.def("__len__", [](const RecordNode<R>&) { return 1; });
}

// `__repr__`: the record serializer's compact JSON of the record in `slot`,
// the empty text without one.
template <class R>
void AddRepr(RecordClass<R>& cls, Slot slot) {
  cls.def("__repr__", [slot](const RecordNode<R>& node) -> std::string {
    const auto record = RecordIn(node, slot);
    return record ? RecordToJson(*record) : std::string();
  });
}

// A record class made from the record's field table, its members in this
// order: the rows' properties and readers (`own_reader` as for AddFields),
// `__len__`, what `more` adds, and `__repr__` over `repr_slot`.
template <class R, class Row, std::size_t N>
void RegisterRecordClass(pybind11::module_& scope, const char* name, const Row (&rows)[N], Slot repr_slot,
                         void (*own_reader)(RecordClass<R>&) = nullptr, void (*more)(RecordClass<R>&) = nullptr) {
  RecordClass<R> cls(scope, name);
  AddFields(cls, rows, own_reader);
  AddLen(cls);
  if (more != nullptr) more(cls);
  AddRepr(cls, repr_slot);
}

}  // namespace DaRar2

namespace DaRar2 {
inline constexpr char kRecordsFromZvApi[] = "record objects come from ZvApi";
}  // namespace DaRar2

// A record object made by __new__ alone fails with TypeError at every use.
template <class R>
class pybind11::detail::type_caster<kplib::ContentNode<R>>
    : public DaRar2::RefusingUnmadeValue<kplib::ContentNode<R>, DaRar2::kRecordsFromZvApi> {};
template <class R>
class pybind11::detail::type_caster<DaRar2::RecordNode<R>>
    : public DaRar2::RefusingUnmadeShared<kplib::ContentNode<R>, DaRar2::kRecordsFromZvApi> {};
