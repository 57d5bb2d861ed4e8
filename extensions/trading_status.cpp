#include "extensions/trading_status.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "kplib/md_records.h"
#include "kplib/node_db.h"
#include "support/serializer.h"
#include "support/step_turn.h"

namespace {

// The received texts are read through the serializer framework, which owns
// the parsed document and admits NaN and Infinity literals.
class TradingStatusRtnDataSerializer : public ferncodec::Serializer<TradingStatusRtnDataSerializer> {
 public:
  using Serializer::Serializer;
};

std::string JsonString(const std::string& text) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
  return buffer.GetString();
}

}  // namespace

TradingStatusWorker::TradingStatusWorker(std::shared_ptr<kplib::ZvApi> api, const jotlog::Logger& logger,
                                         std::string access_token, std::chrono::milliseconds connect_limit,
                                         std::shared_ptr<kplib::md::BackTestService> replay)
    : api_(std::move(api)),
      logger_(logger),
      access_token_(std::move(access_token)),
      connect_limit_(connect_limit),
      replay_(std::move(replay)) {}

TradingStatusWorker::~TradingStatusWorker() {
  if (io_thread_.joinable()) {
    io_->stop();
    io_thread_.join();
  }
  // Records still held by Python stay valid; the client goes before its loop.
  statuses_.clear();
  client_.reset();
  io_.reset();
}

std::shared_ptr<TradingStatusWorker> TradingStatusWorker::ConnectServer() {
  if (replay_ || connected_.load()) return shared_from_this();
  client_ = kplib::WebsocketClient::Create(*io_, logger_);
  client_->AddHeader("Authorization", "Bearer " + access_token_);
  client_->AddHeader("Agent", "darar2");
  // The worker outlives its thread, which the destructor joins, so the
  // callbacks may hold it by its address.
  client_->OnOpen([this](const std::shared_ptr<kplib::WebsocketSession>& session) { Opened(session); });
  client_->Slot2([](const std::shared_ptr<kplib::WebsocketSession>&) {});
  client_->ReconnectAfter(kReconnectPause);
  client_->OnMessage([this](const std::shared_ptr<kplib::WebsocketSession>& session, const std::string& text) {
    Receive(session, text);
  });
  client_->Connect(kTradingStatusServer);
  io_thread_ = std::thread([io = io_.get()] {
    try {
      io->run();
    } catch (...) {
      // Ends the loop, which the waiting thread takes for a failure.
    }
  });

  std::string failure;
  try {
    failure = WaitForOpen();
  } catch (...) {
    Disconnect();
    throw;
  }
  if (failure.empty()) return shared_from_this();
  Disconnect();
  throw std::runtime_error("连接交易状态服务器失败 (" + std::string(kTradingStatusServer) + "): " + failure +
                           ", 请检查客户端及网络是否正常.");
}

std::string TradingStatusWorker::WaitForOpen() {
  // The open wakes the wait at once; a failure is only kept by the client,
  // so it is looked for at every signal check.
  const auto until = std::chrono::steady_clock::now() + connect_limit_;
  DaRar2::ReleasedInterpreterLock released;
  while (true) {
    {
      std::unique_lock<std::mutex> lock(open_mutex_);
      const auto wake = std::min(until, std::chrono::steady_clock::now() +
                                            std::chrono::milliseconds(DaRar2::kSignalCheckMs));
      if (open_changed_.wait_until(lock, wake, [this] { return connected_.load(); })) return "";
    }
    std::string failure = client_->LastError();
    if (!failure.empty()) return failure;
    if (io_->stopped()) {
      // Read again: the failure is kept just before the loop runs dry.
      failure = client_->LastError();
      return failure.empty() ? "the connection ended before it opened" : failure;
    }
    if (std::chrono::steady_clock::now() >= until) {
      return "not open within " + std::to_string(connect_limit_.count()) + " ms";
    }
    released.RunSignalHandlers();
  }
}

void TradingStatusWorker::Close() {
  if (replay_) return;
  // Closed before the loop stops, so that no reconnection can start in between.
  if (client_) client_->Close();
  Disconnect();
}

void TradingStatusWorker::Disconnect() {
  io_->stop();
  if (io_thread_.joinable()) io_thread_.join();
  // An open that came in at the bound belongs to the attempt given up.
  connected_.store(false);
  client_.reset();
  // Handlers of the old connection still wait in the old loop: a new loop
  // makes sure none of them runs in a later attempt.
  io_ = std::make_unique<boost::asio::io_context>();
}

