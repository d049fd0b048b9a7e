// Where a preview runs (the request's source text), the APK an Android build wrote (found from its
// output-metadata.json), and the API level a project compiles against (from its Gradle files).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

namespace quillmere::device_preview {

struct SourceAuto {};
struct SourceAvd {
  std::string name;  // empty: the program's own preview AVD
};
struct SourceUsb {};
using PreviewSource = std::variant<SourceAuto, SourceAvd, SourceUsb>;

Result<PreviewSource> parse_source(const std::optional<std::string>& text);

struct OutputMetadata {
  std::string output_file;
  std::string application_id;
  std::uint64_t version_code = 0;
};
struct ResolvedApk {
  std::filesystem::path apk_path;
  std::string application_id;
  std::uint64_t version_code = 0;
};

Result<OutputMetadata> parse_output_metadata(std::string_view text);
Result<ResolvedApk> resolve_apk_from_build_dir(std::string_view workspace_root, std::string_view build_outputs_dir);
std::optional<std::uint32_t> detect_api_from_build_file(std::string_view text);
// 36 when no build file names a level.
std::uint32_t detect_project_api(std::string_view project_dir);

}  // namespace quillmere::device_preview
