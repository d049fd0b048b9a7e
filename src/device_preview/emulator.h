// The program's emulator on the AVD track: a check that no emulator holds the AVD (its lock file),
// and the headless boot that returns the new emulator's serial and process within one deadline.
// The emulator's standard error is kept (the last 4000 bytes) for the failure texts; its standard
// output goes to /dev/null. Every failure after the spawn kills and reaps that emulator.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace quillmere::device_preview {

struct BootTiming {
  std::chrono::seconds deadline{240};
  std::chrono::milliseconds poll{2000};
};

Result<std::filesystem::path> avd_lock_path(std::string_view avd_name);
Status avd_lock_verdict(std::string_view avd_name, const std::filesystem::path& lock_path);
bool boot_completed_verdict(std::string_view getprop_output);

struct Booted {
  std::string serial;
  pid_t child = -1;
};
// progress(elapsed seconds, deadline seconds) before every poll.
Result<Booted> boot_avd_headless_returning_child(std::string_view avd_name,
                                                 const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                                                 BootTiming timing = {});

// Set once at the program's exit: a boot in progress kills its emulator and gives up at its next
// round instead of waiting out its deadline.
void set_previews_exiting();
bool previews_exiting();

// Joins the boot-log readers whose emulators have ended (the program's exit, after the kills).
void join_boot_log_threads();

}  // namespace quillmere::device_preview
