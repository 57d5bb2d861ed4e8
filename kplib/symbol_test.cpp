/*
 * Runs a table of symbols through SplitSymbol, comparing both parts with the expected ones, and
 * checks JoinSymbol on one pair.
 */
#include "kplib/symbol.h"

#include <gtest/gtest.h>

namespace kplib {
namespace {

TEST(SymbolTest, SplitsAtTheFirstDotAndJoinsBack) {
  struct Case {
    const char* symbol;
    const char* exchange_id;
    const char* instrument_id;
  };
  const Case cases[] = {
      {"SHFE.cu2401", "SHFE", "cu2401"},
      {"CZCE.SR401C6000.X", "CZCE", "SR401C6000.X"},
      {"cu2401", "cu2401", "cu2401"},  // no dot: both parts are the whole symbol
      {".cu", "", "cu"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    const SymbolParts parts = SplitSymbol(c.symbol);
    EXPECT_EQ(c.exchange_id, parts.exchange_id) << c.symbol;
    EXPECT_EQ(c.instrument_id, parts.instrument_id) << c.symbol;
  }
  // Joining undoes a split at a dot; the dotless "cu2401" would come back as "cu2401.cu2401".
  EXPECT_EQ("SHFE.cu2401", JoinSymbol("SHFE", "cu2401"));
}

}  // namespace
}  // namespace kplib
