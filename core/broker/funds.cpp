#include "core/broker/funds.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>
#include <variant>

#include "kplib/future_record_fields.h"
#include "kplib/security_record_fields.h"

namespace kplib::core {

namespace {

template <class R, class V>
bool SameMember(const R& a, const R& b, V R::*member) {
  if constexpr (std::is_same_v<V, double>) {
    return Same(a.*member, b.*member);
  } else {
    return a.*member == b.*member;
  }
}

template <class R, class V>
bool SameMember(const R& a, const R& b, Alias<R, V> alias) {
  return SameMember(a, b, alias.target);
}

// A row derived from the whole record shows members that other rows compare.
template <class R, class Source>
bool SameMember(const R&, const R&, const Source&) {
  return true;
}

// True when every member that a row of `table` shows, under its own name or
// another, is the same in both records, so a field added to the table is
// compared without further code.
template <class R, class Row, std::size_t N>
bool SameRows(const Row (&table)[N], const R& a, const R& b) {
  for (const Row& row : table) {
    if (!std::visit([&](const auto& source) { return SameMember(a, b, source); }, row.source)) return false;
  }
  return true;
}

}  // namespace

bool Same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

void CompleteFunds(future::Account& funds) {
  funds.balance = funds.pre_balance + funds.deposit - funds.withdraw + funds.close_profit + funds.position_profit -
                  funds.commission + funds.premium + funds.market_value;
  funds.client_equity = funds.balance;
  funds.available = funds.balance - funds.margin - funds.frozen_margin - funds.frozen_premium -
                    funds.frozen_commission - funds.market_value;
  if (funds.balance > 0) {
    funds.risk_ratio = funds.margin / funds.balance;
  } else {
    funds.risk_ratio = funds.margin > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
}

bool SameFunds(const future::Account& a, const future::Account& b) {
  // No row shows the unit apart from the derived key.
  return SameRows(future::kAccountFields, a, b) && a.unit_id == b.unit_id;
}

bool SameBlock(const future::SubPosition& a, const future::SubPosition& b) {
  static_assert(sizeof(future::SubPosition) == 8 * 4 + 13 * 8 + 12 * 8, "blocks compare bytewise");
  return std::memcmp(&a, &b, sizeof(future::SubPosition)) == 0;
}

bool SamePosition(const future::Position& a, const future::Position& b) {
  return Same(a.last_price, b.last_price) && SameBlock(a.long_a, b.long_a) && SameBlock(a.short_a, b.short_a) &&
         SameBlock(a.long_b, b.long_b) && SameBlock(a.short_b, b.short_b) && a.unit_id == b.unit_id &&
         a.instrument_link.node == b.instrument_link.node && a.instrument_link.key == b.instrument_link.key &&
         a.user_key == b.user_key && a.investor_id == b.investor_id && a.exchange_id == b.exchange_id &&
         a.instrument_id == b.instrument_id;
}

bool SameStockFunds(const security::Account& a, const security::Account& b) {
  return SameRows(security::kAccountFields, a, b);
}

}  // namespace kplib::core
