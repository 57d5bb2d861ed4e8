#include "core/broker/cents.h"

#include <cassert>
#include <cmath>

namespace kplib::core {

Cents ToCents(double money) { return std::llround(money * 100); }

// An integer below 2^53 and 100 are exact doubles, and a quotient of exact
// doubles is rounded once, to the nearest.
double FromCents(Cents cents) { return static_cast<double>(cents) / 100; }

void AddCents(double& field, Cents cents) { field = FromCents(ToCents(field) + cents); }

Cents ShareHalfUp(Cents value, std::int64_t parts, std::int64_t per) {
  assert(value >= 0 && parts >= 0 && per > 0);
  // Wide enough for a whole cost times a share count.
  __extension__ using Wide = unsigned __int128;
  const Wide doubled = Wide(value) * Wide(parts) * 2 + Wide(per);
  return static_cast<Cents>(doubled / (Wide(per) * 2));
}

}  // namespace kplib::core
