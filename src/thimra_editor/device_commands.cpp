#include "thimra_editor/device_commands.h"

#include <sys/stat.h>

#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "crypto/base64.h"
#include "fsio/file_io.h"
#include "fsio/tree_ops.h"
#include "layout/data_folders.h"
#include "thimra_editor/device_dialogs.h"
#include "thimra_editor/search.h"
#include "utils/data_dir.h"
#include "utils/path_parts.h"
#include "utils/task_guard.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::thimra_editor {

namespace fs = std::filesystem;

namespace {

std::mutex& dialogs_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<DeviceDialogs>& dialogs_slot() {
  static std::shared_ptr<DeviceDialogs> slot;
  return slot;
}

std::string shown(const fs::path& p) { return utils::utf8_lossy(p.native()); }

// Save dialogs take pairs of display name and one extension; other lengths are ignored.
std::vector<DialogFilter> pair_filters(const FilterList& filters) {
  std::vector<DialogFilter> out;
  if (!filters) return out;
  for (const auto& f : *filters)
    if (f.size() == 2) out.push_back({f[0], {f[1]}});
  return out;
}

// The document picker takes a display name and one or more extensions.
std::vector<DialogFilter> name_and_extensions(const FilterList& filters) {
  std::vector<DialogFilter> out;
  if (!filters) return out;
  for (const auto& f : *filters)
    if (f.size() >= 2) out.push_back({f[0], std::vector<std::string>(f.begin() + 1, f.end())});
  return out;
}

Result<std::shared_ptr<DeviceDialogs>> require_dialogs() {
  auto d = device_dialogs();
  if (!d) return fail(kNoDialogs);
  return d;
}

Result<MaybePath> ask_save(SaveDialogRequest request) {
  auto dialogs = require_dialogs();
  if (!dialogs) return std::unexpected(dialogs.error());
  return (*dialogs)->save(request);
}

bool is_regular(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Writes the bytes whole at the chosen place: through a temporary sibling, so a failed write
// never leaves half a file there.
Result<MaybePath> write_chosen(const std::string& chosen, std::string_view bytes) {
  if (auto written = fsio::atomic_replace(fs::path(chosen), bytes); !written)
    return fail(fmt::format("Failed to write file: {}", written.error()));
  return MaybePath(chosen);
}

Result<MaybePath> copy_to_chosen(const fs::path& source, const std::string& chosen) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0)
    return fail(fmt::format("Failed to copy file: {}", std::error_code(errno, std::system_category()).message()));
  if (auto copied = fsio::copy_file(source, chosen); !copied) return fail(fmt::format("Failed to copy file: {}", copied.error()));
  std::error_code ec;
  fs::permissions(chosen, static_cast<fs::perms>(st.st_mode & 07777), ec);
  return MaybePath(chosen);
}

std::string extension_of(const fs::path& p) {
  const std::string ext = p.extension().native();
  if (ext.size() <= 1 || p.filename() == ext) return {};
  return utils::ascii_lowercase(utils::utf8_lossy(ext.substr(1)));
}

nlohmann::ordered_json attach_record(const std::string& path_text, const fs::path& path, std::uint64_t size,
                                     const std::string& bytes) {
  auto [kind, mime] = classify_file_type(extension_of(path));
  nlohmann::ordered_json r;
  r["path"] = path_text;
  r["fileName"] = shown(path.filename());
  r["fileSize"] = size;
  r["contentBase64"] = crypto::base64_encode(bytes);
  r["fileType"] = kind;
  r["mimeType"] = mime;
  return r;
}

// The composer sends at most 50 MiB a message: a larger file is never read (a picked video of
// several gigabytes read whole, then encoded, would exhaust the memory); its record carries its
// size and no content, so the page refuses it by its size.
constexpr std::uint64_t kLargestAttachment = 50ull * 1024 * 1024;

std::optional<nlohmann::ordered_json> read_attachment(const std::string& path_text, const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kLargestAttachment) return attach_record(path_text, path, size, {});
  auto bytes = fsio::read_file(path);
  if (!bytes) return std::nullopt;
  return attach_record(path_text, path, bytes->size(), *bytes);
}

}  // namespace

void set_device_dialogs(std::shared_ptr<DeviceDialogs> dialogs) {
  std::lock_guard lock(dialogs_mutex());
  dialogs_slot() = std::move(dialogs);
}

std::shared_ptr<DeviceDialogs> device_dialogs() {
  std::lock_guard lock(dialogs_mutex());
  return dialogs_slot();
}

Result<MaybePath> pick_save_file_path(std::optional<std::string> default_name, const FilterList& filters,
                                      std::optional<std::string> default_dir) {
  return utils::run_guarded([&]() -> Result<MaybePath> {
    return ask_save({"Save As", std::move(default_dir), std::move(default_name), pair_filters(filters)});
  });
}

Result<MaybePath> save_file_to_device(const std::string& content, std::optional<std::string> default_name,
                                      const FilterList& filters) {
  return utils::run_guarded([&]() -> Result<MaybePath> {
    auto chosen = ask_save({"Save As", std::nullopt, std::move(default_name), pair_filters(filters)});
    if (!chosen || !*chosen) return chosen;
    return write_chosen(**chosen, content);
  });
}

