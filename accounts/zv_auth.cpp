#include "accounts/zv_auth.h"

#include <stdexcept>

#include "core/orvane_id.h"
#include "support/jotlog.h"

namespace {

constexpr char kClientId[] = "jmmmlk_oz";

}  // namespace

ZvAuth::ZvAuth(const std::string& user_name, const std::string& password, const std::string& extra) {
  if (user_name.empty() || password.empty()) {
    throw std::invalid_argument("用户权限认证失败, 用户名或密码不能为空, 请输入正确的Orvane账户信息.");
  }
  // The root logger lives for the whole process, so the client may keep it.
  // The context field is added once: every login would otherwise add
  // another copy to the root's pending fields.
  static jotlog::Logger& logger = jotlog::Logger::Root().With("darar2", "");
  client = kplib::OrvaneId::Create(logger, kClientId, DARAR2_CLIENT_SECRET, extra, "");
  std::string error;
  if (!client->Login(user_name, password, error, "")) {
    throw std::invalid_argument("用户权限认证失败. " + error);
  }
  access_token = client->GetAccessToken();
  identity = client->GetIdentity();
}
