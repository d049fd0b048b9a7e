// The base addresses (scheme and host, no trailing '/') of the outside model registries. They are
// settings, kept in <data>/user/settings/model_sources.json as {"<kind>": "<base>"}, with the
// kinds "huggingface", "github_api", "github_web", "ollama_library", "ollama_registry" and
// "modelscope". This build ships no address: a kind without one fails in words, so nothing is
// fetched from a host the user did not set.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

#include "layout/data_folders.h"

namespace quillmere::model_store::sources {

inline constexpr std::string_view kHubKind = "huggingface";

// <data>/user/settings/model_sources.json
std::filesystem::path endpoints_file(const layout::DataDir& data_dir);

// The base of `kind`, its trailing '/' removed. Errors: "model_store: no address is set for the
// {kind} source (user/settings/model_sources.json)", "model_store: the address of the {kind}
// source is not an http or https address", and the file's read or parse error.
Result<std::string> endpoint_base_in(const layout::DataDir& data_dir, std::string_view kind);

// The endpoint kinds.
inline constexpr std::string_view kGithubApiKind = "github_api";
inline constexpr std::string_view kGithubWebKind = "github_web";
inline constexpr std::string_view kOllamaLibraryKind = "ollama_library";
inline constexpr std::string_view kOllamaRegistryKind = "ollama_registry";
inline constexpr std::string_view kModelScopeKind = "modelscope";

}  // namespace quillmere::model_store::sources
