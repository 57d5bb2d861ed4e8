/*
 * Reads an account's records out of the core's store and sends its orders and cancellations,
 * turning refusals into user notices or local failed orders. UseCore supplies the api pointer that
 * Store() and every send depend on, and SendLoginAndWait then blocks until the login record is
 * ready. Futures reads pass the securities check, resolve the unit, and go through cached views
 * filtered by account and unit; securities reads go straight to the store. Futures order, position
 * and funds keys begin with the account key, which lets one store serve several accounts.
 */
#include "accounts/zv_base_account.h"

#include <atomic>
#include <stdexcept>
#include <utility>

#include "core/zv_api.h"
#include "kplib/symbol.h"
#include "support/common.h"
#include "support/field_mapping.h"

namespace DaRar2 {
namespace {

// Accounts may be made on any Python thread.
std::atomic<std::int64_t> g_accounts_made{0};

using kplib::NodePtr;
namespace future = kplib::future;
namespace security = kplib::security;

constexpr std::int64_t kCommandStepMs = 60000;
// Covers only the wait for the login record after the login command has been answered, so it comes
// on top of the command's own wait.
constexpr std::int32_t kReadyLimitSeconds = 60;
// Compared with the backend field of the login command, which has its own numbering: in
// AccountKind the value 3 is kZvCtpKind, and ZvSim is 0.
constexpr std::int32_t kZvSimBackend = 3;

// The futures reads' refusals on a securities account, each naming the call to use.
constexpr char kNoFuturesOrders[] = ", 没有期货委托记录, 请用 _get_stock_order 查询其委托.";
constexpr char kNoFuturesTrades[] = ", 没有期货成交记录, 请用 _get_stock_trade 查询其成交.";
constexpr char kNoFuturesPositions[] = ", 没有期货持仓记录, 请用 _get_stock_position 查询其持仓.";
constexpr char kNoFuturesOrder[] = ", 不能下期货委托, 其委托请用 _insert_stock_order 下单.";
constexpr char kNoFuturesCancel[] = ", 不能撤期货委托, 其委托请用 _cancel_stock_order 撤单.";

// Identity, offset, direction, volumes, price and whether there is a message
// come from the snapshot; the status and the message itself from the current
// record.
std::string OrderStatusNotice(const std::string& account_key, const future::Order& latest,
                              const future::Order& snapshot) {
  // FixedText writes six decimals, so 3000.0 shows as 3000.000000. An offset, direction or status
  // code without a text leaves its label with nothing behind it; the notice is still made.
  std::string text = "通知: 账户 " + account_key + ", 订单号:" + snapshot.order_id +
                     ", 开平:" + g_offset_mapping.TextOf(snapshot.offset) +
                     ", 方向:" + g_direction_mapping.TextOf(snapshot.direction) +
                     ", 委托数量:" + std::to_string(snapshot.volume_orign) +
                     ", 未成交数量:" + std::to_string(snapshot.volume_left) +
                     ", 价格:" + FixedText(snapshot.limit_price) + ", 状态:" + g_order_status.TextOf(latest.status);
  if (!snapshot.last_msg.empty()) text += ", 信息:" + latest.last_msg;
  return text;
}

// A record written between steps has no snapshot until the next step, and
// the caller reads it (its repr, for one) before any: the record is complete
// and final, so it stands as its own snapshot at once.
template <class T>
NodePtr<T> AsOwnSnapshot(NodePtr<T> node) {
  // A snapshot already present is kept. The new one is the same record as latest, not a copy.
  if (!node->snapshot) node->snapshot = node->latest;
  return node;
}

// Runs `make` only when the key is missing; if it throws, nothing is cached. The returned
// reference stays good while other keys are added, since a std::map does not move its elements,
// but it ends when the map is cleared, as UseCore does.
template <class T>
const ViewPtr<T>& CachedView(std::map<std::string, ViewPtr<T>>& cache, const std::string& key,
                             const std::function<ViewPtr<T>()>& make) {
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, make()).first;
  return it->second;
}

}  // namespace

