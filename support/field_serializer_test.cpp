/*
 * Checks the exact JSON text that RecordToJson and InstrumentsToJson produce. Small builder
 * functions fill one record per type with distinct values, two case tables pair the produced text
 * with the expected one, and the tests compare them as whole strings, as substrings or by member
 * count. Because whole strings are compared, member order, number form and the absence of a member
 * matter as much as the values. Changing a builder's value means changing the expected text that
 * shows it, and Option() also feeds several edge cases. The cases share no mutable state, so they
 * can run in any order.
 */
#include "support/field_serializer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace DaRar2 {
namespace {

namespace md = kplib::md;
namespace future = kplib::future;
namespace security = kplib::security;

// Written as the bare word NaN, which standard JSON lacks. The tests compare text, so NaN being
// unequal to itself does not matter here.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Nanoseconds since the Unix epoch: 1640995200 s is midnight UTC, hence 08:00 at UTC+8. Trades and
// orders show this integer unchanged, while a quote's datetime is shown as local text.
constexpr std::int64_t kNewYear2022 = 1640995200000000000;  // 2022-01-01 08:00:00 at UTC+8

future::Account FutureAccount() {
  future::Account a;
  a.user_key = "u1";
  a.user_id = "8001";
  a.currency = "CNY";
  // A whole double keeps its fraction in the text, 10000000.0, and so differs from integer members
  // such as a trade's "volume":3.
  a.pre_balance = 10000000;
  a.balance = 10000035.5;
  a.available = 9000000.25;
  a.float_profit = kNaN;
  // Has no member in the expected text, and neither do user_key, user_id and unit_id of this
  // record. They are set so that the whole-text comparison fails if one of them is ever written.
  a.client_equity = 77;
  a.margin = 1000000;
  a.market_value = -1.5;
  a.unit_id = 3;
  return a;
}

// long_a 2 today + 1 his, long_b 4 today, short_a 3 his, short_b 5 today.
future::Position FuturePosition() {
  // Every one of the four legs gets different lots, so a total that misses a leg or adds the wrong
  // one gives another number. Long is 2 + 1 + 4 = 7, short is 3 + 5 = 8, and "pos" is 7 - 8 = -1.
  future::Position p;
  p.user_key = "u1";
  p.exchange_id = "SHFE";
  p.instrument_id = "cu2201";
  p.last_price = 70010;
  p.unit_id = 2;
  // The today and his members come from the a leg alone: "volume_long_today" and "pos_long_today"
  // are 2 although long_b holds another 4 lots of today. Only the totals "volume_long" and
  // "pos_long" include the b leg.
  p.long_a.volume_today = 2;
  p.long_a.volume_his = 1;
  // One frozen lot of each age adds up to "volume_long_frozen":2.
  p.long_a.volume_frozen_today = 1;
  p.long_a.volume_frozen_his = 1;
  p.long_a.open_price = 70000;
  // Appears by itself as "float_profit_long":1.5, since the per-side profit, price and margin
  // members also read only the a leg.
  p.long_a.float_profit = 1.5;
  p.long_a.position_profit = 2;
  p.long_a.margin = 100;
  p.long_b.volume_today = 4;
  // One NaN leg makes the total "float_profit" NaN, while "float_profit_long" stays 1.5: the sum
  // passes the NaN on instead of skipping the leg.
  p.long_b.float_profit = kNaN;
  // The position profits of the four legs add up to 2 + 3 - 1 + 0.5 = 4.5.
  p.long_b.position_profit = 3;
  p.long_b.margin = 50;
  p.short_a.volume_his = 3;
  p.short_a.open_price = 70100;
  p.short_a.position_profit = -1;
  p.short_a.margin = 200;
  p.short_a.market_value = 7;
  p.short_b.volume_today = 5;
  p.short_b.position_profit = 0.5;
  // Last of the four margins: 100 + 50 + 200 + 25 = 375 is the "margin" total, next to 100 for
  // "margin_long" and 200 for "margin_short".
  p.short_b.margin = 25;
  return p;
}

future::Trade FutureTrade() {
  future::Trade t;
  t.user_key = "u1";
  t.user_id = "8001";
  // No trade id is set on the record: "trade_id" is put together as exchange_trade_id, "|" and
  // order_id, here "123|ABC".
  t.exchange_trade_id = "123";
  t.exchange_id = "SHFE";
  t.instrument_id = "cu2201";
  t.order_id = "ABC";
  t.direction = future::Direction::SELL;
  t.offset = future::Offset::CLOSETODAY;
  t.volume = 3;
  t.price = 70000.5;
  t.trade_date_time = kNewYear2022;
  t.commission = 1.25;
  return t;
}

// Leaves exchange_order_id, status and unit_id at their defaults, which the expected text shows as
// "", "ALIVE" and 0. user_key and investor_id are set but have no member.
future::Order FutureOrder() {
  future::Order o;
  o.user_key = "u1";
  o.investor_id = "inv";
  o.user_id = "8001";
  o.exchange_id = "SHFE";
  o.instrument_id = "cu2201";
  o.order_id = "o1";
  o.direction = future::Direction::BUY;
  o.offset = future::Offset::OPEN;
  o.price_type = future::PriceType::LIMIT;
  o.limit_price = 70000;
  o.volume_orign = 2;
  o.volume_left = 2;
  o.volume_condition = future::OrderVolumeCondition::ANY;
  o.time_condition = future::OrderTimeCondition::GFD;
  o.insert_date_time = kNewYear2022;
  o.last_msg = "say \"hi\"\\ 已报单\n\t\x01";
  return o;
}

// currency is not set here, yet the expected text has "CNY". core_text_1 is set to show that it
// does not reach the text.
security::Account SecurityAccount() {
  security::Account a;
  a.core_text_1 = "u1-sim-securities";
  a.user_id = "u1";
  a.available = 500.5;
  a.asset = 1000;
  a.profit_rate_today = -0.25;
  return a;
}

security::Position SecurityPosition() {
  security::Position p;
  p.user_id = "u1";
  p.exchange_id = "SSE";
  p.instrument_id = "600000";
  p.create_date = "20220104";
  // volume_his, cost_his and unit_id have no member in a securities position. The value 99 occurs
  // nowhere in the expected text, so a leak would be easy to spot.
  p.volume_his = 99;
  p.volume = 300;
  p.buy_volume_today = 100;
  p.buy_balance_today = 850.5;
  p.cost_his = 99;
  p.profit_rate_total = 0.125;
  // last_price is left unset and is expected as NaN, while the unset amounts come out as 0.0.
  p.unit_id = 4;
  return p;
}

security::Trade SecurityTrade() {
  security::Trade t;
  t.user_id = "u1";
  t.trade_id = "t9";
  t.exchange_id = "SZSE";
  t.instrument_id = "000001";
  t.order_id = "o9";
  t.exchange_trade_id = "x9";
  t.direction = security::Direction::SELL;
  t.volume = 100;
  t.price = 15.5;
  // The fee is a double and reads 5.0, whereas the volume is an integer and reads 100.
  t.fee = 5;
  t.trade_date_time = kNewYear2022;
  return t;
}

security::Order SecurityOrder() {
  security::Order o;
  o.user_id = "u1";
  o.exchange_id = "SSE";
  o.instrument_id = "600000";
  o.order_id = "o9";
  o.volume_orign = 100;
  o.volume_left = 0;
  o.limit_price = 8.5;
  o.insert_date_time = kNewYear2022;
  o.status_msg = "全部成交";
  o.direction = security::Direction::BUY;
  o.price_type = security::PriceType::LIMIT;
  // Set explicitly: a default securities order reads "ALIVE", as the edge cases show, even when
  // volume_left is 0.
  o.status = security::OrderStatus::FINISHED;
  return o;
}

// An underlying whose node holds `symbol` in its snapshot.
kplib::NodePointer<md::Instrument> Underlying(const std::string& symbol) {
  // The same record serves as latest and snapshot. The serializer takes the symbol from the
  // snapshot, so a node with only latest set yields "", which the edge cases check.
  auto record = std::make_shared<md::Instrument>();
  record->symbol = symbol;
  auto node = std::make_shared<kplib::ContentNode<md::Instrument>>();
  node->latest = record;
  node->snapshot = record;
  return {symbol, node};
}

// A call option on a future, with book levels beyond 5 that must never show.
md::Instrument Option() {
  md::Instrument i;
  i.exchange_id = "SHFE";
  i.ins_class = md::ProductClass::OPTION;
  i.symbol = "SHFE.cu2202C70000";
  i.instrument_id = "cu2202C70000";
  i.instrument_name = "铜期权";
  i.price_tick = 10;
  i.underlying_symbol = Underlying("SHFE.cu2202");
  // Held as a double, hence "volume_multiple":5.0, unlike the order volume limits below, which are
  // written as integers.
  i.volume_multiple = 5;
  i.max_market_order_volume = 100;
  i.max_limit_order_volume = 500;
  // This moment lies in January 2022, yet "expired":false is expected: the flag is not worked out
  // from the current time.
  i.expire_datetime = 1643338800000000000;
  // Nanoseconds become seconds with a fraction: 1643338800500000000 is written as 1643338800.5.
  i.last_exercise_datetime = 1643338800500000000;
  i.option_class = md::OptionClass::CALL;
  i.strike_price = 70000;
  i.exercise_type = md::OptionExerciseType::A;
  i.product_id = "cu_o";
  i.margin = 12000.5;
  i.commission = 5;
  // The text has six decimals and the rest is cut off, not rounded: 123456789 ns gives .123456,
  // where rounding would give .123457.
  i.datetime = kNewYear2022 + 123456789;
  i.ask_price1 = 1010;
  i.ask_volume1 = 3;
  i.bid_price1 = 1000;
  i.bid_volume1 = 4;
  // Levels 6 to 10 exist in the record but not in the text. Their values make the whole-text
  // comparison fail if the book ever grows past level 5.
  i.ask_price6 = 1;
  i.ask_volume6 = 6;
  i.bid_price10 = 2;
  i.last_price = 1005;
  i.volume = 100;
  i.open_interest = 50;
  i.pre_open_interest = 40;
  i.upper_limit = 2000;
  i.lower_limit = 10;
  i.pre_settlement = 990;
  return i;
}

// The braces accept ints that match no enumerator, such as 3 or -1, which is how the tests reach
// invalid codes. All other fields stay at their defaults, so differences in the member count come
// from these two codes alone.
md::Instrument WithCodes(int option_class, int exercise_type) {
  md::Instrument i;
  i.option_class = md::OptionClass{option_class};
  i.exercise_type = md::OptionExerciseType{exercise_type};
  return i;
}

// `json` is produced while the table is built, not inside the loop of the test. `expected` is a
// whole text in WholeTexts and a part of one in Fragments.
struct Case {
  std::string what;
  std::string json;
  std::string expected;
};

// Whole texts: names, order, values and number forms of every record type.
std::vector<Case> WholeTexts() {
  // Each expected text is a chain of raw string literals that the compiler joins, so a line may
  // end in the middle of an object. In a raw literal a backslash stands for itself: \n in the
  // order's message is the two-character JSON escape, not a line break.
  return {
      {"futures account", RecordToJson(FutureAccount()),
       R"({"currency":"CNY","pre_balance":10000000.0,"balance":10000035.5,"available":9000000.25,)"
       R"("float_profit":NaN,"position_profit":0.0,"close_profit":0.0,"frozen_margin":0.0,"margin":1000000.0,)"
       R"("frozen_commission":0.0,"commission":0.0,"frozen_premium":0.0,"premium":0.0,"deposit":0.0,)"
       R"("withdraw":0.0,"risk_ratio":0.0,"market_value":-1.5})"},
      {"futures position", RecordToJson(FuturePosition()),
       R"({"exchange_id":"SHFE","instrument_id":"cu2201","pos_long_his":1,"pos_long_today":2,"pos_short_his":3,)"
       R"("pos_short_today":0,"volume_long_today":2,"volume_long_his":1,"volume_long":7,)"
       R"("volume_long_frozen_today":1,"volume_long_frozen_his":1,"volume_long_frozen":2,"volume_short_today":0,)"
       R"("volume_short_his":3,"volume_short":8,"volume_short_frozen_today":0,"volume_short_frozen_his":0,)"
       R"("volume_short_frozen":0,"open_price_long":70000.0,"open_price_short":70100.0,"open_cost_long":0.0,)"
       R"("open_cost_short":0.0,"position_price_long":0.0,"position_price_short":0.0,"position_cost_long":0.0,)"
       R"("position_cost_short":0.0,"float_profit_long":1.5,"float_profit_short":0.0,"float_profit":NaN,)"
       R"("position_profit_long":2.0,"position_profit_short":-1.0,"position_profit":4.5,"margin_long":100.0,)"
       R"("margin_short":200.0,"margin":375.0,"market_value_long":0.0,"market_value_short":7.0,"pos":-1,)"
       R"("pos_long":7,"pos_short":8,"last_price":70010.0,"unit_id":2})"},
      {"futures trade", RecordToJson(FutureTrade()),
       R"({"trade_id":"123|ABC","order_id":"ABC","exchange_trade_id":"123","exchange_id":"SHFE",)"
       R"("instrument_id":"cu2201","direction":"SELL","offset":"CLOSETODAY","price":70000.5,"volume":3,)"
       R"("trade_date_time":1640995200000000000,"user_id":"8001","commission":1.25})"},
      {"futures order with escapes and Chinese text", RecordToJson(FutureOrder()),
       R"({"order_id":"o1","exchange_order_id":"","exchange_id":"SHFE","instrument_id":"cu2201",)"
       R"("direction":"BUY","offset":"OPEN","volume_orign":2,"volume_left":2,"limit_price":70000.0,)"
       R"("price_type":"LIMIT","volume_condition":"ANY","time_condition":"GFD",)"
       R"("insert_date_time":1640995200000000000,"last_msg":"say \"hi\"\\ 已报单\n\t\u0001","status":"ALIVE",)"
       R"("user_id":"8001","unit_id":0})"},
      {"securities account", RecordToJson(SecurityAccount()),
       R"({"user_id":"u1","currency":"CNY","available":500.5,"available_his":0.0,"buy_frozen_balance":0.0,)"
       R"("buy_frozen_fee":0.0,"buy_balance_today":0.0,"buy_fee_today":0.0,"sell_balance_today":0.0,)"
       R"("sell_fee_today":0.0,"deposit":0.0,"withdraw":0.0,"drawable":0.0,"market_value":0.0,"asset":1000.0,)"
       R"("asset_his":0.0,"dividend_balance_today":0.0,"cost":0.0,"hold_profit":0.0,"float_profit_today":0.0,)"
       R"("real_profit_today":0.0,"profit_today":0.0,"profit_rate_today":-0.25})"},
      {"securities position", RecordToJson(SecurityPosition()),
       R"({"user_id":"u1","exchange_id":"SSE","instrument_id":"600000","create_date":"20220104","volume":300,)"
       R"("last_price":NaN,"buy_volume_today":100,"buy_balance_today":850.5,"buy_fee_today":0.0,)"
       R"("sell_volume_today":0,"sell_balance_today":0.0,"sell_fee_today":0.0,"shared_volume_today":0,)"
       R"("devidend_balance_today":0.0,"cost":0.0,"market_value":0.0,"float_profit_today":0.0,)"
       R"("real_profit_today":0.0,"profit_today":0.0,"profit_rate_today":0.0,"hold_profit":0.0,)"
       R"("real_profit_total":0.0,"profit_total":0.0,"profit_rate_total":0.125})"},
      {"securities trade", RecordToJson(SecurityTrade()),
       R"({"user_id":"u1","exchange_id":"SZSE","instrument_id":"000001","trade_id":"t9","order_id":"o9",)"
       R"("exchange_trade_id":"x9","price":15.5,"volume":100,"fee":5.0,"direction":"SELL",)"
       R"("trade_date_time":1640995200000000000})"},
      {"securities order", RecordToJson(SecurityOrder()),
       R"({"user_id":"u1","exchange_id":"SSE","instrument_id":"600000","order_id":"o9","volume_orign":100,)"
       R"("volume_left":0,"limit_price":8.5,"insert_date_time":1640995200000000000,"status_msg":"全部成交",)"
       R"("direction":"BUY","price_type":"LIMIT","status":"FINISHED"})"},
      {"option quote", RecordToJson(Option()),
       R"({"datetime":"2022-01-01 08:00:00.123456","ask_price1":1010.0,"ask_volume1":3,"bid_price1":1000.0,)"
       R"("bid_volume1":4,"ask_price2":NaN,"ask_volume2":0,"bid_price2":NaN,"bid_volume2":0,"ask_price3":NaN,)"
       R"("ask_volume3":0,"bid_price3":NaN,"bid_volume3":0,"ask_price4":NaN,"ask_volume4":0,"bid_price4":NaN,)"
       R"("bid_volume4":0,"ask_price5":NaN,"ask_volume5":0,"bid_price5":NaN,"bid_volume5":0,"last_price":1005.0,)"
       R"("highest":NaN,"lowest":NaN,"open":NaN,"close":NaN,"average":NaN,"volume":100,"amount":NaN,)"
       R"("open_interest":50,"settlement":NaN,"upper_limit":2000.0,"lower_limit":10.0,"pre_open_interest":40,)"
       R"("pre_settlement":990.0,"pre_close":NaN,"price_tick":10.0,"price_decs":0,"volume_multiple":5.0,)"
       R"("max_limit_order_volume":500,"max_market_order_volume":100,"underlying_symbol":"SHFE.cu2202",)"
       R"("strike_price":70000.0,"ins_class":"OPTION","instrument_id":"cu2202C70000","instrument_name":"铜期权",)"
       R"("exchange_id":"SHFE","expired":false,"expire_datetime":1643338800.0,"delivery_year":0,)"
       R"("delivery_month":0,"last_exercise_datetime":1643338800.5,"option_class":"CALL","exercise_type":"A",)"
       R"("product_id":"cu_o","margin":12000.5,"commission":5.0})"},
      {"instrument facts", InstrumentsToJson(std::vector<md::Instrument>{Option()}),
       R"([{"instrument_id":"cu2202C70000","instrument_name":"铜期权","exchange_id":"SHFE","product_id":"cu_o",)"
       R"("price_tick":10.0,"volume_multiple":5.0,"max_limit_order_volume":500,"max_market_order_volume":100,)"
       R"("underlying_symbol":"SHFE.cu2202","strike_price":70000.0,"expired":false,)"
       R"("expire_datetime":1643338800.0,"delivery_year":0,"delivery_month":0,)"
       R"("last_exercise_datetime":1643338800.5,"upper_limit":2000.0,"lower_limit":10.0,)"
       R"("pre_settlement":990.0,"pre_open_interest":40,"pre_close":NaN}])"},
      {"no instruments", InstrumentsToJson({}), "[]"},
  };
}

