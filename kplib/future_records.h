#pragma once

// Futures trading records shared with the core. Members keep the core's order
// and width; core_* members are the core's. Records owned by an account begin
// with `user_key`, the account key.

#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kplib/content_node.h"
#include "kplib/md_records.h"

namespace kplib::future {

enum class Direction : std::int32_t { BUY = 0, SELL = 1, INVALID = 2 };

enum class Offset : std::int32_t {
  OPEN = 0,
  CLOSE = 1,
  CLOSETODAY = 2,
  CLOSEYESTERDAY = 3,
  OPENANDCLOSE = 4,
  CLOSEANDOPEN = 5,
  INVALID = 6,
};

enum class PriceType : std::int32_t { LIMIT = 0, ANY = 1, BEST = 2, FIVELEVEL = 3, INVALID = 4 };

enum class OrderVolumeCondition : std::int32_t { ANY = 0, MIN = 1, ALL = 2, INVALID = 3 };

// There is no code 0.
enum class OrderTimeCondition : std::int32_t {
  IOC = 1,
  GFS = 2,
  GFD = 3,
  GTD = 4,
  GTC = 5,
  GFA = 6,
  INVALID = 7,
};

enum class OrderStatus : std::int32_t { ALIVE = 0, FINISHED = 1 };

struct Trade;

// A futures order; store key = user_key "|" order_id.
struct Order {
  std::string user_key;
  std::string investor_id;
  std::string user_id;
  std::string exchange_id;
  std::string instrument_id;
  std::string order_id;
  bool core_flag_1 = false;
  std::int32_t core_int_1 = 1;
  std::int32_t core_int_2 = 6;
  Direction direction = Direction::INVALID;
  Offset offset = Offset::INVALID;
  PriceType price_type = PriceType::INVALID;
  double core_num_1 = 0.0;
  double limit_price = 0.0;
  std::int32_t volume_orign = 0;
  std::int32_t volume_left = 0;
  OrderVolumeCondition volume_condition = OrderVolumeCondition::INVALID;
  std::int32_t core_int_3 = 0;
  OrderTimeCondition time_condition = OrderTimeCondition::INVALID;
  OrderStatus status = OrderStatus::ALIVE;
  std::string exchange_order_id;  // empty until the exchange accepted the order
  std::int64_t insert_date_time = 0;
  std::int64_t core_num_2 = 0;
  std::string last_msg;
  std::int32_t core_int_4 = 0;
  std::string core_text_1;
  NodePointer<md::Instrument> instrument_link;
  std::string core_text_2;
  std::string core_text_3;
  std::string core_text_4;
  std::int32_t core_int_5 = 0;
  std::int32_t core_int_6 = 0;
  std::int32_t unit_id = 0;  // trading unit, 0 = none
  std::int32_t core_int_7 = 0;
  NodePointer<Order> core_order_link;
  std::set<NodePointer<Order>> core_order_links;
  NodePointer<md::Product> core_link_1;
  std::set<NodePointer<Trade>> trade_links;
  double core_num_3 = NAN;
  double core_num_4 = 0.0;
  double core_num_5 = 0.0;
  double core_num_6 = 0.0;
};

// A futures trade.
struct Trade {
  std::string user_key;
  std::string core_text_1;
  std::string user_id;
  std::string exchange_trade_id;  // also shown as the Python trade_id
  std::string exchange_id;
  std::string instrument_id;
  std::string order_id_2;
  std::string order_id;
  Direction direction = Direction::INVALID;
  Offset offset = Offset::INVALID;
  std::int32_t core_int_1 = 0;
  std::int32_t volume = 0;
  double price = 0.0;
  std::int64_t trade_date_time = 0;
  NodePointer<md::Instrument> instrument_link;
  double commission = 0.0;
  std::string core_text_2;
  std::string core_text_3;
  NodePointer<Order> order_link;
  std::int32_t seqno = 0;
  std::int32_t unit_id = 0;
  std::string core_text_4;
};

// One block of a position. Holds no text and no link.
struct SubPosition {
  Direction direction = Direction::BUY;
  std::int32_t kind = 0;  // 0 or 2
  std::int32_t volume_yd = 0;
  std::int32_t volume_today = 0;
  std::int32_t volume_his = 0;
  std::int32_t core_volume_1 = 0;
  std::int32_t volume_frozen_today = 0;
  std::int32_t volume_frozen_his = 0;
  double open_price = 0.0;
  double float_profit = 0.0;
  double position_price = 0.0;
  double position_profit = 0.0;
  double close_profit = 0.0;
  double margin = 0.0;
  double market_value = 0.0;
  double core_amount_1 = 0.0;
  double core_amount_2 = 0.0;
  double core_num_1 = 0.0;
  double open_cost = 0.0;
  double core_num_2 = 0.0;
  double position_cost = 0.0;
  std::array<std::int64_t, 12> core_slots{};
};

// A futures position; store key = GetKey().
struct Position {
  std::string user_key;
  std::string investor_id;
  std::string exchange_id;
  std::string instrument_id;
  double last_price = NAN;
  SubPosition long_a{Direction::BUY, 0};
  SubPosition long_b{Direction::BUY, 2};
  SubPosition short_a{Direction::SELL, 0};
  SubPosition short_b{Direction::SELL, 2};
  NodePointer<md::Instrument> instrument_link;  // key = the symbol
  std::int32_t unit_id = 0;

