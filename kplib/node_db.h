#pragma once

// The record store: a queue of changes (actions) and the readers that apply
// them to their own tables of record handles, keeping their views current.
// The core owns the store and writes nearly every record; this system reads
// the first reader's tables and views and writes a few records itself with
// ReplaceRecord. Every write, whoever makes it, goes through
// Reader::ApplyActionContent. Nothing is locked: the store changes only on the
// thread that steps the core.

#include <atomic>
#include <cassert>
#include <concepts>
#include <cstdint>
#include <exception>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kplib/content_node.h"
#include "kplib/node_db_advance_view.h"
#include "kplib/node_db_view.h"
#include "kplib/record_key.h"
#include "kplib/record_types.h"
#include "kplib/string_key_map.h"

namespace kplib {

// Thrown by a keyed CreateView whose key is held by a view of another record
// type; what() is "Unexpected index".
class UnexpectedIndexError : public std::bad_variant_access {
 public:
  const char* what() const noexcept override { return "Unexpected index"; }
};

template <class T>
using NodeTable = std::map<std::string, NodePtr<T>>;  // byte-wise key order

// A table's entries again by key, hashed: an apply finds its node in a
// couple of steps instead of a walk down the tree, whose lower levels a
// large table keeps out of the cache. The keys are the table's own.
template <class T>
using NodeTableIndex = StringKeyMap<std::string_view, typename NodeTable<T>::iterator>;

// The nodes of one type applied since the core last ended a step, each once,
// in the order first applied. A node's `listed` flag says whether it is in;
// a node belongs to one reader, so it is in at most one such list.
template <class T>
class ChangedNodes {
 public:
  // Lists `node` unless it is listed already.
  void insert(const NodePtr<T>& node) {
    if (node->listed) return;
    node->listed = true;
    if (node->stepped) ++repeated_;
    nodes_.push_back(node);
  }
  // How many listed nodes were applied in the core's last step too.
  std::size_t repeated() const { return repeated_; }
  std::size_t count(const NodePtr<T>& node) const { return node && node->listed ? 1 : 0; }
  bool empty() const { return nodes_.empty(); }
  std::size_t size() const { return nodes_.size(); }
  auto begin() const { return nodes_.begin(); }
  auto end() const { return nodes_.end(); }
  // Moves the listed nodes into `into` (emptied first), clearing their flags
  // and handing each to `each` on the way, so a step walks them once; the
  // list keeps `into`'s storage, so steps do not allocate.
  template <class Each>
  void TakeInto(std::vector<NodePtr<T>>& into, Each&& each) {
    into.clear();
    for (const auto& node : nodes_) {
      node->listed = false;
      each(*node);
    }
    nodes_.swap(into);
    repeated_ = 0;
  }

 private:
  std::vector<NodePtr<T>> nodes_;
  std::size_t repeated_ = 0;
};
template <class T>
using ViewImplPtr = std::shared_ptr<NodeDbViewImpl<T>>;
template <class T>
using WeakViewImpl = std::weak_ptr<NodeDbViewImpl<T>>;
template <class T>
using WeakAdvanceView = std::weak_ptr<NodeDbAdvanceView<T>>;
template <class T>
using ViewFilter = typename NodeDbViewImpl<T>::Filter;
template <class T>
using ViewKeyFunction = typename NodeDbViewImpl<T>::KeyFunction;

// Where an apply of T finds the plain views it can reach: the views that may
// take any key, and the views that select one store key, under that key.
// `order` is the view's place in creation order, so a walk over both visits
// the views in the order they were made.
template <class T>
struct ViewIndex {
  struct Entry {
    std::uint64_t order;
    WeakViewImpl<T> view;
  };
  std::vector<Entry> any;
  StringKeyMap<std::string, std::vector<Entry>> by_key;
};

namespace detail {

template <template <class> class Wrap, class List>
struct TupleOver;

template <template <class> class Wrap, class... Ts>
struct TupleOver<Wrap, TypeList<Ts...>> {
  using type = std::tuple<Wrap<Ts>...>;
};

}  // namespace detail

// std::tuple<Wrap<T0>, ..., Wrap<T25>> in RecordTypes order.
template <template <class> class Wrap>
using TupleOverRecords = typename detail::TupleOver<Wrap, RecordTypes>::type;

class NodeDb {
 public:
  // One queued change.
  struct Action {
    std::string key;                   // the record's store key
    ActionContent content;             // the new record; an empty pointer erases `key`
    std::atomic<std::int32_t> pending{0};  // readers that have not left the action yet
    Action* next = nullptr;            // null at the tail
  };

