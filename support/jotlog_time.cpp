/*
 * Writes a nanosecond time as quoted text at UTC+8 in two parts. TimeFmt copies the text up to the
 * fraction from a per-thread cache, which Rebuild refills when the time lies outside the cached
 * second, then works out the nine fraction digits from the distance to that second's start. The
 * cache is thread-local, so no lock is taken.
 */
#include "support/jotlog_time.h"

#include "support/jotlog_number.h"

namespace jotlog {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kNanosPerHour = 3600 * kNanosPerSecond;
constexpr std::int64_t kOffsetHours = 8;
constexpr std::uint64_t kTimeReserve = 48;
constexpr std::uint64_t kCachedSize = 21;

struct SecondCache {
  char text[kCachedSize];  // quote, date, "T", time of day, "."
  std::int64_t begin = 0;  // first nanosecond of the cached second
  std::int64_t end = 0;    // one past its last
};

// begin and end both start at 0, an empty range, so a thread's first call rebuilds before the text
// is read.
thread_local SecondCache t_cache;

// Rounds down where C++ division truncates towards zero: -1 ns gives second -1, not 0, which keeps
// the fraction of times before the epoch non-negative.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// value must be 0 to 99, as it indexes the pair table unchecked.
char* PutPair(char* out, std::int64_t value) {
  const char* pair = &digit_pairs[static_cast<std::size_t>(value) * 2];
  out[0] = pair[0];
  out[1] = pair[1];
  return out + 2;
}

void Rebuild(SecondCache& cache, std::int64_t epoch_nano) {
  const std::int64_t second = FloorDiv(epoch_nano, kNanosPerSecond);
  cache.begin = second * kNanosPerSecond;
  cache.end = cache.begin + kNanosPerSecond;
  const std::int64_t hours = FloorDiv(epoch_nano, kNanosPerHour);
  // The offset goes in before the split into days, so 16:00 UTC on day 0 becomes hour 0 of day 1.
  const std::int64_t day_number = FloorDiv(hours + kOffsetHours, 24);
  const std::int64_t hour = hours + kOffsetHours - day_number * 24;
  const std::int64_t minute = FloorDiv(second, 60) - hours * 60;
  const std::int64_t second_of_minute = second - FloorDiv(second, 60) * 60;

  // Days to civil date, with eras of 400 years starting on 1 March of year 0.
  const std::int64_t z = day_number + 719468;
  // Traced for day_number 0: z 719468 gives era 4, day_of_era 135080, year_of_era 369, day_of_year
  // 306 and shifted_month 10, hence 1 January 1970. January and February close a March-based year,
  // so they add 1 to it.
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t day_of_era = z - era * 146097;
  const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const std::int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

  char* out = cache.text;
  *out++ = '"';
  out = PutPair(out, year / 100);
  out = PutPair(out, year % 100);
  *out++ = '-';
  out = PutPair(out, month);
  *out++ = '-';
  out = PutPair(out, day);
  *out++ = 'T';
  out = PutPair(out, hour);
  *out++ = ':';
  out = PutPair(out, minute);
  *out++ = ':';
  out = PutPair(out, second_of_minute);
  *out++ = '.';
}

}  // namespace

void TimeFmt(FastBuffer& buffer, std::int64_t epoch_nano) {
  buffer.reserve(kTimeReserve);
  SecondCache& cache = t_cache;
  if (epoch_nano < cache.begin || epoch_nano >= cache.end) Rebuild(cache, epoch_nano);
  buffer.put(cache.text, kCachedSize);
  char digits[9];
  auto nanos = static_cast<std::uint64_t>(epoch_nano - cache.begin);
  // Filled from the right so that leading zeros stay: 5 ns gives 000000005.
  for (int i = 8; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + nanos % 10);
    nanos /= 10;
  }
  buffer.put(digits, 9);
  buffer.put("+08:00\"", 7);
  buffer.release(kTimeReserve - 37);
}

}  // namespace jotlog
