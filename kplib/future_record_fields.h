/*
 * Describes how each futures record is shown to Python and written as JSON, as constant tables of
 * rows. A row takes its value from a member pointer, an Alias of a member, or a function of the
 * record. Position rows mostly use a Lots or Amount selector instead, which the Read overloads
 * resolve by adding up members of the four position blocks. The tables are built inside the rows
 * namespace, where the enumerators and one-letter aliases are visible, and then brought into
 * kplib::future by using declarations. Nothing here holds mutable state.
 */
#pragma once

// The field tables of the futures records (see record_fields.h). Rows stand
// in the order of the Python properties; each table's JSON position column
// gives the order of its JSON members. Columns: name, source, JSON position,
// property (missing-data value), docstring, reader.

#include <cstdint>
#include <string>

#include "kplib/future_records.h"
#include "kplib/record_fields.h"

namespace kplib::future {

// Shorthands for the rows below, kept out of kplib::future.
namespace rows {
using enum Property;
using enum Reader;
}  // namespace rows

// Orders.

inline std::string OrderKey(const Order& order) {
  // Joins the parts with bars: user key acc, unit 7 and order id 0 give acc|7|0. The parts are not
  // escaped, and an order id can contain bars itself, as the CTP format described below does, so
  // the key is for comparing and not for splitting at every bar.
  return order.user_key + "|" + std::to_string(order.unit_id) + "|" + order.order_id;
}

// Looks at the status alone, so it is true for every finished order, whether it was filled,
// cancelled or refused.
inline bool IsDead(const Order& order) { return order.status == OrderStatus::FINISHED; }
// Needs both an ALIVE status and an exchange number. An ALIVE order still without a number is
// neither online, dead nor an error.
inline bool IsOnline(const Order& order) {
  return order.status == OrderStatus::ALIVE && !order.exchange_order_id.empty();
}
// A finished order that never got an exchange number. Each such order is also dead, while a
// finished order with a number is dead but not an error.
inline bool IsError(const Order& order) {
  return order.status == OrderStatus::FINISHED && order.exchange_order_id.empty();
}

// The docstring of order_id. The line feeds and leading spaces inside the quotes are part of the
// text, whereas a break between two adjacent literals without \n vanishes when the compiler joins
// them.
inline constexpr const char* kOrderIdDoc =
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

using OrderField = Field<Order, Direction Order::*, Offset Order::*, PriceType Order::*,
                         OrderVolumeCondition Order::*, OrderTimeCondition Order::*, OrderStatus Order::*>;

namespace rows {
using O = Order;
// Rows with a positive position are numbered 1 to 17 without gap or repeat, and a new JSON member
// must keep that up. Rows at 0 are offered as properties only, and the kNoProperty row, user_id,
// is the reverse. Moving a row changes the property order but not the JSON: direction is the
// fourteenth row yet the fifth JSON member. A row whose name differs from its member uses Alias,
// as _user_key does. The name strings are what users see, so volume_orign has to keep its
// spelling.
inline constexpr OrderField kOrderFields[] = {
    {"order_id", &O::order_id, 1, kDefault, kOrderIdDoc},
    {"exchange_order_id", &O::exchange_order_id, 2, kDefault, "交易所单号."},
    {"exchange_id", &O::exchange_id, 3, kDefault, "交易所."},
    {"instrument_id", &O::instrument_id, 4, kDefault, "委托合约代码."},
    {"volume_orign", &O::volume_orign, 7, kDefault, "总报单手数."},
    {"volume_left", &O::volume_left, 8, kDefault, "未成交手数."},
    {"limit_price", &O::limit_price, 9, kDefault, "委托价格."},
    {"insert_date_time", &O::insert_date_time, 13, kDefault, "下单时间."},
    {"last_msg", &O::last_msg, 14, kDefault, "委托单状态信息."},
    {"investor_id", &O::investor_id, 0, kDefault, "投资者帐号."},
    {"unit_id", &O::unit_id, 17, kDefault, "交易单元."},
    {"_user_key", Alias<O, std::string>{&O::user_key}, 0, kDefault, "多账户中用于区分用户."},
    {"_key", &OrderKey, 0, kDefault, "委托单在 DaRar2 内部的唯一索引", kWithout},
    {"direction", &O::direction, 5, kDefault, "下单方向, BUY=买, SELL=卖.", kWithout},
    {"offset", &O::offset, 6, kDefault, "开平标志, OPEN=开仓, CLOSE=平仓, CLOSETODAY=平今.", kWithout},
    {"price_type", &O::price_type, 10, kDefault, "价格类型, ANY=市价, LIMIT=限价.", kWithout},
    {"volume_condition", &O::volume_condition, 11, kDefault, "手数条件, ANY=任何数量, MIN=最小数量, ALL=全部数量.",
     kWithout},
    {"time_condition", &O::time_condition, 12, kDefault,
     "时间条件, IOC=立即完成，否则撤销, GFS=本节有效, GFD=当日有效, GTC=撤销前有效, GFA=集合竞价有效.", kWithout},
    {"status", &O::status, 15, kDefault, nullptr, kOwn},
    {"is_dead", &IsDead, 0, kDefault,
     "委托单是否确定已死亡（以后一定不会再产生成交）(注意，False "
     "不代表委托单还存活，有可能交易所回来的信息还在路上或者丢掉了)",
     kWithout},
    {"is_online", &IsOnline, 0, kDefault,
     "委托单是否确定已报入交易所并等待成交 (注意，返回 False "
     "不代表确定未报入交易所，有可能交易所回来的信息还在路上或者丢掉了)",
     kWithout},
    {"is_error", &IsError, 0, kDefault,
     "委托单是否确定是错单（即下单失败，一定不会有成交）(注意，返回 False "
     "不代表确定不是错单，有可能交易所回来的信息还在路上或者丢掉了)",
     kWithout},
    {"user_id", &O::user_id, 16, kNoProperty},
};
}  // namespace rows
using rows::kOrderFields;

// Trades.

// The JSON trade id: the exchange's trade number and the order id.
inline std::string TradeId(const Trade& trade) { return trade.exchange_trade_id + "|" + trade.order_id; }

using TradeField = Field<Trade, Direction Trade::*, Offset Trade::*>;

namespace rows {
using T = Trade;
// trade_id stands here twice with different values. The property gives the exchange's number
// alone, while JSON member 1 gives TradeId: for number 55 and order 0, the property reads 55 and
// the JSON 55|0. A search by name must therefore also look at which of the two a row serves.
// user_id and commission appear in the JSON only. Positions run from 1 to 12.
inline constexpr TradeField kTradeFields[] = {
    {"order_id", &T::order_id, 2, kDefault, "委托单ID, 对于一个用户的所有委托单，这个ID都是不重复的."},
    {"trade_id", Alias<T, std::string>{&T::exchange_trade_id}, 0, kDefault, "成交ID."},
    {"exchange_trade_id", &T::exchange_trade_id, 3, kDefault, "交易所成交编号."},
    {"exchange_id", &T::exchange_id, 4, kDefault, "交易所."},
    {"instrument_id", &T::instrument_id, 5, kDefault, "交易所内的合约代码."},
    {"price", &T::price, 8, kDefault, "成交价格."},
    {"volume", &T::volume, 9, kDefault, "成交手数."},
    {"_user_key", Alias<T, std::string>{&T::user_key}, 0, kDefault, "多账户中用于区分用户."},
    {"trade_date_time", &T::trade_date_time, 10, kDefault,
     "成交时间，自unix epoch(1970-01-01 00:00:00 GMT)以来的纳秒数.", kWithout},
    {"direction", &T::direction, 6, kDefault, "下单方向, BUY=买, SELL=卖.", kWithout},
    {"offset", &T::offset, 7, kDefault, "开平标志, OPEN=开仓, CLOSE=平仓, CLOSETODAY=平今.", kWithout},
    {"trade_id", &TradeId, 1, kNoProperty},
    {"user_id", &T::user_id, 11, kNoProperty},
    {"commission", &T::commission, 12, kNoProperty},
};
}  // namespace rows
using rows::kTradeFields;

// Funds.

inline std::string AccountKey(const Account& account) {
  // The currency part is the fixed text CNY and does not follow the currency member: user key acc
  // and unit 0 give acc|0|CNY.
  return account.user_key + "|" + std::to_string(account.unit_id) + "|CNY";
}

namespace rows {
using A = Account;
// ctp_balance and ctp_available read the same members as balance and available, so each pair
// always agrees. investor_id reads user_id here, unlike in the order table, where it has a member
// of its own. These aliases and client_equity stand at position 0, which leaves 1 to 17 for the
// JSON members.
inline constexpr Field<A> kAccountFields[] = {
    {"currency", &A::currency, 1, kCny, " 币种."},
    {"pre_balance", &A::pre_balance, 2, kDefault, "昨日账户权益(不包含期权)."},
    {"balance", &A::balance, 3, kDefault, "账户权益."},
    {"client_equity", &A::client_equity, 0, kDefault, "客户权益."},
    {"available", &A::available, 4, kDefault,
     "可用资金（可用资金 = 账户权益 - 冻结保证金 - 保证金 - 冻结权利金 - 冻结手续费 - 期权市值）."},
    {"float_profit", &A::float_profit, 5, kDefault, "浮动盈亏."},
    {"position_profit", &A::position_profit, 6, kDefault, "持仓盈亏."},
    {"close_profit", &A::close_profit, 7, kDefault, "本交易日内平仓盈亏."},
    {"frozen_margin", &A::frozen_margin, 8, kDefault, "冻结保证金."},
    {"margin", &A::margin, 9, kDefault, "保证金占用."},
    {"frozen_commission", &A::frozen_commission, 10, kDefault, "冻结手续费."},
    {"commission", &A::commission, 11, kDefault, "本交易日内交纳的手续费."},
    {"frozen_premium", &A::frozen_premium, 12, kDefault, "冻结权利金."},
    {"premium", &A::premium, 13, kDefault, "权利金."},
    {"deposit", &A::deposit, 14, kDefault, "入金金额."},
    {"withdraw", &A::withdraw, 15, kDefault, "出金金额."},
    {"risk_ratio", &A::risk_ratio, 16, kDefault, "风险度."},
    {"market_value", &A::market_value, 17, kDefault, "期权市值."},
    {"ctp_balance", Alias<A, double>{&A::balance}, 0, kDefault, "期货公司返回的balance."},
    {"ctp_available", Alias<A, double>{&A::available}, 0, kDefault, "期货公司返回的available."},
    {"investor_id", Alias<A, std::string>{&A::user_id}, 0, kDefault, "投资者帐号."},
    {"_user_key", Alias<A, std::string>{&A::user_key}, 0, kDefault, "多账户中用于区分用户"},
    {"_key", &AccountKey, 0, kDefault, "账户对象在 DaRar2 内部的唯一索引", kWithout},
};
}  // namespace rows
using rows::kAccountFields;

// Positions: values over the four blocks.

enum class Blocks : std::uint8_t {
  // With 3 lots in long_a, 2 in long_b, 1 in short_a and none in short_b, the six choices give, in
  // order, 3, 1, 5, 1, 6 and 4.
  kLongA,   // long_a alone
  kShortA,  // short_a alone
  kLong,    // long_a + long_b
  kShort,   // short_a + short_b
  kAll,     // long_a + long_b + short_a + short_b
  kNet,     // (long_a + long_b) - (short_a + short_b)
};

// A count of lots over `blocks`: one block member, or the sum of two.
struct Lots {
  Blocks blocks;
  // Must point to a member, since Count reads it without a check.
  std::int32_t SubPosition::*first;
  // Null means that `first` is counted alone.
  std::int32_t SubPosition::*second = nullptr;
};

// An amount over `blocks`.
struct Amount {
  // A separate type from Lots, so that overload resolution picks the Read that returns a double.
  Blocks blocks;
  double SubPosition::*field;
};

// The member's type chooses the selector: an int32 member such as volume_his gives Lots, a double
// such as margin gives Amount. The table rows can thus be written alike for both.
constexpr Lots LongA(std::int32_t SubPosition::*member) { return {Blocks::kLongA, member}; }
constexpr Amount LongA(double SubPosition::*member) { return {Blocks::kLongA, member}; }
constexpr Lots ShortA(std::int32_t SubPosition::*member) { return {Blocks::kShortA, member}; }
constexpr Amount ShortA(double SubPosition::*member) { return {Blocks::kShortA, member}; }
// Lots held today and from before over `blocks`.
constexpr Lots Held(Blocks blocks) { return {blocks, &SubPosition::volume_today, &SubPosition::volume_his}; }

// Lot counts are summed in 64 bits, so no sum of 32-bit counts can overflow.
inline std::int64_t Count(const SubPosition& block, const Lots& lots) {
  // Widening the first count before adding is what prevents overflow: 2,000,000,000 lots in each
  // of two members make 4,000,000,000, beyond the 32-bit range.
  std::int64_t count = block.*lots.first;
  // Reading through a null member pointer is undefined, so this test has to come first.
  if (lots.second != nullptr) count += block.*lots.second;
  return count;
}

// Sums each side over both of its blocks first, then picks or combines. With 5 lots in long_a, 1
// in long_b and 2 in short_a, kAll gives 8 and kNet 4. A net short position gives a negative
// number.
inline std::int64_t Read(const Position& p, Lots lots) {
  const std::int64_t long_side = Count(p.long_a, lots) + Count(p.long_b, lots);
  const std::int64_t short_side = Count(p.short_a, lots) + Count(p.short_b, lots);
  switch (lots.blocks) {
    case Blocks::kLongA: return Count(p.long_a, lots);
    case Blocks::kShortA: return Count(p.short_a, lots);
    case Blocks::kLong: return long_side;
    case Blocks::kShort: return short_side;
    case Blocks::kAll: return long_side + short_side;
    case Blocks::kNet: return long_side - short_side;
  }
  // The switch has no default, so a compiler can warn when a new Blocks value lacks a case. Such a
  // value would end up here and read as 0.
  return 0;
}

// Amounts are added in block order, long_a, long_b, short_a, short_b, so a NaN
// in any block makes the sum NaN.
inline double Read(const Position& p, Amount amount) {
  const auto field = amount.field;
  // Each case touches only the blocks it names, so a NaN in long_b leaves kLongA unaffected.
  switch (amount.blocks) {
    case Blocks::kLongA: return p.long_a.*field;
    case Blocks::kShortA: return p.short_a.*field;
    case Blocks::kLong: return p.long_a.*field + p.long_b.*field;
    case Blocks::kShort: return p.short_a.*field + p.short_b.*field;
    // Floating-point sums depend on grouping: 0.1 + 0.2 + 0.3 from the left gives
    // 0.6000000000000001, but 0.1 + (0.2 + 0.3) gives 0.6. Regrouping can change the last digits
    // shown.
    case Blocks::kAll: return p.long_a.*field + p.long_b.*field + p.short_a.*field + p.short_b.*field;
    case Blocks::kNet: return p.long_a.*field + p.long_b.*field - (p.short_a.*field + p.short_b.*field);
  }
  return 0.0;
}

// These two wrap member functions of Position as free functions of the record, the same form as
// OrderKey, so that the table can take their addresses.
inline std::string PositionSymbol(const Position& position) { return position.symbol(); }
inline std::string PositionKey(const Position& position) { return position.GetKey(); }

namespace rows {
using B = Blocks;
using P = Position;
using S = SubPosition;
// The rows split by today and before, and most others for one side, read long_a or short_a alone,
// while volume_long, volume_short, pos and its two sides also include the b blocks. With 3 lots of
// today and 2 older ones in long_a and 1 in long_b, volume_long_today is 3, volume_long_his 2 and
// volume_long 6. Several values appear under two names, such as pos_long and volume_long, and each
// name has its own JSON position. The combined frozen counts and last_price are JSON only.
// Positions run from 1 to 42.
inline constexpr Field<P, Lots, Amount> kPositionFields[] = {
    {"exchange_id", &P::exchange_id, 1, kDefault, "交易所."},
    {"instrument_id", &P::instrument_id, 2, kDefault, "合约代码."},
    {"pos_long_his", LongA(&S::volume_his), 3, kDefault, "多头老仓手数."},
    {"pos_long_today", LongA(&S::volume_today), 4, kDefault, "多头今仓手数."},
    {"pos_short_his", ShortA(&S::volume_his), 5, kDefault, "空头老仓手数."},
    {"pos_short_today", ShortA(&S::volume_today), 6, kDefault, "空头今仓手数."},
    {"volume_long_today", LongA(&S::volume_today), 7, kDefault, "多头今仓手数."},
    {"volume_long_his", LongA(&S::volume_his), 8, kDefault, "多头老仓手数."},
    {"volume_long", Held(B::kLong), 9, kDefault, "多头手数."},
    {"volume_long_frozen_today", LongA(&S::volume_frozen_today), 10, kDefault, "多头今仓冻结."},
    {"volume_long_frozen_his", LongA(&S::volume_frozen_his), 11, kDefault, "多头老仓冻结."},
    {"volume_long_frozen", Lots{B::kLongA, &S::volume_frozen_today, &S::volume_frozen_his}, 12, kNoProperty},
    {"volume_short_today", ShortA(&S::volume_today), 13, kDefault, "空头今仓手数."},
    {"volume_short_his", ShortA(&S::volume_his), 14, kDefault, "空头老仓手数."},
    {"volume_short", Held(B::kShort), 15, kDefault, "空头手数."},
    {"volume_short_frozen_today", ShortA(&S::volume_frozen_today), 16, kDefault, "空头今仓冻结."},
    {"volume_short_frozen_his", ShortA(&S::volume_frozen_his), 17, kDefault, "空头老仓冻结."},
    {"volume_short_frozen", Lots{B::kShortA, &S::volume_frozen_today, &S::volume_frozen_his}, 18, kNoProperty},
    {"open_price_long", LongA(&S::open_price), 19, kDefault, "多头开仓均价."},
    {"open_price_short", ShortA(&S::open_price), 20, kDefault, "空头开仓均价."},
    {"open_cost_long", LongA(&S::open_cost), 21, kDefault, "多头开仓成本."},
    {"open_cost_short", ShortA(&S::open_cost), 22, kDefault, "空头开仓成本."},
    {"position_price_long", LongA(&S::position_price), 23, kDefault, "多头持仓均价."},
    {"position_price_short", ShortA(&S::position_price), 24, kDefault, "空头持仓均价."},
    {"position_cost_long", LongA(&S::position_cost), 25, kDefault, "多头持仓成本."},
    {"position_cost_short", ShortA(&S::position_cost), 26, kDefault, "空头持仓成本."},
    {"float_profit_long", LongA(&S::float_profit), 27, kDefault, "多头浮动盈亏."},
    {"float_profit_short", ShortA(&S::float_profit), 28, kDefault, "空头浮动盈亏."},
    {"float_profit", Amount{B::kAll, &S::float_profit}, 29, kDefault, "浮动盈亏."},
    {"position_profit_long", LongA(&S::position_profit), 30, kDefault, "多头持仓盈亏."},
    {"position_profit_short", ShortA(&S::position_profit), 31, kDefault, "空头持仓盈亏."},
    {"position_profit", Amount{B::kAll, &S::position_profit}, 32, kDefault,
     "持仓盈亏 （持仓盈亏: 相对于上一交易日结算价的盈亏），期权持仓盈亏为 0."},
    {"margin_long", LongA(&S::margin), 33, kDefault, "多头占用保证金."},
    {"margin_short", ShortA(&S::margin), 34, kDefault, "空头占用保证金."},
    {"margin", Amount{B::kAll, &S::margin}, 35, kDefault, "占用保证金."},
    {"market_value_long", LongA(&S::market_value), 36, kDefault, "期权权利方市值."},
    {"market_value_short", ShortA(&S::market_value), 37, kDefault, "期权义务方市值."},
    {"pos", Held(B::kNet), 38, kDefault, "净持仓手数."},
    {"pos_long", Held(B::kLong), 39, kDefault, "多头手数."},
    {"pos_short", Held(B::kShort), 40, kDefault, "空头手数."},
    {"investor_id", &P::investor_id, 0, kDefault, "投资者帐号."},
    {"close_profit", Amount{B::kAll, &S::close_profit}, 0, kDefault, "平仓盈亏."},
    {"volume_long_yd", LongA(&S::volume_yd), 0, kDefault, "昨多仓手数."},
    {"volume_short_yd", ShortA(&S::volume_yd), 0, kDefault, "昨多仓手数."},
    {"last_price", &P::last_price, 41, kNoProperty},
    {"unit_id", &P::unit_id, 42, kDefault, "交易单元."},
    {"symbol", &PositionSymbol, 0, kDefault, "合约代码."},
    {"_user_key", Alias<P, std::string>{&P::user_key}, 0, kDefault, "多账户中用于区分用户"},
    {"_key", &PositionKey, 0, kDefault, "持仓对象在 DaRar2 内部的唯一索引", kWithout},
};
}  // namespace rows
using rows::kPositionFields;

}  // namespace kplib::future
