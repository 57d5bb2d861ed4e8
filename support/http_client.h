#pragma once

// The broker-list client: a relay account created without a trade-server
// address learns its broker's address from the broker document that the
// maker publishes over HTTPS, one small JSON file per broker.

#include <cstddef>
#include <memory>
#include <string>

class ZvAuth;

namespace DaRar2 {

// The maker's broker-list file server; the broker id and ".json" are appended.
inline constexpr const char* kBrokerListUrl = "https://files.orvane.example/darar2/brokers/";

class ZvHttpClient {
 public:
  // `auth` is the user's login, kept with the client. `base_url` is an https
  // address ending in "/". `ca_file` names a PEM file of the certificate
  // authorities to trust, the only ones then; empty means the system's.
  explicit ZvHttpClient(std::shared_ptr<ZvAuth> auth, std::string base_url = kBrokerListUrl,
                        std::string ca_file = "");

  // The trade-server address of `broker_id`, from one HTTPS GET of the base
  // address, the percent-encoded id and ".json" (3 s for the whole transfer,
  // certificate and host name checked, no redirects, https only). Throws
  // std::runtime_error "不支持该期货公司 - <id>，请联系期货公司." when the
  // transfer fails, and "该期货公司 - <id> 暂不支持 DaRar2 登录，请联系期货公司."
  // when the document's entry for the broker lacks "ZV" in its "category" or
  // a non-empty "url" (whatever the HTTP status).
  std::string GetTradeUrl(const std::string& broker_id) const;

  // The transfer's write function: appends the size * count bytes at `data`
  // to `text` and returns size * count.
  static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, std::string* text);

 private:
  std::shared_ptr<ZvAuth> auth_;
  std::string base_url_;
  std::string ca_file_;
};

}  // namespace DaRar2
