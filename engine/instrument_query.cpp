/*
 * Decides which instrument records answer a query and splits options around the money. Each
 * Matches rejects a record at the first test it fails and skips the tests whose member is unset,
 * so all the set ones must hold together. The option filter also relies on the exercise date being
 * readable. SplitOptionLevels works apart from the filters, on symbol and strike pairs alone.
 * Nothing here keeps state between calls.
 */
#include "engine/instrument_query.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "kplib/symbol.h"
#include "support/common.h"

namespace DaRar2 {

namespace {

using kplib::md::Instrument;
using kplib::md::ProductClass;

// std::stoi without its exceptions.
std::optional<int> ReadInt(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtol sets errno only on failure, so an ERANGE left by an earlier call would reject a good
  // number.
  errno = 0;
  const long value = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

// Where the search for the nearest strike starts: farther than any strike.
constexpr double kNoStrikeYet = 20482048.0;

}  // namespace

std::string ProductTail(const std::string& instrument_id) { return kplib::SplitSymbol(instrument_id).instrument_id; }

bool HasNightSession(const Instrument& record) { return !record.trading_time.night.empty(); }

std::optional<std::pair<int, int>> ExerciseYearMonth(const std::string& exercise_date) {
  const std::optional<int> year = ReadInt(exercise_date.substr(0, 4));
  // The size test must come before substr(4, 2), which throws std::out_of_range when the text is
  // shorter than 4: "202" reads as year 202 but would throw there. With exactly four characters
  // the month text is empty and ReadInt refuses it.
  if (!year || exercise_date.size() < 4) return std::nullopt;
  const std::optional<int> month = ReadInt(exercise_date.substr(4, 2));
  if (!month) return std::nullopt;
  return std::make_pair(*year, *month);
}

bool QuoteQuery::Matches(const Instrument& record) const {
  if (ins_class && record.ins_class != *ins_class) return false;
  if (!exchange_id.empty() && record.exchange_id != exchange_id) return false;
  if (expired && record.expired != *expired) return false;
  if (!product_id.empty()) {
    const bool follows = record.ins_class == ProductClass::CONT || record.ins_class == ProductClass::INDEX;
    if ((follows ? ProductTail(record.instrument_id) : record.product_id) != product_id) return false;
  }
  return !has_night || HasNightSession(record) == *has_night;
}

bool ContQuoteQuery::Matches(const Instrument& record, const Instrument* underlying) const {
  // A continuous instrument without a main contract follows nothing.
  if (record.ins_class != ProductClass::CONT || record.underlying_symbol.key.empty()) return false;
  if (!exchange_id.empty() && (underlying == nullptr || underlying->exchange_id != exchange_id)) return false;
  if (!product_id.empty() && ProductTail(record.instrument_id) != product_id) return false;
  return !has_night || HasNightSession(record) == *has_night;
}

bool OptionQuery::Matches(const Instrument& record) const {
  if (record.underlying_symbol.key.empty() || record.ins_class != ProductClass::OPTION) return false;
  if (!underlying_symbol.empty() && record.underlying_symbol.key != underlying_symbol) return false;
  if (option_class && record.option_class != *option_class) return false;
  // Read even when no year or month is asked for, so an option with an unreadable date fails every
  // query.
  const auto exercise = ExerciseYearMonth(record.exercise_date);
  if (!exercise) return false;
  if (exercise_year != 0 && exercise->first != exercise_year) return false;
  if (exercise_month != 0 && exercise->second != exercise_month) return false;
  // A NaN strike in the query equals neither 0 nor a record's strike, so it selects nothing
  // instead of counting as unset.
  if (!DoubleEqual(strike_price, 0) && !DoubleEqual(record.strike_price, strike_price)) return false;
  if (expired && record.expired != *expired) return false;
  return !has_A || (record.trading_code.find('A') != std::string::npos) == *has_A;
}

OptionLevels SplitOptionLevels(std::vector<std::pair<std::string, double>> strikes, double underlying_price,
                               bool call) {
  // A NaN strike sorts last: plain `<` is no ordering once NaN is among the keys.
  std::stable_sort(strikes.begin(), strikes.end(), [](const auto& a, const auto& b) {
    return !std::isnan(a.second) && (std::isnan(b.second) || a.second < b.second);
  });
  double nearest = kNoStrikeYet;
  std::size_t at = 0;
  for (std::size_t i = 0; i < strikes.size(); ++i) {
    const double distance = std::fabs(strikes[i].second - underlying_price);
    // The strict comparison keeps the earlier pair on a tie: price 150 is 50 away from both 100
    // and 200, and 100 stays. A NaN distance compares false and is passed over. If no pair wins,
    // `at` remains 0.
    if (distance < nearest) {
      nearest = distance;
      at = i;
    }
  }
  OptionLevels levels;
  for (std::size_t i = 0; i < strikes.size(); ++i) {
    std::string& symbol = strikes[i].first;
    // With `at` 1, pair 0 gives true == call, so it is in the money for a call and out for a put;
    // pair 2 gives the reverse. Position decides, not strike, so a second pair with the chosen
    // strike lands on the side after it.
    if (i == at) {
      levels.at_the_money.push_back(std::move(symbol));
    } else if ((i < at) == call) {
      levels.in_the_money.push_back(std::move(symbol));
    } else {
      levels.out_of_the_money.push_back(std::move(symbol));
    }
  }
  return levels;
}

}  // namespace DaRar2
