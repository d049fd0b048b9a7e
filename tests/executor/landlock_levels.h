// The Landlock levels the escape suites run at: the kernel's own, and the lower levels where the
// confinement changes (1: the first; 4: before device ioctl; 6: the abstract-socket scope
// without the Unix-socket right; 7), each reached through the level wrapper. A level above the
// kernel's cannot be tried and is skipped with a message.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "executor/landlock.h"

namespace quillmere::executor::levels {

inline std::vector<int> escape_levels() {
  std::vector<int> levels = {1, 4, 6, 7};
  const int own = kernel_landlock_abi();
  if (own > 0 && std::find(levels.begin(), levels.end(), own) == levels.end()) levels.push_back(own);
  return levels;
}

inline std::string level_name(const ::testing::TestParamInfo<int>& info) { return "abi" + std::to_string(info.param); }

// The program to start for `level` (at most the kernel's): the program itself at the kernel's own
// level, else a link "abi-<level>" to the level wrapper, made in `dir`.
inline std::filesystem::path engine_at_level(int level, const std::filesystem::path& dir) {
  if (level == kernel_landlock_abi()) return QM_ENGINE_PATH;
  const std::filesystem::path link = dir / ("abi-" + std::to_string(level));
  std::error_code ec;
  std::filesystem::create_symlink(QM_LANDLOCK_LEVEL_WRAPPER, link, ec);
  return link;
}

// The program at `level` on a system without unprivileged user namespaces: a link
// "nouserns-abi-<level>" to the level wrapper, made in `dir`.
inline std::filesystem::path engine_without_namespaces(int level, const std::filesystem::path& dir) {
  const std::filesystem::path link = dir / ("nouserns-abi-" + std::to_string(level));
  std::error_code ec;
  std::filesystem::create_symlink(QM_LANDLOCK_LEVEL_WRAPPER, link, ec);
  return link;
}

// A level of the escape suites, with or without user namespaces.
struct Setting {
  int level;
  bool namespaces;
};

inline std::vector<Setting> escape_settings() {
  std::vector<Setting> out;
  for (int level : escape_levels())
    for (bool ns : {true, false}) out.push_back({level, ns});
  return out;
}

inline void PrintTo(const Setting& s, std::ostream* os) {
  *os << "level " << s.level << (s.namespaces ? "" : " without user namespaces");
}

inline std::string setting_name(const ::testing::TestParamInfo<Setting>& info) {
  return "abi" + std::to_string(info.param.level) + (info.param.namespaces ? "" : "_no_userns");
}

inline std::filesystem::path engine_for(const Setting& s, const std::filesystem::path& dir) {
  return s.namespaces ? engine_at_level(s.level, dir) : engine_without_namespaces(s.level, dir);
}

}  // namespace quillmere::executor::levels

// Skips the running test when the kernel cannot show `level`.
#define QM_SKIP_ABOVE_KERNEL_LEVEL(level)                                                                  \
  do {                                                                                                    \
    if (const int own_ = ::quillmere::executor::kernel_landlock_abi(); (level) > own_)                    \
      GTEST_SKIP() << "the kernel reports Landlock ABI " << own_ << "; level " << (level) << " is above it"; \
  } while (0)
