/*
 * A login is served when its backend and broker_id match one fixed pair exactly; a mismatch in
 * either field yields the refusal text with the address, which may be empty when the login has
 * none.
 */
#include "core/broker/login_gate.h"

#include "core/broker/broker_texts.h"

namespace kplib::core {

std::optional<std::string> LoginRefusal(const future::ReqLogin& login) {
  if (login.backend == 3 && login.broker_id == "ZvSim") return std::nullopt;
  if (login.backend == 2 && login.broker_id == "Jx模拟") return std::nullopt;
  std::string address = login.td_url;
  if (address.empty() && !login.front_addresses.empty()) address = login.front_addresses.front();
  return texts::LiveLogin(address);
}

std::optional<std::string> LoginRefusal(const security::ReqLogin& login) {
  if (login.backend == 1 && login.broker_id == "Jx股票模拟") return std::nullopt;
  return texts::LiveLogin(login.td_url);
}

}  // namespace kplib::core
