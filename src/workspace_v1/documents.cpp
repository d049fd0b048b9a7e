/*
 * Reads and writes the Markdown, picture and display settings kept inside a workspace folder, and
 * hands them on as JSON, text or a status. There are two ways in. The identity-file calls get a
 * folder path, which registered_folder must accept before anything below it is touched; the calls
 * that start with v1_ get a workspace id and find the folder through the data directory. Saves
 * make the directory they need, then replace the document as a whole. No state is kept here
 * between calls, so each one finds its folder afresh.
 */
#include "workspace_v1/documents.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "fsio/file_io.h"
#include "user/data_url.h"
#include "user/io_text.h"
#include "utils/data_dir.h"
#include "utils/text.h"
#include "utils/utf8.h"
#include "workspace_v1/json_files.h"
#include "workspace_v1/registry.h"

namespace quillmere::workspace_v1 {

namespace {

// The order decides which picture wins when several exist. The picture save walks the same list to
// remove the others, so a new extension must be added here to be found and replaced.
constexpr const char* kPictureExtensions[] = {"png", "jpg", "jpeg", "webp"};

// The folder, when it is a registered workspace folder.
Result<fs::path> registered_folder(std::string_view workspace_folder) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  const fs::path folder{std::string(workspace_folder)};
  // While the vault is locked the sealed registry cannot be read: say so rather than calling
  // the folder unregistered.
  auto entries = load_recent(*data);
  if (!entries && vault_exists_and_locked()) return fail(tr("errors.auth.vault_locked"));
  // An empty path, an unreadable registry and a path without a match all end in the same message.
  // The order of the tests matters: entries is dereferenced only once it is known to hold a value.
  if (workspace_folder.empty() || !entries || !registry_path_collision(*entries, folder))
    return fail(fmt::format("Not a registered workspace folder: {}", workspace_folder));
  return folder;
}

// The name is later joined to a folder, so it must stay a single component. Two dots are refused
// anywhere, which also rejects "a..b.md", and a NUL is refused because system calls would end the
// path there.
bool plain_name(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// True when `inner` resolves (links followed) to a place inside `outer`'s resolved path.
bool resolves_inside(const fs::path& inner, const fs::path& outer) {
  // weakly_canonical accepts a path whose last parts do not exist yet, so this also works before a
  // folder is created. Both sides are resolved, so a workspace that is itself reached through a
  // link still matches. A path that cannot be resolved counts as outside.
  std::error_code ec;
  fs::path a = fs::weakly_canonical(inner, ec);
  if (ec) return false;
  fs::path b = fs::weakly_canonical(outer, ec);
  if (ec) return false;
  return path_starts_with(a, b);
}

// Returns the first match in list order: with both a png and a webp present, the png is used.
std::optional<fs::path> find_picture(const fs::path& folder) {
  std::error_code ec;
  for (const char* ext : kPictureExtensions) {
    fs::path p = quillmere_marker_dir(folder) / fmt::format("profile_picture.{}", ext);
    if (fs::exists(p, ec)) return p;
  }
  return std::nullopt;
}

// Having no picture is a success with an empty optional; an error means that a picture was found
// but could not be turned into a data URL.
Result<std::optional<std::string>> picture_data_url(const fs::path& folder) {
  auto pic = find_picture(folder);
  if (!pic) return std::optional<std::string>{};
  auto url = user::image_file_to_data_url(*pic);
  if (!url) return fail(url.error());
  return std::optional<std::string>(std::move(*url));
}

}  // namespace

// A workspace without an IDENTITY folder gives an empty array, not an error, so callers need not
// create the folder first.
Result<nlohmann::json> list_workspace_identity_files(std::string_view workspace_folder) {
  auto folder = registered_folder(workspace_folder);
  if (!folder) return fail(folder.error());
  const fs::path dir = identity_dir_path(*folder);
  nlohmann::json out = nlohmann::json::array();
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  if (!resolves_inside(dir, *folder)) return fail("read IDENTITY dir: the IDENTITY folder leads outside the workspace");
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(fmt::format("read IDENTITY dir: {}", os_error_text(ec)));
  std::vector<std::string> names;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(fmt::format("read entry: {}", os_error_text(ec)));
    std::error_code tec;
    // symlink_status looks at the entry itself, so links are left out of the list even when they
    // point to a regular file, as are subfolders.
    auto st = it->symlink_status(tec);
    if (tec || !fs::is_regular_file(st)) continue;
    names.push_back(utils::utf8_lossy(it->path().filename().native()));
  }
  // Directory order is unspecified, so the names are sorted by byte value to give a steady result:
  // "B.md" comes before "a.md".
  std::sort(names.begin(), names.end());
  for (const auto& n : names) out.push_back({{"name", n}, {"is_md", n.ends_with(".md")}});
  return out;
}

