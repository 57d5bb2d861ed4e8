#include "engine/api_impl.h"
#include "engine/argument_cast.h"

#include <ctime>
#include <exception>
#include <stdexcept>
#include <utility>

#include "accounts/zv_account.h"
#include "accounts/zv_auth.h"
#include "accounts/zv_base_account.h"
#include "accounts/zv_ctp.h"
#include "accounts/zv_jx.h"
#include "accounts/zv_jx_stock.h"
#include "accounts/zv_rohon.h"
#include "accounts/zv_sim.h"
#include "bindings/backtest_binding.h"
#include "core/clock.h"
#include "core/orvane_id.h"
#include "engine/debug_log.h"
#include "extensions/backtest.h"
#include "extensions/trading_status.h"
#include "support/request_id.h"
#include "kplib/commands.h"
#include "support/common.h"
#include "support/jotlog.h"
#include "support/log.h"
#include "support/python_print.h"

namespace py = pybind11;

namespace DaRar2 {

namespace {

constexpr char kDisclaimer[] = "在使用Zv量化之前，默认您已经知晓并同意以下免责条款，如果不同意请立即停止使用：";
constexpr char kDisclaimerUrl[] = "https://www.orvane.example/blog/disclaimer/";

constexpr char kAuthError[] = "用户权限认证失败, 请输入正确的Orvane账户信息.";
constexpr char kAccountTypeError[] = "账户类型填写错误, 请检查参数是否输入正确.";
constexpr char kClosedError[] = "ZvApi 实例已关闭 (close), 不能再使用, 请重新创建 ZvApi 实例.";

constexpr double kDefaultSimBalance = 10000000.0;
constexpr char kDefaultSimName[] = "ZVSIM";
constexpr std::int64_t kCommandStepMs = 60000;
constexpr std::int32_t kReadyLimitSeconds = 60;

// The ZvApi methods that a lone ZvJxStock account answers with their
// securities forms.
constexpr std::pair<const char*, const char*> kSecuritiesAliases[] = {
    {"get_account", "_get_stock_account"},   {"get_order", "_get_stock_order"},
    {"get_trade", "_get_stock_trade"},       {"get_position", "_get_stock_position"},
    {"insert_order", "_insert_stock_order"}, {"cancel_order", "_cancel_stock_order"},
};

constexpr char kAuthAccepts[] = "ZvAuth(...) 创建的 ZvAuth 或 \"用户名,密码\" (str)";

// Two accounts of one engine under one account key.
class AccountKeyTaken : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Through the holder: an object made by __new__ alone has none and is refused.
template <class Account>
std::shared_ptr<ZvBaseAccount> HeldAccount(py::handle object) {
  return ArgumentAs<std::shared_ptr<Account>>(object, "account", "账户类构造函数创建的账户实例, 或其列表");
}

}  // namespace

ZvPythonApi::ZvPythonApi(py::object account, py::object auth_object, py::object backtest, py::object web_gui,
                         py::object debug, bool disable_print_notices, std::string md_url_text,
                         std::int32_t srandom, std::int64_t mock_date_time)
    : disable_print(disable_print_notices), md_url(std::move(md_url_text)) {
  (void)web_gui;
  request_seed = RequestSeed(srandom, static_cast<std::int64_t>(std::time(nullptr)));
  NoteInterrupt(PrintOrLog(std::string(kDisclaimer) + kDisclaimerUrl, "免责声明无法打印, 已丢弃"));
  try {
    if (mock_date_time != 0) kplib::MockDateTimeForward(mock_date_time);
    SetupLogger(debug, jotlog::kLevelInfo);
    SetupAuth(auth_object);
    SetupAccount(account);
    SetupBackTest(backtest);
    SetupApi();
    SubscribeInstrumentsInfo();
    Login();
    SetupTradingStatus();
    AliasFuncWhenSecurities();
  } catch (const std::exception& e) {
    Close();
    // A wrong argument is told as such: a debug name that is no plain file
    // name, two accounts under one key, an argument object made by __new__
    // alone.
    if (dynamic_cast<const DebugLogNameError*>(&e) || dynamic_cast<const AccountKeyTaken*>(&e) ||
        dynamic_cast<const py::type_error*>(&e)) {
      throw;
    }
    throw std::runtime_error(e.what());
  }
}

ZvPythonApi::~ZvPythonApi() { Close(); }

void ZvPythonApi::Close() {
  const StepTurn::Hold turn = TakeTurn();
  if (trading_status) trading_status->Close();
  if (auth) {
    if (auth->client) auth->client->Close();
    auth.reset();
  }
  if (api) {
    api->Close();
    api.reset();
  }
  open_.reset();  // frees the accounts for another engine
  // The debug log is process-wide: an engine that another engine's log is
  // running beside leaves it running.
  if (HoldsDebugLog(this) || !DebugLogHeld()) jotlog::SetOutput(nullptr);
  CloseDebugLog(this);
}

std::string ZvPythonApi::NextRequestId() { return std::to_string(NextLehmer(request_seed)); }

void ZvPythonApi::Notify(const std::string& text) {
  if (disable_print) return;
  // The engine's own core clock: a replay's time in a backtest.
  const std::int64_t now = api ? api->Now() : kplib::NowAsEpochNano();
  NoteInterrupt(PrintOrLog(EpochNanoToHumanTime(now) + " - " + text, "通知无法打印, 已丢弃", "notice"));
  // Lets other Python threads run between notices.
  py::gil_scoped_acquire lock;
  py::gil_scoped_release yield;
}

void ZvPythonApi::NoteInterrupt(PrintOutcome outcome) {
  if (outcome == PrintOutcome::kInterrupted) interrupted_while_printing_ = true;
}

void ZvPythonApi::RaiseInterruptWhilePrinting() {
  if (!interrupted_while_printing_.exchange(false)) return;
  PyErr_SetNone(PyExc_KeyboardInterrupt);
  throw py::error_already_set();
}

NoticeCallback ZvPythonApi::NoticePrinter() {
  if (disable_print) return {};  // nobody reads them: none is made
  // Accounts outlive the engine when the script keeps them, and their views
  // may still step: a notice after the engine is gone is dropped.
  return [this, alive = std::weak_ptr<const bool>(lifetime_)](const std::string& text) {
    if (alive.lock()) Notify(text);
  };
}

const std::shared_ptr<kplib::ZvApi>& ZvPythonApi::Core() const {
  if (!api) throw std::runtime_error(kClosedError);
  return api;
}

std::shared_ptr<ZvPythonApi> OpenEngine(const std::weak_ptr<ZvPythonApi>& engine) {
  std::shared_ptr<ZvPythonApi> open = engine.lock();
  if (!open) throw std::runtime_error(kClosedError);
  // Under the turn: close() on another thread resets the core under it.
  const StepTurn::Hold turn = open->TakeTurn();
  open->Core();
  return open;
}

void ZvPythonApi::SetupLogger(py::object debug, int level) {
  jotlog::SetLevel(level);
  const std::string text =
      ArgumentAs<std::string>(py::isinstance<py::str>(debug) ? debug : py::str(debug), "debug", "False 或日志文件名 (str)");
  if (text != "False") OpenDebugLog(this, DebugLogFileName(text));
  jotlog::SetOutput(&g_log_stream);
}

void ZvPythonApi::SetupAuth(py::object auth_object) {
  if (py::isinstance<ZvAuth>(auth_object)) {
    auth = std::make_shared<ZvAuth>(*ArgumentAs<std::shared_ptr<ZvAuth>>(auth_object, "auth", kAuthAccepts));
    return;
  }
  if (!py::isinstance<py::str>(auth_object)) throw std::invalid_argument(kAuthError);
  const std::string text = ArgumentAs<std::string>(auth_object, "auth", kAuthAccepts);
  const auto comma = text.find(',');
  if (comma == std::string::npos) {
    auth = std::make_shared<ZvAuth>(text, text, "");
  } else {
    auth = std::make_shared<ZvAuth>(text.substr(0, comma), text.substr(comma + 1), "");
  }
}

void ZvPythonApi::SetupAccount(py::object account) {
  // Keyed now by the key each login will give (a ZvJx or ZvJxStock learns
  // its own only then), so the first account is the first by key, whatever
  // the order of the list.
  const auto keep = [this](py::handle object) {
    std::shared_ptr<ZvBaseAccount> converted = PyObjectToAccount(object);
    converted->TakeFor(open_);
    std::string key = converted->LoginKey(*auth);
    const auto [it, fresh] = accounts.try_emplace(key, converted);
    // One account listed twice is still one account.
    if (!fresh && it->second != converted) {
      throw AccountKeyTaken("账户号 \"" + ShownText(key) + "\" 重复: 一个 ZvApi 中的两个账户不能使用同一账户号.");
    }
  };
  if (py::isinstance<py::list>(account)) {
    for (py::handle item : account) keep(item);
  } else {
    keep(account);
  }
  // Without an account there is nothing to trade with, nor a first account
  // for the core's options.
  if (accounts.empty()) throw std::invalid_argument(kAccountTypeError);
}

std::shared_ptr<ZvBaseAccount> ZvPythonApi::PyObjectToAccount(py::handle object) {
  if (object.is_none()) return std::make_shared<ZvSim>(kDefaultSimBalance, kDefaultSimName);
  if (py::isinstance<ZvSim>(object)) return HeldAccount<ZvSim>(object);
  if (py::isinstance<ZvAccount>(object)) return HeldAccount<ZvAccount>(object);
  if (py::isinstance<ZvJx>(object)) return HeldAccount<ZvJx>(object);
  if (py::isinstance<ZvCtp>(object)) return HeldAccount<ZvCtp>(object);
  if (py::isinstance<ZvRohon>(object)) return HeldAccount<ZvRohon>(object);
  if (py::isinstance<ZvJxStock>(object)) return HeldAccount<ZvJxStock>(object);
  throw std::invalid_argument(kAccountTypeError);
}

void ZvPythonApi::SetupBackTest(py::object backtest) {
  if (!py::isinstance<BackTest>(backtest)) return;
  for (const auto& [key, account] : accounts) {
    if (account->kind != kZvSimKind) throw std::invalid_argument("回测时, 账户类型必须为 ZvSim.");
    account->EnableBacktestMode();
  }
  backtest_mode = true;
  run_timeout = 0;
  api_options.backtest_service = backtest.cast<const BackTest&>().GetService();
}

void ZvPythonApi::SetupApi() {
  first_account = accounts.begin()->second;
  api_options.trade_unit_db_path = first_account->trading_unit->GetTradeUnitPath();
  api_options.md_url = md_url;
  api_options.flag_a = true;
  api_options.access_token = auth->access_token;
  api_options.flag_b = true;
  api = kplib::ZvApi::Create(api_options, logger);
  step_turn = StepTurnOf(api);
}

void ZvPythonApi::SubscribeInstrumentsInfo() {
  if (backtest_mode) return;
  auto command = std::make_shared<kplib::md::SubscribeObjectInfo>();
  command->timeout = 30000;
  command->request_id = NextRequestId();
  command->ins_classes = {kplib::md::ProductClass::FUTURE, kplib::md::ProductClass::STOCK};
  ZvSyncRequest(Core(), command, kCommandStepMs);
  if (command->error_code != 0) throw std::runtime_error("订阅合约信息失败.");
  logger.With("level", "info").With("msg", "合约信息订阅完成.").Emit(jotlog::kLevelInfo);
}

void ZvPythonApi::Login() {
  for (const auto& [key, account] : accounts) {
    account->SubscribeNotice(api, NoticePrinter());
    account->Login(api, auth);
    account->TrackOrderStatus(NoticePrinter());
  }

  const std::shared_ptr<kplib::NodeDb> store = api->GetNodeDb();
  RunUntilReady(
      api,
      [&store] {
        const kplib::NodePtr<kplib::md::Session> node = store->Find<kplib::md::Session>("md_session");
        if (!node) return false;
        const std::shared_ptr<const kplib::md::Session> snapshot = node->snapshot;
        return snapshot && snapshot->status == 1;
      },
      kReadyLimitSeconds);
  Notify("通知: 与合约服务器的网络连接已建立.");
}

void ZvPythonApi::SetupTradingStatus() {
  // Not connected here: the first get_trading_status connects it. A
  // backtest's statuses follow its replay.
  trading_status = std::make_shared<TradingStatusWorker>(api, logger, auth->access_token,
                                                         TradingStatusWorker::kConnectLimit,
                                                         api_options.backtest_service);
}

void ZvPythonApi::AliasFuncWhenSecurities() {
  if (accounts.size() != 1 || accounts.begin()->second->kind != kZvJxStockKind) return;
  // Set on the registered class itself: every ZvApi of the process, also
  // one made later, answers with the securities methods.
  const py::type cls = py::type::of<ZvPythonApi>();
  for (const auto& [name, securities_name] : kSecuritiesAliases) py::setattr(cls, name, cls.attr(securities_name));
}

}  // namespace DaRar2
