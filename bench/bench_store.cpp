// Applies per second through a store with three plain views and the shared
// order-tracking view; applies per second through a store with the views a
// script with 100 quotes, 5 windows and one account makes; and the cost of
// ending a step with one changed record in a small store against a large one
// (the ratio should stay near 1).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/store_step.h"
#include "core/store_writer.h"
#include "kplib/node_db.h"

namespace {

using kplib::NodeDb;
using kplib::NodePtr;
using kplib::future::Order;
using Clock = std::chrono::steady_clock;

struct Store {
  NodeDb db;
  kplib::core::StoreStep step;
  std::shared_ptr<kplib::NodeDbView<Order>> by_unit;
  std::shared_ptr<kplib::NodeDbView<Order>> by_account;
  std::shared_ptr<kplib::NodeDbView<Order>> by_order_id;
  std::shared_ptr<kplib::NodeDbView<Order>> tracking;
  long step_calls = 0;

  Store() {
    by_unit = db.CreateView<Order>([](const std::shared_ptr<const Order>& o) { return o->unit_id == 1; });
    by_account = db.CreateView<Order>([](const std::shared_ptr<const Order>& o) { return o->user_key == "acc"; });
    by_order_id = db.CreateView<Order>(nullptr, [](const std::shared_ptr<const Order>& o) { return o->order_id; });
    tracking = db.readers.front()->CreateView<kplib::ZvApiViewKey, Order>(0, {}, {});
    tracking->AddStepCallback("1", [this](NodePtr<Order>) { ++step_calls; });
  }

  void Put(long id, int volume) {
    auto order = std::make_shared<Order>();
    order->user_key = "acc";
    order->order_id = std::to_string(id);
    order->unit_id = static_cast<int>(id % 3);
    order->volume_left = volume;
    kplib::core::ApplyToStore(db, kplib::OwnKey(*order),
                              kplib::ActionContent(std::in_place_index<kplib::kTypePosition<Order>>, order));
  }
};

// The views of a script with 100 quotes, 5 windows and one account: a view of
// each quote, of the positions of the windows' symbols, and the account's
// views of its orders, trades, positions, funds and notices, and the shared
// order-tracking view. Windows read the series tree and keep no view.
struct ScriptStore {
  static constexpr int kQuotes = 100;
  static constexpr int kWindows = 5;
  NodeDb db;
  kplib::core::StoreStep step;
  std::vector<std::shared_ptr<void>> views;
  std::vector<std::string> symbols;

