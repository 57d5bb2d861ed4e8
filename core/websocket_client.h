#pragma once

// kplib's websocket client: one connection at a time, run by an event loop
// that the caller owns and runs on a thread of its choice. "wss://" checks
// the server's certificate chain and host name; "ws://" is plain. Header
// values (they carry tokens) never reach a log line.
//
//   auto client = kplib::WebsocketClient::Create(loop, logger);
//   client->AddHeader("Agent", "me")->OnOpen(opened)->OnMessage(received)->Connect(url);
//   std::thread io([&] { loop.run(); });   // runs until the connection is over
//
// Offline, the maker's hosts do not exist: a connection to the trading-status
// host reaches the core's own status server on loopback, and the scripting
// interface may point every connection at a test server (core/scripting.h).

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace jotlog {
class Logger;
}

namespace kplib {

class WebsocketSession {
 public:
  virtual ~WebsocketSession() = default;
  // Sends one text message; safe from any thread. Texts sent before the
  // connection opens go out once it is open, in order; texts sent after it
  // closed are dropped.
  virtual void Send(const std::string& text) = 0;
};

class WebsocketClient {
 public:
  using SessionCallback = std::function<void(std::shared_ptr<WebsocketSession>)>;
  using MessageCallback = std::function<void(std::shared_ptr<WebsocketSession>, const std::string&)>;

  // The largest message a connection reads. A message over it, or one that
  // is not UTF-8 (binary ones too), fails the connection, as the websocket
  // protocol requires of a text.
  static constexpr std::size_t kReadLimit = std::size_t{16} << 20;

  // An open connection pings a server that has sent nothing for half this
  // long; one silent for all of it (no data, no answer to the ping) has ended,
  // as has one whose server leaves our close unanswered for as long. A test
  // route may shorten it.
  static constexpr std::chrono::seconds kIdleLimit{20};

  // A client whose work runs on `loop`, which must outlive it; it logs
  // through its own copy of `logger`, on the loop's thread only.
  static std::shared_ptr<WebsocketClient> Create(boost::asio::io_context& loop, const jotlog::Logger& logger);

  virtual ~WebsocketClient() = default;

  // Set up before Connect; each returns the client. Callbacks run on the
  // loop's thread and must not throw.
  virtual std::shared_ptr<WebsocketClient> AddHeader(const std::string& name, const std::string& value) = 0;
  // The connection is open: handshakes done.
  virtual std::shared_ptr<WebsocketClient> OnOpen(SessionCallback callback) = 0;
  // An open connection ended: closed by the server, dropped, silent past the
  // idle limit, or failed.
  virtual std::shared_ptr<WebsocketClient> Slot2(SessionCallback callback) = 0;
  // One text message arrived.
  virtual std::shared_ptr<WebsocketClient> OnMessage(MessageCallback callback) = 0;
  // Once a connection of this client has opened, its end (and the failure of
  // a later attempt) is followed by a new connection to the address given to
  // Connect after `pause`, logged at warning level; the open callback runs
  // again for each connection that opens. Without it, an end is final.
  virtual std::shared_ptr<WebsocketClient> ReconnectAfter(std::chrono::milliseconds pause) = 0;

  // The session of the latest connection (the latest Connect, or the latest
  // reconnection); null before the first Connect. Safe from any thread.
  virtual std::shared_ptr<WebsocketSession> GetSession() = 0;

  // Starts connecting to a "ws://" or "wss://" address on the loop; success
  // is told only through the open callback. A failure is logged and kept for
  // LastError at once; the loop's work for the connection ends with it, or
  // when the handshake's timers run out (at most 5 s later).
  virtual std::shared_ptr<WebsocketClient> Connect(const std::string& url) = 0;

  // Why the latest connection failed or ended ("" while it did neither);
  // safe from any thread.
  virtual std::string LastError() const = 0;

  // Ends the client for good; safe from any thread. No connection is dialled
  // after it (a pending reconnection is dropped, a later Connect dials
  // nothing), nothing more is sent on the current one, which the loop then
  // ends by closing its socket, and no callback runs for it. The loop's work
  // for the client ends with that.
  virtual void Close() = 0;
};

}  // namespace kplib
