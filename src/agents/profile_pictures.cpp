/*
 * Finds, installs, archives and removes an agent's profile picture, and hands pictures to the UI
 * as data URLs. A new picture may come from a file dialog, a data URL or a file inside the data
 * directory; all three routes end in one install step that checks the bytes and leaves a single
 * ProfilePicture file in the agent's folder. Lookup walks a fixed list of current and older
 * locations, so the order of that list decides which picture is shown. Replaced pictures and
 * unused pool images can be kept in an archive folder under time-stamped names. The only shared
 * state is the root of the built-in avatar, guarded by a mutex.
 */
#include "agents/profile_pictures.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <system_error>

#include "agents/agent_folders.h"
#include "layout/data_folders.h"
#include "fsio/file_io.h"
#include "fsio/tree_ops.h"
#include "i18n/messages.h"
#include "user/data_url.h"
#include "user/picture_dialog.h"
#include "utils/data_dir.h"
#include "utils/path_parts.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::agents {
namespace fs = std::filesystem;

namespace {

// Lookup tries these in order, so a png hides a webp of the same name in the same place.
constexpr std::array<std::string_view, 4> kExts = {"png", "jpg", "jpeg", "webp"};

// Guards avatar_root_override, which is set by one function and read by another.
std::mutex avatar_mutex;
std::optional<fs::path> avatar_root_override;

// The folder name as used in older picture file names, such as "ada_profile_picture.png"; a name
// that is not valid UTF-8 gives "agent".
std::string agentname_last(const fs::path& agent_dir) {
  const std::string last = agent_dir.filename().native();
  return utils::is_valid_utf8(last) ? last : std::string("agent");
}

// The extension of a source file in lower case, "png" when it has none.
std::string source_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  if (ext.empty()) return "png";
  // The dot is dropped, so "Photo.JPEG" gives "jpeg".
  return utils::ascii_lowercase(ext.substr(1));
}

// Milliseconds since the clock's epoch, used as a prefix for archive names. A clock set before the
// epoch gives "0", so no minus sign gets into a file name.
std::string now_ms_text() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return std::to_string(ms < 0 ? 0 : ms);
}

// Keeps the resolved target beside the folder path, because the pool functions need the data
// directory and the checked agent name as well.
struct AgentFolder {
  AgentTarget target;
  fs::path dir;
};

// The agent folder of a checked reference; `must_exist` adds the folder test.
Result<AgentFolder> agent_folder(std::string_view agentname, bool must_exist) {
  auto target = require_agent_target(agentname, kDataDirMissingShort);
  if (!target) return fail(target.error());
  fs::path dir = agent_dir_path(target->data, target->agentname);
  std::error_code ec;
  // Callers that write or list pass true and get a translated error for a missing folder. Reading
  // and removing pass false, where a missing folder simply means there is no picture.
  if (must_exist && !fs::is_directory(dir, ec)) {
    return fail(i18n::translate_message("errors.workspace.agent_dir_not_found", {{"agent", target->agentname}}));
  }
  return AgentFolder{std::move(*target), std::move(dir)};
}

// Installs `bytes` as ProfilePicture.{ext}: written beside the target first, then the known
// pictures are removed and the new file is renamed into place.
Result<std::string> install_picture(const fs::path& dir, const std::string& ext, std::string_view bytes) {
  // Refused bytes return here, before any file in the folder is touched.
  if (auto picture = user::require_picture_bytes(bytes); !picture) return fail(picture.error());
  const std::string name = "ProfilePicture." + ext;
  // Lies in the same folder as its final name, so the last step is a plain rename. The prefix also
  // keeps it out of the lookup and out of the removal below.
  const fs::path incoming = dir / (".incoming." + name);
  if (auto st = fsio::atomic_replace(incoming, bytes); !st) {
    (void)fsio::remove_file(incoming);
    return fail(st.error());
  }
  // Pictures with other extensions have to go: with an old ProfilePicture.png left behind, a new
  // ProfilePicture.webp would never be found, because png is tried first.
  remove_known_pfp_files(dir);
  if (auto st = fsio::rename_replace(incoming, dir / name); !st) {
    (void)fsio::remove_file(incoming);
    return fail(st.error());
  }
  return name;
}

