#pragma once

// The core's write path into the record store. The core writes every record
// the way NodeDb::ReplaceRecord does (one queued action, applied at once to
// the first reader through Reader::ApplyActionContent) and frees the actions
// once every reader has left them, so the queue stays one action long.

#include <string>

#include "kplib/node_db.h"
#include "kplib/record_types.h"

namespace kplib::core {

// Applies one change to `db`: `content` holds the new record of its type, or
// an empty pointer of that type to erase `key`. Views are updated and their
// update callbacks run inside. Then frees the actions every reader has left.
// Rethrows the first exception of a view (filter, key function or callback)
// after the apply and the freeing are done.
void ApplyToStore(NodeDb& db, const std::string& key, ActionContent content);

// Frees the queued actions that every reader has left: all but the tail, which
// stays as the first reader's current action (or none, while `origin` stands
// for the tail).
void FreeLeftActions(NodeDb& db);

}  // namespace kplib::core
