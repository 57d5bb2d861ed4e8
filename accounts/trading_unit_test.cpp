/*
 * Checks the trading-unit setting against the real file system, where enabling creates a directory
 * below the executable that the tests share.
 */
#include "accounts/trading_unit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/common.h"

namespace DaRar2 {
namespace {

TEST(TradingUnitTest, EnablesUnitsOneToNinetyNine) {
  // Both ends of the range and a value between them.
  for (int unit : {1, 99, 7}) {
    TradingUnit tu;
    tu.EnableTradingUnit(unit);
    EXPECT_TRUE(tu.IsEnable());
    EXPECT_EQ(unit, tu.GetDefaultUnitID());
    EXPECT_EQ((exe_path() / ".darar2/data/trade_unit.db").string(), tu.GetTradeUnitPath());
    EXPECT_TRUE(std::filesystem::is_directory(exe_path() / ".darar2/data"));
  }
}

TEST(TradingUnitTest, RefusesUnitsOutsideTheRangeAndChangesNothing) {
  // 0 and 100 are the nearest values outside; 0 must also be refused because it stands for off.
  for (int unit : {0, -1, 100}) {
    TradingUnit tu;
    try {
      tu.EnableTradingUnit(unit);
      FAIL() << unit;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ("交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型.", e.what());
    }
    EXPECT_FALSE(tu.IsEnable());
    EXPECT_EQ("", tu.GetTradeUnitPath());
  }
}

TEST(TradingUnitTest, ASecondEnableReplacesTheDefault) {
  TradingUnit tu;
  tu.EnableTradingUnit(3);
  const std::string path = tu.GetTradeUnitPath();
  tu.EnableTradingUnit(7);
  EXPECT_EQ(7, tu.GetDefaultUnitID());
  // The path does not depend on the unit: 3 and 7 share one database file.
  EXPECT_EQ(path, tu.GetTradeUnitPath());
}

TEST(TradingUnitTest, AnExistingDirectoryKeepsItsContents) {
  const std::filesystem::path dir = exe_path() / ".darar2/data";
  std::filesystem::create_directories(dir);
  const std::filesystem::path kept = dir / "kept.txt";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // enabling.
  std::ofstream(kept) << "kept";
  TradingUnit tu;
  tu.EnableTradingUnit(1);
  EXPECT_TRUE(std::filesystem::exists(kept));
  std::filesystem::remove(kept);
}

}  // namespace
}  // namespace DaRar2
