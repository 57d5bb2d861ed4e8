/*
 * Keeps the process-wide state through which tests steer the cores: cores register and report
 * commands here, tests set scripts and read records. Every access takes the one mutex, and what is
 * read is returned as a copy, so no caller holds a reference into the state. Calls that need the
 * live core find it under the lock and use it after releasing it.
 */
#include "core/scripting.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "core/script_hooks.h"

namespace kplib {
namespace {

// Every piece of process-wide scripting state, under one lock.
struct ScriptState {
  std::mutex mutex;
  std::vector<std::weak_ptr<core::ScriptTarget>> cores;  // in creation order
  std::map<std::int32_t, script::CommandOutcome> outcomes;
  bool recording = false;
  std::vector<script::HandedCommand> handed;
  std::optional<script::WebsocketRoute> websocket_route;
};

ScriptState& State() {
  static ScriptState* state = new ScriptState;  // never destroyed: cores may outlive static destruction
  return *state;
}

// Searches from the newest core back: if the last of three is closed and the second is gone, the
// first is live. Closed runs under the lock, so it must not call back into this interface. The
// returned pointer keeps the core alive for the caller.
std::shared_ptr<core::ScriptTarget> LiveCore() {
  ScriptState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (auto it = state.cores.rbegin(); it != state.cores.rend(); ++it) {
    if (auto target = it->lock(); target && !target->Closed()) return target;
  }
  return nullptr;
}

std::shared_ptr<core::ScriptTarget> RequireLiveCore(const char* operation) {
  auto target = LiveCore();
  if (!target) throw std::runtime_error(std::string(operation) + ": no live core");
  return target;
}

}  // namespace

namespace core {

void RegisterScriptTarget(const std::shared_ptr<ScriptTarget>& target) {
  ScriptState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Drops only cores that no longer exist; closed ones stay listed and LiveCore passes over them.
  std::erase_if(state.cores, [](const auto& weak) { return weak.expired(); });
  state.cores.push_back(target);
}

void NoteHandedCommand(UserCommand& command, const std::string& user_key) {
  ScriptState& state = State();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.recording) return;
  }
  // Built between the two locks, so that making the JSON holds up no other thread, and not at all
  // while recording is off.
  script::HandedCommand handed{command.type, user_key, command.ToJson()};
  std::lock_guard<std::mutex> lock(state.mutex);
  state.handed.push_back(std::move(handed));
}

}  // namespace core

namespace script {

bool HasLiveCore() { return LiveCore() != nullptr; }

void InjectForNextStep(const std::string& key, ActionContent content) {
  RequireLiveCore("InjectForNextStep")->InjectForNextStep(key, std::move(content));
}

std::shared_ptr<NodeDb> LiveNodeDb() { return RequireLiveCore("LiveNodeDb")->ScriptNodeDb(); }

void ScriptCommand(std::int32_t type, CommandOutcome outcome) {
  // 0 or -5 becomes 1, while kNever, itself below 1, passes unchanged.
  if (outcome.steps != CommandOutcome::kNever) outcome.steps = std::max(outcome.steps, 1);
  ScriptState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.outcomes[type] = std::move(outcome);
}

std::optional<CommandOutcome> ScriptedOutcome(std::int32_t type) {
  ScriptState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  const auto it = state.outcomes.find(type);
  if (it == state.outcomes.end()) return std::nullopt;
  // The script stays in place and applies to later commands of the type until replaced or cleared.
  return it->second;
}

void ClearCommandScripts() {
  ScriptState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.outcomes.clear();
}

void RecordHandedCommands(bool on) {
  ScriptState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Switching off keeps what was recorded; ClearHandedCommands empties it.
  state.recording = on;
}

std::vector<HandedCommand> HandedCommands() {
  ScriptState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.handed;
}

void ClearHandedCommands() {
  ScriptState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.handed.clear();
}

void RouteWebsockets(std::optional<WebsocketRoute> route) {
  ScriptState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.websocket_route = std::move(route);
}

std::optional<WebsocketRoute> WebsocketRouting() {
  ScriptState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.websocket_route;
}

}  // namespace script
}  // namespace kplib
