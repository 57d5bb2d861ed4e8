/*
 * Checks margin-rate reads of a CTP account against a fake core, with no login. A record already
 * in the store must answer without traffic. Otherwise a handler registered under the query's code
 * plays the server and puts the record that GetMarginRate waits for.
 */
#include "accounts/zv_ctp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "accounts/fake_zv_api_test_support.h"

namespace DaRar2 {
namespace {

namespace future = kplib::future;
using testing::FakeZvApi;

std::shared_ptr<future::Rate> Rate(std::vector<std::pair<double, double>> margin_rates) {
  auto rate = std::make_shared<future::Rate>();
  rate->margin_rates = std::move(margin_rates);
  return rate;
}

// NaN-aware comparison of two rate pairs.
std::string Text(const std::vector<double>& rates) {
  // NaN never equals NaN, so the vectors cannot be compared directly; {0.12, NaN} becomes
  // "0.120000 nan ".
  std::string text;
  for (double rate : rates) text += (std::isnan(rate) ? std::string("nan") : std::to_string(rate)) + " ";
  return text;
}

class ZvCtpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctp_->api = core_;
  }

  std::shared_ptr<FakeZvApi> core_ = std::make_shared<FakeZvApi>();
  // The user name becomes the account key, so rate records for this account start with "u1|".
  std::shared_ptr<ZvCtp> ctp_ = std::make_shared<ZvCtp>("", "9999", "", "", "u1", "pw", 0);
  std::vector<std::string> notices_;
  NoticeCallback notify_ = [this](const std::string& text) { notices_.push_back(text); };
};

TEST_F(ZvCtpTest, AStoredRateRecordAnswersAtOnce) {
  struct Case {
    std::vector<std::pair<double, double>> margin_rates;
    std::vector<double> rates;
  };
  const Case cases[] = {
      {{{0.1, 0.12}, {0.2, 0.14}}, {0.12, 0.14}},
      {{{0.1, 0.12}}, {0.12, NAN}},
      {{}, {NAN, NAN}},
  };
  for (const Case& c : cases) {
    core_->Put("u1|cu2201", Rate(c.margin_rates));
    EXPECT_EQ(Text(c.rates), Text(ctp_->GetMarginRate(core_, "SHFE.cu2201", notify_)));
  }
  // Neither a request nor a step of the core was needed, even for the empty record, which counts
  // as found.
  EXPECT_TRUE(core_->sent.empty());
  EXPECT_EQ(0, core_->steps);
  EXPECT_EQ(Text({NAN, NAN}), Text(ZvCtp::GetRates(nullptr)));
}

TEST_F(ZvCtpTest, AMissingRecordIsQueriedAndAwaited) {
  core_->handlers[future::QueryMarginRate::kCode] = [this](kplib::UserCommand&) {
    core_->Put("u1|cu2201", Rate({{0.1, 0.08}, {0.1, 0.09}}));
  };
  EXPECT_EQ(Text({0.08, 0.09}), Text(ctp_->GetMarginRate(core_, "SHFE.cu2201", notify_)));
  const auto queries = core_->SentOf<future::QueryMarginRate>();
  ASSERT_EQ(1u, queries.size());
  // GetMarginRate sets neither aux nor timeout, so these two values are filled in outside it.
  EXPECT_EQ(-1, queries[0]->aux);
  EXPECT_EQ(10000, queries[0]->timeout);
  EXPECT_EQ("u1", queries[0]->user_key);
  EXPECT_EQ("SHFE", queries[0]->exchange_id);
  EXPECT_EQ("cu2201", queries[0]->instrument_id);
  EXPECT_TRUE(notices_.empty());
}

TEST_F(ZvCtpTest, ARefusedQueryIsToldThroughTheCallback) {
  // The record still arrives here, so the wait ends without its time-out.
  core_->handlers[future::QueryMarginRate::kCode] = [this](kplib::UserCommand& command) {
    // The command is passed by reference, so the error set here is what the completion callback
    // reads.
    command.error_code = 1;
    command.error_msg = "查询过于频繁";
    core_->Put("u1|cu2201", Rate({}));
  };
  // The returned pair is ignored, as the empty record can only give NaN; the single notice is what
  // counts.
  ctp_->GetMarginRate(core_, "SHFE.cu2201", notify_);
  EXPECT_EQ(std::vector<std::string>{"合约保证金率查询失败,查询过于频繁"}, notices_);
}

}  // namespace
}  // namespace DaRar2
