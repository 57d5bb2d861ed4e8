/*
 * Per-contract margin and commission are resolved through one rule: the account's setting if its
 * slot is not NaN, else the instrument's own figure. The setters write the same slots the readers
 * look in, so the next calculation picks a new setting up.
 */
#include "core/broker/fees.h"

#include <algorithm>
#include <cmath>

#include "core/broker/broker_books.h"
#include "core/option_value.h"

namespace kplib::core {
namespace {

// NaN, infinity and negatives become 0, so a missing figure adds no charge instead of spreading
// NaN through the funds.
double OrZero(double value) { return std::isfinite(value) && value > 0 ? value : 0.0; }

double Setting(const std::vector<std::pair<double, double>>& entries, std::size_t index) {
  return index < entries.size() ? entries[index].first : NAN;
}

}  // namespace

double MarginPerLot(const md::Instrument& instrument, const future::Rate* rate) {
  const double set = rate ? Setting(rate->margin_rates, 0) : NAN;
  // Only NaN falls back, so a setting of 0 counts: with an instrument margin of 5000, 0 gives 0
  // and NaN gives 5000.
  return OrZero(std::isnan(set) ? instrument.margin : set);
}

double OptionSellMarginPerLot(const md::Instrument& option, const future::Rate* rate, double option_price,
                              const md::Instrument* underlying) {
  const double set = rate ? Setting(rate->margin_rates, 0) : NAN;
  const double underlying_margin = !std::isnan(set) ? set : underlying ? underlying->margin : 0.0;
  return OptionSellMargin(option.option_class, option.strike_price, MultipleOf(option), underlying_margin,
                          option_price, underlying ? underlying->last_price : NAN);
}

double CommissionPerLot(const md::Instrument& instrument, const future::Rate* rate, CommissionKind kind) {
  const double set = rate ? Setting(rate->commission_rates, static_cast<std::size_t>(kind)) : NAN;
  return OrZero(std::isnan(set) ? instrument.commission : set);
}

void SetMarginSetting(future::Rate& rate, double margin) {
  if (rate.margin_rates.empty()) rate.margin_rates.emplace_back(NAN, NAN);
  rate.margin_rates[0].first = margin;
}

void SetCommissionSettings(future::Rate& rate, const std::vector<double>& commissions) {
  while (rate.commission_rates.size() < 3) rate.commission_rates.emplace_back(NAN, NAN);
  // A short list leaves the later entries alone; {NaN, 5} changes only the close setting.
  for (std::size_t i = 0; i < 3 && i < commissions.size(); ++i) {
    if (!std::isnan(commissions[i])) rate.commission_rates[i].first = commissions[i];
  }
}

bool ValidSetting(double value) { return std::isnan(value) || (std::isfinite(value) && value >= 0); }

}  // namespace kplib::core
