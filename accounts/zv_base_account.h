#pragma once

// What every account kind shares: its key, its core API handle once logged
// in, its login command, its trading-unit setting, the views through which it
// reads its own records, and the sending of orders and cancellations with
// their notices. The kinds (ZvSim, ZvJx, ZvAccount, ZvCtp, ZvRohon, ZvJxStock)
// supply the login.
//
// Everything runs on the thread that steps the core. The record maps handed
// out are live views of the store: they change during every core step and
// must not be walked across a call that steps the core.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "accounts/trading_unit.h"
#include "kplib/commands.h"
#include "kplib/node_db.h"

class ZvAuth;

namespace kplib {
class ZvApi;
}

namespace DaRar2 {

// A notice for the user (the engine's printer); takes one text. Empty when
// nobody reads notices: then no notice text is made at all.
using NoticeCallback = std::function<void(const std::string&)>;

template <class T>
using ViewPtr = std::shared_ptr<kplib::NodeDbView<T>>;

// Account kind codes, as the engine tests them.
enum AccountKind : std::int32_t {
  kZvSimKind = 0,
  kZvJxKind = 1,
  kZvAccountKind = 2,
  kZvCtpKind = 3,
  kZvRohonKind = 4,
  kZvJxStockKind = 5,
};

class ZvBaseAccount {
 public:
  ZvBaseAccount(const ZvBaseAccount&) = delete;
  ZvBaseAccount& operator=(const ZvBaseAccount&) = delete;

  // Hands the connection notice for the current account key to `notify` at
  // once, then prints every notice record that `api`'s store changes, during
  // each core step, with the account key as it is then; a notice naming
  // another account (core_text_1) is that account's to print.
  virtual void SubscribeNotice(std::shared_ptr<kplib::ZvApi> api, NoticeCallback notify);

  // Makes the account the one of the engine that `engine_open` stands for,
  // for as long as that token lives (the engine drops it when it closes).
  // Throws std::runtime_error, changing nothing, while the account is
  // another engine's: an account object serves one open engine at a time,
  // since its login binds it to that engine's core.
  void TakeFor(const std::shared_ptr<const bool>& engine_open);

  // Logs in through `api` and keeps it in `api` (UseCore). Throws std::runtime_error
  // "用户登录失败, " + the server's text when refused, or the readiness
  // time-out text.
  virtual void Login(std::shared_ptr<kplib::ZvApi> api, std::shared_ptr<ZvAuth> auth) = 0;

  // The account key that Login with `auth` gives: account_key for the kinds
  // keyed at construction. Lets the engine order its accounts by key before
  // any login.
  virtual std::string LoginKey(const ZvAuth& auth) const;

  // Nothing, except for ZvSim.
  virtual void EnableBacktestMode();

  // Sends `command` and waits for it. Returns the order's node: the core's
  // order (after a refusal of a known order, the futures failure notice is
  // handed to `notify`), or, when the core refused before it knew the order,
  // a local failed order written into the store (no notice). Empty when an
  // accepted order is not in the store. Never throws for a refusal. Throws
  // as RefuseFuturesOrders on a ZvJxStock, which sends and stores nothing.
  virtual kplib::NodePtr<kplib::future::Order> InsertOrder(std::shared_ptr<kplib::future::InsertOrder> command,
                                                           NoticeCallback notify);

  // Sends a cancellation of `order_id` and waits; a refusal is handed to
  // `notify`, never thrown. Throws as RefuseFuturesCancels on a ZvJxStock,
  // which sends nothing.
  virtual void CancelOrder(const std::string& order_id, NoticeCallback notify);

  // 0 leaves trading units off; any other unit goes to
  // TradingUnit::EnableTradingUnit (std::invalid_argument outside 1 to 99).
  void EnableTradingUnit(int unit);

  // The unit a call means: 0 is the default unit (0 without trading units).
  // Throws std::invalid_argument outside 0 to 99, for any other unit on a
  // ZvSim, and for any other unit while trading units are off.
  int GetCurrentUnitID(int unit) const;

  // The live record maps of the account's orders (keyed by order id) and
  // trades (by exchange trade id) of a unit, 0 meaning every unit, and of its
  // positions (by symbol) of exactly that unit. One view per resolved unit,
  // kept while the account lives; so are the references. Throw as
  // GetCurrentUnitID, and as RefuseIfSecurities on a ZvJxStock; need the
  // account logged in.
  const kplib::NodeTable<kplib::future::Order>& GetOrders(int unit);
  const kplib::NodeTable<kplib::future::Trade>& GetTrades(int unit);
  const kplib::NodeTable<kplib::future::Position>& GetPositions(int unit);

  // The funds record of the unit; empty while the store lacks it (the view
  // stays cached). Throws as RefuseIfSecurities on a ZvJxStock.
  kplib::NodePtr<kplib::future::Account> GetAccount(int unit);

  // The position of `symbol` in the unit, never empty: when the store lacks
  // it, an empty position (GeneratePosition) is written into the store and
  // its node returned. Builds a new view on every call. Throws as
  // RefuseIfSecurities on a ZvJxStock.
  kplib::NodePtr<kplib::future::Position> GetPosition(const std::string& symbol, int unit);

