#include "support/step_turn.h"

#include <pybind11/pybind11.h>

#include <cassert>
#include <chrono>
#include <map>
#include <utility>

namespace DaRar2 {

bool HoldsInterpreterLock() { return Py_IsInitialized() != 0 && PyGILState_Check() != 0; }

void RunSignalHandlers() {
  if (HoldsInterpreterLock() && PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
}

void ReleasedInterpreterLock::RunSignalHandlers() {
  if (saved_ == nullptr) return;
  PyEval_RestoreThread(saved_);
  if (PyErr_CheckSignals() != 0) {
    saved_ = nullptr;
    throw pybind11::error_already_set();
  }
  saved_ = PyEval_SaveThread();
}

ReleasedInterpreterLock::ReleasedInterpreterLock() {
  if (HoldsInterpreterLock()) saved_ = PyEval_SaveThread();
}

ReleasedInterpreterLock::~ReleasedInterpreterLock() {
  if (saved_ != nullptr) PyEval_RestoreThread(saved_);
}

StepTurn::Hold::Hold(std::shared_ptr<StepTurn> turn_held) : turn_(std::move(turn_held)) {
  StepTurn& turn = *turn_;
  const std::thread::id me = std::this_thread::get_id();
  if (turn.owner_.load(std::memory_order_relaxed) == me) {
    ++turn.depth_;
    return;
  }
  if (!turn.mutex_.try_lock()) {
    // The holder may need the interpreter lock to finish its step; and the
    // holder's wait may be long, so Ctrl-C is heard between short waits.
    ReleasedInterpreterLock released;
    while (!turn.mutex_.try_lock_for(std::chrono::milliseconds(kSignalCheckMs))) released.RunSignalHandlers();
  }
  turn.owner_.store(me, std::memory_order_relaxed);
  turn.depth_ = 1;
}

StepTurn::Hold::~Hold() {
  StepTurn& turn = *turn_;
  assert(turn.owner_.load(std::memory_order_relaxed) == std::this_thread::get_id());
  if (--turn.depth_ > 0) return;
  turn.owner_.store(std::thread::id(), std::memory_order_relaxed);
  turn.mutex_.unlock();
}

std::shared_ptr<StepTurn> StepTurnOf(const std::shared_ptr<kplib::ZvApi>& core) {
  assert(core);
  // Keyed by the core's ownership, so a new core at a freed core's address
  // gets a turn of its own; a turn is dropped once its core is gone.
  static std::mutex mutex;
  static std::map<std::weak_ptr<kplib::ZvApi>, std::shared_ptr<StepTurn>, std::owner_less<>> turns;
  const std::lock_guard<std::mutex> lock(mutex);
  for (auto it = turns.begin(); it != turns.end();) it = it->first.expired() ? turns.erase(it) : std::next(it);
  auto& turn = turns[core];
  if (!turn) turn = std::make_shared<StepTurn>();
  return turn;
}

}  // namespace DaRar2
