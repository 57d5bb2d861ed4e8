/*
 * Runs the simulated account against a fake core that records each command and answers through
 * handlers keyed by command code. A test sets handlers or puts records into the store, calls the
 * account, then checks the returned value or error text and what was sent, in order. The fixture's
 * core is shared by its helpers, so a test that replaces it must do so before logging in. Settings
 * and getters need a logged-in account, and the store decides whether a getter has to subscribe
 * first.
 */
#include "accounts/zv_sim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/account_test_support.h"
#include "accounts/fake_zv_api_test_support.h"
#include "core/broker/broker_texts.h"
#include "core/clock.h"

namespace DaRar2 {
namespace {

namespace future = kplib::future;
using testing::Failure;
using testing::FakeZvApi;

// Compared as a whole with the text of the exception, so it must match the account's wording
// exactly.
constexpr char kNotLoggedIn[] = "ZvApi 实例未正确初始化.";

// Sets only what the getters read for a plain instrument; its class and underlying stay at their
// defaults.
std::shared_ptr<kplib::md::Instrument> Instrument(const std::string& symbol, double margin, double commission) {
  auto instrument = std::make_shared<kplib::md::Instrument>();
  instrument->symbol = symbol;
  instrument->margin = margin;
  instrument->commission = commission;
  return instrument;
}

// Each entry is a pair of which the getters read only the first value. Commission entries are in
// the order open, close, close today.
std::shared_ptr<future::Rate> Rate(std::vector<std::pair<double, double>> margin_rates,
                                   std::vector<std::pair<double, double>> commission_rates) {
  auto rate = std::make_shared<future::Rate>();
  rate->margin_rates = std::move(margin_rates);
  rate->commission_rates = std::move(commission_rates);
  return rate;
}


class ZvSimTest : public ::testing::Test {
 protected:
  // A simulated account "sim" logged in on the fake core.
  std::shared_ptr<ZvSim> LoggedIn(double init_balance = 10000000.0) {
    auto sim = std::make_shared<ZvSim>(init_balance, "sim");
    sim->Login(core_, nullptr);
    // Drops the login and the transfer, which is sent even when its amount is 0, so tests count
    // commands from zero.
    core_->sent.clear();
    return sim;
  }

  // Every instrument subscribed comes into the store, as on the local market.
  void ListSubscribedInstruments() {
    // The handler reaches the core through `this`, and it is set on the present core only: after
    // `core_` is replaced, this must be called again. Margin 8000 and commission 3 are the figures
    // tests then read back.
    core_->handlers[kplib::md::SubscribeObjectInfo::kCode] = [this](kplib::UserCommand& command) {
      const auto& symbols = static_cast<kplib::md::SubscribeObjectInfo&>(command).symbols;
      core_->Put(symbols.at(0), Instrument(symbols.at(0), 8000, 3));
    };
  }