  // An empty position of the account for `symbol` and `unit`, linked to the
  // store's instrument node (empty when missing); not stored.
  std::shared_ptr<kplib::future::Position> GeneratePosition(const std::string& symbol, int unit) const;

  // The account's order or trade under its id, or empty. Throw as
  // RefuseIfSecurities on a ZvJxStock.
  kplib::NodePtr<kplib::future::Order> GetOrder(const std::string& order_id) const;
  kplib::NodePtr<kplib::future::Trade> GetTrade(const std::string& trade_id) const;

  // The store's whole securities tables (every account), by store key; valid
  // while the core's store lives.
  const kplib::NodeTable<kplib::security::Order>& GetStockOrders() const;
  const kplib::NodeTable<kplib::security::Trade>& GetStockTrades() const;
  const kplib::NodeTable<kplib::security::Position>& GetStockPositions() const;

  // Direct lookups; empty when missing. GetStockTrade takes the store key as
  // it is, without the account prefix.
  kplib::NodePtr<kplib::security::Account> GetStockAccount() const;
  kplib::NodePtr<kplib::security::Order> GetStockOrder(const std::string& order_id) const;
  kplib::NodePtr<kplib::security::Trade> GetStockTrade(const std::string& trade_id) const;
  kplib::NodePtr<kplib::security::Position> GetStockPosition(const std::string& symbol) const;

  // As InsertOrder for a securities order, with the securities rule: a
  // refusal before the core knew the order hands "通知: 下单失败, 委托单ID:"
  // + the local id to `notify` before the local order is stored; any other
  // outcome prints nothing.
  kplib::NodePtr<kplib::security::Order> InsertStockOrder(std::shared_ptr<kplib::security::InsertOrder> command,
                                                          NoticeCallback notify);
  void CancelStockOrder(const std::string& order_id, NoticeCallback notify);

  // Prints an order-status notice for every change of one of this account's
  // orders, during each core step, through the store's shared order view.
  void TrackOrderStatus(NoticeCallback notify);

  // Throws std::invalid_argument "账户 <key> 是证券账户 (ZvJxStock)" +
  // `refusal` on a ZvJxStock, for a futures call that has nothing to do on
  // it; `refusal` names the securities call to use.
  void RefuseIfSecurities(const std::string& refusal) const;
  // RefuseIfSecurities for a futures order and a futures cancellation,
  // naming _insert_stock_order and _cancel_stock_order.
  void RefuseFuturesOrders() const;
  void RefuseFuturesCancels() const;

  // Unique in the process: a count of the accounts made, from 1, so that a
  // log shows nothing of the heap. Names the account's callbacks and sits in
  // its local order ids.
  std::int64_t IdentityNumber() const;

  std::int32_t kind = 0;
  std::string account_key;
  double init_balance = 0.0;  // ZvSim only
  std::int64_t local_order_count = 0;
  std::shared_ptr<kplib::ZvApi> api;  // set by Login
  ViewPtr<kplib::future::Notice> notice_view;
  ViewPtr<kplib::future::Order> order_track_view;
  std::map<std::string, ViewPtr<kplib::future::Account>> account_views;
  std::map<std::string, ViewPtr<kplib::future::Order>> order_views;
  std::map<std::string, ViewPtr<kplib::future::Trade>> trade_views;
  std::map<std::string, ViewPtr<kplib::future::Position>> position_views;
  std::shared_ptr<kplib::future::ReqLogin> login_command;
  std::shared_ptr<kplib::security::ReqLogin> stock_login_command;  // ZvJxStock only
  std::shared_ptr<TradingUnit> trading_unit;

 protected:
  ZvBaseAccount();
  // Not virtual: every account is owned through a shared pointer made for
  // its concrete kind, which destroys it as that kind.
  ~ZvBaseAccount();

  // Keeps `core` in `api` at the start of a login. The cached views belong to
  // the core they were made on: they are retired (kept alive while the account
  // lives, for the maps already handed out, but never handed out again), so
  // an account reused with a second engine never shows the first one's records.
  void UseCore(std::shared_ptr<kplib::ZvApi> core);

  // Sends the login `command` through `api` and waits for it; throws
  // std::runtime_error "用户登录失败, " + its error_msg when refused. Then
  // waits until the login-state record of type LoginState under account_key
  // has both ready flags in its snapshot (60 s, then the time-out text).
  template <class LoginState>
  void SendLoginAndWait(const std::shared_ptr<kplib::UserCommand>& command);

 private:
  std::shared_ptr<kplib::NodeDb> Store() const;
  std::string NextLocalOrderId();
  // "账户 <key> 是证券账户 (ZvJxStock)": the start of a futures call's refusal on a securities account.
  std::string SecuritiesAccountText() const;

  std::vector<std::shared_ptr<const void>> retired_views_;
  std::weak_ptr<const bool> engine_open_;  // see TakeFor
  const std::int64_t identity_number_;
};

}  // namespace DaRar2
