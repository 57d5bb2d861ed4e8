#pragma once

// Test support shared by the account tests.

#include <exception>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace DaRar2::testing {

// The message of what `call` throws; "" when it returns.
inline std::string Failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// What a login command carries besides its header.
struct LoginFields {
  int backend = -1;
  std::string user_name;
  std::string password;
  std::string broker_id;
  std::string td_url;
  std::string client_info;
  std::string counter_broker_id;
  std::vector<std::string> front_addresses;
  std::string product_info;
  std::string app_id;
  std::string auth_code;

  bool operator==(const LoginFields&) const = default;
};

// Leaves the password out.
inline void PrintTo(const LoginFields& f, std::ostream* os) {
  *os << f.backend << " " << f.user_name << " " << f.broker_id << " " << f.td_url << " " << f.client_info << " "
      << f.counter_broker_id << " [" << (f.front_addresses.empty() ? "" : f.front_addresses[0]) << "] "
      << f.product_info << " " << f.app_id;
}

// A login command as an account sent it: its fields, user_key and timeout.
struct SentLogin {
  LoginFields fields;
  std::string user_key;
  int timeout = 0;

  bool operator==(const SentLogin&) const = default;
};

inline void PrintTo(const SentLogin& s, std::ostream* os) {
  *os << s.user_key << " " << s.timeout << " ";
  PrintTo(s.fields, os);
}

}  // namespace DaRar2::testing
