/*
 * Prepares the preview's Android virtual device and, on request, clears it away. The main path
 * works out the system image from the flavour setting, has the SDK bootstrap install the packages,
 * and runs avdmanager when the device folder is absent. An existing folder is taken as it is,
 * whatever image it was made with. The parsing and verdict functions let a caller detect a changed
 * flavour; after a removal, the next bootstrap finds no folder and builds the device anew.
 */
#include "toolchain_sdk_bootstrap/avd.h"

#include <sys/wait.h>

#include <fmt/format.h>

#include "child_process/spawn.h"
#include "editor_settings/editor_settings.h"
#include "fsio/file_io.h"
#include "fsio/tree_ops.h"
#include "toolchain_env/toolchain_env.h"
#include "toolchain_sdk_bootstrap/inventory.h"
#include "utils/data_dir.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::toolchain_sdk_bootstrap {

namespace fs = std::filesystem;

namespace {

std::string text_of(const fs::path& p) { return utils::utf8_lossy(p.native()); }

// The error_code overload does not throw; a path that cannot be examined counts as absent.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

std::string preview_image_flavor() { return editor_settings::device_preview_flavor(); }

// Any flavour but "google_apis" falls back to "default", so the package id built from the tag has
// one of two forms.
std::string image_tag_for_flavor(std::string_view flavor) { return flavor == "google_apis" ? "google_apis" : "default"; }

Result<fs::path> preview_avd_dir() {
  std::optional<fs::path> cache = toolchain_env::toolchain_cache_root();
  if (!cache) return fail("the toolchain cache root is unresolvable: no android-user home");
  return *cache / "android-user" / "avd" / (std::string(kPreviewAvdName) + ".avd");
}

// The values arrive as quoted shell variables, so the semicolons in the image id are not read as
// command separators. The piped "no" answers avdmanager's question about a custom hardware
// profile. A pipeline's exit status is that of its last command, so the caller sees avdmanager's.
std::string avd_create_script() { return R"(echo no | "$AVDM" create avd -n "$NAME" -k "$IMAGE" -d "$DEVICE")"; }

Result<nlohmann::json> sdk_bootstrap_avd_reported(int api, const Progress& progress, jobs::Job& job) {
  const std::string flavor = preview_image_flavor();
  // With api 35 and flavour "google_apis" this gives
  // "system-images;android-35;google_apis;x86_64".
  const std::string image = fmt::format("system-images;android-{};{};x86_64", api, image_tag_for_flavor(flavor));
  // The packages come first because creating the device needs both avdmanager and the installed
  // image.
  auto summary = sdk_bootstrap_reported({"platform-tools", "emulator", image}, progress, job);
  if (!summary) return fail(summary.error());
  auto avd = preview_avd_dir();
  if (!avd) return fail(avd.error());
  bool created = false;
  if (!path_exists(*avd)) {
    progress("creating_avd", "creating the quillmere-preview AVD", std::nullopt, std::nullopt);
    auto root = sdk_root();
    if (!root) return fail(root.error());
    if (!root->has_parent_path()) return fail("the toolchain cache root has no parent directory: impossible layout");
    const fs::path cache = root->parent_path();
    const fs::path avdmanager = *root / "cmdline-tools" / "latest" / "bin" / "avdmanager";
    if (!path_exists(avdmanager))
      return fail(fmt::format("avdmanager is missing at {} after provisioning — the archive layout was unexpected",
                              text_of(avdmanager)));
    child_process::SpawnSpec spawn_request;
    spawn_request.program = "sh";
    spawn_request.args = {"-c", avd_create_script()};
    spawn_request.extra_environment = {"AVDM=" + text_of(avdmanager), "NAME=" + std::string(kPreviewAvdName), "IMAGE=" + image,
                              "DEVICE=pixel_7_pro"};
    // The same user home and SDK root that sdkmanager gets, so both tools work on one layout.
    for (const auto& [k, v] : sdkmanager_env(cache, *root)) spawn_request.extra_environment.push_back(k + "=" + v);
    // Must name the folder that preview_avd_dir() looks in; otherwise the check after the run
    // reports the device as absent.
    spawn_request.extra_environment.push_back("ANDROID_AVD_HOME=" + text_of(cache / "android-user" / "avd"));
    spawn_request.in = child_process::Stdio::Null;
    // Standard output is dropped, which leaves standard error as the one pipe to drain here.
    spawn_request.out = child_process::Stdio::Null;
    auto child = child_process::spawn(spawn_request);
    if (!child) return fail(fmt::format("avdmanager spawn failed: {}", child.error()));
    std::string err;
    char buf[8192];
    // Reads to the end of the stream before reaping: a child blocked on a full pipe would never
    // exit, and the wait would not return.
    for (ssize_t n; (n = ::read(child->err.get(), buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(n));
    std::optional<int> status = child_process::reap(child->pid);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
      const std::string code = status && WIFEXITED(*status) ? fmt::format("Some({})", WEXITSTATUS(*status)) : "None";
      return fail(fmt::format("avdmanager create avd failed (exit {}):\n{}", code, stderr_tail(err)));
    }
    // Exit code 0 is not enough: the folder must also be where later lookups expect it.
    if (!path_exists(*avd))
      return fail(fmt::format("avdmanager reported success but the AVD dir is absent at {} — the ANDROID_USER_HOME the "
                              "AVD landed in is not the engine-managed one (the probe would never see it)",
                              text_of(*avd)));
    created = true;
  }
  return nlohmann::json{{"avd_name", kPreviewAvdName},
                        {"api", api},
                        {"flavor", flavor},
                        {"image", image},
                        {"avd_created", created},
                        {"installed", (*summary)["installed"]},
                        {"already_installed", (*summary)["already_installed"]}};
}

// The first line that starts with the key decides the result, even when its value is malformed.
// For "image.sysdir.1=system-images/android-35/google_apis/x86_64/" the parts are system-images,
// android-35, google_apis and x86_64, and the third is returned.
std::optional<std::string> avd_image_flavor(std::string_view config) {
  std::size_t start = 0;
  while (start <= config.size()) {
    std::size_t nl = config.find('\n', start);
    std::string_view line = utils::trim_whitespace(config.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (line.starts_with("image.sysdir.1")) {
      // 14 is the length of "image.sysdir.1"; a longer key such as "image.sysdir.10" leaves
      // "0=..." here and is turned down by the next check.
      std::string_view rest = utils::trim_whitespace(line.substr(14));
      if (!rest.starts_with('=')) return std::nullopt;
      std::string_view value = utils::trim_whitespace(rest.substr(1));
      std::vector<std::string_view> parts;
      std::size_t i = 0;
      while (i <= value.size()) {
        // Both separators are accepted, so the path form and the package id form parse alike.
        // Empty parts are dropped, which makes doubled or trailing separators harmless.
        std::size_t sep = value.find_first_of(";/", i);
        std::string_view part = utils::trim_whitespace(value.substr(i, sep == std::string_view::npos ? std::string_view::npos : sep - i));
        if (!part.empty()) parts.push_back(part);
        if (sep == std::string_view::npos) break;
        i = sep + 1;
      }
      if (parts.size() > 2 && parts[0] == "system-images") return std::string(parts[2]);
      return std::nullopt;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return std::nullopt;
}

// An unknown flavour asks for recreation too: none against "default" gives true, "default" against
// "default" gives false.
bool avd_reuse_verdict(const std::optional<std::string>& existing, std::string_view wanted) {
  return !(existing && *existing == wanted);
}

// Removes without creating anything; the new device comes from the next sdk_bootstrap_avd_reported
// call.
Result<bool> recreate_engine_avd(const fs::path& avd_home, std::string_view name) {
  // Checked before any path is built from the name, so a name holding path separators cannot steer
  // the removals elsewhere.
  if (name != kPreviewAvdName)
    return fail(fmt::format("refusing to recreate `{}` — the engine only ever recreates its OWN preview AVD ({}); user "
                            "AVDs are never touched",
                            name, kPreviewAvdName));
  bool removed = false;
  const fs::path dir = avd_home / (std::string(name) + ".avd");
  const fs::path ini = avd_home / (std::string(name) + ".ini");
  // Folder and .ini file are tested separately, so a call that failed between the two can be
  // repeated and still removes the leftover .ini.
  if (path_exists(dir)) {
    if (Status st = fsio::remove_tree(dir); !st)
      return fail(fmt::format("failed to remove the stale AVD dir {}: {}", text_of(dir), st.error()));
    removed = true;
  }
  if (path_exists(ini)) {
    if (Status st = fsio::remove_file(ini); !st)
      return fail(fmt::format("failed to remove the stale AVD ini {}: {}", text_of(ini), st.error()));
    removed = true;
  }
  return removed;
}

}  // namespace quillmere::toolchain_sdk_bootstrap
