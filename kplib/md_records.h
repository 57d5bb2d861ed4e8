#pragma once

// Market-data records shared with the core. Members keep the core's order and
// width; members named core_* are written by the core only and carried as they
// are. Times are signed nanoseconds since the Unix epoch (UTC).

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kplib/content_node.h"

namespace kplib::md {

enum class ProductClass : std::int32_t {
  CONT = 1,
  FUTURE = 2,
  OPTION = 4,
  COMBINE = 8,
  INDEX = 16,
  SPOT = 32,
  STOCK = 64,
  BOND = 128,
  FUND = 256,
};

enum class OptionClass : std::int32_t { CALL = 1, PUT = 2 };

enum class OptionExerciseType : std::int32_t { A = 1, E = 2 };

// A trading period is a list of texts whose first two are its start and end.
using TradingPeriod = std::vector<std::string>;

struct TradingTime {
  std::vector<TradingPeriod> day;
  std::vector<TradingPeriod> night;  // non-empty: the instrument trades at night
};

struct Product;  // the core's; the target of an instrument's core links

// One instrument and its live quote; store key = `symbol`.
struct Instrument {
  std::string exchange_id;
  ProductClass ins_class{};
  TradingTime trading_time;
  std::string symbol;  // exchange_id "." instrument_id
  std::string instrument_id;
  std::string instrument_name;
  std::string trading_code;
  double price_tick = 0.0;
  std::int32_t price_decs = 0;
  bool expired = false;
  std::map<std::string, NodePointer<Instrument>> linked_instruments;
  NodePointer<Instrument> underlying_symbol;  // key = the underlying's symbol
  double volume_multiple = 0.0;
  double core_num_1 = 0.0;
  std::int32_t max_market_order_volume = 0;
  std::int32_t max_limit_order_volume = 0;
  std::int64_t expire_datetime = 0;
  std::int64_t last_exercise_datetime = 0;
  std::string exercise_date;  // "YYYYMM..." for options
  OptionClass option_class{};
  double strike_price = 0.0;
  OptionExerciseType exercise_type{};
  std::int32_t delivery_year = 0;
  std::int32_t delivery_month = 0;
  std::string product_id;
  std::string core_text_1;
  double margin = 0.0;
  double commission = 0.0;
  bool core_flag_1 = false;
  NodePointer<Product> core_link_1;
  NodePointer<Product> core_link_2;
  std::int64_t datetime = 0;
  std::string quote_text;  // non-empty once a quote has been delivered
  // Levels 6 to 10 are the core's; the system reads levels 1 to 5 only.
  double ask_price1 = NAN, ask_price2 = NAN, ask_price3 = NAN, ask_price4 = NAN, ask_price5 = NAN;
  double ask_price6 = NAN, ask_price7 = NAN, ask_price8 = NAN, ask_price9 = NAN, ask_price10 = NAN;
  std::int32_t ask_volume1 = 0, ask_volume2 = 0, ask_volume3 = 0, ask_volume4 = 0, ask_volume5 = 0;
  std::int32_t ask_volume6 = 0, ask_volume7 = 0, ask_volume8 = 0, ask_volume9 = 0, ask_volume10 = 0;
  double bid_price1 = NAN, bid_price2 = NAN, bid_price3 = NAN, bid_price4 = NAN, bid_price5 = NAN;
  double bid_price6 = NAN, bid_price7 = NAN, bid_price8 = NAN, bid_price9 = NAN, bid_price10 = NAN;
  std::int32_t bid_volume1 = 0, bid_volume2 = 0, bid_volume3 = 0, bid_volume4 = 0, bid_volume5 = 0;
  std::int32_t bid_volume6 = 0, bid_volume7 = 0, bid_volume8 = 0, bid_volume9 = 0, bid_volume10 = 0;
  double last_price = NAN;
  double highest = NAN;
  double lowest = NAN;
  double amount = NAN;
  std::int32_t volume = 0;
  std::int32_t open_interest = 0;
  std::int32_t pre_open_interest = 0;
  double pre_close = NAN;
  double open = NAN;
  double close = NAN;
  double upper_limit = NAN;
  double lower_limit = NAN;
  double average = NAN;
  double pre_settlement = NAN;
  double settlement = NAN;
  double core_num_2 = 0.0;
  bool core_flag_2 = false;
  std::int32_t core_int_1 = 0;
  std::string core_text_2;
  std::map<std::string, double> core_values_1;
  std::map<std::string, double> core_values_2;
  double core_num_3 = 0.0;
  double core_num_4 = 0.0;
};

// One tick of a tick series.
struct TickData {
  std::int64_t datetime = 0;
  std::int32_t trading_day = 0;
  double last_price = NAN;
  double average = NAN;
  double highest = NAN;
  double lowest = NAN;
  // Level pairs, bid first within a level.
  double bid_price1 = NAN, ask_price1 = NAN;
  double bid_price2 = NAN, ask_price2 = NAN;
  double bid_price3 = NAN, ask_price3 = NAN;
  double bid_price4 = NAN, ask_price4 = NAN;
  double bid_price5 = NAN, ask_price5 = NAN;
  std::int64_t core_slots[10] = {};
  std::int32_t bid_volume1 = 0, ask_volume1 = 0;
  std::int32_t bid_volume2 = 0, ask_volume2 = 0;
  std::int32_t bid_volume3 = 0, ask_volume3 = 0;
  std::int32_t bid_volume4 = 0, ask_volume4 = 0;
  std::int32_t bid_volume5 = 0, ask_volume5 = 0;
  std::int64_t volume = 0;
  std::int64_t open_interest = 0;
  double amount = NAN;
};

// One K-line bar.
struct KlineData {
  std::int64_t datetime = 0;  // start of the bar
  double open = NAN;
  double high = NAN;
  double low = NAN;
  double close = NAN;
  std::int64_t volume = 0;
  std::int32_t open_oi = 0;
  std::int32_t close_oi = 0;
};

// The market-data session; store key "md_session". status 1 = ready.
struct Session {
  std::int32_t status = 0;
  std::string core_text_1;
};

// Core-owned market-data records: the store has tables for them, the system
// never reads them.
struct Exchange {
  std::string exchange_id;
};

struct Product {
  std::string product_id;
  std::string exchange_id;
};

struct ChartContent {
  std::string chart_id;
  std::vector<std::string> symbols;
  std::int64_t duration = 0;
  std::int32_t view_width = 0;
};

}  // namespace kplib::md
