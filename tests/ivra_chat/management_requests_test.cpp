/*
 * Checks the requests that manage a chat session, such as ensuring, renaming, truncating or
 * compacting it, and the result that a compaction sends back. Requests are decoded from parsed
 * JSON values and compared with their written form or their error. Absent optionals are written as
 * explicit nulls here, whereas ChatMessage leaves them out. The object form lets optional keys be
 * missing throughout, but how many trailing elements an array may omit differs from record to
 * record.
 */
#include "ivra_chat/management_requests.h"

#include <gtest/gtest.h>

#include "support/record_cases.h"

namespace quillmere::ivra_chat {
namespace {

TEST(EnsureChatSessionRequest, Cases) {
  // What the request looks like when only the two required fields were given; the object and the
  // array input must both end here.
  const std::string bare = R"({"session_id":"s","agentname":"a","label":null,"workspace_scope":null})";
  // Both optionals may be cut from the end of the array, so ["s","a"] is enough, while ["s"] lacks
  // agentname. A fifth element is refused even though the first four are fine.
  testing::expect_value_cases<EnsureChatSessionRequest>({
      {R"({"session_id":"s","agent_id":"a"})", bare},
      {R"({"session_id":"s","agent_id":"a","agentname":"a"})", "error: duplicate field `agentname`"},
      {R"({"session_id":"s"})", "error: missing field `agentname`"},
      {R"({"session_id":"s","agentname":"a","label":null,"workspace_scope":"w"})",
       R"({"session_id":"s","agentname":"a","label":null,"workspace_scope":"w"})"},
      {R"(["s"])", "error: invalid length 1, expected struct EnsureChatSessionRequest with 4 elements"},
      {R"(["s","a"])", bare},
      {R"(["s","a","L","w",1])", "error: invalid length 5, expected fewer elements in array"},
  });
}

TEST(TwoFieldSessionRequests, Cases) {
  testing::expect_value_cases<RenameSessionRequest>({
      {R"({"session_id":"s","new_title":"T"})", R"({"session_id":"s","new_title":"T"})"},
      {R"({"session_id":"s"})", "error: missing field `new_title`"},
      {R"(["s"])", "error: invalid length 1, expected struct RenameSessionRequest with 2 elements"},
  });
  // The flag takes only a real boolean: 1, "true" and null are refused, and leaving it out is an
  // error rather than false.
  testing::expect_value_cases<ArchiveSessionRequest>({
      {R"(["s",true])", R"({"session_id":"s","archived":true})"},
      {R"({"session_id":"s","archived":1})", "error: invalid type: integer `1`, expected a boolean"},
      {R"({"session_id":"s","archived":"true"})", "error: invalid type: string \"true\", expected a boolean"},
      {R"({"session_id":"s","archived":null})", "error: invalid type: null, expected a boolean"},
      {R"({"session_id":"s"})", "error: missing field `archived`"},
  });
  testing::expect_value_cases<MoveChatSessionRequest>({
      {R"({"session_id":"s","new_workspace_scope":"w"})", R"({"session_id":"s","new_workspace_scope":"w"})"},
      {R"({"session_id":"s"})", "error: missing field `new_workspace_scope`"},
      {"[]", "error: invalid length 0, expected struct MoveChatSessionRequest with 2 elements"},
  });
  // For keep_first, -1 is an invalid value and not an invalid type, since it is an integer outside
  // the unsigned range. The timestamp before_ts must be a string, so the number 17 is refused
  // where "17" is accepted. Session_ID doesn't match session_id, as keys are case-sensitive, and
  // is skipped like an unknown key.
  testing::expect_value_cases<TruncateSessionRequest>({
      {R"({"session_id":"s","before_ts":"17"})", R"({"session_id":"s","before_ts":"17","message_id":null,"keep_first":null})"},
      {R"({"session_id":"s","before_ts":"17","message_id":"m2"})",
       R"({"session_id":"s","before_ts":"17","message_id":"m2","keep_first":null})"},
      {R"({"session_id":"s","before_ts":"17","keep_first":2})",
       R"({"session_id":"s","before_ts":"17","message_id":null,"keep_first":2})"},
      {R"({"session_id":"s","before_ts":"17","keep_first":-1})", "error: invalid value: integer `-1`, expected u64"},
      {R"(["s","17"])", R"({"session_id":"s","before_ts":"17","message_id":null,"keep_first":null})"},
      {R"({"session_id":"s","before_ts":17})", "error: invalid type: integer `17`, expected a string"},
      {R"({"Session_ID":"s","before_ts":"1"})", "error: missing field `session_id`"},
  });
  // With both agent_id and agentname present the request is refused even if their values differ,
  // so neither one silently wins.
  testing::expect_value_cases<DropTrailingErrorMessagesRequest>({
      {R"({"session_id":"s","agent_id":"a"})", R"({"session_id":"s","agentname":"a"})"},
      {R"({"session_id":"s","agent_id":"a","agentname":"b"})", "error: duplicate field `agentname`"},
      {R"(["s"])", "error: invalid length 1, expected struct DropTrailingErrorMessagesRequest with 2 elements"},
      {"\"s\"", "error: invalid type: string \"s\", expected struct DropTrailingErrorMessagesRequest"},
  });
}

// The two forms differ for file_access. An object may leave the key out and gets null, but an
// array must have all three elements: ["s","a"] is refused and ["s","a",null] is accepted.
TEST(SetSessionElevatedAccessRequest, Cases) {
  testing::expect_value_cases<SetSessionElevatedAccessRequest>({
      {R"({"session_id":"s","agentname":"a","file_access":"full"})",
       R"({"session_id":"s","agentname":"a","file_access":"full"})"},
      {R"({"session_id":"s","agentname":"a"})", R"({"session_id":"s","agentname":"a","file_access":null})"},
      {R"({"session_id":"s","agentname":"a","file_access":null})", R"({"session_id":"s","agentname":"a","file_access":null})"},
      {R"({"session_id":"s","agent_id":"a"})", "error: missing field `agentname`"},
      {R"(["s","a"])", "error: invalid length 2, expected struct SetSessionElevatedAccessRequest with 3 elements"},
      {R"(["s","a",null])", R"({"session_id":"s","agentname":"a","file_access":null})"},
  });
}

TEST(SaveSessionSettingsRequest, Cases) {
  // Both raw strings join into one line of JSON with no gap; the split only keeps the source
  // narrow.
  const std::string bare = R"({"session_id":"s","agent_settings":null,"display_mode":null,"auto_approve":null,)"
                           R"("todos_visible":null,"thinking_display":null})";
  // Only session_id is required, and an array may stop right after it. The field agent_settings
  // takes JSON of differing shapes, here an array and a plain string, while the flags beside it
  // still insist on booleans. Input that gives auto_approve before display_mode is written back in
  // record order.
  testing::expect_value_cases<SaveSessionSettingsRequest>({
      {R"(["s"])", bare},
      {R"({"session_id":"s","agent_settings":null,"auto_approve":null})", bare},
      {"[]", "error: invalid length 0, expected struct SaveSessionSettingsRequest with 6 elements"},
      {R"({"session_id":"s","agent_settings":[1,"x"],"auto_approve":true,"display_mode":"work"})",
       R"({"session_id":"s","agent_settings":[1,"x"],"display_mode":"work","auto_approve":true,)"
       R"("todos_visible":null,"thinking_display":null})"},
      {R"({"session_id":"s","agent_settings":"text"})",
       R"({"session_id":"s","agent_settings":"text","display_mode":null,"auto_approve":null,"todos_visible":null,)"
       R"("thinking_display":null})"},
      {R"({"session_id":"s","todos_visible":"yes"})", "error: invalid type: string \"yes\", expected a boolean"},
  });
}

// Only trigger may be missing from the array: ["s",null,null] is accepted, but ["s",null] stops at
// the third position with length 2. In the object form the two summarize keys may be left out as
// well.
TEST(CompactSessionRequest, Cases) {
  testing::expect_value_cases<CompactSessionRequest>({
      {R"(["s",null,null])", R"({"session_id":"s","summarize_model":null,"summarize_provider_id":null,"trigger":null})"},
      {R"(["s",null])", "error: invalid length 2, expected struct CompactSessionRequest with 4 elements"},
      {R"({"session_id":"s","trigger":"auto"})",
       R"({"session_id":"s","summarize_model":null,"summarize_provider_id":null,"trigger":"auto"})"},
      {R"({"trigger":"auto"})", "error: missing field `session_id`"},
  });
}

TEST(CompactionResult, ReachesTheInterfaceWithSortedKeys) {
  // Designated initializers must follow the order in which the members are declared, which is also
  // the order of the compact text below. Zero for tokens_freed is an ordinary value and is still
  // written.
  const CompactionResult r{.session_id = "s",
                           .summary = "sum",
                           .messages_removed = 12,
                           .tokens_freed = 0,
                           .compacted_at = "1767139200",
                           .handoff_written = true};
  // The form for the interface sorts its keys, so compacted_at comes first, while the compact form
  // starts with session_id. Both are compared as exact strings, so a new field changes both
  // expectations.
  EXPECT_EQ(codec::write_ui_value(r), R"({"compacted_at":"1767139200","handoff_written":true,"messages_removed":12,)"
                                      R"("session_id":"s","summary":"sum","tokens_freed":0})");
  EXPECT_EQ(codec::write_compact(r), R"({"session_id":"s","summary":"sum","messages_removed":12,"tokens_freed":0,)"
                                     R"("compacted_at":"1767139200","handoff_written":true})");
}

}  // namespace
}  // namespace quillmere::ivra_chat
