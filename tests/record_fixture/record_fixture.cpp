// _record_fixture: a test-only module that makes store nodes with chosen
// records, so Python tests can reach the record classes and mappings of
// darar2 without an engine. Both modules share the binding library's
// registry, so a node made here reaches Python as darar2's class of its
// record type: import darar2 first.
//
//   node(kind, latest=None, snapshot=None, prev_snapshot=None)
//       a new node of the record type of the darar2 class `kind` ("Quote",
//       "Order", "Trade", "Account", "Position", "SecurityAccount",
//       "SecurityPosition", "SecuritiesOrder", "SecuritiesTrade"); each slot
//       is None (left empty) or a dict of record fields by member name, other
//       members keeping the record's defaults. Enum members take their code
//       as an int, text members a str or bytes; a Position's blocks take a
//       dict of SubPosition members; a Quote's "trading_time" takes
//       {"day": [[text, ...], ...], "night": [...]} and "underlying_symbol" a
//       Quote (or None).
//   set_slot(view, slot, fields)
//       replaces the record in slot "latest", "snapshot" or "prev_snapshot"
//       of the node behind a record object, as a core step would; None
//       empties the slot.
//   put_empty(mapping, key)
//       sets the entry `key` of a darar2 mapping to an empty node pointer, the
//       state Python itself can no longer produce.
// An unknown kind, slot or member raises KeyError.

#include <pybind11/pybind11.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kplib/content_node.h"
#include "kplib/future_records.h"
#include "kplib/md_records.h"
#include "kplib/security_records.h"

namespace py = pybind11;

