#pragma once

// Securities money as whole cents. The securities simulator computes every
// money figure as an integer count of cents, and a record carries the double
// nearest to that decimal: sums stay exact and a figure reads as its decimal
// (8620.0, never 8619.999999999998).

#include <cstdint>

namespace kplib::core {

using Cents = std::int64_t;

// The cents of `money`, a figure that holds whole cents up to binary rounding:
// a money field written with FromCents, or a price on the cent tick.
Cents ToCents(double money);

// The double nearest to `cents` / 100.
double FromCents(Cents cents);

// Adds `cents` to a money field that holds whole cents.
void AddCents(double& field, Cents cents);

// `value` x `parts` / `per` rounded half up to a whole cent, computed exactly
// (value >= 0, parts >= 0, per > 0).
Cents ShareHalfUp(Cents value, std::int64_t parts, std::int64_t per);

}  // namespace kplib::core
