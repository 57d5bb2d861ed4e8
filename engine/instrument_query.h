#pragma once

// The selection rules of the instrument and option queries, apart from the
// store and from Python: each query is a plain filter over instrument
// records, and the option levels are a split of (symbol, strike) pairs. The
// engine turns the user's arguments into these and runs them over a view.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kplib/md_records.h"

namespace DaRar2 {

// The text of `instrument_id` after its first "." (all of it when it has
// none): the product of a continuous or index instrument ("m@SHFE.cu" -> "cu").
std::string ProductTail(const std::string& instrument_id);

// Whether the instrument trades in a night session.
bool HasNightSession(const kplib::md::Instrument& record);

// Year and month of an option's exercise date: the number read from its
// first four characters and the one from the two after them, each read as a
// decimal int the way std::stoi does (leading blanks and a sign allowed,
// reading stops at the first non-digit). nullopt when either cannot be read,
// so such an option is left out of every option query rather than failing it.
std::optional<std::pair<int, int>> ExerciseYearMonth(const std::string& exercise_date);

// query_quotes. An unset member, or an empty text, is no test.
struct QuoteQuery {
  std::optional<kplib::md::ProductClass> ins_class = {};
  std::string exchange_id = {};
  std::string product_id = {};  // compared with the product tail for CONT and INDEX
  std::optional<bool> expired = {};
  std::optional<bool> has_night = {};

  bool Matches(const kplib::md::Instrument& record) const;
};

// query_cont_quotes: continuous instruments that follow a contract only.
struct ContQuoteQuery {
  std::string exchange_id = {};  // compared with the followed contract's exchange
  std::string product_id = {};  // compared with the product tail
  std::optional<bool> has_night = {};

  // `underlying` is the record the continuous instrument follows, or null
  // when it is not known; then no exchange test can hold.
  bool Matches(const kplib::md::Instrument& record, const kplib::md::Instrument* underlying) const;
};

// query_options and query_all_level_options: options with an underlying only.
struct OptionQuery {
  std::string underlying_symbol = {};
  std::optional<kplib::md::OptionClass> option_class = {};
  std::int32_t exercise_year = 0;   // 0: any
  std::int32_t exercise_month = 0;  // 0: any
  double strike_price = 0.0;        // within 1e-6 of 0: any
  std::optional<bool> expired = {};
  std::optional<bool> has_A = {};  // an "A" anywhere in trading_code

  bool Matches(const kplib::md::Instrument& record) const;
};

// Options split around the at-the-money strike.
struct OptionLevels {
  std::vector<std::string> in_the_money;
  std::vector<std::string> at_the_money;
  std::vector<std::string> out_of_the_money;
};

// Sorts the (symbol, strike) pairs by strike, keeping the given order among
// equal strikes, and picks the first pair whose strike is strictly nearest to
// `underlying_price` (nearer than 20482048; a NaN distance never wins; none
// such: the first pair). Pairs before it are in the money for calls (`call`)
// and out of the money otherwise; pairs after it the other way round.
OptionLevels SplitOptionLevels(std::vector<std::pair<std::string, double>> strikes, double underlying_price,
                               bool call);

}  // namespace DaRar2
