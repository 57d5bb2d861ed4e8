#pragma once

// The mapping classes: dictionary-like Python classes over an ordered map from
// a text key to the store node of one record type. A mapping handed out by the
// engine refers to a map that an account or the store owns and changes; one
// made from Python owns a new, empty map.
//
// The members are those of the binding library's map binding, except that
// each mapping class gets view classes of its own, "KeysView[<class>]",
// "ValuesView[<class>]" and "ItemsView[<class>]" (all module-local), and two
// departures keep the maps sound:
//   - `__setitem__` refuses None (an entry without a node would be handed to
//     every later reader) with TypeError;
//   - iteration, of the mapping or of a view, walks a copy of the keys taken
//     when it starts, and skips a key that has left the map by the time the
//     walk reaches it; a key added meanwhile is not visited. A core step run
//     inside the loop can therefore neither invalidate the walk nor make it
//     read a removed entry.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings/record_class.h"
#include "bindings/unmade.h"
#include "kplib/content_node.h"
#include "kplib/future_records.h"
#include "kplib/security_records.h"
#include "support/field_serializer.h"

namespace DaRar2 {

// The same type as kplib::NodeDbView<R>::Records, so a view's live record map
// is handed to Python as it is.
template <class R>
using NodeMap = std::map<std::string, kplib::NodePtr<R>>;

using Orders = NodeMap<kplib::future::Order>;
using Trades = NodeMap<kplib::future::Trade>;
using Positions = NodeMap<kplib::future::Position>;
using SecurityPositions = NodeMap<kplib::security::Position>;
using SecuritiesOrders = NodeMap<kplib::security::Order>;
using SecuritiesTrades = NodeMap<kplib::security::Trade>;

namespace mapping {

// A view refers to the mapping's map; the view object keeps the mapping alive.
template <class Map>
struct KeysView {
  Map* map;
};

template <class Map>
struct ValuesView {
  Map* map;
};

template <class Map>
struct ItemsView {
  Map* map;
};

enum class Walk { kKeys, kValues, kItems };

// A walk over a copy of the keys; the iterator object keeps its mapping (or
// view) alive, so `map` stays valid.
template <class Map, Walk walk>
struct Iterator {
  Iterator(Map* walked, std::vector<std::string> walked_keys) : map(walked), keys(std::move(walked_keys)) {}

  // The next entry still in the map, as its key, its value object (None for
  // an empty node) or both; StopIteration after the last.
  auto Next() {
    while (next < keys.size()) {
      const std::string& key = keys[next++];
      const auto it = map->find(key);
      if (it == map->end()) continue;
      if constexpr (walk == Walk::kKeys) {
        return it->first;
      } else if constexpr (walk == Walk::kValues) {
        return it->second;
      } else {
        return std::make_pair(it->first, it->second);
      }
    }
    throw pybind11::stop_iteration();
  }

