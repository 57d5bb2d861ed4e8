#include "kplib/future_records.h"

#include "kplib/symbol.h"

namespace kplib::future {

std::string Position::symbol() const { return JoinSymbol(exchange_id, instrument_id); }

std::string Position::GetKey() const {
  return user_key + "|" + std::to_string(unit_id) + "|" + symbol();
}

}  // namespace kplib::future
