#pragma once

// The shape of a record's field table: one row per field users see, as a
// property of the record's Python class, as a member of its JSON text, or
// both. The tables themselves stand next to their records
// (future_record_fields.h, security_record_fields.h, md_record_fields.h);
// the record serializer, the record bindings and the test fixture are made
// by walking them, so a field is declared once.
//
// A row whose source names a member directly carries that member's own name;
// so does a kind that shows one member (it keeps it in `member`), while a
// member shown under another name is an Alias. The test fixture relies on
// this to set members by name. Everything here is constexpr and header-only:
// the tables are the system's, not the core's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kplib {

// What the Python property gives while its record is missing; kNoProperty
// makes the row a JSON member only.
enum class Property : std::uint8_t {
  kDefault,  // NaN, 0, "" or False, by the value's type
  kZero,     // 0.0 for a float
  kCny,      // "CNY" for a text
  kNoProperty,
};

// The property's snapshot reader `_get_<name>(prev)`: made from the row, none,
// or one the class writes itself right after the property.
enum class Reader : std::uint8_t { kWith, kWithout, kOwn };

// A member shown under a name that is not its own.
template <class R, class V>
struct Alias {
  V R::*target;
};

// A time member in nanoseconds since the epoch, shown as seconds.
template <class R>
struct Seconds {
  std::int64_t R::*member;
};

// A time member in nanoseconds since the epoch, shown as local time text.
template <class R>
struct TimeText {
  std::int64_t R::*member;
};

// An option code, shown only when it is 1 or 2.
template <class R, class E>
struct IfValid {
  E R::*member;
};
template <class R, class E>
IfValid(E R::*) -> IfValid<R, E>;

// Where a row's value comes from: a member, a derivation from the whole
// record, or one of the table's own `Kinds`, each with a Read overload.
template <class R, class... Kinds>
using FieldSource = std::variant<std::string R::*, std::int32_t R::*, std::int64_t R::*, double R::*, bool R::*,
                                 std::string (*)(const R&), std::int64_t (*)(const R&), double (*)(const R&),
                                 bool (*)(const R&), Alias<R, std::string>, Alias<R, double>, Kinds...>;

// One field. `json` is its 1-based position in the record's JSON object, 0
// when it is not written there; a table's positions run from 1 without a gap.
// `doc` null means the empty docstring.
template <class R, class... Kinds>
struct Field {
  const char* name;
  FieldSource<R, Kinds...> source;
  int json;
  Property property;
  const char* doc = nullptr;
  Reader reader = Reader::kWith;
};

// A time in nanoseconds since the epoch, for the consumer to write as text.
struct EpochTime {
  std::int64_t nanos;
};

// The row's value in `record`. Enum members come back as their codes; each
// consumer gives them its texts.
template <class R, class F>
constexpr F Read(const R& record, F R::*member) {
  return record.*member;
}

template <class R, class V>
V Read(const R& record, V (*derive)(const R&)) {
  return derive(record);
}

template <class R, class V>
constexpr V Read(const R& record, Alias<R, V> alias) {
  return record.*alias.target;
}

template <class R>
constexpr double Read(const R& record, Seconds<R> time) {
  return static_cast<double>(record.*time.member) / 1e9;
}

template <class R>
constexpr EpochTime Read(const R& record, TimeText<R> time) {
  return {record.*time.member};
}

template <class R, class E>
constexpr std::optional<E> Read(const R& record, IfValid<R, E> code) {
  const E value = record.*code.member;
  return value == E{1} || value == E{2} ? std::optional<E>(value) : std::nullopt;
}

// The rows of `table` written to JSON, in their JSON order. A table whose
// positions are not 1..N once each does not build.
template <std::size_t Count, class Row, std::size_t N>
consteval std::array<std::size_t, Count> JsonOrder(const Row (&table)[N]) {
  std::array<std::size_t, Count> rows{};
  std::array<bool, Count> seen{};
  std::size_t written = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const int position = table[i].json;
    if (position == 0) continue;
    if (position < 0 || static_cast<std::size_t>(position) > Count || seen[position - 1]) {
      throw "JSON positions must run from 1 to the member count, each once";
    }
    seen[position - 1] = true;
    rows[position - 1] = i;
    ++written;
  }
  if (written != Count) throw "JSON positions must run from 1 to the member count, each once";
  return rows;
}

// The number of rows of `table` written to JSON.
template <class Row, std::size_t N>
consteval std::size_t JsonCount(const Row (&table)[N]) {
  std::size_t count = 0;
  for (const Row& row : table) count += row.json != 0 ? 1 : 0;
  return count;
}

// An order status's text for the status readers, futures' and securities'
// alike (both have the two codes): a fixed choice that never fails.
template <class Status>
std::string StatusText(Status code) {
  switch (code) {
    case Status::ALIVE: return "ALIVE";
    case Status::FINISHED: return "FINISHED";
  }
  return "Unknown ORDER_STATUS_TYPE";
}

}  // namespace kplib