Result<std::string> read_workspace_identity_file(std::string_view workspace_folder, std::string_view file_name) {
  if (!plain_name(file_name)) return fail("Invalid file name.");
  auto folder = registered_folder(workspace_folder);
  if (!folder) return fail(folder.error());
  const fs::path dir = identity_dir_path(*folder);
  const fs::path path = dir / std::string(file_name);
  std::error_code ec;
  // Both containment tests are needed. If the IDENTITY folder were itself a link out of the
  // workspace, the file would still resolve inside it, and only the second test would refuse it.
  // Every refusal here reads as "not found".
  if (!fs::is_regular_file(path, ec) || !resolves_inside(path, dir) || !resolves_inside(dir, *folder))
    return fail(fmt::format("File not found: {}", file_name));
  auto bytes = user::read_whole_file(path);
  if (!bytes) return fail(fmt::format("read {}: {}", file_name, bytes.error()));
  // Invalid text is refused instead of being repaired, so an editor cannot load altered content
  // and save it back over the file.
  if (!utils::is_valid_utf8(*bytes)) return fail(fmt::format("read {}: stream did not contain valid UTF-8", file_name));
  return std::move(*bytes);
}

Status write_workspace_identity_file(std::string_view workspace_folder, std::string_view file_name,
                                     std::string_view content) {
  // The match is case-sensitive, so "NOTES.MD" is rejected. Both name tests run before the
  // registry is read.
  if (!file_name.ends_with(".md")) return fail(fmt::format("Only .md files are editable. Rejected: {}", file_name));
  if (!plain_name(file_name)) return fail("Invalid file name.");
  auto folder = registered_folder(workspace_folder);
  if (!folder) return fail(folder.error());
  const fs::path dir = identity_dir_path(*folder);
  std::error_code ec;
  // Nothing is created through a marker or identity folder that leads out of the workspace.
  for (const fs::path& step : {quillmere_marker_dir(*folder), dir})
    if (fs::exists(fs::symlink_status(step, ec)) && !resolves_inside(step, *folder))
      return fail("create IDENTITY dir: the IDENTITY folder leads outside the workspace");
  // Workspace folders are the user's own files, outside the data directory: plain mode.
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("create IDENTITY dir: {}", os_error_text(ec)));
  if (auto st = write_document_atomically(dir / std::string(file_name), content); !st)
    return fail(fmt::format("write {}: {}", file_name, st.error()));
  return {};
}

// Combines the marker's fields with the profile text and picture. Missing text still gives a
// result, but a picture that exists and cannot be converted fails the whole call.
Result<nlohmann::json> v1_read_workspace_entity_profile(std::string_view workspace_id) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  auto found = read_marker_by_id(*data, workspace_id);
  if (!found) return fail(found.error());
  const auto& [folder, marker] = *found;
  std::string md;
  // A file that is missing, unreadable or not valid UTF-8 leaves md empty, so md_text is a string
  // in every result.
  if (auto bytes = fsio::read_file(identity_dir_path(folder) / "ENTITY_PROFILE.md");
      bytes && utils::is_valid_utf8(*bytes))
    md = std::move(*bytes);
  auto picture = picture_data_url(folder);
  if (!picture) return fail(picture.error());
  nlohmann::json out;
  out["md_text"] = md;
  // Absent optionals are written as null, so the keys are present in every successful result.
  out["name"] = marker.name ? nlohmann::json(*marker.name) : nlohmann::json();
  out["parent_workspace_id"] = marker.parent_workspace_id ? nlohmann::json(*marker.parent_workspace_id) : nlohmann::json();
  out["profile_picture"] = *picture ? nlohmann::json(**picture) : nlohmann::json();
  out["type"] = marker.type;
  out["workspace_id"] = marker.workspace_id;
  return out;
}

