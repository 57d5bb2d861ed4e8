/*
 * Runs the broker lookup against local HTTPS servers whose certificates come from a test
 * authority. Outcome folds result and error into one string, so the case tables can state either.
 * The tests cover reading the document, refusing servers whose certificate does not fit, and
 * giving up on a silent one.
 */
#include "support/http_client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/testing/https_server.h"
#include "support/testing/test_ca.h"

namespace DaRar2 {
namespace {

using testing::HttpsServer;
using testing::TestCa;

// The wording is spelled out again here, so a changed message in the client fails the tests.
std::string TransferFailed(const std::string& broker_id) {
  return "不支持该期货公司 - " + broker_id + "，请联系期货公司.";
}

std::string BrokerRefused(const std::string& broker_id) {
  return "该期货公司 - " + broker_id + " 暂不支持 DaRar2 登录，请联系期货公司.";
}

// The error message of GetTradeUrl, or its result prefixed with "url: ".
std::string Outcome(const ZvHttpClient& client, const std::string& broker_id) {
  // The prefix keeps a returned address from being mistaken for an error message.
  try {
    return "url: " + client.GetTradeUrl(broker_id);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

// Each case gets a server of its own, with a certificate from `ca_`, which
// the client trusts.
class HttpClientTest : public ::testing::Test {
 protected:
  // Its certificate file is handed to the client as ca_file, which makes it the only authority
  // trusted.
  TestCa ca_{"darar2 test CA"};
};

TEST_F(HttpClientTest, ReadsTheBrokerDocument) {
  struct Case {
    const char* name;
    std::string broker_id;
    std::string target;  // empty: nothing served, the server answers 404
    HttpsServer::Response response;
    std::string outcome;
  };
  const std::string kTd = R"("url":"tcp://td.example:41205")";
  const std::string kId = "9999";
  // Space, slash, the three UTF-8 bytes and plus must all be escaped: "B 1/" becomes B%201%2F and
  // "+" becomes %2B. The document's key is still the plain id.
  const std::string kEncodedId = "B 1/\xE4\xB8\xAD+";
  const Case cases[] = {
      {"entry", kId, "/brokers/9999.json", {200, R"({"9999":{"category":["ZV"],)" + kTd + "}}"},
       "url: tcp://td.example:41205"},
      {"ZV among others", kId, "/brokers/9999.json", {200, R"({"9999":{"category":["CTP","ZV"],)" + kTd + "}}"},
       "url: tcp://td.example:41205"},
      {"byte-order mark", kId, "/brokers/9999.json",
       {200, "\xEF\xBB\xBF" R"({"9999":{"category":["ZV"],)" + kTd + "}}"}, "url: tcp://td.example:41205"},
      {"body of an error status", kId, "/brokers/9999.json", {500, R"({"9999":{"category":["ZV"],)" + kTd + "}}"},
       "url: tcp://td.example:41205"},
      {"lower case", kId, "/brokers/9999.json", {200, R"({"9999":{"category":["zv"],)" + kTd + "}}"},
       BrokerRefused(kId)},
      {"longer text", kId, "/brokers/9999.json", {200, R"({"9999":{"category":["ZVX"],)" + kTd + "}}"},
       BrokerRefused(kId)},
      {"no entry", kId, "/brokers/9999.json", {200, R"({"8888":{"category":["ZV"],)" + kTd + "}}"},
       BrokerRefused(kId)},
      {"no url", kId, "/brokers/9999.json", {200, R"({"9999":{"category":["ZV"]}})"}, BrokerRefused(kId)},
      {"empty url", kId, "/brokers/9999.json", {200, R"({"9999":{"category":["ZV"],"url":""}})"},
       BrokerRefused(kId)},
      {"404 with HTML", kId, "", {}, BrokerRefused(kId)},
      {"redirect not followed", kId, "/brokers/9999.json",
       {302, "", "text/html", "/brokers/moved.json"}, BrokerRefused(kId)},
      {"percent-encoded id", kEncodedId, "/brokers/B%201%2F%E4%B8%AD%2B.json",
       {200, R"({"B 1/)" "\xE4\xB8\xAD" R"(+":{"category":["ZV"],)" + kTd + "}}"}, "url: tcp://td.example:41205"},
  };
  for (const Case& c : cases) {
    HttpsServer server(ca_.Issue("IP:127.0.0.1"));
    if (!c.target.empty()) server.Serve(c.target, c.response);
    // The redirect's target holds a valid entry, so a client that followed it would return an
    // address and make a second request.
    server.Serve("/brokers/moved.json", {200, R"({"9999":{"category":["ZV"],)" + kTd + "}}"});
    const ZvHttpClient client(nullptr, server.url() + "brokers/", ca_.certificate_file().string());

    EXPECT_EQ(c.outcome, Outcome(client, c.broker_id)) << c.name;
    const std::vector<HttpsServer::Request> requests = server.requests();
    // ASSERT, because requests[0] below needs an element. One request per lookup also rules out
    // retries.
    ASSERT_EQ(1u, requests.size()) << c.name;
    if (!c.target.empty()) {
      EXPECT_EQ(c.target, requests[0].target) << c.name;
    }
    EXPECT_EQ("darar2-python", requests[0].user_agent) << c.name;
  }
}

TEST_F(HttpClientTest, UntrustedServersAreNotAsked) {
  struct Case {
    const char* name;
    const TestCa* signer;
    std::string subject_alt_name;
    bool system_trust_store;
  };
  // Not in the client's ca_file, so a certificate signed by it must be refused although its
  // address fits.
  const TestCa other_ca("darar2 other CA");
  const Case cases[] = {
      {"certificate of another authority", &other_ca, "IP:127.0.0.1", false},
      {"certificate for another host", &ca_, "DNS:broker.example", false},
      {"test authority not in the system's trust store", &ca_, "IP:127.0.0.1", true},
  };
  for (const Case& c : cases) {
    HttpsServer server(c.signer->Issue(c.subject_alt_name));
    // The entry is valid, so only the certificate can cause the expected failure.
    server.Serve("/9999.json", {200, R"({"9999":{"category":["ZV"],"url":"tcp://td:1"}})"});
    const ZvHttpClient client(nullptr, server.url(), c.system_trust_store ? "" : ca_.certificate_file().string());
    EXPECT_EQ(TransferFailed("9999"), Outcome(client, "9999")) << c.name;
    // The TLS handshake fails before any HTTP request is sent, so the server must have seen none.
    EXPECT_TRUE(server.requests().empty()) << c.name;
  }
}

TEST_F(HttpClientTest, GivesUpOnAServerThatNeverAnswers) {
  testing::SilentServer silent;
  const ZvHttpClient client(nullptr, silent.url(), ca_.certificate_file().string());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TransferFailed("9999"), Outcome(client, "9999"));
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound, just under the 3 s limit, shows that the client really waited instead of
  // failing at once. The upper one leaves room for a slow machine.
  EXPECT_GE(waited, std::chrono::milliseconds(2900));
  EXPECT_LT(waited, std::chrono::seconds(5));
}

}  // namespace
}  // namespace DaRar2
