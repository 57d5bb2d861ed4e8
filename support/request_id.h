#pragma once

// Request ids of the engine and of the simulated account: a Lehmer generator
// (multiplier 16807, modulus 2^31 - 1) whose state never reaches 0.

#include <cstdint>

namespace DaRar2 {

inline constexpr std::uint64_t kLehmerModulus = 2147483647;
inline constexpr std::uint64_t kLehmerMultiplier = 16807;

// The first state: `srandom` when it is not 0, else `now_seconds`, taken as
// unsigned 64 bits (sign-extended) and reduced modulo 2^31 - 1; 0 becomes 1.
std::uint64_t RequestSeed(std::int32_t srandom, std::int64_t now_seconds);

// Advances `state` to state × 16807 mod 2^31 - 1 and returns the new state.
std::uint64_t NextLehmer(std::uint64_t& state);

}  // namespace DaRar2
