// The accounts on the offline core: logins, orders on the local broker, the
// simulator's settings and the notices, as the engine drives them.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/zv_account.h"
#include "accounts/zv_auth.h"
#include "accounts/zv_ctp.h"
#include "accounts/zv_jx.h"
#include "accounts/zv_jx_stock.h"
#include "accounts/zv_rohon.h"
#include "accounts/account_test_support.h"
#include "accounts/zv_sim.h"
#include "core/broker/broker_texts.h"
#include "core/clock.h"
#include "core/scripting.h"
#include "core/zv_api.h"
#include "support/common.h"
#include "support/jotlog.h"
#include "core/order_command_test_support.h"

namespace DaRar2 {
namespace {

namespace future = kplib::future;
namespace script = kplib::script;
using testing::Failure;

// The SHFE symbol matters for the commission test: CLOSETODAY is accepted for it and refused for
// DCE.m2205.
constexpr char kCopper[] = "SHFE.cu2201";

// Leaving `price` out passes NAN, so the order carries no usable limit; the first test expects
// such a buy to be filled by the time InsertOrder returns. Pass a price to make an order rest or
// be refused for it.
std::shared_ptr<future::InsertOrder> Order(const std::string& key, const std::string& symbol,
                                           future::Direction direction, future::Offset offset, int volume,
                                           double price = NAN) {
  return kplib::core::testing::MakeInsertOrder(key, symbol, direction, offset, volume, price);
}

// The notices that contain `part`.
std::vector<std::string> Containing(const std::vector<std::string>& notices, const std::string& part) {
  // Order and repeats are kept, so the size of the result counts how often a text was printed,
  // which the "exactly once" checks rely on.
  std::vector<std::string> found;
  for (const auto& notice : notices) {
    if (notice.find(part) != std::string::npos) found.push_back(notice);
  }
  return found;
}


class AccountsOnCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jotlog::SetOutput(nullptr);
    // The clock is set before the core is created, so the core never sees the machine's own date
    // and the results do not depend on when the tests run.
    kplib::MockDateTime(kplib::StringToEpochNano("2021-12-15", "10:00:00", 8, 0));
    core_ = kplib::ZvApi::Create(kplib::ZvApiOptions{}, jotlog::Logger::Root());
  }

  // Scripted answers and recorded commands are set through free functions, not on core_, so they
  // outlive it and would reach the next test. Clearing them here also covers a test that left
  // early through an ASSERT. Logging comes back last, which keeps the closing core quiet.
  void TearDown() override {
    core_->Close();
    core_.reset();
    script::ClearCommandScripts();
    script::RecordHandedCommands(false);
    script::ClearHandedCommands();
    jotlog::SetOutput(&std::cerr);
  }

  // Starts `account` up as the engine does: notices, login, order tracking.
  // Its notices go to `notices`.
  void StartUp(ZvBaseAccount& account, std::vector<std::string>& notices) {
    // The callback holds a reference, so `notices` must stay alive for as long as the core is
    // stepped with this account.
    const NoticeCallback notify = [&notices](const std::string& text) { notices.push_back(text); };
    // Subscribing comes before the login so that notices raised while logging in are caught; tests
    // expect the connection notice at index 0.
    account.SubscribeNotice(core_, notify);
    account.Login(core_, auth_);
    account.TrackOrderStatus(notify);
  }

  // Subscribes the quote of `symbol` and waits for it, as the engine does.
  std::shared_ptr<const kplib::md::Instrument> Quote(const std::string& symbol) {
    auto subscription = std::make_shared<kplib::md::SubscribeQuote>();
    subscription->request_id = "1";
    subscription->symbols = {symbol};
    // This waits only for the subscription command to finish. The quote itself arrives as a record
    // in the store, which is why a second wait follows.
    ZvSyncRequest(core_, subscription, 60000);
    EXPECT_EQ(0, subscription->error_code) << subscription->error_msg;
    const auto store = core_->GetNodeDb();
    RunUntilReady(
        core_,
        [&] {
          // The node may not exist yet, may lack a snapshot, or may have one without quote data;
          // the checks run in that order so that no null pointer is followed.
          const auto node = store->Find<kplib::md::Instrument>(symbol);
          return node && node->snapshot && !node->snapshot->quote_text.empty();
        },
        60);
    return store->Find<kplib::md::Instrument>(symbol)->latest;
  }

  // Runs the core once by hand, for tests that need steps beyond those the account's own calls
  // make.
  void Step() { core_->RunOnce(0); }

