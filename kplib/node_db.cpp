/*
 * Builds and frees the action queue, appends to it, and clears dead views out of a reader. Enqueue
 * only links an action in; ReplaceRecord then applies it to the first reader, and an apply prunes
 * first when view bodies have died.
 */
#include "kplib/node_db.h"

#include <tuple>
#include <utility>
#include <variant>

namespace kplib {

NodeDb::NodeDb() : core_sentinel(std::make_unique<Action>()), origin(core_sentinel.get()) {
  readers.push_back(std::make_shared<Reader>());
  readers.front()->current = origin;
  origin->pending = static_cast<std::int32_t>(readers.size());
}

NodeDb::~NodeDb() {
  // The sentinel behind `origin` is never in this list; core_sentinel frees it.
  while (head != nullptr) {
    Action* next = head->next;
    delete head;
    head = next;
  }
  tail = nullptr;
}

void NodeDb::Reader::PruneDroppedViews() {
  // Only the deaths seen now are taken off: one that comes during the pass
  // makes the next apply prune again.
  const std::size_t seen = dropped_views->load(std::memory_order_relaxed);
  std::erase_if(views, [](const auto& entry) {
    return std::visit([](const auto& weak) { return weak.expired(); }, entry);
  });
  const auto dead = [](const auto& entry) { return entry.view.expired(); };
  std::apply(
      [&](auto&... indexes) {
        (
            [&](auto& index) {
              // Erasing shifts the positions WalkViews steps by, so this must not run during a
              // walk; the caller prunes only while `applying` is 0.
              std::erase_if(index.any, dead);
              index.by_key.erase_if([&](const auto&, auto& entries) {
                std::erase_if(entries, dead);
                return entries.empty();
              });
            }(indexes),
            ...);
      },
      view_index);
  dropped_views->fetch_sub(seen, std::memory_order_relaxed);
}

NodeDb::Action* NodeDb::Enqueue(std::string key, ActionContent content) {
  auto action = std::make_unique<Action>();
  action->key = std::move(key);
  action->content = std::move(content);
  // With one reader, the first call gives the new action 1 and takes `origin` from 1 to 0.
  action->pending.fetch_add(static_cast<std::int32_t>(readers.size()));
  (tail != nullptr ? tail : origin)->pending.fetch_sub(1);
  if (tail != nullptr) {
    tail->next = action.get();
  } else {
    head = action.get();
  }
  tail = action.release();
  return tail;
}

}  // namespace kplib
