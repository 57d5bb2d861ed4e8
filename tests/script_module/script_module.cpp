// _kplib_script: the scripting interface of the offline core for Python
// tests. It links the same libkplib.so as darar2, so it reaches the core that
// darar2 made in the same process. Never installed for users.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/scripting.h"
#include "kplib/future_records.h"
#include "kplib/security_records.h"

namespace py = pybind11;

namespace {

// Translates a text from Python into its enum value. An unknown text throws std::invalid_argument,
// which pybind11 raises as ValueError; `what` names the argument, so direction "HOLD" reports
// "direction: unknown text HOLD".
template <class T>
T Code(const std::map<std::string, T>& codes, const char* what, const std::string& text) {
  const auto it = codes.find(text);
  if (it == codes.end()) throw std::invalid_argument(std::string(what) + ": unknown text " + text);
  return it->second;
}

// The record kinds a test can erase or whose snapshot it can clear.
template <class Fn>
void WithKind(const std::string& kind, Fn&& fn) {
  // The null pointer carries nothing but the record type: fn deduces T from it and must not
  // dereference it. A new kind needs a line here and its name in the message below.
  if (kind == "notice") return fn(static_cast<kplib::future::Notice*>(nullptr));
  if (kind == "order") return fn(static_cast<kplib::future::Order*>(nullptr));
  if (kind == "login") return fn(static_cast<kplib::future::LoginContent*>(nullptr));
  if (kind == "stock_login") return fn(static_cast<kplib::security::LoginContent*>(nullptr));
  throw std::invalid_argument("record kind must be notice, order, login or stock_login, not " + kind);
}

// Builds a whole order record and injects it under a joined key: user "u1" with order "7" goes
// under "u1|7". The texts are translated before Inject is called, so an unknown one raises without
// handing anything to the core.
void InjectOrder(const std::string& user_key, const std::string& order_id, const std::string& exchange_id,
                 const std::string& instrument_id, const std::string& direction, const std::string& offset,
                 std::int32_t volume, std::optional<std::int32_t> volume_left, double limit_price,
                 const std::string& status, const std::string& last_msg, std::int32_t unit_id) {
  using namespace kplib::future;
  auto order = std::make_shared<Order>();
  // The one key fills all three user fields, and the order id below fills both id fields, so a
  // test cannot make them differ through this function.
  order->user_key = order->investor_id = order->user_id = user_key;
  order->order_id = order->exchange_order_id = order_id;
  order->exchange_id = exchange_id;
  order->instrument_id = instrument_id;
  order->direction = Code<Direction>({{"BUY", Direction::BUY}, {"SELL", Direction::SELL}}, "direction", direction);
  order->offset = Code<Offset>(
      {{"OPEN", Offset::OPEN}, {"CLOSE", Offset::CLOSE}, {"CLOSETODAY", Offset::CLOSETODAY}}, "offset", offset);
  // NaN, the default from Python, stands for no limit. It needs isnan because NaN compares unequal
  // even to itself. A price of 0.0 is a number and so gives a LIMIT order.
  order->price_type = std::isnan(limit_price) ? PriceType::ANY : PriceType::LIMIT;
  order->limit_price = limit_price;
  order->volume_orign = volume;
  // A missing volume_left means nothing has traded yet: volume 3 leaves 3. An explicit 0 stays 0,
  // since value_or replaces just a missing value.
  order->volume_left = volume_left.value_or(volume);
  // The status is not derived from volume_left: a fully traded order needs both status "FINISHED"
  // and volume_left 0.
  order->status =
      Code<OrderStatus>({{"ALIVE", OrderStatus::ALIVE}, {"FINISHED", OrderStatus::FINISHED}}, "status", status);
  order->last_msg = last_msg;
  order->unit_id = unit_id;
  kplib::script::Inject(user_key + "|" + order_id, std::move(order));
}

// Futures and securities logins are separate record types, so `securities` decides which one is
// made and injected. Both flags get the same value; a half-ready login cannot be made here.
void InjectLoginState(const std::string& account_key, bool ready, bool securities) {
  if (securities) {
    auto login = std::make_shared<kplib::security::LoginContent>();
    login->ready_flag_1 = login->ready_flag_2 = ready;
    return kplib::script::Inject(account_key, std::move(login));
  }
  auto login = std::make_shared<kplib::future::LoginContent>();
  login->ready_flag_1 = login->ready_flag_2 = ready;
  kplib::script::Inject(account_key, std::move(login));
}

void ScriptCommand(std::int32_t type, std::optional<std::int32_t> error_code, const std::string& error_msg,
                   std::int32_t steps, bool never) {
  kplib::script::CommandOutcome outcome;
  // never takes precedence over steps: with never=True and steps=5 the 5 is ignored.
  outcome.steps = never ? kplib::script::CommandOutcome::kNever : steps;
  // None is kept as an empty optional, which stays distinct from an error code of 0.
  outcome.error_code = error_code;
  outcome.error_msg = error_msg;
  kplib::script::ScriptCommand(type, std::move(outcome));
}

// Builds new dicts from the recorded commands, so a test needs no bound command class and may
// change the result without touching the recording.
py::list Commands() {
  py::list commands;
  for (const auto& handed : kplib::script::HandedCommands()) {
    py::dict command;
    command["type"] = handed.type;
    command["user_key"] = handed.user_key;
    command["json"] = handed.json;
    commands.append(command);
  }
  return commands;
}

}  // namespace

