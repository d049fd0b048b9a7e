/*
 * Builds the JSON record of what this machine offers for previews. device_preview_see joins two
 * sources, the AVD probe and a walk through the SDK's system image folders, and survey_record lays
 * them out. Folders that cannot be read are passed over, so the survey yields a shorter list
 * instead of an error.
 */
#include "device_preview/survey.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "toolchain_sdk_bootstrap/avd.h"
#include "toolchain_sdk_bootstrap/inventory.h"
#include "utils/utf8.h"

namespace quillmere::device_preview {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOneDownloadNote =
    "The Android SDK tree is engine-managed and janitor-exempt: the emulator + system images download ONCE and "
    "survive reboots — nothing re-downloads per preview. Switching the image flavor affects NEW AVDs only; an existing "
    "AVD is never silently deleted.";

// Adds up the entries directly inside the folder without descending. lstat counts a symbolic link
// as the link itself, not its target, and an unreadable folder gives 0.
std::uint64_t folder_size(const fs::path& dir) {
  std::uint64_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return 0;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    struct stat st;
    if (::lstat(it->path().c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

}  // namespace

nlohmann::json system_images_under(const fs::path& sdk_root) {
  std::vector<std::pair<std::string, std::uint64_t>> images;
  std::vector<fs::path> stack{sdk_root / "system-images"};
  while (!stack.empty()) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    // A missing system-images folder ends here too, which makes the result an empty array.
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code e2;
      if (fs::is_directory(it->path(), e2)) {
        stack.push_back(it->path());
      } else if (it->path().filename().native() == "build.prop") {
        const fs::path image = it->path().parent_path();
        // The name is the path below the SDK root: build.prop in <sdk>/system-images/a/b gives
        // "system-images/a/b".
        fs::path rel = image.lexically_relative(sdk_root);
        std::string name = rel.empty() || rel.native().starts_with("..") ? "" : utils::utf8_lossy(rel.native());
        images.emplace_back(std::move(name), folder_size(image));
      }
    }
  }
  // Directory iteration has no fixed order, so sorting by name keeps the output steady between
  // calls.
  std::stable_sort(images.begin(), images.end(), [](auto& a, auto& b) { return a.first < b.first; });
  nlohmann::json out = nlohmann::json::array();
  for (auto& [image, size] : images) out.push_back({{"image", image}, {"size_bytes", size}});
  return out;
}

nlohmann::json survey_record(const AvdProbe& probe, const nlohmann::json& system_images) {
  // Only success or failure of the probes is shown here; the reason texts stay in the probe, and
  // avd_row is what prints them.
  return {{"avds", probe.avds},
          {"emulator_installed", static_cast<bool>(probe.emulator_binary)},
          {"flavor", toolchain_sdk_bootstrap::preview_image_flavor()},
          {"flavor_setting_key", "devicePreviewFlavor"},
          {"kvm", probe.kvm_host ? "ok" : "unavailable"},
          {"one_download_note", kOneDownloadNote},
          {"system_images", system_images}};
}

nlohmann::json device_preview_see() {
  AvdProbe probe = probe_avd();
  auto root = toolchain_sdk_bootstrap::sdk_root();
  return survey_record(probe, root ? system_images_under(*root) : nlohmann::json::array());
}

}  // namespace quillmere::device_preview
