// The system models: model files the program needs for itself (the injection guard's classifier,
// the voice-activity detector), shipped among its resources and copied, verified, into
// <data>/models/system/<id>/ on first need.
//
// A copy is checked file by file against the pinned size and digest before it is renamed into
// place, and the manifest is written last. A file without both pins is refused: the shipped copy
// is only trusted once proven. The voice-activity model carries its pins; the classifier's are not
// known to this build, so its provisioning fails in words until they are filled in.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "layout/data_folders.h"
#include "model_store_core/kinds.h"

namespace quillmere::model_store {

SystemModelSpec defender_model();
SystemModelSpec silero_vad_entry();

std::filesystem::path system_model_dir_in(const layout::DataDir& data_dir, std::string_view id);
std::optional<std::filesystem::path> system_model_dir(std::string_view id);

// The folder of the shipped copies, <resources>/models; a second call keeps the first.
void note_bundled_root(std::filesystem::path root);
// <bundled root>/<id> when every file of the model is there, else the source tree's models/<id>
// (a run from the build folder), else none.
std::optional<std::filesystem::path> bundled_model_dir(const SystemModelSpec& wanted);

// Copies and verifies the model's files from `src` into `dst`, then writes its manifest. Errors:
// "Failed to create {dst}: {e}", "Bundled file {name} has no pinned size and digest", "Failed to
// copy {src} → {partial}: {e}", "Bundled file {name} streamed {n} bytes, expected {size} —
// aborting", "Bundled file {name} hash mismatch ({digest}) — aborting", "Failed to rename
// {partial} → {target}: {e}".
Status copy_verified(const std::filesystem::path& src, const std::filesystem::path& dst, const SystemModelSpec& wanted);

// The system folder when it holds the model's current files; none otherwise.
std::optional<std::filesystem::path> load_path(const SystemModelSpec& wanted);

// Provisions in the background when needed (always success; the outcome is a status event).
Status ensure_system(const SystemModelSpec& wanted);
// Provisions on the calling thread when needed; the model's folder.
Result<std::filesystem::path> ensure_system_sync(const SystemModelSpec& wanted);

}  // namespace quillmere::model_store
