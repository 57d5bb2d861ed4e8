#pragma once

// The market-making strategy: while it runs it keeps a bid and an ask (and a
// second pair when quote_volume_2 and quote_spread_2 are set) around the book
// of one instrument for one account, as limit orders handed to the core. Its
// owner writes the settings below at any time and steps it once per core
// step (RunOnce), on that thread; it reads them at its next step.
//
// At each step, after following its orders (fills seen, refusals noted):
// - Stopped: it cancels each of its quotes still alive, also one handed
//   before the stop that the core accepts later.
// - Paused: it cancels its quotes and says why in the status message, for
//   the first of these that holds: no quote_spread or quote_volume set; no
//   time range, or the time of day (UTC+8) outside them (an entry map from
//   hhmmss to true for a start, false for an end; hours past 24 are the
//   night after midnight); the pause after a fill (pause_seconds_when_trade;
//   one too long for the clock lasts for good); a one-sided book; a market
//   spread above spread_limit ticks; a bid or ask closer than price_limit
//   ticks to the limit prices; a net position above net_position_limit lots;
//   the day's closing loss in the instrument above close_profit_limit; a
//   quote the broker refused (for kRefusalPauseNs). Before all of these,
//   the quoted contract's end: "暂停: 做市合约 <symbol> 将于 <expiry> 到期,
//   不能做市, 持仓 <symbol> <lots> 手" (and ", <hedge symbol> <lots> 手" with
//   run_hedge in another instrument: the net lots held in each leg) from the
//   same step as the hedge's below, so no quote is alive at the quoted
//   contract's last step and none is sent into it after; "已于" once it has
//   expired. Then, with run_hedge: a hedge instrument that has expired (its
//   position goes at that day's settlement, and a fill could no longer be
//   hedged), as "暂停: 对冲合约 <symbol> 已于 <expiry> 到期, 不能对冲"; and from the
//   last step whose fills can still be hedged before the expiry (the hedge
//   instrument's quote after the quoted contract's next one,
//   ZvApi::NextQuoteStep, lies at or past it) as
//   "暂停: 对冲合约 <symbol> 将于 <expiry> 到期, 不能对冲", so no quote is
//   alive at the hedge's last step.
// - Otherwise its message is kRunningMessage and each pair is quoted
//   `spread` ticks wide around the middle of the book, never through it; a
//   side whose best volume is below bid_min_volume (ask_min_volume) backs off
//   one tick. A quote whose price is no longer right is cancelled and placed
//   again at the next step. A buy quote closes short lots when enough are
//   free, else opens; the same for a sell quote and long lots.
// - With run_hedge, each trade of a quote is hedged at once by an opposite
//   limit order of its lots in HedgeSymbol(...) at the trade's price moved
//   hedge_order_max_price_adjust ticks toward an easier fill, kept within
//   the hedge instrument's limit prices. Hedges are never cancelled by the
//   strategy: neither a pause nor a stop takes them back. Each hedge closes
//   the lots that are free (what its own orders not yet executed will
//   freeze counted as taken) and opens the rest. Hedge volume that ends
//   unfilled (cancelled at a day's end, or by hand) is sent again, net per
//   instrument, at the hedge instrument's next quote (one later than the
//   quote shown when the strategy saw it end), at that quote's opposite best
//   moved as above, while the strategy runs. No hedge is sent once the hedge
//   instrument's next quote lies at or past the settlement at the quoted
//   contract's expiry, which closes the quoted leg (whatever else the script
//   subscribes): it could only open a position of its own, so its lots stay
//   owed and are never sent. A hedge the broker
//   refuses, or volume owed in an instrument the broker no longer trades
//   (HedgeRefusal), pauses quoting for good, with the refusal in the status
//   message ("暂停: 对冲单被拒绝: " and the refusal); nothing is sent again
//   then. Each hedge or contract-end pause, once lots are exposed, ends with
//   ", 未对冲 <lots> 手": hedge volume owed that could not be sent or filled,
//   or resting (or on its way) in a contract with no market step left before
//   its expiry; once the settlement has closed the quoted leg, the lots the
//   hedge leg holds and its working hedges will add instead (what was owed
//   against the closed leg is no longer owed); and once it has closed the
//   hedge leg, the two legs' net instead of what was owed in it. A hedge larger than the hedge instrument's volume limit per order
//   goes as several orders within it, at most kMaxOrdersInFlight of them
//   working in one instrument; the rest is owed until they end.
// Quote and hedge prices lie on the instrument's price tick.
// Offline there is no exchange quote command: use_quote_command changes
// nothing. min_position_volume and move_speed_limit are kept for the owner
// and not used by this strategy.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/extension/order_desk.h"
#include "core/zv_api.h"
#include "kplib/content_node.h"
#include "kplib/md_records.h"

namespace kplib::extension {

class MarketMakerStrategy {
 public:
  static constexpr const char* kRunningMessage = "运行中: 做市运行中";
  // A refused quote would be refused again at once: quoting waits this long.
  static constexpr std::int64_t kRefusalPauseNs = 5'000'000'000;

  static std::shared_ptr<MarketMakerStrategy> Create(std::shared_ptr<ZvApi> api);
  // Use Create.
  explicit MarketMakerStrategy(std::shared_ptr<ZvApi> api);

  // One step, as the header says.
  void RunOnce();

  // Binds the strategy to an account and starts it (running, not yet
  // quoting until its next step). `quote` must be set first.
  void Init(const std::string& account_key);

