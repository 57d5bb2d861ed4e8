#include "support/common.h"

#include <gtest/gtest.h>

#include <cmath>

namespace DaRar2 {
namespace {

TEST(CommonTest, TimeTextsAtUtcPlus8) {
  EXPECT_EQ("1970-01-01 08:00:00.000000", EpochNanoToHumanTime(0));
  EXPECT_EQ("1970-01-01 08:00:01.500000", EpochNanoToHumanTime(1'500'000'999));
  EXPECT_EQ("1970-01-02", GetDateStr(16LL * 3600 * 1'000'000'000));
}

TEST(CommonTest, NowAsStringEndsInABlank) {
  const std::string now = NowAsString();
  ASSERT_EQ(15u, now.size());
  EXPECT_EQ(' ', now.back());
}

TEST(CommonTest, TrimSymbolReplacesDotsAndAts) {
  EXPECT_EQ("SHFE_cu2201", TrimSymbol("SHFE.cu2201"));
  EXPECT_EQ("KQ_m_SHFE_cu", TrimSymbol("KQ.m@SHFE.cu"));
  EXPECT_EQ("plain", TrimSymbol("plain"));
}

TEST(CommonTest, DoubleEqualWithinOneMillionth) {
  EXPECT_TRUE(DoubleEqual(1.0, 1.0000005));
  EXPECT_FALSE(DoubleEqual(1.0, 1.00001));
  EXPECT_FALSE(DoubleEqual(NAN, NAN));
}

TEST(CommonTest, ExePathIsTheExecutablesDirectory) {
  EXPECT_TRUE(std::filesystem::is_directory(exe_path()));
  EXPECT_GT(GetPID(), 0);
}

}  // namespace
}  // namespace DaRar2
