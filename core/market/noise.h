#pragma once

// Stateless pseudo-random values for the local market: every value is a pure
// function of a seed and an index, so a price can be computed for any time
// without replaying the ones before it.

#include <cassert>
#include <cstdint>
#include <string_view>

#include "core/calendar.h"

namespace kplib::core {

// A well-mixed 64-bit value of `x` (the splitmix64 finaliser).
constexpr std::uint64_t Mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// A seed of a text (FNV-1a, then mixed).
std::uint64_t SeedOf(std::string_view text);

// Uniform(seed, index) given Mix(index): a loop over fixed indexes mixes
// them once, at compile time.
inline double UniformMixed(std::uint64_t seed, std::uint64_t mixed_index) {
  return static_cast<double>(Mix(seed ^ mixed_index) >> 11) * 0x1.0p-53;
}

// Uniform in [0, 1) for (seed, index).
inline double Uniform(std::uint64_t seed, std::int64_t index) {
  return UniformMixed(seed, Mix(static_cast<std::uint64_t>(index)));
}

// Uniform integer in [0, bound) for (seed, index); bound must be positive.
inline std::int64_t UniformInt(std::uint64_t seed, std::int64_t index, std::int64_t bound) {
  assert(bound > 0);
  const std::uint64_t bits = Mix(seed ^ Mix(static_cast<std::uint64_t>(index)));
  return static_cast<std::int64_t>(bits % static_cast<std::uint64_t>(bound));
}

// Smooth value noise in [-1, 1]: random values at multiples of `spacing`,
// joined by a smoothstep. `spacing` must be positive.
double ValueNoise(std::uint64_t seed, std::int64_t position, std::int64_t spacing);

// The noise's value at the start of cell `cell` (at cell * spacing).
inline double NoiseAtCell(std::uint64_t seed, std::int64_t cell) { return Uniform(seed, cell) * 2.0 - 1.0; }

// The noise at `position` inside cell `cell`, from the values `a` at the
// cell's start and `b` at its end.
inline double NoiseInCell(double a, double b, std::int64_t position, std::int64_t cell, std::int64_t spacing) {
  const double t = static_cast<double>(position - cell * spacing) / static_cast<double>(spacing);
  const double s = t * t * (3.0 - 2.0 * t);
  return a + (b - a) * s;
}

}  // namespace kplib::core
