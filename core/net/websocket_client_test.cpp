/*
 * Runs WebsocketClient against servers in this process and checks what reaches them, what the
 * client reports and when its loop runs out of work. One-shot cases go through Attempt, which runs
 * the loop on the test's own thread. Cases that act on a running client put the loop on a second
 * thread, wait for the server's counts before the next step and share atomics with the callbacks.
 * Where a connection ends up depends on the process-wide route, which some tests set before
 * connecting.
 */
#include "core/websocket_client.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/clock.h"
#include "core/orvane_id.h"
#include "core/scripting.h"
#include "support/jotlog.h"
#include "support/testing/test_ca.h"
#include "support/testing/websocket_test_server.h"

namespace kplib {
namespace {

using namespace std::chrono_literals;
using DaRar2::testing::TestCa;
using DaRar2::testing::WebsocketTestServer;

// Dialled both with a route set, which leads to the test's own server, and without one, which
// leads to the local status server.
constexpr const char* kStatusUrl = "wss://status.orvane.example/status";

struct Outcome {
  bool opened = false;
  std::string error;
  std::vector<std::string> received;  // before the loop stopped
};

// Connects to `url` with `headers` and runs the loop on this thread until the
// connection opened and, when `wait_for_text`, a first text came, or until
// the loop has no work left (a failure).
Outcome Attempt(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers = {},
                const std::string& send_when_open = "", bool wait_for_text = false) {
  // The loop and the outcome are declared before the client, so they outlive it and the callbacks
  // that hold references to them.
  boost::asio::io_context loop;
  Outcome outcome;
  auto client = WebsocketClient::Create(loop, jotlog::Logger::Root());
  for (const auto& [name, value] : headers) client->AddHeader(name, value);
  client
      ->OnOpen([&](const std::shared_ptr<WebsocketSession>& session) {
        outcome.opened = true;
        if (!send_when_open.empty()) session->Send(send_when_open);
        // Without a text to wait for, opening is already the result; otherwise the loop goes on
        // until OnMessage stops it.
        if (!wait_for_text) loop.stop();
      })
      ->OnMessage([&](const std::shared_ptr<WebsocketSession>&, const std::string& text) {
        outcome.received.push_back(text);
        loop.stop();
      })
      ->Connect(url);
  const auto until = std::chrono::steady_clock::now() + 20s;
  // Each turn runs at most one handler and waits at most 100 ms, so an error or the 20 s limit is
  // noticed even when nothing happens. When the loop has no work left, run_one_for marks it
  // stopped, which ends the wait too.
  while (!loop.stopped() && client->LastError().empty() && std::chrono::steady_clock::now() < until) {
    loop.run_one_for(100ms);
  }
  outcome.error = client->LastError();
  return outcome;
}

// Port 0 lets the system pick a free port. The acceptor closes on return, so nothing of this test
// listens there when the address is dialled.
std::string ClosedPortUrl() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return "ws://127.0.0.1:" + std::to_string(probe.local_endpoint().port()) + "/status";
}

class WebsocketClientTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends a test early, so neither a route nor a log stream carries over
  // into the next test.
  void TearDown() override {
    script::RouteWebsockets(std::nullopt);
    jotlog::SetOutput(&std::cerr);
  }
};

TEST_F(WebsocketClientTest, SendsHeadersAndTextsFromEitherThread) {
  WebsocketTestServer server(nullptr);
  boost::asio::io_context loop;
  auto client = WebsocketClient::Create(loop, jotlog::Logger::Root());
  // There is no session until Connect; below, GetSession is used right after it.
  EXPECT_EQ(nullptr, client->GetSession());
  std::atomic<bool> opened{false};
  client->AddHeader("Authorization", "Bearer t0ken")
      ->AddHeader("Agent", "darar2")
      ->OnOpen([&](const std::shared_ptr<WebsocketSession>&) { opened = true; })
      ->OnMessage([](const std::shared_ptr<WebsocketSession>& session, const std::string& text) {
        session->Send("ack " + text);  // from the loop's thread
      })
      ->Connect(server.url());
  // The loop is not running yet, so this text has to be kept until the connection opens, and it
  // must arrive first.
  client->GetSession()->Send("early");  // before the connection is open
  std::thread io([&] { loop.run(); });

  ASSERT_TRUE(server.WaitForConnections(1, 5s));
  ASSERT_TRUE(server.WaitForTexts(1, 5s));
  // Each step waits for the previous text to arrive, which fixes the order compared below although
  // two threads send.
  server.Push("hello");
  ASSERT_TRUE(server.WaitForTexts(2, 5s));
  client->GetSession()->Send("from the caller");
  ASSERT_TRUE(server.WaitForTexts(3, 5s));
  EXPECT_TRUE(opened);
  EXPECT_EQ((std::vector<std::string>{"early", "ack hello", "from the caller"}), server.texts());
  ASSERT_EQ(1u, server.handshakes().size());
  EXPECT_EQ("Bearer t0ken", server.handshakes()[0].authorization);
  EXPECT_EQ("darar2", server.handshakes()[0].agent);
  // The connection is still open and would keep run() busy, so the loop has to be stopped before
  // the join.
  loop.stop();
  io.join();
}