  // Stops quoting and hands over the cancellation of its alive quotes; the
  // status message tells the reason.
  void Stop(const std::string& reason);

  // Where hedges of `quoted_symbol` go for a hedge_instrument_id of
  // `hedge_instrument_id`: that symbol, a bare instrument id taken on the
  // quoted exchange, or the quoted symbol itself when empty.
  static std::string HedgeSymbol(const std::string& hedge_instrument_id, const std::string& quoted_symbol);

  // Why the local broker would refuse every hedge in `hedge` (a security, an
  // index or continuous symbol, an expired contract), as its refusal text;
  // empty for a contract it trades.
  static std::string HedgeRefusal(const md::Instrument& hedge);

  // Public members, in this order; the owner writes the settings.
  bool running = false;
  std::string status_msg = "未启动";
  std::int32_t quote_spread = 0;
  std::int32_t quote_volume = 0;
  std::int32_t quote_spread_2 = 0;
  std::int32_t quote_volume_2 = 0;
  std::int32_t min_position_volume = 0;
  std::int32_t bid_min_volume = 0;
  std::int32_t ask_min_volume = 0;
  bool use_quote_command = false;
  std::int32_t spread_limit = 100;
  std::int32_t price_limit = 1;
  std::map<std::int32_t, bool> time_ranges;
  std::int32_t net_position_limit = 100;
  double close_profit_limit = 10000.0;
  double move_speed_limit = 0.0;
  double pause_seconds_when_trade = 0.0;
  bool run_hedge = false;
  std::string hedge_instrument_id;
  std::int32_t hedge_order_max_price_adjust = 0;
  NodePtr<md::Instrument> quote;

 private:
  struct Slot {
    std::int32_t pair = 0;  // 0 or 1
    future::Direction direction = future::Direction::BUY;
    std::optional<WorkingOrder> order;
    std::set<std::string> trades_seen;  // store keys of the order's trades
  };

  // Fills seen since the last step are noted (and hedged); finished orders let go.
  void FollowOrders();
  // Why quoting pauses now; empty when it need not.
  std::string PauseReason(const md::Instrument& book) const;
  // Whether `contract` still trades at `time`.
  static bool TradesAt(const md::Instrument& contract, std::int64_t time);
  // "<symbol> 已于 <expiry> 到期" once `contract` has expired, "<symbol> 将于
  // <expiry> 到期" from the last step whose fills of quotes in `quoted`
  // could still be hedged or taken back in `contract` before then; empty
  // before, and for a contract without expiry.
  std::string ContractEnd(const md::Instrument& contract, const std::string& quoted) const;
  // Why quoting is over when the quoted contract `book` ends, with the lots
  // held in it and in the hedge instrument; empty otherwise.
  std::string QuotedExpiry(const md::Instrument& book) const;
  // Why hedging is over when run_hedge is on and the hedge instrument of
  // `book` has expired, or a fill could no longer be hedged before it does;
  // empty otherwise.
  std::string HedgeExpiry(const md::Instrument& book) const;
  // ", 未对冲 <lots> 手" with the lots exposed, as the header says; empty
  // when none are.
  std::string Unhedged() const;
  bool InTimeRanges(std::int64_t now) const;
  void Quote(const md::Instrument& book);
  // Notes the order's trades not seen yet, hedging each when run_hedge.
  void FollowTrades(Slot& slot, const future::Order& record);
  void Hedge(const WorkingOrder& order, std::int32_t lots, double price);
  // Places a hedge of `lots` in `symbol` at `price` moved as the header says,
  // as orders within the instrument's volume limit per order, closing what
  // is free and opening the rest, while fewer than kMaxOrdersInFlight of its
  // hedges work in `symbol`; what finds no room is owed.
  void PlaceHedge(const std::string& symbol, future::Direction direction, std::int64_t lots, double price);
  // The lots an order of `direction` may close in `symbol`: free in the
  // position record, less what its own orders not executed yet will freeze.
  ClosableLots Free(const std::string& symbol, future::Direction direction) const;
  // Whether the settlement at the quoted contract's expiry has closed the
  // quoted leg by `time`.
  bool QuotedLegGoneBy(std::int64_t time) const;
  // Notes `lots` of hedge volume owed in `symbol`, sent at its next quote.
  void Owe(const std::string& symbol, future::Direction direction, std::int64_t lots);
  // Hedges that ended are let go: a refusal noted, unfilled volume owed.
  void FollowHedges();
  // Sends what is owed in each instrument, unless the quoted leg settles
  // before that instrument's next quote.
  void SendOwedHedges();
  void CancelQuotes();

  std::shared_ptr<ZvApi> api_;
  std::optional<OrderDesk> desk_;
  std::vector<Slot> slots_;  // bid and ask of each pair
  std::int64_t pause_until_ = 0;  // ns; quoting waits after a fill
  std::string refusal_;           // of the last refused quote
  std::int64_t refusal_until_ = 0;  // ns
  std::vector<WorkingOrder> hedges_;  // working or not yet followed to their end
  // Hedge volume that ended unfilled, by hedge symbol: net lots (buy > 0) and
  // the datetime of the quote shown when it was seen, which it waits past.
  struct OwedHedge {
    std::int64_t lots = 0;
    std::int64_t shown = 0;
  };
  std::map<std::string, OwedHedge> owed_;
  std::string hedge_refusal_;  // of a refused hedge: quoting stays paused
};

}  // namespace kplib::extension
