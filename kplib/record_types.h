#pragma once

// The store's 26 record types in their fixed order. A type's position in
// this list is its index in every variant over them (actions, view lists).

#include <cstddef>
#include <memory>
#include <type_traits>
#include <variant>

#include "kplib/future_records.h"
#include "kplib/md_records.h"
#include "kplib/security_records.h"

namespace kplib {

template <class... Ts>
struct TypeList {
  static constexpr std::size_t size = sizeof...(Ts);
};

using RecordTypes = TypeList<
    md::Exchange,                // 0
    md::Instrument,              // 1
    md::Product,                 // 2
    md::Session,                 // 3
    md::ChartContent,            // 4
    future::LoginContent,        // 5
    future::Account,             // 6
    future::Position,            // 7
    future::Order,               // 8
    future::Trade,               // 9
    future::Rate,                // 10
    future::Bank,                // 11
    future::TransferLog,         // 12
    future::BankBalance,         // 13
    future::Notice,              // 14
    future::ExecOrder,           // 15
    future::OptionSelfClose,     // 16
    future::Quote,               // 17
    security::LoginContent,      // 18
    security::Order,             // 19
    security::Trade,             // 20
    security::Position,          // 21
    security::Account,           // 22
    security::Bank,              // 23
    security::TransferLog,       // 24
    security::Notice>;           // 25

namespace detail {

template <class T, class List>
struct IndexOf;

template <class T, class... Ts>
struct IndexOf<T, TypeList<T, Ts...>> : std::integral_constant<std::size_t, 0> {};

template <class T, class U, class... Ts>
struct IndexOf<T, TypeList<U, Ts...>>
    : std::integral_constant<std::size_t, 1 + IndexOf<T, TypeList<Ts...>>::value> {};

template <template <class> class Wrap, class List>
struct VariantOver;

template <template <class> class Wrap, class... Ts>
struct VariantOver<Wrap, TypeList<Ts...>> {
  using type = std::variant<Wrap<Ts>...>;
};

}  // namespace detail

// Position of record type T in RecordTypes.
template <class T>
inline constexpr std::size_t kTypePosition = detail::IndexOf<T, RecordTypes>::value;

// std::variant<Wrap<T0>, ..., Wrap<T25>> in RecordTypes order.
template <template <class> class Wrap>
using VariantOverRecords = typename detail::VariantOver<Wrap, RecordTypes>::type;

template <class T>
using RecordPtr = std::shared_ptr<T>;

// The content of one store change: the new record, or an empty pointer of the
// record's type to erase its key.
using ActionContent = VariantOverRecords<RecordPtr>;

}  // namespace kplib
