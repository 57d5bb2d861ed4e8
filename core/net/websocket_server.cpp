/*
 * Runs a loopback websocket server on one io_context and one thread. Accept gives each socket to a
 * plain or TLS session, which reads the HTTP upgrade request, asks the accept handler and only
 * then enters the connections map. The public calls post their work to the loop, so while it runs
 * the map and the sessions' queues and flags belong to the server thread and need no lock. A
 * session's pending operations hold shared pointers to it, which keep it alive until their
 * handlers are done.
 */
#include "core/net/websocket_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>
#include <map>
#include <thread>
#include <utility>

namespace kplib::core {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// A client that connects and then says nothing is let go after this long.
constexpr auto kHandshakeLimit = std::chrono::seconds(10);

// Hides whether a session's stream is plain or TLS, so that one map can hold both kinds.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual void Start() = 0;
  virtual void Send(std::string text, bool binary) = 0;
  virtual void Drop() = 0;
  virtual void StopAnswering() = 0;
};

// A whole unmasked message as a server puts it on the wire.
std::string Frame(const std::string& payload, bool binary) {
  // The high bit marks a final fragment; the low bits are the opcode, 1 for text and 2 for binary.
  std::string frame(1, static_cast<char>(binary ? 0x82 : 0x81));
  const std::size_t size = payload.size();
  int length_bytes = 0;
  // Sizes up to 125 fit in the second byte itself; 126 and 127 there announce a 2-byte or 8-byte
  // length instead.
  if (size < 126) {
    frame += static_cast<char>(size);
  } else if (size <= 0xffff) {
    frame += static_cast<char>(126);
    length_bytes = 2;
  } else {
    frame += static_cast<char>(127);
    length_bytes = 8;
  }
  // Most significant byte first: 300 is sent as 126, 0x01, 0x2c.
  for (int i = length_bytes - 1; i >= 0; --i) frame += static_cast<char>((size >> (8 * i)) & 0xff);
  return frame + payload;
}

}  // namespace

struct WebsocketServer::Impl {
  // Declared so that connections go before the loop that their sockets use.
  Handlers handlers;
  asio::io_context io;
  // Set only when an identity was given; Accept picks the session type by it.
  std::optional<asio::ssl::context> tls;
  tcp::acceptor acceptor{io};
  asio::steady_timer ticker{io};
  std::uint16_t port = 0;
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections;  // accepted and open; server thread only
  // Counts up for every accepted socket, so a late Send to an ended connection cannot reach a
  // newer one.
  std::uint64_t next_id = 1;
  std::thread thread;

  void Accept();
  void Tick();
};

namespace {

template <class Ws>
class Session final : public Connection, public std::enable_shared_from_this<Session<Ws>> {
 public:
  // The pack is empty for a plain stream and holds the ssl context for a TLS one.
  template <class... Tls>
  Session(WebsocketServer::Impl& server, std::uint64_t id, tcp::socket socket, Tls&... tls)
      : server_(server), id_(id), ws_(std::move(socket), tls...) {}

  void Start() override {
    // Covers the TLS handshake and the reading of the request; Upgrade lifts it.
    beast::get_lowest_layer(ws_).expires_after(kHandshakeLimit);
    if constexpr (kTls) {
      ws_.next_layer().async_handshake(asio::ssl::stream_base::server,
                                       [self = this->shared_from_this()](beast::error_code error) {
                                         if (!error) self->ReadRequest();
                                       });
    } else {
      ReadRequest();
    }
  }

  void Send(std::string text, bool binary) override {
    if (closed_) return;
    // A connection that no longer reads has no stream state to write through.
    queue_.push_back(muted_ ? Message{Frame(text, binary), false} : Message{std::move(text), binary});
    // A size of 1 means that no write was under way, so one starts here. Otherwise the completion
    // of the current write goes on to this message, as the stream allows only one write at a time.
    if (queue_.size() == 1) Write();
  }

