#pragma once

// The identity client. Offline there is no identity server: a non-empty user
// name and password log in, with the user name as identity and a random
// access token. Neither the password nor the token is ever logged.

#include <memory>
#include <string>

namespace jotlog {
class Logger;
}

namespace kplib {

class OrvaneId {
 public:
  // `logger` must outlive the client.
  static std::shared_ptr<OrvaneId> Create(jotlog::Logger& logger, const std::string& client_id,
                                          const std::string& client_secret, const std::string& extra,
                                          const std::string& reserved);

  virtual ~OrvaneId() = default;

  // True on success; on false `error` holds the reason.
  virtual bool Login(const std::string& user_name, const std::string& password, std::string& error,
                     const std::string& reserved) = 0;
  virtual std::string GetAccessToken() = 0;
  virtual std::string GetIdentity() = 0;
  virtual void Close() = 0;
};

namespace core {

// Whether an identity client of this process issued `token`: the check the
// core's own services make of a bearer token.
bool TokenIssued(const std::string& token);

}  // namespace core
}  // namespace kplib
