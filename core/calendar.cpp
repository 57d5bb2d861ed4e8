/*
 * Converts between civil dates and day numbers with integer arithmetic alone, counting years from
 * 1 March so that a leap day falls at the end of its year.
 */
#include "core/calendar.h"

namespace kplib::core {

std::int64_t DaysFromCivil(int year, int month, int day) {
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (month + 9) % 12;
  // mp counts months from March = 0, and (153 * mp + 2) / 5 is the days before that month: 31 for
  // April (mp 1), 61 for May (mp 2).
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
  const std::int64_t z = days + 719'468;
  const std::int64_t era = FloorDiv(z, 146'097);
  const std::int64_t doe = z - era * 146'097;
  const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

int WeekdayOf(std::int64_t date) {
  const std::int64_t shifted = date + 4;  // 1970-01-01 was a Thursday
  // Floor division keeps days before 1970 in 0..6: date -5 shifts to -1 and gives -1 + 7 = 6.
  return static_cast<int>(shifted - FloorDiv(shifted, 7) * 7);
}

}  // namespace kplib::core
