#pragma once

// Aggregating views: per aggregate key, one record that combines every member
// record by the type's merge rule. A record whose aggregate key is its own key
// is held as itself. Kept incrementally: a change splits the member's previous
// value out of its old aggregate and merges its latest value into the new one.
// Aggregate values are copy-on-write: each change gives the aggregate node a new
// value object and never modifies one already handed out.
//
// Only the core creates these views (held weakly in the reader's
// `advance_views`); the reader calls Update for every record of T it applies.

#include <cassert>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kplib/content_node.h"
#include "kplib/future_records.h"
#include "kplib/record_key.h"

namespace kplib {

// The merge rule of T: adds (`add`) or subtracts the member value `src` to or
// from the aggregate's working value `dst`. Types without a rule (orders) take
// no data from their members.
template <class T>
struct NodeDbMerger {
  static void Merge(T& /*dst*/, const T& /*src*/, bool /*add*/) {}
};

// Volumes and amounts add up, prices are volume-weighted (integer sums in 64
// bits); direction, kind and the costs are left alone.
template <>
struct NodeDbMerger<future::SubPosition> {
  static void Merge(future::SubPosition& dst, const future::SubPosition& src, bool add);
};

// The four blocks by the block rule; texts and the instrument link key become
// "-" once members disagree; last_price and unit_id are left alone.
template <>
struct NodeDbMerger<future::Position> {
  static void Merge(future::Position& dst, const future::Position& src, bool add);
};

template <class T>
class NodeDbAdvanceView {
 public:
  using Filter = std::function<bool(const std::shared_ptr<const T>&)>;
  using KeyFunction = std::function<std::string(const std::shared_ptr<const T>&)>;
  using Records = std::map<std::string, NodePtr<T>>;

  NodeDbAdvanceView(Filter filter, KeyFunction key_function)
      : filter(std::move(filter)), key_function(std::move(key_function)) {}
  NodeDbAdvanceView(const NodeDbAdvanceView&) = delete;
  NodeDbAdvanceView& operator=(const NodeDbAdvanceView&) = delete;

  Filter filter;             // empty: every record takes part
  KeyFunction key_function;  // empty: nothing is aggregated
  Records records;           // own key -> member held as itself; aggregate key -> aggregate node
  Records changed;           // nodes reported as changed; only grows here

  // Moves one record that the store has just applied (`latest` new, `previous`
  // the old value) between aggregates. `table_key` is the key the store applied
  // it under, the own key of types whose key cannot be computed from the
  // record. An erased record is placed by its `previous` (else `snapshot`)
  // value. A filter or key function exception leaves the view untouched, except
  // the one that names a touched aggregate in `changed`: that aggregate is
  // already updated, the others are still touched, and the first is rethrown.
  void Update(const NodePtr<T>& node, const std::string& table_key);

  // Adds `value` to the aggregate under key_function(value), made from a
  // default T when there is none; returns that aggregate node. Throws
  // std::bad_function_call without a key function.
  NodePtr<T> MergeContent(std::shared_ptr<const T> value);

  // Subtracts `value` from the aggregate under key_function(value); returns it,
  // or an empty pointer (and changes nothing) when there is none. Throws
  // std::bad_function_call without a key function.
  NodePtr<T> SplitContent(std::shared_ptr<const T> value);

 private:
  NodePtr<T> MergeAt(const std::string& key, const T& value);
  NodePtr<T> SplitAt(const std::string& key, const T& value);
  void Touch(const NodePtr<T>& aggregate, std::exception_ptr& first_error);
};

template <class T>
void NodeDbAdvanceView<T>::Update(const NodePtr<T>& node, const std::string& table_key) {
  const std::shared_ptr<const T> latest = node->latest;
  const std::shared_ptr<const T> previous = node->previous;
  const std::shared_ptr<const T> snapshot = node->snapshot;
  const std::shared_ptr<const T> keyed = latest ? latest : previous ? previous : snapshot;
  if (!keyed) return;  // an erase of a key the table lacked: never a member

  // Everything that may throw is decided before the view changes.
  std::string own_key;
  if constexpr (HasOwnKey<T>) {
    own_key = OwnKey(*keyed);
  } else {
    own_key = table_key;
  }
  const auto passes = [this](const std::shared_ptr<const T>& value) { return !filter || filter(value); };

  std::optional<std::string> split_key;
  if (previous && key_function && passes(previous)) {
    std::string key = key_function(previous);
    if (key != own_key) split_key = std::move(key);
  }
  const bool merge = latest && passes(latest);
  std::optional<std::string> aggregate_key;
  if (key_function) {
    std::string key = key_function(keyed);
    if (key != own_key) aggregate_key = std::move(key);
  }
  const bool snapshot_passes = !merge && !aggregate_key && snapshot && passes(snapshot);

  const NodePtr<T> old_aggregate = split_key ? SplitAt(*split_key, *previous) : nullptr;
  NodePtr<T> new_aggregate;
  if (merge) {
    if (aggregate_key) {
      new_aggregate = MergeAt(*aggregate_key, *latest);
    } else {
      records.insert_or_assign(own_key, node);
      changed.insert_or_assign(own_key, node);
    }
  } else if (!aggregate_key) {
    records.erase(own_key);
    if (snapshot_passes) changed.insert_or_assign(own_key, node);
  }

  // A record that stays in one aggregate touches it once, after both moves.
  std::exception_ptr first_error;
  Touch(old_aggregate, first_error);
  if (new_aggregate != old_aggregate) Touch(new_aggregate, first_error);
  if (first_error) std::rethrow_exception(first_error);
}

template <class T>
NodePtr<T> NodeDbAdvanceView<T>::MergeContent(std::shared_ptr<const T> value) {
  return MergeAt(key_function(value), *value);
}

template <class T>
NodePtr<T> NodeDbAdvanceView<T>::SplitContent(std::shared_ptr<const T> value) {
  return SplitAt(key_function(value), *value);
}

template <class T>
NodePtr<T> NodeDbAdvanceView<T>::MergeAt(const std::string& key, const T& value) {
  auto [it, made] = records.try_emplace(key);
  T working;
  if (made) {
    it->second = std::make_shared<ContentNode<T>>();
  } else {
    assert(it->second->latest);
    working = *it->second->latest;
  }
  NodeDbMerger<T>::Merge(working, value, true);
  it->second->latest = std::make_shared<const T>(std::move(working));
  return it->second;
}

template <class T>
NodePtr<T> NodeDbAdvanceView<T>::SplitAt(const std::string& key, const T& value) {
  auto it = records.find(key);
  if (it == records.end()) return nullptr;
  assert(it->second->latest);
  T working = *it->second->latest;
  NodeDbMerger<T>::Merge(working, value, false);
  it->second->latest = std::make_shared<const T>(std::move(working));
  return it->second;
}

template <class T>
void NodeDbAdvanceView<T>::Touch(const NodePtr<T>& aggregate, std::exception_ptr& first_error) {
  if (!aggregate) return;
  aggregate->previous = aggregate->latest;
  try {
    changed.insert_or_assign(key_function(aggregate->latest), aggregate);
  } catch (...) {
    if (!first_error) first_error = std::current_exception();
  }
}

}  // namespace kplib
