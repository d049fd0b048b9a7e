// SessionManifest: one chat session as a whole (the `manifest.json` of a session folder),
// written as pretty JSON text and read back from JSON text. It lives with the agents because
// their session list and purge read it as well as the chat store that writes it; it depends on
// the codec only.
//
// Keys, in table order: `session_id`, `agentname` (also read under `agent_id`; both at once:
// "duplicate field `agentname`"), `provider_id`, `model` (text, empty when missing), `label`,
// `created_at`, `updated_at` (text; times are Unix seconds as decimal text), `message_count`
// (u64, 0), then the optional texts `workspace_scope`, `workspace_id`, `last_workspace_id`,
// `label_source`, `ephemeral_folder_path` (left out when absent), `total_prompt_tokens`,
// `total_completion_tokens` (u64, 0), `total_estimated_cost` (f64, 0.0), `archived` (flag,
// false, always written), `compaction_count` (u32, 0), `last_compacted_at` (optional text),
// `elevated_access` (any JSON value, absent on null; `{}` is present) and `agent_members` (list
// of text, empty when missing, left out when empty).
// Required: `session_id`, `agentname`, `label`, `created_at`, `updated_at`. The array form holds
// 7 to 21 values ("invalid length 4, expected struct SessionManifest with 21 elements" for two to
// four, `provider_id` and `model` taking their defaults first).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "codec/record.h"
#include "codec/value.h"

namespace quillmere::agents {

struct SessionManifest {
  std::string session_id;
  std::string agentname;
  std::string provider_id;
  std::string model;
  std::string label;
  std::string created_at;
  std::string updated_at;
  std::uint64_t message_count = 0;
  std::optional<std::string> workspace_scope;
  std::optional<std::string> workspace_id;
  std::optional<std::string> last_workspace_id;
  std::optional<std::string> label_source;  // "user" after a rename, "generated" after title generation
  std::optional<std::string> ephemeral_folder_path;
  std::uint64_t total_prompt_tokens = 0;
  std::uint64_t total_completion_tokens = 0;
  double total_estimated_cost = 0;
  bool archived = false;
  std::uint32_t compaction_count = 0;
  std::optional<std::string> last_compacted_at;
  std::optional<codec::Value> elevated_access;  // agent name -> "read_only" | "read_write" | "full"
  std::vector<std::string> agent_members;

  friend bool operator==(const SessionManifest&, const SessionManifest&) = default;
};

}  // namespace quillmere::agents

namespace quillmere::codec {

template <>
struct RecordTraits<agents::SessionManifest> {
  using T = agents::SessionManifest;
  static constexpr std::string_view name = "SessionManifest";
  static constexpr auto fields = std::tuple{
      field("session_id", &T::session_id),
      field("agentname", &T::agentname).with_alias("agent_id"),
      field("provider_id", &T::provider_id).defaulted(),
      field("model", &T::model).defaulted(),
      field("label", &T::label),
      field("created_at", &T::created_at),
      field("updated_at", &T::updated_at),
      field("message_count", &T::message_count).defaulted(),
      field("workspace_scope", &T::workspace_scope).optional().omit_when_absent(),
      field("workspace_id", &T::workspace_id).optional().omit_when_absent(),
      field("last_workspace_id", &T::last_workspace_id).optional().omit_when_absent(),
      field("label_source", &T::label_source).optional().omit_when_absent(),
      field("ephemeral_folder_path", &T::ephemeral_folder_path).optional().omit_when_absent(),
      field("total_prompt_tokens", &T::total_prompt_tokens).defaulted(),
      field("total_completion_tokens", &T::total_completion_tokens).defaulted(),
      field("total_estimated_cost", &T::total_estimated_cost).defaulted(),
      field("archived", &T::archived).defaulted(),
      field("compaction_count", &T::compaction_count).defaulted(),
      field("last_compacted_at", &T::last_compacted_at).optional().omit_when_absent(),
      field("elevated_access", &T::elevated_access).optional().omit_when_absent(),
      field("agent_members", &T::agent_members).defaulted().omit_if([](const std::vector<std::string>& m) {
        return m.empty();
      }),
  };
};

// The entry points are instantiated once, in session_manifest.cpp.
extern template Result<agents::SessionManifest> decode_text<agents::SessionManifest>(std::string_view);
extern template std::string write_pretty<agents::SessionManifest>(const agents::SessionManifest&);

}  // namespace quillmere::codec
