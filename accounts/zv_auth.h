#pragma once

// The user's login to the identity service: construction logs in once and
// keeps the identity, the bearer access token and the identity client. Copies
// share the client, so closing it through one copy closes it for all.

#include <memory>
#include <string>

namespace kplib {
class OrvaneId;
}

// The identity client's secret. A deployment setting: builds pass their own
// with -DDARAR2_CLIENT_SECRET=...; it is handed only to the identity client
// and never logged or shown.
#ifndef DARAR2_CLIENT_SECRET
#define DARAR2_CLIENT_SECRET "00000000-0000-4000-8000-000000000000"
#endif

class ZvAuth {
 public:
  // Logs in with the identity client. Throws std::invalid_argument when a
  // field is empty (nothing contacted) or the login is refused; whatever the
  // client throws passes through.
  ZvAuth(const std::string& user_name, const std::string& password, const std::string& extra);

  std::string identity;
  std::string access_token;
  std::shared_ptr<kplib::OrvaneId> client;
};
