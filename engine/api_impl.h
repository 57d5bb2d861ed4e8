#pragma once

// ZvPythonApi: the engine behind the Python class ZvApi. It brings the system
// up (disclaimer, clock, debug log, authentication, accounts, core, instrument
// subscription, logins), steps it in wait_update, and answers the quote,
// query, order, change-detection and series calls. Every operation holds the
// engine's step turn (support/step_turn.h), so Python threads sharing an
// engine take turns; only the core waits release the interpreter lock.

#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/zv_api.h"
#include "extensions/web_data.h"
#include "kplib/content_node.h"
#include "kplib/future_records.h"
#include "kplib/node_db.h"
#include "kplib/md_records.h"
#include "kplib/node_db_view.h"
#include "kplib/security_records.h"
#include "support/python_print.h"
#include "support/step_turn.h"

class ZvAuth;
class TickWrapper;
class KlineWrapper;
class TradingStatusWorker;
struct TradingStatus;

namespace kplib::extension {
class MarketMakerStrategy;
class TargetPosAgent;
}  // namespace kplib::extension

namespace DaRar2 {

class ZvBaseAccount;

class ZvPythonApi;

// For the objects that outlive their engine (strategies, tasks): the engine
// while it is open; once it is closed or gone, the std::runtime_error that
// the engine's own methods throw after close().
std::shared_ptr<ZvPythonApi> OpenEngine(const std::weak_ptr<ZvPythonApi>& engine);

class ZvPythonApi {
 public:
  // Brings the engine up, or closes what it opened and throws
  // std::runtime_error with the cause's message (an invalid argument, as it
  // is, for a `debug` text that is no plain file name and for two accounts
  // under one account key).
  // `account`, `auth`, `backtest`, `web_gui` and `debug` are Python objects.
  ZvPythonApi(pybind11::object account, pybind11::object auth, pybind11::object backtest, pybind11::object web_gui,
              pybind11::object debug, bool disable_print, std::string md_url, std::int32_t srandom,
              std::int64_t mock_date_time);
  ~ZvPythonApi();
  ZvPythonApi(const ZvPythonApi&) = delete;
  ZvPythonApi& operator=(const ZvPythonApi&) = delete;

  // Python close(): ends the trading-status feed for good (no connection
  // again, nothing more sent), closes the identity client (shared with the
  // caller's ZvAuth) and the core and releases both; switches jotlog's output
  // off and closes the debug log, unless another engine holds the debug log. Safe to
  // call again; raises nothing of its own. Every other operation throws
  // std::runtime_error once the engine is closed.
  void Close();

  // The next request id ("%lu" of the Lehmer generator).
  std::string NextRequestId();

  // Prints one user notice (time text, "-", text) unless disable_print.
  // Takes the interpreter lock itself. A notice that cannot be printed is
  // logged and dropped (PrintOrLog); nothing is thrown.
  void Notify(const std::string& text);

  // wait_update(deadline): first, a KeyboardInterrupt raised while this
  // engine printed (the disclaimer, a notice, a report) is raised here
  // (pybind11::error_already_set), once, before anything else, also once the
  // engine is closed. Then one core step and the engine's refreshes. In
  // backtest mode the step never waits and the call returns true; a step
  // that brought nothing moves the replay clock to the next market event.
  // Once the replay has finished it prints every account's report (unless
  // disable_print; a report that cannot be printed is logged), closes the
  // engine and throws BacktestFinished("回测结束!").
  // Called again from inside its own step (a price callable, a callback) it
  // throws std::runtime_error and leaves the running step as it was.
  bool RunOnce(double deadline);

  // Quotes and instrument subscriptions.
  kplib::NodePtr<kplib::md::Instrument> EnsureInsValid(const std::string& symbol);
  kplib::NodePtr<kplib::md::Instrument> GetQuote(const std::string& symbol);
  std::vector<kplib::NodePtr<kplib::md::Instrument>> GetQuoteList(const std::vector<std::string>& symbols);
  // The refusal text when the core refuses the subscription (a symbol not
  // listed yet); empty on success.
  std::string SubscribleInstrumens(const std::string& symbol, const std::string& product_id,
                                   const std::string& exchange_id,
                                   const std::vector<kplib::md::ProductClass>& ins_classes, pybind11::object expired,
                                   pybind11::object has_night);
  bool SubscribleOptions(const std::string& underlying_symbol);

