/*
 * Creates, loads and saves an agent's list of plugin bindings. A default list is written only
 * where nothing stands at the path yet. Reading comes in two forms: a lenient one that turns a
 * failure into an empty list, and a reporting one that returns the error and leaves retired
 * plugins out. Saving first carries unknown keys over from the stored record, then replaces the
 * file in one step.
 */
#include "agents/plugin_bindings.h"

#include <algorithm>
#include <system_error>

#include <spdlog/spdlog.h>

#include "agents/agent_folders.h"
#include "layout/data_folders.h"
#include "codec/codec.h"
#include "codec/value.h"
#include "fsio/file_io.h"
#include "utils/data_dir.h"

namespace quillmere::agents {
namespace fs = std::filesystem;

namespace {

// Builds one enabled binding with no overrides and no capabilities; only the id and the config
// differ between the defaults.
codec::Value default_binding(std::string_view plugin_id, codec::Value config) {
  codec::Value b = codec::Value::object();
  b.set("plugin_id", std::string(plugin_id));
  b.set("enabled", true);
  b.set("config", std::move(config));
  b.set("tool_overrides", codec::Value::object());
  b.set("capabilities", codec::Value::array());
  return b;
}

}  // namespace

bool is_retired_plugin_id(std::string_view id) { return id == "libreoffice" || id == "thimraoffice"; }

std::string default_plugin_bindings_text() {
  codec::Value desktop = codec::Value::object();
  // Of the approval switches only reads start out approved; writes, commands, search and fetch
  // start as false.
  desktop.set("auto_approve_reads", true);
  desktop.set("auto_approve_writes", false);
  desktop.set("auto_approve_commands", false);
  desktop.set("auto_approve_search", false);
  desktop.set("auto_approve_fetch", false);
  desktop.set("thimraeditor_buffer_codegen_enabled", true);
  desktop.set("thimraeditor_get_diagnostics_enabled", true);
  codec::Value search = codec::Value::object();
  search.set("auto_approve_search", false);
  search.set("auto_approve_fetch", false);

  codec::Value list = codec::Value::array();
  list.as_array().push_back(default_binding("desktop-assistant", std::move(desktop)));
  list.as_array().push_back(default_binding("web-search", std::move(search)));
  list.as_array().push_back(default_binding("task-manager", codec::Value::object()));
  codec::Value doc = codec::Value::object();
  doc.set("bindings", std::move(list));
  return codec::write_pretty(doc);
}

void write_default_plugin_bindings(const layout::DataDir& data, std::string_view agentname) {
  const fs::path path = utils::agent_plugin_bindings_path(data, agentname);
  std::error_code ec;
  // The status of the link itself is tested, so even a dangling link counts as present and is not
  // replaced by the defaults.
  if (fs::exists(fs::symlink_status(path, ec))) return;
  (void)fsio::create_parent_dirs(path);
  if (auto st = fsio::atomic_replace(path, default_plugin_bindings_text()); !st) {
    spdlog::warn("[SPEC_490] default desktop-assistant binding write failed for {}: {}", agentname, st.error());
  }
}

// The caller cannot tell a broken file from a missing one, since both give an empty list. Use
// get_agent_plugin_bindings where the error has to be shown.
AgentPluginBindings load_plugin_bindings_sync(const layout::DataDir& data, std::string_view agentname) {
  auto text = fsio::read_file(utils::agent_plugin_bindings_path(data, agentname));
  if (!text) return {};
  auto decoded = decode_bindings_text(*text);
  return decoded ? std::move(*decoded) : AgentPluginBindings{};
}

Result<AgentPluginBindings> get_agent_plugin_bindings(const AgentReferenceInput& input) {
  return run_guarded([&]() -> Result<AgentPluginBindings> {
    auto agent = require_agent_folder(input.agentname, kDataDirMissingShort);
    if (!agent) return fail(agent.error());
    const fs::path path = agent->path() / "plugin_bindings.json";
    std::error_code ec;
    if (!fs::exists(path, ec)) return AgentPluginBindings{};
    std::string text;
    {
      auto bytes = fsio::read_file(path);
      if (!bytes) {
        std::string e = bytes.error();
        const std::string prefix = "Failed to read " + path.string() + ": ";
        // The reader's message may already begin with the full path. Stripping that part turns
        // "Failed to read /x/plugin_bindings.json: denied" into "Failed to read
        // plugin_bindings.json: denied" instead of a doubled prefix.
        if (e.starts_with(prefix)) e = e.substr(prefix.size());
        return fail("Failed to read plugin_bindings.json: " + e);
      }
      text = std::move(*bytes);
    }
    auto decoded = decode_bindings_text(text);
    if (!decoded) return fail("Invalid plugin_bindings.json: " + decoded.error());
    auto& list = decoded->bindings;
    // Filters only the returned record; the file on disk is not changed by reading it.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const PluginBinding& b) { return is_retired_plugin_id(b.plugin_id); }),
               list.end());
    return decoded;
  });
}

Result<AgentPluginBindings> save_agent_plugin_bindings(const AgentReferenceInput& input,
                                                       const AgentPluginBindings& bindings) {
  return run_guarded([&]() -> Result<AgentPluginBindings> {
    auto agent = require_agent_folder(input.agentname, kDataDirMissingShort);
    if (!agent) return fail(agent.error());
    const fs::path path = agent->path() / "plugin_bindings.json";
    (void)fsio::create_parent_dirs(path);
    // A copy, because the carried-over keys are added to it and the caller's record is const.
    AgentPluginBindings out = bindings;
    if (auto stored_text = fsio::read_file(path)) {
      // Must happen before the write, which replaces the only place where those keys are held. A
      // stored file that is missing or cannot be decoded contributes nothing and does not stop the
      // save.
      if (auto stored = decode_bindings_text(*stored_text)) carry_over_unknown_keys(out, *stored);
    }
    if (auto st = fsio::atomic_replace(path, codec::write_pretty(out)); !st) {
      return fail("Failed to write plugin_bindings.json: " + st.error());
    }
    return out;
  });
}

}  // namespace quillmere::agents