  class Reader;

  // A store with one reader, whose current action is `origin`.
  NodeDb();
  // Frees every queued action. Nodes and view bodies live on with their holders.
  ~NodeDb();
  NodeDb(const NodeDb&) = delete;
  NodeDb& operator=(const NodeDb&) = delete;

  // Writes `record` (not null) under its own key: queues an action for it and
  // applies it at once to the first reader only. Returns the record's node,
  // whose `latest` and `previous` are then the record. The store keeps the
  // action until the core frees it. Rethrows the first exception of a view
  // (filter, key function or callback) once the whole apply is done.
  template <class T>
    requires HasOwnKey<T>
  NodePtr<T> ReplaceRecord(std::shared_ptr<T> record);

  // Reader::CreateView<T> on the first reader.
  template <class T>
  std::shared_ptr<NodeDbView<T>> CreateView(ViewFilter<T> filter = {}, ViewKeyFunction<T> key_function = {});

  // Reader::CreateKeyView<T> on the first reader.
  template <class T>
  std::shared_ptr<NodeDbView<T>> CreateKeyView(const std::string& store_key, ViewFilter<T> filter,
                                               ViewKeyFunction<T> key_function = {});

  // The first reader's table of T, for lookups and walks in key order. Valid
  // while the store lives; callers never insert or erase.
  template <class T>
  const NodeTable<T>& Table() const;

  // The first reader's node under `key`, or empty.
  template <class T>
  NodePtr<T> Find(const std::string& key) const;

  // Appends a new action (`pending` := the number of readers; the tail, or
  // `origin` when there is none, gets one less pending) and returns it. The
  // store owns it; it is not applied to any reader here.
  Action* Enqueue(std::string key, ActionContent content);

  std::unique_ptr<Action> core_sentinel;  // the action `origin` points at
  Action* origin = nullptr;  // stands for the tail while no action is queued
  Action* head = nullptr;
  Action* tail = nullptr;
  std::vector<std::shared_ptr<Reader>> readers;  // never empty
};

// One consumer of the change queue with its own tables and views.
class NodeDb::Reader {
 public:
  using Tables = TupleOverRecords<NodeTable>;
  using TableIndexes = TupleOverRecords<NodeTableIndex>;
  using ChangedSets = TupleOverRecords<ChangedNodes>;
  using ViewIndexes = TupleOverRecords<ViewIndex>;
  using KeyedViews = std::map<ZvApiViewKey, VariantOverRecords<ViewImplPtr>>;
  using Views = std::list<VariantOverRecords<WeakViewImpl>>;
  using AdvanceViews = std::list<VariantOverRecords<WeakAdvanceView>>;
  using ChangedViews = std::vector<VariantOverRecords<WeakViewImpl>>;

  Action* current = nullptr;  // the action applied last
  Tables tables;              // per type: record key -> node
  TableIndexes table_index;   // the same entries, hashed; changed only with `tables`
  ChangedSets changed;        // per type: nodes applied since the core last took the list
  KeyedViews keyed_views;     // shared views, held strongly
  Views views;                // every plain view in creation order, held weakly
  // The plain views again, by type and selected key, for the applies; views
  // whose body died are taken out of both by the next apply (not one made
  // inside another), which `dropped_views` (bodies destroyed since) tells. It
  // is atomic because a handle may die wherever its holder lets it go.
  ViewIndexes view_index;
  std::shared_ptr<std::atomic<std::size_t>> dropped_views = std::make_shared<std::atomic<std::size_t>>(0);
  std::uint64_t views_made = 0;  // plain views made so far: the next view's order
  int applying = 0;              // applies under way (more than one: made from a callback)
  AdvanceViews advance_views;  // aggregating views (the core's), held weakly
  // Plain and keyed views whose `changed` map went from empty to non-empty
  // since the core last took this list, in that order; the core's step reads
  // and empties it, so a step costs what changed, not the number of views.
  ChangedViews changed_views;

