#pragma once

// Commands handed to the core. A command is created as a shared object of its
// concrete class, filled, and handed to the core, which finishes it once
// (status 2) inside a call made to it and writes error_code, error_msg and,
// for insertions, order_id. Members keep the core's order and width; core_*
// members stay at their presets.

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "kplib/future_records.h"
#include "kplib/md_records.h"
#include "kplib/security_records.h"

namespace kplib {

class UserCommand {
 public:
  // The command's JSON text; empty for the base parts. Only the core calls it.
  virtual std::string ToJson() { return {}; }

  std::int32_t type = 0;
  std::int32_t aux = 0;
  std::int32_t timeout = 10000;
  std::int32_t status = 0;  // 2 = finished
  std::int32_t error_code = 0;  // 0 = success
  std::string error_msg;

 protected:
  // Commands are made only as shared objects of their concrete class, whose
  // control block destroys the concrete object: no virtual destructor.
  UserCommand() = default;
  ~UserCommand() = default;
  UserCommand(const UserCommand&) = default;
  UserCommand& operator=(const UserCommand&) = default;
};

namespace md {
class SubscribeObjectInfo;
class SubscribeOptionsByUnderlyingSymbol;
class SubscribeQuote;
class SubscribeChartLatest;
}  // namespace md
namespace future {
class ReqLogin;
class InsertOrder;
class CancelOrder;
class ConfirmSettlementInfo;
class TransferMoney;
class QueryMarginRate;
class SetMarginRate;
class SetCommissionRate;
}  // namespace future
namespace security {
class ReqLogin;
class InsertOrder;
class CancelOrder;
}  // namespace security

// One JSON object: the family's base part followed by the command's own
// members, written by the core's field definitions.
std::string CommandToJson(md::SubscribeObjectInfo& command);
std::string CommandToJson(md::SubscribeOptionsByUnderlyingSymbol& command);
std::string CommandToJson(md::SubscribeQuote& command);
std::string CommandToJson(md::SubscribeChartLatest& command);
std::string CommandToJson(future::ReqLogin& command);
std::string CommandToJson(future::InsertOrder& command);
std::string CommandToJson(future::CancelOrder& command);
std::string CommandToJson(future::ConfirmSettlementInfo& command);
std::string CommandToJson(future::TransferMoney& command);
std::string CommandToJson(future::QueryMarginRate& command);
std::string CommandToJson(future::SetMarginRate& command);
std::string CommandToJson(future::SetCommissionRate& command);
std::string CommandToJson(security::ReqLogin& command);
std::string CommandToJson(security::InsertOrder& command);
std::string CommandToJson(security::CancelOrder& command);

// Market-data commands: the header only, then their own members.
template <class C, std::int32_t Code>
class CommandT : public UserCommand {
 public:
  static constexpr std::int32_t kCode = Code;
  CommandT() { type = Code; }
  std::string ToJson() override { return CommandToJson(static_cast<C&>(*this)); }
};

namespace future {

class FutureCommand : public UserCommand {
 public:
  std::string user_key;  // the sending account's key
};

template <class C, std::int32_t Code>
class FutureCommandT : public FutureCommand {
 public:
  static constexpr std::int32_t kCode = Code;
  FutureCommandT() { type = Code; }
  std::string ToJson() override { return CommandToJson(static_cast<C&>(*this)); }
};

class ReqLogin final : public FutureCommandT<ReqLogin, 1> {
 public:
  std::int32_t backend = 0;
  std::string user_name;
  std::string password;
  std::string core_text_1;
  bool core_flag_1 = false;
  std::string core_text_2;
  std::string core_text_3;
  double core_num_1 = 0.0;
  std::string counter_broker_id;
  std::vector<std::string> front_addresses;
  std::string product_info;
  std::string app_id;
  std::string auth_code;
  std::string core_text_4;
  std::int32_t core_int_1 = 0;
  std::string core_text_5;
  std::string client_info;
  std::string core_text_6;
  std::string td_url;
  std::string broker_id;
  std::string core_text_7;
  std::string core_text_8;
};

class InsertOrder final : public FutureCommandT<InsertOrder, 3> {
 public:
  std::string exchange_id;
  std::string instrument_id;
  bool core_flag_1 = false;
  std::int32_t core_int_1 = 1;
  Direction direction = Direction::INVALID;
  Offset offset = Offset::INVALID;
  std::int32_t volume = 0;
  PriceType price_type = PriceType::INVALID;
  double core_num_1 = 0.0;
  double limit_price = 0.0;
  OrderVolumeCondition volume_condition = OrderVolumeCondition::ANY;
  std::int32_t core_int_2 = 0;
  OrderTimeCondition time_condition = OrderTimeCondition::GFD;
  std::int32_t core_int_3 = 0;
  std::int32_t unit_id = 0;
  std::string order_id;  // written by the core while it executes the command
  std::string core_text_1;
  double core_num_2 = 0.0;
  double core_num_3 = 0.0;
};

class CancelOrder final : public FutureCommandT<CancelOrder, 4> {
 public:
  std::string order_id;
};

class ConfirmSettlementInfo final : public FutureCommandT<ConfirmSettlementInfo, 6> {};

class TransferMoney final : public FutureCommandT<TransferMoney, 11> {
 public:
  std::string core_text_1;
  std::string core_text_2;
  std::string core_text_3;
  std::string core_text_4;
  std::string core_text_5;
  std::string core_text_6;
  double amount = 0.0;
  bool is_deposit = false;  // true: into the account
};

class QueryMarginRate final : public FutureCommandT<QueryMarginRate, 13> {
 public:
  QueryMarginRate() { aux = -1; }
  std::string exchange_id;
  std::string instrument_id;
};

class SetMarginRate final : public FutureCommandT<SetMarginRate, 30> {
 public:
  std::string symbol;
  double margin = NAN;  // per contract
};

class SetCommissionRate final : public FutureCommandT<SetCommissionRate, 31> {
 public:
  std::string symbol;
  std::vector<double> commissions = std::vector<double>(3, NAN);  // open, close, close today
};

}  // namespace future

namespace security {

class SecurityCommand : public UserCommand {
 public:
  std::string user_key;  // the sending account's key
};

template <class C, std::int32_t Code>
class SecurityCommandT : public SecurityCommand {
 public:
  static constexpr std::int32_t kCode = Code;
  SecurityCommandT() { type = Code; }
  std::string ToJson() override { return CommandToJson(static_cast<C&>(*this)); }
};

class ReqLogin final : public SecurityCommandT<ReqLogin, 10001> {
 public:
  std::int32_t backend = 0;
  std::string user_name;
  std::string password;
  std::string td_url;
  std::string broker_id;
  std::string core_text_1;
  std::string core_text_2;
};

class InsertOrder final : public SecurityCommandT<InsertOrder, 10002> {
 public:
  std::string order_id;  // written by the core while it executes the command
  std::string exchange_id;
  std::string instrument_id;
  Direction direction = static_cast<Direction>(2);
  PriceType price_type = static_cast<PriceType>(2);
  std::int32_t volume = 0;
  std::int32_t core_int_1 = 0;
  double limit_price = NAN;
  std::string core_text_1;
  double core_num_1 = 0.0;
  double core_num_2 = 0.0;
};

class CancelOrder final : public SecurityCommandT<CancelOrder, 10003> {
 public:
  std::string order_id;
};

}  // namespace security

namespace md {

class SubscribeObjectInfo final : public CommandT<SubscribeObjectInfo, 20001> {
 public:
  std::string request_id;
  std::vector<ProductClass> ins_classes;
  std::vector<std::string> symbols;
  std::vector<std::string> exchange_ids;
  std::vector<std::string> product_ids;
  std::int32_t expired = 2;    // 1: not expired only, 2: any
  std::int32_t has_night = 2;  // 0: with night session, 1: without, 2: any
  std::int64_t timestamp = -1;  // -1: the latest information
};

class SubscribeOptionsByUnderlyingSymbol final : public CommandT<SubscribeOptionsByUnderlyingSymbol, 20002> {
 public:
  std::string request_id;
  std::vector<std::string> underlying_symbols;
  std::int64_t timestamp = -1;
};

class SubscribeQuote final : public CommandT<SubscribeQuote, 20003> {
 public:
  std::string request_id;
  std::set<std::string> symbols;  // every symbol subscribed so far
};

class SubscribeChartLatest final : public CommandT<SubscribeChartLatest, 20004> {
 public:
  std::vector<std::string> symbols;
  std::string chart_id;
  std::int64_t duration = 0;  // bar length in ns, 0 for ticks
  std::int32_t view_width = 0;
};

}  // namespace md

}  // namespace kplib
