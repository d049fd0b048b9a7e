// The plugin model: what a plugin says of itself (PluginInfo with its ToolInfo list), one tool
// call as the UI sends it (ToolCall, only read) and the dispatcher's answer (ToolResult, only
// written). Every key is always written, an absent value as null, in the order of the fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.h"
#include "codec/record.h"
#include "utils/api_response.h"

namespace quillmere::plugins {

enum class ToolCategory { Read, Write, Execute };
enum class PluginType { BuiltIn, Process, Wasm };

std::string_view category_name(ToolCategory c);  // "read", "write", "execute"
std::string_view plugin_type_name(PluginType t);  // "built_in", "process", "wasm"

struct ToolInfo {
  std::string name;
  std::string description;
  ToolCategory category = ToolCategory::Read;
  bool requires_approval = false;
  std::string required_access;  // "read_only", "read_write" or "full"
  bool takes_workspace_root = false;
  friend bool operator==(const ToolInfo&, const ToolInfo&) = default;
};

struct PluginInfo {
  std::string id;
  std::string name;
  std::string version;
  PluginType plugin_type = PluginType::BuiltIn;
  std::vector<ToolInfo> tools;
  friend bool operator==(const PluginInfo&, const PluginInfo&) = default;
};

struct ToolCall {
  std::string id;
  std::string plugin_id;
  std::string tool_name;
  codec::Value parameters;
  std::optional<std::string> agent_id;
  std::optional<std::string> workspace_scope;
  std::optional<std::string> session_id;
  // The user's approval of this call as the approval card gave it: the unconfined shell runs
  // only with one for its exact command.
  std::optional<utils::ApprovalProof> approval;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

struct ToolResult {
  std::string call_id;
  std::string plugin_id;
  std::string tool_name;
  ToolCategory category = ToolCategory::Read;
  bool success = false;
  codec::Value result;  // null unless success
  std::optional<std::string> error;
  std::uint64_t duration_ms = 0;
  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

}  // namespace quillmere::plugins

namespace quillmere::codec {

template <>
struct Codec<plugins::ToolCategory> {
  static Status read(TextReader& r, plugins::ToolCategory& out);
  static Status from_value(const Value& v, plugins::ToolCategory& out, const ValueSource&);
  template <class W>
  static void write(W& w, plugins::ToolCategory c) {
    w.string(std::string(plugins::category_name(c)));
  }
};

template <>
struct Codec<plugins::PluginType> {
  static Status read(TextReader& r, plugins::PluginType& out);
  static Status from_value(const Value& v, plugins::PluginType& out, const ValueSource&);
  template <class W>
  static void write(W& w, plugins::PluginType t) {
    w.string(std::string(plugins::plugin_type_name(t)));
  }
};

template <>
struct RecordTraits<plugins::ToolInfo> {
  using T = plugins::ToolInfo;
  static constexpr std::string_view name = "ToolInfo";
  static constexpr auto fields = std::tuple{
      field("name", &T::name),
      field("description", &T::description),
      field("category", &T::category),
      field("requires_approval", &T::requires_approval),
      field("required_access", &T::required_access),
      field("takes_workspace_root", &T::takes_workspace_root),
  };
};

template <>
struct RecordTraits<plugins::PluginInfo> {
  using T = plugins::PluginInfo;
  static constexpr std::string_view name = "PluginInfo";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("name", &T::name),
      field("version", &T::version),
      field("plugin_type", &T::plugin_type),
      field("tools", &T::tools),
  };
};

template <>
struct RecordTraits<plugins::ToolCall> {
  using T = plugins::ToolCall;
  static constexpr std::string_view name = "ToolCall";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("plugin_id", &T::plugin_id),
      field("tool_name", &T::tool_name),
      field("parameters", &T::parameters),
      field("agent_id", &T::agent_id).optional(),
      field("workspace_scope", &T::workspace_scope).optional(),
      field("session_id", &T::session_id).optional(),
      field("approval", &T::approval).optional(),
  };
};

template <>
struct RecordTraits<plugins::ToolResult> {
  using T = plugins::ToolResult;
  static constexpr std::string_view name = "ToolResult";
  static constexpr auto fields = std::tuple{
      field("call_id", &T::call_id),
      field("plugin_id", &T::plugin_id),
      field("tool_name", &T::tool_name),
      field("category", &T::category),
      field("success", &T::success),
      field("result", &T::result),
      field("error", &T::error),
      field("duration_ms", &T::duration_ms),
  };
};

}  // namespace quillmere::codec
