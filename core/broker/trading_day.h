#pragma once

// The futures trading day of a moment. The broker settles positions and funds
// when it moves on.

#include <cstdint>

namespace kplib::core {

// The trading day of `epoch_nano`, as days since 1970-01-01: the calendar day
// at UTC+8, the next day from 18:00 on (a night session belongs to the next
// trading day), and the Monday after for a Saturday or a Sunday.
std::int64_t TradingDayOf(std::int64_t epoch_nano);

// A day of TradingDayOf written as the number yyyymmdd.
std::int32_t TradingDayNumber(std::int64_t trading_day);

}  // namespace kplib::core