TEST_F(WebsocketClientTest, ChecksTheServersCertificateAndHostName) {
  TestCa ca("darar2 test CA");
  TestCa other("another CA");
  struct Case {
    const char* name;
    const TestCa* issuer;
    std::string subject;
    std::string host;  // dialled
    bool opens;
    std::string error;  // part of LastError
  };
  // The client is told to trust only the first authority. Each failing row changes one thing from
  // a good one: the issuer, the name or the address in the certificate.
  const Case cases[] = {
      {"trusted, by address", &ca, "IP:127.0.0.1", "127.0.0.1", true, ""},
      {"trusted, by name", &ca, "DNS:localhost", "localhost", true, ""},
      {"another authority", &other, "IP:127.0.0.1", "127.0.0.1", false, "tls: certificate verify failed"},
      {"another host name", &ca, "DNS:other.example", "127.0.0.1", false, "tls: certificate verify failed"},
      {"another address", &ca, "IP:127.0.0.2", "127.0.0.1", false, "tls: certificate verify failed"},
  };
  for (const Case& c : cases) {
    const auto identity = c.issuer->Issue(c.subject);
    WebsocketTestServer server(&identity);
    // The route replaces the dialled address, so the certificate is checked against c.host and not
    // against the host in kStatusUrl.
    script::RouteWebsockets(script::WebsocketRoute{server.url(c.host), ca.certificate_file().string()});
    const Outcome outcome = Attempt(kStatusUrl);
    EXPECT_EQ(c.opens, outcome.opened) << c.name;
    EXPECT_NE(std::string::npos, outcome.error.find(c.error)) << c.name << ": " << outcome.error;
  }
}

TEST_F(WebsocketClientTest, FailuresEndTheLoopsWorkAndSayWhy) {
  WebsocketTestServer refusing(nullptr, /*refuse=*/true);
  struct Case {
    const char* name;
    std::string url;
    std::string error;
  };
  // Each expected text starts with the stage that failed. No route is set here, so these addresses
  // are dialled as written.
  const Case cases[] = {
      {"refused upgrade", refusing.url(), "handshake: "},
      {"nothing listening", ClosedPortUrl(), "connect: Connection refused"},
      {"not a websocket address", "https://127.0.0.1/status", "address: not a ws:// or wss:// address"},
      {"credentials in the address", "ws://user:pw@127.0.0.1/status", "address: "},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = Attempt(c.url);
    EXPECT_FALSE(outcome.opened) << c.name;
    EXPECT_EQ(0u, outcome.error.find(c.error)) << c.name << ": " << outcome.error;
    // Well below the 20 s limit in Attempt, so a failure that is merely waited out does not pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.name;
  }
}

