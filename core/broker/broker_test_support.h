#pragma once

// Test doubles for the broker: a core context that keeps the latest record of
// every key and the order of the writes, and a market of hand-set quotes.

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/broker/futures_broker.h"
#include "core/order_command_test_support.h"
#include "core/clock.h"
#include "core/core_context.h"
#include "kplib/series.h"

namespace kplib::core::testing {

class FakeContext final : public CoreContext {
 public:
  std::int64_t now = StringToEpochNano("2022-01-05", "10:00:00", 8, 0);

  std::int64_t Now() const override { return now; }

  void Apply(const std::string& key, ActionContent content) override {
    const std::size_t type = content.index();
    writes.emplace_back(type, key);
    const bool erase = std::visit([](const auto& record) { return !record; }, content);
    if (erase) {
      tables[type].erase(key);
    } else {
      tables[type][key] = std::move(content);
    }
  }

  NodePtr<md::Instrument> InstrumentNode(const std::string& symbol) override {
    auto& node = nodes[symbol];
    if (!node) node = std::make_shared<ContentNode<md::Instrument>>();
    return node;
  }

  SeriesDb& Series() override { return series; }
  std::int64_t SeriesCounter() const override { return 0; }

  template <class T>
  std::shared_ptr<const T> Get(const std::string& key) const {
    const auto table = tables.find(kTypePosition<T>);
    if (table == tables.end()) return nullptr;
    const auto it = table->second.find(key);
    if (it == table->second.end()) return nullptr;
    return std::get<kTypePosition<T>>(it->second);
  }

  template <class T>
  std::vector<std::shared_ptr<const T>> All() const {
    std::vector<std::shared_ptr<const T>> records;
    const auto table = tables.find(kTypePosition<T>);
    if (table == tables.end()) return records;
    for (const auto& [key, content] : table->second) records.push_back(std::get<kTypePosition<T>>(content));
    return records;
  }

  // Position in `writes` of the first write of `key` in the table of T; -1 when none.
  template <class T>
  long FirstWrite(const std::string& key) const {
    for (std::size_t i = 0; i < writes.size(); ++i) {
      if (writes[i].first == kTypePosition<T> && writes[i].second == key) return static_cast<long>(i);
    }
    return -1;
  }

  std::vector<std::pair<std::size_t, std::string>> writes;
  std::map<std::size_t, std::map<std::string, ActionContent>> tables;
  std::map<std::string, NodePtr<md::Instrument>> nodes;
  SeriesDb series;
};

struct Contract {
  std::string symbol;
  double multiple;
  double margin;
  double commission;
  double lower_limit;
  double upper_limit;
  double price_tick = 1;
};

// Quotes set by hand. Each Quote call makes a new instrument record, as the
// market does for a new quote, of the tick at `*clock` (when given).
class FakeMarket {
 public:
  explicit FakeMarket(const std::int64_t* clock = nullptr) : clock_(clock) {}

  void Add(const Contract& c) {
    auto record = std::make_shared<md::Instrument>();
    record->datetime = Tick();
    const auto dot = c.symbol.find('.');
    record->symbol = c.symbol;
    record->exchange_id = c.symbol.substr(0, dot);
    record->instrument_id = c.symbol.substr(dot + 1);
    record->volume_multiple = c.multiple;
    record->margin = c.margin;
    record->commission = c.commission;
    record->lower_limit = c.lower_limit;
    record->upper_limit = c.upper_limit;
    record->price_tick = c.price_tick;
    quotes_[c.symbol] = record;
  }

  // A stock: tick 0.01, one share a unit.
  void AddStock(const std::string& symbol, double lower_limit, double upper_limit) {
    Add({symbol, 1, 0, 0, lower_limit, upper_limit, 0.01});
    SetClass(symbol, md::ProductClass::STOCK);
  }

  // Makes `symbol` (added before) an instrument of another class.
  void SetClass(const std::string& symbol, md::ProductClass ins_class) {
    auto record = std::make_shared<md::Instrument>(*quotes_.at(symbol));
    record->ins_class = ins_class;
    quotes_[symbol] = record;
  }

  // An option on `underlying` (added before), with its multiple. Its margin
  // figure is one no rule reads (the market shows there what a lot sold
  // needs): the broker takes the underlying's.
  void AddOption(const std::string& symbol, const std::string& underlying, md::OptionClass option_class,
                 double strike, double commission, double lower_limit, double upper_limit) {
    const auto& base = *quotes_.at(underlying);
    Add({symbol, base.volume_multiple, 7 * base.margin, commission, lower_limit, upper_limit});
    auto record = std::make_shared<md::Instrument>(*quotes_.at(symbol));
    record->ins_class = md::ProductClass::OPTION;
    record->underlying_symbol.key = underlying;
    record->option_class = option_class;
    record->strike_price = strike;
    quotes_[symbol] = record;
  }

  // Makes `symbol` (added before) expire at `time`.
  void SetExpiry(const std::string& symbol, std::int64_t time) {
    auto record = std::make_shared<md::Instrument>(*quotes_.at(symbol));
    record->expire_datetime = time;
    quotes_[symbol] = record;
  }

