/*
 * Drives RunUntilReady and ZvSyncRequest with a fake core that notes each step's time-out and can
 * finish a command, throw or sleep on demand. A test sets the fake's switches, runs a wait and
 * compares the recorded steps and sends with the expected ones. The later fixture adds an embedded
 * Python interpreter and a Python thread that keeps raising a counter. Hooks called from inside
 * the fake's step and send then show whether the interpreter lock is free at that moment, and the
 * tests check that it is held again once the wait has returned or thrown.
 */
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/zv_api.h"
#include "kplib/commands.h"
#include "support/common.h"
#include "support/step_turn.h"

namespace DaRar2 {
namespace {

namespace py = pybind11;
using Clock = std::chrono::steady_clock;

class TestCommand final : public kplib::UserCommand {
 public:
  // The type number reappears in the text of the time-out error, which one test compares in full.
  TestCommand() { type = 20003; }
};

// A core that finishes the command it was handed after a set number of steps
// (0: inside SendRequest, -1: never), can fail a step, and can wait out each
// step's time-out as a core with nothing due does.
class FakeCore : public kplib::ZvApi {
 public:
  // Compared with all steps the fake has ever taken, not with those since the send. With 3, the
  // third RunOnce sets the status to 2.
  int finish_after_steps = -1;
  bool fail_step = false;
  bool wait_out_steps = false;
  std::function<void()> on_send;
  std::function<void()> on_step;

  // One entry per RunOnce, so the size doubles as the step count. No lock guards it: steps from
  // two threads must not overlap.
  std::vector<std::int64_t> step_timeouts;
  int sends = 0;

  int RunOnce(std::int64_t timeout_ms) override {
    // Recorded before anything else, so a step that throws still counts and on_step sees the
    // number of its own step.
    step_timeouts.push_back(timeout_ms);
    if (on_step) on_step();
    if (fail_step) throw std::runtime_error("core step failed");
    if (wait_out_steps) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    if (pending_ && finish_after_steps > 0 && steps() >= finish_after_steps) {
      // The command is dropped once it is finished, so later steps do not touch its status again.
      pending_->status = 2;
      pending_.reset();
    }
    return 0;
  }
  void SendRequest(std::shared_ptr<kplib::UserCommand> command) override {
    ++sends;
    // The hook runs before the status changes, so it observes the lock while the command is still
    // open.
    if (on_send) on_send();
    if (finish_after_steps == 0) {
      command->status = 2;
    } else {
      // There is one slot only: a second send replaces a command that is still pending.
      pending_ = command;
    }
  }
  // The waits have to step the core themselves, so any use of the completion route fails the test.
  void AsyncRequest(std::shared_ptr<kplib::UserCommand>, Completion) override { ADD_FAILURE(); }
  std::shared_ptr<kplib::SeriesDb> GetSeriesDb() override { return nullptr; }
  std::shared_ptr<kplib::NodeDb> GetNodeDb() override { return nullptr; }
  void Close() override {}
  kplib::TradeUnitDb* GetTradeUnitDb() override { return nullptr; }
  kplib::AccountHisDb* GetAccountHisDb() override { return nullptr; }

  int steps() const { return static_cast<int>(step_timeouts.size()); }

