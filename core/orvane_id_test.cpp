/*
 * Checks offline logins through the OrvaneId interface: what a success yields and when a login is
 * refused. A scripted refusal is process-wide, so the second test lifts it again; otherwise later
 * logins in the process would fail too.
 */
#include "core/orvane_id.h"

#include <gtest/gtest.h>

#include "core/scripting.h"
#include "support/jotlog.h"

namespace kplib {
namespace {

jotlog::Logger& RootLogger() { return jotlog::Logger::Root(); }

TEST(OrvaneIdTest, OfflineLoginGivesTheUserAsIdentityAndAFreshToken) {
  auto a = OrvaneId::Create(RootLogger(), "id", "secret", "", "");
  auto b = OrvaneId::Create(RootLogger(), "id", "secret", "", "");
  std::string error;
  ASSERT_TRUE(a->Login("alice", "pw", error, ""));
  ASSERT_TRUE(b->Login("alice", "pw", error, ""));
  EXPECT_EQ("alice", a->GetIdentity());
  EXPECT_EQ(64u, a->GetAccessToken().size());
  // Same user and password, yet different tokens: each login draws its own.
  EXPECT_NE(a->GetAccessToken(), b->GetAccessToken());
}

TEST(OrvaneIdTest, RefusesEmptyFieldsClosedClientsAndScriptedRefusals) {
  auto client = OrvaneId::Create(RootLogger(), "id", "secret", "", "");
  std::string error;
  EXPECT_FALSE(client->Login("", "pw", error, ""));
  script::RefuseIdentityLogins("账号或密码错误");
  EXPECT_FALSE(client->Login("alice", "pw", error, ""));
  EXPECT_EQ("账号或密码错误", error);
  // Lifted before Close, so that the last refusal can only come from the closed client.
  script::RefuseIdentityLogins(std::nullopt);
  client->Close();
  EXPECT_FALSE(client->Login("alice", "pw", error, ""));
}

}  // namespace
}  // namespace kplib
