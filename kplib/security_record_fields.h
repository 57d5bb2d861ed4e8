/*
 * Declares four constexpr tables that map securities funds, positions, orders and trades to Python
 * properties and JSON members. Most rows point straight at a member; the others call a small
 * function that works the value out from the whole record, such as a symbol, a code's text or a
 * balance. Each table is built inside the nested rows namespace, so the short aliases and bare
 * enumerator names stay there, and a using declaration brings out the table alone. JSON positions
 * are numbered by hand, so adding or removing a JSON row means renumbering the ones after it.
 */
#pragma once

// The field tables of the securities records (see record_fields.h), laid out
// as the futures tables are. Where the Python property and the JSON member of
// one name show different values, each has its own row.

#include <cmath>
#include <limits>
#include <string>

#include "kplib/record_fields.h"
#include "kplib/security_records.h"
#include "kplib/symbol.h"

namespace kplib::security {

// Shorthands for the rows below, kept out of kplib::security.
namespace rows {
using enum Property;
using enum Reader;
}  // namespace rows

// Funds: every amount is 0.0 while the record is missing.

// The JSON currency, whatever the record holds.
inline std::string Cny(const Account&) { return "CNY"; }

namespace rows {
using A = Account;
// The two currency rows split one name: the property reads the member and gives "CNY" only while
// the record is missing, while JSON position 2 is "CNY" every time. A record holding "USD"
// therefore shows USD in Python and CNY in JSON. Position 0 keeps the first row out of the JSON
// and kNoProperty keeps the second out of the class, so neither name is doubled.
inline constexpr Field<A> kAccountFields[] = {
    {"user_id", &A::user_id, 1, kDefault, "资金账号."},
    {"currency", &A::currency, 0, kCny, "币种"},
    {"currency", &Cny, 2, kNoProperty},
    {"available", &A::available, 3, kZero, "可用金额"},
    {"available_his", &A::available_his, 4, kZero, "期初可用"},
    {"buy_frozen_balance", &A::buy_frozen_balance, 5, kZero, "委托买入冻结金额"},
    {"buy_frozen_fee", &A::buy_frozen_fee, 6, kZero, "委托买入冻结费用"},
    {"buy_balance_today", &A::buy_balance_today, 7, kZero, "当日买入占用资金"},
    {"buy_fee_today", &A::buy_fee_today, 8, kZero, "当日买入费用"},
    {"sell_balance_today", &A::sell_balance_today, 9, kZero, "当日卖出释放资金"},
    {"sell_fee_today", &A::sell_fee_today, 10, kZero, "当日卖出交易费用金额"},
    {"deposit", &A::deposit, 11, kZero, "当日入今"},
    {"withdraw", &A::withdraw, 12, kZero, "当日出金"},
    {"drawable", &A::drawable, 13, kZero, "可取资金"},
    {"market_value", &A::market_value, 14, kZero, "持仓市值"},
    {"asset", &A::asset, 15, kZero, "总资产"},
    {"asset_his", &A::asset_his, 16, kZero, "期初资产"},
    {"dividend_balance_today", &A::dividend_balance_today, 17, kZero, "当日分红金额"},
    {"cost", &A::cost, 18, kZero, "当前买入成本"},
    {"hold_profit", &A::hold_profit, 19, kZero, "持仓盈亏"},
    {"float_profit_today", &A::float_profit_today, 20, kZero, "当日浮动盈亏"},
    {"real_profit_today", &A::real_profit_today, 21, kZero, "当日实现盈亏"},
    {"profit_today", &A::profit_today, 22, kZero, "当日盈亏"},
    {"profit_rate_today", &A::profit_rate_today, 23, kZero, "当日收益率"},
};
}  // namespace rows
using rows::kAccountFields;

// Positions.

inline std::string PositionSymbol(const Position& position) {
  // The record stores only the two parts, so the symbol is joined anew on each read.
  return JoinSymbol(position.exchange_id, position.instrument_id);
}

namespace rows {
using P = Position;
// Amounts here use kDefault, so a missing position gives NaN for a float and 0 for a volume,
// unlike the funds' 0.0. The symbol and the fields ending in _his have JSON position 0: they are
// properties only, and the JSON numbering runs past them, as from volume_his to volume at 5.
inline constexpr Field<P> kPositionFields[] = {
    {"user_id", &P::user_id, 1, kDefault, "资金账号."},
    {"exchange_id", &P::exchange_id, 2, kDefault, "交易所代码"},
    {"instrument_id", &P::instrument_id, 3, kDefault, "证券代码"},
    {"symbol", &PositionSymbol, 0, kDefault, "证券代码"},
    {"create_date", &P::create_date, 4, kDefault, "建仓日期"},
    {"volume_his", &P::volume_his, 0, kDefault, "期初持仓数量"},
    {"volume", &P::volume, 5, kDefault, "当前数量"},
    {"last_price", &P::last_price, 6, kDefault, "最新价"},
    {"buy_volume_today", &P::buy_volume_today, 7, kDefault, "今买数量"},
    {"buy_balance_today", &P::buy_balance_today, 8, kDefault, "今买金额"},
    {"buy_fee_today", &P::buy_fee_today, 9, kDefault, "今买费用"},
    {"sell_volume_today", &P::sell_volume_today, 10, kDefault, "今卖数量"},
    {"sell_balance_today", &P::sell_balance_today, 11, kDefault, "今卖金额"},
    {"sell_fee_today", &P::sell_fee_today, 12, kDefault, "今卖费用"},
    {"shared_volume_today", &P::shared_volume_today, 13, kDefault, "今送股数量"},
    {"devidend_balance_today", &P::devidend_balance_today, 14, kDefault, "今红利金额"},
    {"buy_volume_his", &P::buy_volume_his, 0, kDefault, "前买数量"},
    {"buy_balance_his", &P::buy_balance_his, 0, kDefault, "前买金额"},
    {"buy_fee_his", &P::buy_fee_his, 0, kDefault, "前买费用"},
    {"sell_volume_his", &P::sell_volume_his, 0, kDefault, "前卖数量"},
    {"sell_balance_his", &P::sell_balance_his, 0, kDefault, "前卖金额"},
    {"sell_fee_his", &P::sell_fee_his, 0, kDefault, "前卖费用"},
    {"cost_his", &P::cost_his, 0, kDefault, "前买入成本"},
    {"cost", &P::cost, 15, kDefault, "当前成本"},
    {"market_value_his", &P::market_value_his, 0, kDefault, "期初市值"},
    {"market_value", &P::market_value, 16, kDefault, "持仓市值"},
    {"float_profit_today", &P::float_profit_today, 17, kDefault, "当日浮动盈亏"},
    {"real_profit_today", &P::real_profit_today, 18, kDefault, "当日实现盈亏"},
    {"profit_today", &P::profit_today, 19, kDefault, "当日盈亏"},
    {"profit_rate_today", &P::profit_rate_today, 20, kDefault, "当日收益率"},
    {"hold_profit", &P::hold_profit, 21, kDefault, "持仓盈亏"},
    {"real_profit_total", &P::real_profit_total, 22, kDefault, "累计实现盈亏"},
    {"real_profit_total_his", &P::real_profit_total_his, 0, kDefault, "期初累计实现盈亏"},
    {"profit_total", &P::profit_total, 23, kDefault, "总盈亏"},
    {"profit_rate_total", &P::profit_rate_total, 24, kDefault, "累计收益率"},
};
}  // namespace rows
using rows::kPositionFields;

// Orders. The properties' texts of the codes are fixed choices that never
// fail; the JSON members use the codes' text tables.

inline std::string DirectionText(Direction code) { return code == Direction::BUY ? "BUY" : "SELL"; }

// Any code but BUY reads as SELL, a default order's 2 included.
inline std::string OrderDirection(const Order& order) { return DirectionText(order.direction); }
// Any code but ANY reads as LIMIT, a default order's 2 included.
inline std::string OrderPriceType(const Order& order) { return order.price_type == PriceType::ANY ? "ANY" : "LIMIT"; }
// A code that is neither ALIVE nor FINISHED gives "Unknown ORDER_STATUS_TYPE" instead of failing.
inline std::string OrderStatusText(const Order& order) { return StatusText(order.status); }

namespace rows {
using O = Order;
// The three enum member pointers are added as kinds because FieldSource has no alternative for
// them by itself. Each coded field takes two rows: a property row whose function returns text, and
// a JSON row that hands over the bare code for the serializer to put into words. The status row
// leaves its snapshot reader to the class, and its null doc means an empty docstring.
inline constexpr Field<O, Direction O::*, PriceType O::*, OrderStatus O::*> kOrderFields[] = {
    {"user_id", &O::user_id, 1, kDefault, "资金账户"},
    {"exchange_id", &O::exchange_id, 2, kDefault, "交易所"},
    {"instrument_id", &O::instrument_id, 3, kDefault, "证券代码"},
    {"order_id", &O::order_id, 4, kDefault, "委托单号"},
    {"volume_orign", &O::volume_orign, 5, kDefault, "委托手数."},
    {"volume_left", &O::volume_left, 6, kDefault, "未成交手数."},
    {"limit_price", &O::limit_price, 7, kDefault, "委托价格."},
    {"insert_date_time", &O::insert_date_time, 8, kDefault, "下单时间."},
    {"status_msg", &O::status_msg, 9, kDefault, "委托单状态信息."},
    {"direction", &OrderDirection, 0, kDefault, "下单方向, BUY=买, SELL=卖.", kWithout},
    {"direction", &O::direction, 10, kNoProperty},
    {"price_type", &OrderPriceType, 0, kDefault, "价格类型, ANY=市价, LIMIT=限价.", kWithout},
    {"price_type", &O::price_type, 11, kNoProperty},
    {"status", &OrderStatusText, 0, kDefault, nullptr, kOwn},
    {"status", &O::status, 12, kNoProperty},
};
}  // namespace rows
using rows::kOrderFields;

// Trades.

// What the trade moved: the amount plus the fee for a buy, minus it for any
// other code, and NaN for the code 2; a sum of money, so rounded to the cent.
inline double TradeBalance(const Trade& trade) {
  // This test has to come first, since the choice below would treat 2 like a sale and subtract the
  // fee.
  if (trade.direction == Direction{2}) return std::numeric_limits<double>::quiet_NaN();
  const double amount = static_cast<double>(trade.volume) * trade.price;
  const double balance = trade.direction == Direction::BUY ? amount + trade.fee : amount - trade.fee;
  // Scaling by 100 makes round work on cents. Buying 300 at 12.345 with a fee of 5.126 gives
  // 3703.5 + 5.126 = 3708.626, so 3708.63; selling the same gives 3698.374, so 3698.37. A sale
  // whose fee exceeds its amount comes out negative.
  return std::round(balance * 100) / 100;
}

inline std::string TradeDirection(const Trade& trade) { return DirectionText(trade.direction); }

namespace rows {
using T = Trade;
// The trade_id property shows exchange_trade_id, while the JSON member of that name carries the
// record's own trade_id; the Alias marks the row as one whose name is not its member's. The
// balance is a property only: 0.0 while the trade is missing, but NaN for a present trade with
// direction 2. The trade time stays an integer of nanoseconds in both outputs, with no Seconds or
// TimeText conversion.
inline constexpr Field<T, Direction T::*> kTradeFields[] = {
    {"user_id", &T::user_id, 1, kDefault, "资金账户"},
    {"trade_id", Alias<T, std::string>{&T::exchange_trade_id}, 0, kDefault, "成交合同编号"},
    {"exchange_id", &T::exchange_id, 2, kDefault, "交易所"},
    {"instrument_id", &T::instrument_id, 3, kDefault, "证券代码"},
    {"trade_id", &T::trade_id, 4, kNoProperty},
    {"order_id", &T::order_id, 5, kDefault, "委托单号, 对应委托单的 order_id"},
    {"exchange_trade_id", &T::exchange_trade_id, 6, kDefault, "交易所成交编号"},
    {"price", &T::price, 7, kDefault, "成交价格"},
    {"volume", &T::volume, 8, kDefault, "成交手数"},
    {"balance", &TradeBalance, 0, kZero, "成交发生金额"},
    {"fee", &T::fee, 9, kZero, "成交手续费"},
    {"direction", &TradeDirection, 0, kDefault, "下单方向, BUY=买, SELL=卖.", kWithout},
    {"direction", &T::direction, 10, kNoProperty},
    {"trade_date_time", &T::trade_date_time, 11, kDefault,
     "成交时间，自unix epoch(1970-01-01 00:00:00 GMT)以来的纳秒数.", kWithout},
};
}  // namespace rows
using rows::kTradeFields;

}  // namespace kplib::security
