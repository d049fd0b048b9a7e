// The memory's commands, its agent tools and its place in the program:
//   memory_status {agentname}: the agent's entry counts by kind, the total, the sessions
//     ingested, and the embedding engine's state; beside them the live entities, the time of the
//     last ingestion and the model's folder, for the agent's page;
//   memory_ingest_session {sessionId, trigger?}: ingests the session now (trigger "close" by
//     default) and gives its report;
//   the tools memory_search and memory_read of the "memory" plugin, for the calling agent;
//   the prompt's warm memory and recall, compaction's ingestion, and the close of an agent's
//   database before its memory folder is purged.
#pragma once

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "base/result.h"
#include "plugins/registry.h"

namespace quillmere::memory {

// "QuillmereData directory not found." without a data directory. A store that does not open
// reports zero counts (and "store_error" says why); a failing count is the error.
Result<nlohmann::json> memory_status_blocking(std::string_view agent_id);
Result<nlohmann::json> memory_ingest_session(std::string_view session_id, std::string_view trigger);

void register_commands(app::CommandTable& table);
void register_plugins(plugins::PluginRegistry& registry);
// Sets the prompt's memory sources, compaction's ingestion sink and the purge's release.
void install_memory_hooks();

}  // namespace quillmere::memory
