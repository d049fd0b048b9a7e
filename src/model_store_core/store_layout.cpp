/*
 * Maps a model id and lane to a folder and reads, checks and rewrites the JSON manifest that marks
 * the folder as installed. Writers fill a StoreManifest and pass it to write_manifest_json, which
 * refuses links and replaces the file whole; readers go through read_manifest, which turns every
 * failure into an empty optional. Edits such as set_params_in and update_manifest_icon are read,
 * change, write sequences without a lock, so the fields they don't touch are those of the last
 * read. Install code puts the model's files in place first and writes the manifest afterwards.
 */
#include "model_store_core/store_layout.h"

#include <sys/stat.h>

#include <chrono>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "fsio/file_io.h"
#include "fsio/tree_ops.h"
#include "layout/data_folders.h"
#include "model_store_core/registry/suggested.h"

namespace quillmere::model_store {

namespace fs = std::filesystem;

namespace {

std::uint64_t now_unix_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives 0 here; a plain cast would wrap the negative count to a huge
  // unsigned number.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// The folder a model folder's path hangs from: <data> of <data>/models/<lane>/<id>. Everything
// below it (models, the lane, the id, the file) must be a real folder or file.
fs::path anchor_of(const fs::path& dir) { return dir.parent_path().parent_path().parent_path(); }

// The walk starts three levels above `dir`: for <data>/models/system/silero-vad the anchor is
// <data>. The data directory itself may therefore be a link, while models, the lane, the id and
// the target may not.
std::optional<fs::path> link_on_way(const fs::path& dir, const fs::path& target) {
  return fsio::first_link_below(anchor_of(dir), target);
}

// nlohmann keeps the last of two equal keys; a manifest must not have two.
bool has_duplicate_keys(std::string_view text) {
  // One set of seen keys per object that is still open, innermost last. Equal keys in different
  // objects are fine: {"id":1,"params":{"id":2}} passes, {"id":1,"id":2} is a duplicate.
  std::vector<std::set<std::string>> open;
  bool duplicate = false;
  nlohmann::json::parser_callback_t watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) open.emplace_back();
    if (event == E::object_end && !open.empty()) open.pop_back();
    // insert().second is false when the innermost open object already had this key.
    if (event == E::key && !open.empty() && !open.back().insert(parsed.get<std::string>()).second) duplicate = true;
    return true;
  };
  try {
    auto parsed = nlohmann::json::parse(text, watch);
    (void)parsed;
  } catch (const std::exception&) {
    return false;  // the real parse reports it
  }
  return duplicate;
}

// The key must exist, since at() throws otherwise; parse_manifest tests contains() before each
// call. A number with a fraction part, such as 1.0, is stored as a float and refused.
Result<std::uint64_t> unsigned_member(const nlohmann::json& j, const char* key, std::uint64_t max) {
  const auto& v = j.at(key);
  // nlohmann stores a parsed non-negative integer as unsigned; the second test also admits a
  // signed value that is not below zero, so that get<std::uint64_t>() cannot wrap.
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
    return fail(fmt::format("`{}` is not an unsigned integer", key));
  auto n = v.get<std::uint64_t>();
  if (n > max) return fail(fmt::format("`{}` is out of range", key));
  return n;
}

}  // namespace

// The ".." test looks at the whole text, so "a..b" is refused along with "..". The backslash is
// refused on every platform, even where it is an ordinary file name character.
bool is_valid_model_id(std::string_view id) {
  return !id.empty() && id.find('/') == std::string_view::npos && id.find('\\') == std::string_view::npos &&
         id.find("..") == std::string_view::npos && id.front() != '.';
}

// Joins `id` as given. A caller holding an id from outside runs is_valid_model_id first, as
// set_params_in does.
fs::path store_dir_in(const layout::DataDir& data_dir, Lane lane, std::string_view id) {
  return data_dir / "models" / std::string(as_str(lane)) / std::string(id);
}

std::optional<fs::path> store_dir(Lane lane, std::string_view id) {
  auto data = layout::DataDir::find();
  if (!data) return std::nullopt;
  return store_dir_in(*data, lane, id);
}

