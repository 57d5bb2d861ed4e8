/*
 * Wraps the core's websocket server and turns its callbacks into state a test can read. The
 * handlers record handshakes and texts and count open connections under one mutex, then signal a
 * condition variable. The Wait methods sleep on it until a count is reached or the limit passes.
 * Push, Drop and StopAnswering go straight to the server without taking that mutex.
 */
#include "support/testing/websocket_test_server.h"

#include <optional>

namespace DaRar2::testing {

WebsocketTestServer::WebsocketTestServer(const TlsIdentity* identity, bool refuse) : tls_(identity != nullptr) {
  kplib::core::WebsocketServer::Handlers handlers;
  handlers.accept = [this, refuse](const kplib::core::WebsocketServer::HeaderLookup& header) {
    std::lock_guard lock(mutex_);
    // Recorded before the verdict, so refused handshakes also appear in handshakes(), though they
    // do not count as open.
    handshakes_.push_back({header("Authorization"), header("Agent")});
    if (!refuse) ++open_;
    changed_.notify_all();
    return !refuse;
  };
  handlers.message = [this](std::uint64_t, const std::string& text) {
    std::lock_guard lock(mutex_);
    texts_.push_back(text);
    changed_.notify_all();
  };
  handlers.closed = [this](std::uint64_t) {
    std::lock_guard lock(mutex_);
    --open_;
    changed_.notify_all();
  };
  std::optional<kplib::core::WebsocketServer::TlsIdentity> tls;
  if (identity != nullptr) tls = kplib::core::WebsocketServer::TlsIdentity{identity->certificate, identity->key};
  server_ = std::make_unique<kplib::core::WebsocketServer>(std::move(handlers), tls);
}

WebsocketTestServer::~WebsocketTestServer() { server_.reset(); }

std::string WebsocketTestServer::url(const std::string& host) const {
  return std::string(tls_ ? "wss://" : "ws://") + host + ":" + std::to_string(server_->port()) + "/status";
}

void WebsocketTestServer::Push(const std::string& text, bool binary) { server_->SendAll(text, binary); }

void WebsocketTestServer::Drop() { server_->DropAll(); }

void WebsocketTestServer::StopAnswering() { server_->StopAnsweringAll(); }

std::vector<std::string> WebsocketTestServer::texts() const {
  std::lock_guard lock(mutex_);
  return texts_;
}

std::vector<WebsocketTestServer::Handshake> WebsocketTestServer::handshakes() const {
  std::lock_guard lock(mutex_);
  return handshakes_;
}

std::size_t WebsocketTestServer::open_connections() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool WebsocketTestServer::WaitForTexts(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before sleeping, so texts that came earlier count. The number is a
  // total since construction: to wait for a second text, pass 2.
  return changed_.wait_for(lock, limit, [&] { return texts_.size() >= count; });
}

bool WebsocketTestServer::WaitForConnections(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // This compares the connections open now, not a total, so one that has already closed no longer
  // counts.
  return changed_.wait_for(lock, limit, [&] { return open_ >= count; });
}

}  // namespace DaRar2::testing
