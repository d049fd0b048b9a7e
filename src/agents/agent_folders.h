// Agent names, references and folders under <data>/agents.
//
// - validate_agent_reference: the check every agent reference from outside passes before it
//   becomes a path; each '/'-separated segment of the trimmed text is 1..32 bytes of a-z, 0-9 and
//   '-', without "--" and without a leading or trailing '-' (so "", "/a", "a/", "a//b", '_', '.',
//   upper case are refused). Gives the trimmed reference.
// - agent_dir_path: pure path arithmetic, one folder level per non-empty segment.
// - A folder is an agent when it holds config.json; some names in the agents root never are
//   (is_non_agent_entry_name).
// - ensure_agent_canonical: the sub-folder skeleton of an agent folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "layout/data_folders.h"
#include "utils/data_dir.h"
#include "utils/result.h"
#include "utils/task_guard.h"

namespace quillmere::agents {

namespace fs = std::filesystem;

// The two wordings of a missing data directory used by the agent commands.
inline constexpr std::string_view kDataDirMissingLong =
    "QuillmereData directory not found. Set QUILLMERE_DATA_DIR or create QuillmereData in the expected location.";
inline constexpr std::string_view kDataDirMissingShort = utils::kDataDirNotFound;

// The data directory and a checked agent reference, looked up in that order (the first failure
// is the error), then the containment check below: the opening of every command that takes an
// agent reference.
struct AgentTarget {
  layout::DataDir data;
  std::string agentname;  // the trimmed reference
};
Result<AgentTarget> require_agent_target(std::string_view reference, std::string_view missing_text);

Result<std::string> validate_agent_reference(std::string_view reference);

// The same opening as require_agent_target, giving the agent's checked folder.
Result<layout::AgentFolder> require_agent_folder(std::string_view reference, std::string_view missing_text);

// The folder of a checked reference, refused when any existing step of it, from the agents folder
// down to the agent's own folder, is a symbolic link or no folder, so that nothing is read,
// written or removed outside <data>/agents through it: "Invalid agent reference: '{agentname}'
// leads through a link ({path})." or "... leads through a file ({path})." Steps that do not
// exist yet are fine (they are created as real folders).
Result<layout::AgentFolder> agent_folder(const layout::DataDir& data, std::string_view agentname);
// The same check for a caller that holds the data directory as a path.
Status check_agent_path_contained(const layout::DataDir& data, std::string_view agentname);

fs::path agent_dir_path(const layout::DataDir& data, std::string_view agentname);
fs::path agent_meta_dir(const fs::path& agent_dir);

// _base, _template, templates, system, and the names of an agent's own sub-folders
// (IDENTITY, References, PERMISSIONS, Files, .meta, .scratch, Chats); exact, with case.
bool is_non_agent_entry_name(std::string_view name);

// Folders of the agents root (links not followed) that are not non-agent names and hold
// config.json, in listing order. Empty when the root cannot be read.
std::vector<std::string> all_agent_names(const layout::DataDir& data);

// Creates the missing folders of the agent skeleton (IDENTITY, References/..., Files/...,
// .meta/..., .scratch), logging each top-level one it creates; stops at the first it cannot
// create with "Failed to create {path}: {error}".
Status ensure_agent_canonical(const fs::path& agent_dir);

using utils::run_guarded;

}  // namespace quillmere::agents
