#pragma once

// Integer and fixed-point text for log records, without a formatting
// library: digits two at a time from a table of pairs.

#include <array>
#include <cstdint>

#include "support/jotlog_buffer.h"

namespace jotlog {

// "00" to "99" back to back; the time text uses its first 60 pairs.
extern const std::array<char, 200> digit_pairs;
// Indexed by a number of decimals k from 0 to 12: 10^-k, 0.5 * 10^-k, 10^k.
extern const std::array<double, 13> div_double;
extern const std::array<double, 13> round_double;
extern const std::array<double, 13> power10;

// Writes the decimal digits of `value` so that they end just before `end`,
// with "-" first when `negative` is set (`value` is then taken as the
// negation of the unsigned argument); returns the first character written.
// At most 20 characters are written.
char* IntegerFmt(char* end, std::uint64_t value, bool negative);

// Signed and unsigned decimal; INT64_MIN prints correctly.
void Int64Fmt(FastBuffer& buffer, std::int64_t value);
void Uint64Fmt(FastBuffer& buffer, std::uint64_t value);

// Fixed point with `decimals` (0 to 12) digits after the point, rounded half
// away from zero. With `trim`, trailing zeros of the fraction are dropped, one
// digit staying (1 prints as 1.0). NaN is written as the JSON string "-".
// Infinities are written as the strings "Infinity" and "-Infinity", other
// values whose magnitude reaches 2^63 as the shortest exponent form.
void DoubleFmt(FastBuffer& buffer, double value, int decimals, bool trim);

}  // namespace jotlog
