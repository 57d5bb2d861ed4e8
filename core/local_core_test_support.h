#pragma once

// A fixture for the tests of the core API object: a core on a mocked clock
// (2021-12-15 10:00 at UTC+8), quiet logs, and helpers that build commands as
// the accounts and the engine do.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include "core/calendar.h"
#include "core/clock.h"
#include "core/local_core.h"
#include "core/market/day_path.h"
#include "core/scripting.h"
#include "kplib/commands.h"
#include "support/jotlog.h"
#include "core/order_command_test_support.h"

namespace kplib::core::testing {

inline constexpr std::int64_t kForever = std::numeric_limits<std::int64_t>::max();
inline constexpr const char* kCopper = "SHFE.cu2201";
inline constexpr const char* kSoyMeal = "DCE.m2205";

class LocalCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jotlog::SetOutput(nullptr);
    MockDateTime(StringToEpochNano("2021-12-15", "10:00:00", 8, 0));
    core = MakeCore();
  }

  void TearDown() override {
    core.reset();
    script::ClearCommandScripts();
    script::RecordHandedCommands(false);
    script::ClearHandedCommands();
    jotlog::SetOutput(&std::cerr);
  }

  static std::shared_ptr<LocalCore> MakeCore(const std::string& trade_unit_db_path = {}) {
    ZvApiOptions options;
    options.trade_unit_db_path = trade_unit_db_path;
    return LocalCore::Create(options, jotlog::Logger::Root());
  }

  // Moves the mocked clock to the market's next tick time, so that the next
  // step takes that tick and the one after is a whole interval away.
  static void ClockToNextTick() {
    MockDateTime(FloorDiv(NowAsEpochNano(), kTickInterval) * kTickInterval + kTickInterval);
  }

  template <class C>
  std::shared_ptr<C> Sync(std::shared_ptr<C> command) {
    SyncRequest(core, command);
    EXPECT_EQ(2, command->status);
    return command;
  }

  std::shared_ptr<future::ReqLogin> SimLogin(const std::string& key) {
    auto login = std::make_shared<future::ReqLogin>();
    login->timeout = 30000;
    login->user_key = login->user_name = key;
    login->backend = 3;
    login->broker_id = "ZvSim";
    return login;
  }

  std::shared_ptr<md::SubscribeQuote> Quotes(std::set<std::string> symbols) {
    auto command = std::make_shared<md::SubscribeQuote>();
    command->request_id = "1";
    command->symbols = std::move(symbols);
    return command;
  }

  std::shared_ptr<future::InsertOrder> Order(const std::string& key, const std::string& symbol,
                                             future::Direction direction, future::Offset offset,
                                             std::int32_t volume, double price = NAN) {
    return MakeInsertOrder(key, symbol, direction, offset, volume, price);
  }

  template <class T>
  NodePtr<T> Node(const std::string& key) const {
    return core->GetNodeDb()->Find<T>(key);
  }

  std::shared_ptr<LocalCore> core;
};

}  // namespace kplib::core::testing