// The atomic increment gives two accounts built at the same moment different numbers. The first
// account gets 1, and the count never goes down, so the number of a destroyed account is not given
// out again.
ZvBaseAccount::ZvBaseAccount() : trading_unit(std::make_shared<TradingUnit>()), identity_number_(++g_accounts_made) {}

ZvBaseAccount::~ZvBaseAccount() = default;

std::int64_t ZvBaseAccount::IdentityNumber() const { return identity_number_; }

// Asks `api` afresh on every call, so reads follow the core that UseCore put in place last. `api`
// must be set before anything here that reaches the store.
std::shared_ptr<kplib::NodeDb> ZvBaseAccount::Store() const { return api->GetNodeDb(); }

// The third order refused locally on account number 2 gets "darar2|2|3". UseCore leaves the
// counter alone, so ids go on rising when the account is reused with another engine.
std::string ZvBaseAccount::NextLocalOrderId() {
  ++local_order_count;
  return "darar2|" + std::to_string(IdentityNumber()) + "|" + std::to_string(local_order_count);
}

std::string ZvBaseAccount::LoginKey(const ZvAuth& /*auth*/) const { return account_key; }

void ZvBaseAccount::EnableBacktestMode() {}

void ZvBaseAccount::EnableTradingUnit(int unit) {
  if (unit != 0) trading_unit->EnableTradingUnit(unit);
}

// The order of the checks matters. The range comes first, then 0 is answered before the ZvSim and
// enabled checks, so a call that names no unit works on every account. With trading units off,
// unit 7 throws while 0 resolves to the default.
int ZvBaseAccount::GetCurrentUnitID(int unit) const {
  if (unit < 0 || unit > 99) {
    throw std::invalid_argument("交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型.");
  }
  if (unit == 0) return trading_unit->GetDefaultUnitID();
  // The login command is empty before a futures login, hence the test for it first.
  if (login_command && login_command->backend == kZvSimBackend) {
    throw std::invalid_argument("本地模拟账户 ZvSim 暂不支持交易单元功能.");
  }
  if (!trading_unit->IsEnable()) {
    throw std::invalid_argument("交易单元功能未启用, 请在初始化账户实例时指定默认交易单元.");
  }
  return unit;
}

void ZvBaseAccount::TakeFor(const std::shared_ptr<const bool>& engine_open) {
  // lock() gives null once the earlier engine has dropped its token, so a closed engine no longer
  // holds the account. The comparison is between the token pointers, not the bool values, and
  // taking the account again for the same engine passes.
  const std::shared_ptr<const bool> holder = engine_open_.lock();
  if (holder && holder != engine_open) {
    const std::string which = account_key.empty() ? "" : " " + ShownText(account_key);
    throw std::runtime_error("账户实例" + which +
                             " 已登录在另一个未关闭的 ZvApi 实例中, 一个账户实例同时只能用于一个 ZvApi; "
                             "请先 close 那个实例, 或另建一个账户实例.");
  }
  // Kept as a weak reference: a shared one would keep the token alive, and the engine would look
  // open for as long as the account existed.
  engine_open_ = engine_open;
}

void ZvBaseAccount::UseCore(std::shared_ptr<kplib::ZvApi> core) {
  api = std::move(core);
  // Generic because the four maps hold different view types. Stored as shared_ptr<const void>,
  // each view still carries its own deleter and is destroyed as its real type.
  const auto retire = [this](auto& views) {
    for (auto& entry : views) retired_views_.push_back(std::move(entry.second));
    views.clear();
  };
  retire(account_views);
  retire(order_views);
  retire(trade_views);
  retire(position_views);
}

