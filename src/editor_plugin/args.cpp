/*
 * Looks up keys in a tool call's parameters and hands back typed values. The optional readers go
 * through one lookup, `member`, and turn a missing key or a wrong type into an empty result; the
 * required readers build on them and turn that into a typed error. The readers share no state and
 * leave the parameters unchanged.
 */
#include "editor_plugin/args.h"

#include <fmt/format.h>

#include "utils/text.h"

namespace quillmere::editor_plugin {

namespace {
const codec::Value* member(const Params& params, std::string_view key) {
  // Parameters that are not an object act like an empty one. The pointer leads into `params` and
  // is valid only as long as that is.
  return params.is_object() ? params.find(key) : nullptr;
}
}  // namespace

Result<std::string> get_str(const Params& params, std::string_view key) {
  if (auto s = get_opt_str(params, key)) return *s;
  // A value of the wrong type gets this message too: {"path": 5} reads as a missing "path".
  return fail(tool_error::InvalidInput{std::string(key), fmt::format("Missing required parameter: {}", key)});
}

std::optional<std::string> get_opt_str(const Params& params, std::string_view key) {
  const codec::Value* v = member(params, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

std::optional<std::uint64_t> get_opt_u64(const Params& params, std::string_view key) {
  const codec::Value* v = member(params, key);
  if (!v || v->type() != codec::Value::Type::kUint) return std::nullopt;
  return v->as_uint();
}

std::optional<bool> get_opt_bool(const Params& params, std::string_view key) {
  const codec::Value* v = member(params, key);
  if (!v || !v->is_bool()) return std::nullopt;
  return v->as_bool();
}

const codec::Value::Array* get_opt_array(const Params& params, std::string_view key) {
  const codec::Value* v = member(params, key);
  // Borrowed from `params`, not copied, so the caller must keep the parameters alive while it uses
  // the array. An empty array gives a pointer, not null.
  return v && v->is_array() ? &v->as_array() : nullptr;
}

std::vector<std::string> get_string_list(const Params& params, std::string_view key) {
  std::vector<std::string> out;
  if (const auto* items = get_opt_array(params, key)) {
    for (const codec::Value& item : *items) {
      if (item.is_string()) out.push_back(item.as_string());
    }
  }
  return out;
}

std::string get_workspace_root(const Params& params) { return get_opt_str(params, "workspace_root").value_or(""); }

std::expected<std::string, ToolError> get_workspace_root_typed(const Params& params) {
  auto root = get_opt_str(params, "workspace_root");
  // Trimming serves only this test: "  " is refused, while " /srv/app" is returned with its space.
  if (!root || utils::trim_whitespace(*root).empty()) return std::unexpected(missing_workspace_root_error());
  return *root;
}

ToolError missing_workspace_root_error() {
  return tool_error::InvalidInput{
      "workspace_root",
      "workspace_root is required for path resolution — repeat it from the tool's description, or rely on the "
      "chat's bound workspace (the engine injects it)"};
}

}  // namespace quillmere::editor_plugin
