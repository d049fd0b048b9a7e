#include "device_preview/device_ops.h"

#include <fmt/format.h>

#include "android_adb/adb.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::device_preview {

Status wake_screen(const std::string& serial) {
  auto r = android_adb::run_adb({"-s", serial, "shell", "input", "keyevent", "KEYCODE_WAKEUP"});
  if (!r) return fail(r.error());
  return {};
}

Status install_apk(const std::string& serial, const std::filesystem::path& apk) {
  auto r = android_adb::run_adb({"-s", serial, "install", "-r", utils::utf8_lossy(apk.native())},
                                android_adb::kInstallTimeout);
  if (!r) return fail(r.error());
  return {};
}

std::optional<std::string> parse_launcher_component(std::string_view output) {
  std::optional<std::string> last;
  std::size_t start = 0;
  while (start <= output.size()) {
    std::size_t nl = output.find('\n', start);
    std::string_view line =
        utils::trim_whitespace(output.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (line.find('/') != std::string_view::npos && line.find(' ') == std::string_view::npos) last = std::string(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return last;
}

Status launch_package(const std::string& serial, const std::string& package) {
  if (android_adb::run_adb(
          {"-s", serial, "shell", "monkey", "-p", package, "-c", "android.intent.category.LAUNCHER", "1"}))
    return {};
  auto resolved =
      android_adb::run_adb({"-s", serial, "shell", "cmd", "package", "resolve-activity", "--brief", package});
  if (!resolved) return fail(resolved.error());
  auto component = parse_launcher_component(*resolved);
  if (!component)
    return fail(fmt::format("no launcher activity resolved for `{}` — the package is not installed on {} or carries no "
                            "launcher activity",
                            package, serial));
  auto started = android_adb::run_adb({"-s", serial, "shell", "am", "start", "-n", *component});
  if (!started) return fail(started.error());
  return {};
}

}  // namespace quillmere::device_preview
