// Turning a workspace root and a path the agent wrote into one absolute path that lies inside the
// root, with sentences that tell the agent what to do instead when it does not. Resolution runs
// in this process on the local file system (existence tests and canonicalisation only; it reads
// no file content and changes nothing), also when the tool's own operations then go to the
// session's confined executor.
//
// Roots come in two forms: absolute (begins with '/' or '\'), naming an existing folder, and
// relative, naming a folder inside the data directory (then the data directory is what a path
// must stay in). An existing target is given canonical (links resolved); a new one as joined,
// after its nearest existing ancestor was proven inside.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor_plugin/args.h"
#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::editor_plugin {

namespace fs = std::filesystem;

// The absolute path `path` names under `root`, or the error text for the agent.
Result<fs::path> resolve_workspace_path(std::string_view root, std::string_view path);
// The same in a data directory the caller has looked up already (none: not found), so that a
// tool call resolving several paths looks it up once.
Result<fs::path> resolve_workspace_path(const std::optional<layout::DataDir>& data_dir, std::string_view root,
                                        std::string_view path);

// The path resolve_workspace_path gives when no link is on the way, taken from the texts alone:
// the root (or the data directory and the root in it) and the path below it joined and
// normalised, inside the root by its text. None where the resolution would refuse the texts
// themselves ('..', an absolute path outside the root, no root, no data directory) or decide
// otherwise than by that join. Nothing is looked up.
std::optional<fs::path> lexical_workspace_path(const std::optional<layout::DataDir>& data_dir, std::string_view root,
                                               std::string_view path);

// As resolve_workspace_path, except when the path's last component is a symbolic link: then the
// link itself (its folder resolved inside the root), never its target. The tools that remove or
// move an entry use it, so they act on the link the agent named.
Result<fs::path> resolve_entry_path(std::string_view root, std::string_view path);
Result<fs::path> resolve_entry_path(const std::optional<layout::DataDir>& data_dir, std::string_view root,
                                    std::string_view path);

// Nothing for an empty root, a root without "..", an existing absolute folder or a folder of the
// data directory; else the error text (an unknown relative root lists the known project folders).
Status validate_workspace_root(const layout::DataDir& data, std::string_view root);

// Appends to `list` up to 20 folders found in "projects" folders below `folder` (at most 10
// levels deep), each as its path relative to `data`.
void collect_project_roots(const fs::path& folder, int depth, const layout::DataDir& data, std::vector<std::string>& list);

// The working folder of a shell run: "cwd" (trimmed) resolved inside the root, else the root
// itself, else none when neither is given.
Result<std::optional<std::string>> resolve_shell_cwd(const Params& params);

// The nine files the program keeps in workspace and entity folders; the walks never show them.
bool is_system_reserved_file(std::string_view name);

// "<description> (os error N)", the operating system's error text as the agent sees it.
std::string os_error_text(const std::error_code& ec);

}  // namespace quillmere::editor_plugin
