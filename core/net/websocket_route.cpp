/*
 * Picks the address a websocket connection really dials. A scripted route wins over everything,
 * then the status host is turned into a loopback address, and any other address passes through
 * unchanged. The returned target shares ownership of the local server, so that server runs as long
 * as some target or other holder keeps it.
 */
#include "core/net/websocket_route.h"

#include <mutex>

#include "core/market/status_server.h"
#include "core/scripting.h"

namespace kplib::core {
namespace {

// One status server for the process while some connection uses it.
std::shared_ptr<StatusServer> SharedStatusServer() {
  static auto* mutex = new std::mutex;  // never destroyed: clients may outlive static destruction
  // Weak, so this cache does not keep the server running; after the last holder is gone the next
  // call starts a new one. The lock spans both check and creation, so concurrent callers get the
  // same server.
  static auto* current = new std::weak_ptr<StatusServer>;
  std::lock_guard<std::mutex> lock(*mutex);
  std::shared_ptr<StatusServer> server = current->lock();
  if (!server) {
    server = std::make_shared<StatusServer>();
    *current = server;
  }
  return server;
}

}  // namespace

std::optional<WebsocketUrl> ParseWebsocketUrl(const std::string& url) {
  WebsocketUrl parts;
  std::string rest;
  if (url.starts_with("wss://")) {
    parts.tls = true;
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    rest = url.substr(5);
  } else {
    return std::nullopt;
  }
  const std::size_t slash = rest.find_first_of("/?");
  std::string authority = rest.substr(0, slash);
  parts.target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (parts.target.front() == '?') parts.target = "/" + parts.target;
  if (authority.find('@') != std::string::npos) return std::nullopt;  // no credentials in addresses
  std::size_t colon = std::string::npos;
  // An address in brackets contains colons itself, so only one right after the "]" can start the
  // port.
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    parts.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      colon = close + 1;
    }
  } else {
    colon = authority.find(':');
    parts.host = authority.substr(0, colon);
  }
  if (colon != std::string::npos) {
    parts.port = authority.substr(colon + 1);
    // The length and digit checks come first, so stoi can neither throw nor overflow; "65536"
    // passes them and fails the range check.
    if (parts.port.empty() || parts.port.size() > 5 || parts.port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(parts.port) > 65535) {
      return std::nullopt;
    }
  } else {
    parts.port = parts.tls ? "443" : "80";
  }
  if (parts.host.empty()) return std::nullopt;
  return parts;
}

WebsocketTarget RouteWebsocket(const std::string& url) {
  if (const std::optional<script::WebsocketRoute> route = script::WebsocketRouting()) {
    return {route->url, route->ca_file, nullptr, route->reconnect_pause, route->idle_limit};
  }
  const std::optional<WebsocketUrl> parts = ParseWebsocketUrl(url);
  // An address that does not parse falls through and is returned as it came. For the status host a
  // given port is ignored, while path and query are kept.
  if (parts && parts->host == kStatusHost) {
    std::shared_ptr<StatusServer> server = SharedStatusServer();
    // Plain on loopback: the connection never leaves this process's host.
    return {"ws://127.0.0.1:" + std::to_string(server->port()) + parts->target, "", server, std::nullopt, std::nullopt};
  }
  return {url, "", nullptr, std::nullopt, std::nullopt};
}

}  // namespace kplib::core
