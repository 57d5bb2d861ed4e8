/*
 * Feeds literal JSON documents to ReadBrokerConf and compares the returned fields. One test walks
 * a table of well-formed, oddly typed and broken documents, with an empty result expected where no
 * entry can be read. The other looks up several similar ids in a single document.
 */
#include "support/broker_conf.h"

#include <gtest/gtest.h>

namespace DaRar2 {
namespace {

TEST(BrokerConfTest, ReadsTheEntryOfTheBroker) {
  struct Case {
    const char* name;
    std::string document;
    std::vector<std::string> category;
    std::string url;
  };
  const std::string kEntry = R"({"category":["ZV"],"url":"tcp://td:41205"})";
  const Case cases[] = {
      {"entry", R"({"B1":)" + kEntry + "}", {"ZV"}, "tcp://td:41205"},
      {"byte-order mark", "\xEF\xBB\xBF" R"({"B1":)" + kEntry + "}", {"ZV"}, "tcp://td:41205"},
      {"blanks around", " \t\r\n{\"B1\":" + kEntry + "}\r\n ", {"ZV"}, "tcp://td:41205"},
      {"other entries and members", R"({"B0":{"category":["X"]},"B1":{"name":"n","category":["A","ZV"],"url":"u"}})",
       {"A", "ZV"}, "u"},
      {"elements that are not strings", R"({"B1":{"category":[1,"ZV",null,["ZV"]]}})", {"", "ZV", "", ""}, ""},
      {"category not an array", R"({"B1":{"category":"ZV","url":"u"}})", {}, "u"},
      {"url not a string", R"({"B1":{"category":["ZV"],"url":7}})", {"ZV"}, ""},
      {"no entry", R"({"B2":)" + kEntry + "}", {}, ""},
      {"entry not an object", R"({"B1":["ZV"]})", {}, ""},
      {"root not an object", "[" + kEntry + "]", {}, ""},
      {"trailing text", R"({"B1":)" + kEntry + "} x", {}, ""},
      {"cut short", R"({"B1":)" + kEntry, {}, ""},
      {"HTML", "<html><body>404</body></html>", {}, ""},
      {"empty", "", {}, ""},
  };
  for (const Case& c : cases) {
    // Each row is asked for "B1", so the "no entry" row stores its entry under "B2".
    const BrokerConf conf = ReadBrokerConf(c.document, "B1");
    EXPECT_EQ(c.category, conf.category) << c.name;
    EXPECT_EQ(c.url, conf.url) << c.name;
  }
}

TEST(BrokerConfTest, BrokerIdMatchesTheWholeKey) {
  const std::string document = R"({"B1 x":{"url":"a"},"B1":{"url":"b"},"B1\u0000y":{"url":"c"}})";
  EXPECT_EQ("a", ReadBrokerConf(document, "B1 x").url);
  EXPECT_EQ("b", ReadBrokerConf(document, "B1").url);
  // The length 4 keeps the NUL and the "y"; built from the bare literal the id would end at "B1"
  // and find "b".
  EXPECT_EQ("c", ReadBrokerConf(document, std::string("B1\0y", 4)).url);
  EXPECT_EQ("", ReadBrokerConf(document, "b1").url);
}

}  // namespace
}  // namespace DaRar2