  void StopAnswering() override {
    // With this set, the read and write aborted below do not lead to Ended, so the map keeps the
    // session and its open socket.
    muted_ = true;
    // The front may be on its way out: it stays until its write completes.
    if (queue_.size() > 1) queue_.erase(queue_.begin() + 1, queue_.end());
    // Pings and closes are answered from within a read, so ending the read silences both.
    beast::get_lowest_layer(ws_).cancel();
  }

  // Leaves the map alone: on a connection that is still reading, the pending read fails and Ended
  // removes the entry.
  void Drop() override {
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

 private:
  static constexpr bool kTls = !std::is_same_v<Ws, websocket::stream<beast::tcp_stream>>;

  void ReadRequest() {
    http::async_read(ws_.next_layer(), buffer_, request_,
                     [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                       if (!error) self->Upgrade();
                     });
  }

  void Upgrade() {
    // Reads this session's request, so a handler must not keep the lookup after it returns.
    const WebsocketServer::HeaderLookup lookup = [this](std::string_view name) {
      const auto it = request_.find(beast::string_view(name.data(), name.size()));
      return it == request_.end() ? std::string() : std::string(it->value());
    };
    if (server_.handlers.accept && !server_.handlers.accept(lookup)) {
      // Shared with the completion handler, because the write only refers to the response. 11
      // stands for HTTP/1.1.
      auto response = std::make_shared<http::response<http::string_body>>(http::status::unauthorized, 11);
      response->set(http::field::content_type, "text/plain");
      response->body() = "refused";
      response->prepare_payload();
      http::async_write(ws_.next_layer(), *response,
                        [self = this->shared_from_this(), response](beast::error_code, std::size_t) { self->Drop(); });
      return;
    }
    // The websocket stream has its own timeouts, set next, and the timer of the TCP stream below
    // must not run beside them.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // Known from here on, so texts pushed while the upgrade completes wait in its queue.
    registered_ = true;
    server_.connections[id_] = this->shared_from_this();
    ws_.async_accept(request_, [self = this->shared_from_this()](beast::error_code error) {
      if (error) return self->Ended();
      self->accepted_ = true;
      self->Read();
      if (!self->queue_.empty()) self->Write();
    });
  }

  void Read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code error, std::size_t size) {
      if (error) {
        if (!self->muted_) self->Ended();
        return;
      }
      const std::string text = beast::buffers_to_string(self->buffer_.data());
      // Without this the next text would begin with the old one: "a" and then "b" would arrive as
      // "ab".
      self->buffer_.consume(size);
      if (self->server_.handlers.message) self->server_.handlers.message(self->id_, text);
      if (!self->closed_) self->Read();
    });
  }

  // Sends the front of the queue. It is popped on completion, not here, because asio::buffer only
  // refers to its text; appending to a deque does not move it.
  void Write() {
    if (!accepted_) return;  // sent once the upgrade is done
    const auto written = [self = this->shared_from_this()](beast::error_code error, std::size_t) {
      // A connection that stopped answering still sends what follows.
      if (error && !self->muted_) return self->Ended();
      self->queue_.pop_front();
      if (!self->queue_.empty()) self->Write();
    };
    // Send has already framed this text, so it goes to the layer below; the websocket stream would
    // frame it again.
    if (muted_) return asio::async_write(ws_.next_layer(), asio::buffer(queue_.front().text), written);
    // The setting stays on the stream, so it is made anew for each message.
    ws_.binary(queue_.front().binary);
    ws_.async_write(asio::buffer(queue_.front().text), written);
  }

  void Ended() {
    // The read and the write may both fail; only the first failure reports the end.
    if (closed_) return;
    closed_ = true;
    queue_.clear();
    if (!registered_) return;
    // The map's reference goes here; the calling handler's own one keeps the session alive for the
    // next line.
    server_.connections.erase(id_);
    if (server_.handlers.closed) server_.handlers.closed(id_);
  }

  WebsocketServer::Impl& server_;
  const std::uint64_t id_;
  Ws ws_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  struct Message {
    std::string text;  // a whole frame once the connection stopped answering
    bool binary = false;
  };
  std::deque<Message> queue_;
  bool registered_ = false;  // taken by the accept handler and in the server's map
  bool accepted_ = false;    // upgrade done
  bool closed_ = false;
  bool muted_ = false;       // stopped reading; the socket stays open
};