namespace {

namespace md = kplib::md;
namespace future = kplib::future;
namespace security = kplib::security;

template <class R>
using Setter = std::function<void(R&, py::handle)>;

template <class R>
using Setters = std::map<std::string, Setter<R>>;

template <class R, class F>
Setter<R> Set(F R::*member) {
  return [member](R& record, py::handle value) {
    if constexpr (std::is_enum_v<F>) {
      record.*member = static_cast<F>(value.cast<std::underlying_type_t<F>>());
    } else {
      record.*member = value.cast<F>();
    }
  };
}

template <class R>
void Apply(const Setters<R>& setters, R& record, const py::dict& fields) {
  for (const auto& [name, value] : fields) {
    const auto key = py::cast<std::string>(name);
    const auto it = setters.find(key);
    if (it == setters.end()) throw py::key_error("no member " + key);
    it->second(record, value);
  }
}

template <class R>
const Setters<R>& SettersOf();

template <>
const Setters<future::Order>& SettersOf() {
  using O = future::Order;
  static const Setters<O> setters{
      {"user_key", Set(&O::user_key)},
      {"investor_id", Set(&O::investor_id)},
      {"user_id", Set(&O::user_id)},
      {"exchange_id", Set(&O::exchange_id)},
      {"instrument_id", Set(&O::instrument_id)},
      {"order_id", Set(&O::order_id)},
      {"direction", Set(&O::direction)},
      {"offset", Set(&O::offset)},
      {"price_type", Set(&O::price_type)},
      {"limit_price", Set(&O::limit_price)},
      {"volume_orign", Set(&O::volume_orign)},
      {"volume_left", Set(&O::volume_left)},
      {"volume_condition", Set(&O::volume_condition)},
      {"time_condition", Set(&O::time_condition)},
      {"status", Set(&O::status)},
      {"exchange_order_id", Set(&O::exchange_order_id)},
      {"insert_date_time", Set(&O::insert_date_time)},
      {"last_msg", Set(&O::last_msg)},
      {"unit_id", Set(&O::unit_id)},
  };
  return setters;
}

template <>
const Setters<future::Trade>& SettersOf() {
  using T = future::Trade;
  static const Setters<T> setters{
      {"user_key", Set(&T::user_key)},
      {"user_id", Set(&T::user_id)},
      {"exchange_trade_id", Set(&T::exchange_trade_id)},
      {"exchange_id", Set(&T::exchange_id)},
      {"instrument_id", Set(&T::instrument_id)},
      {"order_id", Set(&T::order_id)},
      {"direction", Set(&T::direction)},
      {"offset", Set(&T::offset)},
      {"volume", Set(&T::volume)},
      {"price", Set(&T::price)},
      {"trade_date_time", Set(&T::trade_date_time)},
      {"commission", Set(&T::commission)},
      {"unit_id", Set(&T::unit_id)},
  };
  return setters;
}

template <>
const Setters<future::Account>& SettersOf() {
  using A = future::Account;
  static const Setters<A> setters{
      {"user_key", Set(&A::user_key)},
      {"user_id", Set(&A::user_id)},
      {"currency", Set(&A::currency)},
      {"pre_balance", Set(&A::pre_balance)},
      {"deposit", Set(&A::deposit)},
      {"withdraw", Set(&A::withdraw)},
      {"close_profit", Set(&A::close_profit)},
      {"commission", Set(&A::commission)},
      {"premium", Set(&A::premium)},
      {"position_profit", Set(&A::position_profit)},
      {"float_profit", Set(&A::float_profit)},
      {"client_equity", Set(&A::client_equity)},
      {"balance", Set(&A::balance)},
      {"margin", Set(&A::margin)},
      {"frozen_margin", Set(&A::frozen_margin)},
      {"frozen_commission", Set(&A::frozen_commission)},
      {"frozen_premium", Set(&A::frozen_premium)},
      {"available", Set(&A::available)},
      {"risk_ratio", Set(&A::risk_ratio)},
      {"market_value", Set(&A::market_value)},
      {"unit_id", Set(&A::unit_id)},
  };
  return setters;
}

const Setters<future::SubPosition>& BlockSetters() {
  using S = future::SubPosition;
  static const Setters<S> setters{
      {"volume_yd", Set(&S::volume_yd)},
      {"volume_today", Set(&S::volume_today)},
      {"volume_his", Set(&S::volume_his)},
      {"volume_frozen_today", Set(&S::volume_frozen_today)},
      {"volume_frozen_his", Set(&S::volume_frozen_his)},
      {"open_price", Set(&S::open_price)},
      {"float_profit", Set(&S::float_profit)},
      {"position_price", Set(&S::position_price)},
      {"position_profit", Set(&S::position_profit)},
      {"close_profit", Set(&S::close_profit)},
      {"margin", Set(&S::margin)},
      {"market_value", Set(&S::market_value)},
      {"open_cost", Set(&S::open_cost)},
      {"position_cost", Set(&S::position_cost)},
  };
  return setters;
}

Setter<future::Position> SetBlock(future::SubPosition future::Position::*block) {
  return [block](future::Position& position, py::handle value) {
    Apply(BlockSetters(), position.*block, value.cast<py::dict>());
  };
}

template <>
const Setters<future::Position>& SettersOf() {
  using P = future::Position;
  static const Setters<P> setters{
      {"user_key", Set(&P::user_key)},
      {"investor_id", Set(&P::investor_id)},
      {"exchange_id", Set(&P::exchange_id)},
      {"instrument_id", Set(&P::instrument_id)},
      {"last_price", Set(&P::last_price)},
      {"long_a", SetBlock(&P::long_a)},
      {"long_b", SetBlock(&P::long_b)},
      {"short_a", SetBlock(&P::short_a)},
      {"short_b", SetBlock(&P::short_b)},
      {"unit_id", Set(&P::unit_id)},
  };
  return setters;
}

template <>
const Setters<security::Account>& SettersOf() {
  using A = security::Account;
  static const Setters<A> setters{
      {"user_id", Set(&A::user_id)},
      {"currency", Set(&A::currency)},
      {"available", Set(&A::available)},
      {"available_his", Set(&A::available_his)},
      {"buy_frozen_balance", Set(&A::buy_frozen_balance)},
      {"buy_frozen_fee", Set(&A::buy_frozen_fee)},
      {"buy_balance_today", Set(&A::buy_balance_today)},
      {"buy_fee_today", Set(&A::buy_fee_today)},
      {"sell_balance_today", Set(&A::sell_balance_today)},
      {"sell_fee_today", Set(&A::sell_fee_today)},
      {"deposit", Set(&A::deposit)},
      {"withdraw", Set(&A::withdraw)},
      {"drawable", Set(&A::drawable)},
      {"market_value", Set(&A::market_value)},
      {"asset", Set(&A::asset)},
      {"asset_his", Set(&A::asset_his)},
      {"dividend_balance_today", Set(&A::dividend_balance_today)},
      {"cost", Set(&A::cost)},
      {"hold_profit", Set(&A::hold_profit)},
      {"float_profit_today", Set(&A::float_profit_today)},
      {"real_profit_today", Set(&A::real_profit_today)},
      {"profit_today", Set(&A::profit_today)},
      {"profit_rate_today", Set(&A::profit_rate_today)},
  };
  return setters;
}

template <>
const Setters<security::Position>& SettersOf() {
  using P = security::Position;
  static const Setters<P> setters{
      {"user_key", Set(&P::user_key)},
      {"user_id", Set(&P::user_id)},
      {"exchange_id", Set(&P::exchange_id)},
      {"instrument_id", Set(&P::instrument_id)},
      {"create_date", Set(&P::create_date)},
      {"volume_his", Set(&P::volume_his)},
      {"volume", Set(&P::volume)},
      {"last_price", Set(&P::last_price)},
      {"buy_volume_today", Set(&P::buy_volume_today)},
      {"buy_balance_today", Set(&P::buy_balance_today)},
      {"buy_fee_today", Set(&P::buy_fee_today)},
      {"sell_volume_today", Set(&P::sell_volume_today)},
      {"sell_balance_today", Set(&P::sell_balance_today)},
      {"sell_fee_today", Set(&P::sell_fee_today)},
      {"shared_volume_today", Set(&P::shared_volume_today)},
      {"devidend_balance_today", Set(&P::devidend_balance_today)},
      {"buy_volume_his", Set(&P::buy_volume_his)},
      {"buy_balance_his", Set(&P::buy_balance_his)},
      {"buy_fee_his", Set(&P::buy_fee_his)},
      {"sell_volume_his", Set(&P::sell_volume_his)},
      {"sell_balance_his", Set(&P::sell_balance_his)},
      {"sell_fee_his", Set(&P::sell_fee_his)},
      {"cost_his", Set(&P::cost_his)},
      {"cost", Set(&P::cost)},
      {"market_value_his", Set(&P::market_value_his)},
      {"market_value", Set(&P::market_value)},
      {"float_profit_today", Set(&P::float_profit_today)},
      {"real_profit_today", Set(&P::real_profit_today)},
      {"profit_today", Set(&P::profit_today)},
      {"profit_rate_today", Set(&P::profit_rate_today)},
      {"hold_profit", Set(&P::hold_profit)},
      {"real_profit_total", Set(&P::real_profit_total)},
      {"real_profit_total_his", Set(&P::real_profit_total_his)},
      {"profit_total", Set(&P::profit_total)},
      {"profit_rate_total", Set(&P::profit_rate_total)},
      {"unit_id", Set(&P::unit_id)},
  };
  return setters;
}

template <>
const Setters<security::Order>& SettersOf() {
  using O = security::Order;
  static const Setters<O> setters{
      {"user_key", Set(&O::user_key)},
      {"user_id", Set(&O::user_id)},
      {"exchange_id", Set(&O::exchange_id)},
      {"instrument_id", Set(&O::instrument_id)},
      {"order_id", Set(&O::order_id)},
      {"direction", Set(&O::direction)},
      {"volume_orign", Set(&O::volume_orign)},
      {"price_type", Set(&O::price_type)},
      {"limit_price", Set(&O::limit_price)},
      {"insert_date_time", Set(&O::insert_date_time)},
      {"status", Set(&O::status)},
      {"volume_left", Set(&O::volume_left)},
      {"status_msg", Set(&O::status_msg)},
      {"unit_id", Set(&O::unit_id)},
  };
  return setters;
}

template <>
const Setters<security::Trade>& SettersOf() {
  using T = security::Trade;
  static const Setters<T> setters{
      {"user_key", Set(&T::user_key)},
      {"user_id", Set(&T::user_id)},
      {"trade_id", Set(&T::trade_id)},
      {"exchange_id", Set(&T::exchange_id)},
      {"instrument_id", Set(&T::instrument_id)},
      {"order_id", Set(&T::order_id)},
      {"exchange_trade_id", Set(&T::exchange_trade_id)},
      {"direction", Set(&T::direction)},
      {"volume", Set(&T::volume)},
      {"price", Set(&T::price)},
      {"fee", Set(&T::fee)},
      {"trade_date_time", Set(&T::trade_date_time)},
      {"unit_id", Set(&T::unit_id)},
  };
  return setters;
}

std::vector<md::TradingPeriod> Periods(py::handle periods) {
  std::vector<md::TradingPeriod> result;
  for (py::handle period : periods) {
    md::TradingPeriod texts;
    for (py::handle text : period) texts.push_back(text.cast<std::string>());
    result.push_back(std::move(texts));
  }
  return result;
}

template <>
const Setters<md::Instrument>& SettersOf() {
  using I = md::Instrument;
  static const Setters<I> setters{
      {"exchange_id", Set(&I::exchange_id)},
      {"ins_class", Set(&I::ins_class)},
      {"trading_time",
       [](I& ins, py::handle value) {
         const auto times = value.cast<py::dict>();
         ins.trading_time.day = times.contains("day") ? Periods(times["day"]) : std::vector<md::TradingPeriod>{};
         ins.trading_time.night =
             times.contains("night") ? Periods(times["night"]) : std::vector<md::TradingPeriod>{};
       }},
      {"symbol", Set(&I::symbol)},
      {"instrument_id", Set(&I::instrument_id)},
      {"instrument_name", Set(&I::instrument_name)},
      {"price_tick", Set(&I::price_tick)},
      {"price_decs", Set(&I::price_decs)},
      {"expired", Set(&I::expired)},
      {"underlying_symbol",
       [](I& ins, py::handle value) {
         if (value.is_none()) {
           ins.underlying_symbol = {};
           return;
         }
         auto node = value.cast<kplib::NodePtr<I>>();
         ins.underlying_symbol = {node && node->latest ? node->latest->symbol : "", node};
       }},
      {"volume_multiple", Set(&I::volume_multiple)},
      {"max_market_order_volume", Set(&I::max_market_order_volume)},
      {"max_limit_order_volume", Set(&I::max_limit_order_volume)},
      {"expire_datetime", Set(&I::expire_datetime)},
      {"last_exercise_datetime", Set(&I::last_exercise_datetime)},
      {"option_class", Set(&I::option_class)},
      {"strike_price", Set(&I::strike_price)},
      {"exercise_type", Set(&I::exercise_type)},
      {"delivery_year", Set(&I::delivery_year)},
      {"delivery_month", Set(&I::delivery_month)},
      {"product_id", Set(&I::product_id)},
      {"margin", Set(&I::margin)},
      {"commission", Set(&I::commission)},
      {"datetime", Set(&I::datetime)},
      {"ask_price1", Set(&I::ask_price1)},
      {"ask_price2", Set(&I::ask_price2)},
      {"ask_price3", Set(&I::ask_price3)},
      {"ask_price4", Set(&I::ask_price4)},
      {"ask_price5", Set(&I::ask_price5)},
      {"ask_volume1", Set(&I::ask_volume1)},
      {"ask_volume2", Set(&I::ask_volume2)},
      {"ask_volume3", Set(&I::ask_volume3)},
      {"ask_volume4", Set(&I::ask_volume4)},
      {"ask_volume5", Set(&I::ask_volume5)},
      {"bid_price1", Set(&I::bid_price1)},
      {"bid_price2", Set(&I::bid_price2)},
      {"bid_price3", Set(&I::bid_price3)},
      {"bid_price4", Set(&I::bid_price4)},
      {"bid_price5", Set(&I::bid_price5)},
      {"bid_volume1", Set(&I::bid_volume1)},
      {"bid_volume2", Set(&I::bid_volume2)},
      {"bid_volume3", Set(&I::bid_volume3)},
      {"bid_volume4", Set(&I::bid_volume4)},
      {"bid_volume5", Set(&I::bid_volume5)},
      {"last_price", Set(&I::last_price)},
      {"highest", Set(&I::highest)},
      {"lowest", Set(&I::lowest)},
      {"amount", Set(&I::amount)},
      {"volume", Set(&I::volume)},
      {"open_interest", Set(&I::open_interest)},
      {"pre_open_interest", Set(&I::pre_open_interest)},
      {"pre_close", Set(&I::pre_close)},
      {"open", Set(&I::open)},
      {"close", Set(&I::close)},
      {"upper_limit", Set(&I::upper_limit)},
      {"lower_limit", Set(&I::lower_limit)},
      {"average", Set(&I::average)},
      {"pre_settlement", Set(&I::pre_settlement)},
      {"settlement", Set(&I::settlement)},
  };
  return setters;
}

template <class R>
std::shared_ptr<const R> RecordOf(py::handle fields) {
  if (fields.is_none()) return nullptr;
  auto record = std::make_shared<R>();
  Apply(SettersOf<R>(), *record, fields.cast<py::dict>());
  return record;
}

template <class R>
py::object MakeNode(py::handle latest, py::handle snapshot, py::handle prev_snapshot) {
  auto node = std::make_shared<kplib::ContentNode<R>>();
  node->latest = RecordOf<R>(latest);
  node->snapshot = RecordOf<R>(snapshot);
  node->prev_snapshot = RecordOf<R>(prev_snapshot);
  return py::cast(node);
}

py::object Node(const std::string& kind, py::handle latest, py::handle snapshot, py::handle prev_snapshot) {
  using Maker = py::object (*)(py::handle, py::handle, py::handle);
  static const std::map<std::string, Maker> makers{
      {"Quote", &MakeNode<md::Instrument>},
      {"Order", &MakeNode<future::Order>},
      {"Trade", &MakeNode<future::Trade>},
      {"Account", &MakeNode<future::Account>},
      {"Position", &MakeNode<future::Position>},
      {"SecurityAccount", &MakeNode<security::Account>},
      {"SecurityPosition", &MakeNode<security::Position>},
      {"SecuritiesOrder", &MakeNode<security::Order>},
      {"SecuritiesTrade", &MakeNode<security::Trade>},
  };
  const auto it = makers.find(kind);
  if (it == makers.end()) throw py::key_error("no record class " + kind);
  return it->second(latest, snapshot, prev_snapshot);
}

template <class R>
void SetSlot(const kplib::NodePtr<R>& node, const std::string& slot, py::handle fields) {
  if (node == nullptr) throw py::type_error("set_slot needs a record object, not None");
  const std::map<std::string, std::shared_ptr<const R> kplib::ContentNode<R>::*> slots{
      {"latest", &kplib::ContentNode<R>::latest},
      {"snapshot", &kplib::ContentNode<R>::snapshot},
      {"prev_snapshot", &kplib::ContentNode<R>::prev_snapshot},
  };
  const auto it = slots.find(slot);
  if (it == slots.end()) throw py::key_error("no slot " + slot);
  (*node).*(it->second) = RecordOf<R>(fields);
}

template <class R>
void PutEmpty(std::map<std::string, kplib::NodePtr<R>>& map, const std::string& key) {
  map.insert_or_assign(key, nullptr);
}

template <class... Rs>
void DefinePerType(py::module_& m) {
  (m.def("set_slot", &SetSlot<Rs>), ...);
}

template <class... Rs>
void DefinePerMap(py::module_& m) {
  (m.def("put_empty", &PutEmpty<Rs>), ...);
}

}  // namespace

PYBIND11_MODULE(_record_fixture, m) {
  m.def("node", &Node, py::arg("kind"), py::arg("latest") = py::none(), py::arg("snapshot") = py::none(),
        py::arg("prev_snapshot") = py::none());
  DefinePerType<md::Instrument, future::Order, future::Trade, future::Account, future::Position, security::Account,
                security::Position, security::Order, security::Trade>(m);
  DefinePerMap<future::Order, future::Trade, future::Position, security::Position, security::Order,
               security::Trade>(m);
}
