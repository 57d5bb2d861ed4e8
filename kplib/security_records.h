#pragma once

// Securities trading records shared with the core; same layout rules as the
// futures records.

#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>

#include "kplib/content_node.h"
#include "kplib/md_records.h"

namespace kplib::security {

enum class Direction : std::int32_t { BUY = 0, SELL = 1 };

enum class PriceType : std::int32_t { LIMIT = 0, ANY = 1 };

enum class OrderStatus : std::int32_t { ALIVE = 0, FINISHED = 1 };

struct Trade;

// A securities order; store key = user_key "|" order_id. A default order has
// direction and price type 2, neither a valid code.
struct Order {
  std::string user_key;
  std::string core_text_1;
  std::string user_id;
  std::string exchange_id;
  std::string instrument_id;
  std::string order_id;
  Direction direction = static_cast<Direction>(2);
  std::int32_t volume_orign = 0;
  PriceType price_type = static_cast<PriceType>(2);
  double limit_price = 0.0;
  std::string core_text_2;
  std::int64_t insert_date_time = 0;
  OrderStatus status = OrderStatus::ALIVE;
  std::int32_t volume_left = 0;
  std::string status_msg;
  std::array<std::int32_t, 5> core_slots{};
  std::int32_t unit_id = 0;
  NodePointer<md::Instrument> core_link_1;
  std::set<NodePointer<Trade>> trade_links;
};

// A securities trade.
struct Trade {
  std::string user_key;
  std::string core_text_1;
  std::string user_id;
  std::string trade_id;
  std::string exchange_id;
  std::string instrument_id;
  std::string order_id;
  std::string exchange_trade_id;
  Direction direction = Direction::BUY;
  std::int32_t volume = 0;
  double price = 0.0;
  double fee = 0.0;
  std::int64_t trade_date_time = 0;
  std::array<std::int32_t, 13> core_slots{};
  std::int32_t unit_id = 0;
  std::string core_text_2;
};

// A securities position; store key = user_key "|" exchange_id "." instrument_id.
struct Position {
  std::string user_key;
  std::string core_text_1;
  std::string user_id;
  std::string exchange_id;
  std::string instrument_id;
  std::string create_date;
  std::int32_t volume_his = 0;
  std::int32_t volume = 0;
  double last_price = NAN;
  std::int32_t buy_volume_today = 0;
  double buy_balance_today = 0.0;
  double buy_fee_today = 0.0;
  std::int32_t sell_volume_today = 0;
  double sell_balance_today = 0.0;
  double sell_fee_today = 0.0;
  std::int32_t shared_volume_today = 0;
  double devidend_balance_today = 0.0;
  std::int32_t buy_volume_his = 0;
  double buy_balance_his = 0.0;
  double buy_fee_his = 0.0;
  std::int32_t sell_volume_his = 0;
  double sell_balance_his = 0.0;
  double sell_fee_his = 0.0;
  double cost_his = 0.0;
  double cost = 0.0;
  double market_value_his = 0.0;
  double market_value = 0.0;
  double float_profit_today = 0.0;
  double real_profit_today = 0.0;
  double profit_today = 0.0;
  double profit_rate_today = 0.0;
  double hold_profit = 0.0;
  double real_profit_total = 0.0;
  double real_profit_total_his = 0.0;
  double profit_total = 0.0;
  double profit_rate_total = 0.0;
  std::int32_t unit_id = 0;
  std::string core_text_2;
};

// Securities funds; store key = the account key "|CNY". The leading span is
// the core's: it keeps the owning account key in core_text_1.
struct Account {
  std::string core_text_1;
  std::string core_text_2;
  std::string user_id;
  std::string currency;
  double available = 0.0;
  double available_his = 0.0;
  double buy_frozen_balance = 0.0;
  double buy_frozen_fee = 0.0;
  double buy_balance_today = 0.0;
  double buy_fee_today = 0.0;
  double sell_balance_today = 0.0;
  double sell_fee_today = 0.0;
  double deposit = 0.0;
  double withdraw = 0.0;
  double drawable = 0.0;
  double market_value = 0.0;
  double asset = 0.0;
  double asset_his = 0.0;
  double dividend_balance_today = 0.0;
  double cost = 0.0;
  double hold_profit = 0.0;
  double float_profit_today = 0.0;
  double real_profit_today = 0.0;
  double profit_today = 0.0;
  double profit_rate_today = 0.0;
  std::string core_text_3;
};

// Login state of a securities account: the same leading group and flags as
// the futures login state.
struct LoginContent {
  std::array<std::uint8_t, 100> core_head{};
  bool ready_flag_1 = false;
  bool ready_flag_2 = false;
  std::string core_text_1;
};

// Core-owned securities records.
struct Bank {
  std::string bank_id;
  std::string bank_name;
};

struct TransferLog {
  std::string user_key;
  double amount = 0.0;
  std::int64_t datetime = 0;
};

struct Notice {
  std::int64_t core_num_1 = 0;
  std::int64_t core_num_2 = 0;
  std::string content;
};

}  // namespace kplib::security
