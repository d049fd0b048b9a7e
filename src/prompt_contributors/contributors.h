// The contributors of the system prompt, each reading the turn's PromptContext and giving one
// framed section or nothing. build_prompt_sections_at (prompt_builder.h) runs them in their fixed
// order; none fails: a source that is missing or unreadable leaves its section out.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/binding_records.h"
#include "agents/config_records.h"
#include "prompt_contributors/outside_sources.h"
#include "prompt_contributors/prompt_context.h"

namespace quillmere::prompt_contributors {

using Contribution = std::optional<std::string>;

// Identity, relationships and conduct.
Contribution core_identity_contributor(const PromptContext& ctx);
Contribution no_ai_consciousness_contributor(const PromptContext& ctx);
Contribution permissions_contributor(const PromptContext& ctx);
Contribution reasoning_quality_contributor(const PromptContext& ctx);
Contribution user_context_contributor(const PromptContext& ctx);
Contribution contacts_contributor(const PromptContext& ctx);
Contribution fs_denial_reporting_contributor(const PromptContext& ctx);
Contribution app_opening_contributor(const PromptContext& ctx);
Contribution effective_relationships_contributor(const PromptContext& ctx);
Contribution personal_relation_hint_contributor(const PromptContext& ctx);
Contribution mailbox_identity_contributor(const PromptContext& ctx);
Contribution chat_mode_contributor(const PromptContext& ctx);
Contribution multi_agent_contributor(const PromptContext& ctx);
Contribution duty_awareness_contributor(const PromptContext& ctx);
Contribution temporal_contributor_at(const PromptContext& ctx, LocalTime now);
Contribution compaction_summary_contributor(const PromptContext& ctx);
Contribution chat_memories_contributor(const PromptContext& ctx);
// The compact identity of the light posture.
Contribution identity_kernel_section(const PromptContext& ctx);
// Of other subsystems, passed through as they return it.
Contribution universal_behavioral_rules_contributor(const PromptContext& ctx);
Contribution app_behavioral_focus_contributor(const PromptContext& ctx);

bool is_chat_mode_in_prompt_enabled(const agents::AgentConfig& config);

// Workspace, plugin and resource awareness.
Contribution plugins_awareness_contributor(const PromptContext& ctx);
Contribution workspace_type_contributor(const PromptContext& ctx);
Contribution workspace_unbound_contributor(const PromptContext& ctx);
Contribution workspace_identity_contributor(const PromptContext& ctx);
Contribution workspace_fiche_contributor(const PromptContext& ctx);
Contribution accessible_workspaces_contributor(const PromptContext& ctx);
Contribution references_awareness_contributor(const PromptContext& ctx);
Contribution agent_home_awareness_contributor(const PromptContext& ctx);
Contribution onlyoffice_open_documents_contributor(const PromptContext& ctx);

bool is_resource_awareness_enabled(const agents::AgentConfig& config);
std::optional<std::string_view> plugin_use_case_hint(std::string_view plugin_id);
// Whether the agent may call generate_voice: an enabled media binding that does not switch the
// tool off, and a media plugin whose description offers it (it leaves the voice tools out while the
// program has no voice services).
bool voice_tool_available(const std::vector<agents::PluginBinding>& bindings, bool voice_tool_offered);
// Whether the registered media plugin's description lists generate_voice.
bool media_plugin_offers_voice();
// Names of the regular files (links to one included) directly in the folder whose extension is
// of an image / an audio file, in byte order; nothing for a missing folder.
std::vector<std::string> collect_image_files(const std::filesystem::path& folder);
std::vector<std::string> collect_audio_files(const std::filesystem::path& folder);
// The image names of the folder and all its subfolders (links followed, each real folder
// visited once, so a link loop ends), sorted once.
std::vector<std::string> collect_image_files_recursive(const std::filesystem::path& folder);
std::optional<std::string> format_onlyoffice_documents_section(const std::vector<OpenDoc>& docs);

}  // namespace quillmere::prompt_contributors
