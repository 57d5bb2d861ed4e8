#pragma once

// Record classes: Python classes over the store node of one record type,
// declared as a table with one row per property. A row makes both the
// read-only property (over `latest`) and, where it has one, its snapshot
// reader `_get_<name>(prev)` (over `snapshot`, or `prev_snapshot` when prev is
// true), so the two always compute the same value the same way.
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
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "bindings/unmade.h"
#include "kplib/content_node.h"
#include "support/field_mapping.h"
#include "support/field_serializer.h"

namespace DaRar2 {

// The Python object's holder: the node shared with the store.
template <class R>
using RecordNode = std::shared_ptr<kplib::ContentNode<R>>;

// A class registered with the node's shared pointer as holder; without a
// constructor, a docstring or a per-instance dictionary unless one is added.
template <class R>
using RecordClass = pybind11::class_<kplib::ContentNode<R>, RecordNode<R>>;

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
enum class Missing {
  kDefault,  // NaN, 0, "" or False, by the value's type
  kZero,     // 0.0 for a float
  kCny,      // "CNY" for a text
};

template <class V>
V MissingValue(Missing missing) {
  if constexpr (std::is_same_v<V, double>) {
    return missing == Missing::kZero ? 0.0 : std::numeric_limits<double>::quiet_NaN();
  } else if constexpr (std::is_same_v<V, std::string>) {
    return missing == Missing::kCny ? "CNY" : "";
  } else {
    return V{};
  }
}

// An enum code shown as its text in a program-wide table. The table is only
// searched, never grown; a code it lacks raises RuntimeError at every read.
template <class R, class E>
struct EnumText {
  E R::*code;
  const FieldMapping<E>* table;
};

// How a row gets its value from one record: a member, a derivation from the
// whole record, or one of the class's own `Kinds` (each with a ValueOf
// overload found by argument-dependent lookup).
template <class R, class... Kinds>
using Source = std::variant<std::string R::*, std::int32_t R::*, std::int64_t R::*, double R::*, bool R::*,
                            std::string (*)(const R&), std::int64_t (*)(const R&), double (*)(const R&),
                            bool (*)(const R&), Kinds...>;

enum class Reader { kWith, kWithout };

// One property. `doc` null means the empty docstring.
template <class R, class... Kinds>
struct Field {
  const char* name;
  Source<R, Kinds...> source;
  Missing missing;
  const char* doc;
  Reader reader = Reader::kWith;
};

template <class R, class F>
F ValueOf(const R& record, F R::*member, const char*) {
  return record.*member;
}

template <class R, class V>
V ValueOf(const R& record, V (*derive)(const R&), const char*) {
  return derive(record);
}

template <class R, class E>
std::string ValueOf(const R& record, EnumText<R, E> text, const char* name) {
  const E code = record.*text.code;
  const auto it = text.table->entries.find(code);
  if (it == text.table->entries.end()) {
    throw std::runtime_error(std::string(name) + ": no text for the code " +
                             std::to_string(static_cast<std::int64_t>(code)));
  }
  return it->second;
}

// Registers the row's property and, unless the row has none, its reader.
template <class R, class... Kinds>
void AddField(RecordClass<R>& cls, const Field<R, Kinds...>& field) {
  std::visit(
      [&](const auto& source) {
        using V = decltype(ValueOf(std::declval<const R&>(), source, field.name));
        const char* name = field.name;
        auto read = [source, name, missing = MissingValue<V>(field.missing)](const RecordNode<R>& node,
                                                                             Slot slot) -> V {
          const auto record = RecordIn(node, slot);
          return record ? ValueOf(*record, source, name) : missing;
        };
        cls.def_property_readonly(
            name, [read](const RecordNode<R>& node) { return read(node, Slot::kLatest); }, field.doc);
        if (field.reader == Reader::kWith) {
          cls.def(("_get_" + std::string(name)).c_str(),
                  [read](const RecordNode<R>& node, bool prev) { return read(node, SnapshotSlot(prev)); });
        }
      },
      field.source);
}

template <class R, class Row, std::size_t N>
void AddFields(RecordClass<R>& cls, const Row (&rows)[N]) {
  for (const Row& row : rows) AddField(cls, row);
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

}  // namespace DaRar2

namespace DaRar2 {
inline constexpr char kRecordsFromZvApi[] = "record objects come from ZvApi";
}  // namespace DaRar2

// A record object made by __new__ alone fails with TypeError at every use.
template <class R>
class pybind11::detail::type_caster<DaRar2::RecordNode<R>>
    : public DaRar2::RefusingUnmade<kplib::ContentNode<R>,
                                    copyable_holder_caster<kplib::ContentNode<R>, DaRar2::RecordNode<R>>,
                                    DaRar2::kRecordsFromZvApi> {};
