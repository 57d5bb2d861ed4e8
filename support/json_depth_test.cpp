/*
 * Tests the depth check twice: directly on built texts, and through the two readers that rely on
 * it, Serializer and ReadBrokerConf. The direct cases sit at the limit and one past it, and cover
 * brackets in strings and escapes. The reader cases show that a text nested too deep yields a null
 * document and an empty url.
 */
#include "support/json_depth.h"

#include <gtest/gtest.h>

#include <string>

#include "support/broker_conf.h"
#include "support/serializer.h"

namespace DaRar2 {
namespace {

using ferncodec::JsonDepthWithin;
using ferncodec::kMaxJsonDepth;

constexpr int kHostileDepth = 1000000;

std::string Arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }
// Depth 2 gives {"a":{"a":1}}, so depth counts the objects around the 1.
std::string Objects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += R"({"a":)";
  return text + "1" + std::string(depth, '}');
}

class PlainReader : public ferncodec::Serializer<PlainReader> {
 public:
  using Serializer::Serializer;
};

TEST(JsonDepthTest, CountsOpenArraysAndObjectsOutsideStrings) {
  struct Case {
    const char* name;
    std::string text;
    bool within;
  };
  // Holds 257 brackets, enough to fail if those inside strings were counted.
  const std::string quoted = "\"" + std::string(kMaxJsonDepth + 1, '[') + "\"";
  // The siblings case opens 401 brackets but is at most 201 deep, because closing ones count back
  // down.
  const Case cases[] = {
      {"arrays at the limit", Arrays(kMaxJsonDepth), true},
      {"arrays one past", Arrays(kMaxJsonDepth + 1), false},
      {"objects at the limit", Objects(kMaxJsonDepth), true},
      {"objects one past", Objects(kMaxJsonDepth + 1), false},
      {"siblings do not add up", "[" + Arrays(200) + "," + Objects(200) + "]", true},
      {"brackets inside a string", "[" + quoted + "]", true},
      {"an escaped quote keeps the string open", R"(["\")" + std::string(kMaxJsonDepth + 1, '{') + "\"]", true},
      {"an escaped backslash ends before the quote", R"(["\\")" + std::string(kMaxJsonDepth + 1, '{'), false},
      {"unclosed", std::string(kHostileDepth, '['), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.within, JsonDepthWithin(c.text)) << c.name;
}

TEST(JsonDepthTest, ReadersOfOutsideTextsTakeATextTooDeepForOneThatDoesNotParse) {
  // The last text has a url ahead of its deep part; the whole text is refused, so even that url is
  // not read.
  const std::string texts[] = {Arrays(kHostileDepth), Objects(kHostileDepth), std::string(kHostileDepth, '{'),
                               R"({"B1":{"url":"u","x":)" + Arrays(kHostileDepth) + "}}"};
  for (const std::string& text : texts) {
    PlainReader reader(text);
    EXPECT_TRUE(reader.document().IsNull());
    EXPECT_EQ("", ReadBrokerConf(text, "B1").url);
  }
  // At the limit a text still reads.
  PlainReader deep("{\"x\":" + Arrays(kMaxJsonDepth - 1) + "}");
  EXPECT_TRUE(deep.document().IsObject());
  // Two enclosing objects here, so 254 arrays make up the 256.
  EXPECT_EQ("u", ReadBrokerConf(R"({"B1":{"url":"u","x":)" + Arrays(kMaxJsonDepth - 2) + "}}", "B1").url);
}

}  // namespace
}  // namespace DaRar2
