/*
 * Reduces each listed field table to the names it gives Python properties and the names it gives
 * JSON members, then fails on a name that occurs twice within one list.
 */
#include "kplib/record_fields.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kplib/future_record_fields.h"
#include "kplib/md_record_fields.h"
#include "kplib/security_record_fields.h"

namespace kplib {
namespace {

struct Names {
  std::string table;
  std::vector<std::string> properties;
  std::vector<std::string> json;
};

// A name split over a property row and a JSON-only row, as currency is for the security account,
// lands once in each list and is no repeat.
template <class Row, std::size_t N>
Names NamesOf(const char* table, const Row (&rows)[N]) {
  Names names{table, {}, {}};
  for (const Row& row : rows) {
    if (row.property != Property::kNoProperty) names.properties.push_back(row.name);
    if (row.json != 0) names.json.push_back(row.name);
  }
  return names;
}

std::vector<std::string> Repeated(const std::vector<std::string>& names) {
  std::set<std::string> seen;
  std::vector<std::string> repeated;
  for (const auto& name : names) {
    // insert reports false for a name already in the set, so a name held three times is listed
    // twice.
    if (!seen.insert(name).second) repeated.push_back(name);
  }
  return repeated;
}

// One name stands for one property and one JSON member: a second row of the
// same name would silently replace the first property or repeat the member.
TEST(RecordFieldsTest, NoNameRepeatsAmongPropertiesOrJsonMembers) {
  // The tables are listed by hand; a new one is checked only once it is added here.
  const Names tables[] = {
      NamesOf("future order", future::kOrderFields),
      NamesOf("future trade", future::kTradeFields),
      NamesOf("future account", future::kAccountFields),
      NamesOf("future position", future::kPositionFields),
      NamesOf("security account", security::kAccountFields),
      NamesOf("security position", security::kPositionFields),
      NamesOf("security order", security::kOrderFields),
      NamesOf("security trade", security::kTradeFields),
      NamesOf("instrument", md::kInstrumentFields),
  };
  for (const Names& names : tables) {
    EXPECT_EQ(std::vector<std::string>{}, Repeated(names.properties)) << names.table;
    EXPECT_EQ(std::vector<std::string>{}, Repeated(names.json)) << names.table;
  }
}

}  // namespace
}  // namespace kplib
