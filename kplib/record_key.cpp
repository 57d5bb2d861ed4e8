/*
 * Joins an order's user key and order id with a bar; a position supplies its own key.
 */
#include "kplib/record_key.h"

namespace kplib {

std::string OwnKey(const future::Order& order) { return order.user_key + "|" + order.order_id; }

std::string OwnKey(const security::Order& order) { return order.user_key + "|" + order.order_id; }

std::string OwnKey(const future::Position& position) { return position.GetKey(); }

}  // namespace kplib
