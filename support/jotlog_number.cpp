/*
 * Formats numbers by producing digits from the last to the first in a small stack array, since the
 * start is not known until the end, then copying them to the log buffer. Each formatter reserves
 * its worst case first and releases the unused rest last. DoubleFmt splits the rounded value into
 * an integer part, which goes through IntegerFmt, and a scaled fraction; NaN, infinities and huge
 * values leave that path first.
 */
#include "support/jotlog_number.h"

#include <cassert>
#include <charconv>
#include <cmath>

namespace jotlog {
namespace {

constexpr std::array<char, 200> MakeDigitPairs() {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}

// Longest fixed-point text: "-", 19 integer digits, ".", 12 decimals; the
// exponent form of a huge value is at most 24 characters.
constexpr std::uint64_t kDoubleReserve = 40;
// Enough for 19 digits and a sign (INT64_MIN) or the 20 digits of UINT64_MAX.
constexpr std::uint64_t kIntegerReserve = 20;

}  // namespace

constinit const std::array<char, 200> digit_pairs = MakeDigitPairs();
constinit const std::array<double, 13> div_double = {1e0, 1e-1, 1e-2, 1e-3, 1e-4,  1e-5, 1e-6,
                                                     1e-7, 1e-8, 1e-9, 1e-10, 1e-11, 1e-12};
constinit const std::array<double, 13> round_double = {5e-1, 5e-2, 5e-3,  5e-4,  5e-5,  5e-6, 5e-7,
                                                       5e-8, 5e-9, 5e-10, 5e-11, 5e-12, 5e-13};
constinit const std::array<double, 13> power10 = {1e0, 1e1, 1e2, 1e3,  1e4,  1e5, 1e6,
                                                  1e7, 1e8, 1e9, 1e10, 1e11, 1e12};

char* IntegerFmt(char* end, std::uint64_t value, bool negative) {
  // Unsigned negation wraps, so INT64_MIN becomes 9223372036854775808 without signed overflow, and
  // the bits of -305 become 305.
  if (negative) value = 0 - value;
  char* out = end;
  // Pairs come off the right end: 1234567 gives 67, 45, 23 and leaves 1 for the single-digit
  // branch. 0 skips the loop and still prints one digit.
  while (value >= 100) {
    out -= 2;
    std::memcpy(out, &digit_pairs[(value % 100) * 2], 2);
    value /= 100;
  }
  if (value >= 10) {
    out -= 2;
    std::memcpy(out, &digit_pairs[value * 2], 2);
  } else {
    *--out = static_cast<char>('0' + value);
  }
  if (negative) *--out = '-';
  return out;
}

void Int64Fmt(FastBuffer& buffer, std::int64_t value) {
  buffer.reserve(kIntegerReserve);
  char text[kIntegerReserve];
  char* const end = text + kIntegerReserve;
  const char* first = IntegerFmt(end, static_cast<std::uint64_t>(value), value < 0);
  const auto n = static_cast<std::uint64_t>(end - first);
  buffer.put(first, n);
  buffer.release(kIntegerReserve - n);
}

void Uint64Fmt(FastBuffer& buffer, std::uint64_t value) {
  buffer.reserve(kIntegerReserve);
  char text[kIntegerReserve];
  char* const end = text + kIntegerReserve;
  const char* first = IntegerFmt(end, value, false);
  const auto n = static_cast<std::uint64_t>(end - first);
  buffer.put(first, n);
  buffer.release(kIntegerReserve - n);
}

void DoubleFmt(FastBuffer& buffer, double value, int decimals, bool trim) {
  assert(decimals >= 0 && decimals <= 12);
  const auto k = static_cast<std::size_t>(decimals);
  buffer.reserve(kDoubleReserve);
  const std::uint64_t before = buffer.size();
  if (std::isnan(value)) {
    buffer.put("\"-\"", 3);
  } else {
    // Adding half a unit of the last kept digit lets the truncating conversions below round: 0.29
    // with 2 decimals becomes 0.295, so the fraction is 29.
    const double rounded = value > 0 ? value + round_double[k] : value - round_double[k];
    if (std::isinf(rounded)) {
      if (rounded > 0) {
        buffer.put("\"Infinity\"", 10);
      } else {
        buffer.put("\"-Infinity\"", 11);
      }
    } else if (std::fabs(rounded) >= 0x1p63) {
      // Beyond a 64-bit integer part the fixed-point routine cannot work.
      const auto result = std::to_chars(buffer.cursor(), buffer.cursor() + kDoubleReserve, value);
      buffer.advance(static_cast<std::uint64_t>(result.ptr - buffer.cursor()));
    } else {
      const auto integer = static_cast<std::int64_t>(rounded);
      char text[kIntegerReserve];
      char* const end = text + kIntegerReserve;
      if (k == 0) {
        const char* first = IntegerFmt(end, static_cast<std::uint64_t>(integer), integer < 0);
        buffer.put(first, static_cast<std::uint64_t>(end - first));
      } else {
        // Integer 0 carries no sign, so the minus is written by hand, but only if a nonzero digit
        // survives: at 12 decimals -6e-13 becomes -1.1e-12 and prints -0.000000000001, while
        // -4e-13 prints 0.0.
        if (integer == 0 && rounded <= -div_double[k]) {
          buffer.put("-0.", 3);
        } else {
          const char* first = IntegerFmt(end, static_cast<std::uint64_t>(integer), integer < 0);
          buffer.put(first, static_cast<std::uint64_t>(end - first));
          buffer.put('.');
        }
        auto fraction = static_cast<std::uint64_t>(std::fabs(rounded - static_cast<double>(integer)) * power10[k]);
        if (fraction == 0 && trim) {
          buffer.put('0');
        } else {
          char digits[12];
          // Filling from the right keeps leading zeros: fraction 5 with 2 decimals gives 05.
          for (std::size_t i = k; i > 0; --i) {
            digits[i - 1] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
          }
          std::size_t n = k;
          if (trim) {
            while (n > 1 && digits[n - 1] == '0') --n;
          }
          buffer.put(digits, n);
        }
      }
    }
  }
  // The branches write different lengths, so the unused part is measured: NaN takes 3 bytes with
  // its quotes and 37 go back.
  buffer.release(kDoubleReserve - (buffer.size() - before));
}

}  // namespace jotlog
