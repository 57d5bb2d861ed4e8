// The login flows of the five kinds that log in to an outside service.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/account_test_support.h"
#include "accounts/fake_zv_api_test_support.h"
#include "accounts/zv_account.h"
#include "accounts/zv_auth.h"
#include "accounts/zv_ctp.h"
#include "accounts/zv_jx.h"
#include "accounts/zv_jx_stock.h"
#include "accounts/zv_rohon.h"

namespace DaRar2 {
namespace {

namespace future = kplib::future;
namespace security = kplib::security;
using testing::FakeZvApi;
using testing::LoginFields;
using testing::SentLogin;

// Reduces the first login sent to one comparable shape, whichever command class carried it. A
// futures login is looked for first, and a securities login only when there is none; with neither,
// the default SentLogin comes back and the caller's comparisons decide.
SentLogin SentLoginOf(const FakeZvApi& core) {
  SentLogin sent;
  if (const auto futures = core.SentOf<future::ReqLogin>(); !futures.empty()) {
    const future::ReqLogin& c = *futures.front();
    // Filled by position, so this order must stay that of LoginFields and of the rows in
    // KindCases. Most neighbours are strings, and two swapped ones would still compile.
    sent.fields = {c.backend,      c.user_name,         c.password,        c.broker_id,
                   c.td_url,       c.client_info,       c.counter_broker_id, c.front_addresses,
                   c.product_info, c.app_id,            c.auth_code};
    sent.user_key = c.user_key;
    sent.timeout = c.timeout;
  } else if (const auto stock = core.SentOf<security::ReqLogin>(); !stock.empty()) {
    const security::ReqLogin& c = *stock.front();
    // This branch fills five fields by name. The rest keep their defaults, which is why the
    // ZvJxStock row ends in empty strings and an empty address list.
    sent.fields.backend = c.backend;
    sent.fields.user_name = c.user_name;
    sent.fields.password = c.password;
    sent.fields.broker_id = c.broker_id;
    sent.fields.td_url = c.td_url;
    sent.user_key = c.user_key;
    sent.timeout = c.timeout;
  }
  return sent;
}

// What follows the login: no settlement confirmation, one that has reached status 2 when Login
// returns, or one that is still at status 0 then.
enum class Confirm { kNone, kAwaited, kNotAwaited };

// One row of the table. `make` is a factory because Login changes the account, so each test needs
// a fresh one; the two keys differ for kinds that take their key from the ZvAuth during Login.
struct KindCase {
  const char* name;
  std::function<std::shared_ptr<ZvBaseAccount>()> make;
  int kind;
  std::string key_before;
  std::string key_after;
  LoginFields fields;
  Confirm confirm;
};

// The expected values are written out in full instead of being read from the accounts. Without
// arguments ZvCtp still sends a list of one empty front address, not an empty list. ZvJx goes from
// "" to "alice", and ZvJxStock from "" to "alice-sim-securities".
std::vector<KindCase> KindCases() {
  return {
      {"ZvAccount",
       [] { return std::make_shared<ZvAccount>("9999", "8001", "secret", 0, "tcp://td.example:41205"); },
       2,
       "8001",
       "8001",
       {2, "8001", "secret", "9999", "tcp://td.example:41205", "JMMMLK_OZ_1.0", "", {}, "", "", ""},
       Confirm::kAwaited},
      {"ZvCtp",
       [] { return std::make_shared<ZvCtp>("tcp://front:1", "9999", "app", "code", "u1", "pw", 0); },
       3,
       "u1",
       "u1",
       {0, "u1", "pw", "9999", "", "", "9999", {"tcp://front:1"}, "JMMMLK_OZ_1.0", "app", "code"},
       Confirm::kNotAwaited},
      {"ZvCtp without front address",
       [] { return std::make_shared<ZvCtp>(); },
       3,
       "",
       "",
       {0, "", "", "", "", "", "", {""}, "JMMMLK_OZ_1.0", "", ""},
       Confirm::kNotAwaited},
      {"ZvRohon",
       [] { return std::make_shared<ZvRohon>("tcp://front:2", "8888", "app", "code", "u2", "pw", 0); },
       4,
       "u2",
       "u2",
       {4, "u2", "pw", "8888", "", "", "8888", {"tcp://front:2"}, "jmmmlk_ozsdk_01", "app", "code"},
       Confirm::kNone},
      {"ZvJx",
       [] { return std::make_shared<ZvJx>(); },
       1,
       "",
       "alice",
       {2, "alice", "alice", "Jx模拟", "wss://jx-futures.orvane.example/trade", "", "", {}, "", "", ""},
       Confirm::kNone},
      {"ZvJx with address",
       [] { return std::make_shared<ZvJx>(0, "wss://elsewhere/trade"); },
       1,
       "",
       "alice",
       {2, "alice", "alice", "Jx模拟", "wss://elsewhere/trade", "", "", {}, "", "", ""},
       Confirm::kNone},
      {"ZvJxStock",
       [] { return std::make_shared<ZvJxStock>(); },
       5,
       "",
       "alice-sim-securities",
       {1, "alice-sim-securities", "alice-sim-securities", "Jx股票模拟", "wss://jx-securities.orvane.example/trade",
        "", "", {}, "", "", ""},
       Confirm::kNone},
  };
}

class LoginTest : public ::testing::Test {
 protected:
  // The name "alice" is the source of the keys, user names and passwords the Jx rows expect; the
  // password "pw" given here appears in none of those three rows.
  std::shared_ptr<ZvAuth> auth_ = std::make_shared<ZvAuth>("alice", "pw", "");
};

TEST_F(LoginTest, EachKindSendsItsLoginFieldsAndConfirmsAsItDoes) {
  for (const KindCase& c : KindCases()) {
    // A new core for each row, so that `sent` holds this account's commands alone.
    auto core = std::make_shared<FakeZvApi>();
    const auto account = c.make();
    EXPECT_EQ(c.kind, account->kind) << c.name;
    EXPECT_EQ(c.key_before, account->account_key) << c.name;
    account->Login(core, auth_);
    EXPECT_EQ(core, account->api) << c.name;
    EXPECT_EQ(c.key_after, account->account_key) << c.name;
    const SentLogin sent = SentLoginOf(*core);
    EXPECT_EQ(c.fields, sent.fields) << c.name;
    EXPECT_EQ(c.key_after, sent.user_key) << c.name;
    EXPECT_EQ(30000, sent.timeout) << c.name;

    const auto confirms = core->SentOf<future::ConfirmSettlementInfo>();
    EXPECT_EQ(c.confirm == Confirm::kNone ? 0u : 1u, confirms.size()) << c.name;
    if (!confirms.empty()) {
      EXPECT_EQ(c.key_after, confirms[0]->user_key) << c.name;
      EXPECT_EQ(10000, confirms[0]->timeout) << c.name;
      // Tells a confirmation that was waited for from one merely sent, by its status at the moment
      // Login returns.
      EXPECT_EQ(c.confirm == Confirm::kAwaited ? 2 : 0, confirms[0]->status) << c.name;
      // The confirmation must be the last command, hence after the login it belongs to.
      EXPECT_EQ(core->sent.back(), confirms[0]) << c.name;
    }
  }
}

TEST_F(LoginTest, ARefusedLoginCarriesTheServersText) {
  for (const KindCase& c : KindCases()) {
    auto core = std::make_shared<FakeZvApi>();
    const auto refuse = [](kplib::UserCommand& command) {
      command.error_code = 7;
      command.error_msg = "CTP:不合法的登录";
    };
    // The table mixes futures and securities logins, so the same refusal is set for both command
    // codes.
    core->handlers[future::ReqLogin::kCode] = refuse;
    core->handlers[security::ReqLogin::kCode] = refuse;
    const auto account = c.make();
    try {
      account->Login(core, auth_);
      ADD_FAILURE() << c.name << " logged in";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ("用户登录失败, CTP:不合法的登录", e.what()) << c.name;
    }
    // ZvAccount and ZvCtp would otherwise send a confirmation as their second command, so a count
    // of one shows the exception came before it.
    EXPECT_EQ(1u, core->sent.size()) << c.name << ": nothing after the refusal";
  }
}

TEST_F(LoginTest, LoginWaitsForBothReadyFlagsInTheSnapshot) {
  for (const bool securities : {false, true}) {
    auto core = std::make_shared<FakeZvApi>();
    // Drops the fake's handlers, leaving on_step below to supply the login state at chosen steps.
    core->handlers.clear();
    std::shared_ptr<ZvBaseAccount> account;
    if (securities) {
      account = std::make_shared<ZvJxStock>();
    } else {
      account = std::make_shared<ZvJx>();
    }
    const std::string key = securities ? "alice-sim-securities" : "alice";
    // References are enough because Login runs these steps while the locals are alive. Capturing
    // `core` by value would make the fake own itself and never be freed.
    core->on_step = [&] {
      if (core->steps == 2) {
        // One flag is not enough; neither is a login state of the other kind.
        auto half = std::make_shared<future::LoginContent>();
        half->ready_flag_1 = true;
        if (securities) {
          core->MakeReady<future::LoginContent>(key);
        } else {
          core->Put(key, half);
          core->MakeReady<security::LoginContent>(key);
        }
      }
      // The state of the right kind, with both flags, arrives two steps after the misleading ones.
      if (core->steps == 4) {
        if (securities) {
          core->MakeReady<security::LoginContent>(key);
        } else {
          core->MakeReady<future::LoginContent>(key);
        }
      }
    };
    account->Login(core, auth_);
    // A wait that accepted a state from step 2 would end before 4, and one that missed the ready
    // state would go past it.
    EXPECT_EQ(4, core->steps) << securities;
  }
}

TEST_F(LoginTest, ConstructorsTakeADefaultTradingUnitOfOneToNinetyNine) {
  const std::vector<std::pair<const char*, std::function<std::shared_ptr<ZvBaseAccount>(int)>>> kinds = {
      {"ZvAccount", [](int unit) { return std::make_shared<ZvAccount>("b", "a", "p", unit, ""); }},
      {"ZvCtp", [](int unit) { return std::make_shared<ZvCtp>("", "", "", "", "", "", unit); }},
      {"ZvRohon", [](int unit) { return std::make_shared<ZvRohon>("", "", "", "", "", "", unit); }},
      {"ZvJx", [](int unit) { return std::make_shared<ZvJx>(unit); }},
      {"ZvJxStock", [](int unit) { return std::make_shared<ZvJxStock>(unit); }},
  };
  for (const auto& [name, make] : kinds) {
    // Zero means no default unit: the account is made, but its trading units stay off and the path
    // is empty.
    EXPECT_FALSE(make(0)->trading_unit->IsEnable()) << name;
    EXPECT_EQ("", make(0)->trading_unit->GetTradeUnitPath()) << name;
    // Asking for unit 0 gives the default from the constructor, here 12.
    EXPECT_EQ(12, make(12)->GetCurrentUnitID(0)) << name;
    // Zero has its own meaning, so -1 and 100 are the nearest integers refused on either side.
    for (int unit : {-1, 100}) {
      try {
        make(unit);
        ADD_FAILURE() << name << " " << unit;
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ("交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型.", e.what()) << name;
      }
    }
  }
}

}  // namespace
}  // namespace DaRar2
