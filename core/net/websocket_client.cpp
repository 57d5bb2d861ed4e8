#include "core/websocket_client.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/detail/utf8_checker.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/net/websocket_route.h"
#include "support/jotlog.h"

namespace kplib {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Each of the TCP connect, the TLS handshake and the websocket handshake.
constexpr auto kStepLimit = std::chrono::seconds(5);
constexpr jotlog::LogLevel kLevelWarning = 3;

// What a client and its connections share. The logger, `ended` and
// `opened_once` are used on the loop's thread only; the last failure is read
// from any thread, and `closed` is set from any thread.
struct Shared {
  explicit Shared(const jotlog::Logger& copy) : logger(copy) {}

  void Failed(const std::string& url, const std::string& what) {
    SetError(what);
    logger.With("level", "error").With("msg", "websocket connection failed").With("url", url).With("error", what);
    logger.Emit(jotlog::kLevelError);
    if (ended) ended();
  }

  void SetError(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    last_error = what;
  }

  std::vector<std::pair<std::string, std::string>> headers;  // values never logged
  WebsocketClient::SessionCallback on_open;
  WebsocketClient::SessionCallback on_close;
  WebsocketClient::MessageCallback on_message;
  std::function<void()> ended;  // a connection ended or an attempt failed
  bool opened_once = false;
  std::atomic<bool> closed{false};  // the client was closed: nothing more is dialled or sent
  jotlog::Logger logger;
  mutable std::mutex mutex;
  std::string last_error;
};

asio::ssl::context TlsContext(const std::string& ca_file) {
  asio::ssl::context context(asio::ssl::context::tls_client);
  context.set_verify_mode(asio::ssl::verify_peer);
  if (ca_file.empty()) {
    context.set_default_verify_paths();
  } else {
    context.load_verify_file(ca_file);
  }
  return context;
}

bool IsAddress(const std::string& host) {
  boost::system::error_code error;
  asio::ip::make_address(host, error);
  return !error;
}

// A session as the client holds it: one it can end at its close.
class ClientSession : public WebsocketSession {
 public:
  // On the loop's thread: ends the connection without sending anything more.
  virtual void End() = 0;
};

template <bool kTls>
class Connection final : public ClientSession, public std::enable_shared_from_this<Connection<kTls>> {
  using Ws = std::conditional_t<kTls, websocket::stream<beast::ssl_stream<beast::tcp_stream>>,
                                websocket::stream<beast::tcp_stream>>;

 public:
  Connection(asio::io_context& loop, std::shared_ptr<Shared> shared, std::string url, core::WebsocketUrl parts,
             const std::string& ca_file, std::chrono::milliseconds idle_limit)
      : loop_(loop),
        shared_(std::move(shared)),
        url_(std::move(url)),
        parts_(std::move(parts)),
        idle_limit_(idle_limit),
        tls_(TlsContext(ca_file)),
        resolver_(loop),
        ws_(MakeStream(loop)) {}

  void Start() {
    asio::post(loop_, [self = this->shared_from_this()] {
      if (self->Ended()) return;
      // An address needs no resolver (whose service runs a thread of its own).
      boost::system::error_code not_address;
      const asio::ip::address address = asio::ip::make_address(self->parts_.host, not_address);
      if (!not_address) {
        return self->ConnectTcp({tcp::endpoint(address, static_cast<unsigned short>(std::stoi(self->parts_.port)))});
      }
      self->resolver_.async_resolve(self->parts_.host, self->parts_.port,
                                    [self](beast::error_code error, const tcp::resolver::results_type& endpoints) {
                                      if (error) return self->Fail("resolve", error);
                                      if (self->Ended()) return;
                                      self->ConnectTcp({endpoints.begin(), endpoints.end()});
                                    });
    });
  }

  void Send(const std::string& text) override {
    asio::post(loop_, [self = this->shared_from_this(), text] {
      if (self->Ended()) return;
      self->queue_.push_back(text);
      if (self->open_ && self->queue_.size() == 1) self->Write();
    });
  }

