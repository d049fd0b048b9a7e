// Typed decoding of the value kinds, from a Value (IPC arguments) and from text, with the exact
// error texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.h"

namespace quillmere::codec {
namespace {

// Decodes `json` as T both ways; returns the error of the Value path (empty on success) and
// checks that the text path fails alike, with a position.
template <class T>
std::string value_error(const std::string& json) {
  // The text has to be well-formed JSON, so that an expected error comes from typed decoding and
  // not from parsing.
  auto v = parse(json);
  EXPECT_TRUE(v.has_value()) << json;
  auto from_value = decode<T>(*v);
  // This path starts from the raw text rather than from `v`, so a rule applied on one path but not
  // the other shows up as a mismatch.
  auto from_text = decode_text<T>(json);
  EXPECT_EQ(from_value.has_value(), from_text.has_value()) << json;
  if (from_value) return {};
  if (!from_text) {
    EXPECT_TRUE(from_text.error().starts_with(from_value.error() + " at line 1 column "))
        << json << ": " << from_text.error();
  }
  return from_value.error();
}

// One row of a kind table. The row holds no target type; the suite that uses it picks the type in
// its TEST_P body, and an empty `error` matches the empty string that value_error returns on
// success.
struct KindCase {
  std::string json;
  std::string error;  // empty: accepted
};

class StringKind : public testing::TestWithParam<KindCase> {};
TEST_P(StringKind, Decodes) { EXPECT_EQ(value_error<std::string>(GetParam().json), GetParam().error); }
// The scalar rows show that nothing is converted to text. The message also keeps the number's
// kind: `12.0` is reported as floating point with its `.0`, not as integer `12`.
INSTANTIATE_TEST_SUITE_P(
    Found, StringKind,
    testing::Values(KindCase{R"("x")", ""}, KindCase{"null", "invalid type: null, expected a string"},
                    KindCase{"true", "invalid type: boolean `true`, expected a string"},
                    KindCase{"false", "invalid type: boolean `false`, expected a string"},
                    KindCase{"5", "invalid type: integer `5`, expected a string"},
                    KindCase{"-5", "invalid type: integer `-5`, expected a string"},
                    KindCase{"1.5", "invalid type: floating point `1.5`, expected a string"},
                    KindCase{"12.0", "invalid type: floating point `12.0`, expected a string"},
                    KindCase{"[1]", "invalid type: sequence, expected a string"},
                    KindCase{"{}", "invalid type: map, expected a string"}));

class BoolKind : public testing::TestWithParam<KindCase> {};
TEST_P(BoolKind, Decodes) { EXPECT_EQ(value_error<bool>(GetParam().json), GetParam().error); }
// Neither `0` nor the text "true" stands in for a boolean. In the last row the JSON decodes to
// a"b\c, and the message escapes the quote and the backslash again when it prints the string.
INSTANTIATE_TEST_SUITE_P(
    Found, BoolKind,
    testing::Values(KindCase{"true", ""}, KindCase{"false", ""},
                    KindCase{"null", "invalid type: null, expected a boolean"},
                    KindCase{"0", "invalid type: integer `0`, expected a boolean"},
                    KindCase{R"("true")", "invalid type: string \"true\", expected a boolean"},
                    KindCase{R"("a\"b\\c")", "invalid type: string \"a\\\"b\\\\c\", expected a boolean"}));

class U64Kind : public testing::TestWithParam<KindCase> {};
TEST_P(U64Kind, Decodes) { EXPECT_EQ(value_error<std::uint64_t>(GetParam().json), GetParam().error); }
// The wording depends on how the number was read. `-1` is an integer outside the range, so it is
// an invalid value; `2048.0` and `1e3` are floats, so they are an invalid type although they are
// whole. 18446744073709551616 is 2^64, one past the largest u64, so it is already read as a float
// and shown rounded as 1.8446744073709552e19.
INSTANTIATE_TEST_SUITE_P(
    Edges, U64Kind,
    testing::Values(KindCase{"0", ""}, KindCase{"18446744073709551615", ""}, KindCase{"-0", ""},
                    KindCase{"-1", "invalid value: integer `-1`, expected u64"},
                    KindCase{"1.5", "invalid type: floating point `1.5`, expected u64"},
                    KindCase{"2048.0", "invalid type: floating point `2048.0`, expected u64"},
                    KindCase{"1e3", "invalid type: floating point `1000.0`, expected u64"},
                    KindCase{"18446744073709551616",
                             "invalid type: floating point `1.8446744073709552e19`, expected u64"},
                    KindCase{R"("7")", "invalid type: string \"7\", expected u64"}));

class U32Kind : public testing::TestWithParam<KindCase> {};
TEST_P(U32Kind, Decodes) { EXPECT_EQ(value_error<std::uint32_t>(GetParam().json), GetParam().error); }
// 4294967296 is 2^32. It still fits 64 bits, so it remains an integer and fails the range check as
// an invalid value, unlike 2^64 in the u64 table, which turns into a float.
INSTANTIATE_TEST_SUITE_P(Edges, U32Kind,
                         testing::Values(KindCase{"4294967295", ""},
                                         KindCase{"4294967296", "invalid value: integer `4294967296`, expected u32"},
                                         KindCase{"-1", "invalid value: integer `-1`, expected u32"}));

class I32Kind : public testing::TestWithParam<KindCase> {};
TEST_P(I32Kind, Decodes) { EXPECT_EQ(value_error<std::int32_t>(GetParam().json), GetParam().error); }
// Both ends of the range, -2^31 and 2^31 - 1, are accepted, and the integer one step beyond either
// end is refused with its exact digits.
INSTANTIATE_TEST_SUITE_P(Edges, I32Kind,
                         testing::Values(KindCase{"-2147483648", ""}, KindCase{"2147483647", ""},
                                         KindCase{"2147483648", "invalid value: integer `2147483648`, expected i32"},
                                         KindCase{"-2147483649", "invalid value: integer `-2147483649`, expected i32"}));

class I64Kind : public testing::TestWithParam<KindCase> {};
TEST_P(I64Kind, Decodes) { EXPECT_EQ(value_error<std::int64_t>(GetParam().json), GetParam().error); }
// 9223372036854775808 is 2^63, one above the i64 maximum. It fits an unsigned 64-bit integer, so
// the error quotes it as an integer out of range, not as a float.
INSTANTIATE_TEST_SUITE_P(
    Edges, I64Kind,
    testing::Values(KindCase{"-9223372036854775808", ""}, KindCase{"9223372036854775807", ""},
                    KindCase{"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"}));

class U16Kind : public testing::TestWithParam<KindCase> {};
TEST_P(U16Kind, Decodes) { EXPECT_EQ(value_error<std::uint16_t>(GetParam().json), GetParam().error); }
// 65535 is 2^16 - 1, the last value that fits; the next one must be refused rather than wrap to 0.
INSTANTIATE_TEST_SUITE_P(Edges, U16Kind,
                         testing::Values(KindCase{"65535", ""},
                                         KindCase{"65536", "invalid value: integer `65536`, expected u16"}));

class F64Kind : public testing::TestWithParam<KindCase> {};
TEST_P(F64Kind, Decodes) { EXPECT_EQ(value_error<double>(GetParam().json), GetParam().error); }
// Integers of either sign are accepted as floats, while null is a type error and does not become
// zero or NaN.
INSTANTIATE_TEST_SUITE_P(Edges, F64Kind,
                         testing::Values(KindCase{"2", ""}, KindCase{"-2", ""}, KindCase{"1e308", ""},
                                         KindCase{"null", "invalid type: null, expected f64"},
                                         KindCase{"true", "invalid type: boolean `true`, expected f64"}));

TEST(DecodeKinds, FloatReadsIntegersAsFloats) {
  EXPECT_EQ(*decode_text<double>("2"), 2.0);
  // The decoded value is a double by now, so the writer keeps a `.0`; written as a bare `2` it
  // would read back as an integer.
  EXPECT_EQ(write_compact(*decode_text<double>("2")), "2.0");
  // 9007199254740993 is 2^53 + 1, which no double can hold. It lies halfway between two doubles
  // and rounds to the even one, 2^53.
  EXPECT_EQ(*decode_text<double>("9007199254740993"), 9007199254740992.0);
  EXPECT_EQ(*decode<double>(Value(std::int64_t{-3})), -3.0);
}

TEST(DecodeKinds, OptionalReadsNullAsAbsent) {
  EXPECT_EQ(*decode_text<std::optional<std::string>>("null"), std::nullopt);
  EXPECT_EQ(*decode_text<std::optional<std::string>>(R"("a")"), std::optional<std::string>("a"));
  // The optional adds nothing to the message: anything but null is decoded as the inner type,
  // whose own error comes back.
  EXPECT_EQ(value_error<std::optional<std::string>>("3"), "invalid type: integer `3`, expected a string");
  EXPECT_EQ(write_compact(std::optional<std::uint64_t>()), "null");
}

TEST(DecodeKinds, ListsAndMaps) {
  EXPECT_EQ(*decode_text<std::vector<std::uint32_t>>("[1, 2 ,3]"), (std::vector<std::uint32_t>{1, 2, 3}));
  // The element's error is passed on as it is, with no index or mention of the list around it.
  EXPECT_EQ(value_error<std::vector<std::string>>(R"(["a", 1])"), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(value_error<std::vector<std::string>>(R"({"a":1})"), "invalid type: map, expected a sequence");
  // A repeated map key keeps its last value.
  auto m = decode_text<std::map<std::string, std::string>>(R"({"a":"1","b":"2","a":"3"})");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(*m, (std::map<std::string, std::string>{{"a", "3"}, {"b", "2"}}));
  using StringMap = std::map<std::string, std::string>;
  EXPECT_EQ(value_error<StringMap>("[]"), "invalid type: sequence, expected a map");
}

TEST(DecodeKinds, AnyValueHoldsEverythingIncludingNull) {
  // A null decoded as Value is a successful result equal to a default-made Value, so it is not
  // confused with a failure.
  EXPECT_EQ(*decode_text<Value>("null"), Value());
  // Keys come out sorted, `a` before `z`, while the list keeps its order and each element its
  // kind.
  EXPECT_EQ(write_compact(*decode_text<Value>(R"({"z":[1,2.5,"x"],"a":null})")), R"({"a":null,"z":[1,2.5,"x"]})");
}

TEST(DecodeKinds, ArgumentsOfAnIpcPayloadByKey) {
  auto args = parse(R"({"docPath":"/a","count":3,"label":null,"ids":[1,2]})");
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(args->find("missing"), nullptr);  // absent
  // The assertion ends the test on a null pointer, because the lines below dereference what find
  // returns.
  ASSERT_NE(args->find("label"), nullptr);    // present, and null
  EXPECT_TRUE(args->find("label")->is_null());
  EXPECT_EQ(*decode<std::optional<std::string>>(*args->find("label")), std::nullopt);
  // The same null that was absent for an optional is an error for a plain string, so the requested
  // type decides what null means.
  EXPECT_EQ(decode<std::string>(*args->find("label")).error(), "invalid type: null, expected a string");
  EXPECT_EQ(*decode<std::uint16_t>(*args->find("count")), 3);
  EXPECT_EQ(decode<bool>(*args->find("docPath")).error(), "invalid type: string \"/a\", expected a boolean");
  EXPECT_EQ(*decode<std::vector<std::int64_t>>(*args->find("ids")), (std::vector<std::int64_t>{1, 2}));
  // Building an answer: set keeps the object in key order, replacing an earlier value.
  Value answer = Value::object();
  answer.set("z", Value(1));
  answer.set("a", Value("x"));
  answer.set("z", Value(2));
  // `z` is set to 1, `a` is added, then `z` is overwritten with 2: two members remain, and `a` is
  // written first although it was set second.
  EXPECT_EQ(write_compact(answer), R"({"a":"x","z":2})");
}

TEST(DecodeKinds, TextErrorsCarryTheLineAndColumnOfTheValue) {
  EXPECT_EQ(decode_text<std::vector<std::string>>("[\n  \"a\",\n  12345\n]").error(),
            "invalid type: integer `12345`, expected a string at line 3 column 7");
  // Column 8 is the opening brace. A map of the wrong kind is reported where it starts, without
  // reading through to its end.
  EXPECT_EQ(decode_text<std::vector<bool>>("[true, {\"a\":1}]").error(),
            "invalid type: map, expected a boolean at line 1 column 8");
  // The string itself decodes, but decode_text also requires that nothing except whitespace
  // follows; the `x` is the fifth character.
  EXPECT_EQ(decode_text<std::string>("\"a\" x").error(), "trailing characters at line 1 column 5");
}

}  // namespace
}  // namespace quillmere::codec
