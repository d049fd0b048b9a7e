/*
 * Judges a requested save path and writes media to disk. confine_save_path first refuses on the
 * text of the path alone, then resolves both the path and the agents root and compares them, and
 * returns the resolved path. write_media_file does no confinement itself, so the check has to come
 * first and its result is the path to write to.
 */
#include "media_source/save_target.h"

#include <fmt/format.h>

#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "security/whitelist.h"
#include "utils/data_dir.h"

namespace quillmere::media_source {

namespace fs = std::filesystem;

namespace {

std::string outside_text(std::string_view path) {
  return fmt::format(
      "Save path {} must lie inside an agent's media folders (Pictures, Audio, Videos, Documents, Downloads, "
      "References, outputs)",
      path);
}

// Whether `path` lies strictly below `folder`, compared component by component.
bool strictly_below(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  // Below /a/b, the path /a/b/c matches and has c left over; /a/b itself has nothing left, and
  // /a/bc differs at its last name, which a plain prefix comparison would miss.
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return p != path.end();
}

}  // namespace

Result<fs::path> confine_save_path(std::string_view save_path, std::optional<std::string_view> agent) {
  const fs::path given{std::string(save_path)};
  if (!given.is_absolute()) return fail(outside_text(save_path));
  for (const auto& part : given)
    if (part == "..") return fail(outside_text(save_path));
  auto data = layout::DataDir::find();
  if (!data) return fail(std::string(utils::kDataDirNotFound));
  // Both sides are resolved alike, so a data directory reached through a link still matches.
  auto resolved = security::resolve_for_check(given);
  auto agents_root = security::resolve_for_check(utils::agents_root_path(*data));
  if (!resolved || !agents_root) return fail(outside_text(save_path));
  // <agents root>/<agent>/<media folder>/... : the agent is the first component below the root.
  if (!strictly_below(*resolved, *agents_root)) return fail(outside_text(save_path));
  const fs::path relative = resolved->lexically_relative(*agents_root);
  // Being strictly below the root guarantees at least one component here, so begin() can be
  // dereferenced.
  const std::string agent_name = relative.begin()->string();
  if (agent && agent_name != *agent) return fail(outside_text(save_path));
  const fs::path agent_folder = *agents_root / agent_name;
  // A media folder's own path is refused too, since a file needs a name below it.
  for (std::string_view folder : kAgentMediaFolders) {
    if (strictly_below(*resolved, agent_folder / fs::path(std::string(folder)))) return *resolved;
  }
  return fail(outside_text(save_path));
}

Status write_media_file(const fs::path& target, std::string_view bytes, std::string_view what) {
  if (target.has_parent_path()) {
    if (auto ec = fsio::create_private_dirs(target.parent_path()))
      return fail(fmt::format("Failed to create directory {}: {}", target.parent_path().string(), ec.message()));
  }
  if (auto st = fsio::atomic_replace(target, bytes); !st)
    return fail(fmt::format("Failed to write {} to {}: {}", what, target.string(), st.error()));
  return {};
}

}  // namespace quillmere::media_source
