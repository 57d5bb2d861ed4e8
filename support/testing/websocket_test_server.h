#pragma once

// A websocket server on a loopback port for tests of websocket clients: it
// records every text and the headers of every handshake, pushes texts, and
// refuses handshakes, drops its connections or hangs when the test says so.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/net/websocket_server.h"
#include "support/testing/test_ca.h"

namespace DaRar2::testing {

class WebsocketTestServer {
 public:
  struct Handshake {
    std::string authorization;
    std::string agent;
  };

  // TLS with `identity`, plain without. A refusing server answers every
  // upgrade with "401 Unauthorized".
  explicit WebsocketTestServer(const TlsIdentity* identity, bool refuse = false);
  ~WebsocketTestServer();

  // "wss://<host>:<port>/status" ("ws://" when plain).
  std::string url(const std::string& host = "127.0.0.1") const;

  // Sends `text` to every open connection, as a binary message when `binary`.
  void Push(const std::string& text, bool binary = false);
  // Closes every connection's socket without a closing handshake.
  void Drop();
  // Every open connection hangs: it reads nothing more, so it answers no
  // ping and no close, but keeps its socket and still sends what is pushed.
  void StopAnswering();

  std::vector<std::string> texts() const;
  std::vector<Handshake> handshakes() const;
  std::size_t open_connections() const;

  // Waits until `count` texts have arrived, at most `limit`; whether they did.
  bool WaitForTexts(std::size_t count, std::chrono::milliseconds limit) const;
  // Waits until `count` connections are open, at most `limit`.
  bool WaitForConnections(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  const bool tls_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> texts_;
  std::vector<Handshake> handshakes_;
  std::size_t open_ = 0;
  std::unique_ptr<kplib::core::WebsocketServer> server_;  // last: stops before the rest goes
};

}  // namespace DaRar2::testing
