#include "core/market/noise.h"

namespace kplib::core {

std::uint64_t SeedOf(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return Mix(h);
}

double ValueNoise(std::uint64_t seed, std::int64_t position, std::int64_t spacing) {
  assert(spacing > 0);
  const std::int64_t cell = FloorDiv(position, spacing);
  const double t = static_cast<double>(position - cell * spacing) / static_cast<double>(spacing);
  const double s = t * t * (3.0 - 2.0 * t);
  const double a = Uniform(seed, cell) * 2.0 - 1.0;
  const double b = Uniform(seed, cell + 1) * 2.0 - 1.0;
  return a + (b - a) * s;
}

}  // namespace kplib::core
