#pragma once

// What the core's strategy objects share: they trade as a client of the core
// would, handing order commands to it and reading the store, for one account.
// An order handed over is executed in the core's next step; its id and
// record exist from then on. Everything on the thread that steps the core.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/zv_api.h"
#include "kplib/commands.h"
#include "kplib/future_records.h"
#include "kplib/md_records.h"

namespace kplib::extension {

// One order of a strategy, from its hand-over to its end.
struct WorkingOrder {
  std::shared_ptr<future::InsertOrder> command;
  bool cancel_sent = false;
  std::int32_t filled_seen = 0;  // lots traded as last looked at

  std::string symbol() const { return command->exchange_id + "." + command->instrument_id; }
};

// The most orders a strategy keeps in flight for one leg of a target, or for
// the hedges in one instrument: whatever lots it is asked for, a step hands
// the core a bounded number of orders, and the rest goes as they end.
inline constexpr std::size_t kMaxOrdersInFlight = 100;

// Lots of one side of a position that a close order may still take.
struct ClosableLots {
  std::int32_t today = 0;
  std::int32_t his = 0;
  std::int32_t frozen_today = 0;  // held by working close orders
  std::int32_t frozen_his = 0;
};

class OrderDesk {
 public:
  OrderDesk(std::shared_ptr<ZvApi> api, std::string account_key);

  // Hands a limit order (good for the day) to the core. `volume` must lie
  // within the instrument's limit per order: see MaxOrderVolume.
  WorkingOrder Place(const std::string& symbol, std::int32_t unit_id, future::Direction direction,
                     future::Offset offset, std::int32_t volume, double price);

  // The most lots one limit order in `symbol` may carry: the instrument's
  // limit per limit order (the broker refuses an order over it), or the
  // largest 32-bit count for an instrument that names none.
  std::int32_t MaxOrderVolume(const std::string& symbol) const;

  // Hands a cancellation over once the order is known and alive and none was
  // sent yet; does nothing otherwise.
  void Cancel(WorkingOrder& order);

  // The order's current record; empty before the core executed the insertion
  // or when the core refused it before giving it an id.
  std::shared_ptr<const future::Order> Record(const WorkingOrder& order) const;

  // True until the order is over: its insertion not executed yet, or its
  // record alive.
  bool Alive(const WorkingOrder& order) const;

  // The insertion's refusal text; empty while it waits or when it succeeded.
  static std::string Refusal(const WorkingOrder& order);

  // True once the core has executed the insertion, accepted or refused.
  static bool Executed(const WorkingOrder& order);

  // The current position of the account in (unit, symbol); empty without one.
  std::shared_ptr<const future::Position> Position(std::int32_t unit_id, const std::string& symbol) const;

  // The current instrument record with its quote; empty when unknown.
  std::shared_ptr<const md::Instrument> Quote(const std::string& symbol) const;

  // The trade stored under `key` (an order's trade link); empty when unknown.
  std::shared_ptr<const future::Trade> Trade(const std::string& key) const;

 private:
  std::shared_ptr<ZvApi> api_;
  std::string account_key_;
};

// Long and short lots of a position (both blocks of a side), net = long - short.
std::int64_t NetLots(const future::Position* position);

// `ticks` whole multiples of `tick` (> 0), as the double nearest to that
// decimal price: 2302 ticks of 0.2 give 460.4, not 460.40000000000003.
double TickPrice(std::int64_t ticks, double tick);

// The lots an order of `direction` closes: the short side for a buy, the long
// side for a sell. All zero without a position.
ClosableLots ClosableFor(const future::Position* position, future::Direction direction);

// Takes from `lots` what the broker freezes for a close of `volume` lots with
// `offset` in an instrument of `exchange_id`: on SHFE and INE CLOSE takes
// history lots and CLOSETODAY today's, elsewhere CLOSE takes history lots
// first, then today's. An OPEN takes nothing.
void TakeClose(const std::string& exchange_id, future::Offset offset, std::int32_t volume, ClosableLots& lots);

// The lots of `lots` that a close with `offset` (not OPEN) in an instrument of
// `exchange_id` may take, by the same rule as TakeClose.
std::int64_t ClosableWith(const std::string& exchange_id, future::Offset offset, const ClosableLots& lots);

// Takes from `lots` (closable in `symbol` by `direction`) what `order` will
// freeze once the core executes it: the record does not show it before.
void TakeHanded(const WorkingOrder& order, const std::string& symbol, future::Direction direction,
                ClosableLots& lots);

}  // namespace kplib::extension
