#pragma once

// The texts of the account history a replay writes: a trade (record type 3)
// and the funds of every account at the close of a trading day (record type
// 8), as the backtest report reads them. Money is written as floating-point
// numbers, times as integers of nanoseconds since the epoch.

#include <cstdint>
#include <map>
#include <string>

#include "kplib/future_records.h"

namespace kplib::core {

inline constexpr std::int32_t kTradeHistory = 3;
inline constexpr std::int32_t kFundsHistory = 8;

// {"trade":{"seqno":..,"user_id":..,...,"direction":"kBuy","offset":"kOpen",...,"commission":..}}
std::string TradeHistoryText(const future::Trade& trade);

// {"datetime":..,"snaps":{"<account key>":{"account":{"user_id":..,...}},...}}
std::string FundsHistoryText(std::int64_t datetime, const std::map<std::string, future::Account>& funds);

}  // namespace kplib::core