  std::shared_ptr<kplib::ZvApi> core_;
  // Member initialisers run before SetUp, so this login happens before the clock is set and the
  // log is silenced. The Jx kinds take their account key from its identity, "alice".
  std::shared_ptr<ZvAuth> auth_ = std::make_shared<ZvAuth>("alice", "pw", "");
};

TEST_F(AccountsOnCoreTest, ASimulatedAccountLogsInWithItsBalanceAndTrades) {
  ZvSim sim(20000000.0, "sim");
  std::vector<std::string> notices;
  StartUp(sim, notices);
  EXPECT_EQ("通知: 账户 sim 与交易服务器的网络连接已建立.", notices.at(0));
  // The funds came before the login state, so they are there at once.
  const auto funds = sim.GetAccount(0);
  EXPECT_EQ(20000000.0, funds->latest->balance);

  const auto quote = Quote(kCopper);
  // Drops the start-up notices, so that the comparison further down can demand the full list and
  // not just a match within it.
  notices.clear();
  const auto node = sim.InsertOrder(Order("sim", kCopper, future::Direction::BUY, future::Offset::OPEN, 1),
                                    [&](const std::string& text) { notices.push_back(text); });
  ASSERT_TRUE(node && node->latest);
  // A copy, so the checks below use the values as they stood when InsertOrder returned, whatever
  // later happens to the record.
  const future::Order order = *node->latest;
  EXPECT_EQ("00000001", order.order_id);
  EXPECT_EQ(future::OrderStatus::FINISHED, order.status);
  EXPECT_EQ(0, order.volume_left);
  // The same node, not an equal one: a caller holding the returned pointer sees the updates that
  // GetOrders shows.
  EXPECT_EQ(node, sim.GetOrders(0).at(order.order_id));
  ASSERT_EQ(1u, sim.GetTrades(0).size());
  EXPECT_EQ(order.order_id, sim.GetTrades(0).begin()->second->latest->order_id);
  const auto position = sim.GetPosition(kCopper, 0)->latest;
  // The four volumes are summed so that the check holds whichever of them the filled lot is booked
  // under.
  EXPECT_EQ(1, position->long_a.volume_today + position->long_a.volume_his + position->long_b.volume_today +
                   position->long_b.volume_his);
  EXPECT_EQ(position, sim.GetPositions(0).at(kCopper)->latest);
  // `funds` was fetched before the order and not since; its `latest` now shows the margin and
  // commission, so a held account node stays current.
  EXPECT_GT(funds->latest->margin, 0.0);
  EXPECT_GT(funds->latest->commission, 0.0);
  EXPECT_LT(funds->latest->available, 20000000.0);

  // The order changed in the step that finished it: one notice, from the
  // tracking, with the state at the end of that step.
  EXPECT_EQ(std::vector<std::string>{"通知: 账户 sim, 订单号:00000001, 开平:OPEN, 方向:BUY, 委托数量:1, "
                                     "未成交数量:0, 价格:" +
                                     std::to_string(order.limit_price) + ", 状态:FINISHED, 信息:" + order.last_msg},
            notices);
  EXPECT_FALSE(order.last_msg.empty());

  // A resting order, then its cancellation.
  notices.clear();
  // A buy at the day's lowest allowed price finds no seller at the current quote, so it stays
  // ALIVE with both of its 2 lots unfilled.
  const auto resting = sim.InsertOrder(
      Order("sim", kCopper, future::Direction::BUY, future::Offset::OPEN, 2, quote->lower_limit),
      [&](const std::string& text) { notices.push_back(text); });
  EXPECT_EQ(future::OrderStatus::ALIVE, resting->latest->status);
  EXPECT_EQ(std::vector<std::string>{"通知: 账户 sim, 订单号:00000002, 开平:OPEN, 方向:BUY, 委托数量:2, "
                                     "未成交数量:2, 价格:" +
                                     std::to_string(quote->lower_limit) + ", 状态:ALIVE, 信息:" +
                                     resting->latest->last_msg},
            notices);
  notices.clear();
  sim.CancelOrder("00000002", [&](const std::string& text) { notices.push_back(text); });
  EXPECT_EQ(future::OrderStatus::FINISHED, resting->latest->status);
  EXPECT_TRUE(Containing(notices, "撤单失败").empty());
  // One notice carries the order number and one carries FINISHED; had both the cancel call and the
  // order tracking printed the change, these counts would be 2.
  EXPECT_EQ(1u, Containing(notices, "订单号:00000002").size());
  EXPECT_EQ(1u, Containing(notices, "状态:FINISHED").size());

  notices.clear();
  // An unknown order number does not throw: the failure goes to the callback passed in, with the
  // core's own text after the account and the order number.
  sim.CancelOrder("nope", [&](const std::string& text) { notices.push_back(text); });
  EXPECT_EQ(std::vector<std::string>{"通知: 账户:sim 撤单失败, 委托单号:nope, " + kplib::core::texts::UnknownOrder("nope")},
            notices);
}