Result<MaybePath> save_binary_file_to_device(const std::string& content_base64, std::optional<std::string> default_name,
                                             const FilterList& filters) {
  return utils::run_guarded([&]() -> Result<MaybePath> {
    auto bytes = crypto::base64_decode(content_base64);
    if (!bytes) return fail(fmt::format("Invalid base64: {}", bytes.error()));
    auto chosen = ask_save({"Save As", std::nullopt, std::move(default_name), pair_filters(filters)});
    if (!chosen || !*chosen) return chosen;
    return write_chosen(**chosen, *bytes);
  });
}

Result<MaybePath> export_file_to_device(const std::string& source_path, std::optional<std::string> default_name) {
  return utils::run_guarded([&]() -> Result<MaybePath> {
    const fs::path source(source_path);
    if (!is_regular(source)) return fail(fmt::format("Source file not found: {}", source_path));
    std::string name = default_name ? *default_name : shown(source.filename());
    auto chosen = ask_save({"Save As", std::nullopt, std::move(name), {}});
    if (!chosen || !*chosen) return chosen;
    return copy_to_chosen(source, **chosen);
  });
}

Result<MaybePath> save_local_file_to_device(const std::string& path, std::optional<std::string> default_name) {
  return utils::run_guarded([&]() -> Result<MaybePath> {
    auto chosen = ask_save({"Save As", std::nullopt, std::move(default_name), {}});
    if (!chosen || !*chosen) return chosen;
    return copy_to_chosen(fs::path(path), **chosen);
  });
}

Result<nlohmann::ordered_json> pick_files_for_attach(std::optional<std::string> file_filter) {
  return utils::run_guarded([&]() -> Result<nlohmann::ordered_json> {
    auto dialogs = require_dialogs();
    if (!dialogs) return std::unexpected(dialogs.error());
    OpenDialogRequest request{"Select files to attach", std::nullopt, {}, true};
    if (file_filter == "image") request.filters.push_back({"Images", {"png", "jpg", "jpeg", "gif", "webp", "svg", "bmp"}});
    if (file_filter == "video") request.filters.push_back({"Videos", {"mp4", "webm", "mov", "avi", "mkv", "m4v"}});
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    auto chosen = (*dialogs)->open(request);
    if (!chosen) return out;
    for (const std::string& text : *chosen) {
      const fs::path p(text);
      if (auto record = read_attachment(shown(p), p)) out.push_back(std::move(*record));
    }
    return out;
  });
}

Result<nlohmann::ordered_json> read_host_files_for_attach(const std::vector<std::string>& paths) {
  return utils::run_guarded([&]() -> Result<nlohmann::ordered_json> {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const std::string& text : paths) {
      const fs::path p(text);
      if (auto record = read_attachment(text, p)) out.push_back(std::move(*record));
    }
    return out;
  });
}

Result<nlohmann::ordered_json> pick_and_read_document_file(const FilterList& filters, std::optional<std::string> default_dir) {
  return utils::run_guarded([&]() -> Result<nlohmann::ordered_json> {
    auto dialogs = require_dialogs();
    if (!dialogs) return std::unexpected(dialogs.error());
    auto chosen = (*dialogs)->open({"Open Document", std::move(default_dir), name_and_extensions(filters), false});
    if (!chosen || chosen->empty()) return nlohmann::ordered_json();
    const fs::path p(chosen->front());
    auto bytes = fsio::read_file(p);
    if (!bytes) return fail(fmt::format("Failed to read file: {}", bytes.error()));
    nlohmann::ordered_json r;
    r["path"] = shown(p);
    r["fileName"] = shown(p.filename());
    r["contentBase64"] = crypto::base64_encode(*bytes);
    return r;
  });
}

Result<std::string> read_local_file_base64(const std::string& path) {
  return utils::run_guarded([&]() -> Result<std::string> {
    auto bytes = fsio::read_file(fs::path(path));
    if (!bytes) return fail(fmt::format("Failed to read file: {}", bytes.error()));
    return crypto::base64_encode(*bytes);
  });
}

Status delete_local_file_by_path(const std::string& path) {
  return utils::run_guarded([&]() -> Status {
    auto data = layout::DataDir::find();
    if (!data) return fail(std::string(utils::kDataDirNotFound));
    const fs::path p(path);
    bool climbs = false;
    for (const auto& part : p)
      if (part == "..") climbs = true;
    constexpr std::string_view kOutside = "Refusing to delete a file outside QuillmereData.";
    if (climbs || !p.is_absolute() || !utils::path_starts_with(p, *data)) return fail(std::string(kOutside));
    // The folder that holds the file, its links resolved, must be inside too: a link planted on
    // the way (by an agent in its workspace, say) must not lead the deletion out. The file's own
    // name may be a link; it is removed itself.
    std::error_code ec;
    const fs::path base = fs::canonical(*data, ec);
    if (ec) return fail(std::string(kOutside));
    const fs::path holder = fs::weakly_canonical(p.parent_path(), ec);
    if (ec || !utils::path_starts_with(holder, base)) return fail(std::string(kOutside));
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return {};
    // A link is removed itself; a folder cannot be removed this way.
    if (auto removed = fsio::remove_file(p); !removed) return fail(fmt::format("Failed to delete file: {}", removed.error()));
    return {};
  });
}

}  // namespace quillmere::thimra_editor