  Map* map;
  std::vector<std::string> keys;
  std::size_t next = 0;
};

template <class Map>
std::vector<std::string> KeysOf(const Map& map) {
  std::vector<std::string> keys;
  keys.reserve(map.size());
  for (const auto& entry : map) keys.push_back(entry.first);
  return keys;
}

template <class Map, Walk walk>
Iterator<Map, walk> Walker(Map& map) {
  return Iterator<Map, walk>(&map, KeysOf(map));
}

template <class Map, Walk walk>
void RegisterIterator() {
  using It = Iterator<Map, walk>;
  Class<It>(pybind11::handle(), "iterator", pybind11::module_local())
      .def("__iter__", [](It& it) -> It& { return it; })
      .def("__next__", &It::Next);
}

// The JSON of one entry in the text of `__str__`; null for an entry without
// a node or a snapshot record.
template <class Node>
std::string EntryJson(const Node& node) {
  const auto record = RecordIn(node, Slot::kSnapshot);
  return record ? RecordToJson(*record) : std::string("null");
}

}  // namespace mapping

// Registers the mapping class `name` over `Map` in `scope`, module-local, with
// its three view classes, then `_unit_id`, `_keys`, `_user_key` and
// `__str__`. The record class of the values must be registered before.
// Throws pybind11's error when a name is taken or the value class is missing.
template <class Map, class Holder = std::unique_ptr<Map>>
Class<Map, Holder> BindMap(pybind11::handle scope, const std::string& name) {
  namespace py = pybind11;
  using mapping::Walk;
  using Node = typename Map::mapped_type;
  using KeysView = mapping::KeysView<Map>;
  using ValuesView = mapping::ValuesView<Map>;
  using ItemsView = mapping::ItemsView<Map>;

  const std::string value_class = py::str(py::type::handle_of<typename Node::element_type>().attr("__name__"));

  Class<Map, Holder> cl(scope, name.c_str(), py::module_local(true));

  mapping::RegisterIterator<Map, Walk::kKeys>();
  mapping::RegisterIterator<Map, Walk::kValues>();
  mapping::RegisterIterator<Map, Walk::kItems>();

  Class<KeysView>(scope, ("KeysView[" + name + "]").c_str(), py::module_local(true))
      .def("__len__", [](const KeysView& view) { return view.map->size(); })
      .def(
          "__iter__", [](const KeysView& view) { return mapping::Walker<Map, Walk::kKeys>(*view.map); },
          py::keep_alive<0, 1>())
      .def("__contains__",
           [](const KeysView& view, const std::string& key) { return view.map->find(key) != view.map->end(); })
      .def("__contains__", [](const KeysView&, const py::object&) { return false; });
  Class<ValuesView>(scope, ("ValuesView[" + name + "]").c_str(), py::module_local(true))
      .def("__len__", [](const ValuesView& view) { return view.map->size(); })
      .def(
          "__iter__", [](const ValuesView& view) { return mapping::Walker<Map, Walk::kValues>(*view.map); },
          py::keep_alive<0, 1>());
  Class<ItemsView>(scope, ("ItemsView[" + name + "]").c_str(), py::module_local(true))
      .def("__len__", [](const ItemsView& view) { return view.map->size(); })
      .def(
          "__iter__", [](const ItemsView& view) { return mapping::Walker<Map, Walk::kItems>(*view.map); },
          py::keep_alive<0, 1>());

  cl.def(py::init<>());
  cl.def(
      "__repr__",
      [name](const Map& map) {
        std::ostringstream text;
        text << name << '{';
        bool first = true;
        for (const auto& [key, node] : map) {
          if (!first) text << ", ";
          text << key << ": " << node;
          first = false;
        }
        text << '}';
        return text.str();
      },
      "Return the canonical string representation of this map.");
  cl.def(
      "__bool__", [](const Map& map) { return !map.empty(); }, "Check whether the map is nonempty");
  cl.def(
      "__iter__", [](Map& map) { return mapping::Walker<Map, Walk::kKeys>(map); }, py::keep_alive<0, 1>());
  cl.def(
      "keys", [](Map& map) { return KeysView{&map}; }, py::keep_alive<0, 1>());
  cl.def(
      "values", [](Map& map) { return ValuesView{&map}; }, py::keep_alive<0, 1>());
  cl.def(
      "items", [](Map& map) { return ItemsView{&map}; }, py::keep_alive<0, 1>());
  // The value object shares the node, so it outlives the entry; it does not
  // keep the mapping alive.
  cl.def("__getitem__", [](const Map& map, const std::string& key) -> Node {
    const auto it = map.find(key);
    if (it == map.end()) throw py::key_error();
    return it->second;
  });
  cl.def("__contains__", [](const Map& map, const std::string& key) { return map.find(key) != map.end(); });
  cl.def("__contains__", [](const Map&, const py::object&) { return false; });
  cl.def("__setitem__", [name, value_class](Map& map, const std::string& key, const Node& node) {
    if (node == nullptr) {
      throw py::type_error(name + "['" + key + "']: expected " + value_class + ", got None");
    }
    map.insert_or_assign(key, node);
  });
  cl.def("__delitem__", [](Map& map, const std::string& key) {
    const auto it = map.find(key);
    if (it == map.end()) throw py::key_error();
    map.erase(it);
  });
  cl.def("__len__", [](const Map& map) { return map.size(); });

  cl.def_property_readonly("_unit_id", [](const Map& map) -> std::int32_t {
    if (map.empty()) return 0;
    const auto record = RecordIn(map.begin()->second, Slot::kLatest);
    if (record == nullptr || record->unit_id == -1) return 0;
    return record->unit_id;
  });
  cl.def_property_readonly("_keys", [](const Map& map) {
    py::list keys;
    for (const auto& entry : map) keys.append(py::cast(entry.first));
    return keys;
  });
  cl.def_property_readonly(
      "_user_key",
      [](const Map& map) -> std::string {
        if (map.empty()) return "";
        const auto record = RecordIn(map.begin()->second, Slot::kSnapshot);
        return record ? record->user_key : "";
      },
      "多账户中用于区分用户");
  cl.def("__str__", [](const Map& map) {
    std::string text = "{";
    bool first = true;
    for (const auto& [key, node] : map) {
      if (!first) text += ", ";
      text += "'" + key + "': " + mapping::EntryJson(node);
      first = false;
    }
    return text + "}";
  });
  return cl;
}

}  // namespace DaRar2

namespace DaRar2::mapping {

inline constexpr char kMakeByCalling[] = "make a mapping by calling its class";
inline constexpr char kViewsFromMappings[] = "views and iterators come from a mapping";

template <class T>
struct IsViewOrIterator : std::false_type {};
template <class Map>
struct IsViewOrIterator<KeysView<Map>> : std::true_type {};
template <class Map>
struct IsViewOrIterator<ValuesView<Map>> : std::true_type {};
template <class Map>
struct IsViewOrIterator<ItemsView<Map>> : std::true_type {};
template <class Map, Walk walk>
struct IsViewOrIterator<Iterator<Map, walk>> : std::true_type {};

}  // namespace DaRar2::mapping

// The mapping classes stay opaque (never converted to or from dicts). Mapping,
// view and iterator objects made by __new__ alone fail with TypeError at every
// use.
template <class R>
class pybind11::detail::type_caster<DaRar2::NodeMap<R>>
    : public DaRar2::RefusingUnmade<DaRar2::NodeMap<R>, type_caster_base<DaRar2::NodeMap<R>>,
                                    DaRar2::mapping::kMakeByCalling> {};

template <class T>
class pybind11::detail::type_caster<T, std::enable_if_t<DaRar2::mapping::IsViewOrIterator<T>::value>>
    : public DaRar2::RefusingUnmade<T, type_caster_base<T>, DaRar2::mapping::kViewsFromMappings> {};
