#include "core/local_core.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <tuple>

#include "core/clock.h"
#include "core/history_texts.h"
#include "core/trading_day.h"
#include "core/market/day_path.h"
#include "core/market/trading_phase.h"
#include "core/store_writer.h"

namespace kplib::core {
namespace {

constexpr std::int32_t kFinished = 2;
constexpr std::int32_t kFailed = 1;  // callers only test error codes against 0
constexpr std::int64_t kNeverStep = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kNanoPerMilli = 1'000'000;

std::string UserKeyOf(const UserCommand& command) {
  if (FuturesBroker::Serves(command.type)) return static_cast<const future::FutureCommand&>(command).user_key;
  if (SecuritiesBroker::Serves(command.type)) {
    return static_cast<const security::SecurityCommand&>(command).user_key;
  }
  return {};
}

void Finish(UserCommand& command, std::int32_t error_code, std::string error_msg) {
  assert(command.status != kFinished);
  command.error_code = error_code;
  command.error_msg = std::move(error_msg);
  command.status = kFinished;
}

std::string ClosedText(std::int32_t type) {
  return "核心已关闭, 命令未执行 (命令类型 " + std::to_string(type) + ")";
}

bool StoreChangedSinceLastStep(const NodeDb& db) {
  const NodeDb::Reader& reader = *db.readers.front();
  const bool any_node = std::apply([](const auto&... sets) { return (!sets.empty() || ...); }, reader.changed);
  return any_node || !reader.changed_views.empty();
}

}  // namespace

std::shared_ptr<LocalCore> LocalCore::Create(const ZvApiOptions& options, const jotlog::Logger& logger) {
  auto core = std::make_shared<LocalCore>(options, logger);
  RegisterScriptTarget(core);
  return core;
}

LocalCore::LocalCore(const ZvApiOptions& options, const jotlog::Logger& logger)
    : logger_(logger), db_(std::make_shared<NodeDb>()), series_(std::make_shared<SeriesDb>()) {
  if (!options.md_url.empty()) {
    throw std::runtime_error("离线核心只有本地行情, 无法连接行情服务器 " + options.md_url);
  }
  // The clock must be the replay's before the market and the broker read it.
  replay_ = options.backtest_service;
  if (replay_) {
    replay_->Attach([this](std::int64_t now) { return market_->NextReplayEvent(now); },
                    [this] { return CommandsWaiting(); });
    replay_time_.store(replay_->Now(), std::memory_order_relaxed);
  }
  try {
    market_ = std::make_unique<LocalMarket>(*this, replay_ ? replay_->end() : 0);
    broker_ = std::make_unique<FuturesBroker>(
        *this, [this](const std::string& symbol) { return market_->Quote(symbol); }, options.trade_unit_db_path);
    broker_->SetDayQuotes(
        [this](const std::string& symbol, std::int64_t time) { return market_->DayQuote(symbol, time); });
    securities_ = std::make_unique<SecuritiesBroker>(
        *this, [this](const std::string& symbol) { return market_->Quote(symbol); });
    if (replay_) {
      market_->FollowSessions();
      replay_->ServeStatus([this](const std::string& symbol, std::int64_t time) {
        return TradingStatusOf(market_->catalogue(), symbol, time);
      });
      broker_->TradeOnLaterQuotesOnly();
      BrokerListener listener;
      listener.on_trade = [this](const future::Trade& trade) {
        his_db_.Add({trade.trade_date_time, kTradeHistory, TradeHistoryText(trade)});
      };
      listener.on_day_closed = [this](const future::Account& funds, std::int32_t trading_day) {
        closed_funds_[funds.user_key] = funds;
        closed_day_ = trading_day;
      };
      broker_->SetListener(std::move(listener));
    }
    if (!replay_) live_clock_.emplace(market_->TickTime());
    market_->Start();
    // The session is ready, snapshot included, before the first step.
    store_step_.Finish(*db_);
  } catch (...) {
    // No destructor runs for a core that failed to build: give the replay back here.
    if (replay_) replay_->Abandon();
    throw;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  Log("offline core created", nullptr, {});
}

LocalCore::~LocalCore() { Close(); }

std::int64_t LocalCore::Now() const {
  return replay_ ? replay_time_.load(std::memory_order_relaxed) : NowAsEpochNano();
}

std::int64_t LocalCore::NextMarketStep(std::int64_t time) const {
  return replay_ ? market_->NextReplayEvent(time) : ZvApi::NextMarketStep(time);
}

std::int64_t LocalCore::NextQuoteStep(const std::string& symbol, std::int64_t time) const {
  return replay_ ? market_->NextReplayEventOf(symbol, time) : ZvApi::NextMarketStep(time);
}

void LocalCore::Apply(const std::string& key, ActionContent content) {
  try {
    ApplyToStore(*db_, key, std::move(content));
  } catch (...) {
    Note(std::current_exception());
  }
}

NodePtr<md::Instrument> LocalCore::InstrumentNode(const std::string& symbol) {
  return db_->Find<md::Instrument>(symbol);
}

void LocalCore::Note(std::exception_ptr error) {
  if (!first_error_) first_error_ = std::move(error);
}

void LocalCore::Log(const char* message, const UserCommand* command, const std::string& user_key) {
  logger_.With("level", "info").With("msg", message);
  if (command != nullptr) logger_.With("type", command->type).With("user_key", user_key);
  logger_.Emit(jotlog::kLevelInfo);
}

void LocalCore::SendRequest(std::shared_ptr<UserCommand> command) { Hand(std::move(command), {}); }

void LocalCore::AsyncRequest(std::shared_ptr<UserCommand> command, Completion completion) {
  Hand(std::move(command), std::move(completion));
}

void LocalCore::Hand(std::shared_ptr<UserCommand> command, Completion completion) {
  if (!command) throw std::invalid_argument("no command to hand to the core");
  // A command handed over again (an account logging in anew with its kept
  // login command) starts afresh, so waiters see its new outcome.
  command->status = 0;
  command->error_code = 0;
  command->error_msg.clear();
  const std::string user_key = UserKeyOf(*command);
  NoteHandedCommand(*command, user_key);
  std::optional<script::CommandOutcome> script = script::ScriptedOutcome(command->type);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Log("command handed to the core", command.get(), user_key);
    if (!closed_) {
      handed_.push_back({std::move(command), std::move(completion), std::move(script), 0});
      wake_.notify_all();
      return;
    }
  }
  Finish(*command, kFailed, ClosedText(command->type));
  if (completion) completion(command);
}

void LocalCore::InjectForNextStep(const std::string& key, ActionContent content) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) throw std::runtime_error("the core is closed");
  injected_.emplace_back(key, std::move(content));
  wake_.notify_all();
}

