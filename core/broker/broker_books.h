#pragma once

// What the local futures broker keeps per account, besides the store records
// it writes, and the trading rules the core's strategy objects share with it.

#include <cassert>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "core/broker/position_math.h"
#include "kplib/commands.h"
#include "kplib/future_records.h"
#include "kplib/md_records.h"

namespace kplib::core {

struct BookOrder {
  future::Order record;
  std::string symbol;  // the record's exchange_id "." instrument_id
  std::int64_t priority = 0;  // arrival order among resting orders
  // Open orders freeze these per lot left.
  double margin_per_lot = 0;
  double commission_per_lot = 0;
  // Option buys freeze the premium per lot left.
  double premium_per_lot = 0;
  // Close orders freeze lots of the position they close: those of the day
  // their offset names, or (where the offset names no day) as many lots as
  // they take oldest first when they fill.
  std::int32_t frozen_his = 0;
  std::int32_t frozen_today = 0;
  std::int32_t frozen_oldest = 0;
  // Placed in a replay and not yet met by a quote: it meets the next one as
  // an arriving order. That is a quote of a later tick than `placed_on`, the
  // one shown when it was placed.
  bool arriving = false;
  std::int64_t placed_on = 0;
  // The last quote it met reached its limit: the next one it meets trades it
  // at that quote's opposite best, not at its own limit.
  bool through = false;
};

struct BookAccount {
  std::string user_key;
  // pre_balance, deposit, withdraw, close_profit and commission are kept
  // here; the rest is recomputed from positions and orders.
  future::Account funds;
  future::Account written;  // as last written (unit 0)
  std::string funds_key;     // the store key of `written`, made at its first write
  // Trading units >= 1 that have a funds record, each with that record's
  // store key, made once.
  std::map<std::int32_t, std::string> units;

  // Gives `unit_id` (>= 1) a funds record; false when it had one.
  bool AddUnit(std::int32_t unit_id) {
    return units.try_emplace(unit_id, user_key + "|" + std::to_string(unit_id) + "|CNY").second;
  }
  std::map<std::pair<std::int32_t, std::string>, future::Position> positions;  // by unit and symbol
  // The lots of each position's long and short blocks, under its key.
  struct PositionLots {
    BlockLots long_lots;
    BlockLots short_lots;
    BlockLots& Of(const future::SubPosition& block) {
      return block.direction == future::Direction::BUY ? long_lots : short_lots;
    }
  };
  std::map<std::pair<std::int32_t, std::string>, PositionLots> lots;
  std::set<std::string> options;  // symbols of the option positions
  std::map<std::string, BookOrder> orders;  // by order id
  std::set<std::string> alive;              // ids of the ALIVE orders
  std::map<std::string, future::Rate> rates;  // by instrument id
  std::int64_t order_count = 0;
  std::int64_t trade_count = 0;
};

// Finishes a command once: error_code 0 with an empty `error`, else the
// refusal code with `error` as its message.
void FinishCommand(UserCommand& command, std::string error = {});

// Only these exchanges tell today's lots from history ones when closing.
inline bool SplitsToday(const std::string& exchange_id) { return exchange_id == "SHFE" || exchange_id == "INE"; }

// Market and IOC orders never rest, whatever else their time condition says.
inline bool NeverRests(const future::Order& order) {
  return order.time_condition == future::OrderTimeCondition::IOC || order.price_type == future::PriceType::ANY;
}

inline bool IsOption(const md::Instrument& quote) { return quote.ins_class == md::ProductClass::OPTION; }

// Why the futures broker refuses every order in `instrument` (a security, an
// index or continuous symbol, an expired contract), as its refusal text;
// empty for a contract it trades.
std::string UntradableReason(const md::Instrument& instrument);

// The contract multiplier, 1 when the instrument gives none.
inline double MultipleOf(const md::Instrument& quote) {
  return std::isfinite(quote.volume_multiple) && quote.volume_multiple > 0 ? quote.volume_multiple : 1.0;
}

}  // namespace kplib::core
