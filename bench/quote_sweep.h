#pragma once

// The per-quote sweep of the market and core benchmarks: the cost of one tick
// per subscribed quote for growing numbers of quotes, and how the largest and
// the highest compare with the first.
//
// The machine is shared and its speed drifts, so the counts are measured
// round by round in turn rather than one after the other, and each count
// keeps its fastest round: a slow spell slows every count alike instead of
// tilting the ratios.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// `count` of `all` spread evenly over it (all of them when it has fewer), so
// every count takes the same mix of futures and options.
inline std::vector<std::string> SpreadEvenly(std::vector<std::string> all, std::size_t count) {
  if (all.size() <= count) return all;
  std::vector<std::string> picked;
  for (std::size_t i = 0; i < count; ++i) picked.push_back(all[i * all.size() / count]);
  return picked;
}

// A market or core with its quotes subscribed, warmed up.
class QuoteTicker {
 public:
  virtual ~QuoteTicker() = default;
  virtual std::size_t Quotes() const = 0;  // how many were subscribed
  virtual void Tick() = 0;                 // one market tick
};

// `make(count)` gives a QuoteTicker with `count` quotes asked for.
template <class Make>
void PrintQuoteSweep(const char* title, std::initializer_list<std::size_t> counts, Make make) {
  constexpr int kRounds = 9;
  constexpr double kQuoteTicksPerRound = 30'000;
  std::vector<std::unique_ptr<QuoteTicker>> tickers;
  for (std::size_t count : counts) tickers.push_back(make(count));
  std::vector<double> best(tickers.size(), 1e9);
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t i = 0; i < tickers.size(); ++i) {
      QuoteTicker& ticker = *tickers[i];
      const int ticks = std::max(10, static_cast<int>(kQuoteTicksPerRound / static_cast<double>(ticker.Quotes())));
      ticker.Tick();  // back in the cache after the other counts ran
      const auto start = std::chrono::steady_clock::now();
      for (int t = 0; t < ticks; ++t) ticker.Tick();
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      best[i] = std::min(best[i], seconds / (ticks * static_cast<double>(ticker.Quotes())) * 1e6);
    }
  }
  std::printf("%s\n", title);
  for (std::size_t i = 0; i < tickers.size(); ++i) {
    std::printf("  %4zu quotes: %6.2f us\n", tickers[i]->Quotes(), best[i]);
  }
  const double highest = *std::max_element(best.begin(), best.end());
  std::printf("  ratio largest/first: %.2f, highest/first: %.2f\n\n", best.back() / best.front(),
              highest / best.front());
}
