#pragma once

#include <memory>
#include <string>

namespace kplib {

// The shared handle of one record key in the store. Every holder (the reader's
// table, views, links, Python objects) shares the same node, so a change made
// by the store shows in place. A node is never copied.
//
//   latest        the record as last applied; empty once the record was erased
//   previous      while views are notified, the value before the change;
//                 equal to `latest` after the apply
//   snapshot      the record as of the end of the last core step
//   prev_snapshot the record as of the end of the step before
//   reserved      kept for the core
//   listed        set while the node is in its reader's list of nodes applied
//                 since the core last ended a step, so an apply lists it once
//                 without a search
//   stepped       set while the node is among those applied in the core's
//                 last step, so the end of a step can tell, without walking
//                 them, whether all of those were applied again
template <class T>
struct ContentNode {
  std::shared_ptr<const T> latest;
  std::shared_ptr<const T> previous;
  std::shared_ptr<const T> snapshot;
  std::shared_ptr<const T> prev_snapshot;
  std::shared_ptr<const T> reserved;
  bool listed = false;
  bool stepped = false;

  ContentNode() = default;
  ContentNode(const ContentNode&) = delete;
  ContentNode& operator=(const ContentNode&) = delete;
};

template <class T>
using NodePtr = std::shared_ptr<ContentNode<T>>;

// A link from one record to another store record: the target's store key and
// its node (possibly empty). Copying shares the node.
template <class T>
struct NodePointer {
  std::string key;
  std::shared_ptr<ContentNode<T>> node;

  // Links are kept in ordered sets; the core orders them by key.
  friend bool operator<(const NodePointer& a, const NodePointer& b) { return a.key < b.key; }
};

}  // namespace kplib
