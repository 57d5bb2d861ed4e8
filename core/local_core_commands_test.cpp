/*
 * Follows commands through a live core: handing over, execution in a step, the completion, and
 * what Close does to those still open. The tests drive the core themselves with RunOnce or the
 * synchronous helpers, so what has happened between two steps is exact. Scripted outcomes, the
 * record of handed commands and the choice of the live core are reached through the script
 * functions, which stand outside any single core. Status 0 means not finished and 2 finished;
 * error codes are compared with 0, except where a script sets one.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/local_core_test_support.h"

namespace kplib::core {
namespace {

using testing::kForever;

// A command of a code no part of the core serves.
class OddCommand final : public UserCommand {
 public:
  OddCommand() { type = 777; }
};

class LocalCoreCommandsTest : public testing::LocalCoreTest {
 protected:
  // Hands `command` over with a completion that counts its calls.
  template <class C>
  std::shared_ptr<C> Async(std::shared_ptr<C> command) {
    core->AsyncRequest(command, [this](std::shared_ptr<UserCommand> finished) {
      // Creates the entry at the first call, so the map's size is the number of commands whose
      // completion has run.
      ++completions[finished.get()];
      EXPECT_EQ(2, finished->status);
    });
    return command;
  }

  // Keyed by address, which stays unique because the tests hold their commands until they end.
  std::map<const UserCommand*, int> completions;
};

TEST_F(LocalCoreCommandsTest, CommandsFinishOnceInTheNextStepAndTheirCompletionsRunThen) {
  auto login = Async(SimLogin("sim"));
  auto quotes = Async(Quotes({testing::kCopper}));
  core->SendRequest(std::make_shared<OddCommand>());
  EXPECT_EQ(0, login->status);  // nothing happens before a step
  EXPECT_TRUE(completions.empty());

  // Finishing a command counts as a change, so the step doesn't return 0.
  EXPECT_NE(0, core->RunOnce(0));
  EXPECT_EQ(2, login->status);
  EXPECT_EQ(0, login->error_code) << login->error_msg;
  EXPECT_EQ(2, quotes->status);
  EXPECT_EQ(1, completions[login.get()]);
  EXPECT_EQ(1, completions[quotes.get()]);

  // Executed commands have left the core's queues; further steps must not complete them again.
  for (int i = 0; i < 3; ++i) core->RunOnce(0);
  EXPECT_EQ(1, completions[login.get()]);
  // Two, not three: the odd command went through SendRequest and has no completion.
  EXPECT_EQ(2u, completions.size());
}

TEST_F(LocalCoreCommandsTest, CommandsNobodyCanServeFinishWithAClearError) {
  struct Case {
    std::shared_ptr<UserCommand> command;
    const char* named;
  };
  auto stock_login = std::make_shared<security::ReqLogin>();
  stock_login->user_key = "acc-sim-securities";
  // Pairs a command with a piece of text its error must contain. The two securities orders fail
  // because no securities login came before them; for the odd one the core appends the type to the
  // message when the market and both brokers have declined it.
  const Case cases[] = {
      {stock_login, "ZvJxStock"},  // a live securities counter
      {std::make_shared<security::InsertOrder>(), "未登录"},
      {std::make_shared<security::CancelOrder>(), "未登录"},
      {std::make_shared<OddCommand>(), "777"},
  };
  for (const Case& c : cases) {
    SyncRequest(core, c.command);
    EXPECT_EQ(2, c.command->status) << c.command->type;
    EXPECT_NE(0, c.command->error_code) << c.command->type;
    EXPECT_NE(std::string::npos, c.command->error_msg.find(c.named)) << c.command->error_msg;
  }
}

TEST_F(LocalCoreCommandsTest, LiveBrokerLoginFailsAtOnceNamingItsAddress) {
  auto login = std::make_shared<future::ReqLogin>();
  login->user_key = login->user_name = "ctp-user";
  login->password = "secret";
  login->backend = 0;
  login->broker_id = "9999";
  login->front_addresses = {"tcp://180.168.146.187:10130"};
  Sync(login);
  EXPECT_NE(0, login->error_code);
  EXPECT_NE(std::string::npos, login->error_msg.find("tcp://180.168.146.187:10130")) << login->error_msg;
  // A refused login leaves no login node, which would otherwise show the account as logged in.
  EXPECT_FALSE(Node<future::LoginContent>("ctp-user"));
}

// Outcomes are looked up by code when a command is handed over, so they must be scripted before
// the commands below are sent. The first replaces execution with an error, the second only delays
// it, and the third keeps its command pending until Close.
TEST_F(LocalCoreCommandsTest, ScriptedOutcomesDecideByCode) {
  script::ScriptCommand(future::ConfirmSettlementInfo::kCode, {.steps = 1, .error_code = 42, .error_msg = "拒绝"});
  // The step that takes the command over counts as the first: taken in step n, it is due in n + 3
  // - 1 = n + 2, the third RunOnce below.
  script::ScriptCommand(md::SubscribeQuote::kCode, {.steps = 3});
  script::ScriptCommand(future::TransferMoney::kCode, {.steps = script::CommandOutcome::kNever});

  auto confirm = Async(std::make_shared<future::ConfirmSettlementInfo>());
  auto quotes = Async(Quotes({testing::kCopper}));
  auto transfer = Async(std::make_shared<future::TransferMoney>());
  const std::int64_t sleeps = core->sleeps();
  // With nothing due this time-out would sleep until the next tick; the waiting subscription makes
  // the core skip the wait, which the sleep counter confirms further down.
  core->RunOnce(kForever);
  EXPECT_EQ(42, confirm->error_code);
  EXPECT_EQ("拒绝", confirm->error_msg);
  EXPECT_EQ(0, quotes->status);
  core->RunOnce(kForever);
  EXPECT_EQ(0, quotes->status);
  core->RunOnce(kForever);
  // Executed in its third step, for real.
  EXPECT_EQ(2, quotes->status);
  EXPECT_EQ(0, quotes->error_code);
  EXPECT_TRUE(Node<md::Instrument>(testing::kCopper));
  // A command counting its steps makes every step due: none of them slept.
  EXPECT_EQ(sleeps, core->sleeps());

  for (int i = 0; i < 5; ++i) core->RunOnce(0);
  EXPECT_EQ(0, transfer->status);
  // Uses count, since operator[] would insert an entry for a completion that hasn't run.
  EXPECT_EQ(0u, completions.count(transfer.get()));
  // Close takes over the waiting commands too, whatever step they were due in.
  core->Close();
  EXPECT_EQ(2, transfer->status);
  EXPECT_NE(0, transfer->error_code);
  EXPECT_EQ(1, completions[transfer.get()]);

  script::ClearCommandScripts();
  EXPECT_FALSE(script::ScriptedOutcome(future::ConfirmSettlementInfo::kCode));
}

TEST_F(LocalCoreCommandsTest, CloseFinishesPendingAndLaterCommandsOnceAndNothingBlocksAfterIt) {
  auto handed = Async(SimLogin("sim"));  // handed over, never stepped
  auto sent = std::make_shared<future::ConfirmSettlementInfo>();
  core->SendRequest(sent);
  // Neither command has seen a step, so both are still in the queue of handed commands; Close
  // finishes them and runs the completion before it returns.
  core->Close();
  for (const auto& command : std::vector<std::shared_ptr<UserCommand>>{handed, sent}) {
    EXPECT_EQ(2, command->status);
    EXPECT_NE(0, command->error_code);
    EXPECT_NE(std::string::npos, command->error_msg.find("关闭")) << command->error_msg;
  }
  EXPECT_EQ(1, completions[handed.get()]);

  // On a closed core the hand-over itself finishes the command and calls the completion on the
  // caller's thread, with no step needed.
  auto later = Async(std::make_shared<future::ConfirmSettlementInfo>());
  EXPECT_EQ(2, later->status);  // inside AsyncRequest
  EXPECT_EQ(1, completions[later.get()]);
  auto sync = std::make_shared<future::ConfirmSettlementInfo>();
  SyncRequest(core, sync);
  EXPECT_EQ(2, sync->status);

  const std::int64_t sleeps = core->sleeps();
  // RunOnce checks for closing before it waits, so even this time-out returns at once and the
  // sleep counter stays put.
  EXPECT_EQ(0, core->RunOnce(kForever));
  EXPECT_EQ(sleeps, core->sleeps());
  core->Close();
  EXPECT_EQ(1, completions[handed.get()]);
  EXPECT_EQ(1, completions[later.get()]);
  // An injected change has no status or completion to carry an error, so the refusal is an
  // exception.
  EXPECT_THROW(script::Inject("k", std::make_shared<future::Notice>()), std::runtime_error);
}

TEST_F(LocalCoreCommandsTest, ACommandHandedOverAgainStartsAfresh) {
  auto login = SimLogin("sim");
  Sync(login);
  ASSERT_EQ(0, login->error_code);
  core->Close();
  core = MakeCore();
  // The new core has a store of its own, without the login made in the old one.
  EXPECT_FALSE(Node<future::LoginContent>("sim"));
  core->SendRequest(login);
  // Handing over sets the status back from 2 to 0. Without that the step would take the command
  // for finished and skip it, and the new core would never log the account in.
  EXPECT_EQ(0, login->status);
  core->RunOnce(0);
  EXPECT_EQ(2, login->status);
  EXPECT_TRUE(Node<future::LoginContent>("sim"));
}

TEST_F(LocalCoreCommandsTest, LogShowsCodesAndAccountKeysButNeverPasswordsOrAuthCodes) {
  std::ostringstream log;
  jotlog::SetOutput(&log);
  auto sim = SimLogin("sim-account");
  sim->password = "pw-of-the-sim-login";
  Sync(sim);
  // The log line is written at hand-over, before execution, so this test doesn't depend on how the
  // login ends.
  auto ctp = std::make_shared<future::ReqLogin>();
  ctp->user_key = ctp->user_name = "ctp-user";
  ctp->password = "pw-of-the-ctp-login";
  ctp->auth_code = "auth-code-of-the-ctp-login";
  Sync(ctp);
  // The stream is local to this test, while a core logs again when it closes, so the output must
  // let go of it first.
  jotlog::SetOutput(nullptr);

  const std::string text = log.str();
  EXPECT_NE(std::string::npos, text.find(R"("type":1,"user_key":"sim-account")")) << text;
  EXPECT_NE(std::string::npos, text.find(R"("user_key":"ctp-user")")) << text;
  for (const char* secret : {"pw-of-the-sim-login", "pw-of-the-ctp-login", "auth-code-of-the-ctp-login"}) {
    EXPECT_EQ(std::string::npos, text.find(secret)) << secret;
  }
}

TEST_F(LocalCoreCommandsTest, HandedCommandsAreKeptOnlyWhileRecording) {
  Sync(SimLogin("unrecorded"));
  EXPECT_TRUE(script::HandedCommands().empty());

  script::RecordHandedCommands(true);
  auto login = SimLogin("recorded");
  login->password = "kept-for-the-test";
  // Taken before the hand-over, because execution writes the outcome into the command.
  const std::string as_handed = login->ToJson();
  Sync(login);
  Sync(Quotes({testing::kCopper}));
  const auto handed = script::HandedCommands();
  ASSERT_EQ(2u, handed.size());
  EXPECT_EQ(1, handed[0].type);
  EXPECT_EQ("recorded", handed[0].user_key);
  EXPECT_EQ(as_handed, handed[0].json);
  EXPECT_EQ(20003, handed[1].type);
  // Only commands served by one of the brokers have an account key; for a market command it is
  // empty.
  EXPECT_EQ("", handed[1].user_key);
  EXPECT_NE(std::string::npos, handed[1].json.find(testing::kCopper));

  script::ClearHandedCommands();
  EXPECT_TRUE(script::HandedCommands().empty());
}

TEST_F(LocalCoreCommandsTest, TheLiveCoreIsTheNewestOneAliveAndOpen) {
  EXPECT_TRUE(script::HasLiveCore());
  // A core creates its own store, so comparing stores tells which core is the live one.
  EXPECT_EQ(core->GetNodeDb(), script::LiveNodeDb());
  auto newer = MakeCore();
  EXPECT_EQ(newer->GetNodeDb(), script::LiveNodeDb());
  newer->Close();
  EXPECT_EQ(core->GetNodeDb(), script::LiveNodeDb());
  newer = MakeCore();
  // Dropped without a call to Close. The scripting interface must not keep the core alive, or it
  // would still be the newest.
  newer.reset();
  EXPECT_EQ(core->GetNodeDb(), script::LiveNodeDb());
  core->Close();
  EXPECT_FALSE(script::HasLiveCore());
  EXPECT_THROW(script::LiveNodeDb(), std::runtime_error);
}

TEST_F(LocalCoreCommandsTest, OfflineRefusesARemoteMarketNamingIt) {
  ZvApiOptions remote;
  remote.md_url = "wss://md.example.com/market";
  try {
    // The constructor checks the address before it builds the market or the brokers, so no
    // connection is tried.
    ZvApi::Create(remote, jotlog::Logger::Root());
    FAIL() << "created";
  } catch (const std::runtime_error& e) {
    // Another type of exception isn't caught here and fails the test through GoogleTest.
    EXPECT_NE(std::string::npos, std::string(e.what()).find(remote.md_url)) << e.what();
  }
}

}  // namespace
}  // namespace kplib::core
