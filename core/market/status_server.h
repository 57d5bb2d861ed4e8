#pragma once

// The offline stand-in for the maker's trading-status service: a websocket
// server on loopback ("ws://127.0.0.1:<port>/status") that tells, for each
// subscribed instrument of the local market's catalogue, its trading phase by
// the core clock (mocked or not) and the instrument's trading periods, the
// same periods that its quote shows in `trading_time`:
//   "AUCTIONORDERING" in the five minutes before a trading day's first period,
//   "CONTINOUS" inside a period,
//   "NOTRADING" at any other time, breaks, nights without a session and
//   weekends included.
// The local market's live ticks, and the local broker, run at every hour all
// the same: the status is the exchange's timetable, not the simulator's.
//
// It takes an upgrade only with "Authorization: Bearer <token>" for a token
// the offline identity client issued in this process and "Agent: darar2"
// (401 otherwise). Protocol, one JSON text each way:
//   {"aid":"subscribe_trading_status","ins_list":"A,B"}  answered at once with
//       the status of every listed instrument it knows (unknown ones are
//       skipped); the list replaces the connection's earlier one;
//   {"aid":"peek_message"}  lets the server send the next change, as soon as
//       there is one;
//   sent: {"aid":"rtn_data","data":[{"trading_status":{"A":{"symbol":"A",
//       "trade_status":"CONTINOUS"}}}]}.

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "core/market/catalogue.h"
#include "core/net/websocket_server.h"

namespace kplib::core {

class StatusServer {
 public:
  // Starts serving; throws what WebsocketServer throws.
  StatusServer();

  std::uint16_t port() const { return server_.port(); }

  // The status text of a catalogue instrument at `time`; "" for a symbol the
  // catalogue lacks.
  std::string StatusOf(const std::string& symbol, std::int64_t time) const;

 private:
  struct Peer {
    std::set<std::string> symbols;
    std::map<std::string, std::string> sent;  // the last status sent per symbol
    bool may_send = false;                    // a peek is waiting for an answer
  };

  void Received(std::uint64_t connection, const std::string& text);
  // Sends the statuses of `peer` that changed since they were last sent.
  void Flush(std::uint64_t connection, Peer& peer, bool everything);

  const Catalogue catalogue_;
  std::map<std::uint64_t, Peer> peers_;  // server thread only
  WebsocketServer server_;               // last: its thread stops before the rest goes
};

}  // namespace kplib::core
