#include "plugins/bindings.h"

#include "fsio/file_io.h"
#include "utils/data_dir.h"

namespace quillmere::plugins {

std::optional<nlohmann::json> agent_plugin_binding(const std::optional<std::string>& agent_id,
                                                   std::string_view plugin_id) {
  return agent_plugin_binding(agent_id, {plugin_id});
}

std::optional<nlohmann::json> agent_plugin_binding(const std::optional<std::string>& agent_id,
                                                   std::initializer_list<std::string_view> plugin_ids) {
  if (!agent_id) return std::nullopt;
  std::string_view id = *agent_id;
  if (id.find('\0') != std::string_view::npos) return std::nullopt;
  for (std::size_t start = 0; start <= id.size();) {
    std::size_t end = id.find('/', start);
    if (end == std::string_view::npos) end = id.size();
    std::string_view segment = id.substr(start, end - start);
    if (segment == "." || segment == "..") return std::nullopt;
    start = end + 1;
  }
  auto data = utils::find_quillmere_data_dir();
  if (!data) return std::nullopt;
  // Read on every tool call: one open and read, without a stream's set-up.
  auto text = fsio::read_file(utils::agent_plugin_bindings_path(*data, id));
  if (!text) return std::nullopt;
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto bindings = doc.find("bindings");
  if (bindings == doc.end() || !bindings->is_array()) return std::nullopt;
  for (const nlohmann::json& b : *bindings) {
    if (!b.is_object()) continue;
    auto id_it = b.find("plugin_id");
    if (id_it == b.end() || !id_it->is_string()) continue;
    for (std::string_view plugin_id : plugin_ids)
      if (id_it->get_ref<const std::string&>() == plugin_id) return b;
  }
  return std::nullopt;
}

std::optional<bool> binding_tool_enabled(const std::optional<nlohmann::json>& binding, std::string_view tool_name) {
  if (!binding) return std::nullopt;
  auto overrides = binding->find("tool_overrides");
  if (overrides == binding->end() || !overrides->is_object()) return true;
  auto tool = overrides->find(std::string(tool_name));
  if (tool == overrides->end() || !tool->is_object()) return true;
  auto enabled = tool->find("enabled");
  if (enabled == tool->end() || !enabled->is_boolean()) return true;
  return enabled->get<bool>();
}

}  // namespace quillmere::plugins
