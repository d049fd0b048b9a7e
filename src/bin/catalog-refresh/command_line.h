// The catalog-refresh command line: the probe mode when any argument is exactly "--probe",
// else the regeneration mode, in which every argument is ignored.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::catalog_refresh {

inline constexpr std::string_view kEmptyProbeFolder =
    "--probe-out needs a folder: an empty path is refused (leave the switch out for the default folder)";

struct Mode {
  bool probe = false;
  std::string provider = "all";  // probe mode: the id, or "all"
  std::filesystem::path folder;  // probe mode: where the payloads go
  std::optional<std::string> error;  // probe mode: why the command line cannot run
};

// "--probe [id]" sets the provider when a value follows that does not begin with "--" (else it
// unsets it); "--probe-out folder" takes whatever follows. A later switch replaces an earlier
// one; unset values take "all" and `default_folder`. An empty folder is an error, never taken for
// the current directory.
inline Mode read_command_line(const std::vector<std::string>& args, const std::filesystem::path& default_folder) {
  Mode mode;
  for (const auto& a : args)
    if (a == "--probe") mode.probe = true;
  if (!mode.probe) return mode;
  std::optional<std::string> provider;
  std::optional<std::filesystem::path> folder;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--probe") {
      if (i + 1 < args.size() && !args[i + 1].starts_with("--")) {
        provider = args[++i];
      } else {
        provider.reset();
      }
    } else if (args[i] == "--probe-out") {
      if (i + 1 < args.size()) {
        folder = args[++i];
      } else {
        folder.reset();
      }
    }
  }
  mode.provider = provider.value_or("all");
  mode.folder = folder.value_or(default_folder);
  if (mode.folder.empty()) mode.error = std::string(kEmptyProbeFolder);
  return mode;
}

}  // namespace quillmere::catalog_refresh