 private:
  Ws MakeStream(asio::io_context& loop) {
    if constexpr (kTls) {
      return Ws(loop, tls_);
    } else {
      return Ws(loop);
    }
  }

  void ConnectTcp(const std::vector<tcp::endpoint>& endpoints) {
    beast::get_lowest_layer(ws_).expires_after(kStepLimit);
    beast::get_lowest_layer(ws_).async_connect(
        endpoints, [self = this->shared_from_this()](beast::error_code error, const tcp::endpoint&) {
          if (error) return self->Fail("connect", error);
          if (self->Ended()) return;
          if constexpr (kTls) {
            self->ShakeTls();
          } else {
            self->ShakeWebsocket();
          }
        });
  }

  void ShakeTls() {
    auto& stream = ws_.next_layer();
    if (!IsAddress(parts_.host) && SSL_set_tlsext_host_name(stream.native_handle(), parts_.host.c_str()) != 1) {
      return Fail("tls", beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
    }
    stream.set_verify_mode(asio::ssl::verify_peer);
    stream.set_verify_callback(asio::ssl::host_name_verification(parts_.host));
    beast::get_lowest_layer(ws_).expires_after(kStepLimit);
    stream.async_handshake(asio::ssl::stream_base::client, [self = this->shared_from_this()](beast::error_code error) {
      if (error) return self->Fail("tls", error);
      if (self->Ended()) return;
      self->ShakeWebsocket();
    });
  }

  void ShakeWebsocket() {
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = kStepLimit;
    // A ping goes out after half the limit in silence; with no answer by the
    // end of it, or none to our close, the connection ends like any other.
    timeout.idle_timeout = idle_limit_;
    timeout.keep_alive_pings = true;
    ws_.set_option(timeout);
    ws_.read_message_max(WebsocketClient::kReadLimit);
    ws_.set_option(websocket::stream_base::decorator([shared = shared_](websocket::request_type& request) {
      for (const auto& [name, value] : shared->headers) request.set(name, value);
    }));
    const bool default_port = parts_.port == (kTls ? "443" : "80");
    const std::string host = (parts_.host.find(':') != std::string::npos ? "[" + parts_.host + "]" : parts_.host) +
                             (default_port ? "" : ":" + parts_.port);
    ws_.async_handshake(host, parts_.target, [self = this->shared_from_this()](beast::error_code error) {
      if (error) return self->Fail("handshake", error);
      self->Opened();
    });
  }

  void Opened() {
    if (Ended()) return;
    open_ = true;
    shared_->opened_once = true;
    shared_->logger.With("level", "info").With("msg", "websocket connected").With("url", url_);
    shared_->logger.Emit(jotlog::kLevelInfo);
    if (shared_->on_open) shared_->on_open(this->shared_from_this());
    Read();
    if (!queue_.empty()) Write();
  }

  void Read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code error, std::size_t size) {
      if (error) return self->Closed(error);
      if (self->Ended()) return;
      const std::string text = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(size);
      // The stream checks only text frames; a binary one must pass the same check.
      if (!self->ws_.got_text() && !websocket::detail::check_utf8(text.data(), text.size())) {
        return self->Refuse(websocket::close_code::bad_payload, websocket::error::bad_frame_payload);
      }
      if (self->shared_->on_message) self->shared_->on_message(self, text);
      self->Read();
    });
  }

  // Fails the connection as the stream does on a text frame it refuses: our
  // close, then the end once the server answers it or the close times out.
  void Refuse(websocket::close_code code, websocket::error why) {
    open_ = false;
    // The stream waits for the answer to its close as long as for a handshake.
    websocket::stream_base::timeout timeout{};
    ws_.get_option(timeout);
    timeout.handshake_timeout = std::min<std::chrono::milliseconds>(kStepLimit, idle_limit_);
    ws_.set_option(timeout);
    ws_.async_close(code, [self = this->shared_from_this(), why](beast::error_code) { self->Closed(why); });
  }

  void Write() {
    if (Ended()) return;
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()),
                    [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                      if (error) return self->Closed(error);
                      if (self->closed_) return;  // the queue went with the connection
                      self->queue_.pop_front();
                      if (!self->queue_.empty()) self->Write();
                    });
  }

  void Fail(const char* stage, const beast::error_code& error) {
    if (closed_) return;  // ended by the client's close: nothing failed
    closed_ = true;
    queue_.clear();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    shared_->Failed(url_, std::string(stage) + ": " + error.message());
  }

  void Closed(const beast::error_code& error) {
    if (closed_) return;
    closed_ = true;
    open_ = false;
    queue_.clear();
    std::string why = error == websocket::error::closed
                          ? "closed by the server (code " + std::to_string(ws_.reason().code) + ")"
                          : error.message();
    shared_->SetError("connection closed: " + why);
    shared_->logger.With("level", "warning").With("msg", "websocket connection closed").With("url", url_);
    shared_->logger.With("error", why).Emit(kLevelWarning);
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    StopPings();
    if (shared_->on_close) shared_->on_close(this->shared_from_this());
    if (shared_->ended) shared_->ended();
  }

  void End() override {
    if (closed_) return;
    closed_ = true;
    open_ = false;
    resolver_.cancel();
    // Also cancels every pending operation; their handlers find the connection closed.
    beast::get_lowest_layer(ws_).close();
    StopPings();
  }

  // Whether the connection is over; at the first step after the client's
  // close, ends it, so no step of a connection under way sends anything.
  bool Ended() {
    if (!closed_ && shared_->closed.load()) End();
    return closed_;
  }

  // The ping timer would keep the loop busy for up to half the idle limit.
  void StopPings() {
    ws_.set_option(websocket::stream_base::timeout{.handshake_timeout = websocket::stream_base::none(),
                                                   .idle_timeout = websocket::stream_base::none(),
                                                   .keep_alive_pings = false});
  }

  asio::io_context& loop_;
  std::shared_ptr<Shared> shared_;
  const std::string url_;  // the address dialled
  const core::WebsocketUrl parts_;
  const std::chrono::milliseconds idle_limit_;
  asio::ssl::context tls_;
  tcp::resolver resolver_;
  Ws ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;  // loop thread only, as are the flags
  bool open_ = false;
  bool closed_ = false;
};