// Accepts only a bare file name. A separator or ".." could lead out of the pool folder; the
// backslash is refused on every platform.
bool names_no_pool_file(std::string_view name) {
  return name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
         name.find('\\') != std::string_view::npos;
}

}  // namespace

void set_builtin_avatar_root(std::optional<fs::path> root) {
  std::lock_guard lock(avatar_mutex);
  avatar_root_override = std::move(root);
}

// Location outranks extension: ProfilePicture.webp at the root is returned before
// profile_picture.png, because all four extensions are tried for one row before the next row
// starts.
std::optional<fs::path> find_agent_profile_picture(const fs::path& dir) {
  const std::string last = agentname_last(dir);
  const std::array<fs::path, 6> rows = {
      dir / "ProfilePicture",
      dir / "profile_picture",
      dir / "Pictures/ProfilePictures" / (last + "_profile_picture"),
      dir / "Pictures/ProfilePictures/profile_picture",
      dir / "assets/images/profilepictures" / (last + "_profile_picture"),
      dir / "assets/profile_picture",
  };
  std::error_code ec;
  for (const fs::path& row : rows) {
    for (std::string_view ext : kExts) {
      fs::path p = row;
      // Appended as text, because replace_extension would cut a name that contains a dot: for the
      // agent "ada.v2" it would drop "v2_profile_picture" along with the dot.
      p += "." + std::string(ext);
      if (fs::exists(p, ec)) return p;
    }
  }
  return std::nullopt;
}

// Deletes pictures under both the current and older names. Results are ignored, because most of
// these files usually do not exist.
void remove_known_pfp_files(const fs::path& dir) {
  const std::string last = agentname_last(dir);
  for (std::string_view ext : kExts) {
    (void)fsio::remove_file(dir / ("ProfilePicture." + std::string(ext)));
    (void)fsio::remove_file(dir / ("profile_picture." + std::string(ext)));
  }
  for (std::string_view ext : kExts) {
    (void)fsio::remove_file(dir / "Pictures/ProfilePictures" / ("profile_picture." + std::string(ext)));
    (void)fsio::remove_file(dir / "Pictures/ProfilePictures" / (last + "_profile_picture." + std::string(ext)));
  }
  for (std::string_view ext : kExts) (void)fsio::remove_file(dir / "assets" / ("profile_picture." + std::string(ext)));
}

fs::path agent_archived_pfps_dir(const fs::path& dir) { return dir / ".meta" / "archived_pfps"; }

