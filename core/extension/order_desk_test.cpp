#include "core/extension/order_desk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/extension/strategy_test_support.h"

namespace kplib::extension {
namespace {

class OrderDeskTest : public testing::StrategyTest {};

TEST_F(OrderDeskTest, OrderVolumesStayWithinTheLimitPerLimitOrder) {
  constexpr const char* kIndex = "CFFEX.IF2201";  // 20 lots a limit order
  Subscribe({kIndex, core::testing::kCopper});   // 500 for copper
  const OrderDesk desk(core, testing::kAccount);
  struct Case {
    const char* symbol;
    std::int64_t lots;
    std::vector<std::int32_t> volumes;
  };
  const Case cases[] = {
      {kIndex, 1, {1}},
      {kIndex, 20, {20}},
      {kIndex, 21, {20, 1}},
      {kIndex, 45, {20, 20, 5}},
      {core::testing::kCopper, 1001, {500, 500, 1}},
      // An instrument it does not know names no limit; an order still counts in 32 bits.
      {"SHFE.zz9999", 3'000'000'000, {2'147'483'647, 852'516'353}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.volumes, desk.OrderVolumes(c.symbol, c.lots)) << c.symbol << " " << c.lots;
}

}  // namespace
}  // namespace kplib::extension
