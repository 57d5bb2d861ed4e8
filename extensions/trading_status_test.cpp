/*
 * Runs the trading-status worker against websocket servers inside the test process and, in the
 * last test, against a backtest replay. A pushed text crosses to the worker's network thread,
 * which queues it and then answers with a peek; RunOnce applies it later on the test's thread.
 * Tests therefore wait until the server has counted the answers before they call RunOnce, since a
 * peek received proves its text was already queued or dropped. Tests of parsing and mapping skip
 * the queue and call ProcessMsg or UpdateStatus directly.
 */
#include "extensions/trading_status.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "core/backtest_service.h"
#include "core/clock.h"
#include "core/scripting.h"
#include "kplib/commands.h"
#include "kplib/md_records.h"
#include "support/jotlog.h"
#include "support/testing/https_server.h"
#include "support/testing/websocket_test_server.h"

namespace {

using namespace std::chrono_literals;
using DaRar2::testing::SilentServer;
using DaRar2::testing::WebsocketTestServer;

constexpr const char* kCopper = "SHFE.cu2201";
constexpr const char* kSoyMeal = "DCE.m2205";
constexpr const char* kIndex = "CFFEX.IF2201";

// Builds a feed text carrying one symbol's status. The arguments are pasted in unescaped, so they
// must hold no quote or backslash.
std::string Status(const std::string& symbol, const std::string& status) {
  return R"({"aid":"rtn_data","data":[{"trading_status":{")" + symbol + R"(":{"symbol":")" + symbol +
         R"(","trade_status":")" + status + R"("}}}]})";
}

// Counts the threads of the whole process, one directory entry each on Linux. Test servers may add
// their own, so callers compare with a count taken after the servers exist, not with a fixed
// number.
std::size_t Threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Gives each test a fresh core under a fixed clock with logging silenced. The websocket route and
// the log output are set by free functions rather than held by the fixture, so TearDown has to
// undo them or they would carry over into the next test.
class TradingStatusWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jotlog::SetOutput(nullptr);
    kplib::MockDateTime(kplib::StringToEpochNano("2021-12-15", "10:00:00", 8, 0));
    core_ = kplib::ZvApi::Create({}, jotlog::Logger::Root());
  }

  void TearDown() override {
    kplib::script::RouteWebsockets(std::nullopt);
    jotlog::SetOutput(&std::cerr);
  }

  // The limit is a parameter so that a test of a silent server need not sit out the default ten
  // seconds.
  std::shared_ptr<TradingStatusWorker> Worker(std::chrono::milliseconds limit = TradingStatusWorker::kConnectLimit) {
    return std::make_shared<TradingStatusWorker>(core_, jotlog::Logger::Root(), "t0ken", limit);
  }

  // A worker connected to `server` with `symbols` subscribed, whose
  // subscriptions the server has received.
  std::shared_ptr<TradingStatusWorker> Connected(WebsocketTestServer& server, const std::vector<std::string>& symbols) {
    // The route must be set before ConnectServer, which otherwise heads for the address in
    // kTradingStatusServer.
    kplib::script::RouteWebsockets(kplib::script::WebsocketRoute{server.url(), ""});
    auto worker = Worker();
    worker->ConnectServer();
    for (const auto& symbol : symbols) worker->SubInstruments(symbol);
    // One text per symbol holds only for distinct symbols: a repeated one sends nothing, and the
    // wait would run out. EXPECT is used because ASSERT cannot return from a function that has a
    // result.
    EXPECT_TRUE(server.WaitForTexts(symbols.size(), 5s));
    return worker;
  }

  std::shared_ptr<kplib::ZvApi> core_;
};

