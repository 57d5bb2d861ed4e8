/*
 * Runs account orders, cancellations and notices against a fake core whose answers are scripted
 * per command code. Each test builds accounts bound straight to that core, without a login, then
 * checks three things together: the node returned, what the store holds, and the exact notice
 * texts. Table-driven tests replace the core and clear the notices for each case, so that no
 * record or text carries over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/fake_zv_api_test_support.h"
#include "accounts/zv_base_account.h"
#include "accounts/zv_jx.h"
#include "accounts/zv_jx_stock.h"
#include "kplib/record_key.h"

namespace DaRar2 {
namespace {

namespace future = kplib::future;
namespace security = kplib::security;
using testing::FakeZvApi;

// The fields are set to distinct, recognisable values, so that a field left out when the local
// failed order is built shows up in the comparison.
std::shared_ptr<future::InsertOrder> LimitOrder() {
  auto command = std::make_shared<future::InsertOrder>();
  command->user_key = "alice";
  command->exchange_id = "SHFE";
  command->instrument_id = "cu2201";
  command->direction = future::Direction::SELL;
  command->offset = future::Offset::CLOSETODAY;
  command->volume = 4;
  command->price_type = future::PriceType::LIMIT;
  command->limit_price = 70010.5;
  command->volume_condition = future::OrderVolumeCondition::ANY;
  command->time_condition = future::OrderTimeCondition::GFD;
  return command;
}

class AccountOrdersTest : public ::testing::Test {
 protected:
  // Sets the key and the api pointer by hand, which is all that orders, cancellations and notices
  // need here. The account holds the core that core_ names at this moment, so a test that replaces
  // core_ must do it before this call.
  std::shared_ptr<ZvJx> Account(const std::string& key) {
    auto account = std::make_shared<ZvJx>();
    account->account_key = key;
    account->api = core_;
    return account;
  }

  // The core's outcome of the next order insertions: the id it gives (empty:
  // none), whether it writes the order, and its error text (empty: accepted).
  void ScriptInsertions(const std::string& order_id, bool known, const std::string& error) {
    // The arguments are captured by copy because the handler runs later, when the insertion is
    // sent and this function has returned.
    core_->handlers[future::InsertOrder::kCode] = [=, this](kplib::UserCommand& command) {
      auto& insert = static_cast<future::InsertOrder&>(command);
      // The id is written into the command itself, which is where InsertOrder looks for it after
      // the wait.
      insert.order_id = order_id;
      if (known) {
        auto order = std::make_shared<future::Order>();
        order->user_key = insert.user_key;
        order->order_id = order_id;
        order->status = error.empty() ? future::OrderStatus::ALIVE : future::OrderStatus::FINISHED;
        order->last_msg = error;
        // The order goes in before the command is answered, so the account's lookup under "alice|"
        // plus the id finds it.
        core_->Put(kplib::OwnKey(*order), order);
      }
      // Independent of `known`: an error with a stored order is a refusal of a known order, and an
      // error without one leads to the local failed order.
      if (!error.empty()) {
        insert.error_code = 1;
        insert.error_msg = error;
      }
    };
  }

  std::shared_ptr<FakeZvApi> core_ = std::make_shared<FakeZvApi>();
  std::vector<std::string> notices_;
  NoticeCallback notify_ = [this](const std::string& text) { notices_.push_back(text); };
};

// The three cases in which no local order is made. Only the refusal prints, and the case without a
// stored order returns an empty node although the core accepted it.
TEST_F(AccountOrdersTest, FuturesInsertionReportsOnlyARefusalOfAKnownOrder) {
  struct Case {
    const char* name;
    std::string core_id;
    bool known;
    std::string error;
    bool returns_node;
    std::vector<std::string> notices;
  };
  const Case cases[] = {
      {"accepted", "00000001", true, "", true, {}},
      {"accepted, not in the store", "00000001", false, "", false, {}},
      {"refused, known", "00000001", true, "资金不足",
       true, {"通知: 账户:alice 下单失败, 委托单编号:00000001, 资金不足"}},
  };
  for (const Case& c : cases) {
    // Without a fresh core, the order stored by the first case would still lie under
    // "alice|00000001", and the second case would find it.
    core_ = std::make_shared<FakeZvApi>();
    notices_.clear();
    auto alice = Account("alice");
    ScriptInsertions(c.core_id, c.known, c.error);
    const auto node = alice->InsertOrder(LimitOrder(), notify_);
    EXPECT_EQ(c.returns_node, node != nullptr) << c.name;
    if (node) {
      // Compares node pointers: the account must return the store's own node, not a copy with
      // equal contents.
      EXPECT_EQ(core_->GetNodeDb()->Find<future::Order>("alice|" + c.core_id), node) << c.name;
    }
    EXPECT_EQ(c.notices, notices_) << c.name;
    EXPECT_EQ(0, alice->local_order_count) << c.name;
  }
}

TEST_F(AccountOrdersTest, FuturesRefusalBeforeTheCoreKnewTheOrderMakesALocalOrder) {
  auto alice = Account("alice");
  // Taken before the insertion on purpose: the same reference must show the local order later
  // without GetOrders being called again.
  const auto& orders = alice->GetOrders(0);
  // An empty id, no stored order and an error text together stand for a refusal before the core
  // knew the order.
  ScriptInsertions("", false, "合约不存在");
  const std::string prefix = "darar2|" + std::to_string(alice->IdentityNumber()) + "|";

  const auto first = alice->InsertOrder(LimitOrder(), notify_);
  ASSERT_TRUE(first && first->latest);
  const future::Order& order = *first->latest;
  EXPECT_EQ(prefix + "1", order.order_id);
  EXPECT_EQ("alice", order.user_key);
  EXPECT_EQ("SHFE", order.exchange_id);
  EXPECT_EQ("cu2201", order.instrument_id);
  EXPECT_EQ(future::Direction::SELL, order.direction);
  EXPECT_EQ(future::Offset::CLOSETODAY, order.offset);
  EXPECT_EQ(future::PriceType::LIMIT, order.price_type);
  EXPECT_EQ(70010.5, order.limit_price);
  EXPECT_EQ(4, order.volume_orign);
  EXPECT_EQ(4, order.volume_left);
  EXPECT_EQ(future::OrderVolumeCondition::ANY, order.volume_condition);
  EXPECT_EQ(future::OrderTimeCondition::GFD, order.time_condition);
  EXPECT_EQ(future::OrderStatus::FINISHED, order.status);
  EXPECT_EQ("合约不存在", order.last_msg);
  // The command has no counterpart copied into these three fields, so they must still hold their
  // defaults.
  EXPECT_EQ(0, order.unit_id);
  EXPECT_EQ(0, order.insert_date_time);
  EXPECT_EQ("", order.exchange_order_id);
  EXPECT_EQ(first, core_->GetNodeDb()->Find<future::Order>("alice|" + prefix + "1"));
  // No core step has run since the insertion, so this shows that the view learns of a stored local
  // order at once.
  EXPECT_EQ(first, orders.at(prefix + "1"));
  EXPECT_TRUE(notices_.empty());

  const auto second = alice->InsertOrder(LimitOrder(), notify_);
  // A second refusal gives a new id ending in 2 and a second order, and does not overwrite the
  // first.
  EXPECT_EQ(prefix + "2", second->latest->order_id);
  EXPECT_EQ(2, alice->local_order_count);
  EXPECT_TRUE(notices_.empty());
}

// The reverse of the futures rule: the unknown order is announced and the known one is silent.
TEST_F(AccountOrdersTest, SecuritiesInsertionReportsOnlyARefusalOfAnUnknownOrder) {
  auto alice = Account("alice");
  auto command = std::make_shared<security::InsertOrder>();
  command->user_key = "alice";
  command->exchange_id = "SSE";
  command->instrument_id = "600000";
  command->direction = security::Direction::BUY;
  command->price_type = security::PriceType::ANY;
  command->volume = 200;
  core_->handlers[security::InsertOrder::kCode] = [](kplib::UserCommand& sent) {
    sent.error_code = 1;
    sent.error_msg = "可用资金不足";
  };
  // Worked out before the call, because the callback needs it to look in the store while the
  // insertion is still running.
  const std::string local_id = "darar2|" + std::to_string(alice->IdentityNumber()) + "|1";
  // Starts as true so that the later check fails if the callback is never called.
  bool stored_when_told = true;
  const auto node = alice->InsertStockOrder(command, [&](const std::string& text) {
    stored_when_told = core_->GetNodeDb()->Find<security::Order>("alice|" + local_id) != nullptr;
    notices_.push_back(text);
  });
  EXPECT_EQ(std::vector<std::string>{"通知: 下单失败, 委托单ID:" + local_id + ", 可用资金不足"}, notices_);
  EXPECT_FALSE(stored_when_told);
  ASSERT_TRUE(node && node->latest);
  const security::Order& order = *node->latest;
  EXPECT_EQ(local_id, order.order_id);
  EXPECT_EQ("SSE", order.exchange_id);
  EXPECT_EQ(security::Direction::BUY, order.direction);
  EXPECT_EQ(security::PriceType::ANY, order.price_type);
  // The command's limit price was never set and its NaN must be carried over. NaN is not equal to
  // itself, so an equality check could not be used.
  EXPECT_TRUE(std::isnan(order.limit_price));
  EXPECT_EQ(200, order.volume_orign);
  EXPECT_EQ(200, order.volume_left);
  EXPECT_EQ(security::OrderStatus::FINISHED, order.status);
  EXPECT_EQ("可用资金不足", order.status_msg);

  // Refused with the order known: the order, and nothing printed.
  notices_.clear();
  // Replaces the first handler under the same command code. The command sent below is blank, since
  // this handler supplies the id, the error and the stored order.
  core_->handlers[security::InsertOrder::kCode] = [this](kplib::UserCommand& sent) {
    auto& insert = static_cast<security::InsertOrder&>(sent);
    insert.order_id = "S1";
    insert.error_code = 1;
    insert.error_msg = "价格超出涨跌停";
    auto order = std::make_shared<security::Order>();
    order->user_key = "alice";
    order->order_id = "S1";
    core_->Put("alice|S1", order);
  };
  const auto known = alice->InsertStockOrder(std::make_shared<security::InsertOrder>(), notify_);
  EXPECT_EQ(core_->GetNodeDb()->Find<security::Order>("alice|S1"), known);
  EXPECT_TRUE(notices_.empty());
}

// Runs both kinds of cancellation with and without an error. The futures text names the account
// and the securities text does not.
TEST_F(AccountOrdersTest, CancellationsReportRefusalsOnly) {
  struct Case {
    bool securities;
    std::string error;
    std::string notice;  // empty: none
  };
  const Case cases[] = {
      {false, "", ""},
      {false, "订单已完成", "通知: 账户:alice 撤单失败, 委托单号:0042, 订单已完成"},
      {true, "", ""},
      {true, "订单已完成", "通知: 撤单失败, 委托单号:0042, 订单已完成"},
  };
  for (const Case& c : cases) {
    core_ = std::make_shared<FakeZvApi>();
    notices_.clear();
    auto alice = Account("alice");
    std::string seen;
    // One handler serves both command codes, so the cast must follow the case's kind. It records
    // the account key and order id that reached the core.
    const auto refuse = [&](kplib::UserCommand& command) {
      seen = c.securities ? static_cast<security::CancelOrder&>(command).user_key + "/" +
                                static_cast<security::CancelOrder&>(command).order_id
                          : static_cast<future::CancelOrder&>(command).user_key + "/" +
                                static_cast<future::CancelOrder&>(command).order_id;
      command.error_code = c.error.empty() ? 0 : 1;
      command.error_msg = c.error;
    };
    core_->handlers[future::CancelOrder::kCode] = refuse;
    core_->handlers[security::CancelOrder::kCode] = refuse;
    if (c.securities) {
      alice->CancelStockOrder("0042", notify_);
    } else {
      alice->CancelOrder("0042", notify_);
    }
    // Checked for accepted cancellations too, where there is no notice to show that the command
    // was sent at all.
    EXPECT_EQ("alice/0042", seen);
    EXPECT_EQ(c.notice.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.notice}, notices_)
        << c.securities << c.error;
  }
}

// The futures broker would call a securities account not logged in: an
// order or a cancellation raises what the account is, and nothing is sent,
// stored or printed.
TEST_F(AccountOrdersTest, ASecuritiesAccountRefusesFuturesOrdersAndCancellations) {
  ZvJxStock stock;
  stock.account_key = "alice-sim-securities";
  stock.api = core_;
  const std::string securities = "账户 alice-sim-securities 是证券账户 (ZvJxStock)";
  // Gives back the exception's text, or "taken" when the call went through, so an accepted call
  // fails the comparison with a readable value. Exceptions of another type are not caught and fail
  // the test.
  const auto refusal = [](const auto& call) {
    try {
      call();
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("taken");
  };
  EXPECT_EQ(securities + ", 不能下期货委托, 其委托请用 _insert_stock_order 下单.",
            refusal([&] { stock.InsertOrder(LimitOrder(), notify_); }));
  EXPECT_EQ(securities + ", 不能撤期货委托, 其委托请用 _cancel_stock_order 撤单.",
            refusal([&] { stock.CancelOrder("0042", notify_); }));
  // The refusal must come before anything reaches the core: no command sent, no local order stored
  // and no notice printed.
  EXPECT_TRUE(core_->SentOf<future::InsertOrder>().empty());
  EXPECT_TRUE(core_->SentOf<future::CancelOrder>().empty());
  EXPECT_TRUE(core_->GetNodeDb()->Table<future::Order>().empty());
  EXPECT_TRUE(notices_.empty());
}

TEST_F(AccountOrdersTest, NoticesReachEveryAccountOncePerChange) {
  auto alice = Account("alice");
  auto bob = Account("bob");
  alice->SubscribeNotice(core_, notify_);
  bob->SubscribeNotice(core_, notify_);
  EXPECT_EQ((std::vector<std::string>{"通知: 账户 alice 与交易服务器的网络连接已建立.",
                                      "通知: 账户 bob 与交易服务器的网络连接已建立."}),
            notices_);
  notices_.clear();
  auto notice = std::make_shared<future::Notice>();
  // The notice names no account, so both subscribers must print it.
  notice->content = "结算单已生成";
  core_->PutAndStep("n1", notice);
  // A second step without a change must add nothing, which proves one print per change.
  core_->RunOnce(0);
  // Sorted because the order in which the two accounts are called is not what is being tested.
  std::sort(notices_.begin(), notices_.end());
  EXPECT_EQ((std::vector<std::string>{"通知: 账户 alice 结算单已生成", "通知: 账户 bob 结算单已生成"}), notices_);

  // The account key is read when the notice comes, not when subscribing.
  notices_.clear();
  // Destroying bob must also end his callback, or a second text would appear below.
  bob.reset();
  alice->account_key = "alice2";
  core_->PutAndStep("n2", notice);
  EXPECT_EQ(std::vector<std::string>{"通知: 账户 alice2 结算单已生成"}, notices_);
}

TEST_F(AccountOrdersTest, AnAccountWithoutKeyAnnouncesItsConnectionWithAnEmptyKey) {
  // Neither the key nor the api pointer is set: the core passed as an argument is enough. The
  // empty key leaves two spaces in a row in the text.
  ZvJx jx;
  jx.SubscribeNotice(core_, notify_);
  EXPECT_EQ(std::vector<std::string>{"通知: 账户  与交易服务器的网络连接已建立."}, notices_);
}

// Compares whole texts, covering the six-decimal price, the message part that appears only when
// there is a message, and codes that have no text.
TEST_F(AccountOrdersTest, OrderStatusNoticesSayWhatTheOrderIs) {
  struct Case {
    const char* name;
    future::Offset offset;
    future::Direction direction;
    double price;
    future::OrderStatus status;
    std::string last_msg;
    std::string text;
  };
  const Case cases[] = {
      {"whole price, no message", future::Offset::OPEN, future::Direction::BUY, 3000.0, future::OrderStatus::ALIVE, "",
       "通知: 账户 alice, 订单号:7, 开平:OPEN, 方向:BUY, 委托数量:5, 未成交数量:2, 价格:3000.000000, 状态:ALIVE"},
      {"message", future::Offset::CLOSETODAY, future::Direction::SELL, 0.125, future::OrderStatus::FINISHED,
       "全部成交",
       "通知: 账户 alice, 订单号:7, 开平:CLOSETODAY, 方向:SELL, 委托数量:5, 未成交数量:2, 价格:0.125000, "
       "状态:FINISHED, 信息:全部成交"},
      {"codes without text", static_cast<future::Offset>(9), static_cast<future::Direction>(7), -1.5,
       static_cast<future::OrderStatus>(2), "",
       "通知: 账户 alice, 订单号:7, 开平:, 方向:, 委托数量:5, 未成交数量:2, 价格:-1.500000, 状态:"},
  };
  for (const Case& c : cases) {
    core_ = std::make_shared<FakeZvApi>();
    notices_.clear();
    auto alice = Account("alice");
    alice->TrackOrderStatus(notify_);
    auto order = std::make_shared<future::Order>();
    order->user_key = "alice";
    order->order_id = "7";
    order->offset = c.offset;
    order->direction = c.direction;
    order->volume_orign = 5;
    order->volume_left = 2;
    order->limit_price = c.price;
    order->status = c.status;
    order->last_msg = c.last_msg;
    // The notice is printed during the step, so storing the order without stepping would not be
    // enough.
    core_->PutAndStep("alice|7", order);
    EXPECT_EQ(std::vector<std::string>{c.text}, notices_) << c.name;
  }
}

TEST_F(AccountOrdersTest, TwoAccountsOnOneCorePrintOnlyTheirOwnOrders) {
  auto alice = Account("alice");
  auto bob = Account("bob");
  std::vector<std::string> alice_notices;
  std::vector<std::string> bob_notices;
  alice->TrackOrderStatus([&](const std::string& text) { alice_notices.push_back(text); });
  bob->TrackOrderStatus([&](const std::string& text) { bob_notices.push_back(text); });
  // Both handles must lead to one underlying view; the accounts are told apart only by their
  // callbacks' own check of the order's account key.
  EXPECT_EQ(alice->order_track_view->impl, bob->order_track_view->impl);

  auto order = std::make_shared<future::Order>();
  order->user_key = "alice";
  order->order_id = "1";
  core_->PutAndStep("alice|1", order);
  ASSERT_EQ(1u, alice_notices.size());
  EXPECT_TRUE(bob_notices.empty());
  core_->RunOnce(0);
  EXPECT_EQ(1u, alice_notices.size());

  // A destroyed account's callback is off; the others go on.
  alice.reset();
  // Copied before the key is changed, so that alice's order, stored again below, still belongs to
  // alice.
  auto bob_order = std::make_shared<future::Order>(*order);
  bob_order->user_key = "bob";
  core_->PutAndStep("alice|1", order);
  core_->PutAndStep("bob|1", bob_order);
  // Alice's order was written once more after her account was destroyed; a count still at 1 shows
  // her callback is off, while bob's first order reaches him through the same shared view.
  EXPECT_EQ(1u, alice_notices.size());
  EXPECT_EQ(1u, bob_notices.size());
}

}  // namespace
}  // namespace DaRar2
