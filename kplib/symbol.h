#pragma once

// Symbols "EX.ID": an exchange id and an instrument id joined by a dot.

#include <cstddef>
#include <string>
#include <string_view>

namespace kplib {

struct SymbolParts {
  std::string exchange_id;
  std::string instrument_id;
};

// The parts around the first "."; both parts are the whole symbol when it has
// none, so a bare instrument id still names itself.
inline SymbolParts SplitSymbol(std::string_view symbol) {
  const auto dot = symbol.find('.');
  if (dot == std::string_view::npos) return {std::string(symbol), std::string(symbol)};
  return {std::string(symbol.substr(0, dot)), std::string(symbol.substr(dot + 1))};
}

// The length of JoinSymbol(exchange_id, instrument_id).
inline std::size_t SymbolSize(std::string_view exchange_id, std::string_view instrument_id) {
  return exchange_id.size() + 1 + instrument_id.size();
}

// Appends exchange_id "." instrument_id to `text`, for keys that hold a symbol.
inline std::string& AppendSymbol(std::string& text, std::string_view exchange_id, std::string_view instrument_id) {
  return text.append(exchange_id).append(1, '.').append(instrument_id);
}

// exchange_id "." instrument_id
inline std::string JoinSymbol(std::string_view exchange_id, std::string_view instrument_id) {
  std::string symbol;
  symbol.reserve(SymbolSize(exchange_id, instrument_id));
  return AppendSymbol(symbol, exchange_id, instrument_id);
}

}  // namespace kplib
