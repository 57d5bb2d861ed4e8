/*
 * Turns a strategy's intentions into command objects sent through the API, and answers later
 * questions by polling. The working order and the API share one insert command, so its status,
 * error and order id become readable there, and the id then leads to the order record in the node
 * store. The free functions keep a budget of closable lots: ClosableFor fills it from a position,
 * TakeHanded deducts orders not yet executed, and ClosableWith reads what is left for a given
 * offset.
 */
#include "core/extension/order_desk.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/broker/broker_books.h"
#include "kplib/node_db.h"
#include "kplib/symbol.h"

namespace kplib::extension {
namespace {

// Command status after execution; order id and error code are read only once it is reached.
constexpr std::int32_t kFinished = 2;

// Frozen lots are included here; ClosableFor subtracts them separately.
std::int32_t Held(const future::SubPosition& block) { return block.volume_today + block.volume_his; }

}  // namespace

OrderDesk::OrderDesk(std::shared_ptr<ZvApi> api, std::string account_key)
    : api_(std::move(api)), account_key_(std::move(account_key)) {}

WorkingOrder OrderDesk::Place(const std::string& symbol, std::int32_t unit_id, future::Direction direction,
                              future::Offset offset, std::int32_t volume, double price) {
  auto command = std::make_shared<future::InsertOrder>();
  SymbolParts parts = SplitSymbol(symbol);
  command->user_key = account_key_;
  command->exchange_id = std::move(parts.exchange_id);
  command->instrument_id = std::move(parts.instrument_id);
  command->direction = direction;
  command->offset = offset;
  command->volume = volume;
  command->price_type = future::PriceType::LIMIT;
  command->limit_price = price;
  command->volume_condition = future::OrderVolumeCondition::ANY;
  command->time_condition = future::OrderTimeCondition::GFD;
  command->unit_id = unit_id;
  // Passes a copy of the pointer, not a move: the returned WorkingOrder must keep the same object
  // to see its outcome.
  api_->SendRequest(command);
  return WorkingOrder{std::move(command)};
}

std::int32_t OrderDesk::MaxOrderVolume(const std::string& symbol) const {
  const std::shared_ptr<const md::Instrument> instrument = Quote(symbol);
  // 0: the instrument names no limit; an order still counts its lots in 32 bits.
  if (instrument && instrument->max_limit_order_volume > 0) return instrument->max_limit_order_volume;
  return std::numeric_limits<std::int32_t>::max();
}

void OrderDesk::Cancel(WorkingOrder& order) {
  if (order.cancel_sent) return;
  const std::shared_ptr<const future::Order> record = Record(order);
  // An order still waiting for execution has no record, so this returns with cancel_sent still
  // false and a later call can try again.
  if (!record || record->status != future::OrderStatus::ALIVE) return;
  auto command = std::make_shared<future::CancelOrder>();
  command->user_key = account_key_;
  command->order_id = record->order_id;
  api_->SendRequest(std::move(command));
  order.cancel_sent = true;
}

std::shared_ptr<const future::Order> OrderDesk::Record(const WorkingOrder& order) const {
  // Without an id the key below would name no order.
  if (order.command->status != kFinished || order.command->order_id.empty()) return nullptr;
  const NodePtr<future::Order> node =
      api_->GetNodeDb()->Find<future::Order>(account_key_ + "|" + order.command->order_id);
  return node ? node->latest : nullptr;
}

bool OrderDesk::Alive(const WorkingOrder& order) const {
  // A waiting order has no record yet, so it must count as alive here or callers would take it for
  // ended.
  if (order.command->status != kFinished) return true;
  const std::shared_ptr<const future::Order> record = Record(order);
  return record && record->status == future::OrderStatus::ALIVE;
}

std::string OrderDesk::Refusal(const WorkingOrder& order) {
  const future::InsertOrder& command = *order.command;
  return command.status == kFinished && command.error_code != 0 ? command.error_msg : std::string();
}

bool OrderDesk::Executed(const WorkingOrder& order) { return order.command->status == kFinished; }

std::shared_ptr<const future::Position> OrderDesk::Position(std::int32_t unit_id, const std::string& symbol) const {
  const NodePtr<future::Position> node =
      api_->GetNodeDb()->Find<future::Position>(account_key_ + "|" + std::to_string(unit_id) + "|" + symbol);
  return node ? node->latest : nullptr;
}

std::shared_ptr<const md::Instrument> OrderDesk::Quote(const std::string& symbol) const {
  const NodePtr<md::Instrument> node = api_->GetNodeDb()->Find<md::Instrument>(symbol);
  return node ? node->latest : nullptr;
}

std::shared_ptr<const future::Trade> OrderDesk::Trade(const std::string& key) const {
  const NodePtr<future::Trade> node = api_->GetNodeDb()->Find<future::Trade>(key);
  return node ? node->latest : nullptr;
}

std::int64_t NetLots(const future::Position* position) {
  if (!position) return 0;
  // The first operand is widened so that the sums and differences across blocks run in 64 bits.
  return std::int64_t{Held(position->long_a)} + Held(position->long_b) - Held(position->short_a) -
         Held(position->short_b);
}

double TickPrice(std::int64_t ticks, double tick) {
  // The tick's decimal places: its multiples are counted in those units,
  // which a double holds exactly, and divided once.
  double scale = 1.0;
  // Finds the smallest power of ten that makes the tick whole: 0.25 fails at 1 and 10 and stops at
  // 100. The tolerance absorbs binary rounding error, and the cap ends the loop for a tick with no
  // short decimal form.
  for (int places = 0; places < 10 && std::fabs(tick * scale - std::round(tick * scale)) > 1e-6; ++places) {
    scale *= 10.0;
  }
  // With tick 0.25, 4001 ticks give 4001 * 25 / 100 = 1000.25; the division is the only step that
  // rounds while the product stays below 2^53.
  return static_cast<double>(ticks) * std::round(tick * scale) / scale;
}

ClosableLots ClosableFor(const future::Position* position, future::Direction direction) {
  ClosableLots lots;
  if (!position) return lots;
  const bool buy = direction == future::Direction::BUY;
  // Both blocks of the side are summed, since a close order is not tied to one of them.
  for (const future::SubPosition* block : {buy ? &position->short_a : &position->long_a,
                                           buy ? &position->short_b : &position->long_b}) {
    // With 5 lots held today and 2 of them frozen, 3 remain closable.
    lots.today += block->volume_today - block->volume_frozen_today;
    lots.his += block->volume_his - block->volume_frozen_his;
    lots.frozen_today += block->volume_frozen_today;
    lots.frozen_his += block->volume_frozen_his;
  }
  return lots;
}

// Nothing stops a count from going below zero when volume exceeds what is left, so compare with
// ClosableWith first if that matters.
void TakeClose(const std::string& exchange_id, future::Offset offset, std::int32_t volume, ClosableLots& lots) {
  if (offset == future::Offset::OPEN) return;
  if (offset == future::Offset::CLOSETODAY) {
    lots.today -= volume;
  } else if (offset == future::Offset::CLOSEYESTERDAY || core::SplitsToday(exchange_id)) {
    lots.his -= volume;
  } else {
    // With 3 history and 5 today lots, a close of 4 takes 3 from history and 1 from today. A
    // history count already below zero contributes nothing; volume must not be negative, as
    // std::clamp needs ordered bounds.
    const std::int32_t from_his = std::clamp(lots.his, 0, volume);
    lots.his -= from_his;
    lots.today -= volume - from_his;
  }
}

std::int64_t ClosableWith(const std::string& exchange_id, future::Offset offset, const ClosableLots& lots) {
  if (offset == future::Offset::CLOSETODAY) return lots.today;
  if (offset == future::Offset::CLOSEYESTERDAY || core::SplitsToday(exchange_id)) return lots.his;
  return std::int64_t{lots.his} + lots.today;
}

void TakeHanded(const WorkingOrder& order, const std::string& symbol, future::Direction direction,
                ClosableLots& lots) {
  const future::InsertOrder& command = *order.command;
  // An executed order is skipped because the position's frozen counts account for it, and
  // deducting it again would count it twice.
  if (OrderDesk::Executed(order) || command.direction != direction || order.symbol() != symbol) return;
  TakeClose(command.exchange_id, command.offset, command.volume, lots);
}

}  // namespace kplib::extension
