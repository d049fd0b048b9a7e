// The writers: compact and pretty text, number and string forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "codec/codec.h"
#include "codec/nlohmann_bridge.h"

namespace quillmere::codec {
namespace {

TEST(Writer, FloatsUseTheShortestRoundTripForm) {
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c : {Case{1.0, "1.0"}, Case{-0.0, "-0.0"}, Case{0.0, "0.0"}, Case{2.5, "2.5"},
                        Case{0.1, "0.1"}, Case{1.0 / 3, "0.3333333333333333"}, Case{1e-7, "1e-7"},
                        Case{1.5e-7, "1.5e-7"}, Case{0.00001, "0.00001"}, Case{0.000001, "1e-6"},
                        Case{1e15, "1000000000000000.0"}, Case{1e16, "1e16"}, Case{1e20, "1e20"},
                        Case{123456789012.5, "123456789012.5"}, Case{1.7976931348623157e308, "1.7976931348623157e308"},
                        Case{5e-324, "5e-324"}, Case{-1234.5678, "-1234.5678"}}) {
    EXPECT_EQ(write_compact(Value(c.value)), c.text) << c.text;
    // And the text reads back to the same value.
    auto back = parse(c.text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->as_float(), c.value) << c.text;
  }
}

TEST(Writer, NonFiniteFloatsWriteNull) {
  EXPECT_EQ(write_compact(Value(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(write_compact(std::vector<double>{NAN, 1}), "[null,1.0]");
  EXPECT_EQ(to_value(std::numeric_limits<double>::quiet_NaN()), Value());
}

TEST(Writer, StringsEscapeOnlyWhatJsonRequires) {
  EXPECT_EQ(write_compact(Value(std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f é€"))),
            "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é€\"");
}

// Text that reaches a writer as raw bytes (a folder name, a tool's output) may not be UTF-8. The
// writers still give JSON text that reads back: each maximal ill-formed subsequence becomes
// U+FFFD, in keys as in values.
TEST(Writer, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  const std::string r = "\xef\xbf\xbd";
  struct Case {
    std::string bytes;
    std::string written;  // the string's content as written
  };
  const Case cases[] = {
      {"a\xff" "b", "a" + r + "b"},
      {"\x80\xbf", r + r},                        // two lone continuation bytes
      {"\xe2\x82", r},                            // a truncated character at the end
      {"\xe2\x82" "x", r + "x"},                  // ... and before other text
      {"\xf0\x9f\x98", r},                        // a truncated 4-byte character
      {"\xc0\xaf", r + r},                        // an overlong form
      {"\xed\xa0\x80", r + r + r},                // an encoded surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},        // beyond U+10FFFF
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},  // valid, unchanged
  };
  for (const Case& c : cases) {
    const std::string text = write_compact(Value(c.bytes));
    EXPECT_EQ(text, "\"" + c.written + "\"") << testing::PrintToString(c.bytes);
    auto back = parse(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->as_string(), c.written);
  }
  Value obj = Value::object();
  obj.set("k\xff", Value("v"));
  EXPECT_EQ(write_compact(obj), "{\"k" + r + "\":\"v\"}");
  EXPECT_EQ(write_pretty(obj), "{\n  \"k" + r + "\": \"v\"\n}");
}

TEST(Writer, PrettyFormUsesTwoSpacesAndEmptyContainersStayShort) {
  auto v = parse(R"({"b":[1,{"c":[]},{}],"a":"x","e":{"f":null}})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(write_pretty(*v),
            "{\n"
            "  \"a\": \"x\",\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"c\": []\n"
            "    },\n"
            "    {}\n"
            "  ],\n"
            "  \"e\": {\n"
            "    \"f\": null\n"
            "  }\n"
            "}");
  EXPECT_EQ(write_pretty(Value::object()), "{}");
  EXPECT_EQ(write_compact(*v), R"({"a":"x","b":[1,{"c":[]},{}],"e":{"f":null}})");
}

TEST(Writer, ParseWriteParseIsStable) {
  const char* text = R"({"k":[-1,18446744073709551615,-9223372036854775808,1.5e300,"\u0000",true,null]})";
  auto v = parse(text);
  ASSERT_TRUE(v.has_value());
  auto again = parse(write_compact(*v));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *v);
  EXPECT_EQ(*parse(write_pretty(*v)), *v);
}

TEST(NlohmannBridge, ConvertsBothWaysKeepingNumberKinds) {
  auto j = nlohmann::ordered_json::parse(R"({"z":1,"a":[-2,2.0,"s",null,false],"a2":{}})");
  Value v = from_json(j);
  EXPECT_EQ(write_compact(v), R"({"a":[-2,2.0,"s",null,false],"a2":{},"z":1})");
  EXPECT_EQ(to_json(v).dump(), R"({"a":[-2,2.0,"s",null,false],"a2":{},"z":1})");
  EXPECT_EQ(from_json(to_json(v)), v);

  const nlohmann::json plain = to_plain_json(v);
  EXPECT_EQ(plain, nlohmann::json::parse(R"({"a":[-2,2.0,"s",null,false],"a2":{},"z":1})"));
  EXPECT_TRUE(plain["a"][0].is_number_integer());
  EXPECT_TRUE(plain["a"][1].is_number_float());
  // A string that is not UTF-8 is carried as it is; a trip through JSON text would throw on it.
  Value bytes = Value::object();
  bytes.set("s", std::string("a\xff"));
  nlohmann::json carried;
  ASSERT_NO_THROW(carried = to_plain_json(bytes));
  EXPECT_EQ(carried["s"].get<std::string>(), "a\xff");
}

}  // namespace
}  // namespace quillmere::codec
