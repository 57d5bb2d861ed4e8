#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "bindings/record_class.h"
#include "bindings/records.h"
#include "kplib/md_records.h"
#include "support/common.h"
#include "support/field_mapping.h"

namespace py = pybind11;

namespace DaRar2 {

namespace {

using kplib::md::Instrument;
using kplib::md::OptionClass;
using kplib::md::OptionExerciseType;
using kplib::md::TradingPeriod;

constexpr Missing kDefault = Missing::kDefault;
constexpr Missing kZero = Missing::kZero;
constexpr Reader kWithout = Reader::kWithout;

// The facts and the live quote that read `latest`, each with its reader but `_key`.
const Field<Instrument> kQuoteFields[] = {
    {"exchange_id", &Instrument::exchange_id, kDefault, "交易所代码."},
    {"symbol", &Instrument::symbol, kDefault, "合约代码."},
    {"last_price", &Instrument::last_price, kDefault, "最新价."},
    {"ask_price1", &Instrument::ask_price1, kDefault, "卖一价."},
    {"ask_price2", &Instrument::ask_price2, kDefault, "卖二价."},
    {"ask_price3", &Instrument::ask_price3, kDefault, "卖三价."},
    {"ask_price4", &Instrument::ask_price4, kDefault, "卖四价."},
    {"ask_price5", &Instrument::ask_price5, kDefault, "卖五价."},
    {"ask_volume1", &Instrument::ask_volume1, kDefault, "卖一量."},
    {"ask_volume2", &Instrument::ask_volume2, kDefault, "卖二量."},
    {"ask_volume3", &Instrument::ask_volume3, kDefault, "卖三量."},
    {"ask_volume4", &Instrument::ask_volume4, kDefault, "卖四量."},
    {"ask_volume5", &Instrument::ask_volume5, kDefault, "卖五量."},
    {"bid_price1", &Instrument::bid_price1, kDefault, "买一价."},
    {"bid_price2", &Instrument::bid_price2, kDefault, "买二价."},
    {"bid_price3", &Instrument::bid_price3, kDefault, "买三价."},
    {"bid_price4", &Instrument::bid_price4, kDefault, "买四价."},
    {"bid_price5", &Instrument::bid_price5, kDefault, "买五价."},
    {"bid_volume1", &Instrument::bid_volume1, kDefault, "买一量."},
    {"bid_volume2", &Instrument::bid_volume2, kDefault, "买二量."},
    {"bid_volume3", &Instrument::bid_volume3, kDefault, "买三量."},
    {"bid_volume4", &Instrument::bid_volume4, kDefault, "买四量."},
    {"bid_volume5", &Instrument::bid_volume5, kDefault, "买五量."},
    {"highest", &Instrument::highest, kDefault, "当日最高价."},
    {"lowest", &Instrument::lowest, kDefault, "当日最低价."},
    {"open", &Instrument::open, kDefault, "当日开盘价."},
    {"close", &Instrument::close, kDefault, "当日收盘价."},
    {"average", &Instrument::average, kDefault, "当日均价."},
    {"volume", &Instrument::volume, kDefault, "成交量."},
    {"amount", &Instrument::amount, kDefault, "成交额."},
    {"open_interest", &Instrument::open_interest, kDefault, "持仓量."},
    {"settlement", &Instrument::settlement, kDefault, "结算价."},
    {"upper_limit", &Instrument::upper_limit, kDefault, "涨停价."},
    {"lower_limit", &Instrument::lower_limit, kDefault, "跌停价."},
    {"pre_open_interest", &Instrument::pre_open_interest, kDefault, "昨持仓量."},
    {"pre_settlement", &Instrument::pre_settlement, kDefault, "昨结算价."},
    {"pre_close", &Instrument::pre_close, kDefault, "昨收盘价."},
    {"price_tick", &Instrument::price_tick, kDefault, "合约价格变动单位."},
    {"price_decs", &Instrument::price_decs, kDefault, "合约价格小数位数."},
    {"volume_multiple", &Instrument::volume_multiple, kZero, "合约乘数."},
    {"max_limit_order_volume", &Instrument::max_limit_order_volume, kDefault, "最大限价单手数."},
    {"max_market_order_volume", &Instrument::max_market_order_volume, kDefault, "最大市价单手数."},
    {"strike_price", &Instrument::strike_price, kDefault, "行权价."},
    {"instrument_id", &Instrument::instrument_id, kDefault, "合约代码."},
    {"instrument_name", &Instrument::instrument_name, kDefault, "合约中文名."},
    {"expired", &Instrument::expired, kDefault, "合约是否已下市."},
    {"delivery_year", &Instrument::delivery_year, kDefault, "期货交割日年份，只对期货品种有效."},
    {"delivery_month", &Instrument::delivery_month, kDefault, "期货交割日月份，只对期货品种有效."},
    {"product_id", &Instrument::product_id, kDefault, "品种代码."},
    {"margin", &Instrument::margin, kDefault, "预估单手保证金."},
    {"commission", &Instrument::commission, kDefault, "预估单手手续费."},
    {"_key", &Instrument::symbol, kDefault, "行情对象在 DaRar2 内部的唯一索引", kWithout},
};

using Quote = RecordNode<Instrument>;

std::shared_ptr<const Instrument> Snapshot(const Quote& quote) { return RecordIn(quote, Slot::kSnapshot); }

double Seconds(std::int64_t epoch_nano) { return static_cast<double>(epoch_nano) / 1e9; }

// Each period as [start, end]; texts after the second are not shown, and a
// period stored with fewer shows what it has.
py::list Periods(const std::vector<TradingPeriod>& periods) {
  py::list list;
  for (const TradingPeriod& period : periods) {
    py::list shown;
    for (std::size_t i = 0; i < period.size() && i < 2; ++i) shown.append(py::cast(period[i]));
    list.append(shown);
  }
  return list;
}

// The symbol of the underlying linked from `record`, read from the slot
// `slot` of the underlying's node; "" without a link, node or record.
std::string UnderlyingSymbol(const std::shared_ptr<const Instrument>& record, Slot slot) {
  if (record == nullptr) return "";
  const auto underlying = RecordIn(record->underlying_symbol.node, slot);
  return underlying ? underlying->symbol : "";
}

}  // namespace

void RegisterQuote(py::module_& scope) {
  RecordClass<Instrument> cls(scope, "Quote");
  AddFields(cls, kQuoteFields);
  // The static facts below are read from `snapshot`, the underlying's symbol
  // from the underlying's own snapshot.
  cls.def_property_readonly(
      "underlying_symbol",
      [](const Quote& quote) { return UnderlyingSymbol(Snapshot(quote), Slot::kSnapshot); }, "主力合约.");
  cls.def_property_readonly(
      "expire_datetime",
      [](const Quote& quote) {
        const auto record = Snapshot(quote);
        return record ? Seconds(record->expire_datetime) : 0.0;
      },
      "最后交易时间.");
  cls.def_property_readonly("trading_time", [](const Quote& quote) {
    py::dict times;
    if (const auto record = Snapshot(quote)) {
      times["day"] = Periods(record->trading_time.day);
      times["night"] = Periods(record->trading_time.night);
    }
    return times;
  });
  cls.def_property_readonly("datetime", [](const Quote& quote) {
    const auto record = RecordIn(quote, Slot::kLatest);
    return EpochNanoToHumanTime(record ? record->datetime : 0);
  });
  cls.def_property_readonly("ins_class", [](const Quote& quote) -> std::string {
    const auto record = Snapshot(quote);
    return record ? g_ins_class.TextOf(record->ins_class) : "";
  });
  cls.def_property_readonly("last_exercise_datetime", [](const Quote& quote) {
    const auto record = Snapshot(quote);
    return record ? Seconds(record->last_exercise_datetime) : std::numeric_limits<double>::quiet_NaN();
  });
  cls.def_property_readonly("option_class", [](const Quote& quote) -> std::string {
    const auto record = Snapshot(quote);
    return record && record->option_class == OptionClass::PUT ? "PUT" : "CALL";
  });
  cls.def_property_readonly("exercise_type", [](const Quote& quote) -> std::string {
    const auto record = Snapshot(quote);
    return record && record->exercise_type == OptionExerciseType::E ? "E" : "A";
  });
  // Takes the link from the chosen snapshot but the underlying's symbol from
  // its current record, unlike the property.
  cls.def("_get_underlying_symbol", [](const Quote& quote, bool prev) {
    return UnderlyingSymbol(RecordIn(quote, SnapshotSlot(prev)), Slot::kLatest);
  });
  cls.def("_get_datetime", [](const Quote& quote, bool prev) {
    const auto record = RecordIn(quote, SnapshotSlot(prev));
    return EpochNanoToHumanTime(record ? record->datetime : 0);
  });
  AddRepr(cls, Slot::kLatest);
}

}  // namespace DaRar2
