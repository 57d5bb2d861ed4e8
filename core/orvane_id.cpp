#include "core/orvane_id.h"

#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <utility>

#include "core/scripting.h"

namespace kplib {
namespace {

std::mutex g_identity_mutex;
std::optional<std::string> g_refusal;  // set by the scripting interface
std::set<std::string>* g_issued = new std::set<std::string>;  // never destroyed: checked until the very end

std::string RandomToken() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string token(64, '0');
  for (char& c : token) c = kHex[device() % 16];
  return token;
}

// There is no identity server offline: a non-empty user name and password log
// in, with the user name as identity. The client never logs what it is given.
class OfflineOrvaneId final : public OrvaneId {
 public:
  bool Login(const std::string& user_name, const std::string& password, std::string& error,
             const std::string& /*reserved*/) override {
    {
      std::lock_guard<std::mutex> lock(g_identity_mutex);
      if (g_refusal) {
        error = *g_refusal;
        return false;
      }
    }
    if (closed_) {
      error = "identity client closed";
      return false;
    }
    if (user_name.empty() || password.empty()) {
      error = "user name and password must not be empty";
      return false;
    }
    identity_ = user_name;
    token_ = RandomToken();
    std::lock_guard<std::mutex> lock(g_identity_mutex);
    g_issued->insert(token_);
    return true;
  }

  std::string GetAccessToken() override { return token_; }
  std::string GetIdentity() override { return identity_; }
  void Close() override { closed_ = true; }

 private:
  std::string identity_;
  std::string token_;
  bool closed_ = false;
};

}  // namespace

std::shared_ptr<OrvaneId> OrvaneId::Create(jotlog::Logger& /*logger*/, const std::string& /*client_id*/,
                                           const std::string& /*client_secret*/, const std::string& /*extra*/,
                                           const std::string& /*reserved*/) {
  return std::make_shared<OfflineOrvaneId>();
}

namespace core {

bool TokenIssued(const std::string& token) {
  std::lock_guard<std::mutex> lock(g_identity_mutex);
  return g_issued->count(token) != 0;
}

}  // namespace core

namespace script {

void RefuseIdentityLogins(std::optional<std::string> error) {
  std::lock_guard<std::mutex> lock(g_identity_mutex);
  g_refusal = std::move(error);
}

}  // namespace script
}  // namespace kplib
