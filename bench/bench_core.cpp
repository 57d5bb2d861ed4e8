// Market ticks a second that the whole offline core processes through
// RunOnce: 50 subscribed quotes, one ZvSim account with 20 resting orders that
// the book does not reach, the record store with a few views, and the end of
// every step. The mocked clock is moved on by one tick before each step, so
// the bench never waits for real time: what it measures is the processing of
// RunOnce(0), the step's wait excluded. Then the cost of one tick per
// subscribed quote as the number of quotes grows, each quote with the view
// the engine keeps for it: it should stay flat.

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
#include "core/market/day_path.h"
#include "core/zv_api.h"
#include "kplib/commands.h"
#include "kplib/node_db.h"
#include "support/jotlog.h"

namespace {

using namespace kplib;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The first `count` futures contracts of the catalogue that are not expired.
std::vector<std::string> Contracts(const std::shared_ptr<ZvApi>& api, std::size_t count) {
  auto info = std::make_shared<md::SubscribeObjectInfo>();
  info->ins_classes = {md::ProductClass::FUTURE};
  info->expired = 1;
  SyncRequest(api, info);
  std::vector<std::string> symbols;
  for (const auto& [symbol, node] : api->GetNodeDb()->Table<md::Instrument>()) {
    if (symbols.size() == count) break;
    symbols.push_back(symbol);
  }
  return symbols;
}

// `count` instruments spread evenly over the whole catalogue.
std::vector<std::string> SpreadInstruments(const std::shared_ptr<ZvApi>& api, std::size_t count) {
  auto info = std::make_shared<md::SubscribeObjectInfo>();
  info->expired = 2;
  SyncRequest(api, info);
  std::vector<std::string> all;
  for (const auto& [symbol, node] : api->GetNodeDb()->Table<md::Instrument>()) all.push_back(symbol);
  return SpreadEvenly(std::move(all), count);
}

// A fresh core with `count` quotes subscribed and a view of each. Each core
// keeps its own time and sets the mocked clock to it before a step.
class CoreTicker : public QuoteTicker {
 public:
  explicit CoreTicker(std::size_t count) {
    MockDateTime(now_);
    api_ = ZvApi::Create(ZvApiOptions{}, jotlog::Logger::Root());
    const std::vector<std::string> symbols = SpreadInstruments(api_, count);
    quotes_ = symbols.size();
    auto quotes = std::make_shared<md::SubscribeQuote>();
    quotes->symbols = std::set<std::string>(symbols.begin(), symbols.end());
    SyncRequest(api_, quotes);
    for (const std::string& symbol : symbols) {
      views_.push_back(api_->GetNodeDb()->CreateKeyView<md::Instrument>(
          symbol, [symbol](const std::shared_ptr<const md::Instrument>& quote) { return quote->symbol == symbol; }));
    }
    for (int i = 0; i < 3; ++i) Tick();  // the first ticks only warm up
  }
  ~CoreTicker() override { api_->Close(); }

  std::size_t Quotes() const override { return quotes_; }

  void Tick() override {
    now_ += core::kTickInterval;
    MockDateTime(now_);
    api_->RunOnce(0);
  }

 private:
  std::int64_t now_ = StringToEpochNano("2021-12-15", "10:00:00", 8, 0);
  std::shared_ptr<ZvApi> api_;
  std::vector<std::shared_ptr<NodeDbView<md::Instrument>>> views_;
  std::size_t quotes_ = 0;
};

}  // namespace

int main() {
  jotlog::SetOutput(nullptr);
  PrintQuoteSweep("one tick through RunOnce per subscribed quote (a view of each):",
                  {10, 50, 100, 128, 129, 288, 1000},
                  [](std::size_t count) { return std::make_unique<CoreTicker>(count); });

  std::int64_t now = StringToEpochNano("2021-12-15", "10:00:00", 8, 0);
  MockDateTime(now);
  const auto api = ZvApi::Create(ZvApiOptions{}, jotlog::Logger::Root());

  const std::vector<std::string> symbols = Contracts(api, 50);
  auto quotes = std::make_shared<md::SubscribeQuote>();
  quotes->symbols = std::set<std::string>(symbols.begin(), symbols.end());
  SyncRequest(api, quotes);

  auto login = std::make_shared<future::ReqLogin>();
  login->user_key = login->user_name = "bench";
  login->backend = 3;
  login->broker_id = "ZvSim";
  SyncRequest(api, login);

  // What the engine keeps: views of the account's orders and funds and of each quote.
  auto orders = api->GetNodeDb()->CreateView<future::Order>(
      [](const std::shared_ptr<const future::Order>& order) { return order->user_key == "bench"; });
  auto funds = api->GetNodeDb()->CreateView<future::Account>();
  std::vector<std::shared_ptr<NodeDbView<md::Instrument>>> quote_views;
  for (const std::string& symbol : symbols) {
    quote_views.push_back(api->GetNodeDb()->CreateKeyView<md::Instrument>(
        symbol, [symbol](const std::shared_ptr<const md::Instrument>& quote) { return quote->symbol == symbol; }));
  }

  int resting = 0;
  for (std::size_t i = 0; i < 20; ++i) {
    const auto quote = api->GetNodeDb()->Find<md::Instrument>(symbols[i])->latest;
    auto order = std::make_shared<future::InsertOrder>();
    order->user_key = "bench";
    order->exchange_id = quote->exchange_id;
    order->instrument_id = quote->instrument_id;
    order->direction = future::Direction::BUY;
    order->offset = future::Offset::OPEN;
    order->volume = 1;
    order->price_type = future::PriceType::LIMIT;
    order->limit_price = quote->lower_limit;
    SyncRequest(api, order);
    const auto record = api->GetNodeDb()->Find<future::Order>("bench|" + order->order_id);
    if (record && record->latest->status == future::OrderStatus::ALIVE) ++resting;
  }

  constexpr int kTicks = 14'400;  // two hours of market time
  now = NowAsEpochNano();
  const auto start = Clock::now();
  int brought = 0;
  for (int i = 0; i < kTicks; ++i) {
    now += core::kTickInterval;
    MockDateTime(now);
    brought += api->RunOnce(0) != 0 ? 1 : 0;
  }
  const double seconds = SecondsSince(start);
  int still_resting = 0;
  for (const auto& [key, node] : orders->GetRecords()) {
    if (node->latest->status == future::OrderStatus::ALIVE) ++still_resting;
  }
  std::printf("%d ticks through RunOnce with %zu quotes and %d resting orders (%d at the end) in %.2f s: "
              "%.0f ticks/s, %.1f us per tick (%d steps brought something)\n",
              kTicks, symbols.size(), resting, still_resting, seconds, kTicks / seconds, seconds / kTicks * 1e6,
              brought);

  // The cost of a step that has nothing to do.
  const auto idle = Clock::now();
  constexpr int kIdleSteps = 100'000;
  for (int i = 0; i < kIdleSteps; ++i) api->RunOnce(0);
  std::printf("%d idle steps: %.2f us per step\n", kIdleSteps, SecondsSince(idle) / kIdleSteps * 1e6);
  api->Close();
  return 0;
}
