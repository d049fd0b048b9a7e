// The system_info tool: the machine's state in one report, read afresh on every call with no
// child program: batteries and mains power, the disk usage of "/", ~/Documents and ~/Downloads,
// the network interfaces, the X11 monitors (RandR), the machine's identity with the processor
// load over 200 ms, the memory load and the GPU (NVML when its library loads, else the display
// devices' vendors). A missing source only changes its own section; the tool never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere::desktop_assistant {

using nlohmann::json;

json system_info_payload();

json battery_info();
json disk_info();
json network_info();
json screen_info();
json identity_info();
json memory_info();
json gpu_info();
// The GPU section from the first of `libraries` that loads (NVML's C interface), else from the
// display devices under `drm_root`.
json gpu_info_from(const std::vector<std::string>& libraries, const std::string& drm_root);

// The pieces, as pure functions of their inputs (tests feed them texts and numbers).
json battery_row(const std::string& name, const std::optional<std::string>& capacity,
                 const std::optional<std::string>& status);
json memory_row(std::uint64_t total_kb, std::uint64_t available_kb);
json disk_row(const std::string& path, std::uint64_t blocks, std::uint64_t available_blocks, std::uint64_t fragment);
json gpu_fallback(const std::string& note);
json gpu_fallback(const std::string& note, const std::string& drm_root);
std::string drm_gpu_vendor(std::string_view vendor_id);
std::optional<std::pair<std::uint64_t, std::uint64_t>> mem_pair_from_meminfo(std::string_view text);
std::optional<std::pair<std::uint64_t, std::uint64_t>> cpu_times_from_stat(std::string_view text);
std::optional<std::uint32_t> cpu_load_from_stat_pair(std::string_view first, std::string_view second);
std::optional<std::string> cpu_model_from_cpuinfo(std::string_view text);
std::optional<std::string> pretty_name_from_os_release(std::string_view text);
// The whole file, trimmed; none when unreadable, not UTF-8 or empty.
std::optional<std::string> read_sys_trimmed(const std::string& path);

}  // namespace quillmere::desktop_assistant