TEST_F(WebsocketClientTest, ReportsADroppedConnectionAndLogsNoHeaderValue) {
  std::ostringstream log;
  jotlog::SetOutput(&log);
  WebsocketTestServer server(nullptr);
  boost::asio::io_context loop;
  std::atomic<int> closes{0};
  auto client = WebsocketClient::Create(loop, jotlog::Logger::Root());
  client->AddHeader("Authorization", "Bearer s3cret-t0ken")
      ->Slot2([&](const std::shared_ptr<WebsocketSession>& session) {
        ++closes;
        session->Send("after the close");  // dropped, not sent anywhere
      })
      ->Connect(server.url());
  std::thread io([&] { loop.run(); });
  ASSERT_TRUE(server.WaitForConnections(1, 5s));
  server.Drop();
  // Nothing calls stop() here: the join returns only because no work is left. After it the loop's
  // thread is gone, so the error and the log can be read without a race.
  io.join();  // the loop runs out of work once the connection is gone
  EXPECT_EQ(1, closes);
  EXPECT_EQ(0u, client->LastError().find("connection closed: ")) << client->LastError();
  EXPECT_NE(std::string::npos, log.str().find(R"("msg":"websocket connection closed")")) << log.str();

  // The temporary server lives until the whole expression is evaluated, so it is there for all of
  // Attempt.
  EXPECT_FALSE(Attempt(WebsocketTestServer(nullptr, true).url(), {{"Authorization", "Bearer s3cret-t0ken"}}).opened);
  EXPECT_NE(std::string::npos, log.str().find(R"("msg":"websocket connection failed")")) << log.str();
  // The log now covers a dropped and a refused connection. Searching for a fragment also catches a
  // value logged in part.
  EXPECT_EQ(std::string::npos, log.str().find("s3cret")) << log.str();
}

TEST_F(WebsocketClientTest, OnceOpenedReconnectsAfterEveryEndButNeverRetriesAFirstAttempt) {
  WebsocketTestServer server(nullptr);
  // The 400 ms limit lets a silent server be noticed well within the 5 s waits below.
  script::RouteWebsockets(script::WebsocketRoute{server.url(), "", std::nullopt, 400ms});
  boost::asio::io_context loop;
  std::atomic<int> opens{0};
  auto client = WebsocketClient::Create(loop, jotlog::Logger::Root());
  // Each opening sends its own number, so the server's texts count the connections and show their
  // order.
  client->OnOpen([&](const std::shared_ptr<WebsocketSession>& session) { session->Send(std::to_string(++opens)); })
      ->ReconnectAfter(10ms)
      ->Connect(kStatusUrl);
  std::thread io([&] { loop.run(); });
  ASSERT_TRUE(server.WaitForTexts(1, 5s));
  struct End {
    const char* name;
    bool hang;         // the server stops answering first
    std::string text;  // then pushes this, unless empty; dropped when neither
    bool binary;
  };
  const End ends[] = {
      {"dropped", false, "", false},
      {"not UTF-8", false, "\xff\xfe", false},
      {"over the limit", false, std::string(WebsocketClient::kReadLimit + 1, ' '), false},
      {"binary, not UTF-8", false, "\xff\xfe", true},
      {"no answer to pings", true, "", false},
      {"no answer to the close", true, "\xff\xfe", false},
      {"binary, no answer to the close", true, "\xff\xfe", true},
  };
  for (const End& end : ends) {
    // Taken before the connection is ended, so one more text proves a new opening: in the first
    // row the count goes from 1 to 2.
    const std::size_t received = server.texts().size();
    if (end.hang) server.StopAnswering();
    // A row with neither text nor hang drops the connection. A row that only hangs does nothing
    // more and leaves it to the client to notice the silence.
    if (!end.text.empty()) {
      server.Push(end.text, end.binary);
    } else if (!end.hang) {
      server.Drop();
    }
    ASSERT_TRUE(server.WaitForTexts(received + 1, 5s)) << end.name;
  }
  // The first connection plus one for each of the seven ends makes eight.
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}), server.texts());
  EXPECT_EQ(8u, server.handshakes().size());
  loop.stop();
  io.join();
  // A route takes precedence over the address given to Connect, so it must go before the closed
  // port can be dialled.
  script::RouteWebsockets(std::nullopt);

  boost::asio::io_context other;
  auto refused = WebsocketClient::Create(other, jotlog::Logger::Root());
  // With a pause of 0 ms a retry would follow at once and keep run() from returning.
  refused->ReconnectAfter(0ms)->Connect(ClosedPortUrl());
  other.run();  // returns: nothing is scheduled after the failure
  EXPECT_EQ(0u, refused->LastError().find("connect: ")) << refused->LastError();
}

