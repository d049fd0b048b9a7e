/*
 * Names the output files of the media tools and reads and checks the inputs those names are built
 * from. output_save_path locates the data folder, accepts the agent only as a plain name, makes
 * the output folder and then claims a free name in it. The claims sit in one mutex-guarded map
 * shared by the whole process, so concurrent calls within the same millisecond get different
 * paths.
 */
#include "media_generation/output_path.h"

#include <filesystem>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "media_source/media_access.h"
#include "utils/data_dir.h"
#include "utils/utf8.h"

namespace quillmere::media_generation {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The paths this process handed out lately, with the millisecond of each: a path is handed out
// once, even before its file is written. Entries older than a minute are dropped, since their
// files exist by then or never will.
class HandedOut {
 public:
  // Claims the first free name for this millisecond.
  std::string claim(const fs::path& folder, std::string_view prefix, std::uint64_t millis, std::string_view ext) {
    // The lock covers the pruning, the search and the insert together; otherwise two threads could
    // both find the same name free.
    std::lock_guard lock(mutex_);
    for (auto it = paths_.begin(); it != paths_.end();) {
      // The minute is added to the stored time, not subtracted from the current one, so the
      // unsigned values cannot wrap when the clock has stepped back.
      it = it->second + 60'000 < millis ? paths_.erase(it) : std::next(it);
    }
    for (unsigned n = 1;; ++n) {
      const std::string name = n == 1 ? fmt::format("{}-{}.{}", prefix, millis, ext)
                                      : fmt::format("{}-{}-{}.{}", prefix, millis, n, ext);
      const std::string path = (folder / name).string();
      std::error_code ec;
      // symlink_status looks at the link itself, so a link whose target is gone still counts as
      // taken. With video-5000.mp4 claimed, the next claim in that millisecond tries
      // video-5000-2.mp4.
      if (paths_.contains(path) || fs::exists(fs::symlink_status(path, ec))) continue;
      paths_.emplace(path, millis);
      return path;
    }
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::uint64_t> paths_;
};

// A function-local static is built on first use, and the language makes that safe across threads.
HandedOut& handed_out() {
  static HandedOut h;
  return h;
}

}  // namespace

std::string_view file_prefix(MediaKind kind) {
  switch (kind) {
    case MediaKind::Video: return "video";
    case MediaKind::Music: return "music";
    case MediaKind::Sfx: return "sfx";
    case MediaKind::Model3d: return "model";
  }
  return "media";
}

std::string_view file_ext(MediaKind kind) {
  switch (kind) {
    case MediaKind::Video: return "mp4";
    case MediaKind::Music:
    case MediaKind::Sfx: return "mp3";
    case MediaKind::Model3d: return "glb";
  }
  return "bin";
}

std::optional<std::string> get_str(const json& parameters, std::string_view key) {
  if (!parameters.is_object()) return std::nullopt;
  auto it = parameters.find(std::string(key));
  // The type test must come before get_ref, which throws when the value is not a string.
  if (it == parameters.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

std::string get_str_or(const json& parameters, std::string_view key, std::string_view fallback) {
  return get_str(parameters, key).value_or(std::string(fallback));
}

Status check_plain_name(std::string_view name, std::string_view what) {
  // The explicit length 3 keeps the NUL in the set; built from the literal alone, the view would
  // end before it.
  const bool bad = name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) !=
                                                                       std::string_view::npos;
  if (bad)
    return fail(fmt::format("{} must be one plain name (no slash, backslash, \".\" or \"..\"): '{}'", what,
                            utils::utf8_lossy(name)));
  return {};
}

Result<std::string> output_save_path(std::string_view agent, std::string_view ext, std::string_view prefix,
                                     std::string_view folder_in_agent) {
  auto data = layout::DataDir::locate("QuillmereData directory not found");
  if (!data) return fail(std::move(data.error()));
  // Must precede the join below: appending an absolute path with "/" replaces everything before
  // it, and ".." would climb out of the agents folder.
  if (auto ok = check_plain_name(agent, "agent"); !ok) return fail(std::move(ok.error()));
  const fs::path folder = utils::agents_root_path(*data) / std::string(agent) / fs::path(std::string(folder_in_agent));
  // A failure here shows when the file is written.
  (void)fsio::create_private_dirs(folder);
  const std::string path = handed_out().claim(folder, prefix, media_source::unix_millis(), ext);
  return utils::utf8_lossy(path);
}

}  // namespace quillmere::media_generation