const kplib::NodeTable<future::Order>& ZvBaseAccount::GetOrders(int unit) {
  RefuseIfSecurities(kNoFuturesOrders);
  const int resolved = GetCurrentUnitID(unit);
  // The cache key holds the account key and the resolved unit, for example "alice|2". A call with
  // unit 0 on an account whose default unit is 2 shares that same view.
  const ViewPtr<future::Order>& view =
      CachedView<future::Order>(order_views, account_key + "|" + std::to_string(resolved), [&] {
        return Store()->CreateView<future::Order>(
            [key = account_key, resolved](const std::shared_ptr<const future::Order>& order) {
              // The key was copied into the filter, so a view goes on selecting the account it was
              // made for even if account_key changes later; the changed key then gets a view of
              // its own. A resolved unit of 0 lets the orders of every unit through.
              return order->user_key == key && (resolved == 0 || order->unit_id == resolved);
            },
            [](const std::shared_ptr<const future::Order>& order) { return order->order_id; });
      });
  return view->GetRecords();
}

const kplib::NodeTable<future::Trade>& ZvBaseAccount::GetTrades(int unit) {
  RefuseIfSecurities(kNoFuturesTrades);
  const int resolved = GetCurrentUnitID(unit);
  const ViewPtr<future::Trade>& view =
      CachedView<future::Trade>(trade_views, account_key + "|" + std::to_string(resolved), [&] {
        return Store()->CreateView<future::Trade>(
            [key = account_key, resolved](const std::shared_ptr<const future::Trade>& trade) {
              // Same rule as for orders: resolved unit 0 takes the account's trades from all
              // units, any other value only its own.
              return trade->user_key == key && (resolved == 0 || trade->unit_id == resolved);
            },
            [](const std::shared_ptr<const future::Trade>& trade) { return trade->exchange_trade_id; });
      });
  return view->GetRecords();
}

const kplib::NodeTable<future::Position>& ZvBaseAccount::GetPositions(int unit) {
  RefuseIfSecurities(kNoFuturesPositions);
  const int resolved = GetCurrentUnitID(unit);
  // Unlike orders and trades, unit 0 selects only the positions of unit 0.
  const ViewPtr<future::Position>& view =
      CachedView<future::Position>(position_views, account_key + "|" + std::to_string(resolved), [&] {
        // The map is keyed by symbol, which works because one unit is selected: with several units
        // in one view, the same symbol could occur once per unit.
        return Store()->CreateView<future::Position>(
            [key = account_key, resolved](const std::shared_ptr<const future::Position>& position) {
              return position->unit_id == resolved && position->user_key == key;
            },
            [](const std::shared_ptr<const future::Position>& position) { return position->symbol(); });
      });
  return view->GetRecords();
}

NodePtr<future::Account> ZvBaseAccount::GetAccount(int unit) {
  RefuseIfSecurities(", 没有期货资金记录, 请用 _get_stock_account 查询其资金.");
  const int resolved = GetCurrentUnitID(unit);
  const std::string key = account_key + "|" + std::to_string(resolved) + "|CNY";
  const ViewPtr<future::Account>& view = CachedView<future::Account>(account_views, key, [&] {
    // No key function is given here, unlike in the views above, so records stand under their store
    // key. The filter lets the funds of all the account's units in, and the lookup with the full
    // key, such as "alice|0|CNY", picks the one asked for.
    return Store()->CreateView<future::Account>(
        [key = account_key](const std::shared_ptr<const future::Account>& funds) { return funds->user_key == key; });
  });
  // A unit's funds are written at its first order: none until then.
  const kplib::NodeTable<future::Account>& records = view->GetRecords();
  const auto it = records.find(key);
  return it == records.end() ? nullptr : it->second;
}