  // Instrument and option queries: each asks the server for the instruments
  // it needs, then selects from the store, in symbol order. `expired`,
  // `has_night` and `has_A` are None or a bool (else pybind11::type_error);
  // an unknown class text throws std::invalid_argument.
  std::vector<std::string> QueryQuotes(const std::string& ins_class, const std::string& exchange_id,
                                       const std::string& product_id, pybind11::object expired,
                                       pybind11::object has_night);
  // The contracts that the selected continuous instruments follow now.
  std::vector<std::string> QueryContQuotes(const std::string& exchange_id, const std::string& product_id,
                                           pybind11::object has_night);
  std::vector<std::string> QueryOptions(const std::string& underlying_symbol, const std::string& option_class,
                                        std::int32_t exercise_year, std::int32_t exercise_month, double strike_price,
                                        pybind11::object expired, pybind11::object has_A);
  // In the money, at the money (one symbol, or none without options), out of the money.
  std::vector<std::vector<std::string>> QueryAllLevelOptions(const std::string& underlying_symbol,
                                                             double underlying_price, const std::string& option_class,
                                                             std::int32_t exercise_year,
                                                             std::int32_t exercise_month, pybind11::object has_A);
  // The facts of one symbol (a str) or of each element's str() (a list), as
  // one JSON array in the given order. std::logic_error for any other
  // argument; std::invalid_argument for an unknown symbol.
  std::string QuerySymbolInfo(pybind11::object symbol);

  // Orders and account access. Records reach Python as their classes; an
  // empty handle as None. Maps are the accounts' live view maps.
  std::shared_ptr<ZvBaseAccount> GetAccountPtrFromPythonObject(pybind11::object account);
  // Given a securities account, InsertOrder and CancelOrder throw as
  // ZvBaseAccount::RefuseFuturesOrders and RefuseFuturesCancels before they
  // read any other argument.
  kplib::NodePtr<kplib::future::Order> InsertOrder(const std::string& symbol, const std::string& direction,
                                                   const std::string& offset, std::int32_t volume,
                                                   pybind11::object limit_price, pybind11::object account,
                                                   std::int32_t trading_unit);
  void CancelOrder(pybind11::object order_or_order_id, pybind11::object account);
  kplib::NodePtr<kplib::future::Account> GetAccount(pybind11::object account, std::int32_t trading_unit);
  kplib::NodePtr<kplib::future::Position> GetPosition(const std::string& symbol, pybind11::object account,
                                                      std::int32_t trading_unit);
  const kplib::NodeTable<kplib::future::Position>& GetPositions(pybind11::object account, std::int32_t trading_unit);
  kplib::NodePtr<kplib::future::Order> GetOrder(const std::string& order_id, pybind11::object account,
                                                std::int32_t trading_unit);
  const kplib::NodeTable<kplib::future::Order>& GetOrders(pybind11::object account, std::int32_t trading_unit);
  kplib::NodePtr<kplib::future::Trade> GetTrade(const std::string& trade_id, pybind11::object account,
                                                std::int32_t trading_unit);
  const kplib::NodeTable<kplib::future::Trade>& GetTrades(pybind11::object account, std::int32_t trading_unit);
  std::vector<std::int32_t> GetTradingUnits();
  void DeleteTradingUnits(pybind11::object trading_unit);
  std::vector<double> GetMarginRates(const std::string& symbol, pybind11::object account);

  // Change detection: whether `obj`, an object this engine handed out (record,
  // mapping, window frame or Series), or one of its fields changed in the
  // core's last step (for K-line frames: the last rebuild). Dispatches on the
  // Python class name; throws pybind11::key_error when a record's `_user_key`
  // names no account, std::logic_error for a class the one-argument form does
  // not know, and lets Python's AttributeError through for a missing
  // attribute or reader. Changes nothing.
  bool IsChanging(pybind11::object obj);
  bool IsChanging(pybind11::object obj, pybind11::str field);
  bool IsChanging(pybind11::object obj, pybind11::list fields);
  // True when obj._get_<field>(True) and obj._get_<field>(False) differ:
  // floats by 1e-6 or more, or either NaN; other values by Python equality.
  static bool IsPythonFieldEqual(pybind11::object obj, pybind11::str field);

  // Securities orders and reads, all on the securities account: the first
  // ZvJxStock in key order, else the first account (whose securities records
  // the core then lacks). Orders go out at once; a refusal of the core is a
  // notice and a FINISHED order, never an exception. The maps are the store's
  // whole securities tables (every account), by store key.
  kplib::NodePtr<kplib::security::Order> InsertStockOrder(const std::string& symbol, const std::string& direction,
                                                          std::int32_t volume, pybind11::object limit_price);
  void CancelStockOrder(pybind11::object order_or_order_id);
  kplib::NodePtr<kplib::security::Account> GetStockAccount();
  kplib::NodePtr<kplib::security::Position> GetStockPosition(const std::string& symbol);
  const kplib::NodeTable<kplib::security::Position>& GetStockPositions();
  kplib::NodePtr<kplib::security::Order> GetStockOrder(const std::string& order_id);
  const kplib::NodeTable<kplib::security::Order>& GetStockOrders();
  kplib::NodePtr<kplib::security::Trade> GetStockTrade(const std::string& trade_id);
  const kplib::NodeTable<kplib::security::Trade>& GetStockTrades();

  // Tick and K-line windows (created once per symbol, or symbol and period),
  // and the DataFrame over a window's buffer, owned by `owner`.
  std::shared_ptr<TickWrapper> GetTickSerial(const std::string& symbol, std::int32_t data_length);
  std::shared_ptr<KlineWrapper> GetKlineSerial(const std::string& symbol, std::int32_t duration_seconds,
                                               std::int32_t data_length);
  static pybind11::object GetDataFrame(const std::string& df_type, const std::string& key, std::int32_t rows,
                                       std::int32_t cols, double* buffer, const pybind11::list& columns,
                                       pybind11::object owner);