TEST_F(AccountsOnCoreTest, EveryInitialBalanceIsReachedFromTheSimulatorsStart) {
  // Alive together, as the engine keeps them: each has a key of its own.
  std::vector<std::shared_ptr<ZvSim>> accounts;
  std::vector<std::string> notices;
  // The amounts go down and then up again, so a balance carried over from the account before would
  // fail the comparison. Whole numbers of this size are exact in a double, which makes the
  // equality check fair.
  for (const double balance : {20000000.0, 5000000.0, 10000000.0}) {
    accounts.push_back(std::make_shared<ZvSim>(balance, ""));
    StartUp(*accounts.back(), notices);
    EXPECT_EQ(balance, accounts.back()->GetAccount(0)->latest->balance) << balance;
  }
}

TEST_F(AccountsOnCoreTest, RefusedOrdersAreToldOrMadeLocally) {
  ZvSim sim(10000000.0, "sim");
  std::vector<std::string> notices;
  StartUp(sim, notices);
  const auto quote = Quote(kCopper);
  notices.clear();

  // Known to the core: the futures failure notice with the core's id.
  std::vector<std::string> told;
  const NoticeCallback tell = [&](const std::string& text) { told.push_back(text); };
  // Twice the upper limit lies outside the day's price range. The refusal still yields an order
  // node with an id, already FINISHED, and its last_msg supplies the end of the notice.
  const auto known = sim.InsertOrder(
      Order("sim", kCopper, future::Direction::BUY, future::Offset::OPEN, 1, quote->upper_limit * 2), tell);
  ASSERT_TRUE(known && known->latest);
  EXPECT_EQ(future::OrderStatus::FINISHED, known->latest->status);
  EXPECT_EQ(std::vector<std::string>{"通知: 账户:sim 下单失败, 委托单编号:" + known->latest->order_id + ", " +
                                     known->latest->last_msg},
            told);
  // A position of 0 means the message begins with this text, not merely that it contains it.
  EXPECT_EQ(0u, known->latest->last_msg.find("报单价格"));

  // Unknown to the core: local failed orders, counted per account, no notice.
  told.clear();
  // Local ids are built from the account's identity number and a running count: an account
  // numbered 3 would make "darar2|3|1" and then "darar2|3|2". The number keeps the ids of
  // different accounts apart.
  const std::string prefix = "darar2|" + std::to_string(sim.IdentityNumber()) + "|";
  for (const std::string count : {"1", "2"}) {
    // Both rounds insert the same order, so only the account's counter can make the ids differ.
    const auto local = sim.InsertOrder(Order("sim", "SHFE.zz9999", future::Direction::BUY, future::Offset::OPEN, 1),
                                       tell);
    ASSERT_TRUE(local && local->latest);
    EXPECT_EQ(prefix + count, local->latest->order_id);
    EXPECT_EQ(kplib::core::texts::UnknownInstrument("SHFE.zz9999"), local->latest->last_msg);
    // Locally made orders are listed with the core's own, so a caller can look up either kind in
    // the same way.
    EXPECT_EQ(local, sim.GetOrders(0).at(prefix + count));
  }
  EXPECT_TRUE(told.empty());
}

TEST_F(AccountsOnCoreTest, TwoAccountsPrintTheirOwnOrdersAndEveryNoticeOnce) {
  ZvSim a(10000000.0, "a");
  ZvSim b(10000000.0, "b");
  std::vector<std::string> a_notices;
  std::vector<std::string> b_notices;
  StartUp(a, a_notices);
  StartUp(b, b_notices);
  Quote(kCopper);
  // One notice record per login, which names its account: that account
  // alone prints it, once. A notice naming none is every account's.
  const auto count = [](const std::vector<std::string>& notices, const std::string& text) {
    return std::count(notices.begin(), notices.end(), text);
  };
  EXPECT_EQ(1, count(a_notices, "通知: 账户 a 已登录本地模拟交易."));
  EXPECT_EQ(1, count(b_notices, "通知: 账户 b 已登录本地模拟交易."));
  // Covers the other direction: with just one login text of any wording here, the login notice of
  // b cannot have been printed by a as well.
  EXPECT_EQ(1u, Containing(a_notices, "已登录").size());

  // Only the content is filled in. With no account named in the record, both accounts must print
  // it, each with its own name in front.
  auto notice = std::make_shared<future::Notice>();
  notice->content = "交易所公告";
  script::Inject("board|1", notice);
  Step();
  // The second step has nothing new to deliver; it is there to expose an account that prints the
  // same record again.
  Step();
  EXPECT_EQ(1, count(a_notices, "通知: 账户 a 交易所公告"));
  EXPECT_EQ(1, count(b_notices, "通知: 账户 b 交易所公告"));

  a_notices.clear();
  b_notices.clear();
  a.InsertOrder(Order("a", kCopper, future::Direction::SELL, future::Offset::OPEN, 1),
                [&](const std::string& text) { a_notices.push_back(text); });
  // Gives a late or repeated notice the chance to appear, and gives b a step in which it could
  // wrongly print the order of a.
  Step();
  EXPECT_EQ(1u, Containing(a_notices, "通知: 账户 a, 订单号:").size());
  EXPECT_TRUE(Containing(b_notices, "订单号").empty());
}