 private:
  std::shared_ptr<kplib::UserCommand> pending_;
};

class WaitsTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeCore> core_ = std::make_shared<FakeCore>();
  std::shared_ptr<TestCommand> command_ = std::make_shared<TestCommand>();
};

TEST_F(WaitsTest, RunUntilReadyTestsBeforeEveryStep) {
  struct Case {
    int ready_after_steps;
    int expected_tests;
  };
  // Ready after 0 steps means one test and no step at all; ready after 3 means four tests and
  // three steps.
  for (const Case c : {Case{0, 1}, Case{3, 4}}) {
    auto core = std::make_shared<FakeCore>();
    int tests = 0;
    RunUntilReady(
        core,
        [&] {
          ++tests;
          return core->steps() >= c.ready_after_steps;
        },
        60);
    EXPECT_EQ(c.expected_tests, tests);
    // The expected vector holds one 60 per step, and is empty in the first case.
    EXPECT_EQ(std::vector<std::int64_t>(c.ready_after_steps, 60), core->step_timeouts);
  }
}

TEST_F(WaitsTest, RunUntilReadyGivesUpAfterTheLimit) {
  // Without the sleep the fake would return at once and the loop would race through a huge number
  // of steps until the limit.
  core_->wait_out_steps = true;
  const Clock::time_point start = Clock::now();
  try {
    RunUntilReady(core_, [] { return false; }, 1);
    FAIL() << "no time-out";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("接收数据超时，请检查客户端及网络是否正常.", e.what());
  }
  const Clock::duration waited = Clock::now() - start;
  // The argument 1 shows on two scales: each step gets a time-out of 1 ms, while the whole wait
  // lasts just over one second.
  EXPECT_GT(waited, std::chrono::seconds(1));
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
  // The bound is far below the thousand steps that exact 1 ms sleeps would give, because sleeps
  // may overrun.
  EXPECT_GT(core_->steps(), 100);
  // ASSERT stops at the first wrong value instead of reporting hundreds of them.
  for (std::int64_t timeout : core_->step_timeouts) ASSERT_EQ(1, timeout);
}

TEST_F(WaitsTest, RunUntilReadyPassesCoreFailuresOn) {
  core_->fail_step = true;
  EXPECT_THROW(RunUntilReady(core_, [] { return false; }, 60), std::runtime_error);
  // The step that threw is the only one, so the wait neither swallows the error nor tries again.
  EXPECT_EQ(1, core_->steps());
}

TEST_F(WaitsTest, ZvSyncRequestStepsUntilTheCommandIsFinished) {
  // With 0 the command is already finished when SendRequest returns, so no step may follow; with 3
  // there are exactly three.
  for (const int finish_after : {0, 3}) {
    auto core = std::make_shared<FakeCore>();
    core->finish_after_steps = finish_after;
    auto command = std::make_shared<TestCommand>();
    ZvSyncRequest(core, command, 60000);
    EXPECT_EQ(2, command->status);
    EXPECT_EQ(1, core->sends);
    EXPECT_EQ(std::vector<std::int64_t>(finish_after, 60000), core->step_timeouts);
  }
}

TEST_F(WaitsTest, ZvSyncRequestFailsWhenTheCommandNeverFinishes) {
  // The fake really sleeps for the time-out it is given, so a first step with the full 60000 would
  // hold the test for a minute. Steps have to be cut to what is left of the 50 ms.
  core_->wait_out_steps = true;
  const Clock::time_point start = Clock::now();
  try {
    ZvSyncRequest(core_, command_, 60000, std::chrono::milliseconds(50));
    FAIL() << "no time-out";
  } catch (const std::runtime_error& e) {
    // The text carries the command's type and the limit, here 20003 and 50.
    EXPECT_STREQ("等待命令完成超时: 类型 20003 的命令在 50 毫秒内未完成，请检查客户端及网络是否正常.", e.what());
  }
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  ASSERT_GT(core_->steps(), 0);
  for (std::int64_t timeout : core_->step_timeouts) EXPECT_LE(timeout, 50);
}

TEST_F(WaitsTest, ZvSyncRequestPassesCoreFailuresOn) {
  core_->fail_step = true;
  EXPECT_THROW(ZvSyncRequest(core_, command_, 60000), std::runtime_error);
  EXPECT_EQ(1, core_->steps());
}

// With an interpreter running, the waits must let other Python threads run
// while the core works, and hold the lock whenever they are back in our code.
std::atomic<int> g_python_ticks{0};

// Registered during static initialisation, since pybind11 accepts embedded modules only before the
// interpreter starts.
PYBIND11_EMBEDDED_MODULE(waits_probe, m) {
  m.def("tick", [] { ++g_python_ticks; });
}

// True when the Python thread ticks within a second; it can only while this
// thread does not hold the lock.
bool PythonThreadMakesProgress() {
  // Any change from this value counts as progress. The deadline turns a blocked Python thread into
  // a false result instead of a hang.
  const int before = g_python_ticks;
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(1);
  while (g_python_ticks == before && Clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return g_python_ticks != before;
}

class WaitsWithInterpreterTest : public WaitsTest {
 protected:
  // The interpreter is started once and never finalised, and allocates with
  // plain malloc: CPython's own arenas and its finalisation hide pointers it
  // still holds from the leak checker of the sanitizer build.
  static void SetUpTestSuite() {
    // The interpreter outlives the suite, so a repeated run in the same process finds it already
    // started.
    if (Py_IsInitialized() != 0) return;
    // Python reads this variable at start-up, so it must be set before the next call.
    setenv("PYTHONMALLOC", "malloc", 1);
    py::initialize_interpreter();
  }

  void SetUp() override {
    // The names live in the interpreter's main module, where TearDown finds stop and ticker again.
    // The short sleep gives up the lock between ticks.
    py::exec(R"(
import threading, time, waits_probe
stop = False
def spin():
    while not stop:
        waits_probe.tick()
        time.sleep(0.0005)
ticker = threading.Thread(target=spin)
ticker.start()
)");
  }
  // Python's join releases the lock while it waits, so the thread can run once more, see the flag
  // and end.
  void TearDown() override { py::exec("stop = True\nticker.join()"); }

  // Installs the hook that takes both samples on the thread that steps the core; a wait of two
  // steps leaves two entries in each vector.
  void RecordStepLock() {
    core_->on_step = [this] {
      lock_in_steps_.push_back(HoldsInterpreterLock());
      progress_in_steps_.push_back(PythonThreadMakesProgress());
    };
  }

  std::vector<bool> lock_in_steps_;
  std::vector<bool> progress_in_steps_;
};

TEST_F(WaitsWithInterpreterTest, RunUntilReadyReleasesTheLockOnlyAroundSteps) {
  RecordStepLock();
  std::vector<bool> lock_in_tests;
  RunUntilReady(
      core_,
      [&] {
        lock_in_tests.push_back(HoldsInterpreterLock());
        return core_->steps() >= 2;
      },
      60);
  // Three tests surround two steps: the lock is held in each test and free in each step.
  EXPECT_EQ(std::vector<bool>({true, true, true}), lock_in_tests);
  EXPECT_EQ(std::vector<bool>({false, false}), lock_in_steps_);
  EXPECT_EQ(std::vector<bool>({true, true}), progress_in_steps_);
  EXPECT_TRUE(HoldsInterpreterLock());
}

TEST_F(WaitsWithInterpreterTest, ZvSyncRequestReleasesTheLockForTheWholeCall) {
  RecordStepLock();
  core_->finish_after_steps = 2;
  // Starts as true so that the check below also fails when the hook is never called.
  bool lock_in_send = true;
  core_->on_send = [&] { lock_in_send = HoldsInterpreterLock(); };
  ZvSyncRequest(core_, command_, 60000);
  EXPECT_FALSE(lock_in_send);
  EXPECT_EQ(std::vector<bool>({false, false}), lock_in_steps_);
  EXPECT_EQ(std::vector<bool>({true, true}), progress_in_steps_);
  EXPECT_TRUE(HoldsInterpreterLock());
}

TEST_F(WaitsWithInterpreterTest, LockIsTakenBackWhenTheCoreFails) {
  core_->fail_step = true;
  EXPECT_THROW(RunUntilReady(core_, [] { return false; }, 60), std::runtime_error);
  EXPECT_TRUE(HoldsInterpreterLock());
  EXPECT_THROW(ZvSyncRequest(core_, command_, 60000), std::runtime_error);
  EXPECT_TRUE(HoldsInterpreterLock());
  // With a limit of 0 ms the error may come from the time-out or from the failing step; either way
  // the lock must be back.
  EXPECT_THROW(ZvSyncRequest(core_, command_, 60000, std::chrono::milliseconds(0)), std::runtime_error);
  EXPECT_TRUE(HoldsInterpreterLock());
}

TEST_F(WaitsWithInterpreterTest, CtrlCEndsAWaitBetweenStepsOfAtMostTheCheckInterval) {
  // Ctrl-C comes during the second step; the wait sees it before the third.
  core_->on_step = [this] {
    // Acts as if SIGINT had arrived and may be called without the lock, which the step does not
    // hold.
    if (core_->steps() == 2) PyErr_SetInterrupt();
  };
  core_->finish_after_steps = -1;
  // Gives true only for KeyboardInterrupt and false when the wait returns normally; C++ errors of
  // other types pass through.
  const auto interrupted = [](const std::function<void()>& wait) {
    try {
      wait();
    } catch (py::error_already_set& e) {
      return e.matches(PyExc_KeyboardInterrupt);
    }
    return false;
  };
  EXPECT_TRUE(interrupted([this] { RunUntilReady(core_, [] { return false; }, 600); }));
  // The requested 600 is cut to the check interval, so a pending signal waits for one short step
  // at most. Two entries prove that no third step began.
  EXPECT_EQ(std::vector<std::int64_t>({kSignalCheckMs, kSignalCheckMs}), core_->step_timeouts);
  EXPECT_TRUE(HoldsInterpreterLock());

  // The hook fires when the step count equals 2, so the count has to restart for the second wait
  // to be interrupted too.
  core_->step_timeouts.clear();
  EXPECT_TRUE(interrupted([this] { ZvSyncRequest(core_, command_, 60000); }));
  EXPECT_EQ(std::vector<std::int64_t>({kSignalCheckMs, kSignalCheckMs}), core_->step_timeouts);
  EXPECT_TRUE(HoldsInterpreterLock());
}

TEST_F(WaitsWithInterpreterTest, WaitsOnOneCoreFromTwoThreadsTakeTurns) {
  // Each step takes the interpreter lock, as a notice does, while the other
  // thread may be waiting for its turn with the lock in hand.
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  core_->on_step = [&] {
    // fetch_add gives the previous value, so anything but 0 means the other thread is inside a
    // step.
    if (inside.fetch_add(1) != 0) overlapped = true;
    { const py::gil_scoped_acquire lock; }
    // Keeps the step open a little longer, so that an overlap has a real chance to show.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    inside.fetch_sub(1);
  };
  constexpr int kSteps = 100;
  std::thread other([this] {
    int tests = 0;
    // The test holds at its 101st call, after exactly 100 steps.
    RunUntilReady(core_, [&tests] { return ++tests > kSteps; }, 60);
  });
  int tests = 0;
  RunUntilReady(
      core_,
      [this, &tests] {
        // The turn nests: a wait inside a wait passes at once.
        if (tests == 0) RunUntilReady(core_, [] { return true; }, 60);
        return ++tests > kSteps;
      },
      60);
  {
    // The other thread's steps need the interpreter lock, so joining with it held would block both
    // threads for good.
    const py::gil_scoped_release released;
    other.join();
  }
  EXPECT_FALSE(overlapped);
  // Both threads step the same core, so their 100 steps each add up to 200.
  EXPECT_EQ(2 * kSteps, core_->steps());
  EXPECT_TRUE(HoldsInterpreterLock());
}

}  // namespace
}  // namespace DaRar2