std::string manifest_text(const StoreManifest& m) {
  // ordered_json keeps the order of insertion; the plain json type would sort the keys by name.
  nlohmann::ordered_json j;
  j["id"] = m.id;
  j["version"] = m.version;
  j["provisioned_at"] = m.provisioned_at;
  j["model_type"] = m.model_type;
  j["total_bytes"] = m.total_bytes;
  // Anything but an object is written as {}, because parse_manifest refuses a manifest whose
  // params are of another type.
  j["params"] = m.params.is_object() ? m.params : nlohmann::json::object();
  if (m.icon) j["icon"] = *m.icon;
  return j.dump(2);
}

Result<StoreManifest> parse_manifest(std::string_view text) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!j.is_object()) return fail("not a JSON object");
  // This comes after the parse succeeded because has_duplicate_keys answers false for text that is
  // not JSON.
  if (has_duplicate_keys(text)) return fail("a key is given twice");
  for (const char* key : {"id", "version", "provisioned_at"})
    if (!j.contains(key)) return fail(fmt::format("missing field `{}`", key));
  StoreManifest m;
  if (!j["id"].is_string()) return fail("`id` is not a string");
  m.id = j["id"].get<std::string>();
  // The upper bound makes the narrowing cast below lossless: 4294967295 is accepted, 4294967296 is
  // out of range.
  auto version = unsigned_member(j, "version", UINT32_MAX);
  if (!version) return fail(version.error());
  m.version = static_cast<std::uint32_t>(*version);
  auto at = unsigned_member(j, "provisioned_at", UINT64_MAX);
  if (!at) return fail(at.error());
  m.provisioned_at = *at;
  // From here on the keys are optional. An absent one leaves the default of StoreManifest, but one
  // that is present with the wrong type, null included, fails the whole manifest.
  if (j.contains("model_type")) {
    if (!j["model_type"].is_string()) return fail("`model_type` is not a string");
    m.model_type = j["model_type"].get<std::string>();
  }
  if (j.contains("total_bytes")) {
    auto total = unsigned_member(j, "total_bytes", UINT64_MAX);
    if (!total) return fail(total.error());
    m.total_bytes = *total;
  }
  if (j.contains("params")) {
    if (!j["params"].is_object()) return fail("`params` is not an object");
    m.params = j["params"];
  }
  if (j.contains("icon")) {
    if (!j["icon"].is_string()) return fail("`icon` is not a string");
    m.icon = j["icon"].get<std::string>();
  }
  return m;
}

