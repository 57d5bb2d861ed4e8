#pragma once

// Test support for the store's own tests: small records and the erase the
// core applies through the queue.

#include <memory>
#include <string>
#include <utility>

#include "kplib/node_db.h"

namespace kplib::testing {

// An order of `user_key`, store key user_key "|" order_id.
inline std::shared_ptr<future::Order> MakeOrder(const std::string& user_key, const std::string& order_id,
                                                int unit_id = 0) {
  auto order = std::make_shared<future::Order>();
  order->user_key = user_key;
  order->order_id = order_id;
  order->unit_id = unit_id;
  return order;
}

inline std::shared_ptr<future::Position> MakePosition(const std::string& user_key, const std::string& instrument_id) {
  auto position = std::make_shared<future::Position>();
  position->user_key = user_key;
  position->exchange_id = "SHFE";
  position->instrument_id = instrument_id;
  return position;
}

// Applies an erase of `key` through the queue, as the core does.
template <class T>
NodePtr<T> Erase(NodeDb& db, const std::string& key) {
  NodeDb::Action* action = db.Enqueue(key, ActionContent(std::in_place_index<kTypePosition<T>>, nullptr));
  return db.readers.front()->ApplyActionContent<T>(action, nullptr);
}

}  // namespace kplib::testing
