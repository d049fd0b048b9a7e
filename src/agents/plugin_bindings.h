// An agent's plugin_bindings.json (plain text, never encrypted): the default file of a new agent,
// the retired plugin ids, the loader of the chat engine and the two UI commands.
//
// write_default_plugin_bindings: when nothing exists at the path, writes the three default
//   bindings (desktop-assistant, web-search, task-manager) from a generic object, so keys stand
//   in alphabetical order; an existing file, even a broken one, is never touched. Logs
//   "[SPEC_490] default desktop-assistant binding write failed for {agent}: {error}" on failure.
// load_plugin_bindings_sync: no bindings when the file is missing, unreadable or not a valid
//   record; retired ids are not filtered.
// get_agent_plugin_bindings: no bindings without a file; "Failed to read plugin_bindings.json:
//   {e}" / "Invalid plugin_bindings.json: {codec error}"; retired bindings left out.
// save_agent_plugin_bindings: writes the received record through a temporary file and a rename
//   (creating the folders), keeping the unknown keys of each binding and its config, including
//   those only the stored file held (matched by plugin id and rank). Gives the record written.
//   "Failed to write plugin_bindings.json: {e}".
#pragma once

#include <filesystem>
#include <string_view>

#include "agents/binding_records.h"
#include "agents/config_records.h"
#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::agents {

// "libreoffice" and "thimraoffice", exact and case-sensitive.
bool is_retired_plugin_id(std::string_view id);

void write_default_plugin_bindings(const layout::DataDir& data, std::string_view agentname);

// The default file's text (pretty, alphabetical keys).
std::string default_plugin_bindings_text();

AgentPluginBindings load_plugin_bindings_sync(const layout::DataDir& data, std::string_view agentname);

Result<AgentPluginBindings> get_agent_plugin_bindings(const AgentReferenceInput& input);
Result<AgentPluginBindings> save_agent_plugin_bindings(const AgentReferenceInput& input,
                                                       const AgentPluginBindings& bindings);

}  // namespace quillmere::agents
