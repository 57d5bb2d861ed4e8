/*
 * Hashes text into seeds and blends seeded noise between cell boundaries.
 */
#include "core/market/noise.h"

namespace kplib::core {

std::uint64_t SeedOf(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    // Without the cast, a negative char would sign-extend into the high bits.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return Mix(h);
}

double ValueNoise(std::uint64_t seed, std::int64_t position, std::int64_t spacing) {
  assert(spacing > 0);
  const std::int64_t cell = FloorDiv(position, spacing);
  // Neighbouring cells share a boundary value, so the curve has no jumps.
  return NoiseInCell(NoiseAtCell(seed, cell), NoiseAtCell(seed, cell + 1), position, cell, spacing);
}

}  // namespace kplib::core
