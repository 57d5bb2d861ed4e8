#pragma once

// The local futures broker of the offline core. It serves the local simulated
// account (ZvSim) and the maker's simulated service (ZvJx): logins, transfers,
// order entry and cancellation, settlement confirmation, margin-rate queries
// and the margin and commission settings. Orders rest and fill against the
// quotes the core hands it; positions and funds follow every fill and quote.
// Every record it writes goes through the core's context, at once.
//
// The core owns it and calls it on the core's thread only: Execute for each
// futures command of a step, OnQuote for each symbol whose quote changed.
// A securities simulator can sit beside it on the same context and quote
// source, taking the securities codes.
//
// How it trades:
// - Every account starts with 10,000,000 at its first login.
// - Fills use the book's level 1 only: an arriving order takes the opposite
//   best price (its limit or better); a resting order that a later quote
//   reaches trades at its own limit; the remainder of an order whose limit was
//   already through the market (the level's volume ran out) trades at the
//   opposite best of each quote it meets, so no fill is at a price no quote
//   showed. The volume shown there is what all orders may take from one
//   quote, in arrival order; the rest of an order waits.
// - Market orders (ANY) and IOC orders never rest: what does not trade at
//   once is cancelled. Volume condition ALL trades the whole volume or
//   nothing; MIN carries no minimum and counts as ANY.
// - Closing: on SHFE and INE, CLOSE takes history lots and CLOSETODAY today's;
//   elsewhere CLOSE takes history lots first, then today's, and CLOSETODAY is
//   refused; CLOSEYESTERDAY takes history lots everywhere. Closed lots of
//   today pay the close-today commission whatever the offset. Resting close
//   orders freeze their lots; closing needs no funds but an option's premium.
//   A close books the profit of the lots it takes, oldest first among lots
//   of one day (position_math.h): a history lot's against the last
//   settlement, a today's lot's against its open price.
// - An opening order needs volume x (margin + open commission) in available;
//   while it rests that much is frozen.
// - Options: a buyer pays the premium (price x volume x multiplier; a
//   working buy freezes it at its limit, a market buy at the upper limit)
//   and posts no margin; an option buy needs its premium in available, also
//   when it closes. A seller receives the premium and posts the margin of
//   OptionSellMarginPerLot (fees.h), at the option's and the underlying's
//   last prices. Funds carry them as funds.h says.
// - Refused before the order is known (no id, no record): account not logged
//   in, unknown instrument, volume <= 0, a price that is no number, a unit
//   outside 0 to 99, codes it does not serve. Refused after (the order is
//   FINISHED with last_msg = the message): securities (a securities account
//   trades them), an index or a continuous symbol, CLOSETODAY outside SHFE
//   and INE, a limit price off the price tick or outside the limit prices,
//   no funds, no position to close.
// - An order placed while its quote still shows a day already settled (a
//   day-only contract at night, a replay's first step, a live clock that
//   passed 18:00 before the market moved) is checked against the limits of
//   the trading day of the clock, as the day's first quote shows them, and
//   trades on no quote of the settled day: it meets the next one as an
//   arriving order.
// - Order and trade ids are running numbers per account, eight digits.
// - One notice per login, under the key "broker|" and a running number; a
//   failure to write the trading-unit file is told the same way.
// - A new trading day (18:00 at UTC+8, weekends to Monday) cancels every
//   order that is not GTC (in a replay, every one that met a quote), settles
//   positions at the price their quotes show as pre_settlement in the new
//   day, however late the clock reached it (today's lots become history),
//   and starts the funds from the closing balance. Each order that works on
//   into the new day is then checked again, in arrival order, as if placed
//   at its first quote in it, that day's limits included (a CLOSETODAY finds
//   no today's lots left): one refused is FINISHED with the refusal text,
//   and what it froze stays released.
// - Expiry: the first settlement at or after a contract's expire_datetime
//   (that of its last trading day) cancels every order still
//   working in it, whatever its time condition ("已撤单: 合约到期, ..."),
//   and closes every position in it at that settlement price (an option's:
//   its intrinsic value against its underlying's settlement): a trade of
//   each side (offset CLOSE, no commission, no order, timed 1 ns before
//   the day's end) with its close profit (an option's premium) booked and
//   its margin released, and a notice of each side naming the account,
//   before the day's funds are taken.
// - Trading units: orders and positions keep their unit; positions are kept
//   per unit. A unit has no money of its own: its funds record shows the
//   account's funds under the unit's key, kept current with them. With a
//   trading-unit file every unit 1 to 99 has one from the login on (so an
//   account's default unit shows funds before its first order); without a
//   file a unit's record is written once the unit has an order.
//   The trading-unit file mirrors units 1 to 99 as they stand; a login drops
//   the rows an earlier session left for that account, and DeleteTradingUnits
//   removes rows from the file only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/broker/broker_books.h"
#include "core/broker/matching.h"
#include "core/broker/trade_unit_store.h"
#include "core/core_context.h"
#include "core/trading_day.h"
#include "kplib/commands.h"
#include "kplib/md_records.h"

