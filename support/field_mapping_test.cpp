/*
 * Pins the contents of the enumeration tables and the behaviour of their lookups in both
 * directions. One test spells out each table's codes as plain numbers, so a changed enum value or
 * text shows up at once. Others cover codes without an entry, texts that match only in part and a
 * text that occurs twice. The last one calls DefineEnum from several threads and checks that they
 * all get one copy, separate from the global table but equal to it.
 */
#include "support/field_mapping.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace DaRar2 {
namespace {

namespace md = kplib::md;
namespace future = kplib::future;
namespace security = kplib::security;

// A table's entries as plain (code, text) pairs.
template <class E>
std::map<std::int32_t, std::string> Entries(const FieldMapping<E>& table) {
  // Codes become integers and texts std::string, so comparisons go by content and not by the
  // address of a literal.
  std::map<std::int32_t, std::string> entries;
  for (const auto& [code, text] : table.entries) entries.emplace(static_cast<std::int32_t>(code), text);
  return entries;
}

using Pairs = std::map<std::int32_t, std::string>;

TEST(FieldMappingTest, TablesHoldExactlyTheirEntries) {
  // The product class codes are powers of two, from 1 for CONT up to 256 for FUND.
  EXPECT_EQ((Pairs{{1, "CONT"}, {2, "FUTURE"}, {4, "OPTION"}, {8, "COMBINE"}, {16, "INDEX"}, {32, "SPOT"},
                   {64, "STOCK"}, {128, "BOND"}, {256, "FUND"}}),
            Entries(g_ins_class));
  EXPECT_EQ((Pairs{{0, "LIMIT"}, {1, "ANY"}, {2, "BEST"}, {3, "FIVELEVEL"}, {4, "INVALID"}}), Entries(g_price_type));
  EXPECT_EQ((Pairs{{0, "ANY"}, {1, "MIN"}, {2, "ALL"}, {3, "INVALID"}}), Entries(g_order_volume_condition));
  // These codes start at 1, which leaves 0 without a text; the next test relies on that.
  EXPECT_EQ((Pairs{{1, "IOC"}, {2, "GFS"}, {3, "GFD"}, {4, "GTD"}, {5, "GTC"}, {6, "GFA"}, {7, "INVALID"}}),
            Entries(g_order_time_condition));
  EXPECT_EQ((Pairs{{0, "ALIVE"}, {1, "FINISHED"}}), Entries(g_order_status));
  EXPECT_EQ((Pairs{{0, "BUY"}, {1, "SELL"}, {2, "INVALID"}}), Entries(g_direction_mapping));
  EXPECT_EQ((Pairs{{0, "OPEN"}, {1, "CLOSE"}, {2, "CLOSETODAY"}, {3, "CLOSEYESTERDAY"}, {4, "OPENANDCLOSE"},
                   {5, "CLOSEANDOPEN"}, {6, "INVALID"}}),
            Entries(g_offset_mapping));
  EXPECT_EQ((Pairs{{1, "CALL"}, {2, "PUT"}}), Entries(g_option_class_mapping));
  EXPECT_EQ((Pairs{{1, "A"}, {2, "E"}}), Entries(g_option_exe_class_mapping));
  EXPECT_EQ((Pairs{{0, "BUY"}, {1, "SELL"}}), Entries(kSecurityDirectionTexts));
  EXPECT_EQ((Pairs{{0, "LIMIT"}, {1, "ANY"}}), Entries(kSecurityPriceTypeTexts));
  EXPECT_EQ((Pairs{{0, "ALIVE"}, {1, "FINISHED"}}), Entries(kSecurityOrderStatusTexts));
}

TEST(FieldMappingTest, CodesWithoutAnEntryGiveTheEmptyTextAndInsertNothing) {
  // Repeated so that an entry inserted by one lookup could show up in the next round or in the
  // sizes below.
  for (int round = 0; round < 3; ++round) {
    EXPECT_STREQ("", g_order_time_condition.TextOf(future::OrderTimeCondition{0}));
    EXPECT_STREQ("", g_ins_class.TextOf(md::ProductClass{3}));  // two bits: no text
    EXPECT_STREQ("", g_order_status.TextOf(future::OrderStatus{2}));
    // A negative code is looked up like any other and simply has no entry.
    EXPECT_STREQ("", g_direction_mapping.TextOf(future::Direction{-1}));
    EXPECT_STREQ("", g_option_class_mapping.TextOf(md::OptionClass{0}));
  }
  EXPECT_STREQ("GFD", g_order_time_condition.TextOf(future::OrderTimeCondition::GFD));
  // INVALID is an ordinary entry with its own text, in contrast to the missing codes above.
  EXPECT_STREQ("INVALID", g_direction_mapping.TextOf(future::Direction::INVALID));

  // The sizes follow the order of the nine global tables; the securities tables are not among
  // them.
  const std::vector<std::size_t> sizes = {
      g_ins_class.entries.size(),        g_price_type.entries.size(),      g_order_volume_condition.entries.size(),
      g_order_time_condition.entries.size(), g_order_status.entries.size(), g_direction_mapping.entries.size(),
      g_offset_mapping.entries.size(),   g_option_class_mapping.entries.size(),
      g_option_exe_class_mapping.entries.size()};
  EXPECT_EQ((std::vector<std::size_t>{9, 5, 4, 7, 2, 3, 7, 2, 2}), sizes);
}

TEST(FieldMappingTest, CodeOfMatchesExactTextsInItsOwnTable) {
  // A different case, a leading space and a mere beginning of a text each fail to match.
  EXPECT_EQ(std::nullopt, g_direction_mapping.CodeOf("buy"));
  EXPECT_EQ(std::nullopt, g_direction_mapping.CodeOf(" BUY"));
  EXPECT_EQ(std::nullopt, g_direction_mapping.CodeOf("BU"));
  EXPECT_EQ(future::Direction::BUY, g_direction_mapping.CodeOf("BUY"));
  EXPECT_EQ(future::Direction::INVALID, g_direction_mapping.CodeOf("INVALID"));
  // The same text gives a code of a different type in each table.
  EXPECT_EQ(future::PriceType::ANY, g_price_type.CodeOf("ANY"));
  EXPECT_EQ(future::OrderVolumeCondition::ANY, g_order_volume_condition.CodeOf("ANY"));
  EXPECT_EQ(md::ProductClass::FUND, g_ins_class.CodeOf("FUND"));
  EXPECT_EQ(md::OptionClass::PUT, g_option_class_mapping.CodeOf("PUT"));

  // TextOf gives "" for an unknown code, but "" leads back to no code, so a missing text cannot
  // turn into a valid value.
  EXPECT_EQ(std::nullopt, g_ins_class.CodeOf(""));
  EXPECT_EQ(std::nullopt, g_price_type.CodeOf(""));
  EXPECT_EQ(std::nullopt, g_order_volume_condition.CodeOf(""));
  EXPECT_EQ(std::nullopt, g_order_time_condition.CodeOf(""));
  EXPECT_EQ(std::nullopt, g_order_status.CodeOf(""));
  EXPECT_EQ(std::nullopt, g_direction_mapping.CodeOf(""));
  EXPECT_EQ(std::nullopt, g_offset_mapping.CodeOf(""));
  EXPECT_EQ(std::nullopt, g_option_class_mapping.CodeOf(""));
  EXPECT_EQ(std::nullopt, g_option_exe_class_mapping.CodeOf(""));
}

TEST(FieldMappingTest, CodeOfTakesTheLowestCodeWhenTextsRepeat) {
  // CLOSE is 1 and OPEN is 0. The list names CLOSE first, but the map sorts by code, so the search
  // meets OPEN first.
  const FieldMapping<future::Offset> table{{future::Offset::CLOSE, "X"}, {future::Offset::OPEN, "X"}};
  EXPECT_EQ(future::Offset::OPEN, table.CodeOf("X"));
}

TEST(FieldMappingTest, SerializersGetOneLastingCopyOfEachGlobalTable) {
  // The slots exist before the threads start, so their addresses stay put and each thread writes
  // only its own, without a lock.
  std::vector<const FieldMapping<future::Offset>*> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) {
    threads.emplace_back([&slot] { slot = &DefineEnum(nullptr, future::Offset::OPEN); });
  }
  // The slots may be read only after every thread has been joined.
  for (auto& thread : threads) thread.join();
  const FieldMapping<future::Offset>* first = seen.front();
  for (const auto* table : seen) EXPECT_EQ(first, table);
  // The address differs from the global table's, which shows that callers get a copy and not the
  // table itself.
  EXPECT_NE(&g_offset_mapping, first);
  // The map's texts compare as pointers. They are equal because the copy keeps the addresses of
  // the same literals.
  EXPECT_EQ(g_offset_mapping.entries, first->entries);

  // A zero product class has no entry, yet it selects the right table: only the type of the
  // argument counts.
  EXPECT_EQ(g_ins_class.entries, DefineEnum(nullptr, md::ProductClass{}).entries);
  EXPECT_EQ(g_price_type.entries, DefineEnum(nullptr, future::PriceType{}).entries);
  EXPECT_EQ(g_order_volume_condition.entries, DefineEnum(nullptr, future::OrderVolumeCondition{}).entries);
  EXPECT_EQ(g_order_time_condition.entries, DefineEnum(nullptr, future::OrderTimeCondition{}).entries);
  EXPECT_EQ(g_order_status.entries, DefineEnum(nullptr, future::OrderStatus{}).entries);
  EXPECT_EQ(g_direction_mapping.entries, DefineEnum(nullptr, future::Direction{}).entries);
  EXPECT_EQ(g_option_class_mapping.entries, DefineEnum(nullptr, md::OptionClass{}).entries);
  EXPECT_EQ(g_option_exe_class_mapping.entries, DefineEnum(nullptr, md::OptionExerciseType{}).entries);
}

}  // namespace
}  // namespace DaRar2