  ScriptStore() {
    using namespace kplib;
    using kplib::future::Account;
    using kplib::future::Position;
    for (int i = 0; i < kQuotes; ++i) symbols.push_back("SHFE.cu" + std::to_string(2201 + i));
    for (const std::string& symbol : symbols) {
      views.push_back(db.CreateKeyView<md::Instrument>(
          symbol, [symbol](const std::shared_ptr<const md::Instrument>& quote) { return quote->symbol == symbol; }));
    }
    for (int i = 0; i < kWindows; ++i) {
      const std::string symbol = symbols[static_cast<std::size_t>(i)];
      views.push_back(db.CreateKeyView<Position>("acc|0|" + symbol, [symbol](const std::shared_ptr<const Position>& position) {
        return position->unit_id == 0 && position->user_key == "acc" && position->symbol() == symbol;
      }));
    }
    views.push_back(db.CreateView<Order>(
        [](const std::shared_ptr<const Order>& order) { return order->user_key == "acc"; },
        [](const std::shared_ptr<const Order>& order) { return order->order_id; }));
    views.push_back(db.CreateView<future::Trade>(
        [](const std::shared_ptr<const future::Trade>& trade) { return trade->user_key == "acc"; },
        [](const std::shared_ptr<const future::Trade>& trade) { return trade->exchange_trade_id; }));
    views.push_back(db.CreateView<Position>(
        [](const std::shared_ptr<const Position>& position) {
          return position->unit_id == 0 && position->user_key == "acc";
        },
        [](const std::shared_ptr<const Position>& position) { return position->symbol(); }));
    views.push_back(
        db.CreateView<Account>([](const std::shared_ptr<const Account>& funds) { return funds->user_key == "acc"; }));
    views.push_back(db.CreateView<future::Notice>());
    views.push_back(db.readers.front()->CreateView<ZvApiViewKey, Order>(0, {}, {}));
  }
};

// Two records of each key, written in turn, so every apply changes the value.
template <class T>
struct Alternating {
  std::string key;
  std::shared_ptr<T> records[2];
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A store of `records` orders, stepped twice. The changed records of the step
// measurements are the same ten in any store, so only the store's size differs.
std::unique_ptr<Store> FilledStore(long records) {
  auto store = std::make_unique<Store>();
  for (long id = 0; id < records; ++id) store->Put(id, 1);
  store->step.Finish(store->db);
  store->step.Finish(store->db);
  return store;
}

// Mean cost of `steps` steps that each follow one changed record, in nanoseconds.
double StepNanos(Store& store, int steps) {
  Clock::duration total{};
  for (int i = 0; i < steps; ++i) {
    store.Put(i % 10, i);
    const auto start = Clock::now();
    store.step.Finish(store.db);
    total += Clock::now() - start;
  }
  return Seconds(total) * 1e9 / steps;
}

}  // namespace

int main() {
  {
    Store store;
    constexpr long kApplies = 1'000'000;
    constexpr long kKeys = 10'000;
    const auto start = Clock::now();
    for (long i = 0; i < kApplies; ++i) {
      store.Put(i % kKeys, static_cast<int>(i));
      if (i % 1000 == 999) store.step.Finish(store.db);
    }
    const double seconds = Seconds(Clock::now() - start);
    std::printf("applies: %ld over %ld keys, 3 plain views + keyed view, a step every 1000: %.0f applies/s\n",
                kApplies, kKeys, kApplies / seconds);
  }
  {
    using kplib::md::Instrument;
    using kplib::future::Position;
    ScriptStore store;
    // One round: every quote moves, and the account's funds, one position and
    // one order change; then the step ends.
    std::vector<Alternating<Instrument>> quotes;
    for (const std::string& symbol : store.symbols) {
      Alternating<Instrument> quote{symbol, {}};
      for (int v = 0; v < 2; ++v) {
        quote.records[v] = std::make_shared<Instrument>();
        quote.records[v]->symbol = symbol;
        quote.records[v]->exchange_id = "SHFE";
        quote.records[v]->instrument_id = symbol.substr(5);
        quote.records[v]->last_price = 100 + v;
      }
      quotes.push_back(std::move(quote));
    }
    Alternating<kplib::future::Account> funds{"acc|0|CNY", {}};
    std::vector<Alternating<Position>> positions;
    for (int i = 0; i < ScriptStore::kWindows; ++i) {
      Alternating<Position> position{};
      for (int v = 0; v < 2; ++v) {
        funds.records[v] = std::make_shared<kplib::future::Account>();
        funds.records[v]->user_key = "acc";
        funds.records[v]->balance = 1e6 + v;
        position.records[v] = std::make_shared<Position>();
        position.records[v]->user_key = "acc";
        position.records[v]->exchange_id = "SHFE";
        position.records[v]->instrument_id = store.symbols[static_cast<std::size_t>(i)].substr(5);
        position.records[v]->long_a.volume_today = v;
      }
      position.key = kplib::OwnKey(*position.records[0]);
      positions.push_back(std::move(position));
    }
    Alternating<Order> order{"acc|1", {}};
    for (int v = 0; v < 2; ++v) {
      order.records[v] = std::make_shared<Order>();
      order.records[v]->user_key = "acc";
      order.records[v]->order_id = "1";
      order.records[v]->volume_left = v;
    }
    const auto put = [&store]<class T>(const Alternating<T>& entry, long round) {
      kplib::core::ApplyToStore(
          store.db, entry.key,
          kplib::ActionContent(std::in_place_index<kplib::kTypePosition<T>>, entry.records[round % 2]));
    };
    constexpr long kRounds = 20'000;
    long applies = 0;
    const auto start = Clock::now();
    for (long round = 0; round < kRounds; ++round) {
      for (const auto& quote : quotes) put(quote, round);
      put(funds, round);
      put(positions[static_cast<std::size_t>(round % ScriptStore::kWindows)], round);
      put(order, round);
      applies += static_cast<long>(quotes.size()) + 3;
      store.step.Finish(store.db);
    }
    const double seconds = Seconds(Clock::now() - start);
    std::printf("applies: the views of a script with %d quotes, %d windows and one account, "
                "%zu applies and a step a round: %.0f applies/s\n",
                ScriptStore::kQuotes, ScriptStore::kWindows, quotes.size() + 3, applies / seconds);
  }
  // Rounds of the two stores in turn, the fastest of each: the machine is
  // shared, and both should meet it alike.
  const auto small_store = FilledStore(10);
  const auto large_store = FilledStore(100'000);
  double small = 1e9;
  double large = 1e9;
  for (int round = 0; round < 20; ++round) {
    small = std::min(small, StepNanos(*small_store, 2'000));
    large = std::min(large, StepNanos(*large_store, 2'000));
  }
  std::printf("step with 1 changed record, store of 10 records:      %.0f ns\n", small);
  std::printf("step with 1 changed record, store of 100,000 records: %.0f ns\n", large);
  std::printf("ratio large/small: %.2f\n", large / small);
  return 0;
}
