// The two waits against the offline core itself, whose scripting interface
// delays a command by a number of steps.

#include <gtest/gtest.h>

#include <memory>

#include "core/clock.h"
#include "core/scripting.h"
#include "core/zv_api.h"
#include "kplib/commands.h"
#include "kplib/node_db.h"
#include "kplib/series.h"
#include "support/common.h"
#include "support/jotlog.h"

namespace DaRar2 {
namespace {

class WaitsOnTheCoreTest : public ::testing::Test {
 protected:
  // The log output and the mocked time are set before the core is created, so its creation already
  // runs under both.
  void SetUp() override {
    jotlog::SetOutput(nullptr);
    kplib::MockDateTime(kplib::StringToEpochNano("2021-12-15", "10:00:00", 8, 0));
    api_ = kplib::ZvApi::Create(kplib::ZvApiOptions{}, jotlog::Logger::Root());
  }
  // ScriptCommand takes no core, so a script is not tied to api_ and has to be cleared separately
  // to keep it out of the next test.
  void TearDown() override {
    api_->Close();
    kplib::script::ClearCommandScripts();
    jotlog::SetOutput(&std::cerr);
  }

  // The series root's counter advances by one with every core step.
  std::int64_t Steps() const { return api_->GetSeriesDb()->change_counter; }

  static std::shared_ptr<kplib::future::ReqLogin> SimLogin() {
    auto login = std::make_shared<kplib::future::ReqLogin>();
    login->timeout = 30000;
    login->user_key = login->user_name = "sim";
    login->backend = 3;
    login->broker_id = "ZvSim";
    return login;
  }

  std::shared_ptr<kplib::ZvApi> api_;
};

TEST_F(WaitsOnTheCoreTest, RunUntilReadyStepsUntilTheLoginIsReady) {
  kplib::script::ScriptCommand(kplib::future::ReqLogin::kCode, {.steps = 3});
  api_->SendRequest(SimLogin());
  // Counting starts after the send, so only the steps of the wait itself are measured.
  const std::int64_t before = Steps();
  int tests = 0;
  RunUntilReady(
      api_,
      [&] {
        ++tests;
        // The node and its snapshot may not exist yet while the login is pending, so both pointers
        // are tested before the flags.
        const auto node = api_->GetNodeDb()->Find<kplib::future::LoginContent>("sim");
        return node && node->snapshot && node->snapshot->ready_flag_1 && node->snapshot->ready_flag_2;
      },
      60);
  EXPECT_EQ(3, Steps() - before);
  // The test fails after 0, 1 and 2 steps and holds after 3, which makes four tests for three
  // steps.
  EXPECT_EQ(4, tests);
}

TEST_F(WaitsOnTheCoreTest, ZvSyncRequestReturnsOnceTheScriptedStepFinishesTheCommand) {
  kplib::script::ScriptCommand(kplib::future::ReqLogin::kCode,
                               {.steps = 4, .error_code = 7, .error_msg = "拒绝登录"});
  const auto login = SimLogin();
  // Here counting starts before the call, so the steps cover sending and waiting together.
  const std::int64_t before = Steps();
  ZvSyncRequest(api_, login, 60000);
  EXPECT_EQ(4, Steps() - before);
  // A refused login is still a finished command: the wait returns normally and leaves the error in
  // the command for the caller to read.
  EXPECT_EQ(2, login->status);
  EXPECT_EQ(7, login->error_code);
  EXPECT_EQ("拒绝登录", login->error_msg);
}

}  // namespace
}  // namespace DaRar2
