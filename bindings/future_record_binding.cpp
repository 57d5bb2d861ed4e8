#include <cstdint>
#include <string>

#include "bindings/record_class.h"
#include "bindings/records.h"
#include "kplib/future_records.h"
#include "support/field_mapping.h"

namespace py = pybind11;

namespace DaRar2 {

namespace {

using kplib::future::Account;
using kplib::future::Direction;
using kplib::future::Offset;
using kplib::future::Order;
using kplib::future::OrderStatus;
using kplib::future::OrderTimeCondition;
using kplib::future::OrderVolumeCondition;
using kplib::future::Position;
using kplib::future::PriceType;
using kplib::future::SubPosition;
using kplib::future::Trade;

constexpr Missing kDefault = Missing::kDefault;
constexpr Missing kCny = Missing::kCny;
constexpr Reader kWithout = Reader::kWithout;

// Orders.

std::string OrderKey(const Order& order) {
  return order.user_key + "|" + std::to_string(order.unit_id) + "|" + order.order_id;
}

bool IsDead(const Order& order) { return order.status == OrderStatus::FINISHED; }
bool IsOnline(const Order& order) { return order.status == OrderStatus::ALIVE && !order.exchange_order_id.empty(); }
bool IsError(const Order& order) { return order.status == OrderStatus::FINISHED && order.exchange_order_id.empty(); }

// The status reader's own texts: it never fails, whatever the code.
std::string StatusReaderText(OrderStatus code) {
  switch (code) {
    case OrderStatus::ALIVE: return "ALIVE";
    case OrderStatus::FINISHED: return "FINISHED";
  }
  return "Unknown ORDER_STATUS_TYPE";
}

constexpr const char* kOrderIdDoc =
    "委托单ID, 对于一个用户的所有委托单，这个ID都是不重复的, 不同柜台的委托单号规则:\n"
    "\n"
    "        * :py:class:`~darar2.ZvSim` : 委托单号为自增长序列, 如 \"0\"、\"1\" \n"
    "\n"
    "        * :py:class:`~darar2.ZvJx` : Jx模拟柜台, 委托单号规则为: **当前连接 session_id + 自增长序列 + "
    "交易单元编号**, 中间使用点号 \".\" 进行分割\n"
    "\n"
    "        * :py:class:`~darar2.ZvAccount` : 中继实盘同Jx模拟柜台 :py:class:`~darar2.ZvJx`\n"
    "\n"
    "        * :py:class:`~darar2.ZvCtp` : 直连 CTP 柜台, 委托单号规则为: **报单引用类型 + 连接 session_id + CTP "
    "前置编号**, 中间使用 \"|\" 进行分割 \n"
    "\n"
    "        * :py:class:`~darar2.ZvRohon` : 融航资管柜台同直连 CTP 柜台 :py:class:`~darar2.ZvCtp` \n"
    "     ";

using OrderField = Field<Order, EnumText<Order, Direction>, EnumText<Order, Offset>, EnumText<Order, PriceType>,
                         EnumText<Order, OrderVolumeCondition>, EnumText<Order, OrderTimeCondition>,
                         EnumText<Order, OrderStatus>>;

// Up to `status`; its reader is the status reader below.
const OrderField kOrderFields[] = {
    {"order_id", &Order::order_id, kDefault, kOrderIdDoc},
    {"exchange_order_id", &Order::exchange_order_id, kDefault, "交易所单号."},
    {"exchange_id", &Order::exchange_id, kDefault, "交易所."},
    {"instrument_id", &Order::instrument_id, kDefault, "委托合约代码."},
    {"volume_orign", &Order::volume_orign, kDefault, "总报单手数."},
    {"volume_left", &Order::volume_left, kDefault, "未成交手数."},
    {"limit_price", &Order::limit_price, kDefault, "委托价格."},
    {"insert_date_time", &Order::insert_date_time, kDefault, "下单时间."},
    {"last_msg", &Order::last_msg, kDefault, "委托单状态信息."},
    {"investor_id", &Order::investor_id, kDefault, "投资者帐号."},
    {"unit_id", &Order::unit_id, kDefault, "交易单元."},
    {"_user_key", &Order::user_key, kDefault, "多账户中用于区分用户."},
    {"_key", &OrderKey, kDefault, "委托单在 DaRar2 内部的唯一索引", kWithout},
    {"direction", EnumText<Order, Direction>{&Order::direction, &g_direction_mapping}, kDefault,
     "下单方向, BUY=买, SELL=卖.", kWithout},
    {"offset", EnumText<Order, Offset>{&Order::offset, &g_offset_mapping}, kDefault,
     "开平标志, OPEN=开仓, CLOSE=平仓, CLOSETODAY=平今.", kWithout},
    {"price_type", EnumText<Order, PriceType>{&Order::price_type, &g_price_type}, kDefault,
     "价格类型, ANY=市价, LIMIT=限价.", kWithout},
    {"volume_condition",
     EnumText<Order, OrderVolumeCondition>{&Order::volume_condition, &g_order_volume_condition}, kDefault,
     "手数条件, ANY=任何数量, MIN=最小数量, ALL=全部数量.", kWithout},
    {"time_condition", EnumText<Order, OrderTimeCondition>{&Order::time_condition, &g_order_time_condition},
     kDefault,
     "时间条件, IOC=立即完成，否则撤销, GFS=本节有效, GFD=当日有效, GTC=撤销前有效, GFA=集合竞价有效.", kWithout},
    {"status", EnumText<Order, OrderStatus>{&Order::status, &g_order_status}, kDefault, nullptr, kWithout},
};

const OrderField kOrderFlags[] = {
    {"is_dead", &IsDead, kDefault,
     "委托单是否确定已死亡（以后一定不会再产生成交）(注意，False "
     "不代表委托单还存活，有可能交易所回来的信息还在路上或者丢掉了)",
     kWithout},
    {"is_online", &IsOnline, kDefault,
     "委托单是否确定已报入交易所并等待成交 (注意，返回 False "
     "不代表确定未报入交易所，有可能交易所回来的信息还在路上或者丢掉了)",
     kWithout},
    {"is_error", &IsError, kDefault,
     "委托单是否确定是错单（即下单失败，一定不会有成交）(注意，返回 False "
     "不代表确定不是错单，有可能交易所回来的信息还在路上或者丢掉了)",
     kWithout},
};

// Trades.

using TradeField = Field<Trade, EnumText<Trade, Direction>, EnumText<Trade, Offset>>;

const TradeField kTradeFields[] = {
    {"order_id", &Trade::order_id, kDefault, "委托单ID, 对于一个用户的所有委托单，这个ID都是不重复的."},
    {"trade_id", &Trade::exchange_trade_id, kDefault, "成交ID."},
    {"exchange_trade_id", &Trade::exchange_trade_id, kDefault, "交易所成交编号."},
    {"exchange_id", &Trade::exchange_id, kDefault, "交易所."},
    {"instrument_id", &Trade::instrument_id, kDefault, "交易所内的合约代码."},
    {"price", &Trade::price, kDefault, "成交价格."},
    {"volume", &Trade::volume, kDefault, "成交手数."},
    {"_user_key", &Trade::user_key, kDefault, "多账户中用于区分用户."},
    {"trade_date_time", &Trade::trade_date_time, kDefault,
     "成交时间，自unix epoch(1970-01-01 00:00:00 GMT)以来的纳秒数.", kWithout},
    {"direction", EnumText<Trade, Direction>{&Trade::direction, &g_direction_mapping}, kDefault,
     "下单方向, BUY=买, SELL=卖.", kWithout},
    {"offset", EnumText<Trade, Offset>{&Trade::offset, &g_offset_mapping}, kDefault,
     "开平标志, OPEN=开仓, CLOSE=平仓, CLOSETODAY=平今.", kWithout},
};

// The text field a trade answers for `key`; null for any other key, which is
// refused before the record is looked at.
std::string Trade::*TradeTextField(const std::string& key) {
  if (key == "order_id") return &Trade::order_id;
  if (key == "trade_id" || key == "exchange_trade_id") return &Trade::exchange_trade_id;
  if (key == "exchange_id") return &Trade::exchange_id;
  if (key == "instrument_id") return &Trade::instrument_id;
  return nullptr;
}

std::string TradeItem(const RecordNode<Trade>& node, const std::string& key) {
  const auto field = TradeTextField(key);
  if (field == nullptr) throw py::value_error("field not existed.");
  const auto record = RecordIn(node, Slot::kLatest);
  return record ? (*record).*field : std::string();
}

// Funds.

std::string AccountKey(const Account& account) {
  return account.user_key + "|" + std::to_string(account.unit_id) + "|CNY";
}

const Field<Account> kAccountFields[] = {
    {"currency", &Account::currency, kCny, " 币种."},
    {"pre_balance", &Account::pre_balance, kDefault, "昨日账户权益(不包含期权)."},
    {"balance", &Account::balance, kDefault, "账户权益."},
    {"client_equity", &Account::client_equity, kDefault, "客户权益."},
    {"available", &Account::available, kDefault,
     "可用资金（可用资金 = 账户权益 - 冻结保证金 - 保证金 - 冻结权利金 - 冻结手续费 - 期权市值）."},
    {"float_profit", &Account::float_profit, kDefault, "浮动盈亏."},
    {"position_profit", &Account::position_profit, kDefault, "持仓盈亏."},
    {"close_profit", &Account::close_profit, kDefault, "本交易日内平仓盈亏."},
    {"frozen_margin", &Account::frozen_margin, kDefault, "冻结保证金."},
    {"margin", &Account::margin, kDefault, "保证金占用."},
    {"frozen_commission", &Account::frozen_commission, kDefault, "冻结手续费."},
    {"commission", &Account::commission, kDefault, "本交易日内交纳的手续费."},
    {"frozen_premium", &Account::frozen_premium, kDefault, "冻结权利金."},
    {"premium", &Account::premium, kDefault, "权利金."},
    {"deposit", &Account::deposit, kDefault, "入金金额."},
    {"withdraw", &Account::withdraw, kDefault, "出金金额."},
    {"risk_ratio", &Account::risk_ratio, kDefault, "风险度."},
    {"market_value", &Account::market_value, kDefault, "期权市值."},
    {"ctp_balance", &Account::balance, kDefault, "期货公司返回的balance."},
    {"ctp_available", &Account::available, kDefault, "期货公司返回的available."},
    {"investor_id", &Account::user_id, kDefault, "投资者帐号."},
    {"_user_key", &Account::user_key, kDefault, "多账户中用于区分用户"},
    {"_key", &AccountKey, kDefault, "账户对象在 DaRar2 内部的唯一索引", kWithout},
};

// Positions: one side's first block, the sums over blocks.

// One member of one block.
template <class V>
struct BlockMember {
  SubPosition Position::*block;
  V SubPosition::*member;
};

template <class V>
V ValueOf(const Position& position, BlockMember<V> source, const char*) {
  return position.*source.block.*source.member;
}

constexpr BlockMember<std::int32_t> LongA(std::int32_t SubPosition::*member) { return {&Position::long_a, member}; }
constexpr BlockMember<double> LongA(double SubPosition::*member) { return {&Position::long_a, member}; }
constexpr BlockMember<std::int32_t> ShortA(std::int32_t SubPosition::*member) {
  return {&Position::short_a, member};
}
constexpr BlockMember<double> ShortA(double SubPosition::*member) { return {&Position::short_a, member}; }

// Lots held today and from before, summed over the blocks of one side, or
// long minus short. Summed in 64 bits, so no sum of 32-bit counts overflows.
enum class Lots { kLong, kShort, kNet };

std::int64_t HeldLots(const SubPosition& block) {
  return std::int64_t{block.volume_today} + std::int64_t{block.volume_his};
}

std::int64_t ValueOf(const Position& position, Lots lots, const char*) {
  const std::int64_t long_side = HeldLots(position.long_a) + HeldLots(position.long_b);
  const std::int64_t short_side = HeldLots(position.short_a) + HeldLots(position.short_b);
  switch (lots) {
    case Lots::kLong: return long_side;
    case Lots::kShort: return short_side;
    case Lots::kNet: return long_side - short_side;
  }
  return 0;
}

// An amount summed over the four blocks, in the order long_a, long_b,
// short_a, short_b, so a NaN in any block makes the sum NaN.
struct AllBlocks {
  double SubPosition::*member;
};

double ValueOf(const Position& p, AllBlocks sum, const char*) {
  return p.long_a.*sum.member + p.long_b.*sum.member + p.short_a.*sum.member + p.short_b.*sum.member;
}

std::string PositionSymbol(const Position& position) { return position.symbol(); }
std::string PositionKey(const Position& position) { return position.GetKey(); }

using Sub = SubPosition;
using PositionField = Field<Position, BlockMember<std::int32_t>, BlockMember<double>, Lots, AllBlocks>;

const PositionField kPositionFields[] = {
    {"exchange_id", &Position::exchange_id, kDefault, "交易所."},
    {"instrument_id", &Position::instrument_id, kDefault, "合约代码."},
    {"pos_long_his", LongA(&Sub::volume_his), kDefault, "多头老仓手数."},
    {"pos_long_today", LongA(&Sub::volume_today), kDefault, "多头今仓手数."},
    {"pos_short_his", ShortA(&Sub::volume_his), kDefault, "空头老仓手数."},
    {"pos_short_today", ShortA(&Sub::volume_today), kDefault, "空头今仓手数."},
    {"volume_long_today", LongA(&Sub::volume_today), kDefault, "多头今仓手数."},
    {"volume_long_his", LongA(&Sub::volume_his), kDefault, "多头老仓手数."},
    {"volume_long", Lots::kLong, kDefault, "多头手数."},
    {"volume_long_frozen_today", LongA(&Sub::volume_frozen_today), kDefault, "多头今仓冻结."},
    {"volume_long_frozen_his", LongA(&Sub::volume_frozen_his), kDefault, "多头老仓冻结."},
    {"volume_short_today", ShortA(&Sub::volume_today), kDefault, "空头今仓手数."},
    {"volume_short_his", ShortA(&Sub::volume_his), kDefault, "空头老仓手数."},
    {"volume_short", Lots::kShort, kDefault, "空头手数."},
    {"volume_short_frozen_today", ShortA(&Sub::volume_frozen_today), kDefault, "空头今仓冻结."},
    {"volume_short_frozen_his", ShortA(&Sub::volume_frozen_his), kDefault, "空头老仓冻结."},
    {"open_price_long", LongA(&Sub::open_price), kDefault, "多头开仓均价."},
    {"open_price_short", ShortA(&Sub::open_price), kDefault, "空头开仓均价."},
    {"open_cost_long", LongA(&Sub::open_cost), kDefault, "多头开仓成本."},
    {"open_cost_short", ShortA(&Sub::open_cost), kDefault, "空头开仓成本."},
    {"position_price_long", LongA(&Sub::position_price), kDefault, "多头持仓均价."},
    {"position_price_short", ShortA(&Sub::position_price), kDefault, "空头持仓均价."},
    {"position_cost_long", LongA(&Sub::position_cost), kDefault, "多头持仓成本."},
    {"position_cost_short", ShortA(&Sub::position_cost), kDefault, "空头持仓成本."},
    {"float_profit_long", LongA(&Sub::float_profit), kDefault, "多头浮动盈亏."},
    {"float_profit_short", ShortA(&Sub::float_profit), kDefault, "空头浮动盈亏."},
    {"float_profit", AllBlocks{&Sub::float_profit}, kDefault, "浮动盈亏."},
    {"position_profit_long", LongA(&Sub::position_profit), kDefault, "多头持仓盈亏."},
    {"position_profit_short", ShortA(&Sub::position_profit), kDefault, "空头持仓盈亏."},
    {"position_profit", AllBlocks{&Sub::position_profit}, kDefault,
     "持仓盈亏 （持仓盈亏: 相对于上一交易日结算价的盈亏），期权持仓盈亏为 0."},
    {"margin_long", LongA(&Sub::margin), kDefault, "多头占用保证金."},
    {"margin_short", ShortA(&Sub::margin), kDefault, "空头占用保证金."},
    {"margin", AllBlocks{&Sub::margin}, kDefault, "占用保证金."},
    {"market_value_long", LongA(&Sub::market_value), kDefault, "期权权利方市值."},
    {"market_value_short", ShortA(&Sub::market_value), kDefault, "期权义务方市值."},
    {"pos", Lots::kNet, kDefault, "净持仓手数."},
    {"pos_long", Lots::kLong, kDefault, "多头手数."},
    {"pos_short", Lots::kShort, kDefault, "空头手数."},
    {"investor_id", &Position::investor_id, kDefault, "投资者帐号."},
    {"close_profit", AllBlocks{&Sub::close_profit}, kDefault, "平仓盈亏."},
    {"volume_long_yd", LongA(&Sub::volume_yd), kDefault, "昨多仓手数."},
    {"volume_short_yd", ShortA(&Sub::volume_yd), kDefault, "昨多仓手数."},
    {"unit_id", &Position::unit_id, kDefault, "交易单元."},
    {"symbol", &PositionSymbol, kDefault, "合约代码."},
    {"_user_key", &Position::user_key, kDefault, "多账户中用于区分用户"},
    {"_key", &PositionKey, kDefault, "持仓对象在 DaRar2 内部的唯一索引", kWithout},
};

}  // namespace

void RegisterOrder(py::module_& scope) {
  RecordClass<Order> cls(scope, "Order");
  AddFields(cls, kOrderFields);
  // Follows `latest` for the current state, and for the earlier one too while
  // there is no earlier snapshot, so a new order shows no status change.
  cls.def("_get_status", [](const RecordNode<Order>& node, bool prev) -> std::string {
    auto record = prev ? RecordIn(node, Slot::kPrevSnapshot) : nullptr;
    if (record == nullptr) record = RecordIn(node, Slot::kLatest);
    return record ? StatusReaderText(record->status) : "ALIVE";
  });
  AddFields(cls, kOrderFlags);
  AddLen(cls);
  AddRepr(cls, Slot::kSnapshot);
}

void RegisterTrade(py::module_& scope) {
  RecordClass<Trade> cls(scope, "Trade");
  AddFields(cls, kTradeFields);
  AddLen(cls);
  cls.def("__getitem__", &TradeItem);
  AddRepr(cls, Slot::kSnapshot);
}

void RegisterAccount(py::module_& scope) {
  RecordClass<Account> cls(scope, "Account");
  AddFields(cls, kAccountFields);
  AddLen(cls);
  AddRepr(cls, Slot::kSnapshot);
}

void RegisterPosition(py::module_& scope) {
  RecordClass<Position> cls(scope, "Position");
  AddFields(cls, kPositionFields);
  AddLen(cls);
  AddRepr(cls, Slot::kLatest);
}

}  // namespace DaRar2
