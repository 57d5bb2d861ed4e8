#include "core/store_step.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include "core/store_writer.h"

namespace kplib::core {

namespace {

template <class F, std::size_t... I>
void ForEachRecordType(F&& f, std::index_sequence<I...>) {
  (f(std::integral_constant<std::size_t, I>{}), ...);
}

// Calls f with std::integral_constant<std::size_t, position> for every record type.
template <class F>
void ForEachRecordType(F&& f) {
  ForEachRecordType(f, std::make_index_sequence<RecordTypes::size>{});
}

template <class T>
void CallStepCallbacks(NodeDbViewImpl<T>& view, std::exception_ptr& first_error) {
  if (view.step_callbacks.empty()) return;
  // Callbacks may apply records, create or drop views, or replace their own
  // entry, so the walk runs over a copy of the nodes, calls each callback from
  // a copy and goes on by name.
  std::vector<NodePtr<T>> nodes;
  nodes.reserve(view.last_step_changed.size());
  for (const auto& entry : view.last_step_changed) nodes.push_back(entry.second);
  for (const auto& node : nodes) {
    for (auto it = view.step_callbacks.begin(); it != view.step_callbacks.end();) {
      if (!it->second.first) {
        it = view.step_callbacks.erase(it);
        continue;
      }
      const std::string name = it->first;
      const auto callback = it->second.second;
      try {
        callback(node);
      } catch (...) {
        if (!first_error) first_error = std::current_exception();
      }
      it = view.step_callbacks.upper_bound(name);
    }
  }
}

}  // namespace

bool StoreStep::Finish(NodeDb& db) {
  FreeLeftActions(db);
  NodeDb::Reader& reader = *db.readers.front();

  // Only the record types with nodes applied in this step or in the last one
  // are walked: a replay's step that only moves the clock walks none, and a
  // market step the few types it wrote.
  static_assert(RecordTypes::size <= 64, "one bit a record type");
  std::uint64_t walk = types_in_last_step_;
  ForEachRecordType([&](auto position) {
    if (!std::get<position>(reader.changed).empty()) walk |= std::uint64_t{1} << position;
  });
  std::uint64_t kept = 0;
  ForEachRecordType([&](auto position) {
    if ((walk >> position & 1) == 0) return;
    auto& previous_step = std::get<position>(last_step_nodes_);
    auto& changed = std::get<position>(reader.changed);
    // Nodes of the last step not changed again catch up; a node changed again
    // gets the same just below. When every one was changed again (a market
    // that ticks them all) there is nothing to walk.
    if (changed.repeated() != previous_step.size()) {
      for (const auto& node : previous_step) {
        if (node->listed) continue;
        node->prev_snapshot = node->snapshot;
        node->stepped = false;
      }
    }
    // previous_step now takes this step's nodes.
    changed.TakeInto(previous_step, [](auto& node) {
      node.stepped = true;
      node.prev_snapshot = node.snapshot;
      node.snapshot = node.latest;
    });
    if (!previous_step.empty()) kept |= std::uint64_t{1} << position;
  });
  types_in_last_step_ = kept;
  const bool any_change = kept != 0;

  // Views that changed in this step take their changes as last_step_changed;
  // those of the last step that did not lose theirs. `last_step_views_` holds
  // one entry a view with a last_step_changed to clear; a view stepped in the
  // last step and again now keeps the entry it has.
  ++steps_;
  // Taken now: views that change during the callbacks belong to the next step.
  // The lists keep their storage from step to step: regrown each step, their
  // large blocks made the allocator sweep its small free blocks every time.
  listed_.clear();
  listed_.swap(reader.changed_views);
  std::vector<VariantOverRecords<ViewImplPtr>> stepped;
  stepped.swap(stepped_);
  stepped.clear();
  std::size_t repeated = 0;  // views stepped in the last step and again now
  fresh_.clear();
  for (auto& entry : listed_) {
    std::visit(
        [&]<class T>(WeakViewImpl<T>& weak) {
          ViewImplPtr<T> view = weak.lock();
          // A view listed twice (changes applied from inside its own update)
          // was already taken.
          if (!view || view->changed.empty()) return;
          view->TakeChanges();
          if (view->stepped_in != 0 && view->stepped_in + 1 == steps_) {
            ++repeated;
            weak.reset();  // its entry is there already; dropped while its counts are at hand
          } else {
            fresh_.emplace_back(std::in_place_index<kTypePosition<T>>, std::move(weak));
          }
          view->stepped_in = steps_;
          stepped.emplace_back(std::in_place_index<kTypePosition<T>>, std::move(view));
        },
        entry);
  }
  // When every view of the last step changed again (a market that ticks all
  // its quotes), none has changes to drop and nothing is walked.
  if (repeated != last_step_views_.size()) {
    std::erase_if(last_step_views_, [this](const auto& entry) {
      return std::visit(
          [this](const auto& weak) {
            const auto view = weak.lock();
            if (!view) return true;
            if (view->stepped_in == steps_) return false;
            view->last_step_changed.clear();
            return true;
          },
          entry);
    });
  }
  for (auto& entry : fresh_) last_step_views_.push_back(std::move(entry));
  fresh_.clear();

  std::exception_ptr first_error;
  for (auto& entry : stepped) {
    std::visit(
        [&](auto& view) {
          CallStepCallbacks(*view, first_error);
          view.reset();  // while its counts are at hand
        },
        entry);
  }
  // Handed back empty (a callback that ended a step of its own took the
  // member's meanwhile; the larger storage is kept).
  stepped.clear();
  if (stepped.capacity() > stepped_.capacity()) stepped.swap(stepped_);
  if (first_error) std::rethrow_exception(first_error);
  return any_change;
}

}  // namespace kplib::core