// Writes the text first and the marker second. If persist_marker fails, the error is returned
// although the new text is already on disk.
Status v1_save_workspace_entity_profile(std::string_view workspace_id, std::string_view md_text,
                                        const std::optional<std::string>& name) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  auto found = read_marker_by_id(*data, workspace_id);
  if (!found) return fail(found.error());
  // Bound by reference, so the name set below changes the marker held in found, which is then
  // persisted.
  auto& [folder, marker] = *found;
  std::error_code ec;
  // Workspace folders are the user's own files, outside the data directory: plain mode.
  fs::create_directories(identity_dir_path(folder), ec);
  if (ec) return fail(fmt::format("create IDENTITY dir: {}", os_error_text(ec)));
  if (auto st = write_document_atomically(identity_dir_path(folder) / "ENTITY_PROFILE.md", md_text); !st)
    return fail(fmt::format("write ENTITY_PROFILE.md: {}", st.error()));
  if (name) {
    // A name of only whitespace counts as not given and keeps the stored one; "  Studio " is
    // stored as "Studio". There is no way to clear a name through this call.
    std::string_view trimmed = utils::trim_whitespace(*name);
    if (!trimmed.empty()) marker.name = std::string(trimmed);
  }
  return persist_marker(*data, folder, marker);
}

// The data URL is decoded and its bytes are checked before a directory is made or a file written,
// so refused input leaves the workspace as it was.
Status v1_save_workspace_profile_picture(std::string_view workspace_id, std::string_view data_url) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  auto folder = workspace_folder_by_id(*data, workspace_id);
  if (!folder) return fail(folder.error());
  auto decoded = user::decode_data_url_to_bytes(data_url);
  if (!decoded) return fail(decoded.error());
  if (auto picture = user::require_picture_bytes(decoded->bytes); !picture) return fail(picture.error());
  const fs::path marker_dir = quillmere_marker_dir(*folder);
  std::error_code ec;
  // Workspace folders are the user's own files, outside the data directory: plain mode.
  fs::create_directories(marker_dir, ec);
  if (ec) return fail(fmt::format("create .quillmere dir: {}", os_error_text(ec)));
  // The file name follows the extension found while decoding, so a save in another format gets a
  // new name beside the old picture.
  const std::string kept = fmt::format("profile_picture.{}", decoded->extension);
  // The new picture replaces its own name atomically first; only then are the others removed, so
  // a failed save leaves the previous picture in place.
  if (auto st = write_document_atomically(marker_dir / kept, decoded->bytes); !st)
    return fail(fmt::format("Failed to write workspace profile picture: {}", st.error()));
  // Saving a jpg removes the png, jpeg and webp names. Without this, an older png would still be
  // found first and hide the new jpg.
  for (const char* ext : kPictureExtensions) {
    const std::string name = fmt::format("profile_picture.{}", ext);
    if (name != kept) (void)fsio::remove_file(marker_dir / name);
  }
  return {};
}

Result<std::optional<std::string>> v1_get_workspace_profile_picture_data_url(std::string_view workspace_id) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  auto folder = workspace_folder_by_id(*data, workspace_id);
  if (!folder) return fail(folder.error());
  return picture_data_url(*folder);
}

Result<V1DisplayPreferences> v1_read_workspace_display_preferences(std::string_view workspace_id) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  auto found = read_marker_by_id(*data, workspace_id);
  if (!found) return fail(found.error());
  auto prefs = read_json<V1DisplayPreferences>(display_preferences_path(found->first));
  // Preferences that cannot be read, as before the first save, count as both switches off. Only a
  // failed lookup of the data directory or workspace is reported as an error.
  if (!prefs) return V1DisplayPreferences{false, false};
  return *prefs;
}

// The marker is read only to find the folder. Both switches are written together, so a caller that
// changes one must pass the current value of the other.
Status v1_save_workspace_display_preferences(std::string_view workspace_id, bool show_user_surname,
                                             bool show_agent_surname) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  auto found = read_marker_by_id(*data, workspace_id);
  if (!found) return fail(found.error());
  return write_json(display_preferences_path(found->first), V1DisplayPreferences{show_user_surname, show_agent_surname});
}

nlohmann::json to_ui_json(const V1DisplayPreferences& p) {
  return {{"show_user_surname", p.show_user_surname}, {"show_agent_surname", p.show_agent_surname}};
}

}  // namespace quillmere::workspace_v1
