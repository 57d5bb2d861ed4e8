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

// Python's strict decoder is the judge: what it refuses is escaped, byte by
// byte, and what it takes is kept whole.
TEST(CommonTest, ShownTextEscapesWhatPythonCannotDecode) {
  struct Case {
    std::string text;
    bool utf8;
    std::string shown;
  };
  const Case cases[] = {
      {"", true, ""},
      {"SHFE.cu2201", true, "SHFE.cu2201"},
      {"\xe4\xbb\x8a\xe6\x98\xa8", true, "\xe4\xbb\x8a\xe6\x98\xa8"},  // 今昨
      {"\xf0\x9f\x98\x80", true, "\xf0\x9f\x98\x80"},                  // U+1F600
      {std::string("a\0b", 3), true, "a\\x00b"},
      {"\xff\xfe", false, "\\xff\\xfe"},
      {"cu\x80", false, "cu\\x80"},                    // a stray continuation byte
      {"\xc0\xaf", false, "\\xc0\\xaf"},              // overlong "/"
      {"\xe0\x80\xaf", false, "\\xe0\\x80\\xaf"},    // overlong, three bytes
      {"\xed\xa0\x80", false, "\\xed\\xa0\\x80"},    // a surrogate
      {"\xf4\x90\x80\x80", false, "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xe4\xbb", false, "\\xe4\\xbb"},              // cut off
      {"\xe4\xbbx", false, "\\xe4\\xbbx"},            // broken by an ASCII byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.utf8, IsUtf8(c.text)) << c.shown;
    EXPECT_EQ(c.shown, ShownText(c.text));
    EXPECT_TRUE(IsUtf8(ShownText(c.text))) << c.shown;
  }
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