bool LocalCore::Closed() const { return closed_.load(std::memory_order_acquire); }

int LocalCore::RunOnce(std::int64_t timeout_ms) {
  if (Closed()) return 0;
  WaitForWork(timeout_ms);
  return Step();
}

bool LocalCore::CommandsWaiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!handed_.empty()) return true;
  return std::any_of(waiting_.begin(), waiting_.end(),
                     [](const Pending& pending) { return pending.due_step != kNeverStep; });
}

bool LocalCore::DueLocked() const {
  if (!handed_.empty() || !injected_.empty()) return true;
  for (const Pending& pending : waiting_) {
    if (pending.due_step != kNeverStep) return true;
  }
  // A replay's market moves to its clock, which runs ahead of the core's
  // time between the clock's move and the next step.
  const std::int64_t clock = replay_ ? replay_->Now() : Now();
  return StoreChangedSinceLastStep(*db_) || clock >= market_->NextEventTime();
}

void LocalCore::WaitForWork(std::int64_t timeout_ms) {
  if (timeout_ms <= 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  // A replay's clock moves only when the replay moves it, so with nothing
  // due a replay waits like live for a command or a change handed in.
  if (closed_ || DueLocked() || (replay_ && replay_->finishing())) return;
  // The market always has its next tick, at most one interval away, so no
  // wait outlasts it. A new engine may not mock the clock back before an open
  // live core's last tick, where its market would wait for the clock to come
  // back to it; the clamp bounds the wait of a clock moved back all the same.
  std::int64_t wait_ns = std::clamp<std::int64_t>(market_->NextEventTime() - Now(), 0, kTickInterval);
  // Only a time-out shorter than a tick interval can end the wait sooner;
  // comparing in milliseconds first keeps the product from overflowing.
  if (timeout_ms <= kTickInterval / kNanoPerMilli) wait_ns = std::min(wait_ns, timeout_ms * kNanoPerMilli);
  ++sleeps_;
  wake_.wait_for(lock, std::chrono::nanoseconds(wait_ns),
                 [this] { return closed_ || !handed_.empty() || !injected_.empty(); });
}

int LocalCore::Step() {
  ++step_count_;
  series_->change_counter = step_count_;
  std::vector<Pending> handed;
  std::vector<std::pair<std::string, ActionContent>> injected;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handed.swap(handed_);
    injected.swap(injected_);
  }
  for (auto& [key, content] : injected) Apply(key, std::move(content));

  for (Pending& pending : handed) {
    const std::int32_t steps = pending.script ? pending.script->steps : 1;
    pending.due_step = steps == script::CommandOutcome::kNever ? kNeverStep : step_count_ + steps - 1;
    waiting_.push_back(std::move(pending));
  }
  std::vector<Pending> due;
  std::erase_if(waiting_, [&](Pending& pending) {
    if (pending.due_step > step_count_) return false;
    due.push_back(std::move(pending));
    return true;
  });
  bool brought = false;
  for (Pending& pending : due) {
    UserCommand& command = *pending.command;
    // Handed over twice before the first finished: the first execution serves both.
    if (command.status == kFinished) continue;
    if (Closed()) {
      Finish(command, kFailed, ClosedText(command.type));
    } else {
      Execute(command, pending.script);
    }
    brought = true;
  }

  // In a replay a step that executes commands is theirs alone: they run at
  // the time of the step the script read, and the clock's move (the market,
  // the days' settling, the replay's end) waits for the next step, so the
  // wait inside an order call shows the script nothing of a later time.
  const bool replay_moves = replay_ && due.empty();
  if (replay_moves) replay_time_.store(replay_->Now(), std::memory_order_relaxed);
  const bool finishing = replay_ && replay_->finishing();
  if (!Closed() && !finishing && (!replay_ || replay_moves)) {
    try {
      const std::int64_t now = Now();
      if (now >= market_->NextEventTime()) {
        // A replayed day that ended settles before the market moves into the
        // next session. Live, the market ticks through the night and the day
        // rolls with the first tick past it. Either way the broker settles at
        // the new day's previous settlements, wherever the market stands.
        if (replay_) SettleIfNewDay();
        const MarketStep tick = market_->Advance(now);
        if (live_clock_) live_clock_->Reached(tick.tick_time);
        brought = brought || tick.changed;
        if (tick.ticked) {
          SettleIfNewDay();
          for (const std::string& symbol : broker_->WatchedSymbols()) broker_->OnQuote(symbol);
          for (const std::string& symbol : securities_->WatchedSymbols()) securities_->OnQuote(symbol);
        }
      }
    } catch (...) {
      Note(std::current_exception());
    }
  }

  if (replay_moves && !Closed()) {
    try {
      RecordClosedDays();
    } catch (...) {
      Note(std::current_exception());
    }
    if (finishing) brought = true;
  }

  try {
    brought = store_step_.Finish(*db_) || brought;
  } catch (...) {
    Note(std::current_exception());
  }
  // A command that takes several steps (a chart with a long history) is
  // executed again at the next, until it finishes; each step stays short.
  std::erase_if(due, [&](Pending& pending) {
    if (pending.command->status == kFinished) return false;
    pending.due_step = step_count_ + 1;
    waiting_.push_back(std::move(pending));
    return true;
  });
  RunCompletions(due);
  if (first_error_) std::rethrow_exception(std::exchange(first_error_, nullptr));
  return brought ? 1 : 0;
}