// The asset type must be on the list before it becomes part of a path. The agent name is joined as
// given, so pass one that has already been checked; the callers here take it from agent_folder.
Result<fs::path> agent_wizard_pool_dir(const layout::DataDir& data, std::string_view agent, std::string_view asset_type) {
  constexpr std::array<std::string_view, 8> kTypes = {"hero-face", "face",    "body",            "garment",
                                                      "place",     "profile", "garment-sources", "place-sources"};
  if (std::find(kTypes.begin(), kTypes.end(), asset_type) == kTypes.end()) {
    return fail("Invalid asset type '" + std::string(asset_type) +
                "': expected hero-face, face, body, garment, place, profile, garment-sources, or place-sources");
  }
  std::string folder;
  // Set at the start and after each dash, it makes the next letter a capital and the dash itself
  // is dropped: "hero-face" becomes "HeroFace" and "body" becomes "Body".
  bool up = true;
  for (char c : asset_type) {
    if (c == '-') {
      up = true;
      continue;
    }
    folder.push_back(up && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    up = false;
  }
  return data / "agents" / std::string(agent) / ".meta" / "wizard_pool" / folder;
}

// Has three outcomes: a data URL, nothing when the agent has no picture, or an error when the
// reference is refused or the picture cannot be turned into a URL. It has no run_guarded of its
// own; the two public callers in this code add it.
Result<std::optional<std::string>> get_agent_profile_picture_data_url_sync(std::string_view agentname) {
  auto folder = agent_folder(agentname, false);
  if (!folder) return fail(folder.error());
  const fs::path& dir = folder->dir;
  const auto pic = find_agent_profile_picture(dir);
  if (!pic) return std::optional<std::string>{};
  auto url = user::image_file_to_data_url(*pic);
  if (!url) return fail(url.error());
  return std::optional<std::string>(std::move(*url));
}

namespace {

Result<std::optional<std::string>> store_picked_agent_picture(std::string_view agentname,
                                                              const std::optional<fs::path>& picked) {
  return run_guarded([&]() -> Result<std::optional<std::string>> {
    // A cancelled dialog is an ordinary empty result, not an error, and the agent is not looked up
    // at all.
    if (!picked) return std::optional<std::string>{};
    // Resolved only now, after the user has chosen, since the folder may have disappeared while
    // the dialog was open.
    auto folder = agent_folder(agentname, true);
    if (!folder) return fail(folder.error());
    const fs::path& dir = folder->dir;
    auto bytes = fsio::read_file(*picked);
    if (!bytes) return fail("Failed to copy profile picture: " + bytes.error());
    auto name = install_picture(dir, source_extension(*picked), *bytes);
    if (!name) return fail("Failed to copy profile picture: " + name.error());
    return std::optional<std::string>(std::move(*name));
  });
}

}  // namespace

// Answers exactly one way: a rejection before the dialog opens, or a finish after the user has
// chosen or cancelled. The reply and the agent name are captured by value, because the callbacks
// can run after this function has returned.
void pick_agent_profile_picture(app::Reply reply, std::string agentname) {
  // The reference is checked before the dialog opens, so a bad name never waits on the user.
  auto dialog = run_guarded([&]() -> Result<std::shared_ptr<user::PictureFileDialog>> {
    if (auto ref = validate_agent_reference(agentname); !ref) return fail(ref.error());
    auto installed = user::picture_file_dialog();
    if (!installed) return fail("No file dialog is available.");
    return installed;
  });
  if (!dialog) return reply.reject(dialog.error());
  (*dialog)->pick_single_file(
      {"Select a profile picture", {{"Images", {"png", "jpg", "jpeg", "webp"}}}, std::nullopt},
      [reply, agentname = std::move(agentname)](std::optional<fs::path> picked) {
        // The dialog answers on the thread that owns it; the copy runs on the runtime.
        reply.continue_on_runtime([reply, agentname, picked = std::move(picked)] {
          reply.finish(store_picked_agent_picture(agentname, picked));
        });
      });
}

Result<std::string> save_agent_profile_picture_data(std::string_view agentname, std::string_view data_url) {
  return run_guarded([&]() -> Result<std::string> {
    auto folder = agent_folder(agentname, true);
    if (!folder) return fail(folder.error());
    const fs::path& dir = folder->dir;
    auto decoded = user::decode_data_url_to_bytes(data_url);
    if (!decoded) return fail(decoded.error());
    // The extension comes from the decoded data URL, as there is no source file name to take it
    // from.
    auto name = install_picture(dir, decoded->extension, decoded->bytes);
    if (!name) return fail("Failed to write agent profile picture: " + name.error());
    return name;
  });
}

Result<std::string> copy_instance_file_as_agent_profile_picture(std::string_view agentname,
                                                                std::string_view relative_path) {
  return run_guarded([&]() -> Result<std::string> {
    auto data = layout::DataDir::locate(kDataDirMissingShort);
    if (!data) return fail(data.error());
    const fs::path rel{std::string(relative_path)};
    // Each path component is compared as a whole, so "a/../b.png" is refused while a file called
    // "..b.png" is accepted.
    if (rel.empty() || rel.is_absolute() ||
        std::any_of(rel.begin(), rel.end(), [](const fs::path& c) { return c == ".."; })) {
      return fail("Invalid path: absolute paths and '..' are not allowed.");
    }
    const fs::path source = *data / rel;
    std::error_code ec;
    if (!fs::exists(source, ec)) return fail("File not found: " + std::string(relative_path));
    // The check on the text cannot see links: "pics/face.png" looks fine even if pics points
    // outside the data directory. Both sides are resolved before the comparison, so a data
    // directory that is itself reached through a link still matches.
    const fs::path real = fs::canonical(source, ec);
    const fs::path real_data = fs::canonical(*data, ec);
    if (ec || !utils::path_starts_with(real, real_data)) return fail("Path escapes data directory.");
    // Tested on the resolved path, so a folder is reported as not found.
    if (!fs::is_regular_file(real, ec)) return fail("File not found: " + std::string(relative_path));
    auto folder = agent_folder(agentname, true);
    if (!folder) return fail(folder.error());
    const fs::path& dir = folder->dir;
    auto bytes = fsio::read_file(real);
    if (!bytes) return fail("Failed to copy: " + bytes.error());
    // The extension is taken from the requested name, not from the resolved file, so a link
    // "face.png" to a file without an extension still installs a png.
    auto name = install_picture(dir, source_extension(source), *bytes);
    if (!name) return fail("Failed to copy: " + name.error());
    return name;
  });
}

// Replaces the picture and archives the old one. If the new one came from the wizard's profile
// pool, its file there is removed too. Returns the data URL of the installed file.
Result<std::string> assign_agent_profile_picture(std::string_view agentname, std::string_view data_url,
                                                 std::optional<std::string> pool_filename) {
  return run_guarded([&]() -> Result<std::string> {
    auto folder = agent_folder(agentname, true);
    if (!folder) return fail(folder.error());
    const fs::path& dir = folder->dir;
    const std::string last = agentname_last(dir);
    // The new picture is checked before the current one is archived, so a refusal changes nothing.
    auto decoded = user::decode_data_url_to_bytes(data_url);
    if (!decoded) return fail(decoded.error());
    if (auto picture = user::require_picture_bytes(decoded->bytes); !picture)
      return fail("Failed to write agent profile picture: " + picture.error());
    std::error_code ec;
    if (const auto old = find_agent_profile_picture(dir)) {
      const fs::path archive = agent_archived_pfps_dir(dir);
      ec = fsio::create_private_dirs(archive);
      std::string ext = old->extension().string();
      ext = ext.empty() ? "png" : ext.substr(1);
      // At clock value 1000 the agent "ada" gets "1000_ada_pfp.png". The time keeps successive
      // archived pictures apart.
      const fs::path copy = archive / (now_ms_text() + "_" + last + "_pfp." + ext);
      // The old picture is deleted only once its archive copy exists.
      if (fsio::copy_file(*old, copy)) (void)fsio::remove_file(*old);
    }
    auto name = install_picture(dir, decoded->extension, decoded->bytes);
    if (!name) return fail("Failed to write agent profile picture: " + name.error());
    // Runs after the install, so a failed install leaves the pool image available. A name that is
    // not a plain file in the pool is ignored without an error, since the picture is already in
    // place.
    if (pool_filename) {
      auto pool = agent_wizard_pool_dir(folder->target.data, folder->target.agentname, "profile");
      if (!pool) return fail(pool.error());
      if (!names_no_pool_file(*pool_filename) && fs::is_regular_file(*pool / *pool_filename, ec)) {
        (void)fsio::remove_file(*pool / *pool_filename);
      }
    }
    // Read back from the folder, so the caller shows what was stored and not what it sent.
    auto url = user::image_file_to_data_url(dir / *name);
    if (!url) return fail(url.error());
    return url;
  });
}

// Succeeds when there is no picture or no agent folder, so it can be repeated without an error.
Status remove_agent_profile_picture(std::string_view agentname) {
  return run_guarded([&]() -> Status {
    auto folder = agent_folder(agentname, false);
    if (!folder) return fail(folder.error());
    const fs::path& dir = folder->dir;
    remove_known_pfp_files(dir);
    return {};
  });
}

Result<std::optional<std::string>> get_agent_profile_picture_data_url(std::string_view agentname) {
  return run_guarded([&] { return get_agent_profile_picture_data_url_sync(agentname); });
}

Result<std::optional<std::string>> get_ivra_profile_picture_data_url() {
  return run_guarded([]() -> Result<std::optional<std::string>> {
    auto own = get_agent_profile_picture_data_url_sync("ivra");
    // Returns early on an error as well as on a picture; only a successful lookup that found
    // nothing goes on to the built-in avatar.
    if (!own || *own) return own;
    std::optional<fs::path> root;
    {
      std::lock_guard lock(avatar_mutex);
      // Copied under the lock so that the file access below runs without holding the mutex.
      root = avatar_root_override;
    }
    if (!root) return std::optional<std::string>{};
    const fs::path avatar = *root / "public" / "ivra-avatar-1.png";
    std::error_code ec;
    if (!fs::exists(avatar, ec)) return std::optional<std::string>{};
    auto url = user::image_file_to_data_url(avatar);
    if (!url) return fail(url.error());
    return std::optional<std::string>(std::move(*url));
  });
}

// Lists the face gallery with one data URL per image and marks the one in use. An agent without a
// gallery gets an empty list.
Result<std::vector<AgentFaceImage>> list_agent_face_images(std::string_view agentname) {
  return run_guarded([&]() -> Result<std::vector<AgentFaceImage>> {
    auto folder = agent_folder(agentname, true);
    if (!folder) return fail(folder.error());
    const fs::path& dir = folder->dir;
    const fs::path gallery = dir / "References/Images/Face";
    std::error_code ec;
    std::vector<AgentFaceImage> out;
    if (!fs::exists(gallery, ec)) return out;
    // The picture in use is a copy under another name, so it is recognised by comparing whole file
    // contents. Identical gallery files are all marked, and with no readable picture none is.
    std::optional<std::string> current;
    if (const auto pic = find_agent_profile_picture(dir)) {
      if (auto b = fsio::read_file(*pic)) current = std::move(*b);
    }
    fs::directory_iterator it(gallery, ec);
    if (ec) return fail("Failed to read face gallery: " + ec.message());
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      // A separate error code, so that a failed file test does not overwrite the one that belongs
      // to the iteration.
      std::error_code tec;
      if (!it->is_regular_file(tec)) continue;
      const std::string ext = utils::ascii_lowercase(it->path().extension().string());
      if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".webp") continue;
      auto bytes = fsio::read_file(it->path());
      // A file that cannot be read is left out and the rest of the gallery is still listed.
      if (!bytes) continue;
      auto url = user::image_file_to_data_url(it->path());
      if (!url) return fail(url.error());
      const std::string name = it->path().filename().native();
      // A file name that is not valid UTF-8 is given as an empty name, and the image stays in the
      // list.
      out.push_back({utils::is_valid_utf8(name) ? name : std::string(), std::move(*url), current && *bytes == *current});
    }
    // Directory order is unspecified, so sorting gives a stable list. The comparison is by bytes,
    // which puts "B.png" before "a.png".
    std::sort(out.begin(), out.end(), [](const AgentFaceImage& a, const AgentFaceImage& b) { return a.name < b.name; });
    return out;
  });
}

