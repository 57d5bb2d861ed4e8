#pragma once

// A small core for the accounts' tests: a real record store, commands that a
// test finishes as it likes, and the end of every step (snapshots, views'
// step callbacks) done by the core's own StoreStep. Logins are served by
// default: the login-state record of the account arrives ready in the step
// that finishes the login command.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/store_step.h"
#include "core/store_writer.h"
#include "core/zv_api.h"
#include "kplib/commands.h"
#include "kplib/node_db.h"

namespace DaRar2::testing {

class FakeZvApi final : public kplib::ZvApi {
 public:
  using Handler = std::function<void(kplib::UserCommand&)>;

  FakeZvApi() {
    handlers[kplib::future::ReqLogin::kCode] = [this](kplib::UserCommand& command) {
      MakeReady<kplib::future::LoginContent>(static_cast<kplib::future::ReqLogin&>(command).user_key);
    };
    handlers[kplib::security::ReqLogin::kCode] = [this](kplib::UserCommand& command) {
      MakeReady<kplib::security::LoginContent>(static_cast<kplib::security::ReqLogin&>(command).user_key);
    };
  }

  // Every command handed to the core, in order.
  std::vector<std::shared_ptr<kplib::UserCommand>> sent;
  // By command code: runs in the step that finishes the command, before it
  // is marked finished; may set error_code and error_msg and write records.
  std::map<std::int32_t, Handler> handlers;
  // Runs at the start of every step, before the commands.
  std::function<void()> on_step;
  int steps = 0;

  // Writes a record (or erases `key` with an empty pointer) at once.
  template <class T>
  void Put(const std::string& key, std::shared_ptr<T> record) {
    kplib::core::ApplyToStore(*db_, key, kplib::ActionContent(std::in_place_index<kplib::kTypePosition<T>>,
                                                              std::move(record)));
  }

  // Puts a record and ends a step, so that it has its snapshot.
  template <class T>
  void PutAndStep(const std::string& key, std::shared_ptr<T> record) {
    Put(key, std::move(record));
    RunOnce(0);
  }

  template <class LoginState>
  void MakeReady(const std::string& key) {
    auto state = std::make_shared<LoginState>();
    state->ready_flag_1 = true;
    state->ready_flag_2 = true;
    Put(key, state);
  }

  // The commands of type C handed to the core, in order.
  template <class C>
  std::vector<std::shared_ptr<C>> SentOf() const {
    std::vector<std::shared_ptr<C>> commands;
    for (const auto& command : sent) {
      if (auto typed = std::dynamic_pointer_cast<C>(command)) commands.push_back(typed);
    }
    return commands;
  }

  int RunOnce(std::int64_t /*timeout_ms*/) override {
    ++steps;
    if (on_step) on_step();
    std::vector<std::pair<std::shared_ptr<kplib::UserCommand>, Completion>> due;
    due.swap(pending_);
    for (auto& [command, completion] : due) {
      if (auto it = handlers.find(command->type); it != handlers.end()) it->second(*command);
      command->status = 2;
      if (completion) completion(command);
    }
    return step_.Finish(*db_) || !due.empty() ? 1 : 0;
  }

  void SendRequest(std::shared_ptr<kplib::UserCommand> command) override { AsyncRequest(std::move(command), {}); }

  void AsyncRequest(std::shared_ptr<kplib::UserCommand> command, Completion completion) override {
    sent.push_back(command);
    pending_.emplace_back(std::move(command), std::move(completion));
  }

  std::shared_ptr<kplib::SeriesDb> GetSeriesDb() override { return nullptr; }
  std::shared_ptr<kplib::NodeDb> GetNodeDb() override { return db_; }
  void Close() override {}
  kplib::TradeUnitDb* GetTradeUnitDb() override { return nullptr; }
  kplib::AccountHisDb* GetAccountHisDb() override { return nullptr; }

 private:
  std::shared_ptr<kplib::NodeDb> db_ = std::make_shared<kplib::NodeDb>();
  kplib::core::StoreStep step_;
  std::vector<std::pair<std::shared_ptr<kplib::UserCommand>, Completion>> pending_;
};

}  // namespace DaRar2::testing
