// The agent configuration record `config.json` and the small argument records of the agent
// commands, declared on the shared codec.
//
//   AgentConfig          agents/<agent>/config.json (plain UTF-8, pretty, 35 keys always written,
//                        absent values as null) and the `config` argument of save_agent_config
//   AgentOwnerRef        `owner`: `type`, `id`, both required
//   VoiceModesCfg        `voice_modes`: four optional flags, all written
//   MaterializedVoice    a voice minted for one capability assignment (nested in the bindings)
//   CreateAgentInput     `input` of create_agent
//   AgentReferenceInput  `input` of the commands that name one agent
//
// Reading rules (all records): an object or an array of the values in field order; keys exact and
// case-sensitive; unknown keys skipped with their values; a known key twice fails with
// "duplicate field `k`"; a missing required key with "missing field `k`" (the first in field
// order). Null reads as absent for optional fields and is a type error everywhere else.
// `resource_awareness`, `hover_actions`, `edit_retry` and `show_in_hub_menu` read a missing key as
// a present true and null as absent. Decoding checks JSON types only, never content.
//
// Entry points: codec::decode_text<AgentConfig>(text) (errors end with " at line L column C"),
// codec::decode<AgentConfig>(value), codec::write_pretty(config), codec::to_value(config).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "codec/record.h"

namespace quillmere::agents {

// The value of a missing flag that defaults to on.
inline bool default_true() { return true; }
inline std::optional<bool> default_true_option() { return true; }

struct AgentOwnerRef {
  std::string type;
  std::string id;
  friend bool operator==(const AgentOwnerRef&, const AgentOwnerRef&) = default;
};

struct VoiceModesCfg {
  std::optional<bool> read_aloud;
  std::optional<bool> dictation;
  std::optional<bool> agent_voice_bubbles;
  std::optional<bool> autoplay_agent_audio;
  friend bool operator==(const VoiceModesCfg&, const VoiceModesCfg&) = default;
};

struct MaterializedVoice {
  std::string handle;
  std::string provider_id;
  std::string model_id;
  std::uint64_t minted_at_ms = 0;
  friend bool operator==(const MaterializedVoice&, const MaterializedVoice&) = default;
};

// The in-memory default (used when no usable file exists) leaves every optional field absent,
// the four default-on flags included: they are true only when read from text without the key.
struct AgentConfig {
  std::string agentname;
  std::string agent_kind;
  std::string display_name;
  AgentOwnerRef owner;
  std::optional<std::string> username;
  std::optional<std::string> custom_label;
  std::optional<std::string> profile_description;
  std::optional<std::string> status;
  std::optional<std::uint32_t> draft_step;
  std::optional<std::string> ivra_session_id;
  std::optional<std::string> updated_at;
  std::optional<std::string> updated_by;
  std::optional<bool> no_ai_consciousness;
  std::optional<std::string> gender;
  std::optional<bool> resource_awareness;
  std::optional<bool> chat_mode_in_prompt;
  std::optional<std::string> created_at;
  std::optional<std::string> first_name;
  std::optional<std::string> surname;
  std::optional<std::string> default_chat_display_mode;
  std::optional<std::string> default_thinking_display_mode;
  std::optional<bool> default_todos_visible;
  std::optional<bool> chat_convo_show_extras;
  std::optional<bool> chat_display_thinking_blocks;
  std::optional<bool> chat_display_tool_calls;
  std::optional<bool> chat_display_permissions;
  std::optional<bool> chat_display_retries;
  std::optional<bool> chat_display_compaction;
  std::optional<bool> hover_actions;
  std::optional<bool> edit_retry;
  std::optional<bool> show_in_hub_menu;
  std::optional<std::string> bubble_color;
  std::optional<std::string> card_expand_mode;
  std::optional<std::map<std::string, std::string>> bound_app_display;
  std::optional<VoiceModesCfg> voice_modes;
  friend bool operator==(const AgentConfig&, const AgentConfig&) = default;
};

struct CreateAgentInput {
  std::string agentname;
  std::optional<std::string> display_name;
  std::optional<std::string> gender;
};

struct AgentReferenceInput {
  std::string agentname;
};

}  // namespace quillmere::agents

