#include "core/broker/matching.h"

#include <algorithm>

namespace kplib::core {
namespace {

// Prices are tick multiples held as doubles; a hair of slack keeps an exact
// touch a touch.
bool Reaches(const future::Order& order, double opposite_price) {
  const double slack = 1e-9 * std::max(1.0, std::fabs(order.limit_price));
  if (order.direction == future::Direction::BUY) return opposite_price <= order.limit_price + slack;
  return opposite_price >= order.limit_price - slack;
}

}  // namespace

BookLevel OppositeLevel(const md::Instrument& quote, future::Direction direction) {
  if (direction == future::Direction::BUY) return {quote.ask_price1, quote.ask_volume1};
  return {quote.bid_price1, quote.bid_volume1};
}

Fill PlanFill(const future::Order& order, const BookLevel& opposite, bool arriving) {
  if (!std::isfinite(opposite.price) || opposite.volume <= 0 || order.volume_left <= 0) return {};
  const bool market = order.price_type == future::PriceType::ANY;
  if (!market && !Reaches(order, opposite.price)) return {};
  if (order.volume_condition == future::OrderVolumeCondition::ALL && opposite.volume < order.volume_left) return {};
  const auto volume = static_cast<std::int32_t>(std::min<std::int64_t>(order.volume_left, opposite.volume));
  return {volume, (arriving || market) ? opposite.price : order.limit_price};
}

}  // namespace kplib::core
