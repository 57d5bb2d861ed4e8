#pragma once

// A websocket server on a loopback port, on a thread of its own: the core's
// trading-status server runs on it, and so do the tests' fault servers. Plain
// ("ws://") or, given a certificate and key, TLS ("wss://"). Every handler
// runs on the server's thread, one at a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kplib::core {

class WebsocketServer {
 public:
  // The value of a handshake header by name (case-insensitive), "" when absent.
  using HeaderLookup = std::function<std::string(std::string_view name)>;

  struct Handlers {
    // Whether to take an upgrade request with these headers; a refused one
    // gets "401 Unauthorized" and the connection is closed. Empty: take all.
    std::function<bool(const HeaderLookup&)> accept;
    std::function<void(std::uint64_t connection, const std::string& text)> message;
    std::function<void(std::uint64_t connection)> closed;  // after a connection `accept` took ends
    // Called every `tick_every` while the server runs; zero: never.
    std::function<void()> tick;
    std::chrono::milliseconds tick_every{0};
  };

  struct TlsIdentity {
    std::string certificate;  // PEM chain
    std::string key;          // PEM
  };

  // Listens on 127.0.0.1 at a free port and starts the thread. Throws
  // boost::system::system_error when no port can be had, and
  // std::runtime_error for an identity that does not load.
  explicit WebsocketServer(Handlers handlers, const std::optional<TlsIdentity>& tls = std::nullopt);
  // Closes every connection, stops and joins the thread.
  ~WebsocketServer();
  WebsocketServer(const WebsocketServer&) = delete;
  WebsocketServer& operator=(const WebsocketServer&) = delete;

  std::uint16_t port() const;

  // Queue `text` for one connection or every open one, as a text message or
  // a binary one; from any thread. Texts for a connection that has closed
  // are dropped.
  void Send(std::uint64_t connection, std::string text);
  void SendAll(std::string text, bool binary = false);

  // Closes the socket of every connection at once, without a closing
  // handshake, as a network failure would; from any thread.
  void DropAll();

  // Every open connection stops reading, as a hung server would: it answers
  // no ping and no close, yet keeps its socket open and still sends what is
  // queued after this (what was queued and not yet on its way is dropped);
  // from any thread.
  void StopAnsweringAll();

  struct Impl;  // the loop, the acceptor and the connections; public for the connections' sake

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kplib::core
