/*
 * Holds the built-in futures, option and stock specifications as constant tables and hands them
 * out as read-only spans, and turns an hours category into concrete trading periods. The tables
 * have static storage, so a span stays valid for the whole run and its length follows the number
 * of rows. Rows are filled by position: swapping two numeric columns of the same type still
 * compiles but changes the meaning of both. A futures row carries only an Hours value, which
 * TradingTimeOf expands into day and night periods.
 */
#include "core/market/product_table.h"

#include <vector>

namespace kplib::core {
namespace {

using md::OptionExerciseType;

// clang-format off
constexpr ProductSpec kFutures[] = {
  // exch   prod  name        tick   decs mult   base     limit margin comm  vol   carry   volume   oi       lead mkt  lmt  hours
  {"SHFE",  "cu", "沪铜",      10,    0,   5,     68000,   0.08, 0.10,  17,   1.0,  -0.001, 150000,  200000,  1,   500, 500, Hours::kMetal},
  {"SHFE",  "au", "沪金",      0.02,  2,   1000,  450,     0.07, 0.08,  10,   0.7,  0.002,  200000,  180000,  2,   500, 500, Hours::kPrecious},
  {"SHFE",  "ag", "沪银",      1,     0,   15,    5500,    0.09, 0.10,  4,    1.3,  0.002,  600000,  500000,  2,   500, 500, Hours::kPrecious},
  {"SHFE",  "rb", "螺纹钢",    1,     0,   10,    3800,    0.07, 0.09,  4,    1.1,  -0.003, 1500000, 2000000, 2,   500, 500, Hours::kEvening},
  {"SHFE",  "al", "沪铝",      5,     0,   5,     19000,   0.07, 0.09,  3,    0.9,  0.0,    150000,  300000,  1,   500, 500, Hours::kMetal},
  {"SHFE",  "zn", "沪锌",      5,     0,   5,     22000,   0.08, 0.10,  3,    1.0,  -0.001, 120000,  150000,  1,   500, 500, Hours::kMetal},
  {"INE",   "sc", "原油",      0.1,   1,   1000,  550,     0.10, 0.12,  20,   1.5,  -0.004, 150000,  40000,   1,   500, 500, Hours::kPrecious},
  {"DCE",   "m",  "豆粕",      1,     0,   10,    3200,    0.06, 0.08,  1.5,  0.9,  -0.002, 1000000, 2500000, 3,   1000, 1000, Hours::kEvening},
  {"DCE",   "i",  "铁矿石",    0.5,   1,   100,   800,     0.10, 0.13,  8,    1.5,  -0.006, 400000,  800000,  3,   1000, 1000, Hours::kEvening},
  {"DCE",   "c",  "玉米",      1,     0,   10,    2600,    0.05, 0.07,  1.2,  0.5,  0.002,  500000,  1200000, 3,   1000, 1000, Hours::kEvening},
  {"CZCE",  "SR", "白糖",      1,     0,   10,    5800,    0.05, 0.07,  3,    0.7,  0.001,  300000,  600000,  3,   1000, 1000, Hours::kEvening},
  {"CZCE",  "CF", "棉花",      5,     0,   5,     15000,   0.06, 0.07,  4.3,  0.9,  0.001,  300000,  700000,  3,   1000, 1000, Hours::kEvening},
  {"CZCE",  "MA", "甲醇",      1,     0,   10,    2600,    0.07, 0.08,  2,    1.2,  -0.002, 1000000, 1000000, 3,   1000, 1000, Hours::kEvening},
  {"CFFEX", "IF", "沪深300股指", 0.2,   1,   300,   4200,    0.10, 0.12,  30,   1.0,  -0.001, 80000,   150000,  0,   5,   20,  Hours::kIndexFuture},
  {"CFFEX", "T",  "十年期国债", 0.005, 3,   10000, 100,     0.02, 0.02,  3,    0.12, 0.0005, 60000,   150000,  2,   30,  50,  Hours::kBondFuture},
};

// The underlying is a product code of kFutures, written without its exchange. With a step of 1000
// and 8 strikes each side, the outermost strikes lie 8000 from the middle one.
constexpr OptionSpec kOptions[] = {
  // underlying tick decs strike step  each side  exercise               commission
  {"cu",       1,   0,   1000,        8,         OptionExerciseType::E, 5},
};

constexpr StockSpec kStocks[] = {
  {"SSE",  "600000", "浦发银行", 8.5,  0.10, 0.8, 40000000},
  {"SSE",  "600519", "贵州茅台", 1700, 0.10, 0.9, 3000000},
  {"SSE",  "601318", "中国平安", 45,   0.10, 0.9, 40000000},
  {"SZSE", "000001", "平安银行", 11,   0.10, 0.9, 80000000},
  {"SZSE", "000858", "五粮液",   150,  0.10, 1.0, 15000000},
  {"SZSE", "300750", "宁德时代", 200,  0.20, 1.4, 20000000},
};
// clang-format on

md::TradingPeriod Period(const char* start, const char* end) { return {start, end}; }

}  // namespace

std::span<const ProductSpec> FutureProducts() { return kFutures; }

std::span<const OptionSpec> OptionProducts() { return kOptions; }

std::span<const StockSpec> Stocks() { return kStocks; }

// Builds a fresh value on each call. The switch has no default, so an Hours value without a case
// yields empty day and night lists.
md::TradingTime TradingTimeOf(Hours hours) {
  const std::vector<md::TradingPeriod> commodity_day = {Period("09:00:00", "10:15:00"),
                                                        Period("10:30:00", "11:30:00"),
                                                        Period("13:30:00", "15:00:00")};
  md::TradingTime time;
  switch (hours) {
    case Hours::kMetal:
      time.day = commodity_day;
      // Hours run past 24 so that the end stays later than the start: 25:00:00 is 01:00 the next
      // morning, and 26:30:00 below is 02:30.
      time.night = {Period("21:00:00", "25:00:00")};
      break;
    case Hours::kPrecious:
      time.day = commodity_day;
      time.night = {Period("21:00:00", "26:30:00")};
      break;
    case Hours::kEvening:
      time.day = commodity_day;
      time.night = {Period("21:00:00", "23:00:00")};
      break;
    // Both categories share one schedule of four hours, and night stays empty because neither has
    // an evening session.
    case Hours::kIndexFuture:
    case Hours::kStock:
      time.day = {Period("09:30:00", "11:30:00"), Period("13:00:00", "15:00:00")};
      break;
    case Hours::kBondFuture:
      // Closes 15 minutes later than the index futures, which makes 255 minutes a day instead of
      // 240.
      time.day = {Period("09:30:00", "11:30:00"), Period("13:00:00", "15:15:00")};
      break;
  }
  return time;
}

}  // namespace kplib::core
