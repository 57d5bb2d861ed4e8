/*
 * Puts one change at a time into the queue, applies it to the first reader at once and frees the
 * actions that readers have left.
 */
#include "core/store_writer.h"

#include <cassert>
#include <utility>
#include <variant>

namespace kplib::core {

void ApplyToStore(NodeDb& db, const std::string& key, ActionContent content) {
  NodeDb::Reader& reader = *db.readers.front();
  // Only the new action is applied below, so the reader must already stand at the end of the
  // queue.
  assert(reader.current == (db.tail != nullptr ? db.tail : db.origin));
  NodeDb::Action* action = db.Enqueue(key, content);
  try {
    std::visit(
        [&](auto& record) {
          using T = typename std::remove_reference_t<decltype(record)>::element_type;
          reader.ApplyActionContent<T>(action, std::move(record));
        },
        content);
  } catch (...) {
    FreeLeftActions(db);
    throw;
  }
  FreeLeftActions(db);
}

void FreeLeftActions(NodeDb& db) {
  while (db.head != nullptr && db.head != db.tail && db.head->pending.load() <= 0) {
    NodeDb::Action* next = db.head->next;
    for ([[maybe_unused]] const auto& reader : db.readers) assert(reader->current != db.head);
    delete db.head;
    db.head = next;
  }
}

}  // namespace kplib::core
