#pragma once

// A narrow interface through which tests play the servers of the offline
// core. The system's own code never calls it; the test-only Python module
// exposes it to Python tests in the same process.

#include <optional>
#include <string>

namespace kplib::script {

// While `error` is set, every identity login is refused with it.
void RefuseIdentityLogins(std::optional<std::string> error);

}  // namespace kplib::script
