#pragma once

// The core's side of the scripting interface: how a core makes itself the
// live core and what it tells the interface about the commands handed to it.

#include <memory>
#include <string>

#include "kplib/commands.h"
#include "kplib/node_db.h"
#include "kplib/record_types.h"

namespace kplib::core {

// What the scripting interface reaches of a live core.
class ScriptTarget {
 public:
  virtual ~ScriptTarget() = default;
  // Queues a change for the start of the next step; safe from any thread.
  virtual void InjectForNextStep(const std::string& key, ActionContent content) = 0;
  virtual std::shared_ptr<NodeDb> ScriptNodeDb() = 0;
  virtual bool Closed() const = 0;
};

// Makes `target` the live core while it lives and is not closed (until a
// later registration). Held weakly.
void RegisterScriptTarget(const std::shared_ptr<ScriptTarget>& target);

// Keeps `command`, with its account key, when handed commands are recorded.
void NoteHandedCommand(UserCommand& command, const std::string& user_key);

}  // namespace kplib::core
