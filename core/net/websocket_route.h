#pragma once

// Where the offline core's websocket connections go. The maker's
// trading-status host does not exist offline: the core serves it itself, on
// loopback. A test may point every connection at a server of its own.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace kplib::core {

// The host whose trading-status feed the core serves itself.
inline constexpr const char* kStatusHost = "status.orvane.example";

struct WebsocketUrl {
  bool tls = false;  // "wss"
  std::string host;  // without brackets
  std::string port;  // the given one, else "443" / "80"
  std::string target;  // path and query, "/" when empty
};

// The parts of a "ws://" or "wss://" address; nullopt for any other text.
std::optional<WebsocketUrl> ParseWebsocketUrl(const std::string& url);

struct WebsocketTarget {
  std::string url;       // the address dialled
  std::string ca_file;   // the only trusted authority; "": the system's store
  std::shared_ptr<void> server;  // the local server serving it, kept alive by the holder
  std::optional<std::chrono::milliseconds> reconnect_pause;  // a test's, in place of the client's
  std::optional<std::chrono::milliseconds> idle_limit;       // a test's, likewise
};

// The scripted test server when there is one; else the local status server
// for the status host; else `url` itself. Throws boost::system::system_error
// when the local server cannot listen.
WebsocketTarget RouteWebsocket(const std::string& url);

}  // namespace kplib::core