TEST(FieldSerializerTest, WritesEachRecordTypeAsOneCompactObject) {
  // EXPECT_EQ does not stop the loop, so one run reports each record type that differs, named by
  // `what`.
  for (const Case& c : WholeTexts()) EXPECT_EQ(c.expected, c.json) << c.what;
}

// Edge cases, each shown by the members it concerns.
std::vector<Case> Fragments() {
  // The largest 32-bit lot count. Two of them add up to 4294967294, which fits only if the legs
  // are widened to 64 bits before they are added.
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  future::Position big;
  big.long_a.volume_today = kMax;
  big.long_a.volume_his = kMax;
  big.long_a.volume_frozen_today = kMax;
  big.long_a.volume_frozen_his = kMax;
  // The opposite end: -2147483648 + -1 = -2147483649 for the short side. The net is then
  // 4294967294 + 2147483649 = 6442450943, beyond 32 bits as well.
  big.short_b.volume_today = std::numeric_limits<std::int32_t>::min();
  big.short_b.volume_his = -1;

  // Codes without an enumerator text must give "" rather than "INVALID", which is the text of a
  // default futures order's codes.
  future::Order odd_codes;
  odd_codes.time_condition = future::OrderTimeCondition{0};
  odd_codes.status = future::OrderStatus{2};
  odd_codes.direction = future::Direction{9};

  security::Trade invalid_direction = SecurityTrade();
  invalid_direction.direction = security::Direction{2};

  // The securities "currency" is the fixed text "CNY", whatever the record holds.
  security::Account other_currency = SecurityAccount();
  other_currency.currency = "USD";

  // A link that carries a symbol but no node: the text comes through the node, so "" is expected
  // although the link itself names "SHFE.cu2202".
  md::Instrument no_node = Option();
  no_node.underlying_symbol = {"SHFE.cu2202", nullptr};
  md::Instrument no_snapshot = Option();
  no_snapshot.underlying_symbol.node = std::make_shared<kplib::ContentNode<md::Instrument>>();
  // latest is filled and snapshot left empty, which shows that the serializer does not fall back
  // to latest.
  no_snapshot.underlying_symbol.node->latest = std::make_shared<md::Instrument>(Option());
  md::Instrument combined_class = Option();
  // 3 sets two bits at once and names no single product class, so "ins_class" is "".
  combined_class.ins_class = md::ProductClass{3};

  // With no exchange trade id the separator stays, giving "|o".
  future::Trade plain_trade;
  plain_trade.order_id = "o";

  // A fragment includes the neighbouring punctuation or members, which pins a value to its whole
  // extent and its place: the closing comma in "volume_long":4294967294, rules out further digits.
  // A zero time shows as 08:00 on 1970-01-01 because the text is in UTC+8, while the two expiry
  // times show as 0.0.
  return {
      {"64-bit lot sums", RecordToJson(big), R"("volume_long":4294967294,)"},
      {"64-bit lot sums", RecordToJson(big), R"("volume_long_frozen":4294967294,)"},
      {"64-bit lot sums", RecordToJson(big), R"("volume_short":-2147483649,)"},
      {"64-bit net lots", RecordToJson(big), R"("pos":6442450943,"pos_long":4294967294,"pos_short":-2147483649,)"},
      {"default order", RecordToJson(future::Order{}),
       R"("direction":"INVALID","offset":"INVALID","volume_orign":0,"volume_left":0,"limit_price":0.0,)"
       R"("price_type":"INVALID","volume_condition":"INVALID","time_condition":"INVALID",)"},
      {"codes without a text", RecordToJson(odd_codes), R"("direction":"",)"},
      {"codes without a text", RecordToJson(odd_codes), R"("time_condition":"",)"},
      {"codes without a text", RecordToJson(odd_codes), R"("status":"",)"},
      {"securities direction 2", RecordToJson(invalid_direction), R"("direction":"",)"},
      {"default securities order", RecordToJson(security::Order{}),
       R"("direction":"","price_type":"","status":"ALIVE"})"},
      {"securities currency", RecordToJson(other_currency), R"("currency":"CNY",)"},
      {"trade id of empty exchange id", RecordToJson(plain_trade), R"({"trade_id":"|o","order_id":"o",)"},
      {"underlying without node", RecordToJson(no_node), R"("underlying_symbol":"",)"},
      {"underlying without snapshot", RecordToJson(no_snapshot), R"("underlying_symbol":"",)"},
      {"product class of two bits", RecordToJson(combined_class), R"("ins_class":"",)"},
      {"empty instrument", RecordToJson(md::Instrument{}), R"({"datetime":"1970-01-01 08:00:00.000000",)"},
      {"empty instrument", RecordToJson(md::Instrument{}),
       R"("expired":false,"expire_datetime":0.0,"delivery_year":0,"delivery_month":0,)"
       R"("last_exercise_datetime":0.0,"product_id":"",)"},
      {"put, exercise type 0", RecordToJson(WithCodes(2, 0)), R"("last_exercise_datetime":0.0,"option_class":"PUT",)"},
      {"two instruments in order", InstrumentsToJson(std::vector<md::Instrument>{no_node, Option()}),
       R"("pre_close":NaN},{"instrument_id":"cu2202C70000",)"},
  };
}

