// Local market throughput: how many market ticks a second the market can take
// with 50 subscribed symbols, each with its quote and one tick series, and
// what the setup costs; then the cost of one tick per subscribed quote as the
// number of quotes grows (it should stay flat, with no cliff between).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench/quote_sweep.h"
#include "core/clock.h"
#include "core/market/fake_core_context.h"
#include "core/market/local_market.h"

namespace {

using kplib::core::FakeCoreContext;
using kplib::core::LocalMarket;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<std::string> FiftySymbols(const LocalMarket& market) {
  std::vector<std::string> symbols;
  const char* const products[] = {"SHFE.cu", "SHFE.au", "SHFE.ag", "SHFE.rb", "SHFE.al", "SHFE.zn", "INE.sc",
                                  "DCE.m",   "DCE.i",   "DCE.c",   "CZCE.SR", "CZCE.CF", "CZCE.MA", "CFFEX.IF",
                                  "CFFEX.T"};
  for (const char* product : products) {
    for (const char* kind : {"KQ.m@", "KQ.i@"}) symbols.push_back(kind + std::string(product));
  }
  for (const auto& [symbol, entry] : market.catalogue().entries()) {
    if (symbols.size() == 50) break;
    if (symbol.rfind("SHFE.cu22", 0) == 0 || symbol.rfind("SSE.", 0) == 0) symbols.push_back(symbol);
  }
  return symbols;
}

// `count` catalogue symbols spread evenly over the catalogue.
std::vector<std::string> SpreadSymbols(const LocalMarket& market, std::size_t count) {
  std::vector<std::string> all;
  for (const auto& [symbol, entry] : market.catalogue().entries()) all.push_back(symbol);
  return SpreadEvenly(std::move(all), count);
}

// A fresh market with `count` quotes subscribed and nothing else.
class MarketTicker : public QuoteTicker {
 public:
  explicit MarketTicker(std::size_t count) {
    market_.Start();
    const std::vector<std::string> symbols = SpreadSymbols(market_, count);
    quotes_ = symbols.size();
    auto quotes = std::make_shared<kplib::md::SubscribeQuote>();
    quotes->symbols = std::set<std::string>(symbols.begin(), symbols.end());
    market_.Handle(*quotes);
    // Warm: the first ticks build what any cache keeps.
    for (int i = 0; i < 3; ++i) Tick();
  }

  std::size_t Quotes() const override { return quotes_; }

  void Tick() override {
    FakeCoreContext& context = clock_.context;
    context.now += kplib::core::kTickInterval;
    market_.Advance(context.now);
    context.applied.clear();
  }

 private:
  // The context, set to the start time before the market reads it.
  struct Clocked {
    Clocked() { context.now = kplib::StringToEpochNano("2021-12-15", "10:00:00", 8, 0); }
    FakeCoreContext context;
  };

  Clocked clock_;
  LocalMarket market_{clock_.context};
  std::size_t quotes_ = 0;
};

}  // namespace

int main() {
  PrintQuoteSweep("one tick per subscribed quote, quotes only:", {10, 50, 128, 129, 288, 1000},
                  [](std::size_t count) { return std::make_unique<MarketTicker>(count); });

  FakeCoreContext context;
  context.now = kplib::StringToEpochNano("2021-12-15", "10:00:00", 8, 0);

  auto start = Clock::now();
  LocalMarket market(context);
  market.Start();
  std::printf("catalogue of %zu instruments built in %.1f ms\n", market.catalogue().entries().size(),
              SecondsSince(start) * 1e3);

  const std::vector<std::string> symbols = FiftySymbols(market);
  start = Clock::now();
  auto quotes = std::make_shared<kplib::md::SubscribeQuote>();
  quotes->symbols = std::set<std::string>(symbols.begin(), symbols.end());
  market.Handle(*quotes);
  for (const std::string& symbol : symbols) {
    auto chart = std::make_shared<kplib::md::SubscribeChartLatest>();
    chart->symbols = {symbol};
    chart->chart_id = "bench_" + symbol;
    chart->view_width = 200;
    market.Handle(*chart);
  }
  std::printf("%zu quotes and tick series of 200 subscribed in %.1f ms\n", symbols.size(), SecondsSince(start) * 1e3);

  // Two hours of market time, one step per tick.
  constexpr int kTicks = 14'400;
  start = Clock::now();
  for (int i = 0; i < kTicks; ++i) {
    context.now += kplib::core::kTickInterval;
    context.counter = i + 2;
    market.Advance(context.now);
    context.applied.clear();
  }
  const double seconds = SecondsSince(start);
  std::printf("%d market ticks with %zu symbols in %.2f s: %.0f ticks/s "
              "(%.0f symbol ticks/s, %.1f us per symbol tick)\n",
              kTicks, symbols.size(), seconds, kTicks / seconds, kTicks * symbols.size() / seconds,
              seconds / (kTicks * symbols.size()) * 1e6);

  start = Clock::now();
  int read = 0;
  for (const auto& [symbol, entry] : market.catalogue().entries()) {
    if (symbol.rfind("DCE.", 0) == 0 && market.Quote(symbol)) ++read;
  }
  std::printf("%d unsubscribed quotes read in %.1f ms\n", read, SecondsSince(start) * 1e3);

  start = Clock::now();
  auto days = std::make_shared<kplib::md::SubscribeChartLatest>();
  days->symbols = {"SHFE.cu2201"};
  days->chart_id = "bench_days";
  days->duration = 86'400LL * 1'000'000'000;
  days->view_width = 1'000;
  market.Handle(*days);
  std::printf("1000 day bars of history in %.1f ms\n", SecondsSince(start) * 1e3);
  return 0;
}
