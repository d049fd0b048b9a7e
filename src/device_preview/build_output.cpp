#include "device_preview/build_output.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "editor_plugin/paths.h"
#include "fsio/file_io.h"
#include "utils/utf8.h"

namespace quillmere::device_preview {

namespace fs = std::filesystem;

namespace {

std::string text_of(const fs::path& p) { return utils::utf8_lossy(p.native()); }

bool valid_utf8(std::string_view s) { return utils::utf8_lossy(s) == s; }

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::size_t depth_of(const fs::path& p) { return static_cast<std::size_t>(std::distance(p.begin(), p.end())); }

}  // namespace

Result<PreviewSource> parse_source(const std::optional<std::string>& text) {
  if (!text || *text == "auto") return SourceAuto{};
  if (*text == "usb") return SourceUsb{};
  if (*text == "avd") return SourceAvd{};
  return fail(fmt::format("invalid source `\"{}\"`: expected \"avd\", \"usb\" or \"auto\" (auto prefers the AVD track, a "
                          "USB device is the first-class alternative)",
                          *text));
}

Result<OutputMetadata> parse_output_metadata(std::string_view text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    return fail(fmt::format("the metadata is not valid JSON: {}", e.what()));
  }
  const nlohmann::json* variant = nullptr;
  if (doc.is_object()) {
    if (auto v = doc.find("variant"); v != doc.end() && v->is_object()) variant = &*v;
  }
  OutputMetadata m;
  auto member = [&](const char* key, auto pred) -> const nlohmann::json* {
    if (doc.is_object()) {
      if (auto it = doc.find(key); it != doc.end() && pred(*it)) return &*it;
    }
    if (variant) {
      if (auto it = variant->find(key); it != variant->end() && pred(*it)) return &*it;
    }
    return nullptr;
  };
  const nlohmann::json* id = member("applicationId", [](const nlohmann::json& j) { return j.is_string(); });
  if (!id) return fail("the metadata carries no applicationId");
  m.application_id = id->get<std::string>();
  const nlohmann::json* elements = member("elements", [](const nlohmann::json& j) { return j.is_array(); });
  if (!elements) return fail("the metadata carries no elements array");
  if (elements->empty()) return fail("the metadata's elements array is empty");
  const nlohmann::json& first = (*elements)[0];
  const nlohmann::json* file = nullptr;
  if (first.is_object()) {
    for (const char* key : {"outputTypeFile", "path", "outputFile"}) {
      if (auto it = first.find(key); it != first.end()) {
        file = &*it;
        break;
      }
    }
  }
  if (!file || !file->is_string()) return fail("the metadata's first element carries no output file");
  m.output_file = file->get<std::string>();
  const nlohmann::json* code = nullptr;
  if (first.is_object()) {
    if (auto it = first.find("versionCode"); it != first.end()) code = &*it;
  }
  if (!code || !code->is_number_unsigned()) return fail("the metadata's first element carries no versionCode");
  m.version_code = code->get<std::uint64_t>();
  return m;
}

Result<ResolvedApk> resolve_apk_from_build_dir(std::string_view workspace_root, std::string_view build_outputs_dir) {
  auto dir = editor_plugin::resolve_workspace_path(workspace_root, build_outputs_dir);
  if (!dir) return fail(dir.error());
  if (!is_dir(*dir))
    return fail(fmt::format("the build-outputs dir does not exist: {} (looked for output-metadata.json under it: run "
                            "the build first, or pass the exact apk_path)",
                            text_of(*dir)));
  std::vector<fs::path> found;
  std::vector<fs::path> stack{*dir};
  const std::size_t base_depth = depth_of(*dir);
  while (!stack.empty()) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      const fs::path p = it->path();
      if (is_dir(p)) {
        if (depth_of(p) - base_depth < 4) stack.push_back(p);
      } else {
        const std::string name = p.filename().native();
        if (valid_utf8(name) && name == "output-metadata.json") found.push_back(p);
      }
    }
  }
  if (found.empty())
    return fail(fmt::format("no output-metadata.json found under {}: the build did not produce an APK here (check the "
                            "build output for the real APK path, or pass the exact apk_path)",
                            text_of(*dir)));
  // Component by component, each by its bytes (path's own comparison).
  const fs::path meta = *std::min_element(found.begin(), found.end());
  Result<std::string> text = fsio::read_file(meta);
  if (!text) return fail(fmt::format("the metadata at {} is unreadable: {}", text_of(meta), text.error()));
  auto parsed = parse_output_metadata(*text);
  if (!parsed) return fail(fmt::format("the metadata at {} could not be read: {}", text_of(meta), parsed.error()));
  const fs::path out(parsed->output_file);
  fs::path apk;
  const fs::path base = meta.has_parent_path() ? meta.parent_path() : *dir;
  if (out.is_absolute() && is_file(out)) {
    apk = out;
  } else if (is_file(base / out)) {
    apk = base / out;
  } else {
    std::error_code ec;
    fs::directory_iterator it(base, ec), end;
    if (ec)
      return fail(fmt::format("the APK named by the metadata ({}) was not found next to it ({}: {})",
                              parsed->output_file, text_of(base), ec.message()));
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      if (it->path().filename().native() == parsed->output_file) {
        apk = it->path();
        break;
      }
    }
    if (apk.empty())
      return fail(fmt::format("the APK named by the metadata ({}) does not exist next to {}", parsed->output_file,
                              text_of(base)));
  }
  // The metadata is a file of the workspace, written by whatever ran the build: the APK it names
  // is pushed to the device only when it is a file of the workspace too (an absolute path, a ".."
  // or a link leading elsewhere is refused, as the agent's own paths are).
  auto inside = editor_plugin::resolve_workspace_path(workspace_root, apk.native());
  if (!inside)
    return fail(fmt::format("the APK named by the metadata ({}) is outside the workspace: {}", parsed->output_file,
                            inside.error()));
  return ResolvedApk{*inside, parsed->application_id, parsed->version_code};
}

std::optional<std::uint32_t> detect_api_from_build_file(std::string_view text) {
  std::optional<std::uint32_t> best;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (std::size_t c = line.find("//"); c != std::string_view::npos) line = line.substr(0, c);
    for (std::string_view key : {"compileSdk", "compileSdkVersion", "targetSdk", "targetSdkVersion"}) {
      for (std::string_view sep : {" =", " "}) {
        const std::string needle = std::string(key) + std::string(sep);
        std::size_t at = line.find(needle);
        if (at == std::string_view::npos) continue;
        std::string_view rest = line.substr(at + needle.size());
        std::size_t i = 0;
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '=')) ++i;
        std::size_t j = i;
        while (j < rest.size() && rest[j] >= '0' && rest[j] <= '9') ++j;
        std::uint32_t v = 0;
        if (j > i) {
          auto [ptr, ec] = std::from_chars(rest.data() + i, rest.data() + j, v);
          if (ec == std::errc() && ptr == rest.data() + j) best = std::max(best.value_or(0), v);
        }
      }
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return best;
}

std::uint32_t detect_project_api(std::string_view project_dir) {
  for (const char* name : {"app/build.gradle.kts", "app/build.gradle", "build.gradle.kts", "build.gradle"}) {
    Result<std::string> text = fsio::read_file(fs::path(std::string(project_dir)) / name);
    if (!text) continue;
    if (auto api = detect_api_from_build_file(*text)) return *api;
  }
  return 36;
}

}  // namespace quillmere::device_preview
