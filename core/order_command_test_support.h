#pragma once

// Test support: the order-insertion command the engine would build.

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "kplib/commands.h"

namespace kplib::core::testing {

// A limit order (GFD) with a price, a market order (ANY, IOC) without.
inline std::shared_ptr<future::InsertOrder> MakeInsertOrder(const std::string& key, const std::string& symbol,
                                                            future::Direction direction, future::Offset offset,
                                                            std::int32_t volume, double price = NAN) {
  auto order = std::make_shared<future::InsertOrder>();
  const auto dot = symbol.find('.');
  order->user_key = key;
  order->exchange_id = symbol.substr(0, dot);
  order->instrument_id = symbol.substr(dot + 1);
  order->direction = direction;
  order->offset = offset;
  order->volume = volume;
  if (std::isnan(price)) {
    order->price_type = future::PriceType::ANY;
    order->time_condition = future::OrderTimeCondition::IOC;
  } else {
    order->price_type = future::PriceType::LIMIT;
    order->limit_price = price;
    order->time_condition = future::OrderTimeCondition::GFD;
  }
  return order;
}

}  // namespace kplib::core::testing
