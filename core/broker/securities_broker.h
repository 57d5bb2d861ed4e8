#pragma once

// The local securities simulator of the offline core. It serves the maker's
// simulated securities service (ZvJxStock): the securities login, order
// insertion and cancellation (codes 10001 to 10003) on the stocks of the
// market's catalogue (SSE and SZSE), quoted by the local market. Every record
// it writes goes through the core's context, at once.
//
// The core owns it and calls it on the core's thread only, as it does the
// futures broker: Execute for each securities command of a step, OnQuote for
// each watched symbol at a tick.
//
// How it trades:
// - Every account starts with 10,000,000 of cash at its first login.
// - Fills as the futures broker's: level 1 only; an arriving order takes the
//   opposite best (its limit or better), a resting order trades at its limit
//   when a later quote reaches it, a remainder whose limit was already
//   through the market trades at the opposite best of each quote it meets,
//   and the level-1 volume of one quote is
//   shared by the orders in arrival order. Market orders (ANY) never rest:
//   what does not trade at once is cancelled. Limit orders rest for the day.
// - Buys come in lots of 100 shares. Sells may be of any number up to what
//   can be sold: the shares held at the start of the trading day, less those
//   sold or being sold today. Shares bought today can be sold from the next
//   trading day on.
// - A limit price must lie on the price tick and inside the limit prices.
// - A buy needs its amount and fee in available cash (a market buy is priced
//   at the best ask); a resting buy freezes volume left x limit price and the
//   commission that amount would add.
// - Fees: stock_fees.h (commission on both sides, stamp duty on sells).
// - Every refusal comes before the order is known: the command finishes with
//   the business message and no order record is written (the account then
//   keeps a failed order of its own carrying the message, and tells it).
// - Order ids are 8-digit running numbers per account; trade ids are 8-digit
//   running numbers of the simulator, unique among its accounts, and are the
//   trades' store keys, so a trade is found again by its trade id. A trade's
//   own trade_id field is the account key, "|" and that number.
// - A new trading day (18:00 at UTC+8, weekends to Monday) cancels every
//   order still alive, makes the shares bought the day before sellable and
//   starts the day's figures afresh (today's figures are added to the
//   history ones; cost, market value and asset of the close become the
//   day's opening figures, the holdings valued at the close: the price the
//   new day's quote shows as pre_close, else the last one seen).
//
// Money is kept in whole cents (cents.h): amounts are volume x price in
// cents, fees are rounded half up to the cent (stock_fees.h), and every money
// field below is evaluated in cents, so each identity holds exactly.
//
// Funds identity (each field is evaluated by these very expressions, in this
// order):
//   cash         = available_his + deposit - withdraw + sell_balance_today
//                  - sell_fee_today - buy_balance_today - buy_fee_today
//   available    = cash - buy_frozen_balance - buy_frozen_fee
//   drawable     = available
//   market_value = sum of the positions' market_value
//   asset        = cash + market_value
// so fees and stamp duty leave the cash once, through buy_fee_today and
// sell_fee_today. cost, hold_profit, float_profit_today, real_profit_today
// and profit_today are the sums of the positions' figures, and
// profit_rate_today = profit_today / asset_his (0 when asset_his is 0).
//
// A position's figures:
//   cost               = what the shares held cost, fees included; a sale
//                        releases its share of it (average cost, rounded
//                        half up to the cent)
//   market_value       = volume x last_price
//   hold_profit        = market_value - cost
//   real_profit_today  = today's sale proceeds after fees - the cost they released
//   profit_today       = market_value - market_value_his + sell_balance_today
//                        - sell_fee_today - buy_balance_today - buy_fee_today
//   float_profit_today = profit_today - real_profit_today
//   profit_rate_today  = profit_today / (market_value_his + today's buys with fees)
//   real_profit_total  = real_profit_total_his + real_profit_today
//   profit_total       = real_profit_total + hold_profit
//   profit_rate_total  = profit_total / every buy with fees
// (rates are 0 where their base is 0).

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/broker/cents.h"
#include "core/broker/futures_broker.h"
#include "core/broker/matching.h"
#include "core/core_context.h"
#include "kplib/commands.h"
#include "kplib/md_records.h"
#include "kplib/security_records.h"

