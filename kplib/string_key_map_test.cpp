#include "kplib/string_key_map.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <random>
#include <string>
#include <string_view>

namespace kplib {
namespace {

// The map checked against std::map over a long run of random inserts,
// erases and sweeps on few keys, so that clusters form, wrap around the end
// of the array and are cut in the middle by erases.
TEST(StringKeyMapTest, AgreesWithAnOrderedMapThroughInsertsErasesAndSweeps) {
  StringKeyMap<std::string, int> map;
  std::map<std::string, int> model;
  std::mt19937 random(7);
  const auto key = [&random] { return "SHFE.cu" + std::to_string(random() % 200); };
  for (int step = 0; step < 20000; ++step) {
    const unsigned what = random() % 10;
    if (what < 5) {
      const std::string k = key();
      const int value = step;
      const auto [slot, made] = map.try_emplace(k, value);
      const auto [it, model_made] = model.try_emplace(k, value);
      ASSERT_EQ(model_made, made) << k;
      ASSERT_EQ(it->second, *slot) << k;
    } else if (what < 9) {
      const std::string k = key();
      ASSERT_EQ(model.erase(k) == 1, map.erase(k)) << k;
    } else {
      const int cut = static_cast<int>(random() % 20000);
      map.erase_if([cut](const std::string&, int value) { return value < cut; });
      std::erase_if(model, [cut](const auto& entry) { return entry.second < cut; });
    }
    ASSERT_EQ(model.size(), map.size());
    if (step % 100 == 0) {
      for (int i = 0; i < 200; ++i) {
        const std::string k = "SHFE.cu" + std::to_string(i);
        const auto it = model.find(k);
        const int* value = map.find(k);
        ASSERT_EQ(it != model.end(), value != nullptr) << k;
        if (value != nullptr) {
          ASSERT_EQ(it->second, *value) << k;
        }
      }
    }
  }
}

TEST(StringKeyMapTest, KeysHeldElsewhereAndTheIndexOperator) {
  const std::string keys[] = {"a", "b", std::string("\0c", 2)};
  StringKeyMap<std::string_view, std::size_t> map;
  for (std::size_t i = 0; i < 3; ++i) map[keys[i]] = i;
  EXPECT_EQ(3u, map.size());
  EXPECT_EQ(2u, *map.find(std::string_view("\0c", 2)));
  EXPECT_EQ(nullptr, map.find("c"));  // the NUL is part of the key
  EXPECT_EQ(0u, map.count(""));
  map[keys[1]] = 7;  // an existing key: no new entry
  EXPECT_EQ(3u, map.size());
  EXPECT_EQ(7u, *map.find("b"));
  EXPECT_TRUE(map.erase("a"));
  EXPECT_FALSE(map.erase("a"));
  EXPECT_EQ(2u, map.size());
}

}  // namespace
}  // namespace kplib
