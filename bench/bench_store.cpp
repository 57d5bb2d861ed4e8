// Applies per second through a store with three plain views and the shared
// order-tracking view, and the cost of ending a step with one changed record
// in a small store against a large one (the ratio should stay near 1).

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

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
    by_unit = db.CreateView<Order>([](std::shared_ptr<const Order> o) { return o->unit_id == 1; });
    by_account = db.CreateView<Order>([](std::shared_ptr<const Order> o) { return o->user_key == "acc"; });
    by_order_id = db.CreateView<Order>(nullptr, [](std::shared_ptr<const Order> o) { return o->order_id; });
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

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Mean cost of one step that follows one changed record, in nanoseconds.
double StepNanos(long records, int steps) {
  Store store;
  for (long id = 0; id < records; ++id) store.Put(id, 1);
  store.step.Finish(store.db);
  store.step.Finish(store.db);
  Clock::duration total{};
  for (int i = 0; i < steps; ++i) {
    store.Put(i % records, i);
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
  constexpr int kSteps = 20'000;
  const double small = StepNanos(10, kSteps);
  const double large = StepNanos(100'000, kSteps);
  std::printf("step with 1 changed record, store of 10 records:      %.0f ns\n", small);
  std::printf("step with 1 changed record, store of 100,000 records: %.0f ns\n", large);
  std::printf("ratio large/small: %.2f\n", large / small);
  return 0;
}
