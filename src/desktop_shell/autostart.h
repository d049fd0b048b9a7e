// Start at login: an XDG autostart entry "<config dir>/autostart/Quillmere.desktop" that starts the
// program with no extra arguments. Enabled means the entry exists and is not hidden.
#pragma once

#include <filesystem>
#include <string>

#include "utils/result.h"

namespace quillmere::desktop_shell {

class Autostart {
 public:
  // `entry` is the .desktop file; `executable` the program the entry starts.
  Autostart(std::filesystem::path entry, std::filesystem::path executable)
      : entry_(std::move(entry)), executable_(std::move(executable)) {}

  // The entry in the user's autostart folder for the running program.
  static Autostart for_current_user();

  Status enable() const;
  Status disable() const;
  Result<bool> is_enabled() const;

  const std::filesystem::path& entry() const { return entry_; }

 private:
  std::filesystem::path entry_;
  std::filesystem::path executable_;
};

// The Exec value that starts `executable` with no arguments, quoted and escaped for a desktop entry.
std::string desktop_exec_value(const std::filesystem::path& executable);

}  // namespace quillmere::desktop_shell
