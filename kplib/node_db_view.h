#pragma once

// Filtered views: a live, re-keyed subset of one record table of the store's
// reader, plus named callbacks that hear about changes. The reader keeps every
// view current by calling NodeDbViewImpl::Update for each record it applies
// that the view can take (a view of one store key hears of that key alone);
// the core fills `last_step_changed` and calls the step callbacks at the end
// of each processing step. Nothing here is locked: views are created, updated
// and released on the one thread that applies store changes.

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kplib/content_node.h"
#include "kplib/record_key.h"

namespace kplib {

// Key under which a reader keeps a shared view; 0 is the order-tracking view.
using ZvApiViewKey = std::int32_t;

// The body of a view, shared by the reader and the handles.
template <class T>
class NodeDbViewImpl {
 public:
  // Must have no side effects: it may be asked more than once per change.
  // Both take the record by reference: a call copies no handle.
  using Filter = std::function<bool(const std::shared_ptr<const T>&)>;
  using KeyFunction = std::function<std::string(const std::shared_ptr<const T>&)>;
  using Records = std::map<std::string, NodePtr<T>>;
  using Callback = std::function<void(NodePtr<T>)>;
  // name -> (active, callback)
  using Callbacks = std::map<std::string, std::pair<bool, Callback>>;

  NodeDbViewImpl(Filter filter, KeyFunction key_function)
      : filter(std::move(filter)), key_function(std::move(key_function)) {}
  NodeDbViewImpl(const NodeDbViewImpl&) = delete;
  NodeDbViewImpl& operator=(const NodeDbViewImpl&) = delete;

  ~NodeDbViewImpl() {
    if (deaths) deaths->fetch_add(1, std::memory_order_relaxed);
  }

  // What an apply reads comes first, so that it spans few cache lines.
  Filter filter;               // empty: every record belongs
  KeyFunction key_function;    // empty: the record's own key
  Records records;             // view key -> store node of every member
  Records changed;             // nodes notified since the core last took them
  std::vector<typename Records::node_type> spare;  // emptied entries of `changed`, for its next ones
  Callbacks update_callbacks;  // called by Update, in name order
  Records last_step_changed;   // the view's nodes changed in the core's last step
  Callbacks step_callbacks;    // called by the core at the end of its step
  // The core's count of ended steps when this view last took its changes
  // into last_step_changed; 0: never. Kept by the core's step.
  std::uint64_t stepped_in = 0;
  // Counted up when the body dies, if set: tells its reader to prune.
  std::shared_ptr<std::atomic<std::size_t>> deaths;

  // Moves the changes into last_step_changed, whose old entries are kept
  // aside, emptied, for the next changes: a view that changes every step
  // then asks the allocator for nothing.
  void TakeChanges();

  // Empties records, changed and both callback tables, then fills records from
  // `table` (own key -> node, every node holding a record). Calls no callback.
  // A filter or key function exception leaves the view partly filled.
  void Init(const Records& table);

  // Brings the view up to date with one record that the store has just
  // applied (`latest` new, `previous` still the old value). `table_key` is the
  // key the store applied it under: the own key of records whose key cannot be
  // computed from the record. An erased record leaves under the key its
  // `previous` (else `snapshot`) value had, and leaves `records` only when the
  // entry holds this same node; a node that never held a value is notified
  // under `table_key` by a view without filter or key function and ignored by
  // the others. Filters and key functions never see an empty record. A filter
  // or key function exception leaves the view untouched; a callback exception
  // does not stop the other callbacks and the first one is rethrown once all
  // have run.
  void Update(const NodePtr<T>& node, const std::string& table_key);

 private:
  std::string ViewKey(const std::shared_ptr<const T>& value, const std::string& table_key) const;
  // records[key] = node, with one search and no handle copy when it is there
  // already; a new entry takes a spare map node when there is one.
  static void Place(Records& map, const std::string& key, const NodePtr<T>& node,
                    std::vector<typename Records::node_type>* spare = nullptr);
  void CallUpdateCallbacks(const NodePtr<T>& node);
};

// The caller's handle on a view. Dropping it switches off the callbacks it
// registered; a plain view's body dies with its only handle.
template <class T>
class NodeDbView {
 public:
  using Records = typename NodeDbViewImpl<T>::Records;
  using Callback = typename NodeDbViewImpl<T>::Callback;

  explicit NodeDbView(std::shared_ptr<NodeDbViewImpl<T>> body) : impl(std::move(body)) {}
  NodeDbView(const NodeDbView&) = delete;
  NodeDbView& operator=(const NodeDbView&) = delete;
  virtual ~NodeDbView();

  // The view's live record map; valid while the body lives (at least as long
  // as this handle) and changed in place by the store.
  const Records& GetRecords() const { return impl->records; }

  // Registers `callback` under `name` as active, replacing any entry of that
  // name (also one another handle registered, which this handle takes over).
  void AddUpdateCallback(const std::string& name, Callback callback);
  void AddStepCallback(const std::string& name, Callback callback);