TEST_F(TradingStatusWorkerTest, SubscribesEveryKnownSymbolAndAnswersEveryText) {
  WebsocketTestServer server(nullptr);
  kplib::script::RouteWebsockets(kplib::script::WebsocketRoute{server.url(), ""});
  auto worker = Worker();
  // The refusal comes before a record is made, so the same symbol still counts as new below and
  // sends its subscription.
  EXPECT_THROW(worker->SubInstruments(kCopper), std::runtime_error);
  EXPECT_EQ(worker, worker->ConnectServer());
  EXPECT_EQ(worker, worker->ConnectServer());  // connected: at once, no second connection
  // Four calls but three texts: the second soy meal call finds its record and sends nothing.
  for (const char* symbol : {kCopper, kSoyMeal, kSoyMeal, kIndex}) worker->SubInstruments(symbol);
  ASSERT_TRUE(server.WaitForTexts(3, 5s));
  // Each text lists all symbols so far in the map's byte order, not in order of subscription:
  // copper came first yet ends up last. The comparison is exact, down to the space after the first
  // comma.
  EXPECT_EQ((std::vector<std::string>{
                R"({"aid":"subscribe_trading_status", "ins_list":"SHFE.cu2201"})",
                R"({"aid":"subscribe_trading_status", "ins_list":"DCE.m2205,SHFE.cu2201"})",
                R"({"aid":"subscribe_trading_status", "ins_list":"CFFEX.IF2201,DCE.m2205,SHFE.cu2201"})",
            }),
            server.texts());
  ASSERT_EQ(1u, server.handshakes().size());
  EXPECT_EQ("Bearer t0ken", server.handshakes()[0].authorization);
  EXPECT_EQ("darar2", server.handshakes()[0].agent);

  const std::shared_ptr<TradingStatus> copper = worker->statuses().at(kCopper);
  EXPECT_EQ("", copper->trade_status);
  server.Push(Status(kCopper, "CONTINOUS"));
  server.Push("not json at all");
  // Three subscriptions and two peeks make five; the peeks are at indexes 3 and 4. The text that
  // is not JSON is answered as well, because the network thread does not parse.
  ASSERT_TRUE(server.WaitForTexts(5, 5s));
  EXPECT_EQ(TradingStatusWorker::kPeekMessage, server.texts()[3]);
  EXPECT_EQ(TradingStatusWorker::kPeekMessage, server.texts()[4]);
  EXPECT_EQ("", copper->trade_status);  // applied only by RunOnce, on this thread
  worker->RunOnce();
  EXPECT_EQ("CONTINOUS", copper->trade_status);
  // The update changed the record in place, so the pointer taken before it is still the one in the
  // map.
  EXPECT_EQ(copper, worker->statuses().at(kCopper));
}

// The first symbol, pasted in raw, would close the string and add a second "aid" member. Exactly
// two members, and a list that reads back unchanged, show that it was escaped. Null records will
// do, since only the keys are read.
TEST_F(TradingStatusWorkerTest, TheSubscriptionKeepsItsShapeWhateverTheSymbols) {
  std::map<std::string, std::shared_ptr<TradingStatus>> symbols;
  symbols["A\",\"aid\":\"x"] = nullptr;
  symbols["B\\"] = nullptr;
  rapidjson::Document document;
  document.Parse(TradingStatusWorker::SubscriptionText(symbols).c_str());
  ASSERT_TRUE(document.IsObject());
  EXPECT_EQ(2u, document.MemberCount());
  EXPECT_STREQ("subscribe_trading_status", document["aid"].GetString());
  EXPECT_STREQ("A\",\"aid\":\"x,B\\", document["ins_list"].GetString());
}

