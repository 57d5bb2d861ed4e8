/*
 * Checks the two volume rules that order placement relies on: the largest volume one order may
 * carry, and which closable lots a close order uses up on each exchange.
 */
#include "core/extension/order_desk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/extension/strategy_test_support.h"

namespace kplib::extension {
namespace {

using future::Offset;

class OrderDeskTest : public testing::StrategyTest {};

TEST_F(OrderDeskTest, MaxOrderVolumeIsTheLimitPerLimitOrder) {
  // Without this the core would not know either instrument, and both lookups would give the 32-bit
  // fallback.
  Subscribe({"CFFEX.IF2201", core::testing::kCopper});
  const OrderDesk desk(core, testing::kAccount);
  EXPECT_EQ(20, desk.MaxOrderVolume("CFFEX.IF2201"));
  EXPECT_EQ(500, desk.MaxOrderVolume(core::testing::kCopper));
  // An instrument it does not know names no limit; an order still counts in 32 bits.
  EXPECT_EQ(std::numeric_limits<std::int32_t>::max(), desk.MaxOrderVolume("SHFE.zz9999"));
}

TEST(TakeClose, TakesTheLotsTheBrokerFreezes) {
  struct Case {
    const char* exchange_id;
    Offset offset;
    std::int32_t volume;
    std::int32_t today, his;  // left of 5 today's and 3 history lots
  } cases[] = {
      {"SHFE", Offset::CLOSE, 2, 5, 1},       {"SHFE", Offset::CLOSETODAY, 4, 1, 3},
      {"INE", Offset::CLOSE, 3, 5, 0},        {"DCE", Offset::CLOSE, 2, 5, 1},
      {"DCE", Offset::CLOSE, 6, 2, 0},        {"CFFEX", Offset::CLOSEYESTERDAY, 3, 5, 0},
      {"CFFEX", Offset::OPEN, 7, 5, 3},
  };
  for (const Case& c : cases) {
    // Rebuilt for each case because TakeClose reduces it in place. A DCE CLOSE of 6 uses the 3
    // history lots first, then 3 of today's 5, leaving 2 and 0.
    ClosableLots lots{5, 3, 0, 0};
    TakeClose(c.exchange_id, c.offset, c.volume, lots);
    EXPECT_EQ(c.today, lots.today) << c.exchange_id << " " << c.volume;
    EXPECT_EQ(c.his, lots.his) << c.exchange_id << " " << c.volume;
  }
}

}  // namespace
}  // namespace kplib::extension
