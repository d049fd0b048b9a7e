// The places on the machine the desktop assistant never lists, reads, searches, launches with or
// opens: the user's credential stores and this program's own data directory (the vault). Paths an
// agent names are tilde-expanded and compared, after resolving links, component by component with
// each protected root, so a link elsewhere that points into a root is refused too.
//
// Nothing is cached: the roots are computed afresh on every check from HOME and the data
// directory in force at that moment.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace quillmere::desktop_assistant {

namespace fs = std::filesystem;

// "~" alone becomes HOME, "~/rest" becomes HOME joined with rest; every other path, and any path
// while HOME is unset, comes back unchanged.
fs::path expand_tilde(const fs::path& path);

// The credential stores under HOME (only while HOME is set) and then the data directory (when
// found), each canonicalised when it exists and kept as joined otherwise.
std::vector<fs::path> protected_root_paths();

// The path, tilde-expanded and canonicalised when possible, lies in a protected root (the root
// itself included).
bool path_is_denied(const fs::path& path);

// The data directory (find_quillmere_data_dir).
std::optional<fs::path> vault_dir();

// The path lies in <data>/agents/<agent_id>/Files. False without a data directory and for an
// agent id that is empty or holds "/" or "..".
bool path_is_agent_files_writable(const fs::path& path, std::string_view agent_id);

// In the agent's files area, or else anywhere that is not denied.
bool path_is_writable_for_agent(const fs::path& path, std::string_view agent_id);

}  // namespace quillmere::desktop_assistant
