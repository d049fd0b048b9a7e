/*
 * Checks how a session manifest is read from JSON, as an object or as an array of fields in a
 * fixed order, and how it is written back. Table rows pair an input with either its compact
 * written form or the exact error. Further tests cover the complete array, one element too many,
 * and the indented text. Together they pin the field order, because the array form assigns values
 * by position and the written keys follow the same order.
 */
#include "agents/session_manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "codec/codec.h"
#include "support/record_cases.h"

namespace quillmere::agents {
namespace {

using testing::Case;

// Absent optional fields and an empty member list are left out here, while plain fields are
// written even at their defaults. The cost is a floating value, so zero is written as 0.0.
constexpr const char* kMinimalWritten =
    R"({"session_id":"s","agentname":"a","provider_id":"","model":"","label":"L","created_at":"1","updated_at":"2",)"
    R"("message_count":0,"total_prompt_tokens":0,"total_completion_tokens":0,"total_estimated_cost":0.0,)"
    R"("archived":false,"compaction_count":0})";

// The order of the array fields explains the lengths in the errors. Indexes 0, 1, 4, 5 and 6
// (session_id, agentname, label, created_at, updated_at) are required; provider_id and model at 2
// and 3 have defaults, as does everything from 7 on. So ["s"] fails at index 1, ["s","a"] passes
// over 2 and 3 and fails at 4, and seven elements are enough. Both agent keys fill one field:
// giving both is a duplicate, reported under agentname whichever came first.
TEST(SessionManifest, ReadsItsFormsWithDefaultsAliasesAndErrors) {
  testing::expect_text_cases<SessionManifest>({
      {R"({"session_id":"s","agentname":"a","label":"L","created_at":"1","updated_at":"2"})",
       kMinimalWritten},
      // The agent under its second key reads the same and is written under `agentname`.
      {R"({"updated_at":"2","created_at":"1","label":"L","agent_id":"a","session_id":"s","extra":{"x":[1]}})",
       kMinimalWritten},
      {R"(["s","a","","","L","1","2"])", kMinimalWritten},
      // Present optional fields stand in table order; null reads as absent; {} stays; [] is left out.
      {R"({"session_id":"s","agentname":"a","label":"L","created_at":"1","updated_at":"2","agent_members":[],)"
       R"("elevated_access":{},"workspace_id":null,"label_source":"user","last_compacted_at":"9","total_estimated_cost":0,)"
       R"("ephemeral_folder_path":"/tmp/x","workspace_scope":"w","last_workspace_id":"old","compaction_count":4294967295})",
       R"({"session_id":"s","agentname":"a","provider_id":"","model":"","label":"L","created_at":"1","updated_at":"2",)"
       R"("message_count":0,"workspace_scope":"w","last_workspace_id":"old","label_source":"user",)"
       R"("ephemeral_folder_path":"/tmp/x","total_prompt_tokens":0,"total_completion_tokens":0,)"
       R"("total_estimated_cost":0.0,"archived":false,"compaction_count":4294967295,"last_compacted_at":"9",)"
       R"("elevated_access":{}})"},
      {R"({"session_id":"s","agent_id":"a","agentname":"a","label":"L","created_at":"1","updated_at":"2"})",
       "error: duplicate field `agentname` at line 1 column 44"},
      {R"({"session_id":"s","label":"L","created_at":"1","updated_at":"2","Agentname":"a"})",
       "error: missing field `agentname` at line 1 column 80"},
      {R"({"agentname":"a","created_at":"1","updated_at":"2"})", "error: missing field `session_id` at line 1 column 51"},
      {R"({"session_id":"s","agentname":"a","label":"L","created_at":1,"updated_at":"2"})",
       "error: invalid type: integer `1`, expected a string at line 1 column 60"},
      {R"({"session_id":"s","agentname":"a","label":"L","created_at":"1","updated_at":"2","archived":null})",
       "error: invalid type: null, expected a boolean at line 1 column 95"},
      {R"({"session_id":"s","agentname":"a","label":"L","created_at":"1","updated_at":"2","message_count":-1})",
       "error: invalid value: integer `-1`, expected u64 at line 1 column 98"},
      {R"({"session_id":"s","agentname":"a","label":"L","created_at":"1","updated_at":"2","compaction_count":4294967296})",
       "error: invalid value: integer `4294967296`, expected u32 at line 1 column 109"},
      {R"({"session_id":"s","agentname":"a","label":"L","created_at":"1","updated_at":"2","agent_members":null})",
       "error: invalid type: null, expected a sequence at line 1 column 100"},
      {"[]", "error: invalid length 0, expected struct SessionManifest with 21 elements at line 1 column 2"},
      {R"(["s"])", "error: invalid length 1, expected struct SessionManifest with 21 elements at line 1 column 5"},
      {R"(["s","a"])", "error: invalid length 4, expected struct SessionManifest with 21 elements at line 1 column 9"},
      {R"(["s","a","p","m"])", "error: invalid length 4, expected struct SessionManifest with 21 elements at line 1 column 17"},
      {R"(["s","a","p","m","L"])", "error: invalid length 5, expected struct SessionManifest with 21 elements at line 1 column 21"},
      {R"(["s","a","p","m","L","1"])", "error: invalid length 6, expected struct SessionManifest with 21 elements at line 1 column 25"},
      {R"("manifest")", "error: invalid type: string \"manifest\", expected struct SessionManifest at line 1 column 10"},
  });
}

TEST(SessionManifest, FullArrayFormAndOverlongArray) {
  // All 21 elements in field order, with a different value for nearly every field so that a
  // swapped pair shows up.
  const std::string full =
      R"(["s","a","p","m","L","1","2",3,"w","wid","lw","generated","/e",10,20,0.25,true,2,"7",{"bot":"full"},["a","b"]])";
  auto m = codec::decode_text<SessionManifest>(full);
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->agent_members, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*m->elevated_access->find("bot"), codec::Value("full"));
  testing::expect_round_trips(*m);
  // Drops the closing bracket and adds a 22nd element. Too many elements are reported as trailing
  // characters, not as a wrong length, and only the start of the message is compared because the
  // column depends on the long text above.
  auto longer = codec::decode_text<SessionManifest>(full.substr(0, full.size() - 1) + ",null]");
  ASSERT_FALSE(longer.has_value());
  EXPECT_TRUE(longer.error().starts_with("trailing characters at line 1 column ")) << longer.error();
}

// Fixes the indented form: two spaces per level, one list element per line, escaped quotes, and no
// newline at the end. Fields left unset here show the same rule as the compact form: the empty
// provider_id and model are written, absent optional fields are not.
TEST(SessionManifest, PrettyTextIsTheStoredFormByteForByte) {
  SessionManifest m;
  m.session_id = "chat-1";
  m.agentname = "ava";
  m.label = "Trip \"plans\"";
  m.created_at = "1767139200";
  m.updated_at = "1767139201";
  m.message_count = 2;
  // A whole number is assigned on purpose: it must still be written as 1.0, so the field keeps its
  // floating form in the file.
  m.total_estimated_cost = 1;
  m.agent_members = {"ava"};
  const std::string pretty = codec::write_pretty(m);
  EXPECT_EQ(pretty,
            "{\n"
            "  \"session_id\": \"chat-1\",\n"
            "  \"agentname\": \"ava\",\n"
            "  \"provider_id\": \"\",\n"
            "  \"model\": \"\",\n"
            "  \"label\": \"Trip \\\"plans\\\"\",\n"
            "  \"created_at\": \"1767139200\",\n"
            "  \"updated_at\": \"1767139201\",\n"
            "  \"message_count\": 2,\n"
            "  \"total_prompt_tokens\": 0,\n"
            "  \"total_completion_tokens\": 0,\n"
            "  \"total_estimated_cost\": 1.0,\n"
            "  \"archived\": false,\n"
            "  \"compaction_count\": 0,\n"
            "  \"agent_members\": [\n"
            "    \"ava\"\n"
            "  ]\n"
            "}");
  testing::expect_round_trips(m);
}

}  // namespace
}  // namespace quillmere::agents