namespace kplib::core {

// The current instrument record of a symbol with its latest quote; null for a
// symbol the market does not know.
using QuoteSource = std::function<std::shared_ptr<const md::Instrument>(const std::string& symbol)>;

// The quote `symbol` shows at its first tick of the trading day holding
// `time`, reached by the market or not; null for an unknown symbol.
using DayQuoteSource =
    std::function<std::shared_ptr<const md::Instrument>(const std::string& symbol, std::int64_t time)>;

// Optional observers, for the core's account history.
struct BrokerListener {
  // At each fill, with the trade just written (the order and funds are
  // brought up to date after it).
  std::function<void(const future::Trade& trade)> on_trade;
  // When a trading day ends, before the roll: each account's funds (unit 0)
  // as the day closed, and that day as yyyymmdd.
  std::function<void(const future::Account& funds, std::int32_t trading_day)> on_day_closed;
};

class FuturesBroker {
 public:
  // `context` must outlive the broker. `trade_unit_db_path` names the
  // trading-unit database file; empty keeps no file. Throws
  // std::runtime_error when the file cannot be opened.
  FuturesBroker(CoreContext& context, QuoteSource quotes, const std::string& trade_unit_db_path);

  // True for the command codes Execute serves: 1, 3, 4, 6, 11, 13, 30, 31.
  static bool Serves(std::int32_t command_type);

  // Executes `command` and finishes it (status 2, error_code 0 or 1 with
  // error_msg) before returning; an insertion has its order_id and order
  // record by then, unless it was refused before the order was known. Returns
  // false, leaving the command untouched, for a code Serves refuses.
  bool Execute(UserCommand& command);

  // The quote of `symbol` changed: resting orders that it reaches fill, and
  // positions and funds holding the symbol are revalued.
  void OnQuote(const std::string& symbol);

  // The symbols whose quotes OnQuote acts on: those of resting orders and of
  // positions (also emptied ones), in symbol order. Costs the number of such
  // symbols, so the core need not hand the broker every quote of the market.
  std::vector<std::string> WatchedSymbols() const;

  // Settles every account when the context's clock has reached a new trading
  // day (Execute and OnQuote call it first): day orders are cancelled, today's
  // lots become history at the last price, funds start the day from the
  // balance. Nothing happens while the day stays the same.
  void SettleIfNewDay();

  // The trading-unit database (a store without a file when no path was
  // given); valid while the broker lives.
  TradeUnitDb& trade_unit_db() { return unit_store_; }

  void SetListener(BrokerListener listener) { listener_ = std::move(listener); }

  // Where a settlement reads the new day's fields: each position settles at
  // the price its quote shows as pre_settlement in the new day, and an order
  // carried into it is checked against that day's limits. Without it the
  // current quotes serve (a position settles at its last price where the
  // quote shows no pre_settlement).
  void SetDayQuotes(DayQuoteSource day_quotes) { day_quotes_ = std::move(day_quotes); }

  // For a replay: an order never trades on the quote it was placed on (the
  // script has seen it), only on later ones. It meets the next quote of its
  // symbol as an arriving order would (its limit or better; market and IOC
  // orders are cancelled after it), and later quotes as a resting order. An
  // order that met no quote before its day ended is carried into the next
  // day, whatever its time condition, to meet that day's first quote.
  void TradeOnLaterQuotesOnly() { later_quotes_only_ = true; }

 private:
  void Login(future::ReqLogin& command);
  void Transfer(future::TransferMoney& command);
  void ConfirmSettlement(future::ConfirmSettlementInfo& command);
  void QueryMarginRate(future::QueryMarginRate& command);
  void SetMarginRate(future::SetMarginRate& command);
  void SetCommissionRate(future::SetCommissionRate& command);
  void Insert(future::InsertOrder& command);
  void Cancel(future::CancelOrder& command);

  BookAccount* Find(const std::string& user_key);
  const future::Rate* RateOf(const BookAccount& account, const std::string& instrument_id) const;

