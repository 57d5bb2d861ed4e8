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

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kplib/content_node.h"
#include "kplib/future_record_fields.h"
#include "kplib/md_record_fields.h"
#include "kplib/security_record_fields.h"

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

// A setter for each row that names a member by the member's own name (an
// Alias shows another name, a derivation no member at all), for the key
// members no row shows under their own name, and for the record's `extra`
// members that have no row.
template <class R, class Row, std::size_t N>
Setters<R> MadeFrom(const Row (&rows)[N], Setters<R> extra = {}) {
  Setters<R> setters = std::move(extra);
  for (const Row& row : rows) {
    std::visit(
        [&](const auto& source) {
          using S = std::decay_t<decltype(source)>;
          if constexpr (std::is_member_object_pointer_v<S>) {
            setters.emplace(row.name, Set(source));
          } else if constexpr (requires { source.member; }) {
            setters.emplace(row.name, Set(source.member));
          }
        },
        row.source);
  }
  if constexpr (requires { &R::user_key; }) setters.emplace("user_key", Set(&R::user_key));
  if constexpr (requires { &R::user_id; }) setters.emplace("user_id", Set(&R::user_id));
  if constexpr (requires { &R::unit_id; }) setters.emplace("unit_id", Set(&R::unit_id));
  return setters;
}

template <class R>
const Setters<R>& SettersOf();

template <>
const Setters<future::Order>& SettersOf() {
  static const auto setters = MadeFrom<future::Order>(future::kOrderFields);
  return setters;
}

template <>
const Setters<future::Trade>& SettersOf() {
  static const auto setters = MadeFrom<future::Trade>(future::kTradeFields);
  return setters;
}

template <>
const Setters<future::Account>& SettersOf() {
  static const auto setters = MadeFrom<future::Account>(future::kAccountFields);
  return setters;
}

// The members of a block, which the position's rows read under other names.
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
  static const auto setters = MadeFrom<P>(future::kPositionFields, {
                                                                       {"long_a", SetBlock(&P::long_a)},
                                                                       {"long_b", SetBlock(&P::long_b)},
                                                                       {"short_a", SetBlock(&P::short_a)},
                                                                       {"short_b", SetBlock(&P::short_b)},
                                                                   });
  return setters;
}

template <>
const Setters<security::Account>& SettersOf() {
  static const auto setters = MadeFrom<security::Account>(security::kAccountFields);
  return setters;
}

template <>
const Setters<security::Position>& SettersOf() {
  static const auto setters = MadeFrom<security::Position>(security::kPositionFields);
  return setters;
}

template <>
const Setters<security::Order>& SettersOf() {
  static const auto setters = MadeFrom<security::Order>(security::kOrderFields);
  return setters;
}

template <>
const Setters<security::Trade>& SettersOf() {
  static const auto setters = MadeFrom<security::Trade>(security::kTradeFields);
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
  static const auto setters = MadeFrom<I>(
      md::kInstrumentFields,
      {
          {"trading_time",
           [](I& ins, py::handle value) {
             const auto times = value.cast<py::dict>();
             ins.trading_time.day =
                 times.contains("day") ? Periods(times["day"]) : std::vector<md::TradingPeriod>{};
             ins.trading_time.night =
                 times.contains("night") ? Periods(times["night"]) : std::vector<md::TradingPeriod>{};
           }},
          {"underlying_symbol",
           [](I& ins, py::handle value) {
             if (value.is_none()) {
               ins.underlying_symbol = {};
               return;
             }
             auto node = value.cast<kplib::NodePtr<I>>();
             ins.underlying_symbol = {node && node->latest ? node->latest->symbol : "", node};
           }},
      });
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
