// The toolchain cache root <data>/toolchains and its ten standard folders, the twelve variables
// that point build tools into it, and the folders of it the cache janitor may empty. Every
// child that runs a build tool (agent shells, command runs) gets the variables, so the caches
// outlive a run, stay out of the user's home, can be opened to the sandbox and can be trimmed.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "layout/data_folders.h"

namespace quillmere::toolchain_env {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// gradle, android-user, android-sdk, npm-cache, maven-repo, go, go/pkg/mod, go-build, pip, cargo.
std::span<const std::string_view> standard_subdirs();
// The eight the janitor may empty: the standard ones without android-user and android-sdk.
std::span<const std::string_view> evictable_cache_subdirs();

// Creates <data>/toolchains and each standard folder (with missing parents) on every call, so a
// removed folder comes back; none at the first folder that cannot be made.
std::optional<std::filesystem::path> toolchain_cache_root_in(const layout::DataDir& data_dir);
// The same for the data directory found now; none without one.
std::optional<std::filesystem::path> toolchain_cache_root();

// The twelve pairs for `root` (GRADLE_USER_HOME ... CARGO_HOME); touches no file.
EnvPairs toolchain_env_for(const std::filesystem::path& root);
// The pairs for toolchain_cache_root(); none without a root.
EnvPairs toolchain_env();

// Sets every toolchain pair into `env` (creating the map when absent), the toolchain value
// replacing the caller's; without a root the map is left as it is (an absent one stays absent).
void merge_toolchain_env(std::optional<std::map<std::string, std::string>>& env);

// The root and the standard folders that exist, in order; a missing root is left out too.
std::vector<std::filesystem::path> toolchain_rw_paths_for(const std::filesystem::path& root);
std::vector<std::filesystem::path> toolchain_rw_paths();

}  // namespace quillmere::toolchain_env