// The name given here has to match the file name of the built extension, or Python's import fails.
PYBIND11_MODULE(_kplib_script, m) {
  m.doc() = "Test-only scripting of the offline core in this process.";

  m.def("has_live_core", &kplib::script::HasLiveCore, "Whether a core made by darar2 is alive and open.");

  m.def(
      "inject_notice",
      [](const std::string& key, const std::string& content) {
        auto notice = std::make_shared<kplib::future::Notice>();
        notice->content = content;
        // The key is used as given, unlike inject_order, which joins its key from two arguments.
        kplib::script::Inject(key, std::move(notice));
      },
      py::arg("key"), py::arg("content"), "A futures notice under `key` for the live core's next step.");
  // With the defaults, inject_order("u1", "7") gives a living BUY OPEN order of volume 1 with 1
  // left and price type ANY, because the NaN limit means no limit.
  m.def("inject_order", &InjectOrder, py::arg("user_key"), py::arg("order_id"), py::arg("exchange_id") = "",
        py::arg("instrument_id") = "", py::arg("direction") = "BUY", py::arg("offset") = "OPEN",
        py::arg("volume") = 1, py::arg("volume_left") = py::none(), py::arg("limit_price") = NAN,
        py::arg("status") = "ALIVE", py::arg("last_msg") = "", py::arg("unit_id") = 0,
        "A futures order under user_key|order_id for the live core's next step.");
  m.def("inject_login_state", &InjectLoginState, py::arg("account_key"), py::arg("ready") = true,
        py::arg("securities") = false, "A login-state record with both flags set to `ready` for the next step.");
  m.def(
      "erase",
      [](const std::string& kind, const std::string& key) {
        // The template lambda takes the record type from the unnamed pointer and names it
        // explicitly, since the key alone could not tell Erase which type is meant. An unknown
        // kind throws before Erase is reached.
        WithKind(kind, [&]<class T>(T*) { kplib::script::Erase<T>(key); });
      },
      py::arg("kind"), py::arg("key"), "Erases a notice, order, login or stock_login record at the next step.");
  m.def(
      "clear_snapshot",
      [](const std::string& kind, const std::string& key) {
        // Only the snapshot member is named; the other members of the argument keep their
        // defaults.
        WithKind(kind, [&]<class T>(T*) { kplib::script::SetNodeSlots<T>(key, {.snapshot = nullptr}); });
      },
      py::arg("kind"), py::arg("key"), "Empties a node's snapshot now, between steps.");

  m.def("script_command", &ScriptCommand, py::arg("type"), py::arg("error_code") = py::none(),
        py::arg("error_msg") = "", py::arg("steps") = 1, py::arg("never") = false,
        "How every core treats commands of `type`: finish with an error, in the Nth step, or never.");
  m.def("clear_command_scripts", &kplib::script::ClearCommandScripts);

  m.def("record_commands", &kplib::script::RecordHandedCommands, py::arg("on") = true,
        "Whether cores keep the commands handed to them for commands().");
  m.def("commands", &Commands, "The commands handed over while recording: dicts of type, user_key and json.");
  m.def("clear_commands", &kplib::script::ClearHandedCommands);

  m.def(
      "route_websockets",
      [](std::optional<std::string> url, const std::string& ca_file, std::optional<double> reconnect_pause,
         std::optional<double> idle_limit) {
        // Returns before url is dereferenced below; the other arguments are ignored when url is
        // None.
        if (!url) return kplib::script::RouteWebsockets(std::nullopt);
        const auto millis = [](std::optional<double> seconds) -> std::optional<std::chrono::milliseconds> {
          if (!seconds) return std::nullopt;
          // Python passes seconds as a float, and the cast drops any fraction of a millisecond:
          // 0.25 becomes 250 ms, 0.0004 becomes 0 ms. None stays unset, which is not the same as
          // 0.
          return std::chrono::milliseconds(static_cast<std::int64_t>(*seconds * 1000));
        };
        kplib::script::RouteWebsockets(
            kplib::script::WebsocketRoute{*url, ca_file, millis(reconnect_pause), millis(idle_limit)});
      },
      py::arg("url"), py::arg("ca_file") = "", py::arg("reconnect_pause") = py::none(),
      py::arg("idle_limit") = py::none(),
      "Every websocket client connects to `url`, trusting only `ca_file` when given; a client that "
      "reconnects waits `reconnect_pause` seconds and a connection silent for `idle_limit` seconds has ended, "
      "when given; None undoes it.");

  // The argument has no default, so a test that ends the refusal has to pass None explicitly.
  m.def("refuse_identity_logins", &kplib::script::RefuseIdentityLogins, py::arg("error"),
        "Refuse every identity login with `error`; None accepts them again.");
}
