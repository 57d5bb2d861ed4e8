/*
 * Checks the JSON written for a web snapshot, first with hand-filled data and then with data from
 * a running core. The hand-filled cases compare exact text where layout or repeated names matter,
 * and parsed objects where single values or the list of members matter. The two fixture tests
 * place a real order and run a short replay, then hand the account's record tables or its report
 * to a snapshot. Helpers wrap records in nodes, parse the message and list member names in written
 * order.
 */
#include "extensions/web_data.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "accounts/zv_auth.h"
#include "accounts/zv_sim.h"
#include "core/backtest_service.h"
#include "core/local_core_test_support.h"
#include "extensions/backtest_report.h"

namespace DaRar2 {
namespace {

namespace future = kplib::future;

// Compared as a whole, so member order and the absence of spaces count as well. The "ZVSIM" entry
// has no positions, orders or trades because those tables are empty, and "CNY" is {} because its
// report is not generated.
constexpr char kFreshZvsim[] =
    R"({"aid":"rtn_data","data":[{"changed":false,"action":{"mode":"","md_url_status":false,"td_url_status":false,)"
    R"("user_name":"","account_id":"","account_key":"","broker_id":"","file_path":"","file_name":""},)"
    R"("trade":{"ZVSIM":{"accounts":{"CNY":{}}}},"subscribed":[],)"
    R"("_zvsdk_backtest":{"start_dt":0,"end_dt":0,"current_dt":0},"snapshots":{}}]})";

// Wraps a record as the `latest` of a new node, the form in which the record tables hold it. The
// argument is taken by value, so the caller's record stays usable and later edits to it do not
// reach the node.
template <class T>
kplib::NodePtr<T> NodeOf(T record) {
  auto node = std::make_shared<kplib::ContentNode<T>>();
  node->latest = std::make_shared<const T>(std::move(record));
  return node;
}

// The snapshot object of the message `text`, parsed.
rapidjson::Document Parsed(const std::string& text) {
  rapidjson::Document message;
  message.Parse(text.c_str());
  // RapidJSON's default parsing rejects NaN and Infinity tokens, so this also checks that the
  // message is strict JSON. The text is printed on failure.
  EXPECT_FALSE(message.HasParseError()) << text;
  return message;
}

// A vector keeps both order and repeats, so comparing it with an expected list checks the sequence
// of members and catches duplicates.
std::vector<std::string> Names(const rapidjson::Value& object) {
  std::vector<std::string> names;
  for (const auto& member : object.GetObject()) names.emplace_back(member.name.GetString());
  return names;
}

// The object of one record in `kind` ("positions", "orders", "trades") of the
// "ZVSIM" entry, as the message writes it.
rapidjson::Document RecordObject(const WebData& snapshot, const char* kind, const char* key) {
  rapidjson::Document message = Parsed(snapshot.ToString());
  rapidjson::Document record;
  // `message` owns the memory of the parsed values and dies on return, so the record is copied
  // into a document with its own allocator.
  record.CopyFrom(message["data"][0]["trade"]["ZVSIM"][kind][key], record.GetAllocator());
  return record;
}

TEST(WebDataTest, AFreshSnapshotWritesTheEmptyMessageAndWritingChangesNothing) {
  const WebData snapshot("ZVSIM");
  EXPECT_EQ(kFreshZvsim, snapshot.ToString());
  // Constness does not extend to the parts behind the shared pointers, so a second write is
  // compared to show that the first left them alone.
  EXPECT_EQ(kFreshZvsim, snapshot.ToString());
}

TEST(WebDataTest, ASnapshotAfterABacktestCarriesTheReportFigures) {
  // The clock values below are 1,209,600 seconds, or 14 days, apart, with current_dt equal to
  // end_dt. They must appear as plain integers.
  WebData snapshot("ZVSIM");
  *snapshot.backtest = {1638316800000000000, 1639526400000000000, 1639526400000000000};
  snapshot.subscribed.push_back(std::make_shared<Subscribed>(Subscribed{{"SHFE.cu2201"}, {}, {}}));
  // A reference into the shared report: edits made through it show up in the next ToString without
  // storing anything back. It dangles once `stat` is reset at the end of the test and must not be
  // used after that.
  ProfitReport& figures = *snapshot.trade.at("ZVSIM")->accounts.at("CNY")->stat;
  figures.generated = true;
  figures.annual_yield = 0.25;
  figures.balance = 10250000.0;
  figures.init_balance = 10000000.0;
  // The serializer derives nothing from these numbers. ror happens to equal 250000 / 10000000 =
  // 0.025 and winning_rate 7 / (7 + 3) = 0.7, but each is written as stored.
  figures.loss_value = -1500.5;
  figures.loss_volumes = 3;
  figures.max_drawdown = 0.0125;
  figures.profit_loss_ratio = 2.5;
  figures.profit_value = 4000.0;
  figures.profit_volumes = 7;
  figures.ror = 0.025;
  figures.sharpe_ratio = 1.75;
  figures.winning_rate = 0.7;
  EXPECT_EQ(
      R"({"aid":"rtn_data","data":[{"changed":false,"action":{"mode":"","md_url_status":false,"td_url_status":false,)"
      R"("user_name":"","account_id":"","account_key":"","broker_id":"","file_path":"","file_name":""},)"
      R"("trade":{"ZVSIM":{"accounts":{"CNY":{"_zvsdk_stat":{"annual_yield":0.25,"balance":10250000.0,)"
      R"("init_balance":10000000.0,"loss_value":-1500.5,"loss_volumes":3.0,"max_drawdown":0.0125,)"
      R"("profit_loss_ratio":2.5,"profit_value":4000.0,"profit_volumes":7.0,"ror":0.025,"sharpe_ratio":1.75,)"
      R"("winning_rate":0.7,"darar2_punchline":""}}}}},"subscribed":[{"symbol":"SHFE.cu2201"}],)"
      R"("_zvsdk_backtest":{"start_dt":1638316800000000000,"end_dt":1639526400000000000,)"
      R"("current_dt":1639526400000000000},"snapshots":{}}]})",
      snapshot.ToString());

  // Figures of a report in its first state appear as 0.0; a figure that is
  // not a number is null, so the message stays strict JSON.
  figures = ProfitReport{};  // the report's first state
  // The assignment above also cleared this flag; without setting it again "_zvsdk_stat" would be
  // missing and the lookup below would have nothing to find.
  figures.generated = true;
  figures.sharpe_ratio = NAN;
  figures.ror = -INFINITY;
  const rapidjson::Document message = Parsed(snapshot.ToString());
  const rapidjson::Value& stat = message["data"][0]["trade"]["ZVSIM"]["accounts"]["CNY"]["_zvsdk_stat"];
  // All 13 names are still there in order, so a figure that is not finite keeps its place and
  // loses only its value.
  EXPECT_EQ((std::vector<std::string>{"annual_yield", "balance", "init_balance", "loss_value", "loss_volumes",
                                      "max_drawdown", "profit_loss_ratio", "profit_value", "profit_volumes", "ror",
                                      "sharpe_ratio", "winning_rate", "darar2_punchline"}),
            Names(stat));
  // The text 0 would parse as an integer and 0.0 parses as a double, so IsDouble tells the two
  // forms apart.
  EXPECT_TRUE(stat["balance"].IsDouble() && stat["balance"].GetDouble() == 0.0);
  EXPECT_TRUE(stat["sharpe_ratio"].IsNull() && stat["ror"].IsNull());

  // An empty figures pointer counts as not generated.
  snapshot.trade.at("ZVSIM")->accounts.at("CNY")->stat.reset();
  EXPECT_NE(std::string::npos, snapshot.ToString().find(R"("accounts":{"CNY":{}})"));
}

TEST(WebDataTest, APositionLeavesOutWhatIsNotANumber) {
  future::Position position;
  position.exchange_id = "SHFE";
  position.instrument_id = "cu2201";
  // pos_long is expected to be 1 + 2 + 4 = 7, taking in both long blocks, and pos_short to be 3.
  position.long_a.volume_his = 1, position.long_a.volume_today = 2, position.long_b.volume_his = 4;
  position.short_a.volume_today = 3;
  // Each of the three NaN values sits in a single block and removes one member: open_price_long,
  // float_profit and close_profit, in that order.
  position.long_a.open_price = NAN;
  position.long_b.float_profit = NAN;
  position.short_b.close_profit = NAN;
  position.long_a.float_profit = 10.0, position.short_a.float_profit = -5.0;
  WebData snapshot("ZVSIM");
  snapshot.trade.at("ZVSIM")->positions["SHFE.cu2201"] = NodeOf(position);
  // The default record has no ids of its own; the map key alone names it in the message.
  snapshot.trade.at("ZVSIM")->positions["SHFE.au2206"] = NodeOf(future::Position{});

  const rapidjson::Document written = RecordObject(snapshot, "positions", "SHFE.cu2201");
  // 20 of the 23 possible members remain. The three missing ones are dropped entirely, not written
  // as null.
  EXPECT_EQ((std::vector<std::string>{"exchange_id", "instrument_id", "pos_long_his", "pos_long_today",
                                      "pos_short_his", "pos_short_today", "open_price_short", "open_cost_long",
                                      "open_cost_short", "position_price_long", "position_price_short",
                                      "position_cost_long", "position_cost_short", "float_profit_long",
                                      "float_profit_short", "position_profit_long", "position_profit_short",
                                      "position_profit", "pos_long", "pos_short"}),
            Names(written));
  // long_b.float_profit is NaN, yet this side figure is still 10.0, the value of long_a; only the
  // total float_profit is lost to the NaN.
  EXPECT_EQ(10.0, written["float_profit_long"].GetDouble());
  EXPECT_EQ(-5.0, written["float_profit_short"].GetDouble());
  EXPECT_EQ(7, written["pos_long"].GetInt());
  EXPECT_EQ(3, written["pos_short"].GetInt());

  // An empty position writes every member once, the counts as 0.
  const rapidjson::Document empty = RecordObject(snapshot, "positions", "SHFE.au2206");
  const std::vector<std::string> names = Names(empty);
  // 22 picked members plus close_profit make 23. The set of the same size on the next line shows
  // that no name occurs twice.
  EXPECT_EQ(23u, names.size());
  EXPECT_EQ(23u, std::set<std::string>(names.begin(), names.end()).size());
  EXPECT_EQ("close_profit", names.back());
  EXPECT_EQ(0, empty["pos_long"].GetInt());
  EXPECT_EQ(0, empty["pos_short"].GetInt());
}

TEST(WebDataTest, PartsAndRecordsThatAreMissingAreNull) {
  WebData snapshot("ZVSIM");
  snapshot.action.reset();
  snapshot.backtest.reset();
  // A null pointer in the vector keeps its slot, giving [null] and not an empty array.
  snapshot.subscribed.push_back(nullptr);
  // Map keys are written in byte order, so "other" follows "ZVSIM": capitals sort before small
  // letters.
  snapshot.trade["other"] = nullptr;
  // Both maps now share one WebTrade, so the changes made through `trade` below appear under
  // "trade" and under "snapshots".
  snapshot.snapshots["kept"] = snapshot.trade.at("ZVSIM");
  WebTrade& trade = *snapshot.trade.at("ZVSIM");
  trade.accounts["USD"] = nullptr;
  // A node without a record and a null node pointer both come out as null. The table itself is not
  // empty, so "orders" is still written.
  trade.orders["erased"] = std::make_shared<kplib::ContentNode<future::Order>>();
  trade.orders["none"] = nullptr;
  EXPECT_EQ(
      R"({"aid":"rtn_data","data":[{"changed":false,"action":null,"trade":{"ZVSIM":{"accounts":{"CNY":{},"USD":null},)"
      R"("orders":{"erased":null,"none":null}},"other":null},"subscribed":[null],"_zvsdk_backtest":null,)"
      R"("snapshots":{"kept":{"accounts":{"CNY":{},"USD":null},"orders":{"erased":null,"none":null}}}}]})",
      snapshot.ToString());
}

TEST(WebDataTest, SubscriptionsRepeatTheirMemberNames) {
  WebData snapshot("ZVSIM");
  // The set reorders the two quote symbols, putting DCE.m2205 first. The series entry then adds
  // its own symbol and a duration of 60000000000 ns, which is 60 seconds.
  snapshot.subscribed.push_back(
      std::make_shared<Subscribed>(Subscribed{{"SHFE.cu2201", "DCE.m2205"}, {{"SHFE.au2206", 60000000000}}, {}}));
  // The raw text is searched because looking up a repeated name in a parsed object finds only one
  // of its members.
  EXPECT_NE(std::string::npos,
            snapshot.ToString().find(
                R"("subscribed":[{"symbol":"DCE.m2205","symbol":"SHFE.cu2201","symbol":"SHFE.au2206",)"
                R"("dur_nano":60000000000}])"));
}

TEST(WebDataTest, CodesUseTheMessagesOwnTextsAndNumbersThatAreNotNumbersAreNull) {
  future::Order order;
  order.direction = future::Direction::INVALID;
  order.offset = future::Offset::INVALID;
  order.limit_price = NAN;
  future::Trade trade;
  trade.direction = future::Direction::SELL;
  // This offset has no text in the message's table, which is why an empty string is expected
  // further down.
  trade.offset = future::Offset::CLOSEYESTERDAY;
  trade.commission = INFINITY;
  WebData snapshot("ZVSIM");
  snapshot.trade.at("ZVSIM")->orders["1"] = NodeOf(order);
  snapshot.trade.at("ZVSIM")->trades["1"] = NodeOf(trade);
  const rapidjson::Document written_order = RecordObject(snapshot, "orders", "1");
  EXPECT_STREQ("UNKNOWN", written_order["direction"].GetString());
  EXPECT_STREQ("UNKNOWN", written_order["offset"].GetString());
  // The status was not set above, so this is the text of a new order's default status.
  EXPECT_STREQ("ALIVE", written_order["status"].GetString());
  EXPECT_TRUE(written_order["limit_price"].IsNull());
  const rapidjson::Document written_trade = RecordObject(snapshot, "trades", "1");
  EXPECT_STREQ("SELL", written_trade["direction"].GetString());
  // The member is present with an empty value, unlike a number that is not finite, which becomes
  // null.
  EXPECT_STREQ("", written_trade["offset"].GetString());
  EXPECT_TRUE(written_trade["commission"].IsNull());
}

// An order filled on the local broker, and its trade, as the account's
// record maps hold them.
using WebDataOnCoreTest = kplib::core::testing::LocalCoreTest;

TEST_F(WebDataOnCoreTest, AnOrderAndItsTradeAfterAFill) {
  const auto sim = std::make_shared<ZvSim>(10000000.0, "ZVSIM");
  sim->Login(core, std::make_shared<ZvAuth>("alice", "pw", ""));
  const auto command = kplib::core::testing::MakeInsertOrder("ZVSIM", "DCE.m2205", future::Direction::BUY,
                                                              future::Offset::OPEN, 1);
  const auto order = sim->InsertOrder(command, [](const std::string&) {});
  ASSERT_TRUE(order && order->latest);
  // The test does not step the core, so it relies on the order being filled by the time
  // InsertOrder returns.
  ASSERT_EQ(future::OrderStatus::FINISHED, order->latest->status);

  WebData snapshot("ZVSIM");
  WebTrade& trade = *snapshot.trade.at("ZVSIM");
  // The account's tables have the snapshot's own types and can be assigned directly. Their keys
  // become the member names, which the lookups by order id and instrument below depend on.
  trade.orders = sim->GetOrders(0);
  trade.trades = sim->GetTrades(0);
  trade.positions = sim->GetPositions(0);
  ASSERT_EQ(1u, trade.trades.size());
  // These references stay valid because the nodes keep holding the same records: nothing runs the
  // core from here on.
  const future::Order& o = *order->latest;
  const future::Trade& t = *trade.trades.begin()->second->latest;

  const rapidjson::Document message = Parsed(snapshot.ToString());
  const rapidjson::Value& entry = message["data"][0]["trade"]["ZVSIM"];
  // With all three tables filled, each one adds its section after "accounts".
  EXPECT_EQ((std::vector<std::string>{"accounts", "positions", "orders", "trades"}), Names(entry));

  const rapidjson::Value& written_order = entry["orders"][o.order_id.c_str()];
  // The nine picked members come first in table order, followed by the three code texts.
  EXPECT_EQ((std::vector<std::string>{"order_id", "exchange_order_id", "exchange_id", "instrument_id",
                                      "volume_orign", "volume_left", "limit_price", "insert_date_time", "last_msg",
                                      "direction", "offset", "status"}),
            Names(written_order));
  EXPECT_EQ(o.order_id, written_order["order_id"].GetString());
  EXPECT_STREQ("DCE", written_order["exchange_id"].GetString());
  EXPECT_EQ(1, written_order["volume_orign"].GetInt());
  EXPECT_EQ(0, written_order["volume_left"].GetInt());
  EXPECT_EQ(o.limit_price, written_order["limit_price"].GetDouble());
  EXPECT_EQ(o.insert_date_time, written_order["insert_date_time"].GetInt64());
  EXPECT_EQ(o.last_msg, written_order["last_msg"].GetString());
  EXPECT_STREQ("BUY", written_order["direction"].GetString());
  EXPECT_STREQ("OPEN", written_order["offset"].GetString());
  EXPECT_STREQ("FINISHED", written_order["status"].GetString());

  const rapidjson::Value& written_trade = entry["trades"][trade.trades.begin()->first.c_str()];
  EXPECT_EQ((std::vector<std::string>{"order_id", "trade_id", "exchange_trade_id", "exchange_id", "instrument_id",
                                      "price", "volume", "commission", "trade_date_time", "direction", "offset"}),
            Names(written_trade));
  EXPECT_EQ(o.order_id, written_trade["order_id"].GetString());
  // trade_id has no field of its own in the check: both names must carry the record's
  // exchange_trade_id.
  EXPECT_EQ(t.exchange_trade_id, written_trade["trade_id"].GetString());
  EXPECT_EQ(t.exchange_trade_id, written_trade["exchange_trade_id"].GetString());
  EXPECT_EQ(t.price, written_trade["price"].GetDouble());
  EXPECT_EQ(1, written_trade["volume"].GetInt());
  // Only the sign is checked, so the test does not depend on the amount charged.
  EXPECT_GT(written_trade["commission"].GetDouble(), 0.0);
  EXPECT_EQ(t.trade_date_time, written_trade["trade_date_time"].GetInt64());

  // Buying one lot to open gives a long position of 1 in today's count.
  EXPECT_EQ(1, entry["positions"]["DCE.m2205"]["pos_long_today"].GetInt());
}

// A short backtest driven as the engine drives one: a simulated account
// buys a lot and sells it on the first of two trading days, the replay runs to
// its end, and the account's report is made as the engine makes it then.
TEST_F(WebDataOnCoreTest, ASnapshotAfterARealBacktestCarriesItsReport) {
  const auto at = [](const char* date, const char* time) { return kplib::StringToEpochNano(date, time, 8, 0); };
  // The fixture's core is released and replaced before the account logs in, so that the orders and
  // the report all use the core that was given the replay.
  core.reset();
  const auto replay = kplib::md::BackTestService::Create(at("2021-01-04", "14:50:00"), at("2021-01-05", "09:10:00"));
  kplib::ZvApiOptions options;
  options.backtest_service = replay;
  core = kplib::core::LocalCore::Create(options, jotlog::Logger::Root());
  const auto sim = std::make_shared<ZvSim>(1000000.0, "BT");
  sim->EnableBacktestMode();
  sim->Login(core, std::make_shared<ZvAuth>("alice", "pw", ""));
  Sync(Quotes({"SHFE.cu2103"}));
  // The replay clock moves on only when RunOnce returns 0 while the status is 2. Status 3 ends the
  // loop even if `pending` still holds, which is what lets the later call with a constant true
  // finish.
  const auto step_while = [&](const std::function<bool()>& pending) {
    while (pending() && replay->GetStatus() != 3) {
      if (core->RunOnce(0) == 0 && replay->GetStatus() == 2) replay->UpdateDateTime();
    }
  };
  const auto trade = [&](future::Direction direction, future::Offset offset, double price) {
    const auto order = sim->InsertOrder(
        kplib::core::testing::MakeInsertOrder("BT", "SHFE.cu2103", direction, offset, 1, price),
        [](const std::string&) {});
    // ASSERT returns from the lambda only, not from the test, so a failed trade is reported but
    // the lines after the call still run.
    ASSERT_TRUE(order && order->latest);
    // `latest` is read anew on each pass, because the node is given a new record when the order
    // changes.
    step_while([&] { return order->latest->status == future::OrderStatus::ALIVE; });
    // An order can stop being alive without being filled; nothing left over shows that the whole
    // lot was traded.
    ASSERT_EQ(0, order->latest->volume_left);
  };
  const auto instrument = Node<kplib::md::Instrument>("SHFE.cu2103")->latest;
  // Buying at the upper limit and selling at the lower one gives the most permissive prices, so
  // the limit does not keep the orders from matching.
  trade(future::Direction::BUY, future::Offset::OPEN, instrument->upper_limit);
  trade(future::Direction::SELL, future::Offset::CLOSETODAY, instrument->lower_limit);
  // Runs the rest of the replay; the report is made only after it has ended.
  step_while([] { return true; });
  ASSERT_EQ(3, replay->GetStatus());
  const std::shared_ptr<ProfitReport> report = BacktestReport(core, true, "BT", sim->init_balance).GetReport();
  ASSERT_TRUE(report->generated);
  // One lot was closed, so it counts either as a profit or as a loss and the two counts add up to
  // 1.
  ASSERT_EQ(1.0, report->profit_volumes + report->loss_volumes);
  // Guards against a report whose balance never moved, which would make the comparison below prove
  // little.
  ASSERT_NE(report->init_balance, report->balance);

  WebData snapshot("BT");
  snapshot.trade.at("BT")->accounts.at("CNY")->stat = report;
  *snapshot.backtest = {replay->start(), replay->end(), replay->Now()};
  const rapidjson::Document message = Parsed(snapshot.ToString());
  const rapidjson::Value& stat = message["data"][0]["trade"]["BT"]["accounts"]["CNY"]["_zvsdk_stat"];
  // Pairs each JSON name with the field it must come from, so a figure written under the wrong
  // name is caught.
  const std::pair<const char*, double ProfitReport::*> figures[] = {
      {"annual_yield", &ProfitReport::annual_yield},
      {"balance", &ProfitReport::balance},
      {"init_balance", &ProfitReport::init_balance},
      {"loss_value", &ProfitReport::loss_value},
      {"loss_volumes", &ProfitReport::loss_volumes},
      {"max_drawdown", &ProfitReport::max_drawdown},
      {"profit_loss_ratio", &ProfitReport::profit_loss_ratio},
      {"profit_value", &ProfitReport::profit_value},
      {"profit_volumes", &ProfitReport::profit_volumes},
      {"ror", &ProfitReport::ror},
      {"sharpe_ratio", &ProfitReport::sharpe_ratio},
      {"winning_rate", &ProfitReport::winning_rate},
  };
  // The extra member is darar2_punchline, the one entry that is not a number: 12 + 1 = 13. The
  // count also catches any unexpected member.
  ASSERT_EQ(std::size(figures) + 1, stat.MemberCount());
  for (const auto& [name, member] : figures) {
    // Checked first because RapidJSON's operator[] asserts on a missing name instead of reporting
    // a test failure.
    ASSERT_TRUE(stat.HasMember(name)) << name;
    EXPECT_EQ((*report).*member, stat[name].GetDouble()) << name;
  }
  // A figure different from its initial 0 shows that the replay's result reached the message.
  EXPECT_NE(0.0, stat["sharpe_ratio"].GetDouble());
  EXPECT_STREQ("", stat["darar2_punchline"].GetString());
  const rapidjson::Value& clock = message["data"][0]["_zvsdk_backtest"];
  EXPECT_EQ(replay->start(), clock["start_dt"].GetInt64());
  EXPECT_EQ(replay->Now(), clock["current_dt"].GetInt64());
}

}  // namespace
}  // namespace DaRar2
