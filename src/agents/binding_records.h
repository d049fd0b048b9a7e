// The plugin bindings record `plugin_bindings.json`, declared on the shared codec.
//
//   AgentPluginBindings  { bindings: [PluginBinding] }           `bindings` required
//   PluginBinding        plugin_id (required), enabled (true), config, tool_overrides ({}),
//                        capabilities ([]); null is a type error for all of them
//   PluginBindingConfig  fifteen settings; a missing key reads false except the three
//                        `thimraeditor_` flags (true); `accounts` {} and `focused_account` absent
//   PluginToolOverride   enabled, requires_approval: optional flags
//   CapabilityAssignment id, provider_id, model_id (required), voice, language,
//                        materialized_voice (optional)
//
// A binding without `config` takes the record's default value instead, in which every flag is
// false, the `thimraeditor_` ones included (PluginBindingConfig{} is that value).
//
// Unknown keys. A binding and its `config` keep the keys the record does not know in `extra`
// (decode_bindings_text / decode_bindings_value collect them) and write them after the known keys,
// so a setting that another reader owns (the editor's `workspace_shell_enabled`, the mail
// section's `mailbox_notes`) survives a read and a save. The other records drop unknown keys.
//
// Known keys are always written in the order above; absent optionals as null.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "agents/config_records.h"
#include "codec/record.h"
#include "codec/value.h"
#include "utils/result.h"

namespace quillmere::agents {

struct PluginBindingConfig {
  bool auto_approve_reads = false;
  bool auto_approve_writes = false;
  bool auto_approve_commands = false;
  bool auto_approve_search = false;
  bool auto_approve_fetch = false;
  bool thimraeditor_inline_assist_enabled = false;
  bool thimraeditor_buffer_codegen_enabled = false;
  bool thimraeditor_get_diagnostics_enabled = false;
  std::map<std::string, std::string> accounts;
  std::optional<std::string> focused_account;
  bool shell_enabled = false;
  bool access_everywhere = false;
  bool allow_audio_calls = false;
  bool agent_answers_first = false;
  bool mic_access = false;
  codec::Value::Object extra;  // keys the record does not know, in key order
  friend bool operator==(const PluginBindingConfig&, const PluginBindingConfig&) = default;
};

struct PluginToolOverride {
  std::optional<bool> enabled;
  std::optional<bool> requires_approval;
  friend bool operator==(const PluginToolOverride&, const PluginToolOverride&) = default;
};

struct CapabilityAssignment {
  std::string id;
  std::string provider_id;
  std::string model_id;
  std::optional<std::string> voice;
  std::optional<std::string> language;
  std::optional<MaterializedVoice> materialized_voice;
  friend bool operator==(const CapabilityAssignment&, const CapabilityAssignment&) = default;
};

struct PluginBinding {
  std::string plugin_id;
  bool enabled = true;
  PluginBindingConfig config;
  std::map<std::string, PluginToolOverride> tool_overrides;
  std::vector<CapabilityAssignment> capabilities;
  codec::Value::Object extra;  // keys the record does not know, in key order
  friend bool operator==(const PluginBinding&, const PluginBinding&) = default;
};

struct AgentPluginBindings {
  std::vector<PluginBinding> bindings;
  friend bool operator==(const AgentPluginBindings&, const AgentPluginBindings&) = default;
};

// Strict decoding with the codec's error texts, then the unknown keys of every binding and
// config collected into `extra`.
Result<AgentPluginBindings> decode_bindings_text(std::string_view text);
Result<AgentPluginBindings> decode_bindings_value(const codec::Value& value);

// Collects the unknown keys of every binding and config of `tree` (the document `bindings` was
// decoded from) into their `extra`.
void collect_unknown_binding_keys(AgentPluginBindings& bindings, const codec::Value& tree);

// Fills the unknown keys that `saved` lacks from the binding of `stored` that has the same
// plugin id and the same rank among bindings of that id. Keys already present in `saved` win.
void carry_over_unknown_keys(AgentPluginBindings& saved, const AgentPluginBindings& stored);

}  // namespace quillmere::agents