namespace kplib::core {

class SecuritiesBroker {
 public:
  // `context` must outlive the simulator.
  SecuritiesBroker(CoreContext& context, QuoteSource quotes);

  // True for the command codes Execute serves: 10001, 10002, 10003.
  static bool Serves(std::int32_t command_type);

  // Executes `command` and finishes it (status 2, error_code 0 or 1 with
  // error_msg) before returning; an accepted insertion has its order_id and
  // order record by then. Returns false, leaving the command untouched, for
  // a code Serves refuses.
  bool Execute(UserCommand& command);

  // The quote of `symbol` changed: resting orders that it reaches fill, and
  // the positions and funds holding it are revalued.
  void OnQuote(const std::string& symbol);

  // The symbols OnQuote acts on: those of resting orders and of positions
  // (also emptied ones), in symbol order.
  std::vector<std::string> WatchedSymbols() const;

  // Starts a new trading day when the context's clock has reached one
  // (Execute and OnQuote call it first); nothing happens otherwise.
  void SettleIfNewDay();

 private:
  struct StockOrder {
    security::Order record;
    std::int64_t priority = 0;  // arrival order among resting orders
    Cents traded_amount = 0;    // of the fills so far
    Cents commission = 0;       // paid by the fills so far
    bool through = false;       // the last quote it met reached its limit
  };
  struct StockHolding {
    security::Position record;
    std::int32_t frozen_sell = 0;  // shares that alive sell orders hold
  };
  struct StockAccount {
    std::string user_key;
    // available_his, deposit, withdraw and the day's buy and sell figures
    // are kept here; the rest is recomputed from positions and orders.
    security::Account funds;
    std::shared_ptr<const security::Account> written;  // as last written
    std::map<std::string, StockHolding> holdings;  // by symbol
    std::map<std::string, StockOrder> orders;      // by order id
    std::set<std::string> alive;                   // ids of the ALIVE orders
    std::int64_t order_count = 0;
  };

  void Login(security::ReqLogin& command);
  void Insert(security::InsertOrder& command);
  void Cancel(security::CancelOrder& command);

  StockAccount* Find(const std::string& user_key);
  // The business refusal of an insertion, or empty when it may go ahead.
  std::string Refusal(StockAccount& account, const security::InsertOrder& command, const md::Instrument* quote);
  // Trades what the order can take now; true when anything traded.
  bool Match(StockAccount& account, StockOrder& order, const std::shared_ptr<const md::Instrument>& quote,
             bool arriving);
  void ApplyFill(StockAccount& account, StockOrder& order, const md::Instrument& quote, const Fill& fill);
  // FINISHED with `message`; a sell's held shares go back.
  void Retire(StockAccount& account, StockOrder& order, const char* message);
  void Rest(StockOrder& order);

  StockHolding& HoldingOf(StockAccount& account, const std::string& symbol);
  // Marks the position at the quote (null: at its last price) and derives its figures.
  static void Remark(security::Position& position, const md::Instrument* quote);
  void RecomputeFunds(StockAccount& account) const;
  // Recomputes the funds and writes them when they changed, or always with `force`.
  void WriteFunds(StockAccount& account, bool force = false);
  void WritePosition(const security::Position& position);
  void WriteOrder(const security::Order& order);
  // A notice for the account `user_key` alone; empty: for every account.
  void WriteNotice(const std::string& content, const std::string& user_key = "");

  CoreContext& context_;
  QuoteSource quotes_;
  std::map<std::string, StockAccount> accounts_;
  // Resting orders by symbol, in arrival order.
  std::map<std::string, std::map<std::int64_t, std::pair<StockAccount*, std::string>>> resting_;
  TakenVolume taken_;
  std::int64_t trading_day_;
  std::int64_t priority_count_ = 0;
  std::int64_t trade_count_ = 0;
  std::int64_t notice_count_ = 0;
};

}  // namespace kplib::core
