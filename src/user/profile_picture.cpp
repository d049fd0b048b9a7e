#include "user/profile_picture.h"

#include <mutex>

#include <fmt/format.h>

#include "fsio/file_io.h"
#include "user/file_lock.h"
#include "i18n/messages.h"
#include "user/data_url.h"
#include "user/io_text.h"
#include "user/picture_dialog.h"
#include "user/user_config.h"
#include "utils/path_parts.h"
#include "utils/text.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"
#include "utils/utf8.h"

namespace quillmere::user {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKnownExtensions[] = {"png", "jpg", "jpeg", "webp"};
constexpr std::string_view kStem = "profile_picture";

std::mutex& dialog_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<PictureFileDialog>& dialog_slot() {
  static std::shared_ptr<PictureFileDialog> slot;
  return slot;
}

bool has_dotdot_component(const std::string& path) {
  std::size_t start = 0;
  for (;;) {
    const auto end = path.find_first_of("/\\", start);
    if (path.substr(start, end == std::string::npos ? std::string::npos : end - start) == "..") return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// Stores `bytes` as the picture with `extension`: the new file replaces its name atomically, then
// the other known picture files go, then the configuration records the name.
Result<std::string> store_picture(const layout::DataDir& data, const fs::path& assets, std::string_view extension,
                                  std::string_view bytes, std::string_view write_error_prefix) {
  if (auto picture = require_picture_bytes(bytes); !picture) return fail(fmt::format("{}{}", write_error_prefix, picture.error()));
  const std::string name = fmt::format("{}.{}", kStem, extension);
  FileUpdateLock lock(assets / kStem);  // one setter at a time replaces the picture
  if (auto written = fsio::atomic_replace(assets / name, bytes); !written)
    return fail(fmt::format("{}{}", write_error_prefix, written.error()));
  for (auto known : kKnownExtensions) {
    const std::string other = fmt::format("{}.{}", kStem, known);
    if (other != name) (void)fsio::remove_file(assets / other);
  }
  auto saved = update_user_config(data, [&](UserConfig& c) -> Status {
    c.profile_picture = name;
    return {};
  });
  if (!saved) return fail(saved.error());
  return name;
}

Status create_assets_dir(const fs::path& assets) {
  std::error_code ec;
  ec = fsio::create_private_dirs(assets);
  if (ec) return fail("Failed to create assets dir: " + os_error_text(ec));
  return {};
}

// The whole source file for a copy, refused when larger than a picture may be.
Result<std::string> read_picture_source(const fs::path& source) {
  std::error_code ec;
  if (fs::is_regular_file(source, ec)) {
    const auto size = fs::file_size(source, ec);
    if (!ec && size > kMaxDataUrlBytes) return fail(picture_too_large_message(size));
  }
  auto bytes = read_whole_file(source);
  if (!bytes) return fail(bytes.error());
  if (bytes->size() > kMaxDataUrlBytes) return fail(picture_too_large_message(bytes->size()));
  return bytes;
}

}  // namespace

void set_picture_file_dialog(std::shared_ptr<PictureFileDialog> dialog) {
  std::lock_guard lock(dialog_mutex());
  dialog_slot() = std::move(dialog);
}

std::shared_ptr<PictureFileDialog> picture_file_dialog() {
  std::lock_guard lock(dialog_mutex());
  return dialog_slot();
}

fs::path user_assets_dir(const layout::DataDir& data) { return data.path() / "user" / "USER" / "assets"; }

std::optional<fs::path> find_profile_picture(const fs::path& dir, std::string_view stem) {
  for (auto ext : kKnownExtensions) {
    const fs::path candidate = dir / fmt::format("{}.{}", stem, ext);
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::string source_extension(const fs::path& file) {
  const std::string name = file.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "png";
  const std::string ext = utils::ascii_lowercase(std::string_view(name).substr(dot + 1));
  return ext.empty() || !utils::is_valid_utf8(ext) ? "png" : ext;
}

Result<fs::path> confine_to_data_dir(const layout::DataDir& data, const std::string& relative_path) {
  if (relative_path.starts_with('/') || relative_path.starts_with('\\') || has_dotdot_component(relative_path))
    return fail(i18n::translate_message("errors.path.traversal_absolute"));
  const fs::path joined = data.path() / relative_path;
  std::error_code ec;
  if (!fs::exists(joined, ec)) return fail(fmt::format("File not found: {}", relative_path));
  const fs::path resolved = fs::canonical(joined, ec);
  if (ec) return fail(fmt::format("File not found: {}", relative_path));
  const fs::path root = fs::canonical(data.path(), ec);
  if (ec || !utils::path_starts_with(resolved, root)) return fail(i18n::translate_message("errors.path.outside_data"));
  return resolved;
}

namespace {

Result<std::optional<std::string>> store_chosen_picture(const std::optional<fs::path>& chosen) {
  if (!chosen) return std::optional<std::string>();
  auto data = layout::DataDir::locate(utils::kDataDirNotFound);
  if (!data) return fail(data.error());
  const fs::path assets = user_assets_dir(*data);
  if (auto made = create_assets_dir(assets); !made) return fail(made.error());
  auto bytes = read_picture_source(*chosen);
  if (!bytes) return fail("Failed to copy profile picture: " + bytes.error());
  auto name = store_picture(*data, assets, source_extension(*chosen), *bytes, "Failed to copy profile picture: ");
  if (!name) return fail(name.error());
  return std::optional<std::string>(std::move(*name));
}

}  // namespace

void pick_profile_picture(app::Reply reply, const std::optional<std::string>& start_dir) {
  auto dialog = picture_file_dialog();
  if (!dialog) return reply.reject(std::string("No file dialog is available."));
  OpenFileRequest request{"Select a profile picture", {{"Images", {"png", "jpg", "jpeg", "webp"}}}, std::nullopt};
  if (start_dir) request.start_dir = fs::path(*start_dir);
  dialog->pick_single_file(request, [reply](std::optional<fs::path> chosen) {
    // The dialog answers on the thread that owns it; the copy runs on the runtime.
    reply.continue_on_runtime([reply, chosen = std::move(chosen)] { reply.finish(store_chosen_picture(chosen)); });
  });
}

Result<std::string> save_profile_picture_data(const std::string& data_url) {
  auto data = layout::DataDir::locate(utils::kDataDirNotFound);
  if (!data) return fail(data.error());
  const fs::path assets = user_assets_dir(*data);
  if (auto made = create_assets_dir(assets); !made) return fail(made.error());
  auto decoded = decode_data_url_to_bytes(data_url);
  if (!decoded) return fail(decoded.error());
  return store_picture(*data, assets, decoded->extension, decoded->bytes, "Failed to write profile picture: ");
}

Result<std::string> copy_instance_file_as_profile_picture(const std::string& relative_path) {
  auto data = layout::DataDir::locate(utils::kDataDirNotFound);
  if (!data) return fail(data.error());
  auto source = confine_to_data_dir(*data, relative_path);
  if (!source) return fail(source.error());
  const fs::path assets = user_assets_dir(*data);
  if (auto made = create_assets_dir(assets); !made) return fail(made.error());
  auto bytes = read_picture_source(*source);
  if (!bytes) return fail("Failed to copy: " + bytes.error());
  // The extension is the one of the name the interface gave, not of a link's target.
  return store_picture(*data, assets, source_extension(fs::path(relative_path)), *bytes, "Failed to copy: ");
}

Result<std::optional<std::string>> get_profile_picture_data_url() {
  auto data = layout::DataDir::locate(utils::kDataDirNotFound);
  if (!data) return fail(data.error());
  auto found = find_profile_picture(user_assets_dir(*data), kStem);
  if (!found) return std::optional<std::string>();
  auto url = image_file_to_data_url(*found);
  if (!url) return fail(url.error());
  return std::optional<std::string>(std::move(*url));
}

Result<std::string> read_instance_file_data_url(const std::string& relative_path) {
  if (relative_path.find("..") != std::string::npos) return fail(i18n::translate_message("errors.path.traversal"));
  auto data = layout::DataDir::locate(utils::kDataDirNotFound);
  if (!data) return fail(data.error());
  auto path = confine_to_data_dir(*data, relative_path);
  if (!path) return fail(path.error());
  return image_file_to_data_url(*path);
}

}  // namespace quillmere::user
