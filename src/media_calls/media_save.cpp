/*
 * Decides whether a path may be written and then writes it. Both public checks run through
 * checked_target and differ only in whether missing folders may be made. It judges the path as
 * text first, then looks at the disk, and creates folders only after the agent has been found.
 * save_agent_media uses the strict form and writes to the normalised path it gets back, not to the
 * text it was given.
 */
#include "media_calls/media_save.h"

#include <array>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "fsio/file_io.h"
#include "fsio/tree_ops.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"
#include "utils/entity_text.h"

namespace quillmere::media_calls {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> kMediaFolders{"Pictures", "Audio", "Videos", "Documents", "Downloads"};

bool is_media_folder(const std::string& name) {
  for (std::string_view m : kMediaFolders) {
    if (name == m) return true;
  }
  return false;
}

std::string refusal(std::string_view save_path, std::string_view why) {
  return fmt::format("Save path {} is refused: {}", save_path, why);
}

Result<fs::path> checked_target(std::string_view save_path, bool make_folders) {
  const auto data = layout::DataDir::find();
  if (!data) return fail(std::string(utils::kDataDirNotFound));
  const fs::path target{std::string(save_path)};
  if (!target.is_absolute()) return fail(refusal(save_path, "it is not an absolute path"));
  for (const fs::path& part : target) {
    // Looks at the path as given, because lexically_normal below would fold "a/../b" into "b" and
    // hide the climb.
    if (part == "..") return fail(refusal(save_path, "it climbs out of its folder (\"..\")"));
  }
  const fs::path normal = target.lexically_normal();
  const fs::path agents = utils::agents_root_path(*data);
  const fs::path below = normal.lexically_relative(agents);
  std::vector<std::string> parts;
  for (const fs::path& part : below) parts.push_back(part.string());
  // The empty test must stay first, since front() on an empty vector is undefined. A first part of
  // ".." means outside the agents folder, and "." means the agents folder itself.
  if (below.empty() || parts.front() == ".." || parts.front() == ".") {
    return fail(refusal(save_path, "it does not lie in an agent's media folder"));
  }
  // <agent reference (one or more names)>/<media folder>/.../<file>
  std::size_t media = 0;
  // Starts at 1 so at least one name is left for the agent, and stops before the last part, which
  // is the file. For "team/anna/Pictures/x.png" index 2 matches, the reference is "team/anna" and
  // `media` becomes 2. A media folder name after an invalid reference is passed over and the
  // search goes on. Zero can therefore stand for "not found".
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
    if (!is_media_folder(parts[i])) continue;
    std::string reference;
    for (std::size_t j = 0; j < i; ++j) reference += (j ? "/" : "") + parts[j];
    if (utils::is_valid_agent_reference(reference)) {
      media = i;
      break;
    }
  }
  if (media == 0) return fail(refusal(save_path, "it does not lie in an agent's media folder"));
  // Comes before the is_directory calls, which follow links and would accept a linked folder.
  if (auto link = fsio::first_link_below(*data, normal)) {
    return fail(refusal(save_path, fmt::format("{} is a symbolic link", link->string())));
  }
  fs::path agent_dir = agents;
  for (std::size_t j = 0; j < media; ++j) agent_dir /= parts[j];
  std::error_code ec;
  // The agent's own folder is never made, even when `make_folders` is set. With the error_code
  // form a failed lookup counts as "no" instead of throwing.
  if (!fs::is_directory(agent_dir, ec)) return fail(refusal(save_path, "no such agent"));
  if (!fs::is_directory(normal.parent_path(), ec)) {
    if (!make_folders) return fail(refusal(save_path, "its folder does not exist"));
    if (auto made = fsio::create_private_dirs(normal.parent_path()))
      return fail(refusal(save_path, fmt::format("its folder cannot be made: {}", made.message())));
    // What was made are plain folders; whatever stood on the way is checked again.
    if (auto link = fsio::first_link_below(*data, normal)) {
      return fail(refusal(save_path, fmt::format("{} is a symbolic link", link->string())));
    }
    if (!fs::is_directory(normal.parent_path(), ec)) return fail(refusal(save_path, "its folder does not exist"));
  }
  // symlink_status does not follow a link, so one standing at the target is refused as not a file.
  // A target that does not exist yet passes.
  const auto status = fs::symlink_status(normal, ec);
  if (fs::exists(status) && !fs::is_regular_file(status)) return fail(refusal(save_path, "it is not a file"));
  return normal;
}

}  // namespace

Result<fs::path> agent_media_target(std::string_view save_path) { return checked_target(save_path, false); }

Result<fs::path> agent_media_target_making_folders(std::string_view save_path) {
  return checked_target(save_path, true);
}

Status save_agent_media(std::string_view save_path, std::string_view bytes) {
  auto target = agent_media_target(save_path);
  if (!target) return fail(std::move(target.error()));
  return fsio::atomic_replace(*target, bytes);
}

}  // namespace quillmere::media_calls
