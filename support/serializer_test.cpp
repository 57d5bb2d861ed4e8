/*
 * Tests the serializer through Probe, whose single DefineStruct both reads and writes a Fields
 * record. The read tests start from a Fields with known defaults, run DefineStruct over a text and
 * compare the record and the error flag, so a field that should be kept shows up as its default.
 * The write tests compare the whole output text, and others move the current value to show that
 * reads follow it while ToString does not.
 */
#include "support/serializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace ferncodec {
namespace {

using kplib::future::Direction;

// Every kind of field, at values no read below produces by accident.
struct Fields {
  double d = 7.0;
  std::int32_t i = 7;
  std::int64_t l = 7;
  bool b = false;
  std::string s = "keep";
  Direction e = Direction::INVALID;
};

bool SameDouble(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// EXPECT_EQ on two Fields compares through this operator; a field added to the struct must be
// added here too, or its reads go unchecked.
bool operator==(const Fields& a, const Fields& b) {
  return SameDouble(a.d, b.d) && a.i == b.i && a.l == b.l && a.b == b.b && a.s == b.s && a.e == b.e;
}

// Lets a failed EXPECT_EQ print the fields. The enum is cast to int because a scoped enum has no
// stream output of its own.
std::ostream& operator<<(std::ostream& os, const Fields& f) {
  return os << "{d=" << f.d << " i=" << f.i << " l=" << f.l << " b=" << f.b << " s=" << f.s
            << " e=" << static_cast<int>(f.e) << "}";
}

class Probe : public Serializer<Probe> {
 public:
  using Serializer::Serializer;

  // The fields are non-const, so these calls pick the overloads that follow the serializer's
  // direction. Their order is also the member order that the write test expects.
  void DefineStruct(Fields& f) {
    AddItem(f.d, "d");
    AddItem(f.i, "i");
    AddItem(f.l, "l");
    AddItem(f.b, "b");
    AddItem(f.s, "s");
    AddItemEnum(f.e, "e", DaRar2::g_direction_mapping);
  }
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct ReadCase {
  const char* json;
  Fields expected;
  bool error;
};

// Members left out of an initializer take the defaults of Fields, so {} expects an untouched
// record. For example 2147483648 is one past the 32-bit range: i stays 7 and the error flag is
// set. A wrong kind for d gives NaN without the flag, while null keeps d and sets it.
const ReadCase kReadCases[] = {
    // Absent members keep the fields.
    {R"({})", {}, false},
    {R"({"D":1})", {}, false},
    // Doubles: any number is its value, also beyond 32 bits; other kinds NaN.
    {R"({"d":1.5})", {.d = 1.5}, false},
    {R"({"d":3})", {.d = 3.0}, false},
    {R"({"d":-8589934592})", {.d = -8589934592.0}, false},
    {R"({"d":18446744073709551615})", {.d = 18446744073709551615.0}, false},
    {R"({"d":NaN})", {.d = kNaN}, false},
    {R"({"d":-Infinity})", {.d = -kInf}, false},
    {R"({"d":"1.5"})", {.d = kNaN}, false},
    {R"({"d":true})", {.d = kNaN}, false},
    {R"({"d":[1]})", {.d = kNaN}, false},
    {R"({"d":null})", {}, true},
    // 32-bit integers.
    {R"({"i":-2147483648})", {.i = -2147483648}, false},
    {R"({"i":2147483648})", {}, true},
    {R"({"i":1.0})", {}, true},
    {R"({"i":"5"})", {}, true},
    {R"({"i":null})", {}, true},
    // 64-bit integers.
    {R"({"l":1640995200123456789})", {.l = 1640995200123456789}, false},
    {R"({"l":9223372036854775808})", {}, true},
    {R"({"l":2.5})", {}, true},
    // Booleans.
    {R"({"b":true})", {.b = true}, false},
    {R"({"b":1})", {}, true},
    // Texts stop at their first NUL.
    {R"({"s":"多空"})", {.s = "多空"}, false},
    {R"({"s":"a\u0000b"})", {.s = "a"}, false},
    {R"({"s":""})", {.s = ""}, false},
    {R"({"s":5})", {}, true},
    {R"({"s":null})", {}, true},
    // Enums: exact texts only; an unknown text keeps the field quietly.
    {R"({"e":"SELL"})", {.e = Direction::SELL}, false},
    {R"({"e":"sell"})", {}, false},
    {R"({"e":1})", {}, true},
    {R"({"e":null})", {}, true},
    // The first of two equal names wins.
    {R"({"i":1,"i":2})", {.i = 1}, false},
    // A root that is not an object, or a text that is not JSON, reads nothing.
    {R"([{"i":1}])", {}, false},
    {R"({"i":1} x)", {}, false},
    {R"({"i":1)", {}, false},
    {"", {}, false},
    // A byte-order mark and white space around the value are skipped.
    {"\xEF\xBB\xBF {\"i\":1}\r\n\t", {.i = 1}, false},
};

TEST(SerializerTest, ReadsMembersByTheirKind) {
  for (const ReadCase& c : kReadCases) {
    // A fresh probe for every case, since the error flag is never cleared once set.
    Probe probe{std::string_view(c.json)};
    ASSERT_FALSE(probe.write_mode());
    Fields fields;
    probe.DefineStruct(fields);
    EXPECT_EQ(c.expected, fields) << c.json;
    EXPECT_EQ(c.error, probe.error()) << c.json;
  }
}

TEST(SerializerTest, ReadsNothingFromATextWithBytesAfterANul) {
  using namespace std::string_literals;
  // The s suffix keeps the NULs inside the strings, which a plain C string would cut short. An
  // expected 7 is the default of i, meaning nothing was read.
  const struct {
    std::string text;
    std::int32_t i;
  } cases[] = {
      {"{\"i\":1}\0"s, 1},  // a NUL that only ends the text
      {"{\"i\":1}\0{"s, 7},
      {"{\"i\":1}\0\0"s, 7},
      {"{\"i\":1}\0 "s, 7},
      {"{\"i\":1\0}"s, 7},
      {"\0{\"i\":1}"s, 7},
  };
  for (const auto& c : cases) {
    // Only one closing NUL is trimmed: of two, one remains and the text is refused. The root then
    // stays null, so members are simply not found and no error is set.
    Probe probe{std::string_view(c.text)};
    Fields fields;
    probe.DefineStruct(fields);
    EXPECT_EQ(c.i, fields.i) << c.text.size();
    EXPECT_FALSE(probe.error());
  }
}

TEST(SerializerTest, ReadsFromTheCurrentValue) {
  Probe probe{std::string_view(R"({"trade":{"i":3},"other":{"i":4}})")};
  Fields fields;
  // Points into the probe's own document, so the value lives as long as the probe does.
  probe.set_current(&probe.document()["trade"]);
  probe.DefineStruct(fields);
  EXPECT_EQ(3, fields.i);

  probe.set_current(nullptr);  // a missing level: nothing changes
  probe.DefineStruct(fields);
  EXPECT_EQ(3, fields.i);
  EXPECT_FALSE(probe.error());
}

TEST(SerializerTest, WritesCompactJsonWithNonFiniteLiterals) {
  Probe probe;
  ASSERT_TRUE(probe.write_mode());
  // The text mixes a quote, a backslash, control characters and a multi-byte character to cover
  // escaping. Direction 9 is expected to come out as an empty text, as a code without a table
  // entry does.
  Fields fields{
      .d = kNaN, .i = -3, .l = 1640995200123456789, .b = true, .s = "q\"b\\n\n\t\x01\x1f 多", .e = Direction{9}};
  probe.DefineStruct(fields);
  const double numbers[] = {kInf, -kInf, 35.0, 0.1, -0.0, 1e21, 123456789012.5};
  // Seven members share the name n: writing appends without looking for duplicates, so all of them
  // appear in order.
  for (double number : numbers) probe.AddItem(number, "n");

  // Starts non-empty to show that ToString replaces the content and does not append.
  std::string text = "old content";
  EXPECT_TRUE(probe.ToString(&text));
  EXPECT_EQ(R"({"d":NaN,"i":-3,"l":1640995200123456789,"b":true,"s":"q\"b\\n\n\t\u0001\u001F 多","e":"",)"
            R"("n":Infinity,"n":-Infinity,"n":35.0,"n":0.1,"n":-0.0,"n":1e21,"n":123456789012.5})",
            text);
}

TEST(SerializerTest, WritesTheWholeDocumentWhateverTheCurrentValue) {
  Probe empty;
  std::string text;
  empty.ToString(&text);
  EXPECT_EQ("{}", text);

  Probe array;
  array.document().SetArray();
  // With a null current value AddItem has nowhere to write, but ToString starts from the
  // document's root and still gives the array.
  array.set_current(nullptr);
  array.ToString(&text);
  EXPECT_EQ("[]", text);
}

}  // namespace
}  // namespace ferncodec
