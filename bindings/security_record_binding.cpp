#include <cmath>
#include <limits>
#include <string>

#include "bindings/record_class.h"
#include "bindings/records.h"
#include "kplib/security_records.h"

namespace py = pybind11;

namespace DaRar2 {

namespace {

using kplib::security::Account;
using kplib::security::Direction;
using kplib::security::Order;
using kplib::security::OrderStatus;
using kplib::security::Position;
using kplib::security::PriceType;
using kplib::security::Trade;

constexpr Missing kDefault = Missing::kDefault;
constexpr Missing kZero = Missing::kZero;
constexpr Missing kCny = Missing::kCny;
constexpr Reader kWithout = Reader::kWithout;

// Funds: every amount is 0.0 while the record is missing.

const Field<Account> kAccountFields[] = {
    {"user_id", &Account::user_id, kDefault, "资金账号."},
    {"currency", &Account::currency, kCny, "币种"},
    {"available", &Account::available, kZero, "可用金额"},
    {"available_his", &Account::available_his, kZero, "期初可用"},
    {"buy_frozen_balance", &Account::buy_frozen_balance, kZero, "委托买入冻结金额"},
    {"buy_frozen_fee", &Account::buy_frozen_fee, kZero, "委托买入冻结费用"},
    {"buy_balance_today", &Account::buy_balance_today, kZero, "当日买入占用资金"},
    {"buy_fee_today", &Account::buy_fee_today, kZero, "当日买入费用"},
    {"sell_balance_today", &Account::sell_balance_today, kZero, "当日卖出释放资金"},
    {"sell_fee_today", &Account::sell_fee_today, kZero, "当日卖出交易费用金额"},
    {"deposit", &Account::deposit, kZero, "当日入今"},
    {"withdraw", &Account::withdraw, kZero, "当日出金"},
    {"drawable", &Account::drawable, kZero, "可取资金"},
    {"market_value", &Account::market_value, kZero, "持仓市值"},
    {"asset", &Account::asset, kZero, "总资产"},
    {"asset_his", &Account::asset_his, kZero, "期初资产"},
    {"dividend_balance_today", &Account::dividend_balance_today, kZero, "当日分红金额"},
    {"cost", &Account::cost, kZero, "当前买入成本"},
    {"hold_profit", &Account::hold_profit, kZero, "持仓盈亏"},
    {"float_profit_today", &Account::float_profit_today, kZero, "当日浮动盈亏"},
    {"real_profit_today", &Account::real_profit_today, kZero, "当日实现盈亏"},
    {"profit_today", &Account::profit_today, kZero, "当日盈亏"},
    {"profit_rate_today", &Account::profit_rate_today, kZero, "当日收益率"},
};

// Positions.

std::string PositionSymbol(const Position& position) { return position.exchange_id + "." + position.instrument_id; }

const Field<Position> kPositionFields[] = {
    {"user_id", &Position::user_id, kDefault, "资金账号."},
    {"exchange_id", &Position::exchange_id, kDefault, "交易所代码"},
    {"instrument_id", &Position::instrument_id, kDefault, "证券代码"},
    {"symbol", &PositionSymbol, kDefault, "证券代码"},
    {"create_date", &Position::create_date, kDefault, "建仓日期"},
    {"volume_his", &Position::volume_his, kDefault, "期初持仓数量"},
    {"volume", &Position::volume, kDefault, "当前数量"},
    {"last_price", &Position::last_price, kDefault, "最新价"},
    {"buy_volume_today", &Position::buy_volume_today, kDefault, "今买数量"},
    {"buy_balance_today", &Position::buy_balance_today, kDefault, "今买金额"},
    {"buy_fee_today", &Position::buy_fee_today, kDefault, "今买费用"},
    {"sell_volume_today", &Position::sell_volume_today, kDefault, "今卖数量"},
    {"sell_balance_today", &Position::sell_balance_today, kDefault, "今卖金额"},
    {"sell_fee_today", &Position::sell_fee_today, kDefault, "今卖费用"},
    {"shared_volume_today", &Position::shared_volume_today, kDefault, "今送股数量"},
    {"devidend_balance_today", &Position::devidend_balance_today, kDefault, "今红利金额"},
    {"buy_volume_his", &Position::buy_volume_his, kDefault, "前买数量"},
    {"buy_balance_his", &Position::buy_balance_his, kDefault, "前买金额"},
    {"buy_fee_his", &Position::buy_fee_his, kDefault, "前买费用"},
    {"sell_volume_his", &Position::sell_volume_his, kDefault, "前卖数量"},
    {"sell_balance_his", &Position::sell_balance_his, kDefault, "前卖金额"},
    {"sell_fee_his", &Position::sell_fee_his, kDefault, "前卖费用"},
    {"cost_his", &Position::cost_his, kDefault, "前买入成本"},
    {"cost", &Position::cost, kDefault, "当前成本"},
    {"market_value_his", &Position::market_value_his, kDefault, "期初市值"},
    {"market_value", &Position::market_value, kDefault, "持仓市值"},
    {"float_profit_today", &Position::float_profit_today, kDefault, "当日浮动盈亏"},
    {"real_profit_today", &Position::real_profit_today, kDefault, "当日实现盈亏"},
    {"profit_today", &Position::profit_today, kDefault, "当日盈亏"},
    {"profit_rate_today", &Position::profit_rate_today, kDefault, "当日收益率"},
    {"hold_profit", &Position::hold_profit, kDefault, "持仓盈亏"},
    {"real_profit_total", &Position::real_profit_total, kDefault, "累计实现盈亏"},
    {"real_profit_total_his", &Position::real_profit_total_his, kDefault, "期初累计实现盈亏"},
    {"profit_total", &Position::profit_total, kDefault, "总盈亏"},
    {"profit_rate_total", &Position::profit_rate_total, kDefault, "累计收益率"},
};

// Orders. The codes' texts are fixed choices that never fail.

std::string DirectionText(Direction code) { return code == Direction::BUY ? "BUY" : "SELL"; }

std::string OrderDirection(const Order& order) { return DirectionText(order.direction); }

std::string OrderPriceType(const Order& order) { return order.price_type == PriceType::ANY ? "ANY" : "LIMIT"; }

std::string StatusText(OrderStatus code) {
  switch (code) {
    case OrderStatus::ALIVE: return "ALIVE";
    case OrderStatus::FINISHED: return "FINISHED";
  }
  return "Unknown ORDER_STATUS_TYPE";
}

std::string OrderStatusText(const Order& order) { return StatusText(order.status); }

// Up to `status`; its reader is the status reader below.
const Field<Order> kOrderFields[] = {
    {"user_id", &Order::user_id, kDefault, "资金账户"},
    {"exchange_id", &Order::exchange_id, kDefault, "交易所"},
    {"instrument_id", &Order::instrument_id, kDefault, "证券代码"},
    {"order_id", &Order::order_id, kDefault, "委托单号"},
    {"volume_orign", &Order::volume_orign, kDefault, "委托手数."},
    {"volume_left", &Order::volume_left, kDefault, "未成交手数."},
    {"limit_price", &Order::limit_price, kDefault, "委托价格."},
    {"insert_date_time", &Order::insert_date_time, kDefault, "下单时间."},
    {"status_msg", &Order::status_msg, kDefault, "委托单状态信息."},
    {"direction", &OrderDirection, kDefault, "下单方向, BUY=买, SELL=卖.", kWithout},
    {"price_type", &OrderPriceType, kDefault, "价格类型, ANY=市价, LIMIT=限价.", kWithout},
    {"status", &OrderStatusText, kDefault, nullptr, kWithout},
};

// Trades.

// What the trade moved: the amount plus the fee for a buy, minus it for any
// other code, and NaN for the code 2.
double TradeBalance(const Trade& trade) {
  if (trade.direction == Direction{2}) return std::numeric_limits<double>::quiet_NaN();
  const double amount = static_cast<double>(trade.volume) * trade.price;
  return trade.direction == Direction::BUY ? amount + trade.fee : amount - trade.fee;
}

std::string TradeDirection(const Trade& trade) { return DirectionText(trade.direction); }

const Field<Trade> kTradeFields[] = {
    {"user_id", &Trade::user_id, kDefault, "资金账户"},
    {"trade_id", &Trade::exchange_trade_id, kDefault, "成交合同编号"},
    {"exchange_id", &Trade::exchange_id, kDefault, "交易所"},
    {"instrument_id", &Trade::instrument_id, kDefault, "证券代码"},
    {"order_id", &Trade::order_id, kDefault, "委托单号, 对应委托单的 order_id"},
    {"exchange_trade_id", &Trade::exchange_trade_id, kDefault, "交易所成交编号"},
    {"price", &Trade::price, kDefault, "成交价格"},
    {"volume", &Trade::volume, kDefault, "成交手数"},
    {"balance", &TradeBalance, kZero, "成交发生金额"},
    {"fee", &Trade::fee, kZero, "成交手续费"},
    {"direction", &TradeDirection, kDefault, "下单方向, BUY=买, SELL=卖.", kWithout},
    {"trade_date_time", &Trade::trade_date_time, kDefault,
     "成交时间，自unix epoch(1970-01-01 00:00:00 GMT)以来的纳秒数.", kWithout},
};

}  // namespace

void RegisterSecurityAccount(py::module_& scope) {
  RecordClass<Account> cls(scope, "SecurityAccount");
  AddFields(cls, kAccountFields);
  AddLen(cls);
  AddRepr(cls, Slot::kLatest);
}

void RegisterSecurityPosition(py::module_& scope) {
  RecordClass<Position> cls(scope, "SecurityPosition");
  AddFields(cls, kPositionFields);
  AddLen(cls);
  AddRepr(cls, Slot::kLatest);
}

void RegisterSecuritiesOrder(py::module_& scope) {
  RecordClass<Order> cls(scope, "SecuritiesOrder");
  AddFields(cls, kOrderFields);
  // The current status comes from `latest`; without an earlier snapshot the
  // earlier status is "ALIVE".
  cls.def("_get_status", [](const RecordNode<Order>& node, bool prev) -> std::string {
    const auto record = RecordIn(node, prev ? Slot::kPrevSnapshot : Slot::kLatest);
    return record ? StatusText(record->status) : "ALIVE";
  });
  AddLen(cls);
  AddRepr(cls, Slot::kLatest);
}

void RegisterSecuritiesTrade(py::module_& scope) {
  RecordClass<Trade> cls(scope, "SecuritiesTrade");
  AddFields(cls, kTradeFields);
  AddLen(cls);
  AddRepr(cls, Slot::kLatest);
}

}  // namespace DaRar2