// The session of an address that could not be dialled: it sends nothing.
class DeadSession final : public ClientSession {
 public:
  void Send(const std::string&) override {}
  void End() override {}
};

class Client final : public WebsocketClient, public std::enable_shared_from_this<Client> {
 public:
  Client(asio::io_context& loop, const jotlog::Logger& logger)
      : loop_(loop), shared_(std::make_shared<Shared>(logger)), timer_(loop) {}

  std::shared_ptr<WebsocketClient> AddHeader(const std::string& name, const std::string& value) override {
    shared_->headers.emplace_back(name, value);
    return shared_from_this();
  }
  std::shared_ptr<WebsocketClient> OnOpen(SessionCallback callback) override {
    shared_->on_open = std::move(callback);
    return shared_from_this();
  }
  std::shared_ptr<WebsocketClient> Slot2(SessionCallback callback) override {
    shared_->on_close = std::move(callback);
    return shared_from_this();
  }
  std::shared_ptr<WebsocketClient> OnMessage(MessageCallback callback) override {
    shared_->on_message = std::move(callback);
    return shared_from_this();
  }
  std::shared_ptr<WebsocketClient> ReconnectAfter(std::chrono::milliseconds pause) override {
    reconnect_pause_ = pause;
    return shared_from_this();
  }

  std::shared_ptr<WebsocketSession> GetSession() override {
    std::lock_guard<std::mutex> lock(session_mutex_);
    return session_;
  }

