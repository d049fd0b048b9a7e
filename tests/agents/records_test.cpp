// Decoding of the agent configuration and plugin binding records: accepted shapes, defaults,
// the absent-versus-null rule and the exact error texts, from JSON text and from values.
#include <gtest/gtest.h>

#include <string>

#include "agents/binding_records.h"
#include "agents/config_records.h"
#include "codec/codec.h"
#include "codec/text_reader.h"

namespace quillmere::agents {
namespace {

// This holds just the three fields the record can't do without: agentname, display_name and owner.
// It is 76 characters long, and the trailing-text case below counts on that: the added space is
// column 77 and the x is column 78, so changing this text moves that expected column.
constexpr const char* kMinimal = R"({"agentname":"nova","display_name":"Nova","owner":{"type":"user","id":"u1"}})";

TEST(AgentConfigRecord, MinimalObjectTakesDefaults) {
  auto cfg = codec::decode_text<AgentConfig>(kMinimal);
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(cfg->agent_kind, "");
  // An optional compared with true matches only when it holds true, so these four checks fail for
  // an absent flag as well as for a false one.
  EXPECT_EQ(cfg->resource_awareness, true);
  EXPECT_EQ(cfg->hover_actions, true);
  EXPECT_EQ(cfg->edit_retry, true);
  EXPECT_EQ(cfg->show_in_hub_menu, true);
  EXPECT_FALSE(cfg->no_ai_consciousness);
  EXPECT_FALSE(cfg->voice_modes);
  EXPECT_FALSE(cfg->draft_step);
}

// A key that is left out and a key written as null mean different things for the default-on flags.
// Here hover_actions is null and ends up empty, while resource_awareness is left out and becomes
// true.
TEST(AgentConfigRecord, NullLeavesDefaultOnFlagsAbsent) {
  auto cfg = codec::decode_text<AgentConfig>(
      R"({"agentname":"a","display_name":"A","owner":{"type":"t","id":"i"},"hover_actions":null,"voice_modes":{}})");
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_FALSE(cfg->hover_actions.has_value());
  EXPECT_EQ(cfg->resource_awareness, true);
  ASSERT_TRUE(cfg->voice_modes);
  // An empty object still makes the outer optional present; it then equals a record with nothing
  // set. Absent voice modes and empty ones are thus two distinct states.
  EXPECT_EQ(*cfg->voice_modes, VoiceModesCfg{});
}

// The whole written form: 35 keys in order, nulls written, owner type then id.
TEST(AgentConfigRecord, WritesAllKeysInOrder) {
  auto cfg = codec::decode_text<AgentConfig>(kMinimal);
  ASSERT_TRUE(cfg);
  // One flag is set so that the nested record is written out too, with its three unset flags as
  // nulls rather than left out.
  cfg->voice_modes = VoiceModesCfg{.read_aloud = true};
  const std::string text = codec::write_compact(*cfg);
  EXPECT_EQ(text,
            R"({"agentname":"nova","agent_kind":"","display_name":"Nova","owner":{"type":"user","id":"u1"},)"
            R"("username":null,"custom_label":null,"profile_description":null,"status":null,"draft_step":null,)"
            R"("ivra_session_id":null,"updated_at":null,"updated_by":null,"no_ai_consciousness":null,"gender":null,)"
            R"("resource_awareness":true,"chat_mode_in_prompt":null,"created_at":null,"first_name":null,)"
            R"("surname":null,"default_chat_display_mode":null,"default_thinking_display_mode":null,)"
            R"("default_todos_visible":null,"chat_convo_show_extras":null,"chat_display_thinking_blocks":null,)"
            R"("chat_display_tool_calls":null,"chat_display_permissions":null,"chat_display_retries":null,)"
            R"("chat_display_compaction":null,"hover_actions":true,"edit_retry":true,"show_in_hub_menu":true,)"
            R"("bubble_color":null,"card_expand_mode":null,"bound_app_display":null,)"
            R"("voice_modes":{"read_aloud":true,"dictation":null,"agent_voice_bubbles":null,"autoplay_agent_audio":null}})");
  auto back = codec::decode_text<AgentConfig>(text);
  ASSERT_TRUE(back);
  // The round trip depends on writing absent flags as null. If an absent hover_actions were left
  // out of the text, reading it back would give true, and the two records would differ.
  EXPECT_EQ(*back, *cfg);
}

// One row of a decoding table: a label shown on failure, the JSON text, and the exact error it
// must give.
struct TextCase {
  const char* what;
  std::string text;
  std::string error;  // empty: must decode
};

// Decodes each row as T and compares the whole error text, position included. Rows with an empty
// error check acceptance alone; the decoded values are not looked at, so defaults and values need
// tests of their own.
template <class T>
void run_text_cases(const std::vector<TextCase>& cases) {
  for (const auto& c : cases) {
    auto r = codec::decode_text<T>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << (r ? "" : r.error());
    } else {
      // The error is read on the next line, so a row that decodes by mistake must stop here. The
      // assertion returns from this helper alone: the remaining rows of the table are skipped, but
      // the calling test goes on.
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
}

TEST(AgentConfigRecord, TextErrors) {
  // Spliced into the rows that must decode, since they need a complete record. Rows that fail on
  // an earlier value can leave the owner out, because missing fields are reported only when the
  // closing brace is reached.
  const std::string owner = R"("owner":{"type":"t","id":"i"})";
  // Columns count from 1 and point at the last character read. A bad value is reported at its end:
  // in the agent_kind row null fills columns 31 to 34, giving 34. A duplicate is reported at the
  // closing quote of the second key, column 28, before its value is read. A missing field is
  // reported at the closing brace of its own object, so the owner without id gives 56, the inner
  // brace. In the array form the length is the index of the first required field without an
  // element: agent_kind at index 1 has a default, display_name at index 2 has none, hence 2 for
  // one element.
  run_text_cases<AgentConfig>({
      {"no owner", R"({"agentname":"a","display_name":"A"})", "missing field `owner` at line 1 column 36"},
      {"first missing in field order", R"({"display_name":"A"})", "missing field `agentname` at line 1 column 20"},
      {"agent_kind null", R"({"agentname":"a","agent_kind":null})",
       "invalid type: null, expected a string at line 1 column 34"},
      {"owner null", R"({"agentname":"a","owner":null})",
       "invalid type: null, expected struct AgentOwnerRef at line 1 column 29"},
      {"owner without id", R"({"agentname":"a","display_name":"A","owner":{"type":"t"}})",
       "missing field `id` at line 1 column 56"},
      {"duplicate equal", R"({"agentname":"a","agentname":"a"})",
       "duplicate field `agentname` at line 1 column 28"},
      {"draft_step too big", R"({"agentname":"a","draft_step":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 40"},
      {"draft_step negative", R"({"agentname":"a","draft_step":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 32"},
      {"draft_step max", R"({"agentname":"a","display_name":"A",)" + owner + R"(,"draft_step":4294967295})", ""},
      {"bool as text", R"({"agentname":"a","show_in_hub_menu":"false"})",
       "invalid type: string \"false\", expected a boolean at line 1 column 43"},
      {"string record", R"("nova")", "invalid type: string \"nova\", expected struct AgentConfig at line 1 column 6"},
      {"array of one", R"(["nova"])", "invalid length 2, expected struct AgentConfig with 35 elements at line 1 column 8"},
      {"case-different key skipped", R"({"AgentName":1,"agentname":"a","display_name":"A",)" + owner + "}", ""},
      {"unknown repeated key", R"({"x":[1,{"y":2}],"x":3,"agentname":"a","display_name":"A",)" + owner + "}", ""},
      {"bound_app_display not text", R"({"agentname":"a","bound_app_display":{"k":1}})",
       "invalid type: integer `1`, expected a string at line 1 column 43"},
      {"trailing text", std::string(kMinimal) + " x", "trailing characters at line 1 column 78"},
  });
}

// The same content as the "no owner" row above, decoded from a parsed value. A value no longer
// knows where it stood in the text, so the message ends after the field name instead of giving
// column 36.
TEST(AgentConfigRecord, ValueErrorsCarryNoPosition) {
  auto v = codec::parse(R"({"agentname":"a","display_name":"A"})");
  ASSERT_TRUE(v);
  auto r = codec::decode<AgentConfig>(*v);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "missing field `owner`");
}

TEST(SmallInputRecords, ArrayAndCaseRules) {
  // One element is enough here because the fields after agentname can be absent; AgentConfig
  // rejects the same array, since it has further required fields.
  auto created = codec::decode_text<CreateAgentInput>(R"(["nova"])");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->agentname, "nova");
  EXPECT_FALSE(created->display_name);
  // Key matching is exact: AgentName is skipped as an unknown key, so the record is reported as
  // lacking agentname, at the closing brace in column 17.
  run_text_cases<AgentReferenceInput>({
      {"empty array", "[]", "invalid length 0, expected struct AgentReferenceInput with 1 element at line 1 column 2"},
      {"case-different key", R"({"AgentName":"a"})", "missing field `agentname` at line 1 column 17"},
      {"string", R"("a")", "invalid type: string \"a\", expected struct AgentReferenceInput at line 1 column 3"},
  });
  // The time must be a JSON integer that fits 64 unsigned bits. The largest, 18446744073709551615,
  // is accepted, so it can't pass through a signed or floating type on the way; fractions and
  // quoted numbers are refused, not converted.
  run_text_cases<MaterializedVoice>({
      {"max u64", R"({"handle":"h","provider_id":"p","model_id":"m","minted_at_ms":18446744073709551615})", ""},
      {"fraction", R"({"handle":"h","provider_id":"p","model_id":"m","minted_at_ms":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 65"},
      {"string", R"({"handle":"h","provider_id":"p","model_id":"m","minted_at_ms":"1"})",
       "invalid type: string \"1\", expected u64 at line 1 column 65"},
      {"missing minted", R"({"handle":"h","provider_id":"p","model_id":"m"})",
       "missing field `minted_at_ms` at line 1 column 47"},
  });
}

// A binding without a config and one with an empty config differ. Without the key the editor flags
// are false; with {} the config record is decoded and its own field defaults turn them on. Merging
// the two defaults would switch these features on for bindings that never had a config.
TEST(PluginBindingRecords, DefaultsOfMissingConfigAndEmptyConfig) {
  auto b = decode_bindings_text(R"({"bindings":[{"plugin_id":"a"},{"plugin_id":"b","config":{}},["c"]]})");
  ASSERT_TRUE(b) << b.error();
  ASSERT_EQ(b->bindings.size(), 3u);
  const auto& no_config = b->bindings[0];
  EXPECT_TRUE(no_config.enabled);
  EXPECT_FALSE(no_config.config.thimraeditor_inline_assist_enabled);
  EXPECT_FALSE(no_config.config.thimraeditor_buffer_codegen_enabled);
  EXPECT_TRUE(no_config.tool_overrides.empty());
  const auto& empty_config = b->bindings[1].config;
  EXPECT_TRUE(empty_config.thimraeditor_inline_assist_enabled);
  EXPECT_TRUE(empty_config.thimraeditor_buffer_codegen_enabled);
  EXPECT_TRUE(empty_config.thimraeditor_get_diagnostics_enabled);
  EXPECT_FALSE(empty_config.auto_approve_reads);
  EXPECT_FALSE(empty_config.focused_account);
  EXPECT_EQ(b->bindings[2].plugin_id, "c");
  // The array form with the plugin id alone leaves the config out, so it follows the
  // missing-config rule and not the empty-object one.
  EXPECT_FALSE(b->bindings[2].config.thimraeditor_inline_assist_enabled);

  // The first array element is auto_approve_reads. The fields after it have no element and take
  // the defaults of a decoded config: the inline assist flag is true, mic_access false.
  auto cfg = codec::decode_text<PluginBindingConfig>("[true]");
  ASSERT_TRUE(cfg);
  EXPECT_TRUE(cfg->auto_approve_reads);
  EXPECT_TRUE(cfg->thimraeditor_inline_assist_enabled);
  EXPECT_FALSE(cfg->mic_access);
}

TEST(PluginBindingRecords, TextErrors) {
  // The wrapper puts 13 characters before the binding, so an expected column is 13 plus the
  // position inside the binding. For example, {"enabled":true} is 16 characters long and its
  // closing brace is column 29.
  auto wrap = [](const std::string& binding) { return R"({"bindings":[)" + binding + "]}"; };
  // A field with a default may be left out but not set to null: the default stands in for a
  // missing key alone. This holds here for enabled, config, tool_overrides, accounts,
  // shell_enabled and capabilities. Nested records report their own missing fields, so an empty
  // materialized_voice fails on handle.
  run_text_cases<AgentPluginBindings>({
      {"empty object", "{}", "missing field `bindings` at line 1 column 2"},
      {"empty list", R"({"bindings":[]})", ""},
      {"bindings null", R"({"bindings":null})", "invalid type: null, expected a sequence at line 1 column 16"},
      {"no plugin_id", wrap(R"({"enabled":true})"), "missing field `plugin_id` at line 1 column 29"},
      {"enabled null", wrap(R"({"plugin_id":"a","enabled":null})"),
       "invalid type: null, expected a boolean at line 1 column 44"},
      {"config null", wrap(R"({"plugin_id":"a","config":null})"),
       "invalid type: null, expected struct PluginBindingConfig at line 1 column 43"},
      {"tool_overrides null", wrap(R"({"plugin_id":"a","tool_overrides":null})"),
       "invalid type: null, expected a map at line 1 column 51"},
      {"accounts null", wrap(R"({"plugin_id":"a","config":{"accounts":null}})"),
       "invalid type: null, expected a map at line 1 column 55"},
      {"account not text", wrap(R"({"plugin_id":"a","config":{"accounts":{"x":true}}})"),
       "invalid type: boolean `true`, expected a string at line 1 column 60"},
      {"setting null", wrap(R"({"plugin_id":"a","config":{"shell_enabled":null}})"),
       "invalid type: null, expected a boolean at line 1 column 60"},
      {"capabilities null", wrap(R"({"plugin_id":"a","capabilities":null})"),
       "invalid type: null, expected a sequence at line 1 column 49"},
      {"capability without model", wrap(R"({"plugin_id":"a","capabilities":[{"id":"c","provider_id":"p"}]})"),
       "missing field `model_id` at line 1 column 74"},
      {"empty materialized voice",
       wrap(R"({"plugin_id":"a","capabilities":[{"id":"c","provider_id":"p","model_id":"m","materialized_voice":{}}]})"),
       "missing field `handle` at line 1 column 112"},
      {"binding empty array", wrap("[]"), "invalid length 0, expected struct PluginBinding with 5 elements at line 1 column 15"},
      {"empty file", "", "EOF while parsing a value at line 1 column 0"},
  });
}

// Unlike the binding's own enabled flag, an override's fields are optional, so null is accepted
// there and means that nothing is overridden. A null materialized voice likewise reads as absent,
// while an empty object for it is an error.
TEST(PluginBindingRecords, OverridesAndNullMaterializedVoice) {
  auto b = decode_bindings_text(
      R"({"bindings":[{"plugin_id":"a","tool_overrides":{"t1":{},"t2":{"enabled":null,"requires_approval":true}},)"
      R"("capabilities":[{"id":"c","provider_id":"p","model_id":"m","materialized_voice":null}]}]})");
  ASSERT_TRUE(b) << b.error();
  const auto& o = b->bindings[0].tool_overrides;
  EXPECT_EQ(o.at("t1"), PluginToolOverride{});
  // This checks that the optional is empty, not that it holds false; the written null below
  // confirms it.
  EXPECT_FALSE(o.at("t2").enabled);
  EXPECT_EQ(o.at("t2").requires_approval, true);
  EXPECT_FALSE(b->bindings[0].capabilities[0].materialized_voice);
  EXPECT_EQ(codec::write_compact(b->bindings[0].tool_overrides),
            R"({"t1":{"enabled":null,"requires_approval":null},"t2":{"enabled":null,"requires_approval":true}})");
}

// Unknown keys of a binding and of its config are kept and written after the known keys; unknown
// keys of other records are dropped.
TEST(PluginBindingRecords, UnknownKeysOfBindingAndConfigSurvive) {
  // Unknown keys are placed at four levels: the binding (zeta), its config
  // (workspace_shell_enabled), a tool override (extra) and the top object (top). The first two
  // must survive.
  const std::string text =
      R"({"bindings":[{"zeta":1,"plugin_id":"thimraeditor","config":{"workspace_shell_enabled":false},)"
      R"("tool_overrides":{"t":{"extra":1}}}],"top":true})";
  auto b = decode_bindings_text(text);
  ASSERT_TRUE(b) << b.error();
  const std::string out = codec::write_compact(*b);
  // Both searches include the closing brace, so they prove that the unknown key comes last in its
  // object, even though zeta stood first in the input.
  EXPECT_NE(out.find(R"("mic_access":false,"workspace_shell_enabled":false})"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("capabilities":[],"zeta":1})"), std::string::npos) << out;
  // These are substring searches over the whole output, so a later known key containing either
  // word would make them fail as well.
  EXPECT_EQ(out.find("extra"), std::string::npos) << out;
  EXPECT_EQ(out.find("top"), std::string::npos) << out;
  auto again = decode_bindings_text(out);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *b);

  // Decoding from a parsed value must keep the same unknown keys as decoding from text.
  auto from_value = decode_bindings_value(*codec::parse(text));
  ASSERT_TRUE(from_value);
  EXPECT_EQ(*from_value, *b);
}

TEST(PluginBindingRecords, CarryOverMatchesByPluginIdAndRank) {
  // Two bindings share the id x, so the id alone can't pair them; the first saved x goes with the
  // first stored x, the second with the second.
  auto stored = decode_bindings_text(
      R"({"bindings":[{"plugin_id":"x","config":{"k":1}},{"plugin_id":"x","config":{"k":2},"note":"n"}]})");
  auto saved = decode_bindings_text(R"({"bindings":[{"plugin_id":"x"},{"plugin_id":"x","config":{"k":3}}]})");
  ASSERT_TRUE(stored && saved);
  // The first argument is changed and the second is the source. A key is copied only where the
  // saved side lacks it: the first config gains k = 1, the second keeps its own k = 3 over the
  // stored 2, and the second binding gains the note.
  carry_over_unknown_keys(*saved, *stored);
  EXPECT_EQ(saved->bindings[0].config.extra, (codec::Value::Object{{"k", codec::Value(1)}}));
  EXPECT_EQ(saved->bindings[1].config.extra, (codec::Value::Object{{"k", codec::Value(3)}}));
  EXPECT_EQ(saved->bindings[1].extra, (codec::Value::Object{{"note", codec::Value("n")}}));
}

}  // namespace
}  // namespace quillmere::agents