  // Refusal of an order that already has an id: FINISHED with the message.
  void RefuseKnownOrder(future::InsertOrder& command, BookOrder& order, std::string message);
  // The position check of a close order: empty when the position allows it,
  // else the refusal; on success sets the order's frozen split.
  std::string ReserveClose(BookAccount& account, BookOrder& order);
  // Trades what the order can take now; returns the lots traded.
  std::int32_t Match(BookAccount& account, BookOrder& order, const std::shared_ptr<const md::Instrument>& quote,
                     bool arriving);
  void ApplyFill(BookAccount& account, BookOrder& order, const md::Instrument& quote, const Fill& fill);
  // Gives `trade` the account's next trade id, writes it and tells the
  // listener; returns its store key.
  std::string RecordTrade(BookAccount& account, future::Trade trade);
  // True when the instrument (null: unknown) trades no more at `time`.
  static bool ExpiredBy(const md::Instrument* instrument, std::int64_t time);
  // Closes the account's positions in contracts ExpiredBy `time` at their
  // last price, as the header says, with trades timed `trade_time`.
  void CloseExpired(BookAccount& account, std::int64_t time, std::int64_t trade_time);
  // The checks of an order being placed (or placed again), after its record
  // is made: empty when it may work, with its frozen money per lot set and
  // its close lots frozen; else the refusal text.
  std::string Admit(BookAccount& account, BookOrder& order, const md::Instrument& quote);
  // FINISHED with `message`; frozen lots go back to the position.
  void Retire(BookAccount& account, BookOrder& order, const char* message);
  // Takes a working order off the book, its frozen lots back to the
  // position, leaving its record as it is.
  void Withdraw(BookAccount& account, BookOrder& order);
  // Puts a withdrawn order back through Admit: it works on, or is FINISHED
  // with the refusal text and written.
  void Readmit(BookAccount& account, BookOrder& order);
  void Rest(BookAccount& account, BookOrder& order);
  // After an order's first meeting with the market: market and IOC orders
  // are cancelled, others rest.
  void AfterArrival(BookAccount& account, BookOrder& order);

  future::Position& PositionOf(BookAccount& account, std::int32_t unit_id, const std::string& symbol);
  // Marks the position at the quote (null: left as it is); true when a
  // figure changed. `money_moved`, when given, tells whether a figure of its
  // long or short block changed (what the account's funds are made from), not
  // only the last price. RevaluePosition also writes it then.
  bool Remark(BookAccount& account, future::Position& position, const md::Instrument* quote,
              bool* money_moved = nullptr) const;
  // The quote of an option's underlying; null when unknown.
  std::shared_ptr<const md::Instrument> UnderlyingQuote(const md::Instrument& option) const;
  // The last price of an option's underlying; NaN when unknown.
  double UnderlyingPrice(const md::Instrument& option) const;
  // The current quote of `symbol` with the previous settlement and the limits
  // of the trading day holding `time`; null for an unknown symbol.
  std::shared_ptr<const md::Instrument> DayQuote(const std::string& symbol, std::int64_t time) const;
  // What `symbol` settled at on the trading day before the one holding
  // `time`; `fallback` where its quote shows no previous settlement.
  double SettledBefore(const std::string& symbol, std::int64_t time, double fallback) const;
  // The price a position in an expiring contract closes at, given its last price.
  double ExpirySettlementPrice(const md::Instrument& quote, double last_price) const;
  // Returns whether the position's money moved, so that the account's funds need writing.
  bool RevaluePosition(BookAccount& account, future::Position& position, const md::Instrument* quote);
  void RevalueInstrument(BookAccount& account, const std::string& instrument_id);

  // Sums margin, profits and frozen amounts from positions and alive orders
  // and completes the funds identity.
  void RecomputeFunds(BookAccount& account) const;
  // Recomputes the funds and writes them (and each unit's copy) when
  // they changed, or always with `force`.
  void WriteFunds(BookAccount& account, bool force = false);
  // Writes a position (and saves it to its unit's file) when it differs
  // from the record last written for it.
  void WritePosition(const future::Position& position);
  void WriteOrder(const BookOrder& order);
  // A notice for the account `user_key` alone; empty: for every account.
  void WriteNotice(const std::string& content, const std::string& user_key = "");
  template <class Fn>
  void Persist(Fn&& write);

  CoreContext& context_;
  QuoteSource quotes_;
  DayQuoteSource day_quotes_;
  TradeUnitStore unit_store_;
  BrokerListener listener_;
  std::map<std::string, BookAccount> accounts_;
  // Each position's store key and record as last written, by the position
  // (positions stay where they are once made). Revaluing writes at nearly
  // every quote, and most of those change nothing.
  struct WrittenPosition {
    std::string key;
    std::shared_ptr<const future::Position> record;
  };
  std::unordered_map<const future::Position*, WrittenPosition> written_positions_;
  // Resting orders by symbol, in arrival order.
  std::map<std::string, std::map<std::int64_t, std::pair<BookAccount*, std::string>>> resting_;
  // Positions by symbol: the accounts and units that hold one, in account-key
  // order so that records are written in the same order on every run.
  struct ByAccountKey {
    bool operator()(const BookAccount* a, const BookAccount* b) const { return a->user_key < b->user_key; }
    bool operator()(const std::pair<BookAccount*, std::int32_t>& a,
                    const std::pair<BookAccount*, std::int32_t>& b) const {
      return a.first->user_key != b.first->user_key ? a.first->user_key < b.first->user_key : a.second < b.second;
    }
  };
  std::map<std::string, std::set<std::pair<BookAccount*, std::int32_t>, ByAccountKey>> holders_;
  TakenVolume taken_;
  // The trading day the broker stands in; before its end the day cannot
  // have changed.
  TradingDay today_;
  std::int64_t priority_count_ = 0;
  std::int64_t notice_count_ = 0;
  bool later_quotes_only_ = false;
};

}  // namespace kplib::core