  std::shared_ptr<WebsocketClient> Connect(const std::string& url) override {
    url_ = url;
    shared_->ended = [client = weak_from_this()] {
      if (const auto self = client.lock()) self->Redial();
    };
    Dial();
    return shared_from_this();
  }

  std::string LastError() const override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->last_error;
  }

  void Close() override {
    shared_->closed.store(true);
    // The timer and the connection belong to the loop's thread. A loop
    // stopped for good drops this, and its connection's socket with it.
    asio::post(loop_, [client = weak_from_this()] {
      const auto self = client.lock();
      if (!self) return;
      self->timer_.cancel();
      std::shared_ptr<ClientSession> session;
      {
        std::lock_guard<std::mutex> lock(self->session_mutex_);
        session = self->session_;
      }
      if (session) session->End();
    });
  }

 private:
  void Dial() {
    if (shared_->closed.load()) return;
    shared_->SetError("");
    std::string failure;
    std::string dialled = url_;
    try {
      core::WebsocketTarget target = core::RouteWebsocket(url_);
      dialled = target.url;
      server_ = std::move(target.server);
      test_pause_ = target.reconnect_pause;
      const std::chrono::milliseconds idle_limit = target.idle_limit.value_or(kIdleLimit);
      if (const std::optional<core::WebsocketUrl> parts = core::ParseWebsocketUrl(dialled)) {
        if (parts->tls) {
          Start(std::make_shared<Connection<true>>(loop_, shared_, dialled, *parts, target.ca_file, idle_limit));
        } else {
          Start(std::make_shared<Connection<false>>(loop_, shared_, dialled, *parts, target.ca_file, idle_limit));
        }
        return;
      }
      failure = "address: not a ws:// or wss:// address";
    } catch (const std::exception& e) {
      failure = std::string("address: ") + e.what();
    }
    SetSession(std::make_shared<DeadSession>());
    // Told on the loop, like every other failure.
    asio::post(loop_, [shared = shared_, dialled, failure] { shared->Failed(dialled, failure); });
  }

  template <class C>
  void Start(const std::shared_ptr<C>& connection) {
    SetSession(connection);
    connection->Start();
  }

  void SetSession(std::shared_ptr<ClientSession> session) {
    std::lock_guard<std::mutex> lock(session_mutex_);
    session_ = std::move(session);
  }

  // On the loop, after a connection ended or an attempt failed.
  void Redial() {
    if (!reconnect_pause_ || !shared_->opened_once || shared_->closed.load()) return;
    const std::chrono::milliseconds pause = test_pause_.value_or(*reconnect_pause_);
    shared_->logger.With("level", "warning").With("msg", "websocket reconnecting").With("url", url_);
    shared_->logger.With("pause_ms", static_cast<std::int64_t>(pause.count())).Emit(kLevelWarning);
    timer_.expires_after(pause);
    timer_.async_wait([client = weak_from_this()](const boost::system::error_code& error) {
      if (error) return;
      if (const auto self = client.lock()) self->Dial();
    });
  }

  asio::io_context& loop_;
  std::shared_ptr<Shared> shared_;
  std::string url_;  // as given to Connect, routed afresh at every dial
  std::shared_ptr<void> server_;  // the local server a routed connection reaches
  std::optional<std::chrono::milliseconds> reconnect_pause_;
  std::optional<std::chrono::milliseconds> test_pause_;  // a test route's pause, in place of the one asked
  asio::steady_timer timer_;
  // Replaced on the loop's thread by a reconnection, read by the caller's.
  std::mutex session_mutex_;
  std::shared_ptr<ClientSession> session_;
};

}  // namespace

std::shared_ptr<WebsocketClient> WebsocketClient::Create(asio::io_context& loop, const jotlog::Logger& logger) {
  return std::make_shared<Client>(loop, logger);
}

}  // namespace kplib