NodePtr<future::Position> ZvBaseAccount::GetPosition(const std::string& symbol, int unit) {
  RefuseIfSecurities(kNoFuturesPositions);
  const int resolved = GetCurrentUnitID(unit);
  const std::string key = account_key + "|" + std::to_string(resolved) + "|" + symbol;
  const std::shared_ptr<kplib::NodeDb> store = Store();
  // A new view on every call; it replaces (and so drops) the one kept before.
  // Positions are filed under their own key, so the view selects that key.
  const ViewPtr<future::Position> view = store->CreateKeyView<future::Position>(
      key, [key = account_key, resolved, symbol](const std::shared_ptr<const future::Position>& position) {
        return position->unit_id == resolved && position->user_key == key && position->symbol() == symbol;
      });
  // The three-part key (account, unit, symbol) cannot meet the two-part keys of GetPositions in
  // the same map, so the two methods never replace each other's views.
  position_views[key] = view;
  // The generated position gets a node by being stored. That node is returned directly, so the
  // fresh view is not read again for it.
  if (view->GetRecords().empty()) return store->ReplaceRecord(GeneratePosition(symbol, resolved));
  return view->GetRecords().at(key);
}

// Only identity and the instrument link are filled in; the other fields keep their defaults. The
// caller decides whether to store the result, as GetPosition does.
std::shared_ptr<future::Position> ZvBaseAccount::GeneratePosition(const std::string& symbol, int unit) const {
  auto position = std::make_shared<future::Position>();
  position->user_key = account_key;
  position->investor_id = account_key;
  position->unit_id = unit;
  auto [exchange_id, instrument_id] = kplib::SplitSymbol(symbol);
  position->exchange_id = std::move(exchange_id);
  position->instrument_id = std::move(instrument_id);
  // The link keeps the symbol even when the store has no such instrument and the node beside it is
  // empty.
  position->instrument_link.key = symbol;
  position->instrument_link.node = Store()->Find<kplib::md::Instrument>(symbol);
  return position;
}

NodePtr<future::Order> ZvBaseAccount::GetOrder(const std::string& order_id) const {
  RefuseIfSecurities(kNoFuturesOrders);
  return Store()->Find<future::Order>(account_key + "|" + order_id);
}

NodePtr<future::Trade> ZvBaseAccount::GetTrade(const std::string& trade_id) const {
  RefuseIfSecurities(kNoFuturesTrades);
  return Store()->Find<future::Trade>(account_key + "|" + trade_id);
}

// No filter is applied, so a caller that wants one account's orders must select them itself.
const kplib::NodeTable<security::Order>& ZvBaseAccount::GetStockOrders() const { return Store()->Table<security::Order>(); }

const kplib::NodeTable<security::Trade>& ZvBaseAccount::GetStockTrades() const { return Store()->Table<security::Trade>(); }

const kplib::NodeTable<security::Position>& ZvBaseAccount::GetStockPositions() const {
  return Store()->Table<security::Position>();
}

NodePtr<security::Account> ZvBaseAccount::GetStockAccount() const {
  // Securities funds carry no unit in their key: "alice|CNY", against "alice|0|CNY" for futures
  // funds.
  return Store()->Find<security::Account>(account_key + "|CNY");
}

NodePtr<security::Order> ZvBaseAccount::GetStockOrder(const std::string& order_id) const {
  return Store()->Find<security::Order>(account_key + "|" + order_id);
}

NodePtr<security::Trade> ZvBaseAccount::GetStockTrade(const std::string& trade_id) const {
  return Store()->Find<security::Trade>(trade_id);
}

NodePtr<security::Position> ZvBaseAccount::GetStockPosition(const std::string& symbol) const {
  return Store()->Find<security::Position>(account_key + "|" + symbol);
}

std::string ZvBaseAccount::SecuritiesAccountText() const {
  return "账户 " + ShownText(account_key) + " 是证券账户 (ZvJxStock)";
}

void ZvBaseAccount::RefuseIfSecurities(const std::string& refusal) const {
  if (kind == kZvJxStockKind) throw std::invalid_argument(SecuritiesAccountText() + refusal);
}

void ZvBaseAccount::RefuseFuturesOrders() const { RefuseIfSecurities(kNoFuturesOrder); }

void ZvBaseAccount::RefuseFuturesCancels() const { RefuseIfSecurities(kNoFuturesCancel); }

