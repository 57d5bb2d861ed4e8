/*
 * Checks how a websocket address is split into its parts and where a connection to a given address
 * ends up. The first test runs a table of addresses through ParseWebsocketUrl; the second asks
 * RouteWebsocket without and then with a scripted route. That route is process-wide, so the test
 * clears it as soon as it has its answer, before any check.
 */
#include "core/net/websocket_route.h"

#include <gtest/gtest.h>

#include "core/scripting.h"

namespace kplib::core {
namespace {

TEST(WebsocketRouteTest, ReadsWebsocketAddresses) {
  struct Case {
    const char* url;
    bool ok;
    // A rejected address lists only its url and false: the loop skips the remaining fields for
    // such a row.
    bool tls = false;
    const char* host = "";
    const char* port = "";
    const char* target = "";
  };
  // 65536 is one above the largest port. A query without a path gets a slash in front, so "?x"
  // becomes "/?x".
  const Case cases[] = {
      {"wss://status.orvane.example/status", true, true, "status.orvane.example", "443", "/status"},
      {"ws://127.0.0.1:8080", true, false, "127.0.0.1", "8080", "/"},
      {"ws://[::1]:81/a?b=c", true, false, "::1", "81", "/a?b=c"},
      {"ws://h?x", true, false, "h", "80", "/?x"},
      {"ws://h:65536/", false},
      {"ws://h:/", false},
      {"ws://h:8a/", false},
      {"ws:///status", false},
      {"ws://u:p@h/", false},
      {"http://h/", false},
      {"[::1]:81", false},
  };
  for (const Case& c : cases) {
    const auto parts = ParseWebsocketUrl(c.url);
    // Must stop the test on a mismatch, because the lines below dereference parts.
    ASSERT_EQ(c.ok, parts.has_value()) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(c.tls, parts->tls) << c.url;
    EXPECT_EQ(c.host, parts->host) << c.url;
    EXPECT_EQ(c.port, parts->port) << c.url;
    EXPECT_EQ(c.target, parts->target) << c.url;
  }
}

TEST(WebsocketRouteTest, TheStatusHostGoesToTheLocalServerAndAScriptToItsServer) {
  const WebsocketTarget local = RouteWebsocket("wss://status.orvane.example/status");
  ASSERT_NE(nullptr, local.server);
  EXPECT_EQ(0u, local.url.find("ws://127.0.0.1:")) << local.url;
  EXPECT_TRUE(local.url.ends_with("/status")) << local.url;
  EXPECT_EQ(local.url, RouteWebsocket("wss://status.orvane.example/status").url);  // one server while used

  const WebsocketTarget elsewhere = RouteWebsocket("wss://md.example/ws");
  EXPECT_EQ("wss://md.example/ws", elsewhere.url);
  EXPECT_EQ(nullptr, elsewhere.server);

  script::RouteWebsockets(script::WebsocketRoute{"wss://127.0.0.1:1/status", "/tmp/ca.pem"});
  const WebsocketTarget scripted = RouteWebsocket("wss://status.orvane.example/status");
  script::RouteWebsockets(std::nullopt);
  EXPECT_EQ("wss://127.0.0.1:1/status", scripted.url);
  EXPECT_EQ("/tmp/ca.pem", scripted.ca_file);
}

}  // namespace
}  // namespace kplib::core
