// The toolchain cache janitor. Once at start-up and every 15 minutes after, when the free space
// of the cache volume is below the reserve floor (5 GiB, or 5 % of the volume when that is more),
// it removes the coldest entries (untouched for 24 hours, oldest first) of the rebuildable cache
// folders until the free space reaches the floor plus 25 %. The Android SDK is never touched.
//
// A sweep runs only while no command run and no terminal is open, and holds new ones back until
// its removals are done, so no command sees its cache vanish mid-run.
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere::toolchain_hygiene {

using FileTime = std::chrono::system_clock::time_point;

struct HygieneEntry {
  std::filesystem::path path;
  FileTime mtime;       // the newest regular file's; the epoch when it holds none
  std::uint64_t bytes;  // the regular files' sizes, added with saturation
};

struct SweepVerdict {
  std::vector<std::filesystem::path> removed;
  std::string reason;
  std::uint64_t bytes_freed = 0;
  bool evictions_attempted = false;
  bool restored = false;
};

std::uint64_t reserve_floor(std::uint64_t total_bytes);
// Cold candidates, oldest first, until free + planned reaches floor x 1.25; empty at or above the
// floor.
std::vector<std::filesystem::path> hygiene_plan(std::uint64_t free_bytes, std::uint64_t total_bytes,
                                                const std::vector<HygieneEntry>& candidates, FileTime now);
// (free, total) bytes of the volume holding `path`.
std::optional<std::pair<std::uint64_t, std::uint64_t>> volume_space(const std::filesystem::path& path);
// (bytes, newest mtime) of a tree; only the starting path is followed when it is a link.
std::pair<std::uint64_t, FileTime> dir_size_and_mtime(const std::filesystem::path& path);

// One sweep over the cache root; none when there is no root or no volume figures. `volume`
// replaces the volume measurement (tests).
using VolumeProbe = std::function<std::optional<std::pair<std::uint64_t, std::uint64_t>>(const std::filesystem::path&)>;
std::optional<SweepVerdict> sweep_once(const VolumeProbe& volume = volume_space);
std::optional<nlohmann::json> hygiene_status();

// The janitor's thread: a sweep now and 900 s after the end of each sweep, until stopped.
void start_janitor();
void stop_janitor();

}  // namespace quillmere::toolchain_hygiene
