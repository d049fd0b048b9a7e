/*
 * Reads one folder into sorted entries for the interface, and creates the fixed folders that
 * agents are expected to have. The listing collects all entries with a sort key, orders them, then
 * drops the keys; it relies on the caller for confinement. The folder creation goes from the data
 * directory to its agents folder to each agent, and stops at the first failure, leaving what was
 * already created in place. Running it again is harmless to existing folders, as they are skipped.
 */
#include "file_explorer/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "file_explorer/confine.h"
#include "fsio/file_io.h"
#include "layout/agent_folders.h"
#include "layout/canonical_path.h"
#include "layout/data_folders.h"
#include "utils/log.h"
#include "utils/utf8.h"
#include "workspace_v1/paths.h"

namespace quillmere::file_explorer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "quillmere_engine::file_explorer";

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

std::string extension_of(const std::string& name) {
  // The last dot counts, and a leading or final dot gives no extension: "a.tar.GZ" yields "gz",
  // while ".env" and "notes." yield nothing.
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  return workspace_v1::unicode_lowercase(name.substr(dot + 1));
}

// A path in double quotes with backslash escapes, as the creation error names it.
std::string quoted(const fs::path& p) {
  std::string out = "\"";
  for (char c : path_text(p)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

Status create_if_missing(const fs::path& folder, bool log_creation) {
  std::error_code ec;
  // If the test itself fails it reads as "not there", and the creation attempt below then reports
  // the error.
  if (fs::exists(folder, ec)) return {};
  ec = fsio::create_private_dirs(folder);
  if (ec) return fail(fmt::format("Cannot create {}: {}", quoted(folder), ec.message()));
  if (log_creation) utils::log_info(kLogTarget, "[canon] Created agent folder: {}", path_text(folder));
  return {};
}

}  // namespace

nlohmann::ordered_json to_json(const FileEntryDto& e) {
  nlohmann::ordered_json j{{"path", e.path}, {"name", e.name}, {"ext", e.ext},
                           {"kind", e.kind}, {"size", e.size}, {"mtime", e.mtime}};
  // The key is written only when true, so a reader must take its absence as false.
  if (e.is_canonical) j["is_canonical"] = true;
  return j;
}

Result<std::vector<FileEntryDto>> list_directory_sync(const fs::path& folder, const ListOptions& options) {
  struct stat st {};
  // This stat follows links, so a link to a folder is listed like the folder, unlike the entries
  // inside, which are not followed.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::vector<FileEntryDto>{};
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return fail(fmt::format("Failed to read dir: {}", errno_text(errno)));
  // The descriptor belongs to the stream and ends with closedir; it must not be closed on its own.
  const int dfd = ::dirfd(dir);

  // The lower-cased key is computed once per entry rather than in each comparison of the sort.
  struct Keyed {
    FileEntryDto entry;
    std::string key;
  };
  std::vector<Keyed> found;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    dirent* d = ::readdir(dir);
    if (!d) {
      if (errno != 0) {
        // Saved first, because closedir may change errno.
        const int err = errno;
        ::closedir(dir);
        return fail(fmt::format("Dir entry error: {}", errno_text(err)));
      }
      break;
    }
    const std::string_view raw = d->d_name;
    if (raw == "." || raw == "..") continue;
    std::string name = utils::utf8_lossy(raw);
    if (!options.include_hidden && name.starts_with('.')) continue;
    struct stat es {};
    // The lookup uses the raw name, since the text in `name` may hold replacement characters and
    // would then match no entry.
    if (::fstatat(dfd, d->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      ::closedir(dir);
      return fail(fmt::format("Metadata error: {}", errno_text(err)));
    }
    FileEntryDto e;
    const fs::path full = folder / fs::path(std::string(raw));
    e.path = path_text(full);
    e.kind = S_ISDIR(es.st_mode) ? "folder" : "file";
    e.ext = e.kind == "file" ? extension_of(name) : std::string();
    e.size = static_cast<std::uint64_t>(es.st_size);
    // A time before 1970 is negative and would wrap to a huge unsigned number, so it becomes 0.
    e.mtime = es.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(es.st_mtim.tv_sec) : 0;
    e.is_canonical = options.include_canonical_flag && layout::is_canonical_path(full);
    e.name = std::move(name);
    // Taken from e.name because `name` has just been moved from; e itself is moved only after
    // this.
    std::string key = workspace_v1::unicode_lowercase(e.name);
    found.push_back({std::move(e), std::move(key)});
  }
  ::closedir(dir);

  // A folder "Zoo" with files "b.txt" and "A.txt" comes out as "Zoo", "A.txt", "b.txt".
  std::stable_sort(found.begin(), found.end(), [](const Keyed& a, const Keyed& b) {
    const bool fa = a.entry.kind == "folder", fb = b.entry.kind == "folder";
    if (fa != fb) return fa;
    return a.key < b.key;
  });
  std::vector<FileEntryDto> out;
  out.reserve(found.size());
  for (auto& k : found) out.push_back(std::move(k.entry));
  return out;
}

Status ensure_agent_canonical(const fs::path& agent_folder) {
  // Only the creation of first-level folders is logged; the deeper ones below are made silently.
  for (std::string_view name : layout::kAgentTopFolders) {
    if (auto st = create_if_missing(agent_folder / name, true); !st) return st;
  }
  for (std::string_view name : layout::kAgentDeepFolders) {
    if (auto st = create_if_missing(agent_folder / name, false); !st) return st;
  }
  return {};
}

Status ensure_agent_canonical_folders(const layout::DataDir& data) {
  const fs::path agents = data / "agents";
  std::error_code ec;
  // Without an agents folder there is nothing to do, and that is a success; the folder is not
  // created here.
  if (!fs::exists(agents, ec)) return {};
  fs::directory_iterator it(agents, ec);
  if (ec) return fail(fmt::format("Cannot read agents dir: {}", ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(fmt::format("Agent entry error: {}", ec.message()));
    std::error_code type_ec;
    // The status is the entry's own, so a link to a folder is not taken for an agent and nothing
    // is created behind it.
    const auto status = it->symlink_status(type_ec);
    if (type_ec) return fail(fmt::format("Cannot stat: {}", type_ec.message()));
    if (!fs::is_directory(status)) continue;
    if (it->path().filename() == "templates") continue;
    if (auto st = ensure_agent_canonical(it->path()); !st) return st;
  }
  // A failed increment turns the iterator into the end iterator, so the loop exits without
  // reaching its own check and the error is picked up here.
  if (ec) return fail(fmt::format("Agent entry error: {}", ec.message()));
  return {};
}

Status ensure_canonical_folders() {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  return ensure_agent_canonical_folders(*data);
}

}  // namespace quillmere::file_explorer
