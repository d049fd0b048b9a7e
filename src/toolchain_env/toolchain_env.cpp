/*
 * Creates the cache folders under the data directory and turns their root into environment
 * variables and a list of paths. The functions that take no root go through toolchain_cache_root,
 * so each call looks for the data directory again and recreates missing folders; the `_for`
 * variants work on a given root and create nothing. Failure shows as an absent root, which leads
 * to empty results.
 */
#include "toolchain_env/toolchain_env.h"

#include <system_error>

#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "utils/utf8.h"

namespace quillmere::toolchain_env {

namespace fs = std::filesystem;

namespace {

// These names are repeated in kEvictable and toolchain_env_for, so a renamed folder has to change
// there too.
constexpr std::string_view kStandard[] = {"gradle", "android-user", "android-sdk", "npm-cache", "maven-repo",
                                          "go",     "go/pkg/mod",   "go-build",    "pip",       "cargo"};
constexpr std::string_view kEvictable[] = {"gradle", "npm-cache", "maven-repo", "go",
                                           "go/pkg/mod", "go-build", "pip", "cargo"};

std::string text_of(const fs::path& p) { return utils::utf8_lossy(p.native()); }

}  // namespace

std::span<const std::string_view> standard_subdirs() { return kStandard; }
std::span<const std::string_view> evictable_cache_subdirs() { return kEvictable; }

std::optional<fs::path> toolchain_cache_root_in(const layout::DataDir& data_dir) {
  const fs::path root = data_dir / "toolchains";
  // A true answer means an error here. Folders made before the failure stay.
  if (fsio::create_private_dirs(root)) return std::nullopt;
  for (std::string_view sub : kStandard) {
    if (fsio::create_private_dirs(root / sub)) return std::nullopt;
  }
  return root;
}

std::optional<fs::path> toolchain_cache_root() {
  std::optional<layout::DataDir> data = layout::DataDir::find();
  if (!data) return std::nullopt;
  return toolchain_cache_root_in(*data);
}

// ANDROID_AVD_HOME points at avd inside android-user, which is not a standard folder and is not
// created here. MAVEN_OPTS carries a whole Java option, not a bare path.
EnvPairs toolchain_env_for(const fs::path& root) {
  return {
      {"GRADLE_USER_HOME", text_of(root / "gradle")},
      {"ANDROID_USER_HOME", text_of(root / "android-user")},
      {"ANDROID_AVD_HOME", text_of(root / "android-user" / "avd")},
      {"ANDROID_SDK_ROOT", text_of(root / "android-sdk")},
      {"ANDROID_HOME", text_of(root / "android-sdk")},
      {"npm_config_cache", text_of(root / "npm-cache")},
      {"MAVEN_OPTS", "-Dmaven.repo.local=" + text_of(root / "maven-repo")},
      {"GOPATH", text_of(root / "go")},
      {"GOMODCACHE", text_of(root / "go" / "pkg" / "mod")},
      {"GOCACHE", text_of(root / "go-build")},
      {"PIP_CACHE_DIR", text_of(root / "pip")},
      {"CARGO_HOME", text_of(root / "cargo")},
  };
}

EnvPairs toolchain_env() {
  std::optional<fs::path> root = toolchain_cache_root();
  if (!root) return {};
  return toolchain_env_for(*root);
}

void merge_toolchain_env(std::optional<std::map<std::string, std::string>>& env) {
  EnvPairs pairs = toolchain_env();
  if (pairs.empty()) return;
  if (!env) env.emplace();
  // Values are replaced whole: options in a caller's own MAVEN_OPTS are not joined to the new one.
  for (auto& [name, value] : pairs) (*env)[name] = std::move(value);
}

std::vector<fs::path> toolchain_rw_paths_for(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A folder that cannot be examined counts as missing, since the error code is not read.
  if (fs::exists(root, ec)) out.push_back(root);
  for (std::string_view sub : kStandard) {
    if (fs::exists(root / sub, ec)) out.push_back(root / sub);
  }
  return out;
}

std::vector<fs::path> toolchain_rw_paths() {
  std::optional<fs::path> root = toolchain_cache_root();
  if (!root) return {};
  return toolchain_rw_paths_for(*root);
}

}  // namespace quillmere::toolchain_env
