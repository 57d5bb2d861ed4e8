/*
 * Runs a real client against the status service on loopback and checks that hostile nesting
 * neither gets an answer nor ends the connection. The texts go out over one session, so the reply
 * to the final subscription shows that the earlier ones were passed over.
 */
#include "core/market/status_server.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/orvane_id.h"
#include "core/websocket_client.h"
#include "support/jotlog.h"

namespace kplib::core {
namespace {

using namespace std::chrono_literals;

TEST(StatusServerTest, TextsNestedWithoutEndAreIgnoredAndTheNextOneIsServed) {
  // The fixed clock puts the copper contract inside its morning session, so the expected status
  // doesn't depend on when the test runs.
  MockDateTime(StringToEpochNano("2021-12-15", "10:00:00", 8, 0));
  // The login has to come before the connection, as the server accepts only a token issued in this
  // process.
  auto identity = OrvaneId::Create(jotlog::Logger::Root(), "id", "secret", "", "");
  std::string error;
  ASSERT_TRUE(identity->Login("alice", "pw", error, ""));

  constexpr int kDepth = 1000000;
  std::string objects;
  for (int i = 0; i < kDepth; ++i) objects += R"({"aid":)";
  const std::vector<std::string> texts = {
      std::string(kDepth, '[') + std::string(kDepth, ']'),
      objects + "1" + std::string(kDepth, '}'),
      objects,  // never closed
      R"({"aid":"subscribe_trading_status","ins_list":"SHFE.cu2201"})",
  };
  boost::asio::io_context loop;
  std::vector<std::string> received;
  auto client = WebsocketClient::Create(loop, jotlog::Logger::Root());
  client->AddHeader("Authorization", "Bearer " + identity->GetAccessToken())
      ->AddHeader("Agent", "darar2")
      ->OnOpen([&](const std::shared_ptr<WebsocketSession>& session) {
        for (const std::string& text : texts) session->Send(text);
      })
      ->OnMessage([&](const std::shared_ptr<WebsocketSession>&, const std::string& text) {
        received.push_back(text);
        // Stopping at the first message means that an answer to a nested text would be the one
        // compared below, and fail.
        loop.stop();
      })
      ->Connect("wss://status.orvane.example/status");  // served on loopback
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!loop.stopped() && client->LastError().empty() && std::chrono::steady_clock::now() < until) {
    // Short slices let the loop recheck the client's error and the deadline, so a refused
    // connection ends the test early.
    loop.run_one_for(100ms);
  }
  ASSERT_EQ(1u, received.size()) << client->LastError();
  EXPECT_EQ(R"({"aid":"rtn_data","data":[{"trading_status":{"SHFE.cu2201":{"symbol":"SHFE.cu2201","trade_status":"CONTINOUS"}}}]})",
            received[0]);
}

}  // namespace
}  // namespace kplib::core
