/*
 * Wraps adb runs aimed at one device by its serial and reduces each to success or an error.
 * Launching is the long path: the package name is checked, monkey is tried, and only if that fails
 * is the launcher activity looked up, picked out of the printed text, checked in turn and started
 * by name. The two name checks are plain text tests and ask nothing of the device.
 */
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
  // Installing passes its own time limit; the wake and launch calls leave it at the default.
  auto r = android_adb::run_adb({"-s", serial, "install", "-r", utils::utf8_lossy(apk.native())},
                                android_adb::kInstallTimeout);
  if (!r) return fail(r.error());
  return {};
}

// Keeps the last line that holds a slash and no space. From `priority=0 preferredOrder=0` followed
// by `com.a/.Main` it returns the second; text with no such line gives nullopt.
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

namespace {

bool identifier_char(char c, bool first) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (!first && c >= '0' && c <= '9');
}

}  // namespace

bool is_package_name(std::string_view name) {
  if (name.empty()) return false;
  // True at the start of each segment, where a digit or a dot is refused: `a1.b` passes, `a..b`
  // fails at the second dot, and `a.` fails at the end because its last segment is empty.
  bool first = true;
  for (char c : name) {
    if (c == '.') {
      if (first) return false;  // an empty segment
      first = true;
    } else if (identifier_char(c, first)) {
      first = false;
    } else {
      return false;
    }
  }
  return !first;
}

bool is_component_name(std::string_view component) {
  // Exactly one slash is required: `a` and `a/b/c` are both refused.
  const auto slash = component.find('/');
  if (slash == std::string_view::npos || component.find('/', slash + 1) != std::string_view::npos) return false;
  if (!is_package_name(component.substr(0, slash))) return false;
  std::string_view activity = component.substr(slash + 1);
  // Only one leading dot is dropped, so `a/.Main` passes and `a/..Main` fails.
  if (activity.starts_with('.')) activity.remove_prefix(1);
  std::string plain(activity);  // a nested class is Outer$Inner
  for (char& c : plain)
    if (c == '$') c = '_';
  return is_package_name(plain);
}

Status launch_package(const std::string& serial, const std::string& package) {
  // adb joins a shell command's words into one line for the device's shell: only a package name
  // (and, below, a component name) reaches it, never a text that the shell would read otherwise.
  if (!is_package_name(package))
    return fail(fmt::format("`{}` is not an Android package name (letters, digits and _ in dot-separated parts): "
                            "refused", utils::utf8_lossy(package)));
  // Any failure of monkey leads to the lookup below, and its error is dropped: the caller sees the
  // outcome of the later steps.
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
  if (!is_component_name(*component))
    return fail(fmt::format("the device named `{}` as the launcher activity of `{}`, which is not a component name: "
                            "refused", utils::utf8_lossy(*component), package));
  auto started = android_adb::run_adb({"-s", serial, "shell", "am", "start", "-n", *component});
  if (!started) return fail(started.error());
  return {};
}

}  // namespace quillmere::device_preview
