#include "desktop_shell/autostart.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "desktop_shell/app_paths.h"
#include "fsio/file_io.h"
#include "fsio/tree_ops.h"

namespace quillmere::desktop_shell {

namespace fs = std::filesystem;

std::string desktop_exec_value(const fs::path& executable) {
  // Inside a quoted argument '"', '`', '$' and '\' take a backslash; '%' is doubled as a field
  // code escape; the whole value is then a desktop-entry string, whose own '\' escapes double.
  std::string quoted = "\"";
  for (char c : executable.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

Autostart Autostart::for_current_user() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return Autostart(user_config_dir() / "autostart" / (std::string(kProductName) + ".desktop"), exe);
}

Status Autostart::enable() const {
  std::error_code ec;
  // The desktop's own autostart folder, shared with other programs: plain mode, not private.
  fs::create_directories(entry_.parent_path(), ec);
  if (ec) return fail("cannot create " + entry_.parent_path().string() + ": " + ec.message());
  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Version=1.0\n"
       << "Name=" << kProductName << "\n"
       << "Comment=" << kProductName << " startup script\n"
       << "Exec=" << desktop_exec_value(executable_) << "\n"
       << "StartupNotify=false\n"
       << "Terminal=false\n";
  // Through the file module: a fresh temporary file, never a link planted in the folder.
  if (auto st = fsio::atomic_replace(entry_, text.str()); !st) return fail("cannot write " + entry_.string() + ": " + st.error());
  return {};
}

Status Autostart::disable() const {
  if (Status st = fsio::remove_tree(entry_); !st) return fail("cannot remove " + entry_.string() + ": " + st.error());
  return {};
}

Result<bool> Autostart::is_enabled() const {
  std::error_code ec;
  if (!fs::exists(entry_, ec)) return false;
  std::ifstream in(entry_);
  if (!in) return fail("cannot read " + entry_.string());
  std::string line;
  while (std::getline(in, line)) {
    if (line == "Hidden=true") return false;
  }
  return true;
}

}  // namespace quillmere::desktop_shell