namespace quillmere::codec {

template <>
struct RecordTraits<agents::PluginBindingConfig> {
  using T = agents::PluginBindingConfig;
  static constexpr std::string_view name = "PluginBindingConfig";
  static constexpr auto fields = std::tuple{
      field("auto_approve_reads", &T::auto_approve_reads).defaulted(),
      field("auto_approve_writes", &T::auto_approve_writes).defaulted(),
      field("auto_approve_commands", &T::auto_approve_commands).defaulted(),
      field("auto_approve_search", &T::auto_approve_search).defaulted(),
      field("auto_approve_fetch", &T::auto_approve_fetch).defaulted(),
      field("thimraeditor_inline_assist_enabled", &T::thimraeditor_inline_assist_enabled)
          .defaulted(&agents::default_true),
      field("thimraeditor_buffer_codegen_enabled", &T::thimraeditor_buffer_codegen_enabled)
          .defaulted(&agents::default_true),
      field("thimraeditor_get_diagnostics_enabled", &T::thimraeditor_get_diagnostics_enabled)
          .defaulted(&agents::default_true),
      field("accounts", &T::accounts).defaulted(),
      field("focused_account", &T::focused_account).optional(),
      field("shell_enabled", &T::shell_enabled).defaulted(),
      field("access_everywhere", &T::access_everywhere).defaulted(),
      field("allow_audio_calls", &T::allow_audio_calls).defaulted(),
      field("agent_answers_first", &T::agent_answers_first).defaulted(),
      field("mic_access", &T::mic_access).defaulted(),
  };
};

template <>
struct RecordTraits<agents::PluginToolOverride> {
  using T = agents::PluginToolOverride;
  static constexpr std::string_view name = "PluginToolOverride";
  static constexpr auto fields = std::tuple{
      field("enabled", &T::enabled).optional(),
      field("requires_approval", &T::requires_approval).optional(),
  };
};

template <>
struct RecordTraits<agents::CapabilityAssignment> {
  using T = agents::CapabilityAssignment;
  static constexpr std::string_view name = "CapabilityAssignment";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("provider_id", &T::provider_id),
      field("model_id", &T::model_id),
      field("voice", &T::voice).optional(),
      field("language", &T::language).optional(),
      field("materialized_voice", &T::materialized_voice).optional(),
  };
};

template <>
struct RecordTraits<agents::PluginBinding> {
  using T = agents::PluginBinding;
  static constexpr std::string_view name = "PluginBinding";
  static constexpr auto fields = std::tuple{
      field("plugin_id", &T::plugin_id),
      field("enabled", &T::enabled).defaulted(&agents::default_true),
      field("config", &T::config).defaulted(),
      field("tool_overrides", &T::tool_overrides).defaulted(),
      field("capabilities", &T::capabilities).defaulted(),
  };
};

template <>
struct RecordTraits<agents::AgentPluginBindings> {
  using T = agents::AgentPluginBindings;
  static constexpr std::string_view name = "AgentPluginBindings";
  static constexpr auto fields = std::tuple{field("bindings", &T::bindings)};
};

// A record that carries the keys it does not know: read as declared, written with `extra` after
// the declared keys.
template <class T>
struct ExtraKeysCodec {
  static Status read(TextReader& r, T& out) { return RecordCodec<T>::read(r, out); }
  static Status from_value(const Value& v, T& out, const ValueSource& src) {
    return RecordCodec<T>::from_value(v, out, src);
  }
  template <class W>
  static void write(W& w, const T& v) {
    w.begin_object();
    RecordCodec<T>::write_fields(w, v);
    for (const auto& [k, x] : v.extra) {
      w.key(k);
      w.value(x);
    }
    w.end_object();
  }
};

template <>
struct Codec<agents::PluginBindingConfig> : ExtraKeysCodec<agents::PluginBindingConfig> {};
template <>
struct Codec<agents::PluginBinding> : ExtraKeysCodec<agents::PluginBinding> {};

// Decoding from a value (an IPC argument) collects the unknown keys as well; from text,
// decode_bindings_text does it.
template <>
struct Codec<agents::AgentPluginBindings> {
  using R = RecordCodec<agents::AgentPluginBindings>;
  static Status read(TextReader& r, agents::AgentPluginBindings& out) { return R::read(r, out); }
  static Status from_value(const Value& v, agents::AgentPluginBindings& out, const ValueSource& src) {
    if (auto st = R::from_value(v, out, src); !st) return st;
    agents::collect_unknown_binding_keys(out, v);
    return {};
  }
  template <class W>
  static void write(W& w, const agents::AgentPluginBindings& v) {
    R::write(w, v);
  }
};

}  // namespace quillmere::codec
