#pragma once

// The products of the local market's built-in catalogue: futures by exchange,
// the options on copper, and a few stocks, with the facts every contract of a
// product shares and the parameters of its price path.

#include <cstdint>
#include <span>

#include "kplib/md_records.h"

namespace kplib::core {

// The trading sessions a product follows.
enum class Hours { kMetal, kPrecious, kEvening, kIndexFuture, kBondFuture, kStock };

struct ProductSpec {
  const char* exchange_id;
  const char* product_id;
  const char* name;  // display name of the product, e.g. "沪铜"
  double price_tick;
  std::int32_t price_decs;
  double volume_multiple;
  double base_price;    // the level the price path wanders around
  double limit_ratio;   // daily price limit as a share of the pre-settlement price
  double margin_ratio;  // margin as a share of a contract's value at the base price
  double commission;    // per lot
  double volatility;    // scale of the price path; 1 is a typical commodity
  double carry;         // price difference per month to delivery, as a share
  std::int32_t daily_volume;   // lots a day in the main contract
  std::int32_t open_interest;  // lots in the main contract
  std::int32_t main_lead;      // months from the trading month to the main contract's delivery
  std::int32_t max_market_order_volume;
  std::int32_t max_limit_order_volume;
  Hours hours;
};

// Options on the contracts of one futures product.
struct OptionSpec {
  const char* product_id;  // of the underlying futures product
  double price_tick;
  std::int32_t price_decs;
  double strike_step;
  std::int32_t strikes_each_side;  // strikes below and above the centre
  md::OptionExerciseType exercise_type;
  double commission;
};

struct StockSpec {
  const char* exchange_id;
  const char* code;
  const char* name;
  double base_price;
  double limit_ratio;
  double volatility;
  std::int32_t daily_volume;  // shares a day
};

// The built-in tables; the views stay valid for the whole run.
std::span<const ProductSpec> FutureProducts();
std::span<const OptionSpec> OptionProducts();
std::span<const StockSpec> Stocks();

// The trading periods ("HH:MM:SS" start and end; night ends past 24:00 are
// written with hours above 24) of a kind of session.
md::TradingTime TradingTimeOf(Hours hours);

}  // namespace kplib::core
