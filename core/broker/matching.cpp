#include "core/broker/matching.h"

#include <algorithm>

namespace kplib::core {
namespace {

// Prices are tick multiples held as doubles; a hair of slack keeps an exact
// touch a touch.
bool Reaches(bool buy, double limit_price, double opposite_price) {
  const double slack = 1e-9 * std::max(1.0, std::fabs(limit_price));
  if (buy) return opposite_price <= limit_price + slack;
  return opposite_price >= limit_price - slack;
}

BookLevel Opposite(const md::Instrument& quote, bool buy) {
  if (buy) return {quote.ask_price1, quote.ask_volume1};
  return {quote.bid_price1, quote.bid_volume1};
}

// What an order of either kind trades now; `whole` asks for all of
// `volume_left` or nothing.
Fill Plan(bool buy, bool market, double limit_price, std::int32_t volume_left, bool whole, const BookLevel& opposite,
          bool through) {
  if (!std::isfinite(opposite.price)) return {};
  if (!market && !Reaches(buy, limit_price, opposite.price)) return {};
  Fill fill;
  fill.reached = true;
  if (opposite.volume <= 0 || volume_left <= 0 || (whole && opposite.volume < volume_left)) return fill;
  fill.volume = static_cast<std::int32_t>(std::min<std::int64_t>(volume_left, opposite.volume));
  fill.price = (through || market) ? opposite.price : limit_price;
  return fill;
}

}  // namespace

BookLevel OppositeLevel(const md::Instrument& quote, future::Direction direction) {
  return Opposite(quote, direction == future::Direction::BUY);
}

Fill PlanFill(const future::Order& order, const BookLevel& opposite, bool through) {
  return Plan(order.direction == future::Direction::BUY, order.price_type == future::PriceType::ANY,
              order.limit_price, order.volume_left, order.volume_condition == future::OrderVolumeCondition::ALL,
              opposite, through);
}

Fill PlanFill(const security::Order& order, const BookLevel& opposite, bool through) {
  return Plan(order.direction == security::Direction::BUY, order.price_type == security::PriceType::ANY,
              order.limit_price, order.volume_left, false, opposite, through);
}

bool OnTick(double price, double tick) {
  if (!(tick > 0)) return true;
  const double steps = price / tick;
  return std::fabs(steps - std::round(steps)) < 1e-6;
}

BookLevel TakenVolume::Level(const std::string& symbol, const std::shared_ptr<const md::Instrument>& quote,
                             bool buy) {
  BookLevel level = Opposite(*quote, buy);
  Taken& taken = taken_[symbol];
  // A new record is a new quote, whose book nobody has taken from yet.
  if (taken.quote != quote) taken = {quote, 0, 0};
  level.volume -= buy ? taken.ask : taken.bid;
  return level;
}

void TakenVolume::Took(const std::string& symbol, bool buy, std::int64_t volume) {
  Taken& taken = taken_[symbol];
  (buy ? taken.ask : taken.bid) += volume;
}

}  // namespace kplib::core