  std::shared_ptr<NodeDbViewImpl<T>> impl;
  std::set<std::string> update_callback_names;
  std::set<std::string> step_callback_names;

 private:
  static void Register(typename NodeDbViewImpl<T>::Callbacks& table, std::set<std::string>& names,
                       const std::string& name, Callback callback);
};

template <class T>
void NodeDbViewImpl<T>::Init(const Records& table) {
  records.clear();
  changed.clear();
  update_callbacks.clear();
  step_callbacks.clear();
  for (const auto& [table_key, node] : table) {
    assert(node->latest);
    std::string key = key_function ? key_function(node->latest) : table_key;
    if (filter && !filter(node->latest)) continue;
    records.insert_or_assign(std::move(key), node);
  }
}

template <class T>
std::string NodeDbViewImpl<T>::ViewKey(const std::shared_ptr<const T>& value,
                                       const std::string& table_key) const {
  if (key_function) return key_function(value);
  if constexpr (HasOwnKey<T>) {
    return OwnKey(*value);
  } else {
    return table_key;
  }
}

template <class T>
void NodeDbViewImpl<T>::Update(const NodePtr<T>& node, const std::string& table_key) {
  // Read in place: filters and key functions have no side effects, and the
  // slots are not read once the callbacks run.
  const std::shared_ptr<const T>& latest = node->latest;
  const std::shared_ptr<const T>& keyed = latest ? latest : node->previous ? node->previous : node->snapshot;
  // A node without any value (an erase of a key the table lacked) has only its
  // own key, the table key; a key function has nothing to work on.
  if (!keyed && key_function) return;

  // Everything that may throw is decided before the view changes.
  const std::string key = keyed ? ViewKey(keyed, table_key) : table_key;
  const bool passes = latest && (!filter || filter(latest));
  const bool notify = passes || !filter || (node->snapshot && filter(node->snapshot));

  if (passes) {
    Place(records, key, node);
  } else if (auto it = records.find(key); it != records.end() && it->second == node) {
    // Another record under the same view key (another account's position of
    // the same symbol) keeps its place.
    records.erase(it);
  }
  if (!notify) return;
  Place(changed, key, node, &spare);
  CallUpdateCallbacks(node);
}

template <class T>
void NodeDbViewImpl<T>::Place(Records& map, const std::string& key, const NodePtr<T>& node,
                              std::vector<typename Records::node_type>* spare) {
  const auto it = map.lower_bound(key);
  if (it != map.end() && it->first == key) {
    if (it->second != node) it->second = node;
    return;
  }
  if (spare == nullptr || spare->empty()) {
    map.emplace_hint(it, key, node);
    return;
  }
  typename Records::node_type entry = std::move(spare->back());
  spare->pop_back();
  entry.key() = key;
  entry.mapped() = node;
  map.insert(it, std::move(entry));
}

template <class T>
void NodeDbViewImpl<T>::TakeChanges() {
  last_step_changed.swap(changed);
  while (!changed.empty()) {
    spare.push_back(changed.extract(changed.begin()));
    spare.back().mapped().reset();
  }
}

template <class T>
void NodeDbViewImpl<T>::CallUpdateCallbacks(const NodePtr<T>& node) {
  std::exception_ptr first_error;
  for (auto it = update_callbacks.begin(); it != update_callbacks.end();) {
    if (!it->second.first) {
      it = update_callbacks.erase(it);
      continue;
    }
    // The callback may replace or drop its own entry, or apply records that
    // walk this view again, so it runs from a copy and the walk goes on by name.
    const std::string name = it->first;
    const Callback callback = it->second.second;
    try {
      callback(node);
    } catch (...) {
      if (!first_error) first_error = std::current_exception();
    }
    it = update_callbacks.upper_bound(name);
  }
  if (first_error) std::rethrow_exception(first_error);
}

template <class T>
NodeDbView<T>::~NodeDbView() {
  for (const auto& name : update_callback_names) {
    if (auto it = impl->update_callbacks.find(name); it != impl->update_callbacks.end()) it->second.first = false;
  }
  for (const auto& name : step_callback_names) {
    if (auto it = impl->step_callbacks.find(name); it != impl->step_callbacks.end()) it->second.first = false;
  }
  update_callback_names.clear();
  step_callback_names.clear();
  impl.reset();
}

template <class T>
void NodeDbView<T>::AddUpdateCallback(const std::string& name, Callback callback) {
  Register(impl->update_callbacks, update_callback_names, name, std::move(callback));
}

template <class T>
void NodeDbView<T>::AddStepCallback(const std::string& name, Callback callback) {
  Register(impl->step_callbacks, step_callback_names, name, std::move(callback));
}

template <class T>
void NodeDbView<T>::Register(typename NodeDbViewImpl<T>::Callbacks& table, std::set<std::string>& names,
                             const std::string& name, Callback callback) {
  auto& entry = table[name];
  entry.first = true;
  entry.second = std::move(callback);
  names.insert(name);
}

}  // namespace kplib
