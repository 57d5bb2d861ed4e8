/*
 * Pins down the JSON text that the commands produce, down to member order, number format and the
 * spelling of NaN. One table pairs a factory for each concrete command with the complete text
 * expected straight after construction, and a test walks it beside a separately written list of
 * type codes. A second set of cases fills commands as a caller would and looks only for the
 * fragments that the filling should change or keep. The cases share nothing but the constant
 * preset table, so the tests can run in any order.
 */
#include "kplib/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kplib {
namespace {

using testing::HasSubstr;

// The header and user_key of futures and securities commands.
constexpr const char* kAccountHeader =
    R"("aux":0,"timeout":10000,"status":0,"error_code":0,"error_msg":"","user_key":"")";
// Market-data commands derive straight from UserCommand, so their header ends at error_msg and has
// no user_key.
constexpr const char* kMdHeader = R"("aux":0,"timeout":10000,"status":0,"error_code":0,"error_msg":"")";

// One row of the preset table. The factory returns the base handle, which works without a virtual
// destructor because make_shared records how to destroy the concrete class.
struct Preset {
  std::function<std::shared_ptr<UserCommand>()> make;
  std::int32_t code;
  std::string expected;
};

// The comma before the command's own members is added only when there are some:
// ConfirmSettlementInfo passes an empty string and gets {"type":6, then the header, then the
// closing brace.
std::string Object(std::int32_t code, const char* header, const std::string& own) {
  return "{\"type\":" + std::to_string(code) + "," + header + (own.empty() ? "" : "," + own) + "}";
}

// Takes the code from C::kCode for both the row and its expected text, so a changed code would
// move both together. The literal list in the test below is what catches such a change.
template <class C>
Preset Fresh(const char* header, const std::string& own) {
  // The header text has aux 0, so a command whose constructor changes a base member cannot use
  // this helper. QueryMarginRate sets aux to -1 and therefore has its row written out in full.
  return {[] { return std::make_shared<C>(); }, C::kCode, Object(C::kCode, header, own)};
}

// Every command as its constructor leaves it: the header, then its own members.
const std::vector<Preset>& Presets() {
  // Built on the first call and kept until the program ends, so the references handed out stay
  // valid. The row order must match the code list in the test that walks the table.
  static const std::vector<Preset> presets = {
      Fresh<future::ReqLogin>(
          kAccountHeader,
          R"("backend":0,"user_name":"","password":"","core_text_1":"","core_flag_1":false,"core_text_2":"",)"
          R"("core_text_3":"","core_num_1":0.0,"counter_broker_id":"","front_addresses":[],"product_info":"",)"
          R"("app_id":"","auth_code":"","core_text_4":"","core_int_1":0,"core_text_5":"","client_info":"",)"
          R"("core_text_6":"","td_url":"","broker_id":"","core_text_7":"","core_text_8":"")"),
      Fresh<future::InsertOrder>(
          kAccountHeader,
          R"("exchange_id":"","instrument_id":"","core_flag_1":false,"core_int_1":1,"direction":2,"offset":6,)"
          R"("volume":0,"price_type":4,"core_num_1":0.0,"limit_price":0.0,"volume_condition":0,"core_int_2":0,)"
          R"("time_condition":3,"core_int_3":0,"unit_id":0,"order_id":"","core_text_1":"","core_num_2":0.0,)"
          R"("core_num_3":0.0)"),
      Fresh<future::CancelOrder>(kAccountHeader, R"("order_id":"")"),
      Fresh<future::ConfirmSettlementInfo>(kAccountHeader, ""),
      Fresh<future::TransferMoney>(kAccountHeader,
                                   R"("core_text_1":"","core_text_2":"","core_text_3":"","core_text_4":"",)"
                                   R"("core_text_5":"","core_text_6":"","amount":0.0,"is_deposit":false)"),
      {[] { return std::make_shared<future::QueryMarginRate>(); }, 13,
       R"({"type":13,"aux":-1,"timeout":10000,"status":0,"error_code":0,"error_msg":"","user_key":"",)"
       R"("exchange_id":"","instrument_id":""})"},
      Fresh<future::SetMarginRate>(kAccountHeader, R"("symbol":"","margin":NaN)"),
      Fresh<future::SetCommissionRate>(kAccountHeader, R"("symbol":"","commissions":[NaN,NaN,NaN])"),
      Fresh<security::ReqLogin>(kAccountHeader,
                                R"("backend":0,"user_name":"","password":"","td_url":"","broker_id":"",)"
                                R"("core_text_1":"","core_text_2":"")"),
      Fresh<security::InsertOrder>(
          kAccountHeader,
          R"("order_id":"","exchange_id":"","instrument_id":"","direction":2,"price_type":2,"volume":0,)"
          R"("core_int_1":0,"limit_price":NaN,"core_text_1":"","core_num_1":0.0,"core_num_2":0.0)"),
      Fresh<security::CancelOrder>(kAccountHeader, R"("order_id":"")"),
      Fresh<md::SubscribeObjectInfo>(kMdHeader,
                                     R"("request_id":"","ins_classes":[],"symbols":[],"exchange_ids":[],)"
                                     R"("product_ids":[],"expired":2,"has_night":2,"timestamp":-1)"),
      Fresh<md::SubscribeOptionsByUnderlyingSymbol>(kMdHeader,
                                                    R"("request_id":"","underlying_symbols":[],"timestamp":-1)"),
      Fresh<md::SubscribeQuote>(kMdHeader, R"("request_id":"","symbols":[])"),
      Fresh<md::SubscribeChartLatest>(kMdHeader, R"("symbols":[],"chart_id":"","duration":0,"view_width":0)"),
  };
  return presets;
}

TEST(CommandsTest, EveryCommandEncodesItsPresetsBasePartFirst) {
  // Written as literals in table order, independent of kCode. A new command needs an entry here
  // and a row at the same position in the table.
  const std::vector<std::int32_t> codes = {1, 3, 4, 6, 11, 13, 30, 31, 10001, 10002, 10003, 20001, 20002, 20003, 20004};
  // ASSERT rather than EXPECT: with unequal sizes the loop would index past the end of the table
  // or skip rows.
  ASSERT_EQ(codes.size(), Presets().size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const Preset& preset = Presets()[i];
    const std::shared_ptr<UserCommand> command = preset.make();  // ToJson through the base, as the core calls it
    EXPECT_EQ(codes[i], preset.code);
    EXPECT_EQ(codes[i], command->type);
    // The whole text is compared, so a reordered, missing or additional member fails, as does 0 in
    // place of 0.0. The code printed on failure tells which row it was.
    EXPECT_EQ(preset.expected, command->ToJson()) << codes[i];
  }
}

// UserCommand has a protected constructor, so its empty default ToJson is reached through the two
// account base classes, which do not override it.
TEST(CommandsTest, BasePartsWriteNothing) {
  future::FutureCommand future_part;
  security::SecurityCommand security_part;
  EXPECT_EQ("", future_part.ToJson());
  EXPECT_EQ("", security_part.ToJson());
}

// One filled command: a label for failure messages, a function that builds the command and returns
// its JSON, and the pieces of text that must occur in it. Each fragment is searched for
// separately, so only the order inside a fragment is checked.
struct Filled {
  const char* what;
  std::function<std::string()> json;
  std::vector<std::string> fragments;
};

TEST(CommandsTest, FilledCommandsCarryWhatTheirBuildersPut) {
  const Filled cases[] = {
      {"limit order",
       [] {
         // The enumerators set here all encode as 0, while the presets are 2, 6 and 4, so the
         // zeros prove that the assignments arrived. The volume and time conditions are left at
         // their presets 0 and 3.
         future::InsertOrder c;
         c.user_key = "acc";
         c.exchange_id = "SHFE";
         c.instrument_id = "cu2201";
         c.direction = future::Direction::BUY;
         c.offset = future::Offset::OPEN;
         c.volume = 2;
         c.price_type = future::PriceType::LIMIT;
         c.limit_price = 70000.5;
         c.unit_id = 7;
         return c.ToJson();
       },
       {R"("user_key":"acc","exchange_id":"SHFE","instrument_id":"cu2201")",
        R"("direction":0,"offset":0,"volume":2,"price_type":0,"core_num_1":0.0,"limit_price":70000.5,)"
        R"("volume_condition":0,"core_int_2":0,"time_condition":3,"core_int_3":0,"unit_id":7,"order_id":"",)"}},
      {"market order",
       [] {
         future::InsertOrder c;
         c.direction = future::Direction::SELL;
         c.offset = future::Offset::CLOSETODAY;
         c.price_type = future::PriceType::ANY;
         c.time_condition = future::OrderTimeCondition::IOC;
         return c.ToJson();
       },
       {R"("direction":1,"offset":2,)", R"("price_type":1,)", R"("volume_condition":0,)", R"("time_condition":1,)",
        R"("order_id":"",)"}},
      {"securities order without a price",
       [] {
         // limit_price is not assigned, so its NaN preset must reach the text as the bare word
         // NaN.
         security::InsertOrder c;
         c.direction = security::Direction::SELL;
         c.price_type = security::PriceType::ANY;
         c.volume = 100;
         return c.ToJson();
       },
       {R"("direction":1,"price_type":1,"volume":100,"core_int_1":0,"limit_price":NaN,)"}},
      {"quote subscription",
       [] {
         md::SubscribeQuote c;
         c.request_id = "16807";
         // Inserted out of order on purpose: the std::set sorts them, so CFFEX comes first and
         // SHFE last in the JSON.
         for (const char* symbol : {"SHFE.cu2201", "DCE.m2205", "CFFEX.IF2201"}) c.symbols.insert(symbol);
         return c.ToJson();
       },
       {R"("request_id":"16807","symbols":["CFFEX.IF2201","DCE.m2205","SHFE.cu2201"]})"}},
      {"login of a direct account",
       [] {
         future::ReqLogin c;
         c.timeout = 30000;
         c.user_key = "u9";
         c.user_name = "u9";
         c.password = "secret";
         c.counter_broker_id = "9999";
         c.front_addresses = {"tcp://127.0.0.1:41205"};
         c.auth_code = "0000000000000000";
         return c.ToJson();
       },
       {R"("timeout":30000,)", R"("password":"secret",)", R"("front_addresses":["tcp://127.0.0.1:41205"],)",
        R"("auth_code":"0000000000000000",)"}},
      {"start-up instrument subscription",
       [] {
         // Enumerators inside a vector are written as their numbers in insertion order, here 2 and
         // 64.
         md::SubscribeObjectInfo c;
         c.timeout = 30000;
         c.ins_classes = {md::ProductClass::FUTURE, md::ProductClass::STOCK};
         return c.ToJson();
       },
       {R"("timeout":30000,)", R"("ins_classes":[2,64],)"}},
      {"commission with one rate set",
       [] {
         // The vector already holds three NaN entries, so index 1 exists and the two rates left
         // alone stay NaN.
         future::SetCommissionRate c;
         c.symbol = "SHFE.cu2201";
         c.commissions[1] = 0.5;
         return c.ToJson();
       },
       {R"("symbol":"SHFE.cu2201","commissions":[NaN,0.5,NaN]})"}},
      {"K-line chart",
       [] {
         md::SubscribeChartLatest c;
         c.symbols = {"SHFE.cu2201"};
         c.chart_id = "darar2_sub_kline_SHFE_cu22016016807";
         // The LL suffix makes the product 64-bit. 60,000,000,000 ns, one minute, does not fit in
         // 32 bits.
         c.duration = 60LL * 1'000'000'000;
         c.view_width = 200;
         return c.ToJson();
       },
       {R"("symbols":["SHFE.cu2201"],"chart_id":"darar2_sub_kline_SHFE_cu22016016807",)"
        R"("duration":60000000000,"view_width":200})"}},
      {"deposit",
       [] {
         future::TransferMoney c;
         // A whole double keeps its fraction in the text: 1e6 is written as 1000000.0.
         c.amount = 1e6;
         c.is_deposit = true;
         return c.ToJson();
       },
       {R"("amount":1000000.0,"is_deposit":true})"}},
  };
  for (const Filled& c : cases) {
    const std::string json = c.json();
    for (const std::string& fragment : c.fragments) EXPECT_THAT(json, HasSubstr(fragment)) << c.what;
  }
}

}  // namespace
}  // namespace kplib
