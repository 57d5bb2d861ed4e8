/*
 * Checks what a ZvAuth login keeps and throws, with refusals scripted through a process-wide
 * setting that each test using it resets with nullopt.
 */
#include "accounts/zv_auth.h"

#include <gtest/gtest.h>

#include "core/orvane_id.h"
#include "core/scripting.h"
#include "support/jotlog.h"

namespace {

std::string MessageOf(const std::string& user, const std::string& password) {
  try {
    ZvAuth auth(user, password, "");
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

TEST(ZvAuthTest, EmptyFieldsAreRefusedBeforeAnyLogin) {
  // If an empty field got as far as the identity client, this text would appear in the message.
  kplib::script::RefuseIdentityLogins("must not be asked");
  const std::string empty = "用户权限认证失败, 用户名或密码不能为空, 请输入正确的Orvane账户信息.";
  EXPECT_EQ(empty, MessageOf("", "pw"));
  EXPECT_EQ(empty, MessageOf("alice", ""));
  kplib::script::RefuseIdentityLogins(std::nullopt);
}

TEST(ZvAuthTest, RefusedLoginCarriesTheClientsText) {
  kplib::script::RefuseIdentityLogins("账号或密码错误");
  EXPECT_EQ("用户权限认证失败. 账号或密码错误", MessageOf("alice", "pw"));
  // An empty text is still a refusal, unlike nullopt, and leaves just the fixed prefix.
  kplib::script::RefuseIdentityLogins("");
  EXPECT_EQ("用户权限认证失败. ", MessageOf("alice", "pw"));
  kplib::script::RefuseIdentityLogins(std::nullopt);
}

TEST(ZvAuthTest, CopiesShareTheClientAndKeepTheirTexts) {
  ZvAuth auth("alice", "pw", "");
  EXPECT_EQ("alice", auth.identity);
  EXPECT_FALSE(auth.access_token.empty());
  ZvAuth copy = auth;
  EXPECT_EQ(auth.client, copy.client);
  copy.client->Close();
  EXPECT_EQ(auth.identity, copy.identity);
  EXPECT_EQ(auth.access_token, copy.access_token);
}

TEST(ZvAuthTest, TheIdentityContextIsAddedToTheRootLoggerOnce) {
  ZvAuth first("alice", "pw", "");
  // Measured after one login, since the first in the process may add the context field; the second
  // must add nothing.
  const std::uint64_t size = jotlog::Logger::Root().buffer().size();
  ZvAuth second("bob", "pw", "");
  EXPECT_EQ(size, jotlog::Logger::Root().buffer().size());
}

}  // namespace
