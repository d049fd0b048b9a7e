// The store's folders and their manifests. Every model lives in <data>/models/<lane>/<id>/, and
// its store-manifest.json says which model and which version of its files the folder holds, when
// they landed, what kind of model it is, how large it is, its per-model parameters and its icon.
// A manifest is written last, after every file of the model is in place and verified, so a folder
// without one (or with one of an older version) counts as not installed.
//
// Model ids that reach a path are one path segment: empty ids, ids holding '/', '\' or "..", and
// ids starting with '.' are refused before any file is touched. A symbolic link on the way from
// the data directory down to a manifest is refused as well (treated as absent by the readers, an
// error for the writers), so a planted link cannot steer a write outside the store.
//
// No lock guards a manifest: every write replaces the whole file through the file module (a fresh
// temporary sibling, fsync, rename), so a reader sees the old or the new file, and of two writers
// the later rename wins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "layout/data_folders.h"
#include "model_store_core/kinds.h"

namespace quillmere::model_store {

inline constexpr std::string_view kManifestName = "store-manifest.json";
inline constexpr std::string_view kInvalidModelId = "model_store: invalid model id";

struct StoreManifest {
  std::string id;
  std::uint32_t version = 0;
  std::uint64_t provisioned_at = 0;  // Unix seconds
  std::string model_type;
  std::uint64_t total_bytes = 0;
  nlohmann::json params = nlohmann::json::object();  // always an object
  std::optional<std::string> icon;

  bool operator==(const StoreManifest&) const = default;
};

// Whether `id` may name a folder: one segment, not hidden, no "..".
bool is_valid_model_id(std::string_view id);

// <data>/models/<lane>/<id>. Pure.
std::filesystem::path store_dir_in(const layout::DataDir& data_dir, Lane lane, std::string_view id);
// The same under the data directory; none without one.
std::optional<std::filesystem::path> store_dir(Lane lane, std::string_view id);

// The manifest's JSON text: pretty, two-space indent, keys in record order, no icon key when none.
std::string manifest_text(const StoreManifest& manifest);
// Parses a manifest's text: unknown keys are ignored; a missing id, version or provisioned_at, a
// value of the wrong type, a key given twice or text that is not JSON make it unreadable (the
// error says which).
Result<StoreManifest> parse_manifest(std::string_view text);

// The parsed <dir>/store-manifest.json; none when it cannot be read, does not parse, or a link
// stands on the way to it below the data directory.
std::optional<StoreManifest> read_manifest(const std::filesystem::path& dir);

// Replaces <dir>/store-manifest.json whole. `dir` must exist and must not be (or lie under) a
// link below the data directory. Errors: "store manifest write failed ({path}): {e}".
Status write_manifest_json(const std::filesystem::path& dir, const StoreManifest& manifest);

// The manifest of a freshly provisioned system model: empty params, no icon.
Status write_store_manifest(const std::filesystem::path& dir, const SystemModelSpec& wanted);

// The manifest of a freshly installed fetched or user model: the folder's earlier params when its
// manifest names the same id, else the registry's defaults for the id; the icon preset of a
// suggested model, none otherwise.
Status write_manifest_values(const std::filesystem::path& dir, std::string_view id, std::uint32_t version,
                             ModelType model_type, std::uint64_t total_bytes);

// Sets the icon of an existing manifest (nothing when there is none); errors are swallowed.
void update_manifest_icon(const std::filesystem::path& dir, std::string_view icon);

// The manifest's version when it reads and names `id`.
std::optional<std::uint32_t> provisioned_version_in(const std::filesystem::path& dir, std::string_view id);

// Every file of the model is a regular file in `dir` (links followed; sizes not checked).
bool files_present(const std::filesystem::path& dir, const SystemModelSpec& wanted);
// files_present and the manifest's version is the model's.
bool store_is_current(const std::filesystem::path& dir, const SystemModelSpec& wanted);

// The folder whose manifest set_params edits: the user lane's, else the system lane's, the first
// whose manifest reads.
std::optional<std::filesystem::path> params_store_dir_in(const layout::DataDir& data_dir, std::string_view id);

// Replaces the whole params of the model's manifest (keys not given are dropped); every other key
// stays as read. Errors, checked in this order: "model_store: invalid model id", "QuillmereData
// directory not found.", "model_store: model '{id}' is not installed", "model_store: model '{id}'
// lost its manifest", then the manifest write's. `params` must be an object.
Status set_params_in(const layout::DataDir& data_dir, std::string_view id, const nlohmann::json& params);
Status set_params(std::string_view id, const nlohmann::json& params);

// Removes every file under `dir` (any depth) whose name ends in ".partial" or ".tmp", except the
// names in `keep` (relative to `dir`): partial files a resumable download continues. Links are
// neither followed nor removed. Never fails.
void sweep_partials(const std::filesystem::path& dir, const std::vector<std::filesystem::path>& keep = {});

}  // namespace quillmere::model_store
