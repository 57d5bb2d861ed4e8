/*
 * Looks up a broker's trade-server address in a JSON document fetched over HTTPS with libcurl.
 * GetTradeUrl builds the address from the escaped broker id, Download fills a string through
 * WriteCallback, and ReadBrokerConf turns that string into the entry to be checked. Problems up to
 * the end of the transfer give one error text, an unsuitable entry the other. A call uses a handle
 * of its own, released on every way out.
 */
#include "support/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <stdexcept>

#include "support/broker_conf.h"

namespace DaRar2 {
namespace {

constexpr long kTransferTimeoutSeconds = 3;

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};

std::runtime_error TransferFailed(const std::string& broker_id) {
  return std::runtime_error("不支持该期货公司 - " + broker_id + "，请联系期货公司.");
}

std::runtime_error BrokerRefused(const std::string& broker_id) {
  return std::runtime_error("该期货公司 - " + broker_id + " 暂不支持 DaRar2 登录，请联系期货公司.");
}

// Downloads `url` into `body`; false when the transfer failed in any way.
bool Download(CURL* handle, const std::string& url, const std::string& ca_file, std::string& body) {
  // The chain stops at the first option that libcurl refuses, and then nothing is sent: a transfer
  // never runs without the https limit or the certificate checks. NOSIGNAL keeps libcurl from
  // using signals for its timeouts, which matters in a process with several threads.
  bool ok = curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_TIMEOUT, kTransferTimeoutSeconds) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_USERAGENT, "darar2-python") == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &ZvHttpClient::WriteCallback) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body) == CURLE_OK;
  if (ok && !ca_file.empty()) {
    // Clearing CAPATH as well keeps a default certificate directory from adding authorities to
    // those in the file.
    ok = curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str()) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr) == CURLE_OK;
  }
  if (!ok || curl_easy_perform(handle) != CURLE_OK) return false;
  long status = 0;  // a body sent with an error status is read like any other
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return true;
}

}  // namespace

ZvHttpClient::ZvHttpClient(std::shared_ptr<ZvAuth> auth, std::string base_url, std::string ca_file)
    : auth_(std::move(auth)), base_url_(std::move(base_url)), ca_file_(std::move(ca_file)) {}

std::string ZvHttpClient::GetTradeUrl(const std::string& broker_id) const {
  // A function-local static runs the global set-up once, even when threads make their first calls
  // together.
  static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::unique_ptr<CURL, EasyCleanup> handle(global_init == CURLE_OK ? curl_easy_init() : nullptr);
  if (!handle) throw TransferFailed(broker_id);
  // libcurl allocates this text, so curl_free must release it.
  const std::unique_ptr<char, CurlFree> escaped(
      curl_easy_escape(handle.get(), broker_id.data(), static_cast<int>(broker_id.size())));
  if (!escaped) throw TransferFailed(broker_id);

  std::string body;
  if (!Download(handle.get(), base_url_ + escaped.get() + ".json", ca_file_, body)) throw TransferFailed(broker_id);

  const BrokerConf conf = ReadBrokerConf(body, broker_id);
  // Whole, case-sensitive match: "zv" and "ZVX" do not count.
  if (std::find(conf.category.begin(), conf.category.end(), "ZV") == conf.category.end()) {
    throw BrokerRefused(broker_id);
  }
  // An entry without an address cannot be logged in to: refused like one without "ZV".
  if (conf.url.empty()) throw BrokerRefused(broker_id);
  return conf.url;
}

std::size_t ZvHttpClient::WriteCallback(char* data, std::size_t size, std::size_t count, std::string* text) {
  // libcurl may deliver a body in several pieces, hence append. Returning any other count would
  // abort the transfer.
  text->append(data, size * count);
  return size * count;
}

}  // namespace DaRar2
