/*
 * Checks that a transcript entry reads the same from JSON text and from an already parsed value.
 * The role tag picks the assistant or the tool variant, and the remaining keys or array elements
 * are then read by the rules of that variant. A table of cases drives one parameterised test
 * through both routes; separate tests cover the position of the tag, error positions and repeated
 * keys inside tool arguments.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ivra_chat/transcript.h"

namespace quillmere::ivra_chat {
namespace {

struct Case {
  std::string text;
  std::string written;  // compact form after reading; empty when the read fails
  std::string error;    // the error read from a Value (text adds a position)
};

// Holds no state; each table row runs as a test of its own, so one failing row does not hide the
// others.
class Entry : public testing::TestWithParam<Case> {};

// Both routes must agree: equal entries on success, and on failure the same message, to which the
// text route adds a position.
TEST_P(Entry, ReadsFromTextAndValue) {
  const Case& c = GetParam();
  auto from_text = codec::decode_text<TranscriptEntry>(c.text);
  auto value = codec::parse(c.text);
  // Every row has to be well-formed JSON, the error rows included, since parsing comes before the
  // choice of branch.
  ASSERT_TRUE(value.has_value()) << value.error();
  auto from_value = codec::decode<TranscriptEntry>(*value);
  if (c.error.empty()) {
    ASSERT_TRUE(from_text.has_value()) << from_text.error();
    ASSERT_TRUE(from_value.has_value()) << from_value.error();
    EXPECT_EQ(codec::write_compact(*from_text), c.written);
    EXPECT_EQ(*from_value, *from_text);
  } else {
    ASSERT_FALSE(from_text.has_value()) << codec::write_compact(*from_text);
    // The row leaves the column open, so only the message and the start of the position are
    // compared.
    EXPECT_TRUE(from_text.error().starts_with(c.error + " at line 1 column ")) << from_text.error();
    if (c.error.starts_with("duplicate")) return;  // a Value holds each key once
    ASSERT_FALSE(from_value.has_value());
    EXPECT_EQ(from_value.error(), c.error);
  }
}

// In array form the tag is taken off before counting: ["assistant"] has length 0, and a tool array
// of six elements is reported as length 5. An assistant object may leave out content, but an
// assistant array must give it, if only as null. Keys of the other variant are ignored without
// checking their type, so a tool entry passes with "reasoning":2. An empty tool_calls list stays
// [] and is not treated as absent. A tool's error flag defaults to false.
INSTANTIATE_TEST_SUITE_P(
    Variants, Entry,
    testing::Values(
        Case{R"({"role":"assistant"})", R"({"role":"assistant","content":null})", ""},
        Case{R"({"tool_calls":[],"role":"assistant","content":"hi"})", R"({"role":"assistant","content":"hi","tool_calls":[]})", ""},
        Case{R"({"role":"assistant","reasoning":"r","tool_calls":[{"name":"ls","arguments":{"b":1,"a":[2]},"id":"c1"}]})",
             R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","name":"ls","arguments":{"a":[2],"b":1}}],"reasoning":"r"})",
             ""},
        Case{R"({"role":"tool","tool_call_id":"c1","name":"ls","content":"ok","tool_calls":[1],"reasoning":2})",
             R"({"role":"tool","tool_call_id":"c1","name":"ls","content":"ok","error":false})", ""},
        Case{R"(["tool","c1","ls","out"])", R"({"role":"tool","tool_call_id":"c1","name":"ls","content":"out","error":false})", ""},
        Case{R"(["tool","c1","ls","out",true])", R"({"role":"tool","tool_call_id":"c1","name":"ls","content":"out","error":true})", ""},
        Case{R"(["assistant",null])", R"({"role":"assistant","content":null})", ""},
        Case{R"(["assistant","a",[["c","n",null]]])",
             R"({"role":"assistant","content":"a","tool_calls":[{"id":"c","name":"n","arguments":null}]})", ""},
        Case{R"({"role":"Assistant"})", "", "unknown variant `Assistant`, expected `assistant` or `tool`"},
        Case{R"({"role":"user","content":"x"})", "", "unknown variant `user`, expected `assistant` or `tool`"},
        Case{R"({"content":"x"})", "", "missing field `role`"},
        Case{"[]", "", "missing field `role`"},
        Case{R"({"role":1})", "", "invalid type: integer `1`, expected variant identifier"},
        Case{R"({"role":"tool","role":"tool"})", "", "duplicate field `role`"},
        Case{R"({"role":"tool","content":"a","content":"a","name":"n","tool_call_id":"c"})", "", "duplicate field `content`"},
        Case{R"({"role":"tool","name":"n","content":"c"})", "", "missing field `tool_call_id`"},
        Case{R"({"role":"tool","tool_call_id":"c","content":null,"name":"n"})", "", "invalid type: null, expected a string"},
        Case{R"({"role":"tool","tool_call_id":"c","content":"x","name":"n","error":"no"})", "",
             "invalid type: string \"no\", expected a boolean"},
        Case{R"({"role":"assistant","tool_calls":{}})", "", "invalid type: map, expected a sequence"},
        Case{R"(["assistant"])", "", "invalid length 0, expected struct variant TranscriptEntry::Assistant with 3 elements"},
        Case{R"(["tool","c","n"])", "", "invalid length 2, expected struct variant TranscriptEntry::Tool with 4 elements"},
        Case{R"(["tool","c","n","x",false,1])", "", "invalid length 5, expected 4 elements in sequence"},
        Case{R"(["assistant",null,[["c","n"]]])", "", "invalid length 2, expected struct TranscriptToolCall with 3 elements"},
        Case{R"(["assistant",null,[["c","n",{},4]]])", "", "invalid length 4, expected 3 elements in sequence"},
        Case{R"({"role":"assistant","tool_calls":[{"id":"c","name":"n"}]})", "", "missing field `arguments`"},
        Case{R"({"role":"assistant","tool_calls":[{"id":"c","id":"d","name":"n","arguments":1}]})", "", "duplicate field `id`"},
        Case{R"({"role":"assistant","tool_calls":["c"]})", "", "invalid type: string \"c\", expected struct TranscriptToolCall"},
        Case{R"("assistant")", "", "invalid type: string \"assistant\", expected internally tagged enum TranscriptEntry"}));

// Key order must not matter, so an entry with role last equals one with role first.
TEST(Transcript, TagMayStandAnywhereAndErrorsOfHeldContentPointAtTheEntryEnd) {
  auto last = codec::decode_text<TranscriptEntry>(R"({"tool_call_id":"c","name":"n","content":"x","role":"tool"})");
  auto first = codec::decode_text<TranscriptEntry>(R"({"role":"tool","tool_call_id":"c","name":"n","content":"x"})");
  ASSERT_TRUE(last.has_value()) << last.error();
  EXPECT_EQ(*last, *first);
  EXPECT_EQ(codec::decode_text<std::vector<TranscriptEntry>>("[\n{\"role\":\"tool\"}\n]").error(),
            "missing field `tool_call_id` at line 2 column 15");
}

// Repeated keys are an error in the entry and in the tool call itself, but arguments are held as a
// free value, where the later one wins: z is 1, then 2, and 2 remains.
TEST(Transcript, RepeatedKeysInsideArgumentsKeepTheLaterValue) {
  auto e = codec::decode_text<TranscriptEntry>(
      R"({"role":"assistant","tool_calls":[{"id":"c","name":"n","arguments":{"z":1,"a":{"q":1,"p":2},"z":2}}]})");
  ASSERT_TRUE(e.has_value()) << e.error();
  // The call is a reference into e, so e has to outlive it.
  const auto& call = std::get<TranscriptAssistantStep>(*e).tool_calls->front();
  // Keys are sorted at the inner level too: q and p come back as p and q.
  EXPECT_EQ(codec::write_compact(call.arguments), R"({"a":{"p":2,"q":1},"z":2})");
}

}  // namespace
}  // namespace quillmere::ivra_chat
