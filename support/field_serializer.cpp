/*
 * Turns records into JSON members by walking tables of field rows instead of naming each field in
 * code. DefineStruct picks the table for its record type, WriteFields goes through the rows in
 * JSON order, WriteField reads the value from the record and WriteValue chooses its JSON form.
 * Instruments have a second, shorter form with a fixed list of facts, which InstrumentsToJson uses
 * to build an array of objects. Row orders and positions are worked out at compile time, so a
 * mistake in them stops the build.
 */
#include "support/field_serializer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "kplib/future_record_fields.h"
#include "kplib/md_record_fields.h"
#include "kplib/security_record_fields.h"
#include "support/common.h"
#include "support/field_mapping.h"

namespace DaRar2 {

namespace {

namespace md = kplib::md;
namespace future = kplib::future;
namespace security = kplib::security;

using kplib::Read;

// Futures and market-data codes use the serializers' copies of the global
// tables, securities codes their fixed tables.
template <class E>
const FieldMapping<E>& TableFor(const E& code) {
  // The cast gives the null pointer the type that the DefineEnum overloads expect.
  return DefineEnum(static_cast<FieldSerializer*>(nullptr), code);
}
// For the same type a plain function is preferred to the template above. These overloads must stay
// ahead of WriteValue, since the enums' own namespace would not lead the compiler to them.
const FieldMapping<security::Direction>& TableFor(const security::Direction&) { return kSecurityDirectionTexts; }
const FieldMapping<security::PriceType>& TableFor(const security::PriceType&) { return kSecurityPriceTypeTexts; }
const FieldMapping<security::OrderStatus>& TableFor(const security::OrderStatus&) {
  return kSecurityOrderStatusTexts;
}

template <class V>
inline constexpr bool kIsOptional = false;
// Matches std::optional of any type, so WriteValue can tell an optional from a plain value at
// compile time.
template <class V>
inline constexpr bool kIsOptional<std::optional<V>> = true;

// Enum codes as their texts, times as local time text; an empty optional
// writes no member at all.
template <class S, class V>
void WriteValue(S& serializer, const char* name, const V& value) {
  // Only the branch that fits the type is compiled, so AddItem is never asked to take an enum or
  // an optional here.
  if constexpr (std::is_enum_v<V>) {
    serializer.AddItemEnum(value, name, TableFor(value));
  } else if constexpr (std::is_same_v<V, kplib::EpochTime>) {
    serializer.AddItem(EpochNanoToHumanTime(value.nanos), name);
  } else if constexpr (kIsOptional<V>) {
    // The call on the contained value goes through the same choice again, so an optional enum is
    // still written as text and an optional time as local time.
    if (value) WriteValue(serializer, name, *value);
  } else {
    serializer.AddItem(value, name);
  }
}

template <class S, class R, class Row>
void WriteField(S& serializer, const R& record, const Row& row) {
  // A row's source is a variant of ways to reach the value. The visitor is compiled for each of
  // them, so Read must accept every one together with this record type.
  std::visit([&](const auto& source) { WriteValue(serializer, row.name, Read(record, source)); }, row.source);
}

// The table's JSON members, in their JSON order.
template <const auto& kTable, class S, class R>
void WriteFields(S& serializer, const R& record) {
  // JsonCount sizes the array and JsonOrder fills it with row positions. The table is a template
  // argument so that both can run at compile time, once per table.
  static constexpr auto kRows = kplib::JsonOrder<kplib::JsonCount(kTable)>(kTable);
  for (const std::size_t row : kRows) WriteField(serializer, record, kTable[row]);
}

// The instrument facts: JSON rows of the instrument table, found by name.
constexpr std::string_view kInstrumentFacts[] = {
    "instrument_id",
    "instrument_name",
    "exchange_id",
    "product_id",
    "price_tick",
    "volume_multiple",
    "max_limit_order_volume",
    "max_market_order_volume",
    "underlying_symbol",
    "strike_price",
    "expired",
    "expire_datetime",
    "delivery_year",
    "delivery_month",
    "last_exercise_datetime",
    "upper_limit",
    "lower_limit",
    "pre_settlement",
    "pre_open_interest",
    "pre_close",
};

// Resolved at compile time: a fact without a row of the same name does not build.
constexpr auto kInstrumentFactRows = [] {
  std::array<std::size_t, std::size(kInstrumentFacts)> rows{};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::size_t row = 0;
    // A row must match by name and also have a non-zero json; one with the right name but json 0
    // is passed over. Running past the table's end is an error in constant evaluation, so the loop
    // needs no bound of its own.
    while (std::string_view(md::kInstrumentFields[row].name) != kInstrumentFacts[i] ||
           md::kInstrumentFields[row].json == 0) {
      ++row;
    }
    rows[i] = row;
  }
  return rows;
}();

}  // namespace

void FieldSerializer::DefineStruct(const future::Account& record) { WriteFields<future::kAccountFields>(*this, record); }

void FieldSerializer::DefineStruct(const future::Position& record) {
  WriteFields<future::kPositionFields>(*this, record);
}

void FieldSerializer::DefineStruct(const future::Trade& record) { WriteFields<future::kTradeFields>(*this, record); }

void FieldSerializer::DefineStruct(const future::Order& record) { WriteFields<future::kOrderFields>(*this, record); }

void FieldSerializer::DefineStruct(const security::Account& record) {
  WriteFields<security::kAccountFields>(*this, record);
}

void FieldSerializer::DefineStruct(const security::Position& record) {
  WriteFields<security::kPositionFields>(*this, record);
}

void FieldSerializer::DefineStruct(const security::Trade& record) {
  WriteFields<security::kTradeFields>(*this, record);
}

void FieldSerializer::DefineStruct(const security::Order& record) {
  WriteFields<security::kOrderFields>(*this, record);
}

// Writes every JSON row of the instrument table, in contrast to the shorter form below.
void FieldSerializer::DefineStruct(const md::Instrument& record) { WriteFields<md::kInstrumentFields>(*this, record); }

// Members follow the order of the fact list, not the table's JSON order, so instrument_id comes
// first.
void InstrumentSerializer::DefineStruct(const md::Instrument& record) {
  for (const std::size_t row : kInstrumentFactRows) WriteField(*this, record, md::kInstrumentFields[row]);
}

std::string InstrumentsToJson(std::span<const md::Instrument> instruments) {
  InstrumentSerializer serializer;
  rapidjson::Document& root = serializer.document();
  // Made an array before the loop, so an empty span still leaves an array, with no elements.
  root.SetArray();
  for (const md::Instrument& instrument : instruments) {
    rapidjson::Value object(rapidjson::kObjectType);
    // Directs the members written by DefineStruct into this object, so it must be set anew for
    // each instrument.
    serializer.set_current(&object);
    serializer.DefineStruct(instrument);
    // PushBack moves the object into the array and leaves the local value null, so it has to come
    // after all members are written. The allocator is the document's own, which keeps the memory
    // alive with the root.
    root.PushBack(object, serializer.allocator());
  }
  // The last object was local to the loop, so the pointer to it is cleared before the serializer
  // is used again.
  serializer.set_current(nullptr);
  std::string text;
  serializer.ToString(&text);
  return text;
}

}  // namespace DaRar2
