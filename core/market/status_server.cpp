/*
 * Pushes trading statuses to websocket clients, with a Peer for each connection that has sent a
 * readable request. Received updates the Peer and calls Flush at once, while the server's tick
 * calls Flush for the known peers again, because a phase changes with the clock and not with a
 * message. Flush works out the statuses, sends those that differ from the last ones sent and uses
 * up the pending peek, so a client must peek again for the next change.
 */
#include "core/market/status_server.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/clock.h"
#include "core/market/trading_phase.h"
#include "core/orvane_id.h"
#include "support/json_depth.h"

namespace kplib::core {
namespace {

// How often the server looks whether a phase changed.
constexpr std::chrono::milliseconds kTickEvery{500};

bool Authorised(const WebsocketServer::HeaderLookup& header) {
  const std::string authorization = header("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  // The prefix test comes before substr, which would throw on a header shorter than "Bearer ".
  return header("Agent") == "darar2" && authorization.starts_with(kBearer) &&
         TokenIssued(authorization.substr(kBearer.size()));
}

std::string RtnData(const std::map<std::string, std::string>& statuses) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("aid");
  writer.String("rtn_data");
  writer.Key("data");
  writer.StartArray();
  writer.StartObject();
  writer.Key("trading_status");
  writer.StartObject();
  for (const auto& [symbol, status] : statuses) {
    writer.Key(symbol.c_str(), static_cast<rapidjson::SizeType>(symbol.size()));
    writer.StartObject();
    writer.Key("symbol");
    writer.String(symbol.c_str(), static_cast<rapidjson::SizeType>(symbol.size()));
    writer.Key("trade_status");
    writer.String(status.c_str(), static_cast<rapidjson::SizeType>(status.size()));
    writer.EndObject();
  }
  writer.EndObject();
  writer.EndObject();
  writer.EndArray();
  writer.EndObject();
  return buffer.GetString();
}

}  // namespace

// The catalogue is built once, for the clock's time at construction. It and peers_ are declared
// before server_, so they exist before a callback can use them.
StatusServer::StatusServer()
    : catalogue_(NowAsEpochNano()),
      server_({.accept = Authorised,
               .message = [this](std::uint64_t connection, const std::string& text) { Received(connection, text); },
               .closed = [this](std::uint64_t connection) { peers_.erase(connection); },
               .tick =
                   [this] {
                     for (auto& [connection, peer] : peers_) Flush(connection, peer, false);
                   },
               .tick_every = kTickEvery}) {}

std::string StatusServer::StatusOf(const std::string& symbol, std::int64_t time) const {
  return TradingStatusOf(catalogue_, symbol, time);
}

void StatusServer::Received(std::uint64_t connection, const std::string& text) {
  // RapidJSON's default parser recurses for each nesting level, so the depth is checked before
  // parsing; otherwise a deeply nested text could exhaust the stack.
  if (!ferncodec::JsonDepthWithin(text)) return;
  rapidjson::Document document;
  document.Parse(text.c_str(), text.size());
  // A text that fails to parse leaves the document null, so this check drops it as well.
  if (!document.IsObject()) return;
  const auto aid = document.FindMember("aid");
  if (aid == document.MemberEnd() || !aid->value.IsString()) return;
  Peer& peer = peers_[connection];
  const std::string what = aid->value.GetString();
  if (what == "peek_message") {
    peer.may_send = true;
    Flush(connection, peer, false);
  } else if (what == "subscribe_trading_status") {
    const auto list = document.FindMember("ins_list");
    if (list == document.MemberEnd() || !list->value.IsString()) return;
    peer.symbols.clear();
    const std::string symbols = list->value.GetString();
    // Empty items are skipped: "A,,B" inserts A, finds nothing between the commas, inserts B, then
    // begin becomes 5, past the size of 4, and the loop ends.
    for (std::size_t begin = 0; begin <= symbols.size();) {
      const std::size_t comma = std::min(symbols.find(',', begin), symbols.size());
      if (comma > begin) peer.symbols.insert(symbols.substr(begin, comma - begin));
      begin = comma + 1;
    }
    // Passing true answers without a peek and includes statuses already sent, so a repeated
    // subscription gets a full answer.
    Flush(connection, peer, true);
  }
}

void StatusServer::Flush(std::uint64_t connection, Peer& peer, bool everything) {
  if (!everything && !peer.may_send) return;
  const std::int64_t now = NowAsEpochNano();
  std::map<std::string, std::string> changed;
  for (const std::string& symbol : peer.symbols) {
    std::string status = StatusOf(symbol, now);
    if (status.empty()) continue;
    auto& sent = peer.sent[symbol];
    if (everything || sent != status) changed[symbol] = status;
    sent = std::move(status);
  }
  // Returning here leaves may_send set, so the peek stays pending until a later tick finds a
  // change.
  if (changed.empty()) return;
  peer.may_send = false;
  server_.Send(connection, RtnData(changed));
}

}  // namespace kplib::core
