#pragma once

// The trading phase of an instrument at a time, from its trading periods on
// the local market's calendar (core/trading_day.h): the exchange's timetable,
// which the offline market itself does not keep (its live ticks run at every
// hour).

#include <cstdint>
#include <string>

#include "core/market/catalogue.h"
#include "kplib/md_records.h"

namespace kplib::core {

enum class TradingPhase {
  kAuction,     // the call auction before the first period of a trading day
  kContinuous,  // inside one of the periods
  kClosed,      // anything else: breaks, after the close, weekends
};

// How long the call auction before a trading day's first period lasts: the
// night session's first period when the instrument has one, else the day's.
inline constexpr std::int64_t kAuctionNano = 5 * 60 * 1'000'000'000LL;

// The phase of an instrument with `hours` at `time` (ns since the epoch).
// Day periods count from midnight (UTC+8) of the trading date, night periods
// ("21:00:00" to "25:00:00") from midnight of the evening the trading day
// opens. A period whose texts do not read as "HH:MM:SS" is skipped.
TradingPhase PhaseAt(const md::TradingTime& hours, std::int64_t time);

// The trading-status text of a catalogue instrument at `time`:
// "AUCTIONORDERING", "CONTINOUS" or "NOTRADING"; "" for a symbol the
// catalogue lacks.
std::string TradingStatusOf(const Catalogue& catalogue, const std::string& symbol, std::int64_t time);

}  // namespace kplib::core