namespace quillmere::codec {

template <>
struct RecordTraits<agents::AgentOwnerRef> {
  using T = agents::AgentOwnerRef;
  static constexpr std::string_view name = "AgentOwnerRef";
  static constexpr auto fields = std::tuple{field("type", &T::type), field("id", &T::id)};
};

template <>
struct RecordTraits<agents::VoiceModesCfg> {
  using T = agents::VoiceModesCfg;
  static constexpr std::string_view name = "VoiceModesCfg";
  static constexpr auto fields = std::tuple{
      field("read_aloud", &T::read_aloud).optional(),
      field("dictation", &T::dictation).optional(),
      field("agent_voice_bubbles", &T::agent_voice_bubbles).optional(),
      field("autoplay_agent_audio", &T::autoplay_agent_audio).optional(),
  };
};

template <>
struct RecordTraits<agents::MaterializedVoice> {
  using T = agents::MaterializedVoice;
  static constexpr std::string_view name = "MaterializedVoice";
  static constexpr auto fields = std::tuple{
      field("handle", &T::handle),
      field("provider_id", &T::provider_id),
      field("model_id", &T::model_id),
      field("minted_at_ms", &T::minted_at_ms),
  };
};

template <>
struct RecordTraits<agents::AgentConfig> {
  using T = agents::AgentConfig;
  static constexpr std::string_view name = "AgentConfig";
  static constexpr auto fields = std::tuple{
      field("agentname", &T::agentname),
      field("agent_kind", &T::agent_kind).defaulted(),
      field("display_name", &T::display_name),
      field("owner", &T::owner),
      field("username", &T::username).optional(),
      field("custom_label", &T::custom_label).optional(),
      field("profile_description", &T::profile_description).optional(),
      field("status", &T::status).optional(),
      field("draft_step", &T::draft_step).optional(),
      field("ivra_session_id", &T::ivra_session_id).optional(),
      field("updated_at", &T::updated_at).optional(),
      field("updated_by", &T::updated_by).optional(),
      field("no_ai_consciousness", &T::no_ai_consciousness).optional(),
      field("gender", &T::gender).optional(),
      field("resource_awareness", &T::resource_awareness).defaulted(&agents::default_true_option),
      field("chat_mode_in_prompt", &T::chat_mode_in_prompt).optional(),
      field("created_at", &T::created_at).optional(),
      field("first_name", &T::first_name).optional(),
      field("surname", &T::surname).optional(),
      field("default_chat_display_mode", &T::default_chat_display_mode).optional(),
      field("default_thinking_display_mode", &T::default_thinking_display_mode).optional(),
      field("default_todos_visible", &T::default_todos_visible).optional(),
      field("chat_convo_show_extras", &T::chat_convo_show_extras).optional(),
      field("chat_display_thinking_blocks", &T::chat_display_thinking_blocks).optional(),
      field("chat_display_tool_calls", &T::chat_display_tool_calls).optional(),
      field("chat_display_permissions", &T::chat_display_permissions).optional(),
      field("chat_display_retries", &T::chat_display_retries).optional(),
      field("chat_display_compaction", &T::chat_display_compaction).optional(),
      field("hover_actions", &T::hover_actions).defaulted(&agents::default_true_option),
      field("edit_retry", &T::edit_retry).defaulted(&agents::default_true_option),
      field("show_in_hub_menu", &T::show_in_hub_menu).defaulted(&agents::default_true_option),
      field("bubble_color", &T::bubble_color).optional(),
      field("card_expand_mode", &T::card_expand_mode).optional(),
      field("bound_app_display", &T::bound_app_display).optional(),
      field("voice_modes", &T::voice_modes).optional(),
  };
};

template <>
struct RecordTraits<agents::CreateAgentInput> {
  using T = agents::CreateAgentInput;
  static constexpr std::string_view name = "CreateAgentInput";
  static constexpr auto fields = std::tuple{
      field("agentname", &T::agentname),
      field("display_name", &T::display_name).optional(),
      field("gender", &T::gender).optional(),
  };
};

template <>
struct RecordTraits<agents::AgentReferenceInput> {
  using T = agents::AgentReferenceInput;
  static constexpr std::string_view name = "AgentReferenceInput";
  static constexpr auto fields = std::tuple{field("agentname", &T::agentname)};
};

}  // namespace quillmere::codec