  // A book of one level a side; `last` NaN takes the middle.
  void Quote(const std::string& symbol, double bid, double ask, std::int32_t bid_volume = 100,
             std::int32_t ask_volume = 100, double last = NAN) {
    auto record = std::make_shared<md::Instrument>(*quotes_.at(symbol));
    record->bid_price1 = bid;
    record->ask_price1 = ask;
    record->bid_volume1 = bid_volume;
    record->ask_volume1 = ask_volume;
    record->last_price = std::isnan(last) ? (bid + ask) / 2 : last;
    record->quote_text = "quote";
    record->datetime = Tick();
    quotes_[symbol] = record;
  }

  // Every quote shows the tick at the clock, its book as it was.
  void Restamp() {
    for (auto& [symbol, quote] : quotes_) {
      auto record = std::make_shared<md::Instrument>(*quote);
      record->datetime = Tick();
      quote = std::move(record);
    }
  }

  std::shared_ptr<const md::Instrument> Get(const std::string& symbol) const {
    const auto it = quotes_.find(symbol);
    return it == quotes_.end() ? nullptr : it->second;
  }

  QuoteSource Source() {
    return [this](const std::string& symbol) { return Get(symbol); };
  }

 private:
  std::int64_t Tick() const { return clock_ ? *clock_ : 0; }

  const std::int64_t* clock_;
  std::map<std::string, std::shared_ptr<const md::Instrument>> quotes_;
};

}  // namespace kplib::core::testing

namespace kplib::core::testing {

inline constexpr const char* kCu = "SHFE.cu2201";  // multiple 5, margin 10000, commission 5
inline constexpr const char* kM = "DCE.m2205";     // multiple 10, margin 3000, commission 1.5
inline constexpr const char* kSc = "INE.sc2202";   // multiple 1000, margin 50000, commission 20

// A broker on a fake context and market with three contracts quoted.
struct BrokerHarness {
  explicit BrokerHarness(const std::string& trade_unit_db_path = {}) {
    market.Add({kCu, 5, 10000, 5, 60000, 80000});
    market.Add({kM, 10, 3000, 1.5, 2800, 3400});
    market.Add({kSc, 1000, 50000, 20, 400, 600, 0.1});
    market.Quote(kCu, 70000, 70010);
    market.Quote(kM, 3000, 3001);
    market.Quote(kSc, 500, 500.1);
    broker = std::make_unique<FuturesBroker>(context, market.Source(), trade_unit_db_path);
  }

  template <class C>
  std::shared_ptr<C> Run(std::shared_ptr<C> command) {
    EXPECT_TRUE(broker->Execute(*command));
    EXPECT_EQ(2, command->status);
    return command;
  }

  std::shared_ptr<future::ReqLogin> Login(const std::string& key, std::int32_t backend = 3,
                                          const std::string& broker_id = "ZvSim") {
    auto login = std::make_shared<future::ReqLogin>();
    login->timeout = 30000;
    login->user_key = login->user_name = key;
    login->backend = backend;
    login->broker_id = broker_id;
    return Run(login);
  }

  // A limit order with a price (GFD), a market order (ANY, IOC) without.
  std::shared_ptr<future::InsertOrder> Order(const std::string& key, const std::string& symbol,
                                             future::Direction direction, future::Offset offset,
                                             std::int32_t volume, double price = NAN,
                                             future::OrderTimeCondition time = future::OrderTimeCondition::INVALID,
                                             future::OrderVolumeCondition condition =
                                                 future::OrderVolumeCondition::ANY,
                                             std::int32_t unit_id = 0) {
    auto order = MakeInsertOrder(key, symbol, direction, offset, volume, price);
    if (time != future::OrderTimeCondition::INVALID) order->time_condition = time;
    order->volume_condition = condition;
    order->unit_id = unit_id;
    return Run(order);
  }

  std::shared_ptr<future::CancelOrder> Cancel(const std::string& key, const std::string& order_id) {
    auto cancel = std::make_shared<future::CancelOrder>();
    cancel->user_key = key;
    cancel->order_id = order_id;
    return Run(cancel);
  }

  void Quote(const std::string& symbol, double bid, double ask, std::int32_t bid_volume = 100,
             std::int32_t ask_volume = 100) {
    market.Quote(symbol, bid, ask, bid_volume, ask_volume);
    broker->OnQuote(symbol);
  }

  // The clock moves a day on, the day settles, and the quotes show the new
  // day's first tick.
  void NextTradingDay() {
    context.now += 24LL * 3600 * 1'000'000'000;
    broker->SettleIfNewDay();
    market.Restamp();
  }

  std::shared_ptr<const future::Account> Funds(const std::string& key, std::int32_t unit_id = 0) const {
    return context.Get<future::Account>(key + "|" + std::to_string(unit_id) + "|CNY");
  }
  std::shared_ptr<const future::Position> Position(const std::string& key, const std::string& symbol,
                                                   std::int32_t unit_id = 0) const {
    return context.Get<future::Position>(key + "|" + std::to_string(unit_id) + "|" + symbol);
  }
  std::shared_ptr<const future::Order> OrderRecord(const std::string& key, const std::string& order_id) const {
    return context.Get<future::Order>(key + "|" + order_id);
  }

  FakeContext context;
  FakeMarket market{&context.now};
  std::unique_ptr<FuturesBroker> broker;
};

}  // namespace kplib::core::testing