  template <class T>
  NodeTable<T>& Table() { return std::get<kTypePosition<T>>(tables); }
  template <class T>
  const NodeTable<T>& Table() const { return std::get<kTypePosition<T>>(tables); }

  // The node under `key`, or empty.
  template <class T>
  NodePtr<T> Find(const std::string& key) const;

  template <class T>
  ChangedNodes<T>& Changed() { return std::get<kTypePosition<T>>(changed); }

  // Applies one change of T for `action` (which the store owns): prunes the
  // dead plain views (unless it runs inside another apply), makes or takes
  // the key's node, marks it changed, sets `latest`, erases the key when
  // `content` is empty, updates in creation order the plain views of T that
  // can take the key (every view of T but those that select another key),
  // the keyed views in key order and the aggregating views, then sets
  // `previous`. Returns the node. A view's exception does not stop the apply;
  // the first one is rethrown once everything is done.
  template <class T>
  NodePtr<T> ApplyActionContent(Action* action, std::shared_ptr<T> content);

  // A new plain view over the table of T, filled at once and held weakly at
  // the end of `views`. Returns its only handle. A filter or key function
  // exception leaves no view behind.
  template <class T>
  std::shared_ptr<NodeDbView<T>> CreateView(ViewFilter<T> filter = {}, ViewKeyFunction<T> key_function = {});

  // As CreateView, for a view that selects the one record filed under
  // `store_key` (a quote's view, a position's view): `filter` must pass no
  // record filed under another key. Applies of other keys never reach it, so
  // it costs nothing to them; it is filled from that key alone.
  template <class T>
  std::shared_ptr<NodeDbView<T>> CreateKeyView(const std::string& store_key, ViewFilter<T> filter,
                                               ViewKeyFunction<T> key_function = {});

  // A new handle on the shared view under `view_key`, made and filled on the
  // first request (later requests ignore `filter` and `key_function`). Throws
  // UnexpectedIndexError, changing nothing, when the key holds another type.
  template <class K, class T>
    requires std::same_as<K, ZvApiViewKey>
  std::shared_ptr<NodeDbView<T>> CreateView(K view_key, std::type_identity_t<ViewFilter<T>> filter,
                                            std::type_identity_t<ViewKeyFunction<T>> key_function);