  // get_trading_status: connects the trading-status client at the first
  // call, subscribes `symbol` and waits (60 s) for its first status; the same
  // shared record on every call, kept current by wait_update.
  std::shared_ptr<TradingStatus> GetTradingStatus(const std::string& symbol);

  // The target-position agent of (account, symbol, unit), made at the first
  // call for its key ("<account key>-<symbol>-<unit>") and kept for the
  // engine's life; a later call returns it and ignores its other arguments.
  // The account is chosen as by GetAccountPtrFromPythonObject (a ZvJxStock
  // is refused as by ZvBaseAccount::RefuseIfSecurities) and the unit
  // checked as by ZvBaseAccount::GetCurrentUnitID; a new agent's symbol is
  // checked and its quote subscribed as by GetQuote. A `price` callable
  // other than None prices the agent's orders: it is called with "BUY" or
  // "SELL" and its result taken as a float.
  std::shared_ptr<kplib::extension::TargetPosAgent> AddTargetPosAgent(const std::string& symbol,
                                                                      const std::string& price_mode,
                                                                      const std::string& offset_priority,
                                                                      std::int32_t trading_unit,
                                                                      pybind11::object account,
                                                                      pybind11::object price);
  // Appends `strategy` to the strategies that every wait_update steps,
  // unless this very object is there already.
  void AddMarketMakerStrategy(std::shared_ptr<kplib::extension::MarketMakerStrategy> strategy);

  // Members, in declaration order.
  std::shared_ptr<kplib::ZvApi> api;
  kplib::ZvApiOptions api_options;
  std::shared_ptr<ZvAuth> auth;
  std::map<std::string, std::shared_ptr<ZvBaseAccount>> accounts;
  // The first account in key order: it supplies the trading-unit path and
  // is the trading units' account until close.
  std::shared_ptr<ZvBaseAccount> first_account;
  std::uint64_t request_seed = 1;
  bool disable_print = false;
  bool backtest_mode = false;
  std::int64_t run_timeout = INT64_MAX;  // ms; no limit
  std::string md_url;
  std::map<std::string, std::shared_ptr<kplib::NodeDbView<kplib::md::Instrument>>> quote_views;
  std::map<std::string, std::shared_ptr<TickWrapper>> tick_windows;
  std::map<std::string, std::shared_ptr<KlineWrapper>> kline_windows;
  std::list<std::shared_ptr<kplib::extension::MarketMakerStrategy>> strategies;
  std::map<std::string, std::shared_ptr<kplib::extension::TargetPosAgent>> target_pos_agents;
  std::shared_ptr<Subscribed> subscribed = std::make_shared<Subscribed>();
  std::shared_ptr<TradingStatusWorker> trading_status;
  // The core's turn once the core exists; a turn of its own before.
  std::shared_ptr<StepTurn> step_turn = std::make_shared<StepTurn>();

 private:
  // The constructor's steps, in this order.
  void SetupLogger(pybind11::object debug, int level);
  void SetupAuth(pybind11::object auth_object);
  void SetupAccount(pybind11::object account);
  std::shared_ptr<ZvBaseAccount> PyObjectToAccount(pybind11::handle object);
  void SetupBackTest(pybind11::object backtest);
  void SetupApi();
  void SubscribeInstrumentsInfo();
  void Login();
  void SetupTradingStatus();
  void AliasFuncWhenSecurities();

  // The account the securities calls use (see InsertStockOrder); checks
  // that the engine is open.
  const std::shared_ptr<ZvBaseAccount>& SecuritiesAccount() const;

  // This engine's step turn, held by every operation for its whole length:
  //   const StepTurn::Hold turn = TakeTurn();
  StepTurn::Hold TakeTurn() const { return StepTurn::Hold(step_turn); }

  // The core, or std::runtime_error once the engine is closed.
  const std::shared_ptr<kplib::ZvApi>& Core() const;

  // The notice callback handed to the accounts: passes a text to Notify
  // while this engine lives, and drops it afterwards.
  std::function<void(const std::string&)> NoticePrinter();

  // A print of this engine met KeyboardInterrupt: the call that printed
  // returns its result, and the next wait_update raises it.
  void NoteInterrupt(PrintOutcome outcome);
  void RaiseInterruptWhilePrinting();
  std::atomic<bool> interrupted_while_printing_{false};

  // Set while RunOnce runs. Read only under the step turn, so when it is
  // set the reader is the stepping thread, calling from inside the step.
  bool stepping_ = false;

  // Lives while the engine is open; the accounts it took watch it.
  std::shared_ptr<const bool> open_ = std::make_shared<const bool>(true);

  // Lives exactly as long as the engine; notice callbacks watch it.
  std::shared_ptr<const bool> lifetime_ = std::make_shared<const bool>(true);

  friend std::shared_ptr<ZvPythonApi> OpenEngine(const std::weak_ptr<ZvPythonApi>& engine);
};

}  // namespace DaRar2