TEST_F(TradingStatusWorkerTest, AppliesWhatHasTheShapeAndSkipsTheRest) {
  WebsocketTestServer server(nullptr);
  auto worker = Connected(server, {kCopper, kSoyMeal});
  const std::string good = R"({"trading_status":{"SHFE.cu2201":{"trade_status":"AUCTIONORDERING"}}})";
  struct Case {
    const char* name;
    std::string text;
    const char* copper;  // its status after, starting from CONTINOUS
  };
  // Each case starts again from CONTINOUS, so a skipped text leaves that value and an applied one
  // shows as a different value.
  const Case cases[] = {
      {"not JSON", "{", "CONTINOUS"},
      {"root an array", "[{\"data\":[" + good + "]}]", "CONTINOUS"},
      {"data an object", "{\"data\":" + good + "}", "CONTINOUS"},
      {"no data", "{\"aid\":\"rtn_data\"}", "CONTINOUS"},
      {"elements of no use", R"({"data":[1,"x",{"other":{}},{"trading_status":[]}]})", "CONTINOUS"},
      {"no trade_status", R"({"data":[{"trading_status":{"SHFE.cu2201":{"status":"NOTRADING"}}}]})", "CONTINOUS"},
      {"a number as status", R"({"data":[{"trading_status":{"SHFE.cu2201":{"trade_status":3}}}]})", "CONTINOUS"},
      {"a symbol's value no object", R"({"data":[{"trading_status":{"SHFE.cu2201":"NOTRADING"}}]})", "CONTINOUS"},
      {"good", "{\"aid\":\"rtn_data\",\"data\":[" + good + "]}", "AUCTIONORDERING"},
      {"NaN elsewhere", "{\"x\":NaN,\"data\":[" + good + "]}", "AUCTIONORDERING"},
      {"good parts among bad", R"({"data":[5,{"trading_status":{"DCE.m2205":7,"SHFE.cu2201":{"trade_status":"AUCTIONORDERING"}}}]})",
       "AUCTIONORDERING"},
      {"the last of several", "{\"data\":[" + good + R"(,{"trading_status":{"SHFE.cu2201":{"trade_status":"NOTRADING"}}}]})",
       "NOTRADING"},
  };
  const std::shared_ptr<TradingStatus> copper = worker->statuses().at(kCopper);
  for (const Case& c : cases) {
    worker->UpdateStatus(kCopper, "CONTINOUS");
    EXPECT_NO_THROW(worker->ProcessMsg(c.text)) << c.name;
    EXPECT_EQ(c.copper, copper->trade_status) << c.name;
  }
  // A status for an unknown symbol is looked up but not inserted; otherwise the feed could grow
  // the map beyond what was subscribed.
  worker->ProcessMsg(Status("SHFE.au2206", "CONTINOUS"));
  EXPECT_EQ(0u, worker->statuses().count("SHFE.au2206"));  // never subscribed: no record
  EXPECT_EQ("", worker->statuses().at(kSoyMeal)->trade_status);
}

// A parser or cleanup that recursed once per level could exhaust the stack at a million levels, so
// getting through the loop is itself part of the test. The third text puts the nest where the
// statuses belong, to reach the code that walks them.
TEST_F(TradingStatusWorkerTest, TextsNestedWithoutEndAreIgnoredAndTheNextGoodOneApplies) {
  WebsocketTestServer server(nullptr);
  auto worker = Connected(server, {kCopper});
  constexpr int kDepth = 1000000;
  std::string objects;
  for (int i = 0; i < kDepth; ++i) objects += R"({"x":)";
  objects += "1" + std::string(kDepth, '}');
  const std::string texts[] = {
      std::string(kDepth, '[') + std::string(kDepth, ']'),
      objects,
      R"({"aid":"rtn_data","data":[{"trading_status":)" + objects + "}]}",
      std::string(kDepth, '['),  // never closed
  };
  const std::shared_ptr<TradingStatus> copper = worker->statuses().at(kCopper);
  // Each status differs from the one before it, starting from CONTINOUS, so every good text has a
  // visible effect.
  const char* statuses[] = {"AUCTIONORDERING", "NOTRADING", "CONTINOUS", "NOTRADING"};
  worker->UpdateStatus(kCopper, "CONTINOUS");
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    const std::string before = copper->trade_status;
    worker->ProcessMsg(texts[i]);
    EXPECT_EQ(before, copper->trade_status) << i;
    worker->ProcessMsg(Status(kCopper, statuses[i]));
    EXPECT_EQ(statuses[i], copper->trade_status) << i;
  }
}

