#include "accounts/zv_sim.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <utility>

#include "core/zv_api.h"
#include "kplib/symbol.h"
#include "support/common.h"
#include "support/step_turn.h"
#include "support/request_id.h"

namespace DaRar2 {
namespace {

constexpr std::int64_t kCommandStepMs = 60000;
constexpr double kSimulatorStartBalance = 10000000.0;
// NaN means "not set" to the simulator, so a NaN setting would report success
// and change nothing: it is refused in the words the simulator refuses -1 and
// infinity with.
void RequireNumber(const std::string& symbol, double value) {
  if (std::isnan(value)) throw std::runtime_error("合约 " + ShownText(symbol) + " 的设置值 nan 错误, 须为非负数.");
}

// An initial balance is an amount the account holds: a negative one would
// be moved as its distance from the simulator's start, and a non-finite one
// divides every figure of the report.
void RequireBalance(double init_balance) {
  if (std::isfinite(init_balance) && init_balance >= 0) return;
  char shown[32];
  const auto end = std::to_chars(shown, shown + sizeof shown, init_balance).ptr;
  throw std::invalid_argument("初始资金 init_balance " + std::string(shown, end) + " 错误, 须为非负的有限数.");
}

// The instrument's record in the store; std::runtime_error when it has none.
std::shared_ptr<const kplib::md::Instrument> KnownInstrument(const kplib::NodeDb& store, const std::string& symbol) {
  const auto node = store.Find<kplib::md::Instrument>(symbol);
  std::shared_ptr<const kplib::md::Instrument> instrument = node ? node->latest : nullptr;
  if (!instrument) throw std::runtime_error("合约代码 " + ShownText(symbol) + " 不存在, 请检查合约代码是否填写正确.");
  return instrument;
}

// The entry of commission_rates that an offset type reads or sets; -1 for
// "ALL", -2 for a text that names no offset.
int CommissionIndex(const std::string& type) {
  if (type == "OPEN") return 0;
  if (type == "CLOSE") return 1;
  if (type == "CLOSETODAY") return 2;
  if (type == "ALL") return -1;
  return -2;
}

// The key of an account given none: its identity number behind a tag drawn
// once a process. A bare number would be "1" in every fresh process, a key a
// user may well give another account; the tag shows nothing of the heap.
std::string NamelessKey(std::int64_t identity) {
  static const std::string tag = [] {
    std::random_device device;
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(device()));
    return std::string(text);
  }();
  return "ZvSim-" + tag + "-" + std::to_string(identity);
}

}  // namespace

