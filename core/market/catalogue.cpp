/*
 * Builds the set of instruments the simulated market offers and answers lookups on it. The
 * constructor turns the product tables into futures for a span of months, a main-following and an
 * index entry for each product, options around the main contract, and stocks. Futures must come
 * before options, because an option looks up its underlying and keeps a pointer to that entry's
 * price model. Add puts the entries into one container, while contracts_ and options_ hold
 * pointers into it, so entries have to stay at their addresses. Months are handled as a single
 * running index, dates as day numbers and times as epoch nanoseconds, and a moment is first mapped
 * to its trading day before its month is taken.
 */
#include "core/market/catalogue.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <set>
#include <utility>

#include "core/market/fair_price.h"
#include "core/market/noise.h"
#include "core/market/product_table.h"
#include "core/trading_day.h"

namespace kplib::core {
namespace {

// Subtracted from local wall time at UTC+8 to get epoch time.
constexpr std::int64_t kUtcOffset = 8 * 3'600 * kNanoPerSecond;
constexpr std::int32_t kCzceMonths = 120;  // a three-digit CZCE code repeats after ten years
constexpr std::int32_t kCodeYears = 100;   // the other codes repeat after a century

// The option months: the one before the main contract of the catalogue's date
// (so the expired conditions have options to leave out) and three from the
// main contract on.
constexpr std::int32_t kOptionMonthsBeforeMain = 1;
// With main month M the option loop covers M-1, M, M+1 and M+2.
constexpr std::int32_t kOptionMonthsFromMain = 3;

// The option strikes centre on the underlying's fair price this long before
// expiry, so that they do not depend on the date of the catalogue.
constexpr std::int64_t kOptionListedBeforeExpiry = 120 * kNanoPerDay;

template <class T>
bool Contains(const std::vector<T>& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// A month index is year * 12 + month - 1, so adding 1 crosses the turn of the year: 24263 is
// December 2021 and 24264 is January 2022.
int YearOf(std::int32_t month_index) { return month_index / 12; }
int MonthOf(std::int32_t month_index) { return month_index % 12 + 1; }

// Gives the date itself when it is a weekday. Only weekends are skipped; public holidays are not
// looked at.
std::int64_t WeekdayOnOrAfter(std::int64_t date) {
  while (WeekdayOf(date) == 0 || WeekdayOf(date) == 6) ++date;
  return date;
}

// Takes a day number and a wall time at UTC+8: 15:00 becomes 07:00 UTC on the same date. The LL
// factors keep the arithmetic in 64 bits.
std::int64_t LocalTime(std::int64_t date, int hour, int minute) {
  return date * kNanoPerDay + (hour * 3'600LL + minute * 60LL) * kNanoPerSecond - kUtcOffset;
}

// Contracts expire on the 15th of the delivery month (the next weekday when
// that is a weekend) at 15:00.
std::int64_t ContractExpiry(std::int32_t month_index) {
  // 15 January 2022 is a Saturday, so the contract of that month expires on Monday the 17th.
  const std::int64_t date = WeekdayOnOrAfter(DaysFromCivil(YearOf(month_index), MonthOf(month_index), 15));
  return LocalTime(date, 15, 0);
}

// Options stop trading on the fifth weekday from the end of the month before delivery.
std::int64_t OptionLastDay(std::int32_t underlying_month) {
  // Starts from the last day of the month before delivery and walks back. For delivery in May 2022
  // that is Saturday 30 April; the weekdays 29, 28, 27, 26 and 25 are counted, and the 25th is
  // returned.
  const std::int32_t month = underlying_month - 1;
  std::int64_t date = DaysFromCivil(YearOf(month + 1), MonthOf(month + 1), 1) - 1;
  for (int weekdays = 0;; --date) {
    // The count goes up only when both weekend tests have passed, because && stops at the first
    // false operand.
    if (WeekdayOf(date) != 0 && WeekdayOf(date) != 6 && ++weekdays == 5) return date;
  }
}

// The start of the first trading day of the month kMonthsAhead before the
// contract's own.
std::int64_t ListingStart(std::int32_t month_index) {
  const std::int32_t month = month_index - Catalogue::kMonthsAhead;
  return TradingDayAt(WeekdayOnOrAfter(DaysFromCivil(YearOf(month), MonthOf(month), 1))).start;
}

// CZCE codes have one digit for the year and the others two: January 2022 is 201 there and 2201
// elsewhere. A code is therefore unique only within ten or a hundred years, which the constructor
// and Covers have to respect.
std::string ContractCode(const ProductSpec& product, std::int32_t month_index) {
  char digits[8];
  if (std::string(product.exchange_id) == "CZCE") {
    std::snprintf(digits, sizeof digits, "%d%02d", YearOf(month_index) % 10, MonthOf(month_index));
  } else {
    std::snprintf(digits, sizeof digits, "%02d%02d", YearOf(month_index) % 100, MonthOf(month_index));
  }
  return product.product_id + std::string(digits);
}

// Gives 20220425 without a separator and 2022-04-25 with a dash.
std::string DateText(std::int64_t date, const char* separator = "") {
  int y = 0, m = 0, d = 0;
  CivilFromDays(date, y, m, d);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%s%02d%s%02d", y, separator, m, separator, d);
  return text;
}

// Prints no decimals, so strikes have to be whole numbers, the half-step ones included. Two
// strikes that round to the same text would give the same symbol, which Add asserts against.
std::string StrikeText(double strike) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", strike);
  return text;
}

// Facts shared by the contracts, the main-following and index entries and the options of a
// product. Callers overwrite what differs, such as the exchange id or the option's price tick.
md::Instrument BaseFacts(const ProductSpec& product) {
  md::Instrument facts;
  facts.exchange_id = product.exchange_id;
  facts.trading_time = TradingTimeOf(product.hours);
  facts.price_tick = product.price_tick;
  facts.price_decs = product.price_decs;
  facts.volume_multiple = product.volume_multiple;
  facts.max_market_order_volume = product.max_market_order_volume;
  facts.max_limit_order_volume = product.max_limit_order_volume;
  facts.product_id = product.product_id;
  // Uses the table's base price, not a current one, so the margin stays fixed while prices move:
  // 4000 * 10 * 0.1 gives 4000 a lot.
  facts.margin = std::round(product.base_price * product.volume_multiple * product.margin_ratio);
  facts.commission = product.commission;
  return facts;
}

// The product seed comes from the product key, so all entries of a product share it. The symbol
// seed is left to the caller, since it tells the entries apart.
PriceModel BaseModel(const ProductSpec& product, const std::string& product_key) {
  PriceModel model;
  model.product_seed = SeedOf(product_key);
  model.base_price = product.base_price;
  model.volatility = product.volatility;
  model.limit_ratio = product.limit_ratio;
  model.wiggle = 0.001 * product.volatility;
  model.price_tick = product.price_tick;
  model.price_decs = product.price_decs;
  model.volume_multiple = product.volume_multiple;
  model.daily_volume = product.daily_volume;
  model.open_interest = product.open_interest;
  model.oi_per_volume = 0.04;
  model.main_lead = product.main_lead;
  return model;
}

}  // namespace

// The inverse of YearOf and MonthOf; January counts as 0 within its year.
std::int32_t MonthIndexOf(std::int64_t date) {
  int y = 0, m = 0, d = 0;
  CivilFromDays(date, y, m, d);
  return y * 12 + m - 1;
}

// First and last delivery month to build, both included. An until of 0 means that no end is set;
// an until before now is treated as now.
std::pair<std::int32_t, std::int32_t> Catalogue::MonthSpan(std::int64_t now, std::int64_t until) {
  // A replay ends at the close of its last day, which is where the next one opens.
  const std::int64_t last_time = until == 0 ? now : std::max(now, until - 1);
  return {MonthIndexOf(TradingDayOf(now).date) - kMonthsBefore,
          MonthIndexOf(TradingDayOf(last_time).date) + kMonthsAhead};
}

// Tells whether a catalogue can be built for this clock and end; the constructor relies on it. The
// whole span must lie within the known trading days, and it is kept to 1200 months at most so that
// two-digit year codes do not repeat.
bool Catalogue::Covers(std::int64_t now, std::int64_t until) {
  if (!InTradingDays(now) || (until != 0 && !InTradingDays(until))) return false;
  // Comes after the range test because MonthSpan looks up trading days.
  const auto [first, last] = MonthSpan(now, until);
  // Options of the first month stop trading in the month before it.
  return first - 1 > MonthIndexOf(kFirstTradingDate) && last < MonthIndexOf(kLastTradingDate) &&
         last - first < kCodeYears * 12;
}

std::int64_t Catalogue::EarliestClock() {
  // The + 2 is the smallest lead that Covers accepts: the first month is then two after the first
  // trading month, and the one before it is still strictly later than that month.
  const std::int32_t month = MonthIndexOf(kFirstTradingDate) + 2 + kMonthsBefore;
  return TradingDayAt(WeekdayOnOrAfter(DaysFromCivil(YearOf(month), MonthOf(month), 1))).start;
}

std::int64_t Catalogue::LatestClock() {
  // The last month built is then one before the month of the last trading date, as Covers demands.
  const std::int32_t month = MonthIndexOf(kLastTradingDate) - 1 - kMonthsAhead;
  std::int64_t date = DaysFromCivil(YearOf(month + 1), MonthOf(month + 1), 1) - 1;
  while (WeekdayOf(date) == 0 || WeekdayOf(date) == 6) --date;
  // The end of a trading day already belongs to the next one, hence the last nanosecond before it.
  return TradingDayAt(date).end - 1;
}

// Covers is checked by an assert alone, which vanishes in builds with NDEBUG, so callers have to
// test it beforehand.
Catalogue::Catalogue(std::int64_t now, std::int64_t until) {
  assert(Covers(now, until));
  const std::int32_t month_now = MonthIndexOf(TradingDayOf(now).date);
  const auto [first, last] = MonthSpan(now, until);

  for (const ProductSpec& product : FutureProducts()) {
    const std::string exchange = product.exchange_id;
    const std::string key = exchange + "." + product.product_id;
    // Keeps the last 120 months for CZCE, last - 119 to last. One month more would repeat a code,
    // and with it a symbol.
    const std::int32_t from = exchange == "CZCE" ? std::max(first, last - kCzceMonths + 1) : first;
    for (std::int32_t month = from; month <= last; ++month) {
      CatalogueEntry entry;
      entry.product_key = key;
      md::Instrument& f = entry.facts;
      f = BaseFacts(product);
      f.ins_class = md::ProductClass::FUTURE;
      f.instrument_id = ContractCode(product, month);
      f.symbol = exchange + "." + f.instrument_id;
      f.instrument_name = product.name + f.instrument_id.substr(std::string(product.product_id).size());
      f.trading_code = f.instrument_id;
      f.expire_datetime = ContractExpiry(month);
      f.delivery_year = YearOf(month);
      f.delivery_month = MonthOf(month);
      entry.model = BaseModel(product, key);
      entry.model.symbol_seed = SeedOf(f.symbol);
      entry.model.carry = product.carry;
      entry.model.delivery_time = f.expire_datetime;
      entry.model.delivery_month = month;
      // Those listed by the catalogue's own clock are listed all through.
      if (month - kMonthsAhead > month_now) entry.listed_from = ListingStart(month);
      // Months are appended in ascending order without gaps; MainContract depends on that to reach
      // a month by subtraction.
      contracts_[key].push_back(&Add(std::move(entry)));
    }

    CatalogueEntry cont;
    cont.product_key = key;
    cont.facts = BaseFacts(product);
    cont.facts.exchange_id = "KQ";
    cont.facts.ins_class = md::ProductClass::CONT;
    cont.facts.instrument_id = "m@" + key;
    cont.facts.symbol = "KQ." + cont.facts.instrument_id;
    cont.facts.instrument_name = product.name + std::string("主连");
    cont.model = BaseModel(product, key);
    cont.model.kind = PathKind::kFollowMain;
    cont.model.product_key = key;
    Add(std::move(cont));

    CatalogueEntry index;
    index.product_key = key;
    index.facts = BaseFacts(product);
    index.facts.exchange_id = "KQ";
    index.facts.ins_class = md::ProductClass::INDEX;
    index.facts.instrument_id = "i@" + key;
    index.facts.symbol = "KQ." + index.facts.instrument_id;
    index.facts.instrument_name = product.name + std::string("指数");
    index.model = BaseModel(product, key);
    index.model.symbol_seed = SeedOf(index.facts.symbol);
    index.model.own_moves = false;
    index.model.daily_volume = product.daily_volume * 1.6;
    index.model.open_interest = product.open_interest * 2.5;
    Add(std::move(index));
  }

  for (const OptionSpec& option : OptionProducts()) {
    const ProductSpec* product = nullptr;
    for (const ProductSpec& p : FutureProducts()) {
      // Matches on the product id without the exchange, so ids have to be unique across exchanges;
      // with two alike the later one would be taken.
      if (std::string(p.product_id) == option.product_id) product = &p;
    }
    assert(product != nullptr);
    const std::string key = std::string(product->exchange_id) + "." + product->product_id;
    // The same sum as in MainContract, taken at the catalogue's starting clock. A later until adds
    // futures but no further option months.
    const std::int32_t main_month = month_now + product->main_lead;
    for (std::int32_t month = main_month - kOptionMonthsBeforeMain; month < main_month + kOptionMonthsFromMain;
         ++month) {
      const std::string underlying_symbol = std::string(product->exchange_id) + "." + ContractCode(*product, month);
      const CatalogueEntry* underlying = Find(underlying_symbol);
      // The month may fall outside the futures built above; no options are made without an
      // underlying.
      if (underlying == nullptr) continue;
      const std::int64_t last_day = OptionLastDay(month);
      const std::int64_t expire = LocalTime(last_day, 15, 0);
      // Rounds the fair price to the nearest strike step: 3260 with a step of 50 is 65.2 steps, so
      // the centre is 3250.
      const double centre =
          std::round(FairPrice(underlying->model, KnotOf(expire - kOptionListedBeforeExpiry)) / option.strike_step) *
          option.strike_step;
      std::vector<std::pair<double, bool>> strikes;  // strike, adjusted
      // Two strikes on each side of 3250 with a step of 50 give 3150 to 3350, five in all. The
      // adjusted ones at 3225 and 3275 lie halfway between regular strikes, so their symbols do
      // not collide. With a call and a put each, that makes 14 options.
      for (std::int32_t k = -option.strikes_each_side; k <= option.strikes_each_side; ++k) {
        strikes.emplace_back(centre + k * option.strike_step, false);
      }
      strikes.emplace_back(centre - option.strike_step / 2, true);
      strikes.emplace_back(centre + option.strike_step / 2, true);
      for (const auto& [strike, adjusted] : strikes) {
        for (const md::OptionClass option_class : {md::OptionClass::CALL, md::OptionClass::PUT}) {
          const bool call = option_class == md::OptionClass::CALL;
          CatalogueEntry entry;
          entry.product_key = key;
          md::Instrument& f = entry.facts;
          f = BaseFacts(*product);
          f.ins_class = md::ProductClass::OPTION;
          f.instrument_id = underlying->facts.instrument_id + (call ? "C" : "P") + StrikeText(strike);
          f.symbol = std::string(product->exchange_id) + "." + f.instrument_id;
          const std::string month_digits =
              underlying->facts.instrument_id.substr(std::string(product->product_id).size());
          f.instrument_name = product->name + month_digits + (call ? "购" : "沽") + StrikeText(strike);
          // Adjusted contracts carry an "A" in their trading code.
          f.trading_code = f.instrument_id + (adjusted ? "A" : "");
          f.price_tick = option.price_tick;
          f.price_decs = option.price_decs;
          f.underlying_symbol.key = underlying_symbol;
          f.expire_datetime = expire;
          // Exercise stays open for half an hour after trading stops at 15:00.
          f.last_exercise_datetime = LocalTime(last_day, 15, 30);
          f.exercise_date = DateText(last_day);
          f.option_class = option_class;
          f.strike_price = strike;
          f.exercise_type = option.exercise_type;
          f.delivery_year = YearOf(month);
          f.delivery_month = MonthOf(month);
          // The suffix keeps options apart from their futures when Select filters by product id.
          f.product_id = std::string(product->product_id) + "_o";
          f.margin = underlying->facts.margin;
          f.commission = option.commission;
          // A bell curve over the distance from the centre strike: interest is 1 at the centre and
          // exp(-1), about 0.37, four steps away, so the daily volume falls from 3000 to about
          // 1100.
          const double distance = (strike - centre) / (4 * option.strike_step);
          const double interest = std::exp(-distance * distance);
          PriceModel& m = entry.model;
          m = BaseModel(*product, key);
          m.kind = PathKind::kOption;
          m.symbol_seed = SeedOf(f.symbol);
          // This is the underlying's fair price before rounding to a strike, not a price of the
          // option itself.
          m.base_price = FairPrice(underlying->model, KnotOf(expire - kOptionListedBeforeExpiry));
          m.limit_base_ratio = product->limit_ratio;
          m.wiggle = 0.004;
          m.price_tick = option.price_tick;
          m.price_decs = option.price_decs;
          m.daily_volume = 3000 * interest;
          m.open_interest = 6000 * interest;
          m.oi_per_volume = 0.1;
          m.delivery_month = month;
          // Points into the underlying's entry, which therefore has to live as long as this one.
          m.underlying = &underlying->model;
          m.strike_price = strike;
          m.option_class = option_class;
          m.expire_time = expire;
          options_[underlying_symbol].push_back(&Add(std::move(entry)));
        }
      }
    }
  }
  // Orders by text: within an underlying the calls come before the puts, and adjusted strikes fall
  // among the regular ones. Strikes of different length do not sort by value, as C10000 comes
  // before C9000. Only the pointers move, not the entries.
  for (auto& [underlying, list] : options_) {
    std::sort(list.begin(), list.end(),
              [](const CatalogueEntry* a, const CatalogueEntry* b) { return a->facts.symbol < b->facts.symbol; });
  }

  for (const StockSpec& stock : Stocks()) {
    CatalogueEntry entry;
    md::Instrument& f = entry.facts;
    f.exchange_id = stock.exchange_id;
    f.ins_class = md::ProductClass::STOCK;
    f.trading_time = TradingTimeOf(Hours::kStock);
    f.instrument_id = stock.code;
    f.symbol = f.exchange_id + "." + f.instrument_id;
    f.instrument_name = stock.name;
    f.trading_code = stock.code;
    f.price_tick = 0.01;
    f.price_decs = 2;
    f.volume_multiple = 1;
    f.max_market_order_volume = 1'000'000;
    f.max_limit_order_volume = 1'000'000;
    PriceModel& m = entry.model;
    m.product_seed = SeedOf(f.symbol);
    // A stock has no product above it, so both seeds come from its symbol, the second mixed from
    // the first.
    m.symbol_seed = Mix(m.product_seed);
    m.base_price = stock.base_price;
    m.volatility = stock.volatility;
    m.limit_ratio = stock.limit_ratio;
    m.settles_at_close = true;
    m.wiggle = 0.0004 * stock.volatility;
    m.price_tick = 0.01;
    m.price_decs = 2;
    m.lot = 100;
    m.daily_volume = stock.daily_volume;
    Add(std::move(entry));
  }
}

// Stores an entry under its symbol and returns the stored one, whose address callers keep. Symbols
// have to be new: emplace would leave an existing entry in place and drop this one.
CatalogueEntry& Catalogue::Add(CatalogueEntry entry) {
  // Copied out first, because the entry itself is moved from below.
  std::string symbol = entry.facts.symbol;
  // The size before insertion numbers the entries from 0 in the order they are added, so
  // reordering the constructor's sections changes the indexes.
  entry.model.index = static_cast<std::int32_t>(entries_.size());
  const auto [it, added] = entries_.emplace(std::move(symbol), std::move(entry));
  assert(added);
  return it->second;
}

const CatalogueEntry* Catalogue::Find(const std::string& symbol) const {
  const auto it = entries_.find(symbol);
  return it == entries_.end() ? nullptr : &it->second;
}

// An empty filter list lets everything through, and the filters that are set must all match.
// Naming symbols narrows the candidates but does not bypass the filters or the listing check;
// unknown symbols are left out silently.
std::vector<const CatalogueEntry*> Catalogue::Select(const md::SubscribeObjectInfo& request,
                                                     std::int64_t time) const {
  const auto matches = [&request, time](const CatalogueEntry& entry) {
    const md::Instrument& f = entry.facts;
    if (!request.ins_classes.empty() && !Contains(request.ins_classes, f.ins_class)) return false;
    if (!request.exchange_ids.empty() && !Contains(request.exchange_ids, f.exchange_id)) {
      const bool follows = f.ins_class == md::ProductClass::CONT || f.ins_class == md::ProductClass::INDEX;
      const std::string followed = entry.product_key.substr(0, entry.product_key.find('.'));
      if (!follows || !Contains(request.exchange_ids, followed)) return false;
    }
    if (!request.product_ids.empty() && !Contains(request.product_ids, f.product_id)) return false;
    if (!ListedAt(entry, time)) return false;
    if (request.expired == 1 && ExpiredAt(f, time)) return false;
    if (request.has_night == 0 && f.trading_time.night.empty()) return false;
    if (request.has_night == 1 && !f.trading_time.night.empty()) return false;
    return true;
  };
  std::vector<const CatalogueEntry*> selected;
  if (!request.symbols.empty()) {
    // The set drops symbols asked for twice and fixes the order of the result by symbol.
    const std::set<std::string> symbols(request.symbols.begin(), request.symbols.end());
    for (const std::string& symbol : symbols) {
      const CatalogueEntry* entry = Find(symbol);
      if (entry != nullptr && matches(*entry)) selected.push_back(entry);
    }
    return selected;
  }
  for (const auto& [symbol, entry] : entries_) {
    if (matches(entry)) selected.push_back(&entry);
  }
  return selected;
}

// Gives text only for a symbol that exists but is not listed yet at this time. An unknown or
// listed symbol gives an empty string, so empty does not mean that the symbol exists.
std::string Catalogue::UnlistedText(const std::string& symbol, std::int64_t time) const {
  const CatalogueEntry* entry = Find(symbol);
  if (entry == nullptr || ListedAt(*entry, time)) return {};
  return "合约代码 " + symbol + " 自交易日 " + DateText(TradingDayOf(entry->listed_from).date, "-") +
         " 起上市, 当前交易日 " + DateText(TradingDayOf(time).date, "-") + " 尚未上市.";
}

// An empty underlying asks for the options of all underlyings, and one without options gives an
// empty list. Listing and expiry are not checked here.
std::vector<const CatalogueEntry*> Catalogue::OptionsOf(const std::string& underlying_symbol) const {
  if (underlying_symbol.empty()) {
    std::vector<const CatalogueEntry*> all;
    for (const auto& [symbol, entry] : entries_) {
      if (entry.facts.ins_class == md::ProductClass::OPTION) all.push_back(&entry);
    }
    return all;
  }
  const auto it = options_.find(underlying_symbol);
  return it == options_.end() ? std::vector<const CatalogueEntry*>{} : it->second;
}

// The contract whose delivery month is the trading day's month plus the product's lead. Null for
// an unknown product or when that month was not built.
const CatalogueEntry* Catalogue::MainContract(const std::string& product_key, std::int64_t time) const {
  const auto it = contracts_.find(product_key);
  if (it == contracts_.end() || it->second.empty()) return nullptr;
  const std::vector<const CatalogueEntry*>& list = it->second;
  const TradingDay day = TradingDayOf(time);
  const std::int32_t wanted = MonthIndexOf(day.date) + list.front()->model.main_lead;
  // Works because the list holds consecutive months. If it starts at January 2021 (24252), a
  // trading day in December 2021 (24263) with a lead of 1 wants 24264, which is index 12, the
  // contract of January 2022.
  std::int32_t index = wanted - list.front()->model.delivery_month;
  // A month whose contract is not listed has no main: another month's in
  // its place would be one years ahead (CZCE's codes name ten years only).
  const auto listed = [&list](std::int32_t i) { return i >= 0 && i < static_cast<std::int32_t>(list.size()); };
  if (!listed(index)) return nullptr;
  // A main contract with no lead expires inside its own month: from the start
  // of its last trading day the next one is main, so a script trading the
  // main contract never meets one that stops before the day settles.
  if (ExpiredAt(list[static_cast<std::size_t>(index)]->facts, day.end - 1) && !listed(++index)) return nullptr;
  // The expiry check moves the index on by one month at most, and only to a month that is in the
  // list.
  return list[static_cast<std::size_t>(index)];
}

// For a main-following entry the answer depends on the time and is empty when no main contract
// exists then. Other entries return the key stored in their facts, which the constructor sets for
// options only.
std::string Catalogue::UnderlyingOf(const CatalogueEntry& entry, std::int64_t time) const {
  if (entry.model.kind == PathKind::kFollowMain) {
    const CatalogueEntry* main = MainContract(entry.model.product_key, time);
    return main == nullptr ? std::string() : main->facts.symbol;
  }
  return entry.facts.underlying_symbol.key;
}

}  // namespace kplib::core