void LocalCore::SettleIfNewDay() {
  broker_->SettleIfNewDay();
  securities_->SettleIfNewDay();
}

void LocalCore::RecordClosedDays() {
  broker_->SettleIfNewDay();
  if (!closed_funds_.empty()) {
    const int y = closed_day_ / 10'000, m = closed_day_ / 100 % 100, d = closed_day_ % 100;
    // Just before the day's close, so the record belongs to the day it closes.
    const std::int64_t time = TradingDayAt(DaysFromCivil(y, m, d)).end - 1;
    his_db_.Add({time, kFundsHistory, FundsHistoryText(time, closed_funds_)});
    closed_funds_.clear();
  }
  if (replay_->finishing()) replay_->Finish();
}

void LocalCore::Execute(UserCommand& command, const std::optional<script::CommandOutcome>& script) {
  if (script && script->error_code) return Finish(command, *script->error_code, script->error_msg);
  try {
    if (market_->Handle(command) || broker_->Execute(command) || securities_->Execute(command)) return;
    Finish(command, kFailed, "离线核心不支持命令类型 " + std::to_string(command.type));
  } catch (const std::exception& e) {
    Note(std::current_exception());
    if (command.status != kFinished) Finish(command, kFailed, std::string("命令执行失败: ") + e.what());
  } catch (...) {
    Note(std::current_exception());
    if (command.status != kFinished) Finish(command, kFailed, "命令执行失败");
  }
}

void LocalCore::RunCompletions(std::vector<Pending>& finished) {
  for (Pending& pending : finished) {
    if (!pending.completion) continue;
    try {
      pending.completion(pending.command);
    } catch (...) {
      Note(std::current_exception());
    }
  }
}

void LocalCore::Close() {
  std::vector<Pending> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    closed_ = true;
    if (replay_) replay_->Detach();
    if (live_clock_) live_clock_->Release();
    Log("offline core closed", nullptr, {});
    pending.swap(waiting_);
    for (Pending& handed : handed_) pending.push_back(std::move(handed));
    handed_.clear();
    injected_.clear();
  }
  wake_.notify_all();
  for (Pending& entry : pending) {
    if (entry.command->status != kFinished) Finish(*entry.command, kFailed, ClosedText(entry.command->type));
  }
  // Close runs in destructors too, so a completion's exception ends here.
  const std::exception_ptr step_error = std::exchange(first_error_, nullptr);
  RunCompletions(pending);
  first_error_ = step_error;
}

}  // namespace kplib::core