TEST_F(AccountsOnCoreTest, SimulatorSettingsRoundTrip) {
  ZvSim sim(10000000.0, "sim");
  std::vector<std::string> notices;
  StartUp(sim, notices);
  // Read before anything is set, so it is the simulator's own rate, against which the untouched
  // types are compared below.
  const double own_commission = sim.GetCommission(kCopper, "ALL");

  EXPECT_EQ(5000.0, sim.SetMargin(kCopper, 5000.0));
  EXPECT_EQ(5000.0, sim.GetMargin(kCopper));
  // Setting one type leaves the rest alone: with CLOSETODAY at 7.5, both OPEN and ALL still read
  // the original rate.
  EXPECT_EQ(7.5, sim.SetCommission(kCopper, 7.5, "CLOSETODAY"));
  EXPECT_EQ(7.5, sim.GetCommission(kCopper, "CLOSETODAY"));
  EXPECT_EQ(own_commission, sim.GetCommission(kCopper, "OPEN"));
  EXPECT_EQ(own_commission, sim.GetCommission(kCopper, "ALL"));
  // ALL writes through to the three single types, so the 7.5 set for CLOSETODAY is replaced by 2.0
  // too.
  EXPECT_EQ(2.0, sim.SetCommission(kCopper, 2.0, "ALL"));
  for (const char* type : {"OPEN", "CLOSE", "CLOSETODAY"}) EXPECT_EQ(2.0, sim.GetCommission(kCopper, type)) << type;

  EXPECT_EQ("非上期所合约不支持平今 CLOSETODAY.", Failure([&] { sim.SetCommission("DCE.m2205", 1, "CLOSETODAY"); }));
  EXPECT_EQ(kplib::core::texts::BadSetting(kCopper, -1), Failure([&] { sim.SetMargin(kCopper, -1); }));
  EXPECT_EQ(kplib::core::texts::BadSetting(kCopper, -1), Failure([&] { sim.SetCommission(kCopper, -1, "OPEN"); }));
  // Type names are case-sensitive: "all" is refused although "ALL" was accepted above.
  EXPECT_EQ("手续费类型 all 不支持, 请使用 OPEN, CLOSE, CLOSETODAY 或 ALL.",
            Failure([&] { sim.SetCommission(kCopper, 1, "all"); }));
  // The refused -1 must leave the earlier margin of 5000 in force.
  EXPECT_EQ(5000.0, sim.GetMargin(kCopper));
}

// The login command as the core saw it, from its JSON.
testing::SentLogin Seen(const std::string& json) {
  rapidjson::Document document;
  document.Parse(json.c_str());
  // A text member missing from the JSON reads as "", the default in LoginFields, so a kind that
  // leaves a field out compares equal to an expected "". The timeout and backend have no such
  // fallback and must be present.
  const auto text = [&](const char* name) {
    return document.HasMember(name) ? std::string(document[name].GetString()) : std::string();
  };
  testing::SentLogin seen;
  seen.user_key = text("user_key");
  seen.timeout = document["timeout"].GetInt();
  testing::LoginFields& f = seen.fields;
  f.backend = document["backend"].GetInt();
  f.user_name = text("user_name");
  f.password = text("password");
  f.broker_id = text("broker_id");
  f.td_url = text("td_url");
  f.client_info = text("client_info");
  f.counter_broker_id = text("counter_broker_id");
  if (document.HasMember("front_addresses")) {
    for (const auto& address : document["front_addresses"].GetArray()) f.front_addresses.push_back(address.GetString());
  }
  f.product_info = text("product_info");
  f.app_id = text("app_id");
  f.auth_code = text("auth_code");
  return seen;
}