NodePtr<future::Order> ZvBaseAccount::InsertOrder(std::shared_ptr<future::InsertOrder> command,
                                                  NoticeCallback notify) {
  // The futures broker knows no securities login: it would call the account
  // not logged in.
  RefuseFuturesOrders();
  // Blocks until the command is answered. The core writes its order id and any error into this
  // same object, so order_id and error_code mean something only after this line.
  ZvSyncRequest(api, command, kCommandStepMs);
  const std::shared_ptr<kplib::NodeDb> store = Store();
  // Looked up before the error is examined, because an accepted order and a refused but known one
  // both return this node. When the core gave no id, the key ends in "|" with nothing behind it.
  NodePtr<future::Order> node = store->Find<future::Order>(account_key + "|" + command->order_id);
  if (command->error_code == 0) return node;
  if (node) {
    if (notify) notify("通知: 账户:" + account_key + " 下单失败, 委托单编号:" + command->order_id + ", " + command->error_msg);
    return node;
  }
  // Refused before the core knew the order: the user still gets an order to
  // look at, under an id no core id can take. Its views hear of it at once.
  auto order = std::make_shared<future::Order>();
  order->user_key = account_key;
  // The local id is drawn only on this path, so accepted orders and refusals of known orders leave
  // local_order_count unchanged.
  order->order_id = NextLocalOrderId();
  order->exchange_id = command->exchange_id;
  order->instrument_id = command->instrument_id;
  order->direction = command->direction;
  order->offset = command->offset;
  order->price_type = command->price_type;
  order->limit_price = command->limit_price;
  order->volume_orign = command->volume;
  // Nothing was traded, so the whole volume is still open although the order is finished.
  order->volume_left = command->volume;
  order->volume_condition = command->volume_condition;
  order->time_condition = command->time_condition;
  order->status = future::OrderStatus::FINISHED;
  order->last_msg = command->error_msg;
  return AsOwnSnapshot(store->ReplaceRecord(std::move(order)));
}

NodePtr<security::Order> ZvBaseAccount::InsertStockOrder(std::shared_ptr<security::InsertOrder> command,
                                                         NoticeCallback notify) {
  ZvSyncRequest(api, command, kCommandStepMs);
  const std::shared_ptr<kplib::NodeDb> store = Store();
  NodePtr<security::Order> node = store->Find<security::Order>(account_key + "|" + command->order_id);
  // Unlike InsertOrder, a refusal of an order the store already holds returns without a notice.
  if (command->error_code == 0 || node) return node;
  auto order = std::make_shared<security::Order>();
  order->user_key = account_key;
  order->order_id = NextLocalOrderId();
  order->exchange_id = command->exchange_id;
  order->instrument_id = command->instrument_id;
  order->direction = command->direction;
  order->price_type = command->price_type;
  order->limit_price = command->limit_price;
  order->volume_orign = command->volume;
  order->volume_left = command->volume;
  order->status = security::OrderStatus::FINISHED;
  order->status_msg = command->error_msg;
  // The notice goes out before the order is stored, so a callback that looks the local id up in
  // the store does not find it yet.
  if (notify) notify("通知: 下单失败, 委托单ID:" + order->order_id + ", " + command->error_msg);
  return AsOwnSnapshot(store->ReplaceRecord(std::move(order)));
}

void ZvBaseAccount::CancelOrder(const std::string& order_id, NoticeCallback notify) {
  RefuseFuturesCancels();
  auto command = std::make_shared<future::CancelOrder>();
  command->user_key = account_key;
  command->order_id = order_id;
  ZvSyncRequest(api, command, kCommandStepMs);
  // The method returns nothing, so a refusal reaches the user only through `notify`.
  if (command->error_code != 0) {
    if (notify) notify("通知: 账户:" + account_key + " 撤单失败, 委托单号:" + order_id + ", " + command->error_msg);
  }
}

