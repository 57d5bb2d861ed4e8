#pragma once

// The record store's part of the end of every core step: snapshots, the views'
// last_step_changed and their step callbacks. One StoreStep per store; it
// remembers what changed in the step before, so that a step costs what changed
// in it and in the step before, not the size of the store or the number of
// idle views.

#include <cstdint>
#include <vector>

#include "kplib/node_db.h"
#include "kplib/record_types.h"

namespace kplib::core {

template <class T>
using NodeList = std::vector<NodePtr<T>>;

class StoreStep {
 public:
  // Ends the step on the first reader of `db`, in this order:
  //  1. every node applied since the last call (the reader's `changed` lists,
  //     which are emptied; also nodes written with ReplaceRecord between
  //     steps): prev_snapshot := old snapshot, snapshot := latest. Nodes
  //     changed in the previous step and not since get prev_snapshot :=
  //     snapshot, so an untouched node holds equal values in both.
  //  2. every live view (plain and keyed) gets in last_step_changed exactly
  //     its nodes changed in this step (its `changed` map, which is emptied),
  //     and an empty map when none changed.
  //  3. step callbacks: views in the order they first changed since the last
  //     call; within a view, each changed node in view-key order, and for each
  //     node every active callback in ascending name order. Inactive entries
  //     are erased when met, never called.
  // Also frees the queued actions every reader has left. Returns true when
  // any node was applied since the last call. A callback's exception does not
  // stop the step; the first one is rethrown once the step is complete.
  bool Finish(NodeDb& db);

 private:
  TupleOverRecords<NodeList> last_step_nodes_;
  std::uint64_t types_in_last_step_ = 0;  // bit p: the list of type p in last_step_nodes_ is not empty
  std::vector<VariantOverRecords<WeakViewImpl>> last_step_views_;
  std::uint64_t steps_ = 0;  // steps ended; a view's `stepped_in` counts in it
  // Storage kept for the next step.
  std::vector<VariantOverRecords<WeakViewImpl>> listed_;
  std::vector<VariantOverRecords<WeakViewImpl>> fresh_;
  std::vector<VariantOverRecords<ViewImplPtr>> stepped_;
};

}  // namespace kplib::core
