#include "shell_tiling/windows.h"

#include <algorithm>
#include <mutex>

namespace quillmere::shell_tiling {

namespace {

constexpr std::int32_t kNormalWindow = 0;

struct Registry {
  std::mutex mutex;
  std::vector<std::string> ids;
};

Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

}  // namespace

bool is_tileable_window(std::int32_t window_type) { return window_type == kNormalWindow; }

bool is_hub_window(const ShellWindow& window, std::uint32_t pid) {
  return window.pid == pid && window.title == "Quillmere";
}

bool is_child_window(const ShellWindow& window, std::uint32_t pid) {
  return window.pid == pid && window.title.starts_with("Quillmere \u2014 ") &&
         window.title.find("BindingOverlay:") == std::string::npos;
}

void register_tiled_external(const std::string& id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (std::find(r.ids.begin(), r.ids.end(), id) == r.ids.end()) r.ids.push_back(id);
}

std::vector<std::string> tiled_externals() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.ids;
}

void replace_tiled_externals(std::vector<std::string> ids) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.ids = std::move(ids);
}

}  // namespace quillmere::shell_tiling