std::optional<StoreManifest> read_manifest(const fs::path& dir) {
  const fs::path file = dir / std::string(kManifestName);
  if (link_on_way(dir, file)) return std::nullopt;
  auto text = fsio::read_file(file);
  if (!text) return std::nullopt;
  auto parsed = parse_manifest(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

Status write_manifest_json(const fs::path& dir, const StoreManifest& manifest) {
  const fs::path file = dir / std::string(kManifestName);
  std::string text;
  // dump() throws when a string is not valid UTF-8; the catch turns that into an ordinary error.
  try {
    text = manifest_text(manifest);
  } catch (const std::exception& e) {
    return fail(fmt::format("store manifest serialize failed: {}", e.what()));
  }
  // Tested before is_directory, which follows links and would accept a linked model folder.
  if (auto link = link_on_way(dir, file))
    return fail(fmt::format("store manifest write failed ({}): refusing the symbolic link at {}", file.string(),
                            link->string()));
  std::error_code ec;
  if (!fs::is_directory(dir, ec))
    return fail(fmt::format("store manifest write failed ({}): {}", file.string(),
                            ec ? ec.message() : std::string("the model folder does not exist")));
  if (auto written = fsio::atomic_replace(file, text); !written)
    return fail(fmt::format("store manifest write failed ({}): {}", file.string(), written.error()));
  return {};
}

Status write_store_manifest(const fs::path& dir, const SystemModelSpec& wanted) {
  StoreManifest m;
  m.id = wanted.id;
  m.version = wanted.version;
  m.provisioned_at = now_unix_seconds();
  m.model_type = wanted.model_type;
  // The total is the sum of the sizes in the spec; nothing is measured on disk.
  for (const auto& f : wanted.files) m.total_bytes += f.size;
  return write_manifest_json(dir, m);
}

Status write_manifest_values(const fs::path& dir, std::string_view id, std::uint32_t version, ModelType model_type,
                             std::uint64_t total_bytes) {
  StoreManifest m;
  // Read before the write below replaces it. Only the id is compared, not the version, so a
  // model's parameters survive an upgrade to a new version.
  auto old = read_manifest(dir);
  m.params = (old && old->id == id) ? old->params : registry::default_params_for(id, model_type);
  m.id = std::string(id);
  m.version = version;
  m.provisioned_at = now_unix_seconds();
  m.model_type = std::string(as_str(model_type));
  m.total_bytes = total_bytes;
  m.icon = registry::icon_preset_for(id);
  return write_manifest_json(dir, m);
}

// Works on the manifest as read, so the version, the landing time and the params are written back
// unchanged.
void update_manifest_icon(const fs::path& dir, std::string_view icon) {
  auto m = read_manifest(dir);
  if (!m) return;
  m->icon = std::string(icon);
  (void)write_manifest_json(dir, *m);
}

std::optional<std::uint32_t> provisioned_version_in(const fs::path& dir, std::string_view id) {
  auto m = read_manifest(dir);
  if (!m || m->id != id) return std::nullopt;
  return m->version;
}

bool files_present(const fs::path& dir, const SystemModelSpec& wanted) {
  for (const auto& f : wanted.files) {
    std::error_code ec;
    // The error_code overload does not throw; a file whose status cannot be read counts as
    // missing.
    if (!fs::is_regular_file(dir / f.name, ec)) return false;
  }
  return true;
}

bool store_is_current(const fs::path& dir, const SystemModelSpec& wanted) {
  // An empty optional never equals a version, so a missing manifest or one with another id makes
  // the folder stale. The manifest is read only once the files are found.
  return files_present(dir, wanted) && provisioned_version_in(dir, wanted.id) == wanted.version;
}

std::optional<fs::path> params_store_dir_in(const layout::DataDir& data_dir, std::string_view id) {
  for (Lane lane : {Lane::User, Lane::System}) {
    fs::path dir = store_dir_in(data_dir, lane, id);
    if (read_manifest(dir)) return dir;
  }
  return std::nullopt;
}

Status set_params_in(const layout::DataDir& data_dir, std::string_view id, const nlohmann::json& params) {
  if (!is_valid_model_id(id)) return fail(std::string(kInvalidModelId));
  if (!params.is_object()) return fail("model_store: params must be a JSON object");
  auto dir = params_store_dir_in(data_dir, id);
  if (!dir) return fail(fmt::format("model_store: model '{}' is not installed", id));
  // The manifest is read again because params_store_dir_in hands back just the folder, and the
  // file may have gone since that lookup.
  auto m = read_manifest(*dir);
  if (!m) return fail(fmt::format("model_store: model '{}' lost its manifest", id));
  m->params = params;
  return write_manifest_json(*dir, *m);
}

Status set_params(std::string_view id, const nlohmann::json& params) {
  // Repeats the check of set_params_in so that a bad id is reported ahead of a missing data
  // directory.
  if (!is_valid_model_id(id)) return fail(std::string(kInvalidModelId));
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  return set_params_in(*data, id, params);
}

void sweep_partials(const fs::path& dir, const std::vector<fs::path>& keep) {
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
  if (ec) return;
  // Matches are collected first and removed after the walk, so the iterator does not run over a
  // tree that is changing under it.
  std::vector<fs::path> doomed;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    // This has to precede is_directory, which follows links and would judge the link by its
    // target.
    if (it->is_symlink(entry_ec)) continue;
    if (it->is_directory(entry_ec)) continue;
    const std::string name = it->path().filename().string();
    if (!name.ends_with(".partial") && !name.ends_with(".tmp")) continue;
    // Both sides of the comparison are relative to `dir`: a `keep` entry "./a/b.partial"
    // normalizes to "a/b.partial" and matches that file one level down.
    const fs::path relative = it->path().lexically_relative(dir);
    bool kept = false;
    for (const auto& k : keep)
      if (k.lexically_normal() == relative) kept = true;
    if (!kept) doomed.push_back(it->path());
  }
  for (const auto& p : doomed) (void)fsio::remove_file(p);
}

}  // namespace quillmere::model_store
