#include "core/broker/broker_texts.h"

#include <cstdio>

namespace kplib::core::texts {
namespace {

std::string Number(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

// Prices keep their own precision: a tick may be finer than a cent.
std::string Price(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.10g", value);
  return buffer;
}

}  // namespace

std::string SequenceId(std::int64_t n) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%08lld", static_cast<long long>(n));
  return buffer;
}

std::string NotLoggedIn(const std::string& user_key) {
  return "账户 " + user_key + " 未登录本地模拟交易.";
}

std::string EmptyAccountKey() { return "账户名不能为空."; }

std::string LiveLogin(const std::string& address) {
  return "无法连接交易服务器 " + (address.empty() ? std::string("(未指定地址)") : address) +
         ": 离线环境仅提供本地模拟账户 (ZvSim, ZvJx 与 ZvJxStock), 实盘账户无法登录.";
}

std::string UnknownInstrument(const std::string& symbol) { return "合约 " + symbol + " 不存在."; }

std::string SecuritiesNotTraded(const std::string& symbol) {
  return "合约 " + symbol + " 为证券, 期货账户不能交易, 请使用证券账户 ZvJxStock.";
}

std::string NotAContract(const std::string& symbol) {
  return "合约 " + symbol + " 为指数/连续合约, 不能交易, 请交易具体月份的合约.";
}

std::string ExpiredInstrument(const std::string& symbol) { return "合约 " + symbol + " 已下市, 不能交易."; }

std::string BadVolume(std::int32_t volume) { return "报单数量 " + std::to_string(volume) + " 错误, 必须大于 0."; }

std::string BadPrice(double price) { return "报单价格 " + Price(price) + " 非法."; }

std::string BadUnit() { return "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型."; }

std::string Unsupported(const char* what, std::int32_t code) {
  return std::string("不支持的") + what + " " + std::to_string(code) + ".";
}

std::string PriceOutsideLimits(double price, double lower, double upper) {
  return "报单价格 " + Price(price) + " 超出涨跌停板范围 [" + Price(lower) + ", " + Price(upper) + "].";
}

std::string VolumeOverLimit(bool market, std::int32_t volume, std::int32_t most) {
  return "报单数量 " + std::to_string(volume) + " 手超过交易所" + (market ? "市价单" : "限价单") + "每笔最大下单手数 " +
         std::to_string(most) + " 手.";
}

std::string CloseTodayNotSupported(const std::string& exchange_id) {
  return exchange_id + " 合约不支持平今 CLOSETODAY, 仅上期所与上期能源合约区分平今平昨.";
}

std::string NotEnoughPosition(const char* which, std::int32_t closable, std::int32_t volume) {
  return std::string("可平") + which + "仓位不足, 可平 " + std::to_string(closable) + " 手, 报单 " +
         std::to_string(volume) + " 手.";
}

std::string NotEnoughFunds(double needed, double available) {
  return "可用资金不足, 需要 " + Number(needed) + ", 可用 " + Number(available) + ".";
}

std::string UnknownOrder(const std::string& order_id) { return "委托单 " + order_id + " 不存在."; }

std::string OrderFinished(const std::string& order_id) { return "委托单 " + order_id + " 已完成, 无法撤单."; }

std::string BadAmount(double amount) { return "转账金额 " + Number(amount) + " 错误."; }

std::string NotEnoughToWithdraw(double amount, double available) {
  return "可取资金不足, 出金 " + Number(amount) + ", 可用 " + Number(available) + ".";
}

std::string BadSetting(const std::string& symbol, double value) {
  return "合约 " + symbol + " 的设置值 " + Price(value) + " 错误, 须为非负数.";
}

std::string UnknownStock(const std::string& symbol) { return "证券 " + symbol + " 不存在或不可交易."; }

std::string BadShares(std::int32_t volume) { return "委托股数 " + std::to_string(volume) + " 错误, 必须大于 0."; }

std::string OddLot(std::int32_t volume) {
  return "买入股数须为 100 股的整数倍, 委托 " + std::to_string(volume) + " 股.";
}

std::string PriceOffTick(double price, double tick) {
  return "委托价格 " + Price(price) + " 不是最小变动价位 " + Price(tick) + " 的整数倍.";
}

std::string NotEnoughShares(std::int32_t sellable, std::int32_t bought_today, std::int32_t volume) {
  std::string text = "可卖股数不足, 可卖 " + std::to_string(sellable) + " 股, 委托 " + std::to_string(volume) + " 股";
  if (bought_today > 0) text += " (今日买入的 " + std::to_string(bought_today) + " 股下一交易日起可卖)";
  return text + ".";
}

std::string LoggedIn() { return "已登录本地模拟交易."; }

std::string StockLoggedIn() { return "证券账户已登录本地模拟交易."; }

std::string TradeUnitDbFailed(const std::string& reason) { return "交易单元数据写入失败: " + reason; }

std::string ExpiryClosed(const std::string& user_key, const std::string& symbol, bool long_side, std::int32_t lots,
                         double price) {
  return "合约 " + symbol + " 到期, 账户 " + user_key + " " + (long_side ? "多头" : "空头") + "持仓 " +
         std::to_string(lots) +
         " 手已按结算价 " + Price(price) + " 平仓.";
}

}  // namespace kplib::core::texts