 private:
  template <class T>
  void UpdateView(const ViewImplPtr<T>& view, const NodePtr<T>& node, const std::string& key,
                  std::exception_ptr& first_error);
  template <class T>
  void WalkViews(const NodePtr<T>& node, const std::string& key, std::exception_ptr& first_error);
  template <class T>
  ViewImplPtr<T> NewPlainView(const std::string* store_key, ViewFilter<T> filter, ViewKeyFunction<T> key_function);
  void PruneDroppedViews();
  template <class T>
  void WalkKeyedViews(const NodePtr<T>& node, const std::string& key, std::exception_ptr& first_error);
  template <class T>
  void WalkAdvanceViews(const NodePtr<T>& node, const std::string& key, std::exception_ptr& first_error);
};

template <class T>
  requires HasOwnKey<T>
NodePtr<T> NodeDb::ReplaceRecord(std::shared_ptr<T> record) {
  assert(record);
  Reader& reader = *readers.front();
  // This system writes only between core steps, when the reader has applied
  // everything queued.
  assert(reader.current == (tail ? tail : origin));
  Action* action = Enqueue(OwnKey(*record), ActionContent(std::in_place_index<kTypePosition<T>>, record));
  return reader.ApplyActionContent<T>(action, std::move(record));
}

template <class T>
std::shared_ptr<NodeDbView<T>> NodeDb::CreateView(ViewFilter<T> filter, ViewKeyFunction<T> key_function) {
  return readers.front()->CreateView<T>(std::move(filter), std::move(key_function));
}

template <class T>
std::shared_ptr<NodeDbView<T>> NodeDb::CreateKeyView(const std::string& store_key, ViewFilter<T> filter,
                                                     ViewKeyFunction<T> key_function) {
  return readers.front()->CreateKeyView<T>(store_key, std::move(filter), std::move(key_function));
}

template <class T>
const NodeTable<T>& NodeDb::Table() const {
  return readers.front()->Table<T>();
}

template <class T>
NodePtr<T> NodeDb::Find(const std::string& key) const {
  return readers.front()->Find<T>(key);
}

template <class T>
NodePtr<T> NodeDb::Reader::Find(const std::string& key) const {
  const auto& index = std::get<kTypePosition<T>>(table_index);
  const auto* found = index.find(key);
  return found == nullptr ? nullptr : (*found)->second;
}

template <class T>
NodePtr<T> NodeDb::Reader::ApplyActionContent(Action* action, std::shared_ptr<T> content) {
  assert(action);
  if (applying == 0 && dropped_views->load(std::memory_order_relaxed) != 0) PruneDroppedViews();
  ++applying;
  struct Leave {
    int& applying;
    ~Leave() { --applying; }
  } leave{applying};
  current = action;
  // The action may be freed while views run (a callback that makes the core
  // apply more), so the walk keeps its own copy of the key.
  const std::string key = action->key;

  auto& table = Table<T>();
  auto& index = std::get<kTypePosition<T>>(table_index);
  NodePtr<T> node;
  if (const auto* found = index.find(key)) {
    const auto it = *found;
    node = it->second;
    if (!content) {
      index.erase(key);  // first: the index's key lives in the table's entry
      table.erase(it);
    }
  } else {
    // Also an erase of a missing key makes a node, which views hear about.
    node = std::make_shared<ContentNode<T>>();
    if (content) {
      const auto it = table.emplace(key, node).first;
      index.try_emplace(it->first, it);
    }
  }
  Changed<T>().insert(node);
  // Views are walked after the node is updated so they see the new value,
  // while `previous` still holds the old one.
  node->latest = content;

  std::exception_ptr first_error;
  WalkViews<T>(node, key, first_error);
  WalkKeyedViews<T>(node, key, first_error);
  WalkAdvanceViews<T>(node, key, first_error);
  node->previous = std::move(content);
  if (first_error) std::rethrow_exception(first_error);
  return node;
}

template <class T>
void NodeDb::Reader::UpdateView(const ViewImplPtr<T>& view, const NodePtr<T>& node, const std::string& key,
                                std::exception_ptr& first_error) {
  const bool had_changes = !view->changed.empty();
  try {
    view->Update(node, key);
  } catch (...) {
    if (!first_error) first_error = std::current_exception();
  }
  if (!had_changes && !view->changed.empty()) {
    changed_views.emplace_back(std::in_place_index<kTypePosition<T>>, view);
  }
}

template <class T>
void NodeDb::Reader::WalkViews(const NodePtr<T>& node, const std::string& key, std::exception_ptr& first_error) {
  using Entry = typename ViewIndex<T>::Entry;
  ViewIndex<T>& index = std::get<kTypePosition<T>>(view_index);
  // Entries are visited by position, so views made by a callback (appended,
  // with a later order) are visited too; nothing is erased during a walk. A
  // view made meanwhile may have moved the key's list, so it is found again.
  const std::vector<Entry>* selecting = nullptr;
  std::uint64_t searched_at = ~std::uint64_t{0};  // views_made when by_key was last searched
  std::size_t a = 0;
  std::size_t b = 0;
  for (;;) {
    if (searched_at != views_made) {
      searched_at = views_made;
      selecting = index.by_key.find(key);
    }
    const bool any_left = a < index.any.size();
    const bool selecting_left = selecting != nullptr && b < selecting->size();
    if (!any_left && !selecting_left) break;
    // Held for the call: a callback may drop the view's last handle.
    ViewImplPtr<T> view;
    if (any_left && (!selecting_left || index.any[a].order < (*selecting)[b].order)) {
      view = index.any[a++].view.lock();
    } else {
      view = (*selecting)[b++].view.lock();
    }
    if (view) UpdateView(view, node, key, first_error);
  }
}

template <class T>
void NodeDb::Reader::WalkKeyedViews(const NodePtr<T>& node, const std::string& key,
                                    std::exception_ptr& first_error) {
  for (auto& entry : keyed_views) {
    if (entry.second.index() != kTypePosition<T>) continue;
    const ViewImplPtr<T> view = std::get<kTypePosition<T>>(entry.second);
    UpdateView(view, node, key, first_error);
  }
}

template <class T>
void NodeDb::Reader::WalkAdvanceViews(const NodePtr<T>& node, const std::string& key,
                                      std::exception_ptr& first_error) {
  for (auto it = advance_views.begin(); it != advance_views.end();) {
    if (it->index() != kTypePosition<T>) {
      const bool gone = std::visit([](const auto& weak) { return weak.expired(); }, *it);
      it = gone ? advance_views.erase(it) : std::next(it);
      continue;
    }
    const std::shared_ptr<NodeDbAdvanceView<T>> view = std::get<kTypePosition<T>>(*it).lock();
    if (!view) {
      it = advance_views.erase(it);
      continue;
    }
    try {
      view->Update(node, key);
    } catch (...) {
      if (!first_error) first_error = std::current_exception();
    }
    ++it;
  }
}

template <class T>
ViewImplPtr<T> NodeDb::Reader::NewPlainView(const std::string* store_key, ViewFilter<T> filter,
                                            ViewKeyFunction<T> key_function) {
  // The body tells the reader when it dies, so the applies prune only when
  // there is something to prune. Made in one block with its counts, so an
  // apply that locks it reads one stretch of memory.
  ViewImplPtr<T> body = std::make_shared<NodeDbViewImpl<T>>(std::move(filter), std::move(key_function));
  body->deaths = dropped_views;
  if (store_key == nullptr) {
    body->Init(Table<T>());
  } else {
    NodeTable<T> selected;
    if (NodePtr<T> node = Find<T>(*store_key)) selected.emplace(*store_key, std::move(node));
    body->Init(selected);
  }
  views.emplace_back(std::in_place_index<kTypePosition<T>>, body);
  ViewIndex<T>& index = std::get<kTypePosition<T>>(view_index);
  auto& entries = store_key == nullptr ? index.any : index.by_key[*store_key];
  entries.push_back({views_made++, body});
  return body;
}

template <class T>
std::shared_ptr<NodeDbView<T>> NodeDb::Reader::CreateView(ViewFilter<T> filter, ViewKeyFunction<T> key_function) {
  return std::make_shared<NodeDbView<T>>(NewPlainView<T>(nullptr, std::move(filter), std::move(key_function)));
}

template <class T>
std::shared_ptr<NodeDbView<T>> NodeDb::Reader::CreateKeyView(const std::string& store_key, ViewFilter<T> filter,
                                                             ViewKeyFunction<T> key_function) {
  return std::make_shared<NodeDbView<T>>(NewPlainView<T>(&store_key, std::move(filter), std::move(key_function)));
}

template <class K, class T>
  requires std::same_as<K, ZvApiViewKey>
std::shared_ptr<NodeDbView<T>> NodeDb::Reader::CreateView(K view_key, std::type_identity_t<ViewFilter<T>> filter,
                                                          std::type_identity_t<ViewKeyFunction<T>> key_function) {
  ViewImplPtr<T> body;
  if (auto it = keyed_views.find(view_key); it != keyed_views.end()) {
    if (it->second.index() != kTypePosition<T>) throw UnexpectedIndexError();
    body = std::get<kTypePosition<T>>(it->second);
  } else {
    body = std::make_shared<NodeDbViewImpl<T>>(std::move(filter), std::move(key_function));
    body->Init(Table<T>());
    keyed_views.emplace(view_key, VariantOverRecords<ViewImplPtr>(std::in_place_index<kTypePosition<T>>, body));
  }
  return std::make_shared<NodeDbView<T>>(std::move(body));
}

}  // namespace kplib
