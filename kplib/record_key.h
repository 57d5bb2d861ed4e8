#pragma once

// The own key of a record whose store key can be computed from the record
// itself. The core files these records under exactly this key, and the views
// compute it from a record's value.

#include <concepts>
#include <string>

#include "kplib/future_records.h"
#include "kplib/security_records.h"

namespace kplib {

// user_key "|" order_id
std::string OwnKey(const future::Order& order);
std::string OwnKey(const security::Order& order);

// Position::GetKey(): user_key "|" unit_id "|" symbol
std::string OwnKey(const future::Position& position);

// Record types whose store key is computed from the record; the others are
// filed under a key the core chooses.
template <class T>
concept HasOwnKey = requires(const T& record) {
  { OwnKey(record) } -> std::same_as<std::string>;
};

}  // namespace kplib
