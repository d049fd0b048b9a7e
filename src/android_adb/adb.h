// Every adb child of the device preview runs the program's own SDK adb with three variables that
// pin the Android user home, the AVD home and the SDK root inside the toolchain cache, so the
// program's SDK and devices are used whatever Android setup the user has elsewhere.
//
// run_adb waits for adb with a time-limit (adb talks to a server that may hang): a run that
// passes it is killed and reported in words. Standard input is /dev/null.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quillmere::android_adb {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::chrono::seconds kAdbTimeout{120};
// An install copies a whole APK to the device.
inline constexpr std::chrono::seconds kInstallTimeout{600};

// The SDK's adb, or the bootstrap's text when it is not provisioned.
Result<std::filesystem::path> adb_path();
// Two folders above adb.
Result<std::filesystem::path> sdk_root_from_adb();
// ANDROID_USER_HOME, ANDROID_AVD_HOME, ANDROID_SDK_ROOT, in that order.
EnvPairs android_env_pairs(const std::filesystem::path& cache_root, const std::filesystem::path& sdk_root);
Result<EnvPairs> android_env();
// "NAME=value" entries for a child of the Android tools: the program's allow-listed variables,
// adb's own server-address variables when set, and the three pairs on top.
std::vector<std::string> child_environment(const EnvPairs& pairs);

// adb with `args`; its whole standard output, or "adb <args> failed (exit Some(n)):\n<tail>".
Result<std::string> run_adb(const std::vector<std::string>& args, std::chrono::milliseconds timeout = kAdbTimeout);

// The last 2000 bytes of a text, the cut moved forward to a whole character.
std::string log_tail(std::string_view text);
// The bytes as UTF-8 (invalid sequences replaced), then log_tail.
std::string stderr_tail(std::string_view bytes);
// The last `cap` bytes, cut at a whole character (live error buffers keep 4000).
std::string keep_tail(std::string text, std::size_t cap);
// "Some(n)" for an exit code, "None" for an end by a signal (a raw wait status, or none).
std::string exit_rendering(int wait_status);

}  // namespace quillmere::android_adb

namespace quillmere::android_adb {

struct Captured {
  int wait_status = 0;
  std::string out;
  std::string err;
  bool timed_out = false;
};
// Runs `program` with `args` and the Android environment, standard input empty, both outputs
// read whole; past `timeout` its group is killed and reaped (timed_out set).
Result<Captured> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                              const EnvPairs& env, std::chrono::milliseconds timeout);

}  // namespace quillmere::android_adb
