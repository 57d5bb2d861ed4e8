// Quotes per second the local futures broker processes: 50 symbols, each held
// in a position, and 20 resting orders that the quotes do not reach, so every
// quote revalues a position and the funds and walks its symbol's resting
// orders. The context keeps the latest record of each key in a hash map, the
// least a store does.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/broker/futures_broker.h"
#include "kplib/series.h"

namespace {

using namespace kplib;

class LatestContext final : public core::CoreContext {
 public:
  std::int64_t Now() const override { return 1'641'348'000'000'000'000; }  // 2022-01-05 10:00 +08
  void Apply(const std::string& key, ActionContent content) override {
    ++writes;
    tables[content.index()][key] = std::move(content);
  }
  NodePtr<md::Instrument> InstrumentNode(const std::string&) override { return nullptr; }
  SeriesDb& Series() override { return series; }
  std::int64_t SeriesCounter() const override { return 0; }

  std::unordered_map<std::size_t, std::unordered_map<std::string, ActionContent>> tables;
  SeriesDb series;
  long writes = 0;
};

}  // namespace

int main() {
  constexpr int kSymbols = 50;
  constexpr int kResting = 20;
  constexpr int kQuotes = 200'000;

  // Two quotes per symbol, alternated, so each call brings a new record.
  std::vector<std::string> symbols;
  std::vector<std::shared_ptr<const md::Instrument>> quotes[2];
  std::unordered_map<std::string, std::shared_ptr<const md::Instrument>> current;
  for (int i = 0; i < kSymbols; ++i) {
    const std::string symbol = "DCE.m" + std::to_string(2201 + i);
    symbols.push_back(symbol);
    for (int k = 0; k < 2; ++k) {
      auto q = std::make_shared<md::Instrument>();
      q->symbol = symbol;
      q->exchange_id = "DCE";
      q->instrument_id = symbol.substr(4);
      q->volume_multiple = 10;
      q->margin = 3000;
      q->commission = 1.5;
      q->lower_limit = 2800;
      q->upper_limit = 3400;
      q->bid_price1 = 3000 + k;
      q->ask_price1 = 3001 + k;
      q->bid_volume1 = q->ask_volume1 = 100;
      q->last_price = 3000.5 + k;
      quotes[k].push_back(q);
    }
    current[symbol] = quotes[0].back();
  }

  LatestContext context;
  core::FuturesBroker broker(context, [&](const std::string& s) { return current.at(s); }, "");
  auto login = std::make_shared<future::ReqLogin>();
  login->user_key = "bench";
  login->backend = 3;
  login->broker_id = "ZvSim";
  broker.Execute(*login);
  auto order = [&](const std::string& symbol, double price) {
    auto command = std::make_shared<future::InsertOrder>();
    command->user_key = "bench";
    command->exchange_id = "DCE";
    command->instrument_id = symbol.substr(4);
    command->direction = future::Direction::BUY;
    command->offset = future::Offset::OPEN;
    command->volume = 1;
    command->price_type = future::PriceType::LIMIT;
    command->limit_price = price;
    broker.Execute(*command);
  };
  for (const auto& symbol : symbols) order(symbol, 3001);         // fills: one position per symbol
  for (int i = 0; i < kResting; ++i) order(symbols[i % kSymbols], 2900);  // rests

  const long writes_before = context.writes;
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < kQuotes; ++n) {
    const std::string& symbol = symbols[n % kSymbols];
    current[symbol] = quotes[(n / kSymbols) % 2][n % kSymbols];
    broker.OnQuote(symbol);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("broker: %d quotes, %d symbols with a position each, %d resting orders\n", kQuotes, kSymbols, kResting);
  std::printf("  %.0f quotes per second (%.2f us a quote, %.1f store writes a quote)\n", kQuotes / seconds,
              seconds * 1e6 / kQuotes, static_cast<double>(context.writes - writes_before) / kQuotes);
  return 0;
}
