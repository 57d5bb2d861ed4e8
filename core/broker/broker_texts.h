#pragma once

// The texts the local brokers (futures and securities) write: refusals (a command's error_msg
// and, for a known order, its last_msg), order states, order and trade ids, and notices.

#include <cstdint>
#include <string>

namespace kplib::core::texts {

// Order states, written to last_msg.
inline constexpr const char* kResting = "未成交";
inline constexpr const char* kPartlyFilled = "部分成交";
inline constexpr const char* kFilled = "全部成交";
inline constexpr const char* kCancelled = "已撤单";
inline constexpr const char* kIocRestCancelled = "已撤单: 即时成交指令未成交部分自动撤销";
inline constexpr const char* kFokCancelled = "已撤单: 对手盘数量不足, 全部成交指令自动撤销";
inline constexpr const char* kDayEndCancelled = "已撤单: 交易日结束, 当日有效指令自动撤销";
inline constexpr const char* kExpiryCancelled = "已撤单: 合约到期, 未成交指令自动撤销";

// An order or trade id: the count in eight digits or more, zero-padded, so
// that ids sort in the order they were given.
std::string SequenceId(std::int64_t n);

// The error code of every refusal; callers only test it against 0.
inline constexpr std::int32_t kRefused = 1;

std::string NotLoggedIn(const std::string& user_key);
std::string EmptyAccountKey();
std::string LiveLogin(const std::string& address);
std::string UnknownInstrument(const std::string& symbol);
std::string SecuritiesNotTraded(const std::string& symbol);
std::string NotAContract(const std::string& symbol);
std::string ExpiredInstrument(const std::string& symbol);
std::string BadVolume(std::int32_t volume);
std::string BadPrice(double price);
std::string BadUnit();
std::string Unsupported(const char* what, std::int32_t code);
std::string PriceOutsideLimits(double price, double lower, double upper);
// An order over the exchange's volume limit per order, of a limit or a market order.
std::string VolumeOverLimit(bool market, std::int32_t volume, std::int32_t most);
std::string CloseTodayNotSupported(const std::string& exchange_id);
std::string NotEnoughPosition(const char* which, std::int32_t closable, std::int32_t volume);
std::string NotEnoughFunds(double needed, double available);
std::string UnknownOrder(const std::string& order_id);
std::string OrderFinished(const std::string& order_id);
std::string BadAmount(double amount);
std::string NotEnoughToWithdraw(double amount, double available);
std::string BadSetting(const std::string& symbol, double value);

// A limit price that is not a whole number of ticks, futures' or securities'.
std::string PriceOffTick(double price, double tick);

// Securities refusals.
std::string UnknownStock(const std::string& symbol);
std::string BadShares(std::int32_t volume);
std::string OddLot(std::int32_t volume);
std::string NotEnoughShares(std::int32_t sellable, std::int32_t bought_today, std::int32_t volume);

// Notice content on a login. Without the account: the account that prints a
// notice puts its own key before it.
std::string LoggedIn();
std::string StockLoggedIn();
// Notice content when the trading-unit database cannot be written.
std::string TradeUnitDbFailed(const std::string& reason);
// Notice content when a contract's last settlement closed one side of an
// account's position: `long_side` tells which, with its lots and the
// settlement price. Every account of a store prints every notice, so the
// text names the account whose lots were closed.
std::string ExpiryClosed(const std::string& user_key, const std::string& symbol, bool long_side, std::int32_t lots,
                         double price);

}  // namespace kplib::core::texts
