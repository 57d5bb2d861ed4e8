#pragma once

// A narrow interface through which tests play the servers of the offline
// core. The system's own code never calls it; the test-only Python module
// exposes it to Python tests in the same process.
//
// Two kinds of state: process-wide settings, which every core consults (the
// identity refusal, scripted command outcomes, the record of handed
// commands), so that a test can set them before the code under test creates
// its core; and the live core, the most recently created core that is still
// alive and not closed, whose store the record operations reach.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kplib/node_db.h"
#include "kplib/record_types.h"

namespace kplib::script {

// While `error` is set, every identity login is refused with it.
void RefuseIdentityLogins(std::optional<std::string> error);

// True while there is a live core.
bool HasLiveCore();

// Queues a change for the start of the live core's next step, where it is
// applied through the store's own apply, in the order queued: `content` holds
// the new record, or an empty pointer of the record's type to erase `key`.
// Safe from any thread. Throws std::runtime_error without a live core.
void InjectForNextStep(const std::string& key, ActionContent content);

template <class T>
void Inject(const std::string& key, std::shared_ptr<T> record) {
  if (!record) throw std::invalid_argument("Inject: no record for " + key);
  InjectForNextStep(key, ActionContent(std::in_place_index<kTypePosition<T>>, std::move(record)));
}

template <class T>
void Erase(const std::string& key) {
  InjectForNextStep(key, ActionContent(std::in_place_index<kTypePosition<T>>, std::shared_ptr<T>()));
}

// The live core's store. Throws std::runtime_error without a live core.
std::shared_ptr<NodeDb> LiveNodeDb();

// New values for the slots of one node; unset members leave their slot.
template <class T>
struct NodeSlots {
  std::optional<std::shared_ptr<const T>> latest = std::nullopt;
  std::optional<std::shared_ptr<const T>> previous = std::nullopt;
  std::optional<std::shared_ptr<const T>> snapshot = std::nullopt;
  std::optional<std::shared_ptr<const T>> prev_snapshot = std::nullopt;
};

// Sets the slots of the live core's node of T under `key` at once, outside
// any apply: no view hears of it, and the core's next step end treats the
// node as it finds it. Call it on the thread that steps the core, between
// steps. Throws std::runtime_error without a live core or without such a node.
template <class T>
void SetNodeSlots(const std::string& key, const NodeSlots<T>& slots) {
  const NodePtr<T> node = LiveNodeDb()->Find<T>(key);
  if (!node) throw std::runtime_error("SetNodeSlots: the store has no node under " + key);
  if (slots.latest) node->latest = *slots.latest;
  if (slots.previous) node->previous = *slots.previous;
  if (slots.snapshot) node->snapshot = *slots.snapshot;
  if (slots.prev_snapshot) node->prev_snapshot = *slots.prev_snapshot;
}

// How every core treats the commands of one type handed to it from now on.
struct CommandOutcome {
  static constexpr std::int32_t kNever = -1;
  // The step after the hand-over in which the command finishes, 1 being the
  // first (as without a script); while it waits, every step counts as due, so
  // steps do not wait for the clock. kNever: only Close finishes it.
  std::int32_t steps = 1;
  // Set: the command finishes with this code and `error_msg` instead of being
  // executed. Unset: the core executes it in that step.
  std::optional<std::int32_t> error_code = std::nullopt;
  std::string error_msg = {};
};

// Scripts the outcome of command type `type`, replacing an earlier script of
// it; `steps` below 1 (other than kNever) counts as 1. Safe from any thread.
void ScriptCommand(std::int32_t type, CommandOutcome outcome);
// The outcome scripted for `type`, if any.
std::optional<CommandOutcome> ScriptedOutcome(std::int32_t type);
void ClearCommandScripts();

// One command as it was handed to a core.
struct HandedCommand {
  std::int32_t type = 0;
  std::string user_key;  // empty for market-data commands
  std::string json;      // the command's JSON text as it was handed over
};

// Whether every core keeps each command handed to it, in hand-over order, for
// HandedCommands. Off until a test switches it on: the JSON of a login carries
// its password, which nothing else keeps.
void RecordHandedCommands(bool on);
std::vector<HandedCommand> HandedCommands();
void ClearHandedCommands();

// A test server for every websocket connection: its address (which replaces
// the one a client was given), the authority the client then trusts alone
// ("" keeps the system's trust store) and, when set, the pause before a
// client that reconnects dials again, in place of its own, and the silence
// after which a connection has ended, in place of the client's idle limit.
struct WebsocketRoute {
  std::string url;
  std::string ca_file;
  std::optional<std::chrono::milliseconds> reconnect_pause = std::nullopt;
  std::optional<std::chrono::milliseconds> idle_limit = std::nullopt;
};

// While set, every websocket client connects to `route` instead; nullopt
// lets them go where they were told again. Safe from any thread.
void RouteWebsockets(std::optional<WebsocketRoute> route);
std::optional<WebsocketRoute> WebsocketRouting();

}  // namespace kplib::script
