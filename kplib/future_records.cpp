#include "kplib/future_records.h"

#include <charconv>

#include "kplib/symbol.h"

namespace kplib::future {

std::string Position::symbol() const { return JoinSymbol(exchange_id, instrument_id); }

std::string Position::GetKey() const {
  // One allocation: every store write of a position and every view it
  // passes asks for its key.
  char unit[16];
  const auto [unit_end, error] = std::to_chars(unit, unit + sizeof unit, unit_id);
  const std::size_t unit_size = static_cast<std::size_t>(unit_end - unit);
  std::string key;
  key.reserve(user_key.size() + unit_size + 2 + SymbolSize(exchange_id, instrument_id));
  key.append(user_key).append(1, '|').append(unit, unit_size).append(1, '|');
  return AppendSymbol(key, exchange_id, instrument_id);
}

}  // namespace kplib::future
