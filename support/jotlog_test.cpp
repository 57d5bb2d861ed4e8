/*
 * Checks the logger by comparing bytes: whole records captured in a string stream, and single
 * values read straight out of a buffer. Tests on the JotlogTest fixture swap the global stream and
 * level and put them back, so they must not run at the same time within one process. The formatter
 * tests start from one-byte buffers, which forces growth on the first reservation. Several tests
 * also compare size with required, to prove that no reservation stays open.
 */
#include "support/jotlog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace jotlog {
namespace {

std::string Text(const FastBuffer& buffer) { return std::string(buffer.data(), buffer.size()); }

Logger NewLogger() { return Logger(&g_jotlog_lock, &g_jotlog_out_stream, &g_jotlog_out_level); }

// Every test writes into its own string stream at level 4 and leaves the
// process-wide state as it found it.
class JotlogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetOutput(&out_);
    SetLevel(kLevelInfo);
  }
  void TearDown() override {
    // out_ dies with the fixture, so the global pointer must stop referring to it before then.
    SetOutput(&std::cerr);
    SetLevel(kLevelInfo);
  }

  std::ostringstream out_;
};

const std::regex kTimeField(R"("time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}\+08:00"\}\n)");

TEST_F(JotlogTest, RecordWithoutFieldsHoldsOnlyTheTime) {
  Logger logger = NewLogger();
  logger.Emit(kLevelInfo);
  // 35 is the length of the time text: 10 for the date, 1 for the T, 8 for the clock, 10 for the
  // point and nine digits, 6 for the offset.
  EXPECT_TRUE(std::regex_match(out_.str(), std::regex("\\{" R"("time":"[^"]{35}"\}\n)")));
  const std::string line = out_.str();
  EXPECT_TRUE(std::regex_search(line, kTimeField)) << line;
}

TEST_F(JotlogTest, FieldsKeepTheirOrderAndTimeComesLast) {
  Logger logger = NewLogger();
  logger.With("level", "info").With("msg", "合约信息订阅完成.").Emit(kLevelInfo);
  const std::string line = out_.str();
  const std::string head = R"({"level":"info","msg":"合约信息订阅完成.",)";
  // A shorter line must stop the test here, since the substr below throws when its start lies past
  // the end.
  ASSERT_EQ(head, line.substr(0, head.size()));
  EXPECT_TRUE(std::regex_match(line.substr(head.size()), kTimeField)) << line;
}

TEST_F(JotlogTest, RecordIsCutBackToThePrefixWhetherWrittenOrNot) {
  struct Case {
    const char* name;
    std::ostream* stream;
    LogLevel global;
    LogLevel record;
    bool written;
  };
  const Case cases[] = {
      {"info at info", &out_, kLevelInfo, kLevelInfo, true},
      {"error at info", &out_, kLevelInfo, kLevelError, true},
      {"info at error", &out_, kLevelError, kLevelInfo, false},
      {"no stream", nullptr, kLevelInfo, kLevelError, false},
  };
  for (const Case& c : cases) {
    out_.str("");
    SetOutput(c.stream);
    SetLevel(c.global);
    Logger logger = NewLogger().With("k", "v").Clone();
    logger.With("n", 1).Emit(c.record);
    EXPECT_EQ(c.written, !out_.str().empty()) << c.name;
    // The field n must be gone in every case: the cut happens on the early return too, even with a
    // null stream.
    EXPECT_EQ(R"({"k":"v",)", Text(logger.buffer())) << c.name;
    EXPECT_EQ(logger.buffer().size(), logger.buffer().required()) << c.name;
  }
}

TEST_F(JotlogTest, CloneCarriesContextAndLeavesTheParentAsItWas) {
  Logger parent = NewLogger();
  Logger child = parent.With("level", "info").Clone();
  // Cloning cuts child back to its own prefix, so darar2 must show up in the grandchild's record
  // and not in the child's.
  Logger grandchild = child.With("darar2", "").Clone();
  EXPECT_EQ("{", Text(parent.buffer()));
  EXPECT_EQ(1u, parent.prefix_size());

  child.Emit(kLevelInfo);
  grandchild.With("msg", "m").Emit(kLevelInfo);
  parent.Emit(kLevelInfo);
  // Records come back in the order of the three Emit calls. rfind with position 0 can only match
  // at the start, so it serves as a starts-with check.
  std::istringstream lines(out_.str());
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(0u, line.rfind(R"({"level":"info","time":)", 0)) << line;
  std::getline(lines, line);
  EXPECT_EQ(0u, line.rfind(R"({"level":"info","darar2":"","msg":"m","time":)", 0)) << line;
  std::getline(lines, line);
  EXPECT_EQ(0u, line.rfind(R"({"time":)", 0)) << line;
}

TEST_F(JotlogTest, LoggerFromABufferTakesAllItsBytesAsPrefix) {
  FastBuffer buffer(8);
  // Nine bytes exceed the capacity of 8, so the block grows to 18; 7 are then written and 2
  // released, leaving size and required both at 7.
  buffer.reserve(9);
  buffer.put(R"({"a":1,)", 7);
  buffer.release(2);
  Logger logger(buffer, &g_jotlog_lock, &g_jotlog_out_stream, &g_jotlog_out_level);
  EXPECT_EQ(7u, logger.prefix_size());
  logger.Emit(kLevelInfo);
  EXPECT_EQ(0u, out_.str().rfind(R"({"a":1,"time":)", 0)) << out_.str();
}

// Values as Append writes them, after the logger's "{".
TEST_F(JotlogTest, AppendWritesEachTypeAsJson) {
  struct Case {
    std::function<void(Logger&)> append;
    std::string expected;
  };
  // The explicit length keeps the zero byte and the two characters after it; without it the string
  // would end at ab.
  const std::string zero_inside("ab\0cd", 5);
  const char* zero_terminated = "plain \"q\"";
  // As an array this takes the N - 1 overload with 5 bytes, unlike the pointer above, which goes
  // through the slice form; the text is still cut at the zero.
  const char with_zero[] = "ab\0cd";
  const Case cases[] = {
      {[](Logger& l) { l.Append(std::numeric_limits<std::int64_t>::min()); }, "-9223372036854775808"},
      {[](Logger& l) { l.Append(std::numeric_limits<std::int64_t>::max()); }, "9223372036854775807"},
      {[](Logger& l) { l.Append(std::int32_t{-42}); }, "-42"},
      {[](Logger& l) { l.Append(std::int32_t{0}); }, "0"},
      {[](Logger& l) { l.Append(std::int16_t{-32768}); }, "-32768"},
      {[](Logger& l) { l.Append(true); }, "true"},
      {[](Logger& l) { l.Append(false); }, "false"},
      {[](Logger& l) { l.Append(std::string("q\"b\\t\tx\x1B")); }, R"("q\"b\\t\tx\u001B")"},
      {[](Logger& l) { l.Append(std::string("\b\f\n\r\x01\x1F\x7F")); }, "\"\\b\\f\\n\\r\\u0001\\u001F\x7F\""},
      {[&](Logger& l) { l.Append(zero_inside); }, R"("ab")"},
      {[&](Logger& l) { l.Append(with_zero); }, R"("ab")"},
      {[&](Logger& l) { l.Append(zero_terminated); }, R"("plain \"q\"")"},
      {[](Logger& l) { l.Append("合约 SHFE.cu2201"); }, R"("合约 SHFE.cu2201")"},
      {[](Logger& l) { l.Append('x'); }, R"("x")"},
      {[](Logger& l) { l.Append('"'); }, R"("\"")"},
      {[](Logger& l) { l.Append(JsonRawMessage(std::string("{\"a\":\n[1,\n2]}\n"))); }, R"({"a":[1,2]})"},
      {[](Logger& l) { l.Append(JsonRawMessage("\n{}")); }, "{}"},
      {[](Logger& l) { l.Append(TimePoint(std::chrono::nanoseconds(1))); },
       R"("1970-01-01T08:00:00.000000001+08:00")"},
  };
  for (const Case& c : cases) {
    Logger logger = NewLogger();
    c.append(logger);
    EXPECT_EQ("{" + c.expected, Text(logger.buffer()));
    EXPECT_EQ(logger.buffer().size(), logger.buffer().required()) << c.expected;
  }
}

TEST(JotlogNumberTest, DoublesAsFixedPoint) {
  struct Case {
    double value;
    int decimals;
    bool trim;
    const char* expected;
  };
  // The values sit around the branches: 4e-13 is under half of the twelfth decimal and vanishes,
  // 6e-13 is over it; 9.2e18 is below 2^63 and prints in full, 1e20 is not. 0.29 times 100 falls
  // just under 29 in binary, so that case would print 0.28 if the rounding step were lost.
  const Case cases[] = {
      {NAN, 12, true, R"("-")"},
      {1.0, 12, true, "1.0"},
      {2.0, 12, true, "2.0"},
      {0.1, 12, true, "0.1"},
      {-2.5, 12, true, "-2.5"},
      {-0.25, 12, true, "-0.25"},
      {1.0 / 3, 12, true, "0.333333333333"},
      {0.0000000000004, 12, true, "0.0"},
      {-0.0000000000004, 12, true, "0.0"},
      {-0.0, 12, true, "0.0"},
      {-0.0000000000006, 12, true, "-0.000000000001"},
      {12.75, 12, true, "12.75"},
      {-98765.4321, 2, true, "-98765.43"},
      {0.29, 2, false, "0.29"},
      {1.5, 3, false, "1.500"},
      {0.0, 3, false, "0.000"},
      {2.5, 0, false, "3"},
      {-2.5, 0, true, "-3"},
      {9.2e18, 0, false, "9200000000000000000"},
      {1e20, 12, true, "1e+20"},
      {-1e300, 12, true, "-1e+300"},
      {INFINITY, 12, true, R"("Infinity")"},
      {-INFINITY, 12, true, R"("-Infinity")"},
  };
  for (const Case& c : cases) {
    FastBuffer buffer(1);
    DoubleFmt(buffer, c.value, c.decimals, c.trim);
    EXPECT_EQ(c.expected, Text(buffer)) << c.value << " k=" << c.decimals;
    EXPECT_EQ(buffer.size(), buffer.required()) << c.expected;
  }
}

TEST(JotlogNumberTest, IntegersTwoDigitsAtATime) {
  const std::pair<std::uint64_t, const char*> unsigned_cases[] = {
      {0, "0"}, {9, "9"}, {10, "10"}, {100, "100"}, {1234567, "1234567"}, {18446744073709551615u, "18446744073709551615"}};
  for (const auto& [value, expected] : unsigned_cases) {
    FastBuffer buffer(1);
    Uint64Fmt(buffer, value);
    EXPECT_EQ(expected, Text(buffer));
  }
  char text[20];
  // The cast gives 2^64 - 305, which the negative flag turns back into 305 before the digits are
  // written.
  char* first = IntegerFmt(text + 20, static_cast<std::uint64_t>(-305), true);
  EXPECT_EQ("-305", std::string(first, text + 20));
}

TEST(JotlogStringTest, EscapeTables) {
  for (int c = 0; c < 256; ++c) {
    const int expected = c < 0x20 ? c + 1 : c == '"' ? 33 : c == '\\' ? 34 : 0;
    EXPECT_EQ(expected, escape_flag[c]) << c;
  }
  EXPECT_EQ(0, escape_table[0].size);
  EXPECT_EQ("\\u001B", std::string(escape_table[0x1B + 1].bytes, escape_table[0x1B + 1].size));
  EXPECT_EQ("\\u0000", std::string(escape_table[1].bytes, escape_table[1].size));
  EXPECT_EQ("\\t", std::string(escape_table[0x09 + 1].bytes, escape_table[0x09 + 1].size));
  EXPECT_EQ("\\\"", std::string(escape_table[33].bytes, escape_table[33].size));
  EXPECT_EQ("\\\\", std::string(escape_table[34].bytes, escape_table[34].size));
}

// The zero-terminated form works in slices of 32 bytes; its text must match
// the one-piece form at and around the slice edges.
TEST(JotlogStringTest, SlicedFormMatchesTheLengthForm) {
  for (std::size_t length : {0u, 1u, 31u, 32u, 33u, 64u, 100u}) {
    std::string text;
    // The accented letter is two bytes in UTF-8, so the pattern repeats every 6 bytes and mixes
    // plain bytes with escapes of 2 and 6 characters.
    for (std::size_t i = 0; i < length; ++i) text += "a\"\x1B\\é"[i % 6];
    FastBuffer sliced(1);
    StringFmt(sliced, text.c_str());
    FastBuffer whole(1);
    StringFmt(whole, text.data(), text.size());
    EXPECT_EQ(Text(whole), Text(sliced)) << length;
    EXPECT_EQ(sliced.size(), sliced.required()) << length;
  }
}

TEST(JotlogBufferTest, GrowsToTwiceTheRequiredLengthAndCopiesExactly) {
  FastBuffer buffer(4);
  buffer.reserve(3);
  buffer.put("abc", 3);
  // 3 + 7 = 10 required is over the capacity of 4, so the block becomes 20 bytes; the three bytes
  // already written must survive the move.
  buffer.reserve(7);
  EXPECT_EQ(20u, buffer.capacity());
  buffer.put("de", 2);
  buffer.release(5);
  EXPECT_EQ("abcde", Text(buffer));
  EXPECT_EQ(5u, buffer.required());
  buffer.reserve(15);  // exactly full: no growth
  EXPECT_EQ(20u, buffer.capacity());
  buffer.release(15);

  // Copying 5 used bytes out of a 20-byte block shows that the copy takes the size and not the
  // capacity.
  const FastBuffer copy(buffer);
  EXPECT_EQ("abcde", Text(copy));
  EXPECT_EQ(5u, copy.capacity());
  EXPECT_EQ(5u, copy.required());
}

TEST(JotlogTimeTest, TimeTextAtUtcPlus8) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  // In this order, so the per-thread cache is reused within a second, rebuilt
  // for the next one and for a jump back.
  const std::pair<std::int64_t, const char*> cases[] = {
      {1, "1970-01-01T08:00:00.000000001+08:00"},
      {kSecond - 1, "1970-01-01T08:00:00.999999999+08:00"},
      {kSecond, "1970-01-01T08:00:01.000000000+08:00"},
      {1, "1970-01-01T08:00:00.000000001+08:00"},
      {1641348000 * kSecond + 1, "2022-01-05T10:00:00.000000001+08:00"},
      {1709222399 * kSecond + 999'999'999, "2024-02-29T23:59:59.999999999+08:00"},
      {1709222400 * kSecond, "2024-03-01T00:00:00.000000000+08:00"},
      {951840000 * kSecond, "2000-03-01T00:00:00.000000000+08:00"},
      {16 * 3600 * kSecond - 1, "1970-01-01T23:59:59.999999999+08:00"},
      {16 * 3600 * kSecond, "1970-01-02T00:00:00.000000000+08:00"},
      {-1, "1970-01-01T07:59:59.999999999+08:00"},
  };
  // UTC+8 puts midnight at 16:00 UTC, hence 16 * 3600 seconds for the first day change. The leap
  // day in 2024 and the nanosecond before the epoch check the calendar steps and rounding towards
  // the past.
  for (const auto& [nanos, expected] : cases) {
    FastBuffer buffer(1);
    TimeFmt(buffer, nanos);
    EXPECT_EQ(std::string("\"") + expected + "\"", Text(buffer)) << nanos;
    EXPECT_EQ(buffer.size(), buffer.required());
  }
}

// Each thread logs through its own copy; the global lock must keep every
// line whole.
TEST_F(JotlogTest, LinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kRecords = 200;
  // The threads share base by reference but only read it: each makes its own copy, which carries
  // the level field as its prefix.
  const Logger base = NewLogger().With("level", "info").Clone();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&base, t] {
      Logger logger = base;
      for (int i = 0; i < kRecords; ++i) logger.With("thread", t).With("msg", std::string(50, 'x')).Emit(kLevelInfo);
    });
  }
  // The threads must be done before out_ is read below without the lock.
  for (std::thread& thread : threads) thread.join();

  const std::regex line_form(R"(\{"level":"info","thread":\d,"msg":"x{50}","time":"[^"]{35}"\})");
  std::istringstream lines(out_.str());
  int count = 0;
  // A torn line fails the form; a lost or doubled one changes the total of 4 * 200 = 800.
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_TRUE(std::regex_match(line, line_form)) << line;
  }
  EXPECT_EQ(kThreads * kRecords, count);
}

TEST(JotlogRootTest, RootIsOneLoggerWithTheBracePrefix) {
  Logger& root = Logger::Root();
  EXPECT_EQ(&root, &Logger::Root());
  // This holds as long as nothing in the process has appended to the root without emitting, since
  // the root is shared and keeps its bytes between tests.
  EXPECT_EQ("{", Text(root.buffer()));
  EXPECT_EQ(1u, root.prefix_size());
}

}  // namespace
}  // namespace jotlog
