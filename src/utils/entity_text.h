// Small pure helpers shared by the stores of entities (agents, workspaces, sessions): the name
// rule for ids that become folder names, display names made from ids, labels and draft marks in
// an entity's metadata, a description taken from a Markdown document, a shortened preview, and a
// list read from a comma-separated environment variable. None touches files or keeps state.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::utils {

// 1..32 bytes of a-z, 0-9 and '-', no "--", no leading or trailing '-'.
bool is_valid_agentname(std::string_view name);

// An agent reference: one or more '/'-separated segments, each a valid agent name ("nova",
// "team/agent-x"); so no empty segment, no "." or "..", no blank.
bool is_valid_agent_reference(std::string_view reference);

// Splits at '-' and '_', capitalises the first ASCII letter of each piece, joins with one blank;
// the id unchanged when no piece is left. humanize_session_id behaves identically.
std::string humanize_entity_id(std::string_view id);
std::string humanize_session_id(std::string_view id);

// The first non-blank string of "label", "name", "title", "display_name", "workspace_name"
// (trimmed) when metadata is an object; otherwise humanize_entity_id(fallback_id).
// A null pointer means "no metadata".
std::string metadata_label(const nlohmann::ordered_json* metadata, std::string_view fallback_id);
// metadata["status"] == "draft".
bool metadata_is_draft(const nlohmann::ordered_json* metadata);
// metadata["draft_step"] as a non-negative integer, low 32 bits kept.
std::optional<uint32_t> metadata_draft_step(const nlohmann::ordered_json* metadata);

// A one-line description: the text after a "description" word, else the first plain line,
// else the first line (all trimmed).
std::string extract_description_from_md(std::string_view md);

// Trimmed text, cut to max_chars characters (not bytes) with "…" appended when longer.
std::string truncate_preview_text(std::string_view text, size_t max_chars);

// The variable split at ',', pieces trimmed, empty ones dropped; nothing when unset or not UTF-8.
std::optional<std::vector<std::string>> parse_csv_env_values(const char* name);

}  // namespace quillmere::utils
