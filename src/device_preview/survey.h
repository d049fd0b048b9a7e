// What the machine can do for a preview: KVM, the emulator, the AVDs, the installed system images
// with their sizes and the image flavour for new AVDs. Only looks; writes nothing.
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

#include "device_preview/verdicts.h"

namespace quillmere::device_preview {

// The image folders (holding build.prop) under <sdk_root>/system-images, sorted.
nlohmann::json system_images_under(const std::filesystem::path& sdk_root);
nlohmann::json survey_record(const AvdProbe& probe, const nlohmann::json& system_images);
nlohmann::json device_preview_see();

}  // namespace quillmere::device_preview