void TradingStatusWorker::Opened(const std::shared_ptr<kplib::WebsocketSession>& session) {
  // A reopened connection knows no symbol yet; the server answers the list
  // with the current status of each. Sent before the waiting thread wakes,
  // whose first subscription then goes out once, by itself.
  std::string subscription;
  {
    std::lock_guard<std::mutex> lock(subscription_mutex_);
    subscription = subscription_;
  }
  if (!subscription.empty()) session->Send(subscription);
  {
    std::lock_guard<std::mutex> lock(open_mutex_);
    connected_.store(true);
  }
  open_changed_.notify_all();
}

void TradingStatusWorker::Receive(const std::shared_ptr<kplib::WebsocketSession>& session, const std::string& text) {
  if (!queue_.push(text)) lost_.store(true);
  session->Send(kPeekMessage);
}

void TradingStatusWorker::SubInstruments(const std::string& symbol) {
  if (!replay_ && (!connected_.load() || !client_)) {
    throw std::runtime_error("交易状态服务器尚未连接, 不能订阅 " + symbol);
  }
  if (statuses_.count(symbol) != 0) return;
  statuses_.emplace(symbol, std::make_shared<TradingStatus>(TradingStatus{symbol, ""}));
  if (replay_) {
    replay_read_ = kUnread;
    return;
  }
  Subscribe();
}

void TradingStatusWorker::Subscribe() {
  const std::string text = SubscriptionText(statuses_);
  {
    // Kept before it is sent: a connection that opens after this sends it too.
    std::lock_guard<std::mutex> lock(subscription_mutex_);
    subscription_ = text;
  }
  client_->GetSession()->Send(text);
}

std::string TradingStatusWorker::SubscriptionText(const std::map<std::string, std::shared_ptr<TradingStatus>>& symbols) {
  std::string list;
  for (const auto& entry : symbols) {
    if (!list.empty()) list += ',';
    list += entry.first;
  }
  return R"({"aid":"subscribe_trading_status", "ins_list":)" + JsonString(list) + "}";
}

void TradingStatusWorker::RunOnce() {
  if (replay_) return FollowReplay();
  // Read before the queue is emptied: a text lost later is found next time.
  const bool lost = lost_.exchange(false);
  std::string text;
  while (queue_.pop(text)) ProcessMsg(text);
  if (lost && client_ && !statuses_.empty()) Subscribe();
}

void TradingStatusWorker::FollowReplay() {
  // A status changes only with the replay's time, which most steps do not move.
  const std::int64_t now = replay_->Now();
  if (now == replay_read_) return;
  replay_read_ = now;
  for (const auto& [symbol, record] : statuses_) {
    std::string status = replay_->TradingStatus(symbol);
    if (!status.empty()) record->trade_status = std::move(status);
  }
}

void TradingStatusWorker::ProcessMsg(const std::string& text) {
  TradingStatusRtnDataSerializer reader(text);
  const rapidjson::Value& root = reader.document();
  if (!root.IsObject()) return;
  const auto data = root.FindMember("data");
  if (data == root.MemberEnd() || !data->value.IsArray()) return;
  for (const rapidjson::Value& element : data->value.GetArray()) {
    if (!element.IsObject()) continue;
    const auto statuses = element.FindMember("trading_status");
    if (statuses == element.MemberEnd() || !statuses->value.IsObject()) continue;
    for (const auto& member : statuses->value.GetObject()) {
      if (!member.value.IsObject()) continue;
      const auto status = member.value.FindMember("trade_status");
      if (status == member.value.MemberEnd() || !status->value.IsString()) continue;
      UpdateStatus(std::string(member.name.GetString(), member.name.GetStringLength()),
                   std::string(status->value.GetString(), status->value.GetStringLength()));
    }
  }
}

void TradingStatusWorker::UpdateStatus(const std::string& symbol, const std::string& status) {
  const auto it = statuses_.find(symbol);
  if (it == statuses_.end()) return;
  std::string stored = "NOTRADING";
  if (status == "AUCTIONORDERING" || status == "CONTINOUS") {
    stored = status;
  } else if (status == "BEFORETRADING") {
    const kplib::NodePtr<kplib::md::Instrument> node = api_->GetNodeDb()->Find<kplib::md::Instrument>(symbol);
    if (node && node->prev_snapshot) stored = "AUCTIONORDERING";
  }
  it->second->trade_status = std::move(stored);
}