  std::shared_ptr<FakeZvApi> core_ = std::make_shared<FakeZvApi>();
};

TEST_F(ZvSimTest, IdentityNumbersCountAccountsAndAreNeverReused) {
  std::int64_t first = 0;
  { first = std::make_unique<ZvSim>()->IdentityNumber(); }
  // Likely made where the first one was; numbered apart all the same.
  const auto b = std::make_unique<ZvSim>();
  // Holds only while no other account is made between the two.
  EXPECT_EQ(first + 1, b->IdentityNumber());
  EXPECT_TRUE(b->account_key.ends_with("-" + std::to_string(first + 1))) << b->account_key;
}

TEST_F(ZvSimTest, ANamelessAccountIsKeyedByItsIdentityNumberBehindAProcessTag) {
  const ZvSim a;
  const ZvSim b(5e6, "");
  // "ZvSim-" + 8 hex digits + "-" + the identity number: never the bare
  // number, which a user may give another account as its name.
  const std::string tag = a.account_key.substr(0, 15);
  // The tag is cut from the first account and used for both, which shows that accounts of one
  // process share it and differ by number alone.
  EXPECT_EQ(tag + std::to_string(a.IdentityNumber()), a.account_key);
  EXPECT_EQ(tag + std::to_string(b.IdentityNumber()), b.account_key);
  EXPECT_TRUE(tag.starts_with("ZvSim-") && tag.ends_with("-")) << tag;
  // Position 6 is just after "ZvSim-", and the 8 characters from there are the hex digits.
  EXPECT_EQ(std::string::npos, tag.substr(6, 8).find_first_not_of("0123456789abcdef")) << tag;
  EXPECT_NE(a.account_key, b.account_key);
  EXPECT_EQ(a.account_key, a.login_command->user_key);
  EXPECT_EQ(10000000.0, a.init_balance);
  EXPECT_EQ(5e6, b.init_balance);
  EXPECT_EQ(0, a.kind);
  EXPECT_FALSE(a.backtest_mode);
  // The request id generator multiplies modulo 2147483647, so its state must lie from 1 to
  // 2147483646; a state of 0 would stay 0 and repeat one id.
  EXPECT_GE(a.seed, 1u);
  EXPECT_LT(a.seed, 2147483647u);
  EXPECT_FALSE(a.trading_unit->IsEnable());

  // The name differs from the broker id "ZvSim" only in case, so a mix-up of the two fields would
  // show.
  const ZvSim named(1, "ZVSIM");
  const future::ReqLogin& login = *named.login_command;
  EXPECT_EQ("ZVSIM", named.account_key);
  EXPECT_EQ(3, login.backend);
  EXPECT_EQ("ZVSIM", login.user_key);
  EXPECT_EQ("ZVSIM", login.user_name);
  EXPECT_EQ("", login.password);
  EXPECT_EQ("ZvSim", login.broker_id);
  EXPECT_EQ(30000, login.timeout);
}

TEST_F(ZvSimTest, LoginMovesTheDifferenceToTheInitialBalance) {
  struct Case {
    double init_balance;
    double amount;
    bool is_deposit;
  };
  // From the simulator's start of 10,000,000, a balance of 20,000,000 moves 10,000,000 in and
  // 5,000,000 moves 5,000,000 out. An equal balance still sends a transfer, of 0 and marked as a
  // withdrawal, because only a larger balance counts as a deposit.
  for (const Case c : {Case{20000000.0, 10000000.0, true}, Case{5000000.0, 5000000.0, false},
                       Case{10000000.0, 0.0, false}}) {
    core_ = std::make_shared<FakeZvApi>();
    ZvSim sim(c.init_balance, "sim");
    sim.Login(core_, nullptr);
    EXPECT_EQ(core_, sim.api);
    // Fatal, since the next lines index into the list.
    ASSERT_EQ(2u, core_->sent.size());
    // The login goes first; the money is moved on an account already logged in.
    EXPECT_EQ(sim.login_command, core_->sent[0]);
    const auto transfers = core_->SentOf<future::TransferMoney>();
    ASSERT_EQ(1u, transfers.size());
    EXPECT_EQ("sim", transfers[0]->user_key);
    EXPECT_EQ(c.amount, transfers[0]->amount) << c.init_balance;
    EXPECT_EQ(c.is_deposit, transfers[0]->is_deposit) << c.init_balance;
    // Status 2 shows that Login waited for the transfer to finish before it returned.
    EXPECT_EQ(2, transfers[0]->status);
  }
}

TEST_F(ZvSimTest, ARefusedLoginSendsNoTransfer) {
  core_->handlers[future::ReqLogin::kCode] = [](kplib::UserCommand& command) {
    command.error_code = 1;
    command.error_msg = "账户已登录";
  };
  // A balance of 1 would call for a withdrawal of 9,999,999, so only the refusal can explain why
  // no transfer is sent.
  ZvSim sim(1, "sim");
  EXPECT_EQ("用户登录失败, 账户已登录", Failure([&] { sim.Login(core_, nullptr); }));
  EXPECT_EQ(1u, core_->sent.size());
}

// A move the simulator refuses would leave the account at its start of
// 10,000,000 while the report measures from the initial balance.
TEST_F(ZvSimTest, ARefusedTransferFailsTheLogin) {
  // Only the transfer is refused here; the login before it succeeds, yet Login as a whole must
  // throw.
  core_->handlers[future::TransferMoney::kCode] = [](kplib::UserCommand& command) {
    command.error_code = 1;
    command.error_msg = "可取资金不足";
  };
  ZvSim sim(1, "sim");
  EXPECT_EQ("模拟账户 sim 的初始资金设置失败, 可取资金不足", Failure([&] { sim.Login(core_, nullptr); }));
}

TEST_F(ZvSimTest, AnInitialBalanceMustBeANonNegativeFiniteAmount) {
  const double inf = std::numeric_limits<double>::infinity();
  // The value -1e-9 shows there is no tolerance below zero. NaN and both infinities fail the
  // finiteness check.
  for (const double refused : {-1e6, -1e-9, std::nan(""), inf, -inf}) {
    EXPECT_THROW(ZvSim(refused, "sim"), std::invalid_argument) << refused;
  }
  // Zero is allowed, and there is no upper limit as long as the value is finite.
  for (const double taken : {0.0, 1e-9, 1e300}) EXPECT_EQ(taken, ZvSim(taken, "sim").init_balance);
}

TEST_F(ZvSimTest, EverySettingNeedsALogin) {
  ZvSim sim(1, "sim");
  EXPECT_EQ(kNotLoggedIn, Failure([&] { sim.SubInstrumentInfo("SHFE.cu2201"); }));
  EXPECT_EQ(kNotLoggedIn, Failure([&] { sim.SetMargin("SHFE.cu2201", 1); }));
  EXPECT_EQ(kNotLoggedIn, Failure([&] { sim.GetMargin("SHFE.cu2201"); }));
  // The type has to be a valid one: SetCommission checks it before the login, so a bad type would
  // raise the other error first.
  EXPECT_EQ(kNotLoggedIn, Failure([&] { sim.SetCommission("SHFE.cu2201", 1, "ALL"); }));
  EXPECT_EQ(kNotLoggedIn, Failure([&] { sim.GetCommission("SHFE.cu2201", "ALL"); }));
}

TEST_F(ZvSimTest, InstrumentSubscriptionsCarryTheAccountsOwnRequestIds) {
  auto sim = LoggedIn();
  // Read after the login and before the first subscription, as each subscription advances the seed
  // before using it.
  const std::uint64_t seed = sim->seed;
  sim->SubInstrumentInfo("SHFE.cu2201");
  sim->EnableBacktestMode();
  // Taken ahead of the subscription, so the core's time sent with it cannot be earlier.
  const std::int64_t before = kplib::NowAsEpochNano();
  sim->SubInstrumentInfo("SHFE.rb2205");
  const auto subscriptions = core_->SentOf<kplib::md::SubscribeObjectInfo>();
  ASSERT_EQ(2u, subscriptions.size());
  // Repeats the generator by hand: a seed of 1 would give 16807, then 282475249. The product stays
  // below 2^46, so it fits 64 bits without wrapping.
  const std::uint64_t first = seed * 16807 % 2147483647;
  EXPECT_EQ(std::to_string(first), subscriptions[0]->request_id);
  EXPECT_EQ(std::to_string(first * 16807 % 2147483647), subscriptions[1]->request_id);
  EXPECT_EQ(std::vector<std::string>{"SHFE.cu2201"}, subscriptions[0]->symbols);
  // No other filter is set, so the symbol alone selects the instrument.
  EXPECT_TRUE(subscriptions[0]->ins_classes.empty() && subscriptions[0]->exchange_ids.empty() &&
              subscriptions[0]->product_ids.empty());
  EXPECT_EQ(2, subscriptions[0]->expired);
  EXPECT_EQ(2, subscriptions[0]->has_night);
  // SubInstrumentInfo leaves the command's own timeout as it is; the 60000 it passes to the
  // synchronous request is a separate limit.
  EXPECT_EQ(10000, subscriptions[0]->timeout);
  // Outside backtest mode no time is given, which is sent as -1.
  EXPECT_EQ(-1, subscriptions[0]->timestamp);
  EXPECT_GE(subscriptions[1]->timestamp, before);

  core_->handlers[kplib::md::SubscribeObjectInfo::kCode] = [](kplib::UserCommand& command) {
    command.error_code = 1;
    command.error_msg = "无此合约";
  };
  EXPECT_EQ("合约订阅信息订阅失败:无此合约", Failure([&] { sim->SubInstrumentInfo("SHFE.xx"); }));
}

TEST_F(ZvSimTest, SetCommissionSetsTheEntriesOfItsType) {
  struct Case {
    std::string symbol;
    std::string type;
    std::string failure;  // "": sent
    std::vector<bool> set;  // open, close, close today
  };
  const std::string kUnknown = "手续费类型 open 不支持, 请使用 OPEN, CLOSE, CLOSETODAY 或 ALL.";
  // CLOSETODAY is accepted for the exchange id "SHFE" alone, so INE is refused just as DCE is.
  // Types are case-sensitive, which makes "open" unknown.
  const Case cases[] = {
      {"SHFE.cu2201", "ALL", "", {true, true, true}},
      {"SHFE.cu2201", "OPEN", "", {true, false, false}},
      {"DCE.m2205", "CLOSE", "", {false, true, false}},
      {"SHFE.cu2201", "CLOSETODAY", "", {false, false, true}},
      {"DCE.m2205", "CLOSETODAY", "非上期所合约不支持平今 CLOSETODAY.", {}},
      {"INE.sc2203", "CLOSETODAY", "非上期所合约不支持平今 CLOSETODAY.", {}},
      {"SHFE.cu2201", "open", kUnknown, {}},
  };
  // SetCommission throws when the instrument is still missing after its subscription, so the rows
  // that succeed need this handler.
  ListSubscribedInstruments();
  for (const Case& c : cases) {
    auto sim = LoggedIn();
    double returned = 0;
    EXPECT_EQ(c.failure, Failure([&] { returned = sim->SetCommission(c.symbol, 12.5, c.type); })) << c.type;
    if (!c.failure.empty()) {
      // Type and exchange are checked before the subscription, so a bad argument sends nothing at
      // all.
      EXPECT_TRUE(core_->sent.empty()) << c.symbol << " " << c.type;
      continue;
    }
    EXPECT_EQ(12.5, returned);
    // One subscription and one setting, even when an earlier row has already put the same
    // instrument into the store.
    ASSERT_EQ(2u, core_->sent.size());
    const auto subscription = core_->SentOf<kplib::md::SubscribeObjectInfo>().at(0);
    EXPECT_EQ(std::vector<std::string>{c.symbol}, subscription->symbols);
    const auto command = core_->SentOf<future::SetCommissionRate>().at(0);
    EXPECT_EQ(core_->sent[1], command);
    EXPECT_EQ("sim", command->user_key);
    EXPECT_EQ(c.symbol, command->symbol);
    ASSERT_EQ(3u, command->commissions.size());
    for (std::size_t i = 0; i < 3; ++i) {
      // NaN marks an entry to be left alone: OPEN sends 12.5, NaN, NaN, while ALL sends 12.5 three
      // times.
      EXPECT_EQ(c.set[i], !std::isnan(command->commissions[i])) << c.type << " " << i;
      if (c.set[i]) {
        EXPECT_EQ(12.5, command->commissions[i]);
      }
    }
  }
}

TEST_F(ZvSimTest, RefusedSettingsRaiseTheCoresText) {
  ListSubscribedInstruments();
  auto sim = LoggedIn();
  const auto refuse = [](kplib::UserCommand& command) {
    command.error_code = 1;
    command.error_msg = "保证金必须为正数";
  };
  core_->handlers[future::SetMarginRate::kCode] = refuse;
  core_->handlers[future::SetCommissionRate::kCode] = refuse;
  // Of the values themselves, the account refuses only NaN; -1 is sent, and the refusal comes from
  // the core's handler.
  EXPECT_EQ("保证金必须为正数", Failure([&] { sim->SetMargin("SHFE.cu2201", -1); }));
  EXPECT_EQ("保证金必须为正数", Failure([&] { sim->SetCommission("SHFE.cu2201", -1, "ALL"); }));

  // Without its handler the margin command succeeds, and the value set is returned.
  core_->handlers.erase(future::SetMarginRate::kCode);
  EXPECT_EQ(5000.0, sim->SetMargin("SHFE.cu2201", 5000.0));
  const auto command = core_->SentOf<future::SetMarginRate>().back();
  EXPECT_EQ("sim", command->user_key);
  EXPECT_EQ("SHFE.cu2201", command->symbol);
  EXPECT_EQ(5000.0, command->margin);
  // SetMargin subscribes a missing instrument; SetCommission subscribes every time.
  EXPECT_EQ(2u, core_->SentOf<kplib::md::SubscribeObjectInfo>().size());
}

TEST_F(ZvSimTest, NaNAndUnknownInstrumentsAreRefusedBeforeAnythingIsSet) {
  auto sim = LoggedIn();
  // Built by the core's own text function, which ties the account's wording for NaN to the one the
  // simulator uses.
  const std::string nan_refused = kplib::core::texts::BadSetting("SHFE.cu2201", NAN);
  // No instrument is listed in this test, so getting the NaN text also shows that the value is
  // checked before the instrument is looked up.
  EXPECT_EQ(nan_refused, Failure([&] { sim->SetMargin("SHFE.cu2201", NAN); }));
  EXPECT_EQ(nan_refused, Failure([&] { sim->SetCommission("SHFE.cu2201", NAN, "OPEN"); }));
  const std::string unknown = "合约代码 SHFE.xx 不存在, 请检查合约代码是否填写正确.";
  // The subscription itself succeeds but brings no record, and that is what makes the instrument
  // unknown.
  EXPECT_EQ(unknown, Failure([&] { sim->SetMargin("SHFE.xx", 5.0); }));
  EXPECT_EQ(unknown, Failure([&] { sim->SetCommission("SHFE.xx", 5.0, "ALL"); }));
  EXPECT_TRUE(core_->SentOf<future::SetMarginRate>().empty());
  EXPECT_TRUE(core_->SentOf<future::SetCommissionRate>().empty());
}

TEST_F(ZvSimTest, GettersPreferTheAccountsRateToTheInstruments) {
  struct Case {
    const char* name;
    std::shared_ptr<future::Rate> rate;  // null: none
    double margin;
    double open;
    double close;
    double close_today;
    double all;
  };
  const double nan = NAN;
  // With short lists, OPEN finds entry 0 and gives 1, while CLOSE asks for entry 1 of a list of
  // one and falls back to the instrument's 3. A NaN entry falls back alone: CLOSE in that row
  // still gives 2.
  const Case cases[] = {
      {"no rate record", nullptr, 8000, 3, 3, 3, 3},
      {"rates set", Rate({{6000, 0.1}}, {{1, 0}, {2, 0}, {4, 0}}), 6000, 1, 2, 4, 3},
      {"NaN entries", Rate({{nan, 0.1}}, {{nan, 0}, {2, 0}, {nan, 0}}), 8000, 3, 2, 3, 3},
      {"short lists", Rate({}, {{1, 0}}), 8000, 1, 3, 3, 3},
  };
  for (const Case& c : cases) {
    core_ = std::make_shared<FakeZvApi>();
    auto sim = LoggedIn();
    core_->Put("SHFE.cu2201", Instrument("SHFE.cu2201", 8000, 3));
    // Rates are stored under the account key, a bar and the instrument id without its exchange.
    if (c.rate) core_->Put("sim|cu2201", c.rate);
    EXPECT_EQ(c.margin, sim->GetMargin("SHFE.cu2201")) << c.name;
    EXPECT_EQ(c.open, sim->GetCommission("SHFE.cu2201", "OPEN")) << c.name;
    EXPECT_EQ(c.close, sim->GetCommission("SHFE.cu2201", "CLOSE")) << c.name;
    EXPECT_EQ(c.close_today, sim->GetCommission("SHFE.cu2201", "CLOSETODAY")) << c.name;
    // ALL names no single entry, so the instrument's own 3 is given even where all three rates are
    // set.
    EXPECT_EQ(c.all, sim->GetCommission("SHFE.cu2201", "ALL")) << c.name;
    // Unlike the setter, the getter takes an unknown type without throwing and falls back.
    EXPECT_EQ(c.all, sim->GetCommission("SHFE.cu2201", "open")) << c.name;
    // The instrument is already in the store, so no getter subscribes.
    EXPECT_TRUE(core_->sent.empty()) << c.name;
  }
}

TEST_F(ZvSimTest, GettersSubscribeAMissingInstrument) {
  auto sim = LoggedIn();
  EXPECT_EQ("合约代码 SHFE.cu2201 不存在, 请检查合约代码是否填写正确.",
            Failure([&] { sim->GetMargin("SHFE.cu2201"); }));
  // The getter subscribed once, found the store still without the record and threw, with no second
  // try.
  EXPECT_EQ(1u, core_->SentOf<kplib::md::SubscribeObjectInfo>().size());

  core_->handlers[kplib::md::SubscribeObjectInfo::kCode] = [this](kplib::UserCommand& command) {
    const auto& symbols = static_cast<kplib::md::SubscribeObjectInfo&>(command).symbols;
    core_->Put(symbols.at(0), Instrument(symbols.at(0), 8000, 3));
  };
  EXPECT_EQ(3.0, sim->GetCommission("SHFE.cu2201", "ALL"));
  EXPECT_EQ(8000.0, sim->GetMargin("SHFE.cu2201"));
  // GetCommission makes the second subscription, and GetMargin then finds the instrument in the
  // store.
  EXPECT_EQ(2u, core_->SentOf<kplib::md::SubscribeObjectInfo>().size());
}

TEST_F(ZvSimTest, CommissionByOffsetFallsBackOnAnythingMissing) {
  auto node = std::make_shared<kplib::ContentNode<future::Rate>>();
  EXPECT_EQ(9.0, ZvSim::GetCommissionByOffset(nullptr, 0, 9.0));
  // The node exists here but has no record yet, a different case from the null node above.
  EXPECT_EQ(9.0, ZvSim::GetCommissionByOffset(node, 0, 9.0));
  node->latest = Rate({}, {{1, 0}, {NAN, 0}});
  EXPECT_EQ(1.0, ZvSim::GetCommissionByOffset(node, 0, 9.0));
  // Entry 1 exists but is NaN, whereas entry 2 on the next line is past the end; both give the
  // fallback of 9.
  EXPECT_EQ(9.0, ZvSim::GetCommissionByOffset(node, 1, 9.0));
  EXPECT_EQ(9.0, ZvSim::GetCommissionByOffset(node, 2, 9.0));
}

}  // namespace
}  // namespace DaRar2
