#pragma once

// Which logins the offline brokers serve: the local simulated account
// (backend 3, broker "ZvSim") and the maker's simulated futures service
// (backend 2, broker "Jx模拟"), served by the local futures broker, and the
// maker's simulated securities service (backend 1, broker "Jx股票模拟"),
// served by the local securities simulator. Every live broker kind needs a
// trade server that does not exist offline.

#include <optional>
#include <string>

#include "kplib/commands.h"

namespace kplib::core {

// Empty when the broker serves `login`; otherwise the refusal text, which
// names the trade-server address (td_url, else the first front address).
std::optional<std::string> LoginRefusal(const future::ReqLogin& login);
// The same for a securities login (the address is its td_url).
std::optional<std::string> LoginRefusal(const security::ReqLogin& login);

}  // namespace kplib::core
