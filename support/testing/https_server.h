#pragma once

// An HTTPS server on a loopback port for tests of HTTPS clients: it answers
// GET requests from a table of responses, one connection at a time, on a
// thread of its own, and keeps the requests it saw.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/testing/test_ca.h"

namespace DaRar2::testing {

class HttpsServer {
 public:
  struct Response {
    Response() = default;
    Response(int status, std::string body, std::string content_type = "application/json", std::string location = "")
        : status(status), body(std::move(body)), content_type(std::move(content_type)), location(std::move(location)) {}

    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::string location;  // sent as "Location" when not empty
  };
  struct Request {
    std::string target;
    std::string user_agent;
  };

  // Starts serving with `identity` on 127.0.0.1 and a free port. A target
  // without a response gets a 404 with an HTML body.
  explicit HttpsServer(const TlsIdentity& identity);
  // Stops and joins the thread.
  ~HttpsServer();

  void Serve(const std::string& target, Response response);
  // "https://127.0.0.1:<port>/"
  std::string url() const;
  std::vector<Request> requests() const;

 private:
  void Run();
  void Handle(boost::asio::ip::tcp::socket& socket);

  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  mutable std::mutex mutex_;
  std::map<std::string, Response> responses_;
  std::vector<Request> requests_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A loopback port that takes connections into its backlog and never answers.
class SilentServer {
 public:
  SilentServer();
  std::string url() const;

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace DaRar2::testing
