/*
 * Finds the phase of an instrument at a time by laying its period texts over the trading day that
 * holds the time. PhaseAt tests the periods first, then the auction window before the first of
 * them, and otherwise reports closed. TradingStatusOf looks the symbol up in the catalogue and
 * turns the phase into its status text.
 */
#include "core/market/trading_phase.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "core/trading_day.h"

namespace kplib::core {
namespace {

constexpr std::int64_t kUtcOffset = 8 * 3'600 * kNanoPerSecond;

std::optional<std::int64_t> OffsetOf(const std::string& text) {
  int h = 0, m = 0, s = 0, used = 0;
  // %n stores how many characters were read without adding to the count of 3, so comparing it with
  // the length rejects trailing text such as "09:00:00x".
  if (std::sscanf(text.c_str(), "%d:%d:%d%n", &h, &m, &s, &used) != 3 ||
      static_cast<std::size_t>(used) != text.size() || h < 0 || m < 0 || m > 59 || s < 0 || s > 59) {
    return std::nullopt;
  }
  return (h * 3'600LL + m * 60LL + s) * kNanoPerSecond;
}

struct Span {
  std::int64_t start;
  std::int64_t end;
};

void AddSpans(const std::vector<md::TradingPeriod>& periods, std::int64_t midnight, std::vector<Span>& spans) {
  for (const md::TradingPeriod& period : periods) {
    if (period.size() < 2) continue;
    const auto start = OffsetOf(period[0]);
    const auto end = OffsetOf(period[1]);
    if (start && end && *start < *end) spans.push_back({midnight + *start, midnight + *end});
  }
}

// These exact spellings go out to clients, so changing one changes the protocol.
const char* StatusText(TradingPhase phase) {
  switch (phase) {
    case TradingPhase::kAuction:
      return "AUCTIONORDERING";
    case TradingPhase::kContinuous:
      return "CONTINOUS";
    case TradingPhase::kClosed:
      break;
  }
  return "NOTRADING";
}

}  // namespace

TradingPhase PhaseAt(const md::TradingTime& hours, std::int64_t time) {
  const TradingDay day = TradingDayOf(time);
  // The trading day opens at 18:00 of its eve, so the eve's midnight is 18 hours before.
  const std::int64_t eve_midnight = day.start - 18 * 3'600 * kNanoPerSecond;
  const std::int64_t midnight = day.date * kNanoPerDay - kUtcOffset;
  std::vector<Span> spans;
  // Night periods go in first because spans.front() is taken below as the day's first period.
  // Nothing sorts them, so each list must already be in time order.
  AddSpans(hours.night, eve_midnight, spans);
  AddSpans(hours.day, midnight, spans);
  for (const Span& span : spans) {
    if (time >= span.start && time < span.end) return TradingPhase::kContinuous;
  }
  // For Wednesday 20:55 the trading day is Thursday's, its night starts at Wednesday 21:00, and
  // the window [20:55, 21:00) gives the auction.
  if (!spans.empty() && time >= spans.front().start - kAuctionNano && time < spans.front().start) {
    return TradingPhase::kAuction;
  }
  return TradingPhase::kClosed;
}

std::string TradingStatusOf(const Catalogue& catalogue, const std::string& symbol, std::int64_t time) {
  const CatalogueEntry* entry = catalogue.Find(symbol);
  if (entry == nullptr) return {};
  return StatusText(PhaseAt(entry->facts.trading_time, time));
}

}  // namespace kplib::core
