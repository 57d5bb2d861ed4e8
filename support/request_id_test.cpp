/*
 * Checks the request id generator: its first values from seed 1, the reduction of seeds, and the
 * step from the largest state.
 */
#include "support/request_id.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace DaRar2 {
namespace {

TEST(RequestIdTest, SeedOneGivesTheKnownSequence) {
  std::uint64_t state = RequestSeed(1, 123);
  EXPECT_EQ(16807u, NextLehmer(state));
  EXPECT_EQ(282475249u, NextLehmer(state));
  EXPECT_EQ(1622650073u, NextLehmer(state));
}

TEST(RequestIdTest, SeedsAreReducedAndNeverZero) {
  struct Case {
    std::int32_t srandom;
    std::int64_t now;
    std::uint64_t state;
  };
  // For -1, 2^62 leaves 1 modulo 2^31 - 1, so 2^64 leaves 4 and 2^64 - 1 leaves 3.
  const Case cases[] = {
      {2147483647, 0, 1},        // the modulus itself reduces to 0, which becomes 1
      {-1, 0, 3},                // 2^64 - 1 mod 2^31 - 1
      {0, 1639533600, 1639533600},  // no seed: the clock
      {0, 0, 1},
      {5, 99, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(c.state, RequestSeed(c.srandom, c.now)) << c.srandom << " " << c.now;
}

TEST(RequestIdTest, TheLargestStateStaysBelowTheModulus) {
  // This state is -1 modulo the modulus, so the step gives 2147483647 - 16807 = 2147466840.
  std::uint64_t state = kLehmerModulus - 1;
  EXPECT_LT(NextLehmer(state), kLehmerModulus);
  EXPECT_NE(0u, state);
}

}  // namespace
}  // namespace DaRar2
