#pragma once

// TradingStatusWorker follows the trading-status feed: a websocket service
// that tells, per instrument symbol, whether its exchange is in the call
// auction, in continuous trading or not trading. It keeps one shared
// TradingStatus record per subscribed symbol, changed in place, so a record
// handed out once stays current.
//
// Threads: the connection runs on the worker's own input/output thread, which
// only appends received texts to a lock-free queue of 10,000 texts and
// answers each with a peek; everything else (connecting, subscribing,
// applying the queue, the records) runs on the Python thread, whose wait for
// the connection sleeps with the interpreter lock let go.
//
// A text that is not valid is ignored like one that does not parse. The
// client fails a connection on a message, text or binary, that is not UTF-8
// or is over its read limit, as the protocol requires of a text, and ends one
// whose server stays silent past its idle limit (pings unanswered, or a
// close); a connection that ends, for that or any other cause, is opened
// again after kReconnectPause (the client logs it at warning level) and sent
// the list of every symbol, which the server answers with their current
// statuses. Meanwhile the records keep theirs. Close ends that for good.
//
// A full queue drops the text (the network thread never waits) and marks the
// loss; the next RunOnce, once it has applied what was queued, subscribes
// every symbol again, and the server answers a subscription with the current
// status of each, so no record stays behind a status the server sent later.
//
// In a backtest the wall clock says nothing about the replayed market: the
// worker then connects nowhere and reads each status from the replay, at
// the replay's time, in every RunOnce, so the statuses move with its steps.

#include <boost/asio/io_context.hpp>
#include <boost/lockfree/spsc_queue.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/backtest_service.h"
#include "core/websocket_client.h"
#include "core/zv_api.h"
#include "support/jotlog.h"

// The trading phase of one symbol: `trade_status` is "" until the first
// status arrives, then "AUCTIONORDERING", "CONTINOUS" or "NOTRADING".
struct TradingStatus {
  std::string symbol;
  std::string trade_status;
};

// The trading-status service; it carries the bearer token, so only over TLS.
inline constexpr const char* kTradingStatusServer = "wss://status.orvane.example/status";

class TradingStatusWorker : public std::enable_shared_from_this<TradingStatusWorker> {
 public:
  static constexpr std::size_t kQueueCapacity = 10000;
  // How long ConnectServer waits for the connection to open.
  static constexpr std::chrono::seconds kConnectLimit{10};
  // The pause between the end of an open connection, or a failed new
  // attempt, and the next attempt.
  static constexpr std::chrono::seconds kReconnectPause{2};

  // Keeps `api` (to read the record store), a copy of `logger` (the client
  // logs through it; the worker writes no log line itself) and the token. No
  // connection, no thread yet. `replay`, when given, is the backtest the
  // statuses follow instead. Make it with std::make_shared.
  TradingStatusWorker(std::shared_ptr<kplib::ZvApi> api, const jotlog::Logger& logger, std::string access_token,
                      std::chrono::milliseconds connect_limit = kConnectLimit,
                      std::shared_ptr<kplib::md::BackTestService> replay = nullptr);
  // Stops the event loop and joins the thread, if one was started.
  ~TradingStatusWorker();
  TradingStatusWorker(const TradingStatusWorker&) = delete;
  TradingStatusWorker& operator=(const TradingStatusWorker&) = delete;

  // Opens the connection to kTradingStatusServer once, with the bearer token
  // and the agent as headers, and waits until it is open; at once when it
  // already is. The wait sleeps with the interpreter lock let go and runs
  // Python's signal handlers every kSignalCheckMs. On a failure, or when it
  // is not open within the limit, throws std::runtime_error saying why;
  // a handler's exception (KeyboardInterrupt) propagates as
  // pybind11::error_already_set. Either way the thread is stopped and the
  // client dropped first: a later call tries again afresh. Following a
  // replay, returns at once.
  std::shared_ptr<TradingStatusWorker> ConnectServer();

  // Ends the feed for good, as the engine's close does: the connection and
  // any reconnection pending end, nothing more is sent to the server, and the
  // thread is joined. The records keep their statuses. Safe to call again.
  void Close();

  // Subscribes `symbol` (any text): a new symbol gets its record, and the
  // list of every symbol so far is sent (following a replay, nothing is
  // sent); a known one changes nothing. Throws std::runtime_error before a
  // successful ConnectServer.
  void SubInstruments(const std::string& symbol);

  // Applies every queued text in arrival order; after a lost text, then
  // subscribes every symbol again. Following a replay, sets every record to
  // the replay's status of its symbol (a symbol the replay does not know
  // keeps its record).
  void RunOnce();

  // Applies one received text: the "trading_status" objects of the "data"
  // array; whatever does not have that shape is skipped.
  void ProcessMsg(const std::string& text);

  // Applies one status to the symbol's record, when it has one:
  // "AUCTIONORDERING" and "CONTINOUS" as they are; "BEFORETRADING" as
  // "AUCTIONORDERING" when the store's instrument of the symbol has a
  // previous snapshot, else "NOTRADING"; any other text "NOTRADING".
  void UpdateStatus(const std::string& symbol, const std::string& status);

  // The records by symbol, in byte order; it only grows.
  const std::map<std::string, std::shared_ptr<TradingStatus>>& statuses() const { return statuses_; }

  bool connected() const { return connected_.load(); }

  // The subscription text for `symbols` (joined by ","), with every symbol
  // written by the JSON writer.
  static std::string SubscriptionText(const std::map<std::string, std::shared_ptr<TradingStatus>>& symbols);
  static constexpr const char* kPeekMessage = R"({"aid":"peek_message"})";

 private:
  // The open callback, on the input/output thread: sets the connected flag
  // and sends the latest subscription, if any.
  void Opened(const std::shared_ptr<kplib::WebsocketSession>& session);
  // The receive callback, on the input/output thread.
  void Receive(const std::shared_ptr<kplib::WebsocketSession>& session, const std::string& text);
  void Subscribe();
  // Sleeps until the connection is open; the failure, or "" once it is open.
  std::string WaitForOpen();
  // Stops the loop, joins the thread, drops the client and starts a new loop.
  void Disconnect();
  void FollowReplay();

  std::shared_ptr<kplib::ZvApi> api_;
  std::atomic<bool> connected_{false};
  std::mutex open_mutex_;  // with open_changed_: wakes the wait for the connection
  std::condition_variable open_changed_;
  jotlog::Logger logger_;
  std::string access_token_;
  std::thread io_thread_;
  boost::lockfree::spsc_queue<std::string> queue_{kQueueCapacity};
  std::atomic<bool> lost_{false};  // a text found the queue full since the last RunOnce
  std::unique_ptr<boost::asio::io_context> io_ = std::make_unique<boost::asio::io_context>();
  std::shared_ptr<kplib::WebsocketClient> client_;
  std::mutex subscription_mutex_;
  std::string subscription_;  // the latest subscription text sent, for a reopened connection
  std::map<std::string, std::shared_ptr<TradingStatus>> statuses_;
  std::chrono::milliseconds connect_limit_;
  std::shared_ptr<kplib::md::BackTestService> replay_;
  // The replay time the records were last set at; kUnread: set them at the next RunOnce.
  static constexpr std::int64_t kUnread = std::numeric_limits<std::int64_t>::min();
  std::int64_t replay_read_ = kUnread;
};
