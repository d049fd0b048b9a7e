/*
 * Finds the data directory and turns paths below it into checked folder values. DataFolder::inside
 * and below both go through walk, which inspects the path one component at a time and stops at the
 * first refusal. AgentFolder and SessionFolder settle which directory is meant and leave the check
 * to inside, so neither exists without a completed walk.
 */
#include "layout/data_folders.h"

#include <system_error>

#include "utils/entity_text.h"

namespace quillmere::layout {

namespace fs = std::filesystem;

namespace {

// Walks from `from` (already checked, or the data directory itself) down the components of
// `rest`; the folder reached, or the first step that is refused.
Checked<fs::path> walk(const fs::path& from, const fs::path& rest, const fs::path& whole) {
  fs::path step = from;
  bool gone = false;  // once a step does not exist, nothing below it can
  // Missing steps do not end the loop: the remaining parts are still joined and still tested for
  // "..", so a climb behind a folder that does not exist is refused too.
  for (const fs::path& part : rest) {
    if (part.empty() || part == ".") continue;
    // Joining a part with a root would replace the path built so far, so it is refused before the
    // join.
    if (part == ".." || part.has_root_path()) return std::unexpected(Refusal{Refusal::Kind::kOutside, whole});
    step /= part;
    if (gone) continue;
    std::error_code ec;
    // symlink_status describes the link itself, where status would follow it and hide it. A step
    // whose status cannot be read is no directory either and ends as kNotAFolder.
    const fs::file_status st = fs::symlink_status(step, ec);
    if (st.type() == fs::file_type::not_found) {
      gone = true;
      continue;
    }
    if (fs::is_symlink(st)) return std::unexpected(Refusal{Refusal::Kind::kLink, step});
    if (!fs::is_directory(st)) return std::unexpected(Refusal{Refusal::Kind::kNotAFolder, step});
  }
  return step;
}

}  // namespace

Result<DataDir> DataDir::locate(std::string_view missing_text) {
  auto root = utils::require_quillmere_data_dir(missing_text);
  if (!root) return fail(root.error());
  return DataDir(std::move(*root));
}

std::optional<DataDir> DataDir::find() {
  auto root = utils::find_quillmere_data_dir();
  if (!root) return std::nullopt;
  return DataDir(std::move(*root));
}

Checked<DataFolder> DataFolder::inside(const DataDir& data, const fs::path& path) {
  const fs::path rel = path.lexically_relative(data.path());
  // The comparison is textual: below "/d", "/d/agents/x" becomes "agents/x", "/d" itself becomes
  // "." and "/e" becomes "../e". Testing for empty first keeps the dereference of begin() valid.
  if (rel.empty() || rel == "." || *rel.begin() == "..") return std::unexpected(Refusal{Refusal::Kind::kOutside, path});
  auto reached = walk(data.path(), rel, path);
  if (!reached) return std::unexpected(reached.error());
  return DataFolder(data, std::move(*reached));
}

Checked<DataFolder> DataFolder::below(const fs::path& relative) const {
  auto reached = walk(path_, relative, path_ / relative);
  if (!reached) return std::unexpected(reached.error());
  return DataFolder(data_, std::move(*reached));
}

Checked<AgentFolder> AgentFolder::of(const DataDir& data, std::string_view agent) {
  const fs::path root = utils::agents_root_path(data.path());
  if (!utils::is_valid_agent_reference(agent)) return std::unexpected(Refusal{Refusal::Kind::kOutside, root});
  fs::path dir = root;
  // Joins the reference segment by segment: "team/ada" adds "team" (0 to 4), then starts again at
  // 5, adds "ada" and breaks for want of another slash.
  for (std::size_t start = 0; start <= agent.size();) {
    const std::size_t slash = agent.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? agent.size() : slash;
    if (end > start) dir /= std::string(agent.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // A valid reference says nothing about the disk, where a segment may be a link or a file, so the
  // walk is still needed.
  auto folder = DataFolder::inside(data, dir);
  if (!folder) return std::unexpected(folder.error());
  return AgentFolder(std::move(*folder), std::string(agent));
}

Checked<SessionFolder> SessionFolder::at(const DataDir& data, const fs::path& dir, std::string id) {
  auto folder = DataFolder::inside(data, dir);
  if (!folder) return std::unexpected(folder.error());
  return SessionFolder(std::move(*folder), std::move(id));
}

}  // namespace quillmere::layout
