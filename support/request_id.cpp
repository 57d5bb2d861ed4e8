/*
 * Seeds and steps a generator whose state the caller holds.
 */
#include "support/request_id.h"

namespace DaRar2 {

std::uint64_t RequestSeed(std::int32_t srandom, std::int64_t now_seconds) {
  const std::int64_t chosen = srandom != 0 ? srandom : now_seconds;
  const std::uint64_t state = static_cast<std::uint64_t>(chosen) % kLehmerModulus;
  return state == 0 ? 1 : state;
}

std::uint64_t NextLehmer(std::uint64_t& state) {
  // A state below 2^31 keeps the product under 2^46, so it cannot overflow.
  state = state * kLehmerMultiplier % kLehmerModulus;
  return state;
}

}  // namespace DaRar2
