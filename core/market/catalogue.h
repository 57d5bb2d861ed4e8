#pragma once

// The local market's built-in instrument catalogue: futures of SHFE, INE,
// DCE, CZCE and CFFEX in consecutive monthly contracts, a continuous ("KQ.m@")
// and an index ("KQ.i@") instrument per product, options on copper and a few
// stocks. It answers the instrument and option subscriptions by their
// conditions. Immutable once built; whether an instrument has expired is a
// question of the clock (ExpiredAt), not of its facts.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/market/day_path.h"
#include "core/market/price_model.h"
#include "kplib/commands.h"
#include "kplib/md_records.h"

namespace kplib::core {

struct CatalogueEntry {
  // The static facts of the record. Links carry only their key; a continuous
  // instrument's underlying depends on the time and is left empty here.
  md::Instrument facts;
  PriceModel model;
  std::string product_key;  // "SHFE.cu" for the contracts, options, continuous and index of a product
  // The start of the first trading day the instrument is listed on (ns since
  // the epoch): a contract's is that of the first trading day of the month
  // Catalogue::kMonthsAhead months before its own, as a catalogue made live
  // at a clock reaches no further; the rest are listed all through.
  std::int64_t listed_from = INT64_MIN;
};

// Whether the instrument of `entry` is listed at `time`: a replay whose range
// holds months beyond the clock's reach shows, queries and trades none of
// them before it is, so what a step shows never depends on where its range
// ends.
inline bool ListedAt(const CatalogueEntry& entry, std::int64_t time) { return time >= entry.listed_from; }

class Catalogue {
 public:
  // Contract months reach from kMonthsBefore months before the month of
  // the trading day of `now` to kMonthsAhead months after the month of the
  // last trading day before `until` (exclusive: a replay's end), or of `now`
  // when `until` is earlier or 0 (none) (ns since the epoch): a span around
  // the clock, whatever year it shows, and around a whole replay. Covers(now,
  // until) must hold.
  explicit Catalogue(std::int64_t now, std::int64_t until = 0);
  static constexpr std::int32_t kMonthsBefore = 24;
  static constexpr std::int32_t kMonthsAhead = 24;

  // Whether a catalogue for `now` and `until` can be made: every time of its
  // months lies in the trading days the core reckons with, and its months
  // span under a century, so that no two contracts share a two-digit year.
  static bool Covers(std::int64_t now, std::int64_t until = 0);
  // The first and the last time that Covers alone (a clock without a replay).
  static std::int64_t EarliestClock();
  static std::int64_t LatestClock();
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

  // The entry of `symbol`, or null. Entries stay valid as long as the catalogue.
  const CatalogueEntry* Find(const std::string& symbol) const;

  // The entries listed at `time` that meet every condition the request gives (symbols,
  // classes, exchanges, products, expired 1 meaning not expired at `time`,
  // has_night 0 or 1), in symbol order. A continuous or index instrument also
  // answers to the exchange of the product it follows. Unknown symbols are
  // skipped.
  std::vector<const CatalogueEntry*> Select(const md::SubscribeObjectInfo& request, std::int64_t time) const;

  // The refusal of a call naming `symbol` at `time` when the catalogue holds
  // it but it is not listed yet: a text naming the trading day it is listed
  // from and that of `time`; empty otherwise.
  std::string UnlistedText(const std::string& symbol, std::int64_t time) const;

  // The options on `underlying_symbol` in symbol order; an empty text gives
  // every option.
  std::vector<const CatalogueEntry*> OptionsOf(const std::string& underlying_symbol) const;

  // The product's main contract at `time`: the contract `main_lead` months
  // after the month of the trading day, or the next one when that expires
  // before the trading day ends; the same all through a trading day. Null
  // for a key without contracts and where that contract is not listed
  // (before the contract range, which for CZCE holds its last 120 months).
  const CatalogueEntry* MainContract(const std::string& product_key, std::int64_t time) const;

  // The symbol `entry` links as its underlying at `time` (the main contract
  // for a continuous instrument); empty when it has none.
  std::string UnderlyingOf(const CatalogueEntry& entry, std::int64_t time) const;

  const std::map<std::string, CatalogueEntry>& entries() const { return entries_; }

 private:
  // The first and the last contract month, as MonthIndexOf.
  static std::pair<std::int32_t, std::int32_t> MonthSpan(std::int64_t now, std::int64_t until);
  CatalogueEntry& Add(CatalogueEntry entry);

  std::map<std::string, CatalogueEntry> entries_;
  std::map<std::string, std::vector<const CatalogueEntry*>> contracts_;  // by product key, in month order
  std::map<std::string, std::vector<const CatalogueEntry*>> options_;    // by underlying symbol
};

// Whether the instrument of `facts` has expired at `time`: from its
// expire_datetime on. Continuous, index and stock instruments never expire.
inline bool ExpiredAt(const md::Instrument& facts, std::int64_t time) {
  return facts.expire_datetime > 0 && time >= facts.expire_datetime;
}

// The time whose tick the instrument of `facts` shows at `time`: its data
// ends with its trading, so from its expiry on, the last tick before the
// expiry instant, at which orders are refused already.
inline std::int64_t ShownAt(const md::Instrument& facts, std::int64_t time) {
  return ExpiredAt(facts, time) ? FloorDiv(facts.expire_datetime - 1, kTickInterval) * kTickInterval : time;
}

// year * 12 + month - 1 of a trading date (days since 1970-01-01).
std::int32_t MonthIndexOf(std::int64_t date);

}  // namespace kplib::core