TEST_F(WebsocketClientTest, CloseEndsTheConnectionAndEveryRedialAndSendsNothingMore) {
  enum class When { kDialling, kOpen, kPausedAfterADrop };
  struct Case {
    const char* name;
    When when;
    // Also the number of texts expected, since each opening sends one.
    std::size_t handshakes;
  };
  const Case cases[] = {
      {"while dialling", When::kDialling, 0},
      {"while open", When::kOpen, 1},
      {"in the pause after a drop", When::kPausedAfterADrop, 1},
  };
  for (const Case& c : cases) {
    WebsocketTestServer server(nullptr);
    boost::asio::io_context loop;
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    auto client = WebsocketClient::Create(loop, jotlog::Logger::Root());
    client->OnOpen([&](const std::shared_ptr<WebsocketSession>& session) { session->Send(std::to_string(++opens)); })
        ->Slot2([&](const std::shared_ptr<WebsocketSession>&) { ++closes; })
        ->ReconnectAfter(3s)
        ->Connect(server.url());
    // Bounded, so that a redial left pending fails the test instead of hanging it.
    std::thread io([&] { loop.run_for(8s); });
    if (c.when != When::kDialling) {
      ASSERT_TRUE(server.WaitForTexts(1, 5s)) << c.name;
    }
    if (c.when == When::kPausedAfterADrop) {
      server.Drop();
      const auto until = std::chrono::steady_clock::now() + 5s;
      while (closes == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
      ASSERT_EQ(1, closes) << c.name;
    }
    const auto closed = std::chrono::steady_clock::now();
    client->Close();
    client->GetSession()->Send("after the close");
    io.join();
    // The loop ran out of work at once: no reconnection and no ping timer left.
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 1s) << c.name;
    client->Connect(server.url());  // dials nothing
    // A loop that ran out of work stays stopped, and run_for would then return 0 whatever was
    // queued. Only after restart does the 0 below show that Connect queued nothing.
    loop.restart();
    EXPECT_EQ(0u, loop.run_for(500ms)) << c.name;
    EXPECT_EQ(c.handshakes, server.handshakes().size()) << c.name;
    // Either no text or a single "1"; a "2" would mean a second opening, and the text sent after
    // the close must be absent.
    EXPECT_EQ(std::vector<std::string>(c.handshakes, "1"), server.texts()) << c.name;
    EXPECT_EQ(c.when == When::kPausedAfterADrop ? 1 : 0, closes) << c.name;  // none for the close itself
    // The server sees the end of the connection on its own time, so this polls for up to 2 s.
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (server.open_connections() != 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(0u, server.open_connections()) << c.name;
  }
}

TEST_F(WebsocketClientTest, TheStatusHostIsServedOnLoopbackToHoldersOfAnIssuedToken) {
  MockDateTime(StringToEpochNano("2021-12-15", "10:00:00", 8, 0));
  jotlog::Logger logger = jotlog::Logger::Root();
  auto identity = OrvaneId::Create(logger, "id", "secret", "", "");
  std::string error;
  ASSERT_TRUE(identity->Login("alice", "pw", error, ""));
  const std::string token = identity->GetAccessToken();
  // The reply expected below leaves out SHFE.nope and lists CFFEX before SHFE, unlike the request.
  const std::string subscribe = R"({"aid":"subscribe_trading_status","ins_list":"SHFE.cu2201,SHFE.nope,CFFEX.IF2201"})";

  const Outcome served = Attempt(kStatusUrl, {{"Authorization", "Bearer " + token}, {"Agent", "darar2"}}, subscribe,
                                 /*wait_for_text=*/true);
  ASSERT_TRUE(served.opened) << served.error;
  ASSERT_EQ(1u, served.received.size());
  EXPECT_EQ(R"({"aid":"rtn_data","data":[{"trading_status":{)"
            R"("CFFEX.IF2201":{"symbol":"CFFEX.IF2201","trade_status":"CONTINOUS"},)"
            R"("SHFE.cu2201":{"symbol":"SHFE.cu2201","trade_status":"CONTINOUS"}}}]})",
            served.received[0]);

  // Each row spoils one thing in the accepted headers: an unknown token, no Agent, or a token
  // without the "Bearer " prefix.
  const std::vector<std::vector<std::pair<std::string, std::string>>> refused = {
      {{"Authorization", "Bearer not-issued"}, {"Agent", "darar2"}},
      {{"Authorization", "Bearer " + token}},
      {{"Authorization", token}, {"Agent", "darar2"}},
  };
  for (const auto& headers : refused) {
    const Outcome outcome = Attempt(kStatusUrl, headers);
    EXPECT_FALSE(outcome.opened);
    EXPECT_EQ(0u, outcome.error.find("handshake: ")) << outcome.error;
  }
}

}  // namespace
}  // namespace kplib
