#pragma once

// StepTurn: one thread at a time steps a core and reads what the step writes.
// Every path that steps a core (wait_update, the waits inside methods, a
// window's first fill) and every engine operation that reads the core's store
// holds its core's turn, so two Python threads on one engine cannot step it at
// once.
//
// Lock order: the turn comes before the Python interpreter lock. A thread that
// has to wait for the turn lets go of the interpreter lock while it waits, and
// a thread holding the turn may take and drop the interpreter lock freely
// (the core waits release it, notices take it). No thread ever waits for the
// turn while holding the interpreter lock, so the two cannot deadlock.
//
// Taking the turn is one line:
//   const StepTurn::Hold turn(StepTurnOf(core));    // with a core at hand
//   const StepTurn::Hold turn = TakeTurn();         // inside ZvPythonApi

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace kplib {
class ZvApi;
}

namespace DaRar2 {

// The longest step of a wait on a Python thread: between steps the wait runs
// the signal handlers, so Ctrl-C ends it about as soon as it ends wait_update.
inline constexpr std::int64_t kSignalCheckMs = 100;

// Whether the calling thread holds the interpreter lock (false without a
// running interpreter).
bool HoldsInterpreterLock();

// Runs Python's signal handlers when the calling thread holds the interpreter
// lock (they run only on the main thread; elsewhere nothing happens). The
// exception of a handler (KeyboardInterrupt for Ctrl-C) is thrown as
// pybind11::error_already_set.
void RunSignalHandlers();

// Lets go of the interpreter lock for its lifetime when the calling thread
// holds it, and takes it back however the scope ends. Without a running
// interpreter (C++ callers and tests) there is nothing to let go.
class ReleasedInterpreterLock {
 public:
  ReleasedInterpreterLock();
  ~ReleasedInterpreterLock();
  ReleasedInterpreterLock(const ReleasedInterpreterLock&) = delete;
  ReleasedInterpreterLock& operator=(const ReleasedInterpreterLock&) = delete;

  // Whether the lock was let go: the thread is a Python thread.
  bool Released() const { return saved_ != nullptr; }

  // RunSignalHandlers with the lock taken back for the while. When a handler
  // raises, the lock stays taken (the scope then has nothing to take back)
  // and its exception is thrown.
  void RunSignalHandlers();

 private:
  PyThreadState* saved_ = nullptr;
};

class StepTurn {
 public:
  // Holds the turn for its lifetime. The thread holding it passes again at
  // once, so holds nest (an engine method whose wait takes the turn again).
  // The hold keeps the turn alive. A Python thread that waits for the turn
  // runs the signal handlers at least every kSignalCheckMs; a handler's
  // exception (KeyboardInterrupt) ends the wait without the turn.
  class Hold {
   public:
    explicit Hold(std::shared_ptr<StepTurn> turn);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    std::shared_ptr<StepTurn> turn_;
  };

 private:
  std::timed_mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // written only by the owner
};

// The turn of `core`: the same object for every caller while the core lives,
// made on first use. Never null; `core` must not be null.
std::shared_ptr<StepTurn> StepTurnOf(const std::shared_ptr<kplib::ZvApi>& core);

}  // namespace DaRar2
