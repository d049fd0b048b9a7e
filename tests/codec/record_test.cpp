// The record declaration machinery on small fixture records: presence classes, null handling,
// aliases, duplicates, unknown keys, array-form lengths and the three writers.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codec/record.h"

namespace quillmere::codec::fixture {

struct Sample {
  std::string name;                   // required
  std::string kind;                   // defaulted: empty text
  std::optional<std::uint32_t> step;  // optional, written as null when absent
  bool on = true;                     // defaulted: true; null is a type error
  std::optional<bool> maybe;          // defaulted to true when missing; null reads as absent
  std::optional<std::string> label;   // optional, second key "title", left out when absent
  Value extra;                        // required, any JSON value (null included)

  friend bool operator==(const Sample&, const Sample&) = default;
};

struct One {
  std::string only;
};

struct WithInitialText {
  std::string font = "Mono";
};

struct Outer {
  std::vector<Sample> items;
  std::map<std::string, std::uint64_t> counts;
  std::optional<One> one;
};

}  // namespace quillmere::codec::fixture

namespace quillmere::codec {

template <>
struct RecordTraits<fixture::Sample> {
  using T = fixture::Sample;
  static constexpr std::string_view name = "Sample";
  static constexpr auto fields = std::tuple{
      field("name", &T::name),
      field("kind", &T::kind).defaulted(),
      field("step", &T::step).optional(),
      field("on", &T::on).defaulted(),
      field("maybe", &T::maybe).defaulted([] { return std::optional<bool>(true); }),
      field("label", &T::label).optional().with_alias("title").omit_when_absent(),
      field("extra", &T::extra),
  };
};

template <>
struct RecordTraits<fixture::One> {
  static constexpr std::string_view name = "One";
  static constexpr auto fields = std::tuple{field("only", &fixture::One::only)};
};

template <>
struct RecordTraits<fixture::WithInitialText> {
  static constexpr std::string_view name = "WithInitialText";
  static constexpr auto fields = std::tuple{field("font", &fixture::WithInitialText::font).defaulted()};
};

template <>
struct RecordTraits<fixture::Outer> {
  using T = fixture::Outer;
  static constexpr std::string_view name = "Outer";
  static constexpr auto fields = std::tuple{
      field("items", &T::items),
      field("counts", &T::counts).defaulted(),
      field("one", &T::one).optional().omit_when_absent(),
  };
};

namespace {

using fixture::Sample;

struct Case {
  std::string json;
  std::string value_error;  // from a Value; empty: accepted
  std::string text_error;   // from the text; empty: the Value error with a position
};

class SampleRecord : public testing::TestWithParam<Case> {};

TEST_P(SampleRecord, ReadsAlikeFromTextAndValue) {
  const Case& c = GetParam();
  auto v = parse(c.json);
  ASSERT_TRUE(v.has_value()) << v.error();
  auto from_value = decode<Sample>(*v);
  auto from_text = decode_text<Sample>(c.json);
  if (c.value_error.empty()) {
    ASSERT_TRUE(from_value.has_value()) << from_value.error();
    ASSERT_TRUE(from_text.has_value()) << from_text.error();
    EXPECT_EQ(*from_value, *from_text);
  } else {
    ASSERT_FALSE(from_value.has_value());
    EXPECT_EQ(from_value.error(), c.value_error);
  }
  if (!c.text_error.empty()) {
    ASSERT_FALSE(from_text.has_value());
    EXPECT_EQ(from_text.error(), c.text_error);
  } else if (!c.value_error.empty()) {
    ASSERT_FALSE(from_text.has_value());
    EXPECT_TRUE(from_text.error().starts_with(c.value_error + " at line ")) << from_text.error();
  }
}

INSTANTIATE_TEST_SUITE_P(
    ObjectForm, SampleRecord,
    testing::Values(
        Case{R"({"name":"a","extra":null})", "", ""},
        Case{R"({"extra":1})", "missing field `name`", "missing field `name` at line 1 column 11"},
        Case{R"({"name":"a"})", "missing field `extra`", ""},
        Case{"{}", "missing field `name`", ""},
        // The first wrong kind fails before any missing key is looked at.
        Case{R"({"step":"x"})", "invalid type: string \"x\", expected u32",
             "invalid type: string \"x\", expected u32 at line 1 column 11"},
        Case{R"({"name":"a","kind":null,"extra":1})", "invalid type: null, expected a string", ""},
        Case{R"({"name":"a","on":null,"extra":1})", "invalid type: null, expected a boolean", ""},
        Case{R"({"name":"a","on":"yes","extra":1})", "invalid type: string \"yes\", expected a boolean", ""},
        Case{R"({"name":"a","maybe":null,"step":null,"label":null,"extra":1})", "", ""},
        Case{R"({"name":"a","step":4294967296,"extra":1})", "invalid value: integer `4294967296`, expected u32",
             ""},
        Case{R"({"name":"a","step":-1,"extra":1})", "invalid value: integer `-1`, expected u32", ""},
        Case{R"({"name":"a","step":1.5,"extra":1})", "invalid type: floating point `1.5`, expected u32", ""},
        // A main key and its second key fill the same field, from text and from a Value alike.
        Case{R"({"title":"y","label":"x","name":"a","extra":1})", "duplicate field `label`",
             "duplicate field `label` at line 1 column 20"},
        Case{R"({"title":"y","name":"a","extra":1})", "", ""},
        // Unknown keys (case differs, deep values, repeated) are skipped with their values.
        Case{R"({"Name":"b","deep":{"x":[1,{"y":[]}]},"name":"a","deep":[[{}]],"extra":2})", "", ""},
        Case{R"("x")", "invalid type: string \"x\", expected struct Sample", ""},
        Case{"null", "invalid type: null, expected struct Sample", ""},
        Case{"3", "invalid type: integer `3`, expected struct Sample", ""}));

INSTANTIATE_TEST_SUITE_P(
    ArrayForm, SampleRecord,
    testing::Values(
        Case{"[]", "invalid length 0, expected struct Sample with 7 elements",
             "invalid length 0, expected struct Sample with 7 elements at line 1 column 2"},
        // Fields 1 to 5 may be left off; `extra` may not, so the length names its position.
        Case{R"(["a"])", "invalid length 6, expected struct Sample with 7 elements", ""},
        Case{R"(["a","k",1,false,null])", "invalid length 6, expected struct Sample with 7 elements", ""},
        Case{R"(["a","k",1,false,null,"l",{"z":1}])", "", ""},
        Case{R"(["a","k",null,false,null,null,null])", "", ""},
        Case{R"([null])", "invalid type: null, expected a string", ""},
        Case{R"(["a","k",1,false,null,"l",{},8])", "invalid length 8, expected fewer elements in array",
             "trailing characters at line 1 column 30"}));

TEST(Record, MissingKeysTakeTheirDefaults) {
  auto s = decode_text<Sample>(R"({"name":"a","extra":[1]})");
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->kind, "");
  EXPECT_EQ(s->step, std::nullopt);
  EXPECT_TRUE(s->on);
  EXPECT_EQ(s->maybe, std::optional<bool>(true));
  EXPECT_EQ(s->label, std::nullopt);
  // Null for the defaulted optional reads as absent, not as the default.
  EXPECT_EQ(decode_text<Sample>(R"({"name":"a","maybe":null,"extra":1})")->maybe, std::nullopt);
  // The array form settles left-off fields the same way.
  auto a = decode_text<Sample>(R"(["a","k",7,false,null,"l",{"y":2,"x":1}])");
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(a->step, std::optional<std::uint32_t>(7));
  EXPECT_FALSE(a->on);
  EXPECT_EQ(a->maybe, std::nullopt);
  EXPECT_EQ(write_compact(a->extra), R"({"x":1,"y":2})");
}

TEST(Record, OverLongArrayEndingInACommaIsATrailingComma) {
  EXPECT_EQ(decode_text<Sample>(R"(["a","k",1,false,null,"l",{}, ])").error(), "trailing comma at line 1 column 31");
}

TEST(Record, OneFieldRecordSaysElement) {
  EXPECT_EQ(decode_text<fixture::One>("[]").error(),
            "invalid length 0, expected struct One with 1 element at line 1 column 2");
  EXPECT_EQ(decode_text<fixture::One>(R"(["a","b"])").error(), "trailing characters at line 1 column 6");
}

TEST(Record, WritesKeysInTableOrderAndTheValueFormSorted) {
  Sample s{.name = "n", .kind = "", .step = std::nullopt, .on = false, .maybe = true, .label = "L",
           .extra = Value(2.0)};
  EXPECT_EQ(write_compact(s), R"({"name":"n","kind":"","step":null,"on":false,"maybe":true,"label":"L","extra":2.0})");
  EXPECT_EQ(write_ui_value(s), R"({"extra":2.0,"kind":"","label":"L","maybe":true,"name":"n","on":false,"step":null})");
  s.label.reset();
  EXPECT_EQ(write_compact(s), R"({"name":"n","kind":"","step":null,"on":false,"maybe":true,"extra":2.0})");
  EXPECT_EQ(write_pretty(s),
            "{\n  \"name\": \"n\",\n  \"kind\": \"\",\n  \"step\": null,\n  \"on\": false,\n"
            "  \"maybe\": true,\n  \"extra\": 2.0\n}");
}

TEST(Record, NestedRecordsListsAndMaps) {
  const char* text = R"({"items":[{"name":"a","extra":{}},["b","",3,true,false,null,[]]],"counts":{"x":1,"a":2},"one":["z"]})";
  auto o = decode_text<fixture::Outer>(text);
  ASSERT_TRUE(o.has_value()) << o.error();
  ASSERT_EQ(o->items.size(), 2u);
  EXPECT_EQ(o->items[1].step, std::optional<std::uint32_t>(3));
  EXPECT_EQ(write_compact(*o),
            R"({"items":[{"name":"a","kind":"","step":null,"on":true,"maybe":true,"extra":{}},)"
            R"({"name":"b","kind":"","step":3,"on":true,"maybe":false,"extra":[]}],"counts":{"a":2,"x":1},"one":{"only":"z"}})");
  // An error inside a nested record is that record's own error, unchanged.
  EXPECT_EQ(decode_text<fixture::Outer>(R"({"items":[{"extra":1}]})").error(),
            "missing field `name` at line 1 column 21");
  EXPECT_EQ(decode<fixture::Outer>(*parse(R"({"items":[], "one": 5})")).error(),
            "invalid type: integer `5`, expected struct One");
  EXPECT_EQ(decode<fixture::Outer>(*parse(R"({"items":{}})")).error(), "invalid type: map, expected a sequence");
}

// A text member whose record starts it at a text of its own holds what was read, from either form.
TEST(Record, ReadTextReplacesTheInitialText) {
  EXPECT_EQ(decode_text<fixture::WithInitialText>(R"({"font":"Serif"})")->font, "Serif");
  EXPECT_EQ(decode<fixture::WithInitialText>(*parse(R"({"font":"Serif"})"))->font, "Serif");
  EXPECT_EQ(decode_text<fixture::WithInitialText>("{}")->font, "Mono");
}

TEST(Record, ErrorsReportTheLineAndColumnOfMultiLineText) {
  const char* text = "{\n  \"name\": \"a\",\n  \"name\": \"b\",\n  \"extra\": 1\n}";
  EXPECT_EQ(decode_text<Sample>(text).error(), "duplicate field `name` at line 3 column 8");
  EXPECT_EQ(decode_text<Sample>("{\n  \"name\": \"a\"\n}").error(), "missing field `extra` at line 3 column 1");
  EXPECT_EQ(decode_text<Sample>("{\"name\": \"a\", \"extra\": 1}\n\n  x").error(),
            "trailing characters at line 3 column 3");
}

}  // namespace
}  // namespace quillmere::codec
