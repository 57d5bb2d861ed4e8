/*
 * Checks which instruments a catalogue holds for a clock and a replay end, and what it answers
 * about them at a given time. The fixture tests share the facts of one catalogue dated 2021-12-15,
 * while the range tests build their own to move the span of months. Times pass through Local into
 * Find, Select, MainContract, UnderlyingOf or UnlistedText, and the answers are compared as
 * symbols or expiry times. A catalogue never changes, so one object can be asked about times in
 * any order, before or after its own clock.
 */
#include "core/market/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/trading_day.h"

namespace kplib::core {
namespace {

using md::ProductClass;

// The default 10:00 lies before the 18:00 turn of the trading day, so on a weekday it falls in the
// trading day of the same date. Local("2021-12-14", "18:00:00") already belongs to that of
// 2021-12-15.
std::int64_t Local(const char* date, const char* time = "10:00:00") { return StringToEpochNano(date, time, 8, 0); }

// Keeps the order of the entries, so the sorting and equality checks below see the order Select
// gave.
std::vector<std::string> Symbols(const std::vector<const CatalogueEntry*>& entries) {
  std::vector<std::string> symbols;
  for (const CatalogueEntry* e : entries) symbols.push_back(e->facts.symbol);
  return symbols;
}

// A linear search, so a list that has lost its order still gives a right answer and only the
// sorting check fails.
bool Has(const std::vector<std::string>& list, const std::string& symbol) {
  return std::find(list.begin(), list.end(), symbol) != list.end();
}

// gtest builds a new fixture, and so a new catalogue, for each test.
class CatalogueTest : public ::testing::Test {
 protected:
  // Without a replay end the months run 24 either way from 2021-12: 2019-12 to 2023-12. At 10:00
  // on this date SHFE.cu2112 and CFFEX.IF2112 are in their last trading day but have not expired,
  // which the expiry and main contract cases rely on.
  Catalogue catalogue_{Local("2021-12-15")};
};

TEST_F(CatalogueTest, HoldsTheContractsAroundItsDate) {
  // INE.sc1912 and CZCE.MA312 lie in the first and the last month of the span. The three digits of
  // a CZCE code are one for the year and two for the month, so SR205 is May 2022.
  for (const char* symbol : {"SHFE.cu2201", "SHFE.au2112", "SHFE.au2012", "DCE.m2205", "CZCE.SR205", "CZCE.MA312",
                             "SHFE.rb2312", "INE.sc1912", "DCE.i2303", "DCE.c2302", "CZCE.CF305", "CFFEX.IF2301",
                             "CFFEX.T2303", "SHFE.ag2306", "SHFE.al2301", "SHFE.zn2301", "SSE.600519", "SZSE.000001"}) {
    const CatalogueEntry* e = catalogue_.Find(symbol);
    // Ends the test on a missing symbol, as the next line dereferences the entry.
    ASSERT_NE(nullptr, e) << symbol;
    const md::Instrument& f = e->facts;
    EXPECT_EQ(symbol, f.exchange_id + "." + f.instrument_id);
    EXPECT_GT(f.price_tick, 0) << symbol;
    EXPECT_GT(f.volume_multiple, 0) << symbol;
    EXPECT_FALSE(f.instrument_name.empty()) << symbol;
    EXPECT_FALSE(f.trading_time.day.empty()) << symbol;
    // Holds even for SHFE.au2012, a year past its delivery month: the stored flag stays false, and
    // expiry is worked out from a time by ExpiredAt.
    EXPECT_FALSE(f.expired) << symbol;
    EXPECT_TRUE(f.quote_text.empty()) << symbol;
    // Stocks are in the list too and have no expiry, so these checks are for futures alone.
    if (f.ins_class == ProductClass::FUTURE) {
      EXPECT_GT(f.margin, 0) << symbol;
      EXPECT_GT(f.commission, 0) << symbol;
      EXPECT_GT(f.expire_datetime, 0) << symbol;
    }
  }
  // Two years either side of the month of its date.
  EXPECT_EQ(nullptr, catalogue_.Find("SHFE.cu1911"));
  // The last month is 2021-12 plus 24, which is 2023-12; January 2024 is one too far.
  EXPECT_EQ(nullptr, catalogue_.Find("SHFE.cu2401"));
  const md::Instrument& cu = catalogue_.Find("SHFE.cu2201")->facts;
  EXPECT_EQ(2022, cu.delivery_year);
  EXPECT_EQ(1, cu.delivery_month);
  EXPECT_EQ("cu", cu.product_id);
  EXPECT_EQ(10, cu.price_tick);
  EXPECT_EQ(5, cu.volume_multiple);
  EXPECT_EQ(0.02, catalogue_.Find("SHFE.au2112")->facts.price_tick);
}

TEST_F(CatalogueTest, ContinuousFollowsTheMainContractAndIndexCarriesTheProduct) {
  const CatalogueEntry* cont = catalogue_.Find("KQ.m@SHFE.cu");
  const CatalogueEntry* index = catalogue_.Find("KQ.i@SHFE.cu");
  ASSERT_NE(nullptr, cont);
  ASSERT_NE(nullptr, index);
  EXPECT_EQ(ProductClass::CONT, cont->facts.ins_class);
  EXPECT_EQ(ProductClass::INDEX, index->facts.ins_class);
  for (const CatalogueEntry* e : {cont, index}) {
    const std::string& id = e->facts.instrument_id;
    EXPECT_EQ("cu", id.substr(id.find('.') + 1));
    EXPECT_FALSE(e->facts.trading_time.night.empty());
  }
  // The main contract rolls with the month.
  EXPECT_EQ("SHFE.cu2201", catalogue_.UnderlyingOf(*cont, Local("2021-12-10")));
  // Copper leads by one month: a trading day in December 2021 gives 2201, one in January 2022
  // gives 2202.
  EXPECT_EQ("SHFE.cu2202", catalogue_.UnderlyingOf(*cont, Local("2022-01-10")));
  EXPECT_EQ("", catalogue_.UnderlyingOf(*index, Local("2021-12-15")));
  // Outside the contract range no contract of the month is listed: no main.
  EXPECT_EQ("", catalogue_.UnderlyingOf(*cont, Local("2015-06-10")));
  EXPECT_EQ(nullptr, catalogue_.MainContract("SHFE.cu", Local("2035-06-10")));
  // The lower edge of the range: November 2019 plus one is 1912, the first contract held, while
  // October would need 1911, which is not there.
  EXPECT_EQ("SHFE.cu1912", catalogue_.UnderlyingOf(*cont, Local("2019-11-10")));
  EXPECT_EQ("", catalogue_.UnderlyingOf(*cont, Local("2019-10-10")));
  // Soybean meal leads by three months, so January gives April.
  EXPECT_EQ("DCE.m2204", catalogue_.UnderlyingOf(*catalogue_.Find("KQ.m@DCE.m"), Local("2022-01-10")));
}

TEST_F(CatalogueTest, AMainContractHandsOverAtTheStartOfItsLastTradingDay) {
  // IF2112 expires at 15:00 of Wednesday 2021-12-15, whose trading day opens
  // at 18:00 the evening before; IF2103 at 15:00 of Monday 2021-03-15, whose
  // trading day opens on Friday evening. A product with a lead never hands
  // over inside a month.
  struct Case {
    const char* product;
    const char* date;
    const char* time;
    const char* main;
  };
  // IF has no lead, so its main is the contract of the month until that contract's last trading
  // day. At 18:00 on 2021-12-14 the trading day of 12-15 opens; IF2112 expires at 15:00 within it,
  // so the main is already IF2201. Saturday 2021-03-13 belongs to Monday's trading day and so
  // gives IF2104. Copper is at cu2104 all through March, and the expiry of cu2103 does not move
  // it.
  const Case cases[] = {
      {"CFFEX.IF", "2021-12-14", "14:59:59", "CFFEX.IF2112"},
      {"CFFEX.IF", "2021-12-14", "17:59:59", "CFFEX.IF2112"},
      {"CFFEX.IF", "2021-12-14", "18:00:00", "CFFEX.IF2201"},
      {"CFFEX.IF", "2021-12-15", "09:30:00", "CFFEX.IF2201"},
      {"CFFEX.IF", "2021-12-15", "15:00:00", "CFFEX.IF2201"},
      {"CFFEX.IF", "2021-03-12", "17:59:59", "CFFEX.IF2103"},
      {"CFFEX.IF", "2021-03-12", "18:00:00", "CFFEX.IF2104"},
      {"CFFEX.IF", "2021-03-13", "10:00:00", "CFFEX.IF2104"},
      {"SHFE.cu", "2021-03-12", "18:00:00", "SHFE.cu2104"},
      {"SHFE.cu", "2021-03-15", "14:59:59", "SHFE.cu2104"},
      {"DCE.m", "2021-03-15", "14:59:59", "DCE.m2106"},
  };
  for (const Case& c : cases) {
    const std::int64_t time = Local(c.date, c.time);
    const CatalogueEntry* main = catalogue_.MainContract(c.product, time);
    ASSERT_NE(nullptr, main) << c.product << " " << c.date << " " << c.time;
    EXPECT_EQ(c.main, main->facts.symbol) << c.product << " " << c.date << " " << c.time;
    // The continuous instrument must link the same contract at the same instant, or its data and
    // its main would part.
    EXPECT_EQ(c.main, catalogue_.UnderlyingOf(*catalogue_.Find("KQ.m@" + std::string(c.product)), time));
    // The rule behind the hand-over: a main can be traded until its trading day is over, so it
    // never expires while it is the main.
    EXPECT_GE(main->facts.expire_datetime, TradingDayOf(time).end) << c.product << " " << c.date << " " << c.time;
  }
}

TEST_F(CatalogueTest, SelectsByEveryCondition) {
  struct Case {
    const char* name;
    md::SubscribeObjectInfo request;
    // Symbols that must be in the answer; others may be there as well.
    std::vector<std::string> in;
    // Symbols that must not be in the answer.
    std::vector<std::string> out;
  };
  // Taken from the catalogue so that no strike has to be written here. The options on cu2112 ended
  // in November, so this one has expired by now; at() throws if there are none.
  const std::string expired_option = catalogue_.OptionsOf("SHFE.cu2112").at(0)->facts.symbol;
  const std::int64_t now = Local("2021-12-15");
  // The size must match the highest index used below, as operator[] does not check it.
  std::vector<Case> cases(9);
  cases[0].name = "symbols, unknown ones skipped";
  // Given out of order on purpose: DCE.m2205 must still come first in the answer.
  cases[0].request.symbols = {"SHFE.cu2201", "SHFE.nope", "DCE.m2205"};
  cases[0].in = {"DCE.m2205", "SHFE.cu2201"};
  cases[1].name = "classes";
  cases[1].request.ins_classes = {ProductClass::CONT, ProductClass::INDEX};
  cases[1].in = {"KQ.m@SHFE.cu", "KQ.i@CZCE.SR"};
  cases[1].out = {"SHFE.cu2201", "SSE.600519"};
  cases[2].name = "exchange; continuous and index answer to the exchange they follow";
  cases[2].request.exchange_ids = {"DCE"};
  cases[2].in = {"DCE.m2205", "KQ.m@DCE.m", "KQ.i@DCE.i"};
  cases[2].out = {"SHFE.cu2201", "KQ.m@SHFE.cu"};
  cases[3].name = "product";
  cases[3].request.product_ids = {"au"};
  cases[3].in = {"SHFE.au2012", "KQ.m@SHFE.au"};
  cases[3].out = {"SHFE.ag2012", "SHFE.cu2201C67000"};
  cases[4].name = "not expired at the time";
  // The value reads backwards: 1 asks for what has not expired. SHFE.cu2112 still passes, as it
  // has five hours left at 10:00.
  cases[4].request.expired = 1;
  cases[4].in = {"SHFE.cu2112", "SHFE.cu2201C67000", "KQ.m@SHFE.cu", "KQ.i@SHFE.cu", "SSE.600519"};
  cases[4].out = {"SHFE.cu2001", "SHFE.cu2111", "DCE.m2111", expired_option};
  cases[5].name = "any expiry";
  // 2 is no condition at all, so the expired entries that the case above leaves out come back.
  cases[5].request.expired = 2;
  cases[5].in = {"SHFE.cu2001", expired_option};
  cases[6].name = "with night";
  // This value reads backwards too: 0 asks for instruments with a night session, 1 for those
  // without.
  cases[6].request.has_night = 0;
  cases[6].in = {"SHFE.cu2201", "DCE.m2205"};
  cases[6].out = {"CFFEX.IF2201", "CFFEX.T2203", "SSE.600519"};
  cases[7].name = "without night";
  cases[7].request.has_night = 1;
  cases[7].in = {"CFFEX.IF2201", "SZSE.300750"};
  cases[7].out = {"SHFE.cu2201"};
  cases[8].name = "all conditions together";
  cases[8].request.ins_classes = {ProductClass::FUTURE};
  cases[8].request.exchange_ids = {"SHFE"};
  cases[8].request.product_ids = {"cu"};
  cases[8].request.expired = 1;
  cases[8].in = {"SHFE.cu2201"};
  // Each of these fails at least one condition: cu2001 has expired, the continuous instrument has
  // another class and au2012 another product.
  cases[8].out = {"SHFE.cu2001", "KQ.m@SHFE.cu", "SHFE.au2012"};
  for (const Case& c : cases) {
    const std::vector<std::string> got = Symbols(catalogue_.Select(c.request, now));
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << c.name;
    for (const std::string& s : c.in) EXPECT_TRUE(Has(got, s)) << c.name << ": " << s;
    for (const std::string& s : c.out) EXPECT_FALSE(Has(got, s)) << c.name << ": " << s;
  }
  // Exact equality shows what the in and out lists cannot: the unknown symbol adds nothing, not
  // even a null, and nothing else slips in.
  EXPECT_EQ(cases[0].in, Symbols(catalogue_.Select(cases[0].request, now)));
}

TEST_F(CatalogueTest, AContractExpiresAtItsExpiryTime) {
  const CatalogueEntry& december = *catalogue_.Find("SHFE.cu2112");
  EXPECT_EQ(Local("2021-12-15", "15:00:00"), december.facts.expire_datetime);
  md::SubscribeObjectInfo request;
  request.symbols = {"SHFE.cu2112", "SHFE.cu2201"};
  request.expired = 1;
  struct Case {
    const char* time;
    bool expired;
  };
  // The expiry instant itself counts as expired, one second before it does not. Select must agree
  // with ExpiredAt at each time, though the catalogue was built while the contract was live.
  for (const Case& c : {Case{"14:59:59", false}, Case{"15:00:00", true}, Case{"21:00:00", true}}) {
    const std::int64_t time = Local("2021-12-15", c.time);
    EXPECT_EQ(c.expired, ExpiredAt(december.facts, time)) << c.time;
    const std::vector<std::string> live = Symbols(catalogue_.Select(request, time));
    EXPECT_EQ(!c.expired, Has(live, "SHFE.cu2112")) << c.time;
    EXPECT_TRUE(Has(live, "SHFE.cu2201")) << c.time;
  }
  // What has no expiry never expires.
  for (const char* symbol : {"KQ.m@SHFE.cu", "KQ.i@SHFE.cu", "SSE.600519"}) {
    EXPECT_FALSE(ExpiredAt(catalogue_.Find(symbol)->facts, Local("2099-01-01"))) << symbol;
  }
}

TEST_F(CatalogueTest, OptionsOnCopper) {
  const std::vector<const CatalogueEntry*> options = catalogue_.OptionsOf("SHFE.cu2201");
  ASSERT_GE(options.size(), 10u);
  std::set<double> strikes;
  std::set<md::OptionClass> classes;
  int adjusted = 0;
  for (const CatalogueEntry* o : options) {
    const md::Instrument& f = o->facts;
    EXPECT_EQ(ProductClass::OPTION, f.ins_class);
    EXPECT_EQ("SHFE.cu2201", f.underlying_symbol.key);
    // The link carries the key alone and points to no record.
    EXPECT_FALSE(f.underlying_symbol.node);
    EXPECT_EQ("20211227", f.exercise_date);  // the fifth weekday from the end of December 2021
    EXPECT_EQ(f.expire_datetime, Local("2021-12-27", "15:00:00"));
    EXPECT_GT(f.strike_price, 0);
    // The trading code starts with the instrument id. The id has no capital A, so an A found below
    // comes from what follows it and marks an adjusted option.
    EXPECT_EQ(0, f.trading_code.find(f.instrument_id));
    strikes.insert(f.strike_price);
    classes.insert(f.option_class);
    if (f.trading_code.find('A') != std::string::npos) ++adjusted;
  }
  EXPECT_GE(strikes.size(), 5u);
  EXPECT_EQ(2u, classes.size());
  EXPECT_GT(adjusted, 0);
  // Both kinds must occur, so neither none nor all of the options may be adjusted.
  EXPECT_LT(adjusted, static_cast<int>(options.size()));

  std::set<std::string> months;
  // The first six characters are year and month: "20211227" counts as "202112".
  for (const CatalogueEntry* o : catalogue_.OptionsOf("")) months.insert(o->facts.exercise_date.substr(0, 6));
  EXPECT_GE(months.size(), 4u);
  EXPECT_TRUE(catalogue_.OptionsOf("SHFE.nope").empty());
  EXPECT_TRUE(catalogue_.OptionsOf("DCE.m2205").empty());
  // December's options stopped trading in November.
  for (const CatalogueEntry* o : catalogue_.OptionsOf("SHFE.cu2112")) EXPECT_TRUE(ExpiredAt(o->facts, Local("2021-12-15")));
}

TEST(CatalogueRangeTest, ContractsSpanTwoYearsEitherSideOfAnyDate) {
  struct Case {
    const char* date;
    const char* until;
    const char* first;
    const char* last;
  };
  // Both ends are 24 months off: 2031-03 gives 2903 to 3303. With a replay end the last month
  // counts from that end, so 2024-06 gives 2606. For 1850 the codes 4801 and 5201 stand for 1848
  // and 1852.
  const Case cases[] = {
      {"2031-03-02", nullptr, "SHFE.cu2903", "SHFE.cu3303"},
      {"2016-07-01", nullptr, "SHFE.cu1407", "SHFE.cu1807"},
      {"2021-01-04", "2024-06-03", "SHFE.cu1901", "SHFE.cu2606"},  // a replay reaches past its end
      {"1850-01-02", nullptr, "SHFE.cu4801", "SHFE.cu5201"},       // a clock before 1970 has no end of its own
  };
  for (const Case& c : cases) {
    const Catalogue catalogue(Local(c.date), c.until ? Local(c.until) : 0);
    const auto& contracts = catalogue.entries();
    // The map runs in symbol order, which for four-digit codes is month order while the span stays
    // within one century, so front and back are the first and the last month.
    std::vector<std::string> copper;
    for (const auto& [symbol, entry] : contracts) {
      if (entry.product_key == "SHFE.cu" && entry.facts.ins_class == ProductClass::FUTURE) copper.push_back(symbol);
    }
    ASSERT_FALSE(copper.empty()) << c.date;
    if (c.until == nullptr) {
      // 24 months before, the month itself and 24 after make 49.
      EXPECT_EQ(49u, copper.size()) << c.date;  // every month once
    }
    EXPECT_EQ(c.first, copper.front()) << c.date;
    EXPECT_EQ(c.last, copper.back()) << c.date;
    EXPECT_NE(nullptr, catalogue.MainContract("SHFE.cu", Local(c.date))) << c.date;
  }
  // A CZCE code carries one year digit: it names the delivery inside the span.
  const Catalogue later(Local("2031-03-02"));
  // The span is 2029-03 to 2033-03. The digit 1 can only be 2031 and 9 only 2029; SR901 would be
  // January 2029 or 2039, both outside.
  EXPECT_EQ(2031, later.Find("CZCE.SR103")->facts.delivery_year);
  EXPECT_EQ(2029, later.Find("CZCE.SR905")->facts.delivery_year);
  EXPECT_EQ(2032, later.Find("CZCE.SR205")->facts.delivery_year);
  EXPECT_EQ(nullptr, later.Find("CZCE.SR901"));
}

TEST(CatalogueRangeTest, AContractIsListedFromTheMonthTwoYearsBeforeItsOwn) {
  // A replay's catalogue holds months past its clock's reach; each is listed
  // from the trading day of 2019-05-01 (opening at 18:00 the day before) for
  // a 2021-05 contract, whatever the range's end.
  const Catalogue catalogue(Local("2016-01-04"), Local("2026-06-30", "18:00:00"));
  const CatalogueEntry& ahead = *catalogue.Find("SHFE.cu2105");
  const struct {
    std::int64_t time;
    bool listed;
  } cases[] = {
      {Local("2016-01-04"), false},
      {Local("2019-04-30", "17:59:59"), false},
      {Local("2019-04-30", "18:00:00"), true},
      {Local("2021-05-17"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.listed, ListedAt(ahead, c.time)) << c.time;
    EXPECT_EQ(c.listed, catalogue.UnlistedText("SHFE.cu2105", c.time).empty()) << c.time;
    md::SubscribeObjectInfo request;
    request.product_ids = {"cu"};
    EXPECT_EQ(c.listed, Has(Symbols(catalogue.Select(request, c.time)), "SHFE.cu2105")) << c.time;
    // Now both conditions are set: naming the contract outright must not bring it out before it is
    // listed.
    request.symbols = {"SHFE.cu2105"};
    EXPECT_EQ(c.listed, !catalogue.Select(request, c.time).empty()) << c.time;
  }
  EXPECT_EQ("合约代码 SHFE.cu2105 自交易日 2019-05-01 起上市, 当前交易日 2019-04-30 尚未上市.",
            catalogue.UnlistedText("SHFE.cu2105", Local("2019-04-30")));
  // What the catalogue's own clock reaches, and what is not in it, is no refusal.
  EXPECT_TRUE(ListedAt(*catalogue.Find("SHFE.cu1801"), Local("2016-01-04")));
  // An unknown symbol gets an empty text as well, so an empty text does not show that the symbol
  // exists.
  EXPECT_EQ("", catalogue.UnlistedText("SHFE.cu9901", Local("2016-01-04")));
  // Each product's contracts listed at a step are those a catalogue made then
  // holds up to its two years ahead.
  const std::int64_t step = Local("2020-07-15");
  const Catalogue live(step);
  for (const auto& [symbol, entry] : catalogue.entries()) {
    // A CZCE code comes round again after ten years, so the same code need not mean the same
    // delivery in two catalogues.
    if (entry.facts.ins_class != ProductClass::FUTURE || entry.product_key.starts_with("CZCE.")) continue;
    // ListedAt has no upper end: cu1801 counts as listed in 2020, but the live catalogue starts at
    // 2018-07 and does not hold it.
    if (entry.facts.expire_datetime <= step) continue;
    const CatalogueEntry* there = live.Find(symbol);
    EXPECT_EQ(ListedAt(entry, step), there != nullptr) << symbol;
  }
}

TEST(CatalogueRangeTest, AMainIsTheContractOfItsMonthOrNone) {
  // Over a replay's range every product's main is its contract of the month
  // (or the next, on that contract's last day); CZCE's three-digit codes name
  // only 120 months, the range's last, so a range over ten years with its
  // two years ahead has CZCE days without a main, at its start only.
  struct Case {
    const char* start;
    const char* end;
    const char* first_czce_main;  // the first day with a CZCE main; null: the start
  };
  // The first range reaches 2028-06, so its last 120 months start at 2018-07. With a lead of three
  // months that contract becomes main in April 2018, whose first weekday is the 2nd. The second
  // range starts in 2019, after that point, and has a main from its first day.
  const Case cases[] = {
      {"2016-01-04", "2026-06-30", "2018-04-02"},
      {"2019-01-02", "2026-06-30", nullptr},
  };
  for (const Case& c : cases) {
    // A replay ends at the close of its end date: 18:00, where the next trading day opens.
    const Catalogue catalogue(Local(c.start), Local(c.end, "18:00:00"));
    const std::int64_t first_czce = Local(c.first_czce_main ? c.first_czce_main : c.start);
    for (const auto& [symbol, cont] : catalogue.entries()) {
      if (cont.facts.ins_class != ProductClass::CONT) continue;
      const bool czce = cont.product_key.starts_with("CZCE.");
      const std::int32_t lead = cont.model.main_lead;
      // Local(c.end) is 10:00 of the end date, so the trading day that opened the evening before
      // is still walked and the one opening at 18:00 is not.
      for (TradingDay day = TradingDayOf(Local(c.start)); day.start < Local(c.end); day = NextTradingDay(day)) {
        const CatalogueEntry* main = catalogue.MainContract(cont.product_key, day.start);
        // Asks for the main at the day's first instant and for the link at its last, so a change
        // inside the day would show. No main must match an empty link.
        EXPECT_EQ(main ? main->facts.symbol : "", catalogue.UnderlyingOf(cont, day.end - 1));
        if (czce && TradingDayOf(first_czce).date > day.date) {
          EXPECT_EQ(nullptr, main) << symbol << " " << day.yyyymmdd;
          continue;
        }
        ASSERT_NE(nullptr, main) << symbol << " " << day.yyyymmdd;
        // Both sides count months as year * 12 + month - 1, so the difference holds across a new
        // year: IF2201 in December 2021 is 24264 - 24263 = 1.
        const std::int32_t ahead = main->model.delivery_month - MonthIndexOf(day.date);
        // Only a main of its own month hands over inside the month.
        EXPECT_TRUE(ahead == lead || (lead == 0 && ahead == 1)) << symbol << " " << day.yyyymmdd << " " << ahead;
        EXPECT_FALSE(ExpiredAt(main->facts, day.end - 1)) << symbol << " " << day.yyyymmdd;
      }
    }
  }
}

TEST(CatalogueRangeTest, CoversTheClocksWhoseMonthsFitTheTradingDays) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // This instant opens the trading day of Monday 1680-01-01, whose months reach back to 1678-01.
  // The latest clock is the last nanosecond of the trading day of 2260-01-31, with months up to
  // 2262-01.
  EXPECT_EQ(Local("1679-12-29", "18:00:00"), Catalogue::EarliestClock());
  EXPECT_EQ(Local("2260-01-31", "18:00:00") - 1, Catalogue::LatestClock());
  struct Case {
    std::int64_t now;
    std::int64_t until;
    bool covered;
  };
  // The extremes of the 64-bit range must give false. The clocks in the 1800s with 0 must be
  // covered: were 0 read as an end in 1970, their spans would exceed a century. From 2021-01 the
  // months start at 2019-01; an end in 2116-12 stops at 2118-12, while 2117-01 would add 2119-01,
  // whose code 1901 is already taken.
  const Case cases[] = {
      {Catalogue::EarliestClock(), 0, true},
      {Catalogue::EarliestClock() - 1, 0, false},
      {Catalogue::LatestClock(), 0, true},
      {Catalogue::LatestClock() + 1, 0, false},
      {Local("2021-01-04"), Catalogue::LatestClock() + 1, false},
      {kMin, 0, false},
      {kMax, 0, false},
      {Local("2021-01-04"), kMax, false},
      {-(std::int64_t{1} << 62), 0, true},
      {Local("1850-01-01"), 0, true},
      // Under a century of months, or two contracts would share a code.
      {Local("2021-01-04"), Local("2116-12-15"), true},
      {Local("2021-01-04"), Local("2117-01-15"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.covered, Catalogue::Covers(c.now, c.until)) << c.now << " " << c.until;
}

}  // namespace
}  // namespace kplib::core
