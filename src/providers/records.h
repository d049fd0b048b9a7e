// The records of the provider registry, the agents' model assignments, the custom providers and
// the provider commands' arguments and answers, declared on the shared codec. Stored records keep
// the key order given here when written; every record also reads from a JSON array of its values
// in field order.
//
//   ProviderConfig          one provider configuration (registry entry and UI form)
//   ProviderRegistry        system/providers/provider_registry.json
//   AgentModelAssignment    one entry of agents/<agent>/PERMISSIONS/model_assignment.json
//   DefaultModelRef         agents/<agent>/PERMISSIONS/default_model.json
//   CustomProvider          one entry of system/catalog/custom_providers.json
//   CustomProviderInventory the whole custom providers file
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "codec/record.h"

namespace quillmere::providers {

// A function rather than a constant, because the field tables pass its address to defaulted().
// Keep it in step with the `enabled = true` initializers, or decoded records and records built in
// C++ would start out differently.
inline bool default_enabled() { return true; }
// Used only by the field table of CustomProvider. A CustomProvider built in C++ starts with an
// empty compatible_api, so such code must set it itself.
inline std::string default_compatible_api() { return "openai"; }

struct ProviderConfig {
  std::string provider_id;
  std::string label;
  // Absent for an entry that was created only to hold a region and has no preset behind it.
  std::optional<std::string> base_url;
  // Order counts in the defaulted comparison: the same models in another order make two
  // configurations unequal.
  std::vector<std::string> models;
  std::optional<std::string> default_model;
  bool enabled = true;
  // set_provider_api_key writes only "china" or "international" here, but the type itself accepts
  // any text.
  std::optional<std::string> region;
  friend bool operator==(const ProviderConfig&, const ProviderConfig&) = default;
};

// A plain list, so nothing here keeps ids unique. The look-ups by id take the first match, and the
// order of entries is the order in which the provider listing appends those that are not presets.
struct ProviderRegistry {
  std::vector<ProviderConfig> providers;
};

// Provider and model belong together: a model name is meaningful only with the provider_id beside
// it. The timestamp is plain text, and this type checks no format.
struct AgentModelAssignment {
  std::string agentname;
  std::string provider_id;
  std::string model;
  std::string updated_at;
  std::string updated_by;
  friend bool operator==(const AgentModelAssignment&, const AgentModelAssignment&) = default;
};

struct DefaultModelRef {
  std::string provider_id;
  std::string model;
  friend bool operator==(const DefaultModelRef&, const DefaultModelRef&) = default;
};

// Holds no key text, only the flag api_key_set, so the custom providers file does not carry the
// key through this record.
struct CustomProvider {
  std::string provider_id;
  std::string label;
  std::string base_url;
  bool api_key_set = false;
  std::string added_at;
  std::string compatible_api;  // "openai" when the stored record lacks it
  std::optional<std::string> icon_filename;
  friend bool operator==(const CustomProvider&, const CustomProvider&) = default;
};

struct CustomProviderInventory {
  std::vector<CustomProvider> providers;
};

// ---- command arguments ----

struct SetProviderApiKeyInput {
  std::string provider_id;
  std::string api_key;
  // Arrives as typed; the command trims and lower-cases it before comparing.
  std::optional<std::string> region;
};

// Shared by the commands that remove, test and mask a key. The id is still raw here and must be
// normalized before use.
struct ProviderKeyInput {
  std::string provider_id;
};

// Has the members of ProviderConfig except region, so a form cannot send one; the region comes in
// through SetProviderApiKeyInput instead.
struct SaveProviderConfigInput {
  std::string provider_id;
  std::string label;
  std::optional<std::string> base_url;
  std::vector<std::string> models;
  std::optional<std::string> default_model;
  bool enabled = true;
};

// Carries no updated_at or updated_by, so the caller of the command cannot supply these two
// members of AgentModelAssignment.
struct AssignModelToAgentInput {
  std::string agentname;
  std::string provider_id;
  std::string model;
};

struct SaveCustomProviderInput {
  std::string provider_id;
  std::string label;
  std::string base_url;
};

// Takes a provider name, not an id, and carries the key itself, unlike the stored CustomProvider.
// Treat values of this type as secret and keep them out of logs.
struct CreateCustomProviderInput {
  std::string provider_name;
  std::string base_url;
  std::string compatible_api;
  std::string api_key;
  std::optional<std::string> icon_path;
  std::optional<std::string> bundled_icon;
};

struct RemoveCustomProviderInput {
  std::string provider_id;
};

struct AddCustomModelInput {
  std::string provider_id;
  std::string model_id;
  std::string label;
  std::string category;
};

struct RemoveCustomModelInput {
  std::string provider_id;
  std::string model_id;
};

// The limits max_completion_tokens and max_tokens can be absent, which differs from zero;
// max_output_tokens has no absent state. The false and 0 initializers serve values built in C++,
// since the field table marks none of those members as defaulted.
struct AddCustomModelToProviderInput {
  std::string provider_id;
  std::string model_name;
  std::optional<std::uint64_t> max_completion_tokens;
  std::uint64_t max_output_tokens = 0;
  std::optional<std::uint64_t> max_tokens;
  bool supports_tools = false;
  bool supports_vision = false;
  bool supports_parallel_tool_calls = false;
  bool supports_prompt_cache_key = false;
  bool supports_chat_completions = false;
  bool uses_max_tokens_for_output = false;
  bool supports_thinking = false;
  std::optional<std::string> default_reasoning_effort;
};

// ---- answers ----

struct ProviderKeyStatus {
  std::string provider_id;
  bool has_api_key = false;
};

// One row of list_provider_configs: the full configuration with the key check made while the row
// was built, so the flag is a snapshot.
struct ProviderStatusSummary {
  ProviderConfig provider;
  bool has_api_key = false;
};

// The two optionals are independent, so an answer can name an assignment while having no provider
// configuration for it.
struct IvraRuntimeStatus {
  bool ready = false;
  std::string reason;
  std::optional<AgentModelAssignment> assignment;
  std::optional<ProviderConfig> provider;
  bool has_api_key = false;
};

}  // namespace quillmere::providers