TEST_F(AccountsOnCoreTest, LiveBrokerKindsSendTheirFieldsAndAreRefused) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<ZvBaseAccount>()> make;
    std::string address;
    testing::SentLogin seen;
  };
  // The inner braces follow the member order of LoginFields, then user_key and timeout. ZvAccount
  // carries its address in td_url and its client text in client_info; the other two put the
  // address in front_addresses, the text in product_info, and the broker id a second time in
  // counter_broker_id.
  const Case cases[] = {
      {"ZvAccount",
       [] { return std::make_shared<ZvAccount>("9999", "8001", "secret", 0, "tcp://td.example:41205"); },
       "tcp://td.example:41205",
       {{2, "8001", "secret", "9999", "tcp://td.example:41205", "JMMMLK_OZ_1.0", "", {}, "", "", ""}, "8001", 30000}},
      {"ZvCtp",
       [] { return std::make_shared<ZvCtp>("tcp://front:1", "9999", "app", "code", "u1", "pw", 0); },
       "tcp://front:1",
       {{0, "u1", "pw", "9999", "", "", "9999", {"tcp://front:1"}, "JMMMLK_OZ_1.0", "app", "code"}, "u1", 30000}},
      {"ZvRohon",
       [] { return std::make_shared<ZvRohon>("tcp://front:2", "8888", "app", "code", "u2", "pw", 0); },
       "tcp://front:2",
       {{4, "u2", "pw", "8888", "", "", "8888", {"tcp://front:2"}, "jmmmlk_ozsdk_01", "app", "code"}, "u2", 30000}},
  };
  script::RecordHandedCommands(true);
  for (const Case& c : cases) {
    // Each case starts from an empty record, so the count of 1 below belongs to this account's
    // login alone.
    script::ClearHandedCommands();
    const auto account = c.make();
    // The refusal names the address the account tried, and comes only after the command was handed
    // over, which is why its fields can still be read.
    EXPECT_EQ("用户登录失败, " + kplib::core::texts::LiveLogin(c.address), Failure([&] { account->Login(core_, auth_); }))
        << c.name;
    const auto handed = script::HandedCommands();
    // Exactly one command: nothing such as a settlement confirmation may follow a refused login.
    // The ASSERT also guards the indexing below.
    ASSERT_EQ(1u, handed.size()) << c.name;
    EXPECT_EQ(future::ReqLogin::kCode, handed[0].type) << c.name;
    EXPECT_EQ(c.seen, Seen(handed[0].json)) << c.name;
  }
}

TEST_F(AccountsOnCoreTest, JxKindsLogInWithTheIdentity) {
  script::RecordHandedCommands(true);
  ZvJx jx;
  std::vector<std::string> notices;
  StartUp(jx, notices);
  // The two spaces enclose an empty name, since this account was constructed without one.
  EXPECT_EQ("通知: 账户  与交易服务器的网络连接已建立.", notices.at(0));
  EXPECT_EQ("alice", jx.account_key);
  EXPECT_EQ("alice", jx.GetAccount(0)->latest->user_key);
  // The identity serves as both user name and password; the "pw" given to ZvAuth must not turn up
  // here.
  const testing::SentLogin expected{{2, "alice", "alice", "Jx模拟", kJxTradeUrl, "", "", {}, "", "", ""}, "alice", 30000};
  EXPECT_EQ(expected, Seen(script::HandedCommands().at(0).json));

  script::ClearHandedCommands();
  // The answer has to be scripted before Login, which sends the command and waits within the one
  // call. Its text comes back behind the fixed prefix.
  script::ScriptCommand(kplib::security::ReqLogin::kCode, {1, 1, "证券账户不存在"});
  ZvJxStock stock;
  EXPECT_EQ("用户登录失败, 证券账户不存在", Failure([&] { stock.Login(core_, auth_); }));
  // The key is set even though the login failed. The suffix keeps it distinct from "alice", the
  // key of the futures account on the same core.
  EXPECT_EQ("alice-sim-securities", stock.account_key);
  const auto handed = script::HandedCommands();
  ASSERT_EQ(1u, handed.size());
  rapidjson::Document document;
  document.Parse(handed[0].json.c_str());
  EXPECT_EQ(1, document["backend"].GetInt());
  EXPECT_STREQ("alice-sim-securities", document["user_name"].GetString());
  EXPECT_STREQ("alice-sim-securities", document["password"].GetString());
  EXPECT_STREQ(kJxStockTradeUrl, document["td_url"].GetString());
  EXPECT_STREQ("Jx股票模拟", document["broker_id"].GetString());
  EXPECT_EQ(30000, document["timeout"].GetInt());
}

}  // namespace
}  // namespace DaRar2
