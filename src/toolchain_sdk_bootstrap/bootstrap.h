// Bringing the program's Android SDK to the state a caller asks for: the command-line tools
// fetched and unpacked when missing, the licences accepted, the missing packages installed with
// sdkmanager, reporting progress and stopping when the caller's job is cancelled.
//
// The tools archive is checked against its pinned SHA-256 (a setting) before it is unpacked, and
// nothing is fetched while no digest is set; a package id that begins with "-" is refused, since
// sdkmanager would take it for an option.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "jobs/job_registry.h"

namespace quillmere::toolchain_sdk_bootstrap {

// (phase, detail, done, total)
using Progress = std::function<void(std::string_view, std::string_view, std::optional<std::uint64_t>,
                                    std::optional<std::uint64_t>)>;
using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// The whole bootstrap; {sdk_root, downloaded_cmdline_tools, licenses_accepted, installed,
// already_installed}. The job receives the download's bytes and the install's percentage, and
// its stop ends the bootstrap.
Result<nlohmann::json> sdk_bootstrap_reported(const std::vector<std::string>& packages, const Progress& progress,
                                              jobs::Job& job);

// True when it fetched the tools, false when cmdline-tools/latest/bin/sdkmanager was there.
Result<bool> ensure_cmdline_tools(const std::filesystem::path& root, jobs::Job& job);

// `yes | sdkmanager args...` with the given environment; each chunk of standard output goes to
// `on_chunk`; its whole standard output, or the failure with the tail of its standard error.
Result<std::string> run_sdkmanager_reported(const std::filesystem::path& sdkmanager, const EnvPairs& env,
                                            const std::vector<std::string>& args,
                                            const std::function<void(std::string_view)>& on_chunk,
                                            std::stop_token stop = {});
EnvPairs sdkmanager_env(const std::filesystem::path& cache_root, const std::filesystem::path& sdk_root);

// Progress figures in sdkmanager's output: "12/34" (digits only, total >= done > ...) or the
// last "NN%" up to 100, in the last carriage-return piece that has one.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_sdkmanager_progress(std::string_view chunk);
std::optional<std::pair<std::uint64_t, std::uint64_t>> regex_lite_scan_bytes(std::string_view text);
std::optional<std::pair<std::uint64_t, std::uint64_t>> regex_lite_scan_percent(std::string_view text);
std::optional<std::uint64_t> parse_count(std::string_view text);
// The last 2000 bytes of a child's error output, cut at a whole character.
std::string stderr_tail(std::string_view bytes);

}  // namespace quillmere::toolchain_sdk_bootstrap