TEST_F(TradingStatusWorkerTest, MapsStatusTextsAndNeverEmptiesARecord) {
  WebsocketTestServer server(nullptr);
  auto worker = Connected(server, {kCopper, kSoyMeal, kIndex});
  // Copper and the index future are in the store, only copper with a previous snapshot.
  auto info = std::make_shared<kplib::md::SubscribeObjectInfo>();
  // Soy meal is left out on purpose: it has a record in the worker but no instrument in the store,
  // which is the null-node case of BEFORETRADING.
  info->symbols = {kCopper, kIndex};
  kplib::SyncRequest(core_, info);
  const auto node = core_->GetNodeDb()->Find<kplib::md::Instrument>(kCopper);
  ASSERT_TRUE(node && core_->GetNodeDb()->Find<kplib::md::Instrument>(kIndex));
  // The latest snapshot stands in as the previous one; UpdateStatus only asks whether there is
  // one, not what it holds.
  kplib::script::SetNodeSlots<kplib::md::Instrument>(kCopper, {.prev_snapshot = node->latest});

  struct Case {
    const char* symbol;
    const char* received;
    const char* stored;
  };
  // Matching is exact, so "continous" and "CONTINUOUS" both fall to NOTRADING. So does an empty
  // text, which keeps "" reserved for a record that has had no status yet.
  const Case cases[] = {
      {kCopper, "AUCTIONORDERING", "AUCTIONORDERING"}, {kCopper, "CONTINOUS", "CONTINOUS"},
      {kCopper, "BEFORETRADING", "AUCTIONORDERING"},   {kIndex, "BEFORETRADING", "NOTRADING"},
      {kSoyMeal, "BEFORETRADING", "NOTRADING"},        {kCopper, "continous", "NOTRADING"},
      {kCopper, "CONTINUOUS", "NOTRADING"},            {kCopper, "", "NOTRADING"},
  };
  for (const Case& c : cases) {
    worker->UpdateStatus(c.symbol, c.received);
    EXPECT_EQ(c.stored, worker->statuses().at(c.symbol)->trade_status) << c.symbol << " " << c.received;
  }
}

TEST_F(TradingStatusWorkerTest, AFullQueueDropsWithoutWaitingAndResubscribesOnceDrained) {
  WebsocketTestServer server(nullptr);
  auto worker = Connected(server, {kCopper});
  // RunOnce is not called during the pushes, so nothing drains the queue: 10,000 texts fill it and
  // the next one is lost.
  for (std::size_t i = 0; i < TradingStatusWorker::kQueueCapacity; ++i) server.Push(Status(kCopper, "CONTINOUS"));
  server.Push(Status(kCopper, "AUCTIONORDERING"));  // finds the queue full
  // Every text is answered, the dropped one too.
  ASSERT_TRUE(server.WaitForTexts(1 + TradingStatusWorker::kQueueCapacity + 1, 20s));
  EXPECT_EQ(TradingStatusWorker::kPeekMessage, server.texts().back());

  worker->RunOnce();
  // The lost text was the only AUCTIONORDERING, so draining the queue leaves the record at
  // CONTINOUS.
  EXPECT_EQ("CONTINOUS", worker->statuses().at(kCopper)->trade_status);  // behind, for now
  // The 10,003rd text, after one subscription and 10,001 peeks, is the repeated subscription; it
  // goes out without a new symbol.
  ASSERT_TRUE(server.WaitForTexts(TradingStatusWorker::kQueueCapacity + 3, 5s));
  EXPECT_EQ(server.texts().front(), server.texts().back());  // subscribed again
  server.Push(Status(kCopper, "AUCTIONORDERING"));  // the server's answer: the current status
  ASSERT_TRUE(server.WaitForTexts(TradingStatusWorker::kQueueCapacity + 4, 5s));
  worker->RunOnce();
  EXPECT_EQ("AUCTIONORDERING", worker->statuses().at(kCopper)->trade_status);
  // The first RunOnce cleared the loss mark, so the second adds nothing to the 10,004 texts.
  EXPECT_EQ(TradingStatusWorker::kQueueCapacity + 4, server.texts().size());  // no loss: no new subscription
}