  // exchange_id "." instrument_id
  std::string symbol() const;
  // user_key "|" unit_id "|" symbol(); the store key and the Python _key.
  std::string GetKey() const;
};

// Futures funds; store key = user_key "|" unit_id "|CNY".
struct Account {
  std::string user_key;
  std::string user_id;  // shown to Python as investor_id
  std::string currency;
  double pre_balance = 0.0;
  double deposit = 0.0;
  double withdraw = 0.0;
  double close_profit = 0.0;
  double commission = 0.0;
  double premium = 0.0;
  double position_profit = 0.0;
  double float_profit = 0.0;
  double client_equity = 0.0;
  double balance = 0.0;
  double margin = 0.0;
  double frozen_margin = 0.0;
  double frozen_commission = 0.0;
  double frozen_premium = 0.0;
  double available = 0.0;
  double risk_ratio = 0.0;
  double core_num_1 = 0.0;
  double market_value = 0.0;  // option market value
  std::array<double, 21> core_slots{};
  std::int32_t unit_id = 0;
};

// A notice from the trade server.
struct Notice {
  std::int64_t core_num_1 = 0;
  std::int64_t core_num_2 = 0;
  std::string content;  // the text shown to the user
  std::string core_text_1;  // the user key of the account it concerns; empty: every account
};

// Margin and commission rates of one instrument for one account; store key =
// user_key "|" instrument_id. Each entry is a pair (first, second).
struct Rate {
  std::vector<std::pair<double, double>> margin_rates;
  std::vector<std::pair<double, double>> commission_rates;
};

// Login state of one account; store key = the account key. Logged in when
// both flags are set in the node's snapshot.
struct LoginContent {
  std::array<std::uint8_t, 100> core_head{};
  bool ready_flag_1 = false;
  bool ready_flag_2 = false;
  std::string core_text_1;
};

// One entry of the account history: type 3 a trade, 8 a funds snapshot;
// `data` is one JSON object.
struct AccountHisRecord {
  std::int64_t core_num_1 = 0;
  std::int32_t type = 0;
  std::string data;
};

// Core-owned trading records: tables exist, the system never reads them.
struct Bank {
  std::string bank_id;
  std::string bank_name;
};

struct TransferLog {
  std::string user_key;
  double amount = 0.0;
  std::int64_t datetime = 0;
};

struct BankBalance {
  std::string bank_id;
  double fetch_amount = 0.0;
};

struct ExecOrder {
  std::string user_key;
  std::string exec_order_id;
};

struct OptionSelfClose {
  std::string user_key;
  std::string self_close_id;
};

struct Quote {
  std::string user_key;
  std::string quote_id;
};

}  // namespace kplib::future
