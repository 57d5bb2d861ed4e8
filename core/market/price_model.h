#pragma once

// The parameters of one instrument's price path: what the catalogue knows
// about an instrument beyond its record, and all that the generator reads.

#include <cstdint>
#include <string>

#include "kplib/md_records.h"

namespace kplib::core {

enum class PathKind {
  kOwn,         // its own path around `base_price`
  kOption,      // valued from the underlying's path
  kFollowMain,  // the path of the product's main contract of the day
};

struct PriceModel {
  PathKind kind = PathKind::kOwn;
  // The model's place in its catalogue (0 .. size - 1), so per-model state
  // can sit in a flat table; -1 outside a catalogue. Next to `kind`: a tick
  // reads both.
  std::int32_t index = -1;
  std::uint64_t product_seed = 0;  // shared by a product's contracts, so they move together
  std::uint64_t symbol_seed = 0;   // the instrument's own noise: its moves, swings and book
  bool own_moves = true;           // false: the product's path alone (an index)
  double base_price = 0.0;
  double volatility = 1.0;
  double carry = 0.0;               // log-price difference per month to delivery
  std::int64_t delivery_time = 0;   // ns; 0 when there is no delivery
  double limit_ratio = 0.1;         // of the pre-settlement price
  // Stocks: the pre-settlement is the close before, live too, and the
  // limits are rounded to the nearest tick (halves up), not inward.
  bool settles_at_close = false;
  double limit_base_ratio = 0.0;    // options: the limit is this share of the underlying's pre-settlement
  double wiggle = 0.0005;           // usual two-minute swing, as a share of the price
  double price_tick = 1.0;
  std::int32_t price_decs = 0;
  double volume_multiple = 1.0;
  std::int32_t lot = 1;             // book volumes come in multiples of it
  double daily_volume = 0.0;        // at full activity
  double open_interest = 0.0;       // at full activity
  double oi_per_volume = 0.0;       // open interest added per lot traded
  std::int32_t delivery_month = -1; // year * 12 + month - 1; -1: activity does not depend on it
  std::int32_t main_lead = 0;       // months to delivery of the most active contract
  // Options only.
  const PriceModel* underlying = nullptr;  // owned by the catalogue
  double strike_price = 0.0;
  md::OptionClass option_class = md::OptionClass::CALL;
  std::int64_t expire_time = 0;
  // kFollowMain only: the product followed, e.g. "SHFE.cu".
  std::string product_key;
};

}  // namespace kplib::core