using PlainSession = Session<websocket::stream<beast::tcp_stream>>;
using TlsSession = Session<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>;

}  // namespace

// Keeps one accept pending by starting the next from each completion, even after a failed one,
// unless the accept was cancelled.
void WebsocketServer::Impl::Accept() {
  acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted) return;
    if (!error) {
      const std::uint64_t id = next_id++;
      std::shared_ptr<Connection> session;
      if (tls) {
        session = std::make_shared<TlsSession>(*this, id, std::move(socket), *tls);
      } else {
        session = std::make_shared<PlainSession>(*this, id, std::move(socket));
      }
      // Until Upgrade registers it, only its pending operation holds the session. If the handshake
      // or the request fails, the session is destroyed and its socket closes.
      session->Start();
    }
    Accept();
  });
}

void WebsocketServer::Impl::Tick() {
  if (handlers.tick_every.count() <= 0 || !handlers.tick) return;
  ticker.expires_after(handlers.tick_every);
  ticker.async_wait([this](beast::error_code error) {
    if (error) return;
    handlers.tick();
    // Armed again after the handler, so ticks never overlap: 100 ms with a handler taking 30 ms
    // gives a tick about every 130 ms.
    Tick();
  });
}

// Loads the identity, binds the port and starts the first accept and tick before the thread
// exists. A failure up to there throws with no thread to join, and nothing races with the loop.
WebsocketServer::WebsocketServer(Handlers handlers, const std::optional<TlsIdentity>& tls)
    : impl_(std::make_unique<Impl>()) {
  impl_->handlers = std::move(handlers);
  if (tls) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(tls->certificate));
    impl_->tls->use_private_key(asio::buffer(tls->key), asio::ssl::context::pem);
  }
  // Port 0 lets the system choose a free one, which is read back below.
  const tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(loopback.protocol());
  impl_->acceptor.bind(loopback);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->Accept();
  impl_->Tick();
  impl_->thread = std::thread([impl = impl_.get()] {
    // A handler's exception ends only that handler, not the server.
    while (true) {
      try {
        impl->io.run();
        return;
      } catch (...) {
      }
    }
  });
}

// Must not run in a handler, since the server thread cannot join itself.
WebsocketServer::~WebsocketServer() {
  impl_->io.stop();
  impl_->thread.join();
  // Sessions still waiting in the loop go with it; the open ones go here,
  // before the loop their sockets belong to.
  impl_->connections.clear();
}

// Written before the thread starts and not changed after, so it needs no lock.
std::uint16_t WebsocketServer::port() const { return impl_->port; }

void WebsocketServer::Send(std::uint64_t connection, std::string text) {
  asio::post(impl_->io, [impl = impl_.get(), connection, text = std::move(text)]() mutable {
    // Looked up on the loop, not by the caller: the connection may end before this runs.
    const auto it = impl->connections.find(connection);
    if (it != impl->connections.end()) it->second->Send(std::move(text), false);
  });
}

void WebsocketServer::SendAll(std::string text, bool binary) {
  asio::post(impl_->io, [impl = impl_.get(), text = std::move(text), binary] {
    // Copied: a send may end a connection and so change the map.
    const auto open = impl->connections;
    for (const auto& entry : open) entry.second->Send(text, binary);
  });
}

void WebsocketServer::DropAll() {
  asio::post(impl_->io, [impl = impl_.get()] {
    const auto open = impl->connections;
    for (const auto& entry : open) entry.second->Drop();
  });
}

void WebsocketServer::StopAnsweringAll() {
  asio::post(impl_->io, [impl = impl_.get()] {
    // No copy is needed here: StopAnswering leaves the map alone, and the handlers it aborts run
    // later from the loop.
    for (const auto& entry : impl->connections) entry.second->StopAnswering();
  });
}

}  // namespace kplib::core