// Moves an image from the wizard's profile pool to the archive by copying and then deleting. A
// failed copy leaves the pool image in place; a failed delete is reported although the archive
// copy already exists.
Status archive_misc_image(std::string_view agentname, std::string_view pool_filename) {
  return run_guarded([&]() -> Status {
    auto folder = agent_folder(agentname, true);
    if (!folder) return fail(folder.error());
    const fs::path& dir = folder->dir;
    auto pool = agent_wizard_pool_dir(folder->target.data, folder->target.agentname, "profile");
    if (!pool) return fail(pool.error());
    std::error_code ec;
    const fs::path source = *pool / std::string(pool_filename);
    // Unlike in assign_agent_profile_picture, a bad or missing name is an error here, because the
    // pool image is the whole purpose of the call.
    if (names_no_pool_file(pool_filename) || !fs::is_regular_file(source, ec)) {
      return fail("Pool image not found: " + std::string(pool_filename));
    }
    const fs::path archive = agent_archived_pfps_dir(dir);
    ec = fsio::create_private_dirs(archive);
    if (ec) return fail("Failed to create archived PFPs dir: " + ec.message());
    if (Status st = fsio::copy_file(source, archive / (now_ms_text() + "_" + std::string(pool_filename))); !st) {
      return fail("Failed to copy to archived PFPs: " + st.error());
    }
    if (Status st = fsio::remove_tree(source); !st) return fail("Failed to delete pool twin: " + st.error());
    return {};
  });
}

}  // namespace quillmere::agents
