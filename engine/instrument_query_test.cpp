/*
 * Pins down the selection rules with hand-built records and tables of cases, without a store or
 * Python. The option tests run each query over the same few records, which differ just enough to
 * show which filter acted. The level tests split one unsorted list at several prices, so the
 * expected lists show the sorting, the choice of the nearest strike and the side each remaining
 * symbol falls on.
 */
#include "engine/instrument_query.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace DaRar2 {
namespace {

using kplib::md::Instrument;
using kplib::md::OptionClass;
using kplib::md::ProductClass;

TEST(ExerciseYearMonthTest, ReadsLikeStoiAndGivesNothingForUnreadableDates) {
  struct Case {
    const char* date;
    std::optional<std::pair<int, int>> expected;
  };
  // The year comes from characters 0 to 3 and the month from 4 and 5, whatever they hold: " 2022
  // 1" splits into " 202" and "2 ", giving 202 and 2. No range is checked, so "-1" passes as month
  // -1.
  const Case cases[] = {
      {"20220124", std::make_pair(2022, 1)},
      {"202212", std::make_pair(2022, 12)},
      {"20221", std::make_pair(2022, 1)},
      {" 2022 1", std::make_pair(202, 2)},  // blanks are skipped, reading stops at one
      {"+202-1xx", std::make_pair(202, -1)},
      {"2022ab01", std::nullopt},
      {"abcd01", std::nullopt},
      {"2022", std::nullopt},  // no month
      {"202", std::nullopt},   // too short for a month
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ExerciseYearMonth(c.date), c.expected) << '"' << c.date << '"';
}

// Sets each field that OptionQuery::Matches reads; the others keep their defaults.
Instrument Option(const char* underlying, OptionClass option_class, double strike, const char* exercise_date,
                  const char* trading_code, bool expired = false) {
  Instrument record;
  record.ins_class = ProductClass::OPTION;
  record.underlying_symbol.key = underlying;
  record.option_class = option_class;
  record.strike_price = strike;
  record.exercise_date = exercise_date;
  record.trading_code = trading_code;
  record.expired = expired;
  return record;
}

TEST(OptionQueryTest, EveryFilterAndAnUnreadableExerciseDateLeavesTheOptionOut) {
  // These two share underlying and exercise month but differ in class, strike, expiry and the "A"
  // in the trading code, so filters on those four can tell them apart.
  const Instrument call = Option("SHFE.cu2201", OptionClass::CALL, 63000, "20211224", "cu2201C63000");
  const Instrument adjusted = Option("SHFE.cu2201", OptionClass::PUT, 62500, "20211224", "cu2201P62500A", true);
  const Instrument unreadable = Option("SHFE.cu2201", OptionClass::CALL, 63000, "Dec 2021", "cu2201C63000");
  // The orphan and the future are copies of `call` with one field changed, so that field alone
  // explains why they are refused.
  Instrument orphan = call;
  orphan.underlying_symbol.key.clear();
  Instrument future = call;
  future.ins_class = ProductClass::FUTURE;

  const OptionQuery any;
  EXPECT_TRUE(any.Matches(call));
  EXPECT_TRUE(any.Matches(adjusted));
  EXPECT_FALSE(any.Matches(unreadable));
  EXPECT_FALSE(any.Matches(orphan));
  EXPECT_FALSE(any.Matches(future));

  struct Case {
    OptionQuery query;
    bool call, adjusted;
  };
  // Each row sets only the members it names and leaves the rest as no test. 63000.0000005 is
  // 0.0000005 from the call's strike, inside the 1e-6 tolerance, while the put at 62500 is far
  // outside it.
  const Case cases[] = {
      {{.underlying_symbol = "SHFE.cu2201"}, true, true},
      {{.underlying_symbol = "SHFE.cu2202"}, false, false},
      {{.option_class = OptionClass::PUT}, false, true},
      {{.exercise_year = 2021, .exercise_month = 12}, true, true},
      {{.exercise_year = 2022}, false, false},
      {{.exercise_month = 1}, false, false},
      {{.strike_price = 63000.0000005}, true, false},
      {{.strike_price = 0.0000005}, true, true},  // counts as no strike
      {{.strike_price = NAN}, false, false},
      {{.expired = false}, true, false},
      {{.has_A = true}, false, true},
      {{.has_A = false}, true, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The row number is printed because the query itself does not show in the failure message.
    EXPECT_EQ(cases[i].query.Matches(call), cases[i].call) << "case " << i;
    EXPECT_EQ(cases[i].query.Matches(adjusted), cases[i].adjusted) << "case " << i;
    EXPECT_FALSE(cases[i].query.Matches(unreadable)) << "case " << i;
  }
}

TEST(ContQuoteQueryTest, TheExchangeIsTheFollowedContractsAndNeedsIt) {
  Instrument cont;
  cont.ins_class = ProductClass::CONT;
  // The continuous instrument's own exchange differs from its contract's, so the checks below show
  // which one is compared: "SHFE" matches and "KQ" does not.
  cont.exchange_id = "KQ";
  cont.instrument_id = "m@SHFE.cu";
  cont.underlying_symbol.key = "SHFE.cu2201";
  Instrument contract;
  contract.exchange_id = "SHFE";

  EXPECT_TRUE((ContQuoteQuery{.exchange_id = "SHFE"}.Matches(cont, &contract)));
  EXPECT_FALSE((ContQuoteQuery{.exchange_id = "KQ"}.Matches(cont, &contract)));
  EXPECT_FALSE((ContQuoteQuery{.exchange_id = "SHFE"}.Matches(cont, nullptr)));
  // Only the exchange test needs the followed contract; product and night session are read from
  // the continuous record, so null does no harm here.
  EXPECT_TRUE((ContQuoteQuery{.product_id = "cu"}.Matches(cont, nullptr)));
  EXPECT_FALSE((ContQuoteQuery{.product_id = "SHFE.cu"}.Matches(cont, nullptr)));
  EXPECT_TRUE((ContQuoteQuery{.has_night = false}.Matches(cont, nullptr)));
  contract.ins_class = ProductClass::FUTURE;
  EXPECT_FALSE(ContQuoteQuery{}.Matches(contract, nullptr));
  // Without a main contract it follows nothing and is no answer.
  cont.underlying_symbol.key.clear();
  EXPECT_FALSE(ContQuoteQuery{}.Matches(cont, nullptr));
}

std::vector<std::pair<std::string, double>> Strikes(std::initializer_list<std::pair<const char*, double>> list) {
  std::vector<std::pair<std::string, double>> strikes;
  for (const auto& [symbol, strike] : list) strikes.emplace_back(symbol, strike);
  return strikes;
}

using Symbols = std::vector<std::string>;

TEST(SplitOptionLevelsTest, AtTheMoneyIsTheFirstStrictlyNearestStrike) {
  // Given out of strike order; B and C share a strike and keep their order.
  const auto strikes = Strikes({{"D", 300}, {"B", 200}, {"A", 100}, {"C", 200}});
  // The lists are in sorted order: A 100, B 200, C 200, D 300.
  struct Case {
    double price;
    bool call;
    Symbols in, at, out;
  };
  // At price 250, B, C and D are all 50 away and B comes first. At 20482347, D is 20482047 away,
  // just below the starting distance, and the others are farther than it.
  const Case cases[] = {
      {200, true, {"A"}, {"B"}, {"C", "D"}},
      {200, false, {"C", "D"}, {"B"}, {"A"}},
      {150, true, {}, {"A"}, {"B", "C", "D"}},  // half-way: the lower strike
      {250, false, {"C", "D"}, {"B"}, {"A"}},
      {1e9, true, {}, {"A"}, {"B", "C", "D"}},  // nothing within 20482048: the first
      {NAN, false, {"B", "C", "D"}, {"A"}, {}},
      {20482347, true, {"A", "B", "C"}, {"D"}, {}},  // D is just within reach
      {20482348, true, {}, {"A"}, {"B", "C", "D"}},  // D is 20482048 away: not nearer than the start
  };
  for (const Case& c : cases) {
    // The strikes are passed by value, so each case sorts and empties its own copy and the next
    // one starts from the unsorted list again.
    const OptionLevels levels = SplitOptionLevels(strikes, c.price, c.call);
    EXPECT_EQ(levels.in_the_money, c.in) << c.price << (c.call ? " CALL" : " PUT");
    EXPECT_EQ(levels.at_the_money, c.at) << c.price << (c.call ? " CALL" : " PUT");
    EXPECT_EQ(levels.out_of_the_money, c.out) << c.price << (c.call ? " CALL" : " PUT");
  }
}

TEST(SplitOptionLevelsTest, NoOptionsGiveThreeEmptyListsAndNaNStrikesSortLast) {
  const OptionLevels none = SplitOptionLevels({}, 100, true);
  EXPECT_TRUE(none.in_the_money.empty() && none.at_the_money.empty() && none.out_of_the_money.empty());

  // Sorted, the list is A, B, N. B is 10 from 190 and A is 90, so B is at the money; N comes after
  // it and so counts as out of the money for a call.
  const OptionLevels levels = SplitOptionLevels(Strikes({{"N", NAN}, {"B", 200}, {"A", 100}}), 190, true);
  EXPECT_EQ(levels.in_the_money, Symbols{"A"});
  EXPECT_EQ(levels.at_the_money, Symbols{"B"});
  EXPECT_EQ(levels.out_of_the_money, Symbols{"N"});
}

}  // namespace
}  // namespace DaRar2
