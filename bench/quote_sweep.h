#pragma once

// The per-quote sweep of the market and core benchmarks: the cost of one tick
// per subscribed quote for growing numbers of quotes, and how the largest and
// the highest compare with the first.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <initializer_list>

// `measure(count, &subscribed)` gives the microseconds of one tick per quote
// with `count` quotes asked for and sets how many were subscribed.
template <class Measure>
void PrintQuoteSweep(const char* title, std::initializer_list<std::size_t> counts, Measure measure) {
  std::printf("%s\n", title);
  double first = 0, highest = 0, last = 0;
  for (std::size_t count : counts) {
    std::size_t subscribed = 0;
    const double micros = measure(count, &subscribed);
    if (first == 0) first = micros;
    highest = std::max(highest, micros);
    last = micros;
    std::printf("  %4zu quotes: %6.2f us\n", subscribed, micros);
  }
  std::printf("  ratio largest/first: %.2f, highest/first: %.2f\n\n", last / first, highest / first);
}
