// The agent's media tree under <data>/agents/<agent>/:
//   References/Images/<Subfolder>       reference pictures
//   .meta/wizard_pool/<AssetType>       the creation wizard's candidate pictures
//   References/Voice/Clean, .../Style   voice samples (sealed)
//   References/Voice/_voice_meta.json   voice metadata (sealed)
//   .meta/wizard_pool/Voice             voice candidates (sealed)
// and the folder operations the stores share: listing and clearing by extension, and deleting
// one named file that must lie inside its folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::agent_media {

inline constexpr std::string_view kNoDataDir = "QuillmereData directory not found";

// The data directory, or kNoDataDir.
Result<layout::DataDir> media_data_dir();

// Asset types of agent creation, compared exactly: hero-face, face, body, garment, place,
// profile, garment-sources, place-sources. Error: "Invalid asset type '{}': expected hero-face,
// face, body, garment, place, profile, garment-sources, or place-sources".
Status ensure_valid_asset_type(std::string_view asset_type);

// Each '-'-separated piece with its first character upper-cased (full Unicode mapping), joined:
// hero-face -> HeroFace, a--b -> AB, Hero-FACE -> HeroFACE.
std::string pascal_case_asset_type(std::string_view text);
inline std::string pascal_subfolder(std::string_view text) { return pascal_case_asset_type(text); }

// Pure path arithmetic; nothing is created.
std::filesystem::path agent_pictures_references_dir(const layout::DataDir& data_dir, std::string_view agent,
                                                    std::string_view subfolder);
Result<std::filesystem::path> agent_wizard_pool_dir(const layout::DataDir& data_dir, std::string_view agent,
                                                    std::string_view asset_type);
std::filesystem::path agent_voice_candidates_dir(const layout::DataDir& data_dir, std::string_view agent);
std::filesystem::path voice_meta_path(const layout::DataDir& data_dir, std::string_view agent);

// "Clean" for "clean", "Style" for "style"; else "Invalid voice slot '{}': expected 'clean' or
// 'style'".
Result<std::string> voice_slot_dir(std::string_view slot);
// The slot folder, created with its parents ("Failed to create {}: {}").
Result<std::filesystem::path> agent_voice_reference_dir(const layout::DataDir& data_dir, std::string_view agent,
                                                        std::string_view slot);

// Refuses with the translated "errors.path.outside_workspace" a name that is not one plain
// folder entry (empty, ".", "..", a '/' or a NUL byte).
Status require_plain_name(std::string_view name);

// Creates a folder with its parents: "Failed to create {}: {}".
Status create_folder(const std::filesystem::path& folder);

// The regular files (links followed) directly in `folder` whose lower-cased extension passes
// `keep`, as full path texts (lossy UTF-8) in byte order; a missing folder gives none. Errors:
// "Failed to read {}: {}", "Dir entry error: {}".
using ExtensionTest = std::function<bool(std::string_view)>;
Result<std::vector<std::string>> list_files_by_ext(const std::filesystem::path& folder, const ExtensionTest& keep);

// Removes what list_files_by_ext keeps (a link itself, not its target), except the entry named
// `spare` when given; a missing folder is success. The first failed removal stops it: "Failed
// to delete {}: {}".
Status clear_files_by_ext(const std::filesystem::path& folder, const ExtensionTest& keep,
                          std::string_view spare = {});

// Removes `folder`/`name` once its canonical form lies inside the canonical folder and is a
// regular file. Errors: "File not found: {}", the translated "errors.path.outside_workspace" and
// "errors.path.not_a_file", "Failed to delete {}: {}". Answers the removed canonical path.
Result<std::filesystem::path> delete_inside(const std::filesystem::path& folder, std::string_view name);

// Milliseconds since the Unix epoch (0 before it), for default file names.
long long epoch_millis();

}  // namespace quillmere::agent_media
