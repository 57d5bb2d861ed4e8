#pragma once

// Which futures logins the offline broker serves: the local simulated account
// (backend 3, broker "ZvSim") and the maker's simulated service (backend 2,
// broker "Jx模拟"), which is served by the same local simulator. Every live
// broker kind needs a trade server that does not exist offline.

#include <optional>
#include <string>

#include "kplib/commands.h"

namespace kplib::core {

// Empty when the broker serves `login`; otherwise the refusal text, which
// names the trade-server address (td_url, else the first front address).
std::optional<std::string> LoginRefusal(const future::ReqLogin& login);

}  // namespace kplib::core