ZvSim::ZvSim(double init_balance, const std::string& account_id) {
  RequireBalance(init_balance);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  seed = RequestSeed(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  backtest_mode = false;
  account_key = account_id.empty() ? NamelessKey(IdentityNumber()) : account_id;
  this->init_balance = init_balance;
  login_command = std::make_shared<kplib::future::ReqLogin>();
  login_command->timeout = 30000;
  login_command->user_key = account_key;
  login_command->backend = 3;
  login_command->user_name = account_key;
  login_command->broker_id = "ZvSim";
  kind = kZvSimKind;
}

void ZvSim::Login(std::shared_ptr<kplib::ZvApi> core, std::shared_ptr<ZvAuth> /*auth*/) {
  UseCore(std::move(core));
  SendLoginAndWait<kplib::future::LoginContent>(login_command);
  auto transfer = std::make_shared<kplib::future::TransferMoney>();
  transfer->user_key = account_key;
  transfer->amount = std::abs(init_balance - kSimulatorStartBalance);
  transfer->is_deposit = init_balance > kSimulatorStartBalance;
  ZvSyncRequest(api, transfer, kCommandStepMs);
  if (transfer->error_code != 0) {
    throw std::runtime_error("模拟账户 " + ShownText(account_key) + " 的初始资金设置失败, " +
                             ShownText(transfer->error_msg));
  }
}

void ZvSim::EnableBacktestMode() { backtest_mode = true; }

void ZvSim::RequireLogin() const {
  if (!api) throw std::runtime_error("ZvApi 实例未正确初始化.");
}

void ZvSim::SubInstrumentInfo(const std::string& symbol) {
  RequireLogin();
  NextLehmer(seed);
  auto command = std::make_shared<kplib::md::SubscribeObjectInfo>();
  command->request_id = std::to_string(seed);
  command->symbols = {symbol};
  command->expired = 2;
  command->has_night = 2;
  command->timestamp = backtest_mode ? api->Now() : -1;
  ZvSyncRequest(api, command, kCommandStepMs);
  if (command->error_code != 0) throw std::runtime_error("合约订阅信息订阅失败:" + ShownText(command->error_msg));
}

std::shared_ptr<const kplib::md::Instrument> ZvSim::Instrument(const std::string& symbol) {
  const std::shared_ptr<kplib::NodeDb> store = api->GetNodeDb();
  if (!store->Find<kplib::md::Instrument>(symbol)) SubInstrumentInfo(symbol);
  return KnownInstrument(*store, symbol);
}

double ZvSim::SetMargin(const std::string& symbol, double margin) {
  RequireLogin();
  // Called from Python, beside any thread that steps the same engine.
  const StepTurn::Hold turn(StepTurnOf(api));
  RequireNumber(symbol, margin);
  // The simulator would keep a setting for an instrument that does not exist.
  Instrument(symbol);
  auto command = std::make_shared<kplib::future::SetMarginRate>();
  command->user_key = account_key;
  command->symbol = symbol;
  command->margin = margin;
  ZvSyncRequest(api, command, kCommandStepMs);
  if (command->error_code != 0) throw std::runtime_error(ShownText(command->error_msg));
  return margin;
}

double ZvSim::GetMargin(const std::string& symbol) {
  RequireLogin();
  const StepTurn::Hold turn(StepTurnOf(api));
  const std::string instrument_id = kplib::SplitSymbol(symbol).instrument_id;
  const auto rate = api->GetNodeDb()->Find<kplib::future::Rate>(account_key + "|" + instrument_id);
  const std::shared_ptr<const kplib::future::Rate> record = rate ? rate->latest : nullptr;
  if (record && !record->margin_rates.empty() && !std::isnan(record->margin_rates[0].first)) {
    return record->margin_rates[0].first;
  }
  const std::shared_ptr<const kplib::md::Instrument> instrument = Instrument(symbol);
  // An option's quote shows what a lot sold needs; the figure a setting
  // replaces is its underlying's margin per contract.
  if (instrument->ins_class == kplib::md::ProductClass::OPTION && !instrument->underlying_symbol.key.empty()) {
    return Instrument(instrument->underlying_symbol.key)->margin;
  }
  return instrument->margin;
}

double ZvSim::SetCommission(const std::string& symbol, double commission, const std::string& type) {
  if (type == "CLOSETODAY" && kplib::SplitSymbol(symbol).exchange_id != "SHFE") {
    throw std::invalid_argument("非上期所合约不支持平今 CLOSETODAY.");
  }
  const int index = CommissionIndex(type);
  if (index == -2) {
    throw std::invalid_argument("手续费类型 " + ShownText(type) + " 不支持, 请使用 OPEN, CLOSE, CLOSETODAY 或 ALL.");
  }
  RequireLogin();
  const StepTurn::Hold turn(StepTurnOf(api));
  RequireNumber(symbol, commission);
  SubInstrumentInfo(symbol);
  KnownInstrument(*api->GetNodeDb(), symbol);
  auto command = std::make_shared<kplib::future::SetCommissionRate>();
  command->user_key = account_key;
  command->symbol = symbol;
  if (index == -1) {
    command->commissions.assign(3, commission);
  } else {
    command->commissions[static_cast<std::size_t>(index)] = commission;
  }
  ZvSyncRequest(api, command, kCommandStepMs);
  if (command->error_code != 0) throw std::runtime_error(ShownText(command->error_msg));
  return commission;
}

double ZvSim::GetCommission(const std::string& symbol, const std::string& type) {
  RequireLogin();
  const StepTurn::Hold turn(StepTurnOf(api));
  const double fallback = Instrument(symbol)->commission;
  const int index = CommissionIndex(type);
  if (index < 0) return fallback;
  const std::string instrument_id = kplib::SplitSymbol(symbol).instrument_id;
  const auto rate = api->GetNodeDb()->Find<kplib::future::Rate>(account_key + "|" + instrument_id);
  return GetCommissionByOffset(rate, index, fallback);
}

double ZvSim::GetCommissionByOffset(const kplib::NodePtr<kplib::future::Rate>& node, int index, double fallback) {
  const std::shared_ptr<const kplib::future::Rate> record = node ? node->latest : nullptr;
  if (!record || index < 0 || static_cast<std::size_t>(index) >= record->commission_rates.size()) return fallback;
  const double value = record->commission_rates[static_cast<std::size_t>(index)].first;
  return std::isnan(value) ? fallback : value;
}

}  // namespace DaRar2
