/*
 * Answers HTTPS requests with blocking socket calls on one background thread, finishing one
 * connection before it accepts the next. The constructor loads the identity and then starts the
 * thread, which loops in Run and passes accepted sockets to Handle. Handle records the request and
 * looks up its answer in the table that Serve fills; both sit under one mutex because the test's
 * thread uses them too. A test therefore registers a response before its client asks for it.
 */
#include "support/testing/https_server.h"

#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include <sstream>

namespace DaRar2::testing {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Port 0 lets the system pick a free port, so url() has to read the real one back from the
// acceptor.
const tcp::endpoint kLoopback(asio::ip::make_address("127.0.0.1"), 0);

std::string Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

// The key starts with the line break before the header, so text inside another value does not
// match. The name is compared case-sensitively, and a missing header gives an empty string.
std::string HeaderValue(const std::string& head, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  const std::size_t at = head.find(key);
  if (at == std::string::npos) return {};
  const std::size_t begin = at + key.size();
  return head.substr(begin, head.find("\r\n", begin) - begin);
}

}  // namespace

HttpsServer::HttpsServer(const TlsIdentity& identity)
    : tls_(asio::ssl::context::tls_server), acceptor_(io_, kLoopback) {
  tls_.use_certificate_chain(asio::buffer(identity.certificate));
  tls_.use_private_key(asio::buffer(identity.key), asio::ssl::context::pem);
  thread_ = std::thread([this] { Run(); });
}

HttpsServer::~HttpsServer() {
  // Set before the connection below: Run reads the flag when accept returns, and would otherwise
  // wait for a handshake the waker never starts, leaving join stuck.
  stopping_ = true;
  // Wakes the blocking accept; the thread then sees it is stopping.
  tcp::socket waker(io_);
  boost::system::error_code ignored;
  waker.connect(acceptor_.local_endpoint(), ignored);
  thread_.join();
}

void HttpsServer::Serve(const std::string& target, Response response) {
  std::lock_guard lock(mutex_);
  responses_[target] = std::move(response);
}

std::string HttpsServer::url() const {
  return "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/";
}

std::vector<HttpsServer::Request> HttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HttpsServer::Run() {
  while (true) {
    tcp::socket socket(io_);
    boost::system::error_code error;
    acceptor_.accept(socket, error);
    if (stopping_) return;
    if (!error) Handle(socket);
  }
}

void HttpsServer::Handle(tcp::socket& socket) {
  asio::ssl::stream<tcp::socket&> stream(socket, tls_);
  boost::system::error_code error;
  stream.handshake(asio::ssl::stream_base::server, error);
  if (error) return;  // a client that refused our certificate
  std::string head;
  const std::size_t n = asio::read_until(stream, asio::dynamic_buffer(head), "\r\n\r\n", error);
  if (error) return;
  // read_until may read past the blank line; n ends just after it, so any surplus is cut off.
  head.resize(n);

  Request request;
  std::string method;
  std::istringstream(head) >> method >> request.target;
  request.user_agent = HeaderValue(head, "User-Agent");
  Response response{404, "<html><body><h1>404 Not Found</h1></body></html>", "text/html", ""};
  {
    std::lock_guard lock(mutex_);
    // Recorded before the answer is written, so a client that has its response finds the request
    // in requests().
    requests_.push_back(request);
    const auto found = responses_.find(request.target);
    if (found != responses_.end()) response = found->second;
  }

  std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) +
                     "\r\nContent-Type: " + response.content_type +
                     "\r\nContent-Length: " + std::to_string(response.body.size()) + "\r\n";
  if (!response.location.empty()) text += "Location: " + response.location + "\r\n";
  text += "Connection: close\r\n\r\n" + response.body;
  asio::write(stream, asio::buffer(text), error);
  SSL_shutdown(stream.native_handle());  // send close_notify without waiting for the client's
}

SilentServer::SilentServer() : acceptor_(io_, kLoopback) {}

std::string SilentServer::url() const {
  return "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/";
}

}  // namespace DaRar2::testing