TEST_F(TradingStatusWorkerTest, AFailedConnectionLeavesNoThreadAndCanBeTriedAgain) {
  WebsocketTestServer refusing(nullptr, /*refuse=*/true);
  WebsocketTestServer good(nullptr);
  SilentServer silent;
  const std::string silent_url = "ws://" + silent.url().substr(8) + "status";
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port; once its number is noted the acceptor is closed, so
  // that a connection there is refused.
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string closed_url = "ws://127.0.0.1:" + std::to_string(probe.local_endpoint().port()) + "/status";
  probe.close();

  struct Case {
    const char* name;
    std::string url;
    std::string error;  // part of the message
  };
  // The three cases cover the ways WaitForOpen can fail here: an error during the upgrade, one
  // during the connect, and no error at all until the 300 ms are over.
  const Case cases[] = {
      {"refused upgrade", refusing.url(), "handshake: "},
      {"nothing listening", closed_url, "connect: Connection refused"},
      {"silent", silent_url, "not open within 300 ms"},
  };
  auto worker = Worker(300ms);
  const std::size_t threads = Threads();
  for (const Case& c : cases) {
    kplib::script::RouteWebsockets(kplib::script::WebsocketRoute{c.url, ""});
    const auto start = std::chrono::steady_clock::now();
    try {
      worker->ConnectServer();
      ADD_FAILURE() << c.name << ": connected";
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      // The message names the service's constant address, not the routed one that was really
      // tried.
      EXPECT_EQ(0u, message.find("连接交易状态服务器失败 (wss://status.orvane.example/status): ")) << message;
      EXPECT_NE(std::string::npos, message.find(c.error)) << c.name << ": " << message;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << c.name;
    EXPECT_FALSE(worker->connected()) << c.name;
    // The thread is joined before ConnectServer throws, so the count is already back when the
    // exception arrives.
    EXPECT_EQ(threads, Threads()) << c.name;
  }
  kplib::script::RouteWebsockets(kplib::script::WebsocketRoute{good.url(), ""});
  // The same worker succeeds after three failures because each one dropped its client and replaced
  // the event loop, which had been stopped.
  worker->ConnectServer();
  EXPECT_TRUE(worker->connected());
  EXPECT_EQ(threads + 1, Threads());
  // This is the last reference, as the pointer returned by ConnectServer was not kept, so the
  // destructor runs here.
  worker.reset();  // stops and joins its thread
  EXPECT_EQ(threads, Threads());
}

// A backtest's statuses come from its replay at the replay's time: no
// connection, no thread, and they move when the replay moves.
TEST_F(TradingStatusWorkerTest, InABacktestTheStatusesFollowTheReplay) {
  // Copper trades; the index future is in its call auction.
  auto replay = kplib::md::BackTestService::Create(kplib::StringToEpochNano("2021-12-15", "09:27:00", 8, 0),
                                                   kplib::StringToEpochNano("2021-12-16", "15:00:00", 8, 0));
  kplib::ZvApiOptions options;
  options.backtest_service = replay;
  core_ = kplib::ZvApi::Create(options, jotlog::Logger::Root());
  const std::size_t threads = Threads();
  // The replay is passed to the worker separately; it does not take one from the core's options.
  auto worker = std::make_shared<TradingStatusWorker>(core_, jotlog::Logger::Root(), "t0ken",
                                                      TradingStatusWorker::kConnectLimit, replay);
  EXPECT_EQ(worker, worker->ConnectServer());
  // Subscribing works although connected() stays false, because a worker with a replay skips the
  // connection check.
  for (const char* symbol : {kCopper, kIndex, "SHFE.no_such"}) worker->SubInstruments(symbol);
  EXPECT_FALSE(worker->connected());
  EXPECT_EQ(threads, Threads());
  worker->RunOnce();
  const auto& statuses = worker->statuses();
  EXPECT_EQ("CONTINOUS", statuses.at(kCopper)->trade_status);
  EXPECT_EQ("AUCTIONORDERING", statuses.at(kIndex)->trade_status);
  // The replay gives an empty status for a symbol it does not know, and FollowReplay leaves such a
  // record alone.
  EXPECT_EQ("", statuses.at("SHFE.no_such")->trade_status);

  replay->UpdateDateTime();  // nothing subscribed: on to the close of the day
  worker->RunOnce();
  EXPECT_EQ("NOTRADING", statuses.at(kCopper)->trade_status);
  EXPECT_EQ("NOTRADING", statuses.at(kIndex)->trade_status);

  // A symbol subscribed later gets its status at the next RunOnce, though the replay did not move.
  worker->SubInstruments(kSoyMeal);
  // RunOnce normally returns early while the replay's time stands still; subscribing reset the
  // remembered time to kUnread, which forces this read. The reference taken earlier shows the new
  // record, since it refers to the worker's own map.
  worker->RunOnce();
  EXPECT_EQ("NOTRADING", statuses.at(kSoyMeal)->trade_status);
  core_->Close();
}

}  // namespace
