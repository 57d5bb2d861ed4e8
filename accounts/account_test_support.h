#pragma once

// Test support shared by the account tests.

#include <exception>
#include <functional>
#include <string>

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

}  // namespace DaRar2::testing
