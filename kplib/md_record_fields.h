#pragma once

// The field table of the instrument (see record_fields.h): the properties of
// the Python Quote that the table can make, then the JSON members that only
// the JSON text shows. Columns: name, source, JSON position, property
// (missing-data value), docstring, reader.

#include <string>

#include "kplib/md_records.h"
#include "kplib/record_fields.h"

namespace kplib::md {

// The symbol of the underlying's snapshot; "" when the link has no node or the node no snapshot.
inline std::string UnderlyingSymbol(const Instrument& ins) {
  // The link's own key is not consulted, so the result stays empty until the underlying has a
  // snapshot, even when the link already names it. An apply in the store sets `latest` and
  // `previous` but not `snapshot`, so a newly applied underlying does not by itself change the
  // result.
  const auto& node = ins.underlying_symbol.node;
  if (node == nullptr) return "";
  const auto snapshot = node->snapshot;  // keeps the record alive while it is read
  // Returns a copy of the text, which outlives the snapshot held here.
  return snapshot == nullptr ? "" : snapshot->symbol;
}

namespace rows {
using enum Property;
using enum Reader;
using I = Instrument;
inline constexpr Field<I, ProductClass I::*, Seconds<I>, TimeText<I>, IfValid<I, OptionClass>,
                       IfValid<I, OptionExerciseType>>
    kInstrumentFields[] = {
    {"exchange_id", &I::exchange_id, 47, kDefault, "交易所代码."},
    {"symbol", &I::symbol, 0, kDefault, "合约代码."},
    {"last_price", &I::last_price, 22, kDefault, "最新价."},
    {"ask_price1", &I::ask_price1, 2, kDefault, "卖一价."},
    {"ask_price2", &I::ask_price2, 6, kDefault, "卖二价."},
    {"ask_price3", &I::ask_price3, 10, kDefault, "卖三价."},
    {"ask_price4", &I::ask_price4, 14, kDefault, "卖四价."},
    {"ask_price5", &I::ask_price5, 18, kDefault, "卖五价."},
    {"ask_volume1", &I::ask_volume1, 3, kDefault, "卖一量."},
    {"ask_volume2", &I::ask_volume2, 7, kDefault, "卖二量."},
    {"ask_volume3", &I::ask_volume3, 11, kDefault, "卖三量."},
    {"ask_volume4", &I::ask_volume4, 15, kDefault, "卖四量."},
    {"ask_volume5", &I::ask_volume5, 19, kDefault, "卖五量."},
    {"bid_price1", &I::bid_price1, 4, kDefault, "买一价."},
    {"bid_price2", &I::bid_price2, 8, kDefault, "买二价."},
    {"bid_price3", &I::bid_price3, 12, kDefault, "买三价."},
    {"bid_price4", &I::bid_price4, 16, kDefault, "买四价."},
    {"bid_price5", &I::bid_price5, 20, kDefault, "买五价."},
    {"bid_volume1", &I::bid_volume1, 5, kDefault, "买一量."},
    {"bid_volume2", &I::bid_volume2, 9, kDefault, "买二量."},
    {"bid_volume3", &I::bid_volume3, 13, kDefault, "买三量."},
    {"bid_volume4", &I::bid_volume4, 17, kDefault, "买四量."},
    {"bid_volume5", &I::bid_volume5, 21, kDefault, "买五量."},
    {"highest", &I::highest, 23, kDefault, "当日最高价."},
    {"lowest", &I::lowest, 24, kDefault, "当日最低价."},
    {"open", &I::open, 25, kDefault, "当日开盘价."},
    {"close", &I::close, 26, kDefault, "当日收盘价."},
    {"average", &I::average, 27, kDefault, "当日均价."},
    {"volume", &I::volume, 28, kDefault, "成交量."},
    {"amount", &I::amount, 29, kDefault, "成交额."},
    {"open_interest", &I::open_interest, 30, kDefault, "持仓量."},
    {"settlement", &I::settlement, 31, kDefault, "结算价."},
    {"upper_limit", &I::upper_limit, 32, kDefault, "涨停价."},
    {"lower_limit", &I::lower_limit, 33, kDefault, "跌停价."},
    {"pre_open_interest", &I::pre_open_interest, 34, kDefault, "昨持仓量."},
    {"pre_settlement", &I::pre_settlement, 35, kDefault, "昨结算价."},
    {"pre_close", &I::pre_close, 36, kDefault, "昨收盘价."},
    {"price_tick", &I::price_tick, 37, kDefault, "合约价格变动单位."},
    {"price_decs", &I::price_decs, 38, kDefault, "合约价格小数位数."},
    {"volume_multiple", &I::volume_multiple, 39, kZero, "合约乘数."},
    {"max_limit_order_volume", &I::max_limit_order_volume, 40, kDefault, "最大限价单手数."},
    {"max_market_order_volume", &I::max_market_order_volume, 41, kDefault, "最大市价单手数."},
    {"strike_price", &I::strike_price, 43, kDefault, "行权价."},
    {"instrument_id", &I::instrument_id, 45, kDefault, "合约代码."},
    {"instrument_name", &I::instrument_name, 46, kDefault, "合约中文名."},
    {"expired", &I::expired, 48, kDefault, "合约是否已下市."},
    {"delivery_year", &I::delivery_year, 50, kDefault, "期货交割日年份，只对期货品种有效."},
    {"delivery_month", &I::delivery_month, 51, kDefault, "期货交割日月份，只对期货品种有效."},
    {"product_id", &I::product_id, 55, kDefault, "品种代码."},
    {"margin", &I::margin, 56, kDefault, "预估单手保证金."},
    {"commission", &I::commission, 57, kDefault, "预估单手手续费."},
    {"_key", Alias<I, std::string>{&I::symbol}, 0, kDefault, "行情对象在 DaRar2 内部的唯一索引", kWithout},
    {"datetime", TimeText<I>{&I::datetime}, 1, kNoProperty},
    {"underlying_symbol", &UnderlyingSymbol, 42, kNoProperty},
    {"ins_class", &I::ins_class, 44, kNoProperty},
    {"expire_datetime", Seconds<I>{&I::expire_datetime}, 49, kNoProperty},
    {"last_exercise_datetime", Seconds<I>{&I::last_exercise_datetime}, 52, kNoProperty},
    {"option_class", IfValid{&I::option_class}, 53, kNoProperty},
    {"exercise_type", IfValid{&I::exercise_type}, 54, kNoProperty},
};
}  // namespace rows
using rows::kInstrumentFields;

}  // namespace kplib::md
