#pragma once

// Reads the texts of the account history that a replay leaves in the core:
// a trade (record type 3, {"trade": {...}}) into a futures trade record and
// an account snapshot (record type 8, {"datetime": ..., "snaps": {key:
// {"account": {...}}}}) into a futures funds record. Members are read by the
// serializer's rules: a missing member keeps the field, any JSON number reads
// as its value into a money field (an integer beyond 32 bits too), texts of
// another kind leave the field and set the error flag. One parser per record
// text; it owns the document parsed from it.

#include <cstdint>
#include <string>
#include <string_view>

#include "kplib/future_records.h"
#include "support/serializer.h"

namespace DaRar2 {

class ProfitReportParser : public ferncodec::Serializer<ProfitReportParser> {
 public:
  // Parses `text` (NaN and Infinity admitted, a leading byte-order mark
  // skipped); a text that is not one JSON value reads as empty.
  explicit ProfitReportParser(std::string_view text) : Serializer(text) {}

  // Reads the members of the current value into the record, in the order of
  // the history's layout.
  void DefineStruct(kplib::future::Trade& trade);
  void DefineStruct(kplib::future::Account& funds);

  // Makes the root's member "trade" the current value (none: nothing reads).
  void EnterTrade();
  // Makes "snaps" -> `account_key` -> "account" the current value (a missing
  // level, or one that is not an object: nothing reads).
  void EnterFunds(const std::string& account_key);
  // The root's member "datetime" as a 64-bit integer; 0 when absent or not one.
  std::int64_t SnapshotTime();

 private:
  static rapidjson::Value* Member(rapidjson::Value* object, const char* name);
};

}  // namespace DaRar2
