// is_changing: what the core's last step changed, found through the views and
// windows the engine keeps. Objects are told apart by their Python class name
// alone, and found through their key attributes; nothing is added to the
// engine's maps, and a key without a view or window answers false.

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "accounts/zv_base_account.h"
#include "core/zv_api.h"
#include "engine/api_impl.h"
#include "engine/argument_cast.h"
#include "engine/kline_wrapper.h"
#include "engine/tick_wrapper.h"
#include "support/common.h"

namespace py = pybind11;

namespace DaRar2 {

namespace {

enum class Kind { kFrame, kQuote, kAccount, kOrder, kOrders, kTrades, kPosition, kPositions, kOther };

Kind KindOf(py::handle obj) {
  static const std::map<std::string, Kind, std::less<>> kKinds = {
      {"DataFrame", Kind::kFrame}, {"Series", Kind::kFrame},     {"Quote", Kind::kQuote},
      {"Account", Kind::kAccount}, {"Order", Kind::kOrder},      {"Orders", Kind::kOrders},
      {"Trades", Kind::kTrades},   {"Position", Kind::kPosition}, {"Positions", Kind::kPositions},
  };
  const auto it =
      kKinds.find(ArgumentAs<std::string>(obj.attr("__class__").attr("__name__"), "obj.__class__.__name__", "str"));
  return it == kKinds.end() ? Kind::kOther : it->second;
}

std::string Text(py::handle obj, const char* name) {
  return ArgumentAs<std::string>(obj.attr(name), std::string("obj.") + name, "str");
}
std::int32_t Integer(py::handle obj, const char* name) {
  return ArgumentAs<std::int32_t>(obj.attr(name), std::string("obj.") + name, "int");
}

// Whether the view kept under `key` had nodes changed in the core's last step.
template <class T>
bool ViewChanged(const std::map<std::string, std::shared_ptr<kplib::NodeDbView<T>>>& views, const std::string& key) {
  const auto it = views.find(key);
  return it != views.end() && it->second && !it->second->impl->last_step_changed.empty();
}

// The account stored under `user_key`, or the key error `missing`.
const ZvBaseAccount& AccountOf(const std::map<std::string, std::shared_ptr<ZvBaseAccount>>& accounts,
                               const std::string& user_key, const char* missing) {
  const auto it = accounts.find(user_key);
  if (it == accounts.end()) throw py::key_error(missing);
  return *it->second;
}

std::string UnitKey(const std::string& user_key, std::int32_t unit_id) {
  return user_key + "|" + std::to_string(unit_id);
}

// The order-tracking view covers every order of the store, so the walk stays
// within the orders that changed in the last step, not the account's orders.
bool OrderChanged(const ZvBaseAccount& account, std::int32_t unit_id, const std::string& order_id) {
  if (!account.order_track_view) return false;
  for (const auto& entry : account.order_track_view->impl->last_step_changed) {
    const std::shared_ptr<const kplib::future::Order> latest = entry.second->latest;
    if (latest && latest->unit_id == unit_id && latest->order_id == order_id) return true;
  }
  return false;
}

// A tick window follows the core's last step: its series was stamped in it.
bool TickWindowChanged(const std::map<std::string, std::shared_ptr<TickWrapper>>& windows, const std::string& key,
                       kplib::ZvApi& core) {
  const auto it = windows.find(key);
  if (it == windows.end() || !it->second->series) return false;
  return it->second->series->change_counter >= core.GetSeriesDb()->change_counter;
}

// A K-line window answers from its last rebuild. With `column`, a window
// without a new bar answers for that column only ("id" has no entry).
bool KlineWindowChanged(const std::map<std::string, std::shared_ptr<KlineWrapper>>& windows, const std::string& key,
                        const std::string* column) {
  const auto it = windows.find(key);
  if (it == windows.end()) return false;
  const KlineWrapper& window = *it->second;
  if (window.updated) return true;
  if (column != nullptr) {
    const auto change = window.column_changes.find(*column);
    return change != window.column_changes.end() && change->second.first;
  }
  for (const auto& change : window.column_changes) {
    if (change.second.first) return true;
  }
  return false;
}

// A DataFrame or Series answers through its window, found by its key; with
// `field`, a K-line window answers for that column.
bool FrameChanged(py::handle obj, const ZvPythonApi& api, kplib::ZvApi& core, const py::str* field) {
  const std::string key = Text(obj, "_key");
  if (Text(obj, "_df_type") == "tick") return TickWindowChanged(api.tick_windows, key, core);
  if (field == nullptr) return KlineWindowChanged(api.kline_windows, key, nullptr);
  const std::string column = ArgumentAs<std::string>(*field, "field", "str");
  return KlineWindowChanged(api.kline_windows, key, &column);
}

}  // namespace

bool ZvPythonApi::IsChanging(py::object obj) {
  const StepTurn::Hold turn = TakeTurn();
  kplib::ZvApi& core = *Core();
  switch (KindOf(obj)) {
    case Kind::kFrame:
      return FrameChanged(obj, *this, core, nullptr);
    case Kind::kQuote:
      return ViewChanged(quote_views, Text(obj, "_key"));
    case Kind::kAccount: {
      const ZvBaseAccount& account = AccountOf(accounts, Text(obj, "_user_key"), "账户对象异常: 属性 user_key 缺失或错误");
      return ViewChanged(account.account_views, Text(obj, "_key"));
    }
    case Kind::kOrder: {
      const ZvBaseAccount& account =
          AccountOf(accounts, Text(obj, "_user_key"), "委托单对象异常, 属性 user_key 缺失或错误");
      const std::int32_t unit_id = Integer(obj, "unit_id");
      return OrderChanged(account, unit_id, Text(obj, "order_id"));
    }
    case Kind::kOrders: {
      const std::string user_key = Text(obj, "_user_key");
      if (user_key.empty()) return false;
      const ZvBaseAccount& account = AccountOf(accounts, user_key, "委托单对象异常, 属性 user_key 缺失或错误");
      return account.order_track_view && !account.order_track_view->impl->last_step_changed.empty();
    }
    case Kind::kTrades: {
      const std::string user_key = Text(obj, "_user_key");
      if (user_key.empty()) return false;
      const ZvBaseAccount& account = AccountOf(accounts, user_key, "成交对象异常, 属性 user_key 缺失或错误");
      return ViewChanged(account.trade_views, UnitKey(user_key, Integer(obj, "_unit_id")));
    }
    case Kind::kPosition: {
      const ZvBaseAccount& account = AccountOf(accounts, Text(obj, "_user_key"), "持仓对象异常, 属性 user_key 缺失或错误");
      return ViewChanged(account.position_views, Text(obj, "_key"));
    }
    case Kind::kPositions: {
      const std::string user_key = Text(obj, "_user_key");
      if (user_key.empty()) return false;
      const ZvBaseAccount& account = AccountOf(accounts, user_key, "持仓对象异常, 属性 user_key 缺失或错误");
      return ViewChanged(account.position_views, UnitKey(user_key, Integer(obj, "_unit_id")));
    }
    case Kind::kOther:
      break;
  }
  throw std::logic_error("当前数据结构暂不支持 ischanging 用法.");
}

bool ZvPythonApi::IsChanging(py::object obj, py::str field) {
  const StepTurn::Hold turn = TakeTurn();
  kplib::ZvApi& core = *Core();
  switch (KindOf(obj)) {
    case Kind::kFrame:
      return FrameChanged(obj, *this, core, &field);
    case Kind::kQuote:
      return ViewChanged(quote_views, Text(obj, "_key")) && IsPythonFieldEqual(obj, field);
    case Kind::kAccount: {
      const ZvBaseAccount& account = AccountOf(accounts, Text(obj, "_user_key"), "账户对象异常: 账户信息缺失");
      return ViewChanged(account.account_views, Text(obj, "_key")) && IsPythonFieldEqual(obj, field);
    }
    case Kind::kOrder: {
      const ZvBaseAccount& account = AccountOf(accounts, Text(obj, "_user_key"), "委托单对象异常, 委托单账户信息缺失.");
      const std::int32_t unit_id = Integer(obj, "unit_id");
      return OrderChanged(account, unit_id, Text(obj, "order_id")) && IsPythonFieldEqual(obj, field);
    }
    case Kind::kPosition: {
      const ZvBaseAccount& account = AccountOf(accounts, Text(obj, "_user_key"), "持仓对象异常: 账户信息缺失");
      return ViewChanged(account.position_views, Text(obj, "_key")) && IsPythonFieldEqual(obj, field);
    }
    default:
      return false;
  }
}

bool ZvPythonApi::IsChanging(py::object obj, py::list fields) {
  const StepTurn::Hold turn = TakeTurn();
  Core();
  // A copy of the items: str() of one may change the list under the walk.
  const py::tuple items(fields);
  for (const py::handle item : items) {
    if (IsChanging(obj, py::str(item))) return true;
  }
  return false;
}

bool ZvPythonApi::IsPythonFieldEqual(py::object obj, py::str field) {
  const py::str name = py::str("_get_{}").format(field);
  const py::object reader = obj.attr(name);
  const std::string shown = "obj." + ArgumentAs<std::string>(name, "field", "str") + "()";
  const std::string type = ArgumentAs<std::string>(reader(true).attr("__class__").attr("__name__"),
                                                   shown + ".__class__.__name__", "str");
  if (type == "float" || type == "double") {
    const double now = ArgumentAs<double>(reader(false), shown, "float");
    const double before = ArgumentAs<double>(reader(true), shown, "float");
    // NaN is never within the tolerance, so a NaN on either side is a change.
    return !DoubleEqual(before, now);
  }
  const py::object before = reader(true);
  const py::object now = reader(false);
  return !before.equal(now);
}

}  // namespace DaRar2