void ZvBaseAccount::CancelStockOrder(const std::string& order_id, NoticeCallback notify) {
  auto command = std::make_shared<security::CancelOrder>();
  command->user_key = account_key;
  command->order_id = order_id;
  ZvSyncRequest(api, command, kCommandStepMs);
  if (command->error_code != 0) {
    if (notify) notify("通知: 撤单失败, 委托单号:" + order_id + ", " + command->error_msg);
  }
}

void ZvBaseAccount::SubscribeNotice(std::shared_ptr<kplib::ZvApi> core, NoticeCallback notify) {
  if (!notify) return;
  notify("通知: 账户 " + account_key + " 与交易服务器的网络连接已建立.");
  // The view is made on `core`, not through Store(), so this also works on an account whose `api`
  // is not set yet. Assigning it drops the account's hold on an earlier notice view.
  notice_view = core->GetNodeDb()->CreateView<future::Notice>();
  // The callback lives no longer than this account: dropping the handle
  // switches it off.
  notice_view->AddStepCallback(std::to_string(IdentityNumber()),
                               [this, notify = std::move(notify)](NodePtr<future::Notice> node) {
                                 const std::shared_ptr<const future::Notice> notice = node->latest;
                                 // A notice names the account it concerns, or none for all.
                                 if (!notice || (!notice->core_text_1.empty() && notice->core_text_1 != account_key)) return;
                                 notify("通知: 账户 " + account_key + " " + notice->content);
                               });
}

void ZvBaseAccount::TrackOrderStatus(NoticeCallback notify) {
  // One order view shared by every account of the store; each account's
  // callback picks its own orders.
  order_track_view = Store()->readers.front()->CreateView<kplib::ZvApiViewKey, future::Order>(0, {}, {});
  // The view stays without a listener: change detection reads it.
  if (!notify) return;
  // The view is shared, so the identity number as callback name keeps the accounts' listeners
  // apart.
  order_track_view->AddStepCallback(std::to_string(IdentityNumber()),
                                    [this, notify = std::move(notify)](NodePtr<future::Order> node) {
                                      const std::shared_ptr<const future::Order> latest = node->latest;
                                      // Every account on this store is called for every changed
                                      // order; without this test each would print the others'
                                      // orders.
                                      if (!latest || latest->user_key != account_key) return;
                                      const std::shared_ptr<const future::Order> snapshot = node->snapshot;
                                      // Most of the notice text is taken from the snapshot, so a
                                      // node without one is passed over.
                                      if (!snapshot) return;
                                      notify(OrderStatusNotice(account_key, *latest, *snapshot));
                                    });
}

// Works in two stages: the command's answer says whether the login was accepted, and the login
// record then says whether the account's data can be used.
template <class LoginState>
void ZvBaseAccount::SendLoginAndWait(const std::shared_ptr<kplib::UserCommand>& command) {
  ZvSyncRequest(api, command, kCommandStepMs);
  if (command->error_code != 0) throw std::runtime_error("用户登录失败, " + ShownText(command->error_msg));
  const std::shared_ptr<kplib::NodeDb> store = Store();
  const std::string key = account_key;
  RunUntilReady(
      api,
      [&store, &key] {
        // Searched again on each pass, since the record may first appear while waiting.
        const NodePtr<LoginState> node = store->Find<LoginState>(key);
        if (!node) return false;
        // Readiness is read from the snapshot, not the current record, so flags set between steps
        // do not count before a snapshot shows them.
        const std::shared_ptr<const LoginState> snapshot = node->snapshot;
        return snapshot && snapshot->ready_flag_1 && snapshot->ready_flag_2;
      },
      kReadyLimitSeconds);
}

// The template's body is in this source file, so the login-state types used elsewhere must be
// instantiated here; a further type without such a line fails to link.
template void ZvBaseAccount::SendLoginAndWait<future::LoginContent>(const std::shared_ptr<kplib::UserCommand>&);
template void ZvBaseAccount::SendLoginAndWait<security::LoginContent>(const std::shared_ptr<kplib::UserCommand>&);

}  // namespace DaRar2
