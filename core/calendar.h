#pragma once

// Calendar arithmetic on day numbers (days since 1970-01-01, proleptic
// Gregorian), shared by the clock, the trading days and the market.

#include <cassert>
#include <cstdint>

namespace kplib::core {

// Floor division (rounds towards minus infinity); b must be positive.
inline std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  assert(b > 0);
  const std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Days since 1970-01-01 of a civil date, and back.
std::int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(std::int64_t days, int& year, int& month, int& day);

// 0 = Sunday ... 6 = Saturday.
int WeekdayOf(std::int64_t date);

}  // namespace kplib::core
