#pragma once

// A fixture for the strategy objects: a core on the mocked clock with one
// logged-in simulated account, and steps that run the core and then the
// strategy, as the engine's wait_update does.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/local_core_test_support.h"

namespace kplib::extension::testing {

inline constexpr const char* kAccount = "sim";

class StrategyTest : public core::testing::LocalCoreTest {
 protected:
  void SetUp() override {
    LocalCoreTest::SetUp();
    const auto login = Sync(SimLogin(kAccount));
    ASSERT_EQ(0, login->error_code) << login->error_msg;
  }

  void Subscribe(std::set<std::string> symbols) { Sync(Quotes(std::move(symbols))); }

  // One core step on the next market tick, then `strategy_step`.
  void Step(const std::function<void()>& strategy_step) {
    core::testing::LocalCoreTest::ClockToNextTick();
    core->RunOnce(0);
    strategy_step();
  }

  // The account's orders in the order they were given.
  std::vector<std::shared_ptr<const future::Order>> Orders() const {
    std::vector<std::shared_ptr<const future::Order>> orders;
    for (const auto& [key, node] : core->GetNodeDb()->Table<future::Order>()) {
      if (node->latest && node->latest->user_key == kAccount) orders.push_back(node->latest);
    }
    return orders;
  }

  std::vector<std::shared_ptr<const future::Order>> AliveOrders() const {
    std::vector<std::shared_ptr<const future::Order>> alive;
    for (const auto& order : Orders()) {
      if (order->status == future::OrderStatus::ALIVE) alive.push_back(order);
    }
    return alive;
  }

  std::shared_ptr<const future::Position> PositionOf(const std::string& symbol) const {
    const auto node = Node<future::Position>(std::string(kAccount) + "|0|" + symbol);
    return node ? node->latest : nullptr;
  }

  std::shared_ptr<const md::Instrument> Book(const std::string& symbol) const {
    return Node<md::Instrument>(symbol)->latest;
  }

  // A user's order of `volume` lots at the opposite limit price, stepped
  // until it has traded whole.
  void Trade(const std::string& symbol, future::Direction direction, future::Offset offset, std::int32_t volume) {
    const auto book = Book(symbol);
    const double price = direction == future::Direction::BUY ? book->upper_limit : book->lower_limit;
    const auto order = Sync(Order(kAccount, symbol, direction, offset, volume, price));
    ASSERT_EQ(0, order->error_code) << order->error_msg;
    const std::string key = std::string(kAccount) + "|" + order->order_id;
    for (int i = 0; i < 50 && Node<future::Order>(key)->latest->status == future::OrderStatus::ALIVE; ++i) {
      Step([] {});
    }
    ASSERT_EQ(0, Node<future::Order>(key)->latest->volume_left);
  }
};

}  // namespace kplib::extension::testing