namespace quillmere::codec {

// The strings are the JSON keys and the pointers are the C++ members, so a member can be renamed
// without changing stored files as long as its string stays. The specialization has to follow the
// complete struct, because it takes the addresses of its members.
template <>
struct RecordTraits<providers::ProviderConfig> {
  using T = providers::ProviderConfig;
  static constexpr std::string_view name = "ProviderConfig";
  static constexpr auto fields = std::tuple{
      field("provider_id", &T::provider_id),
      field("label", &T::label),
      field("base_url", &T::base_url).optional().array_required(),
      field("models", &T::models),
      field("default_model", &T::default_model).optional().array_required(),
      field("enabled", &T::enabled).defaulted(&providers::default_enabled),
      field("region", &T::region).optional().omit_when_absent(),
  };
};

template <>
struct RecordTraits<providers::ProviderRegistry> {
  using T = providers::ProviderRegistry;
  static constexpr std::string_view name = "ProviderRegistry";
  static constexpr auto fields = std::tuple{field("providers", &T::providers)};
};

template <>
struct RecordTraits<providers::AgentModelAssignment> {
  using T = providers::AgentModelAssignment;
  static constexpr std::string_view name = "AgentModelAssignment";
  // All five are strings, so exchanging two fields would raise no type error: an array would then
  // silently give, say, its model as the provider id.
  static constexpr auto fields = std::tuple{
      field("agentname", &T::agentname), field("provider_id", &T::provider_id), field("model", &T::model),
      field("updated_at", &T::updated_at), field("updated_by", &T::updated_by),
  };
};

template <>
struct RecordTraits<providers::DefaultModelRef> {
  using T = providers::DefaultModelRef;
  static constexpr std::string_view name = "DefaultModelRef";
  static constexpr auto fields = std::tuple{field("provider_id", &T::provider_id), field("model", &T::model)};
};

template <>
struct RecordTraits<providers::CustomProvider> {
  using T = providers::CustomProvider;
  static constexpr std::string_view name = "CustomProvider";
  // compatible_api and icon_filename are the only fields marked as allowed to be missing; the
  // other five carry no such mark.
  static constexpr auto fields = std::tuple{
      field("provider_id", &T::provider_id),
      field("label", &T::label),
      field("base_url", &T::base_url),
      field("api_key_set", &T::api_key_set),
      field("added_at", &T::added_at),
      field("compatible_api", &T::compatible_api).defaulted(&providers::default_compatible_api),
      field("icon_filename", &T::icon_filename).optional().omit_when_absent(),
  };
};

template <>
struct RecordTraits<providers::CustomProviderInventory> {
  using T = providers::CustomProviderInventory;
  static constexpr std::string_view name = "CustomProviderInventory";
  static constexpr auto fields = std::tuple{field("providers", &T::providers)};
};

template <>
struct RecordTraits<providers::SetProviderApiKeyInput> {
  using T = providers::SetProviderApiKeyInput;
  static constexpr std::string_view name = "SetProviderApiKeyInput";
  static constexpr auto fields = std::tuple{
      field("provider_id", &T::provider_id), field("api_key", &T::api_key), field("region", &T::region).optional()};
};

template <>
struct RecordTraits<providers::ProviderKeyInput> {
  using T = providers::ProviderKeyInput;
  static constexpr std::string_view name = "ProviderKeyInput";
  static constexpr auto fields = std::tuple{field("provider_id", &T::provider_id)};
};

template <>
struct RecordTraits<providers::SaveProviderConfigInput> {
  using T = providers::SaveProviderConfigInput;
  static constexpr std::string_view name = "SaveProviderConfigInput";
  // Unlike in ProviderConfig, models is marked defaulted here, so a form may leave the list out
  // while a stored entry has no such allowance.
  static constexpr auto fields = std::tuple{
      field("provider_id", &T::provider_id),
      field("label", &T::label),
      field("base_url", &T::base_url).optional().array_required(),
      field("models", &T::models).defaulted().array_required(),
      field("default_model", &T::default_model).optional().array_required(),
      field("enabled", &T::enabled).defaulted(&providers::default_enabled),
  };
};

template <>
struct RecordTraits<providers::AssignModelToAgentInput> {
  using T = providers::AssignModelToAgentInput;
  static constexpr std::string_view name = "AssignModelToAgentInput";
  static constexpr auto fields = std::tuple{
      field("agentname", &T::agentname), field("provider_id", &T::provider_id), field("model", &T::model)};
};

template <>
struct RecordTraits<providers::SaveCustomProviderInput> {
  using T = providers::SaveCustomProviderInput;
  static constexpr std::string_view name = "SaveCustomProviderInput";
  static constexpr auto fields = std::tuple{
      field("provider_id", &T::provider_id), field("label", &T::label), field("base_url", &T::base_url)};
};

template <>
struct RecordTraits<providers::CreateCustomProviderInput> {
  using T = providers::CreateCustomProviderInput;
  static constexpr std::string_view name = "CreateCustomProviderInput";
  // Both icon fields are optional, but only icon_path is also marked array_required; bundled_icon
  // stands last, where leaving it off shifts no other value.
  static constexpr auto fields = std::tuple{
      field("provider_name", &T::provider_name),
      field("base_url", &T::base_url),
      field("compatible_api", &T::compatible_api),
      field("api_key", &T::api_key),
      field("icon_path", &T::icon_path).optional().array_required(),
      field("bundled_icon", &T::bundled_icon).optional(),
  };
};

template <>
struct RecordTraits<providers::RemoveCustomProviderInput> {
  using T = providers::RemoveCustomProviderInput;
  static constexpr std::string_view name = "RemoveCustomProviderInput";
  static constexpr auto fields = std::tuple{field("provider_id", &T::provider_id)};
};

template <>
struct RecordTraits<providers::AddCustomModelInput> {
  using T = providers::AddCustomModelInput;
  static constexpr std::string_view name = "AddCustomModelInput";
  static constexpr auto fields = std::tuple{
      field("provider_id", &T::provider_id), field("model_id", &T::model_id), field("label", &T::label),
      field("category", &T::category)};
};

template <>
struct RecordTraits<providers::RemoveCustomModelInput> {
  using T = providers::RemoveCustomModelInput;
  static constexpr std::string_view name = "RemoveCustomModelInput";
  static constexpr auto fields = std::tuple{field("provider_id", &T::provider_id), field("model_id", &T::model_id)};
};

template <>
struct RecordTraits<providers::AddCustomModelToProviderInput> {
  using T = providers::AddCustomModelToProviderInput;
  static constexpr std::string_view name = "AddCustomModelToProviderInput";
  // With seven flags in a row, a changed order would still decode from an array without a type
  // error, but with the abilities mixed up. Add new fields at the end.
  static constexpr auto fields = std::tuple{
      field("provider_id", &T::provider_id),
      field("model_name", &T::model_name),
      field("max_completion_tokens", &T::max_completion_tokens).optional().array_required(),
      field("max_output_tokens", &T::max_output_tokens),
      field("max_tokens", &T::max_tokens).optional().array_required(),
      field("supports_tools", &T::supports_tools),
      field("supports_vision", &T::supports_vision),
      field("supports_parallel_tool_calls", &T::supports_parallel_tool_calls),
      field("supports_prompt_cache_key", &T::supports_prompt_cache_key),
      field("supports_chat_completions", &T::supports_chat_completions),
      field("uses_max_tokens_for_output", &T::uses_max_tokens_for_output),
      field("supports_thinking", &T::supports_thinking),
      field("default_reasoning_effort", &T::default_reasoning_effort).optional(),
  };
};

template <>
struct RecordTraits<providers::ProviderKeyStatus> {
  using T = providers::ProviderKeyStatus;
  static constexpr std::string_view name = "ProviderKeyStatus";
  static constexpr auto fields = std::tuple{field("provider_id", &T::provider_id), field("has_api_key", &T::has_api_key)};
};

template <>
struct RecordTraits<providers::ProviderStatusSummary> {
  using T = providers::ProviderStatusSummary;
  static constexpr std::string_view name = "ProviderStatusSummary";
  static constexpr auto fields = std::tuple{field("provider", &T::provider), field("has_api_key", &T::has_api_key)};
};

template <>
struct RecordTraits<providers::IvraRuntimeStatus> {
  using T = providers::IvraRuntimeStatus;
  static constexpr std::string_view name = "IvraRuntimeStatus";
  // ready, reason and has_api_key carry no optional mark, so they belong to every answer, also
  // when assignment and provider are absent.
  static constexpr auto fields = std::tuple{
      field("ready", &T::ready),
      field("reason", &T::reason),
      field("assignment", &T::assignment).optional(),
      field("provider", &T::provider).optional(),
      field("has_api_key", &T::has_api_key),
  };
};

}  // namespace quillmere::codec
