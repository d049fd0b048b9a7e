// The strict text reader through `parse`: what it accepts, what it refuses and where it says it
// stopped.
#include <gtest/gtest.h>

#include <string>

#include "codec/text_reader.h"
#include "codec/writer.h"

namespace quillmere::codec {
namespace {

// One refused text with its complete error. Unlike the kind tables, the position is part of the
// expected string and is compared exactly.
struct Refused {
  std::string text;
  std::string error;
};

class RefusedText : public testing::TestWithParam<Refused> {};

TEST_P(RefusedText, FailsWithPosition) {
  auto v = parse(GetParam().text);
  // The streamed value is evaluated just when the assertion fails, which is when `v` does hold
  // one, so the dereference is valid and shows what was wrongly accepted.
  ASSERT_FALSE(v.has_value()) << write_compact(*v);
  EXPECT_EQ(v.error(), GetParam().error);
}

// An unexpected character is reported at its own column, and running out of input at the last
// character read: `nul` ends at column 3, while `nulx` points at the `x` in column 4. Empty text
// therefore gives column 0. A line feed starts a new line, so the `\r\n` row counts three lines,
// not five. A leading byte order mark is refused like any other stray byte.
INSTANTIATE_TEST_SUITE_P(
    Syntax, RefusedText,
    testing::Values(
        Refused{"", "EOF while parsing a value at line 1 column 0"},
        Refused{"   ", "EOF while parsing a value at line 1 column 3"},
        Refused{"{\"a\":1} x", "trailing characters at line 1 column 9"},
        Refused{"1 2", "trailing characters at line 1 column 3"},
        Refused{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        Refused{"[1,]", "trailing comma at line 1 column 4"},
        Refused{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        Refused{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        Refused{"{1:2}", "key must be a string at line 1 column 2"},
        Refused{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        Refused{"[1", "EOF while parsing a list at line 1 column 2"},
        Refused{"\"abc", "EOF while parsing a string at line 1 column 4"},
        Refused{"nul", "EOF while parsing a value at line 1 column 3"},
        Refused{"nulx", "expected value at line 1 column 4"},
        Refused{"tru", "EOF while parsing a value at line 1 column 3"},
        Refused{"+1", "expected value at line 1 column 1"},
        Refused{"01", "invalid number at line 1 column 2"},
        Refused{"1.", "EOF while parsing a value at line 1 column 2"},
        Refused{"1.e5", "invalid number at line 1 column 3"},
        Refused{"-", "EOF while parsing a value at line 1 column 1"},
        Refused{"-a", "invalid number at line 1 column 2"},
        Refused{"1e", "EOF while parsing a value at line 1 column 2"},
        Refused{"1e400", "number out of range at line 1 column 5"},
        Refused{"NaN", "expected value at line 1 column 1"},
        Refused{"\n\n  [1,\n x]", "expected value at line 4 column 2"},
        Refused{"[1,\r\n2,\r\n]", "trailing comma at line 3 column 1"},
        Refused{"\xef\xbb\xbf{}", "expected value at line 1 column 1"}));

INSTANTIATE_TEST_SUITE_P(
    Strings, RefusedText,
    testing::Values(
        Refused{"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        Refused{"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        Refused{"\"\\x\"", "invalid escape at line 1 column 3"},
        Refused{"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        Refused{"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        Refused{"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
        Refused{"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        Refused{"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
        // Invalid UTF-8: a lone continuation byte, an overlong form, a surrogate, beyond U+10FFFF,
        // a truncated sequence (also within the 8-byte fast path).
        Refused{"\"\x80\"", "invalid UTF-8 in string at line 1 column 2"},
        Refused{"\"\xc0\xaf\"", "invalid UTF-8 in string at line 1 column 2"},
        Refused{"\"\xe0\x80\xaf\"", "invalid UTF-8 in string at line 1 column 2"},
        Refused{"\"\xed\xa0\x80\"", "invalid UTF-8 in string at line 1 column 2"},
        Refused{"\"\xf4\x90\x80\x80\"", "invalid UTF-8 in string at line 1 column 2"},
        Refused{"\"abcdefghij\xe2\x82\"", "invalid UTF-8 in string at line 1 column 12"},
        Refused{"{\"k\xff\":1}", "invalid UTF-8 in string at line 1 column 4"}));

TEST(TextReader, NestingIsLimitedTo128Levels) {
  const std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse(ok).has_value());
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  // The error points at the 129th opening bracket, so the limit is applied on entering a level and
  // not after its contents are read.
  EXPECT_EQ(parse(deep).error(), "recursion limit exceeded at line 1 column 129");
  // Far deeper input fails the same way without exhausting the stack.
  EXPECT_FALSE(parse(std::string(1'000'000, '{')).has_value());
  // A `[` is a legal first element of the list before it, so without the limit this text would
  // nest a million levels.
  EXPECT_FALSE(parse(std::string(1'000'000, '[')).has_value());
}

TEST(TextReader, NumbersKeepTheirKind) {
  struct Case {
    const char* text;
    Value::Type type;
  };
  // A plain integer is unsigned unless it is negative, and `-0` counts as unsigned zero. A
  // fraction or an exponent makes a float even of a whole number such as `1e2`. Integers outside
  // the 64-bit ranges, 2^64 and -2^63 - 1 here, become floats instead of failing.
  for (const Case& c : {Case{"0", Value::Type::kUint}, Case{"-0", Value::Type::kUint},
                        Case{"18446744073709551615", Value::Type::kUint},
                        Case{"18446744073709551616", Value::Type::kFloat},
                        Case{"-9223372036854775808", Value::Type::kInt},
                        Case{"-9223372036854775809", Value::Type::kFloat}, Case{"12.0", Value::Type::kFloat},
                        Case{"1e2", Value::Type::kFloat}, Case{"1E+2", Value::Type::kFloat},
                        Case{"1e-400", Value::Type::kFloat}}) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error();
    EXPECT_EQ(v->type(), c.type) << c.text;
  }
  // The magnitude 2^63 does not fit a positive int64, so reading the digits first and negating
  // afterwards in int64 would overflow.
  EXPECT_EQ(parse("-9223372036854775808")->as_int(), INT64_MIN);
  EXPECT_EQ(parse("18446744073709551615")->as_uint(), UINT64_MAX);
  // Too small a number rounds to zero and is accepted, whereas the too large `1e400` is refused.
  // 4.9e-324 on the next line is the smallest positive double and must not be flushed to zero.
  EXPECT_EQ(parse("1e-400")->as_float(), 0.0);
  EXPECT_EQ(parse("4.9e-324")->as_float(), 4.9e-324);
}

TEST(TextReader, StringsDecodeEscapesAndKeepUtf8) {
  auto v = parse(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20ac\ud83d\ude00", "é€😀", "\u0000"])");
  ASSERT_TRUE(v.has_value()) << v.error();
  const auto& a = v->as_array();
  EXPECT_EQ(a[0].as_string(), "\"\\/\b\f\n\r\t");
  EXPECT_EQ(a[1].as_string(), "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_EQ(a[2].as_string(), a[1].as_string());
  // The length is given explicitly because a string built from the literal "\0" would be empty.
  // The escape for this character is allowed, although the raw byte is refused.
  EXPECT_EQ(a[3].as_string(), std::string(1, '\0'));
}

// Strings are scanned eight bytes at a time; a byte that needs a look must be caught at every
// offset within such a block.
TEST(TextReader, EverySpecialByteIsSeenAtEveryOffset) {
  // Empty `decoded` can mark a refusal because no accepted probe decodes to nothing.
  struct Probe {
    std::string bytes;
    std::string decoded;  // empty: refused
  };
  const Probe probes[] = {
      {"\x01", ""},          {"\x1f", ""},          {"\x7f", "\x7f"},      {" ", " "},
      {"\\n", "\n"},       {"\\\"", "\""},     {"\xc3\xa9", "\xc3\xa9"}, {"\xff", ""},
      {"\xe2\x82", ""},    {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"}};
  // Offsets 0 to 16 put the probe at each position of two eight-byte blocks and at the start of a
  // third.
  for (std::size_t offset = 0; offset < 17; ++offset) {
    for (const Probe& p : probes) {
      const std::string head(offset, 'a');
      // Nine plain bytes after the probe leave a full block behind it, so the probe is not met
      // just in a short remainder. They also cut off `\xe2\x82`, whose third byte would have to be
      // a continuation byte and is a `b`.
      const std::string tail(9, 'b');
      auto v = parse("\"" + head + p.bytes + tail + "\"");
      if (p.decoded.empty()) {
        // The probe is printed through PrintToString because several of them are control or
        // invalid bytes.
        EXPECT_FALSE(v.has_value()) << "offset " << offset << " probe " << testing::PrintToString(p.bytes);
      } else {
        ASSERT_TRUE(v.has_value()) << "offset " << offset << ": " << v.error();
        EXPECT_EQ(v->as_string(), head + p.decoded + tail);
      }
    }
  }
}

TEST(TextReader, ObjectsAreSortedAndTheLaterRepeatedKeyWins) {
  auto v = parse(R"({"b":1,"a":{"y":1,"x":2},"b":3})");
  ASSERT_TRUE(v.has_value()) << v.error();
  // Sorting applies at each level: the inner `y`, `x` become `x`, `y`, and `b` appears once with
  // its later value 3.
  EXPECT_EQ(write_compact(*v), R"({"a":{"x":2,"y":1},"b":3})");
  ASSERT_NE(v->find("b"), nullptr);
  EXPECT_EQ(v->find("b")->as_uint(), 3u);
  EXPECT_EQ(v->find("c"), nullptr);
}

TEST(TextReader, KeepOrderReadsMembersAsWritten) {
  TextReader r(R"({"b":1,"a":2,"b":3})");
  Value v;
  ASSERT_TRUE(r.read_value(v, /*keep_order=*/true).has_value());
  // With keep_order the repeated `b` is not merged: both entries stay, at index 0 and index 2, so
  // code that reads such a tree must expect duplicate keys and cannot rely on sorted members.
  ASSERT_EQ(v.as_object().size(), 3u);
  EXPECT_EQ(v.as_object()[0].first, "b");
  EXPECT_EQ(v.as_object()[2].second.as_uint(), 3u);
}

}  // namespace
}  // namespace quillmere::codec
