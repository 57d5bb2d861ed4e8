/*
 * Logs a relay account in against a fake core and a loopback HTTPS server that plays the broker
 * list. The fake core answers a login with a ready state, so the tests can follow the address
 * through two records: the requests the server saw and the commands the core was handed. The
 * account must be given the server's URL and CA file before Login.
 */
#include "accounts/zv_account.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "accounts/fake_zv_api_test_support.h"
#include "accounts/zv_auth.h"
#include "support/testing/https_server.h"
#include "support/testing/test_ca.h"

namespace DaRar2 {
namespace {

using testing::FakeZvApi;
using testing::HttpsServer;
using testing::TestCa;

class ZvAccountTest : public ::testing::Test {
 protected:
  // A relay account whose broker list is `server_`'s.
  std::shared_ptr<ZvAccount> Account(const std::string& td_url) {
    auto account = std::make_shared<ZvAccount>("9999", "8001", "secret", 0, td_url);
    account->broker_list_url = server_.url() + "brokers/";
    account->broker_list_ca_file = ca_.certificate_file().string();
    return account;
  }

  TestCa ca_{"darar2 accounts test CA"};
  // Must stay below ca_, which has to exist first to issue this certificate.
  HttpsServer server_{ca_.Issue("IP:127.0.0.1")};
  std::shared_ptr<FakeZvApi> core_ = std::make_shared<FakeZvApi>();
  std::shared_ptr<ZvAuth> auth_ = std::make_shared<ZvAuth>("alice", "pw", "");
};

TEST_F(ZvAccountTest, AnEmptyAddressIsTakenFromTheBrokerList) {
  server_.Serve("/brokers/9999.json", {200, R"({"9999":{"category":["ZV"],"url":"tcp://td.example:41205"}})"});
  auto account = Account("");
  account->Login(core_, auth_);
  ASSERT_EQ(1u, server_.requests().size());
  const auto logins = core_->SentOf<kplib::future::ReqLogin>();
  ASSERT_EQ(1u, logins.size());
  EXPECT_EQ("tcp://td.example:41205", logins[0]->td_url);
}

TEST_F(ZvAccountTest, AGivenAddressAsksNoBrokerList) {
  auto account = Account("tcp://given:1");
  account->Login(core_, auth_);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ("tcp://given:1", core_->SentOf<kplib::future::ReqLogin>().at(0)->td_url);
}

TEST_F(ZvAccountTest, ABrokerListFailureStopsTheLogin) {
  // The entry has a usable address, but its category is CTP and not ZV, so the lookup throws.
  server_.Serve("/brokers/9999.json", {200, R"({"9999":{"category":["CTP"],"url":"tcp://td.example:41205"}})"});
  auto account = Account("");
  try {
    account->Login(core_, auth_);
    FAIL() << "logged in";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("该期货公司 - 9999 暂不支持 DaRar2 登录，请联系期货公司.", e.what());
  }
  // The lookup runs before the command is sent, so its failure leaves the core untouched.
  EXPECT_TRUE(core_->sent.empty());
}

}  // namespace
}  // namespace DaRar2
