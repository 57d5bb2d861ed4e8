/*
 * Checks ProfitReportParser by feeding it JSON texts and comparing the records it fills. Small
 * helpers wrap member lists in the layout the parser expects, enter the right object and return
 * the filled record. The cases cover the kinds of value a money field may meet, a full trade, and
 * texts that must leave a record empty, such as malformed or very deeply nested ones.
 */
#include "extensions/profit_report_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace DaRar2 {
namespace {

using kplib::future::Direction;
using kplib::future::Offset;

kplib::future::Trade ReadTrade(const std::string& members) {
  ProfitReportParser parser("{\"trade\":{" + members + "}}");
  kplib::future::Trade trade;
  // Preset so that a text the mappings do not know shows up as BUY or OPEN left unchanged.
  trade.direction = Direction::BUY;
  trade.offset = Offset::OPEN;
  parser.EnterTrade();
  parser.DefineStruct(trade);
  return trade;
}

// The default key matches the one that Snapshot writes.
kplib::future::Account ReadFunds(const std::string& text, const std::string& key = "A") {
  ProfitReportParser parser(text);
  kplib::future::Account funds;
  parser.EnterFunds(key);
  parser.DefineStruct(funds);
  return funds;
}

std::string Snapshot(const std::string& members) {
  return "{\"datetime\":5,\"snaps\":{\"A\":{\"account\":{" + members + "}}}}";
}

TEST(ProfitReportParserTest, ValueKindsOfMoneyFields) {
  struct Case {
    const char* json;
    double balance;  // NaN: expect NaN
  } cases[] = {
      {"\"balance\":12", 12},
      {"\"balance\":12.5", 12.5},
      {"\"balance\":4294967296", 4294967296.0},  // beyond 32 bits: its value
      {"\"balance\":4294967296.0", 4294967296.0},
      {"\"balance\":1e300", 1e300},
      {"\"balance\":-7", -7},
      {"\"balance\":null", 0},  // kept
      {"\"balance\":\"12\"", NAN},
      {"\"balance\":true", NAN},
      {"\"balance\":[1]", NAN},
      {"\"balance\":NaN", NAN},
      {"\"balance\":Infinity", INFINITY},
      {"\"other\":1", 0},  // absent: kept
  };
  for (const Case& c : cases) {
    const double got = ReadFunds(Snapshot(c.json)).balance;
    // NaN compares unequal even to itself, so EXPECT_EQ could not confirm it.
    if (std::isnan(c.balance)) {
      EXPECT_TRUE(std::isnan(got)) << c.json << " gave " << got;
    } else {
      EXPECT_EQ(c.balance, got) << c.json;
    }
  }
}

TEST(ProfitReportParserTest, ReadsTradesByTheirKinds) {
  // kSell and kCloseToday differ from the BUY and OPEN that ReadTrade presets, so the checks below
  // prove that both were read.
  const auto t = ReadTrade(
      "\"seqno\":7,\"user_id\":\"A\",\"exchange_id\":\"SHFE\",\"instrument_id\":\"cu2103\",\"order_id\":\"9\","
      "\"direction\":\"kSell\",\"offset\":\"kCloseToday\",\"volume\":3,\"price\":4000,"
      "\"trade_date_time\":1609689600000000000,\"commission\":3.5");
  EXPECT_EQ(7, t.seqno);
  EXPECT_EQ("A", t.user_id);
  EXPECT_EQ("cu2103", t.instrument_id);
  EXPECT_EQ("9", t.order_id);
  EXPECT_EQ(Direction::SELL, t.direction);
  EXPECT_EQ(Offset::CLOSETODAY, t.offset);
  EXPECT_EQ(3, t.volume);
  EXPECT_EQ(4000, t.price);
  EXPECT_EQ(1609689600000000000, t.trade_date_time);
  EXPECT_EQ(3.5, t.commission);

  // Texts outside the history's own leave the field; a string volume or a
  // null price leave theirs; a string price is no number.
  const auto odd = ReadTrade("\"offset\":\"CLOSE\",\"volume\":\"3\",\"price\":null,\"commission\":\"1\"");
  // CLOSE lacks the leading k of kClose, so the preset OPEN stays.
  EXPECT_EQ(Offset::OPEN, odd.offset);
  EXPECT_EQ(0, odd.volume);
  EXPECT_EQ(0, odd.price);
  EXPECT_TRUE(std::isnan(odd.commission));
}

TEST(ProfitReportParserTest, TextsThatDoNotFitReadAsEmpty) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL and the brace after it; a plain literal would end at the
  // NUL and become a valid text with volume 3.
  const std::string texts[] = {
      "not json",
      "{\"trade\":{\"volume\":3}} {\"trade\":{}}",  // a second value after the first
      "{\"trade\":{\"volume\":3}}\0{"s,               // anything after a NUL
      "{\"other\":{}}",
      "",
  };
  constexpr int kDepth = 1000000;  // nested beyond any stack
  // The second text sets volume to 3 before the deep nesting starts, so reading 0 shows that
  // nothing of a refused text is kept.
  const std::string deep[] = {std::string(kDepth, '[') + std::string(kDepth, ']'),
                              "{\"trade\":{\"volume\":3,\"x\":" + std::string(kDepth, '[') + std::string(kDepth, ']') + "}}"};
  for (const std::string& text : deep) {
    ProfitReportParser parser(text);
    kplib::future::Trade trade;
    parser.EnterTrade();
    parser.DefineStruct(trade);
    // The text is not printed on failure, as each one runs to at least two million characters.
    EXPECT_EQ(0, trade.volume);
  }
  for (const std::string& text : texts) {
    ProfitReportParser parser(text);
    kplib::future::Trade trade;
    parser.EnterTrade();
    parser.DefineStruct(trade);
    EXPECT_EQ(0, trade.volume) << text;
    EXPECT_EQ("", trade.exchange_id) << text;
  }
  // A byte-order mark is skipped; another account's funds read as zeros.
  EXPECT_EQ(3, ReadTrade("\"volume\":3").volume);
  ProfitReportParser bom("\xEF\xBB\xBF{\"trade\":{\"volume\":4}}");
  kplib::future::Trade trade;
  bom.EnterTrade();
  bom.DefineStruct(trade);
  EXPECT_EQ(4, trade.volume);
  // Account A holds 5, but B is absent from snaps, so balance keeps its initial 0.
  EXPECT_EQ(0, ReadFunds(Snapshot("\"balance\":5"), "B").balance);
  ProfitReportParser snapshot(Snapshot(""));
  EXPECT_EQ(5, snapshot.SnapshotTime());
}

}  // namespace
}  // namespace DaRar2