TEST(FieldSerializerTest, EdgeCasesShowInTheirMembers) {
  for (const Case& c : Fragments()) EXPECT_THAT(c.json, testing::HasSubstr(c.expected)) << c.what;
}

std::size_t MemberCount(const std::string& json) {
  rapidjson::Document document;
  // The flag is required because default records contain NaN, which rapidjson otherwise rejects.
  // After a parse error the document is null, so the function returns 0 and the caller's count
  // fails.
  document.Parse<rapidjson::kParseNanAndInfFlag>(json.c_str());
  return document.IsObject() ? document.MemberCount() : 0;
}

TEST(FieldSerializerTest, OptionMembersOnlyForValidCodes) {
  // An instrument has 55 members without the option ones, and each valid code adds one: 55 + 1 + 1
  // = 57 for codes 1 and 1, 56 when just one of the two is valid. Codes 0, 3 and -1 drop the
  // member altogether instead of writing it as "".
  struct {
    int option_class;
    int exercise_type;
    std::size_t members;
    bool has_option_class;
    bool has_exercise_type;
  } const cases[] = {
      {0, 0, 55, false, false}, {1, 1, 57, true, true},  {2, 2, 57, true, true},
      {2, 0, 56, true, false},  {0, 1, 56, false, true}, {3, -1, 55, false, false},
  };
  for (const auto& c : cases) {
    const std::string json = RecordToJson(WithCodes(c.option_class, c.exercise_type));
    EXPECT_EQ(c.members, MemberCount(json)) << c.option_class << "/" << c.exercise_type;
    // The quotes are part of the search text, so it matches a complete member name and not a part
    // of a longer one.
    EXPECT_EQ(c.has_option_class, json.find("\"option_class\"") != std::string::npos) << json;
    EXPECT_EQ(c.has_exercise_type, json.find("\"exercise_type\"") != std::string::npos) << json;
  }
}

TEST(FieldSerializerTest, MemberCountsPerRecordType) {
  // Default records are enough, since in these eight types the members do not depend on the
  // values. The instrument is counted in the test above because its option members do.
  EXPECT_EQ(17u, MemberCount(RecordToJson(future::Account{})));
  EXPECT_EQ(42u, MemberCount(RecordToJson(future::Position{})));
  EXPECT_EQ(12u, MemberCount(RecordToJson(future::Trade{})));
  EXPECT_EQ(17u, MemberCount(RecordToJson(future::Order{})));
  EXPECT_EQ(23u, MemberCount(RecordToJson(security::Account{})));
  EXPECT_EQ(24u, MemberCount(RecordToJson(security::Position{})));
  EXPECT_EQ(11u, MemberCount(RecordToJson(security::Trade{})));
  EXPECT_EQ(12u, MemberCount(RecordToJson(security::Order{})));
  // Before any DefineStruct the root is already an object, so the text is "{}" and not "null". The
  // lambda is called on the spot.
  EXPECT_EQ("{}", [] {
    FieldSerializer fresh;
    std::string text;
    fresh.ToString(&text);
    return text;
  }());
}

}  // namespace
}  // namespace DaRar2
